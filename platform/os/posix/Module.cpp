// SPDX-License-Identifier: GPL-3.0-or-later
#include "Module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace kovra::os {

void* LoadModule(const std::filesystem::path& path, std::string& error) {
    // Local: the module's libraries never stand in for the program's.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        // When dlerror gives no message, the path stands as the reason.
        error = why ? why : path.string();
    }
    return module;
}

void* ModuleSymbol(void* module, const char* name) { return ::dlsym(module, name); }

void UnloadModule(void* module) {
    if (module) ::dlclose(module);
}

std::filesystem::path ProgramFile() {
    std::vector<char> path(PATH_MAX);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink does not terminate the name, and a result that fills the buffer may be cut short.
    // That case also gives an empty path.
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    return std::string(path.data(), static_cast<std::size_t>(n));
}

}  // namespace kovra::os
