// SPDX-License-Identifier: GPL-3.0-or-later
// Replaces a system function for the test program's own calls: the entry
// of the program's import table that the linker made for it (every call
// from the statically linked program and layer goes through it). The
// system's function itself, and other modules' calls, are left alone.
#pragma once

#include <windows.h>

namespace kovra::testing::win32 {

// Points the program's import of dll!name at replacement; returns the
// function it pointed at before, or null when the program imports no such
// function.
void* PatchImport(const char* dll, const char* name, void* replacement);

}  // namespace kovra::testing::win32
