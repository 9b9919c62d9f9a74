// SPDX-License-Identifier: GPL-3.0-or-later
// Loading a module of the program's own (a shared object, a DLL) and
// finding the running program's file. Implemented in posix/Module.cpp
// (dlopen, dlsym, /proc/self/exe) and win32/Module.cpp (LoadLibraryExW,
// GetProcAddress, GetModuleFileNameW).
#pragma once

#include <filesystem>
#include <string>

namespace kovra::os {

// The module at path, its own libraries kept to itself; null with the
// system's reason in error.
void* LoadModule(const std::filesystem::path& path, std::string& error);
// The address of an exported name, or null.
void* ModuleSymbol(void* module, const char* name);
void UnloadModule(void* module);

// The running program's file, or empty when the system does not say.
std::filesystem::path ProgramFile();

}  // namespace kovra::os
