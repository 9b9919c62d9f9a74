// SPDX-License-Identifier: GPL-3.0-or-later
#include "Module.h"

#include <windows.h>

#include <system_error>

namespace kovra::os {

void* LoadModule(const std::filesystem::path& path, std::string& error) {
    // The module's own DLLs are looked for beside it, not in the current
    // folder.
    const HMODULE module = ::LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    // The message names the path before the system's text; on success error is left as the caller
    // passed it.
    if (!module) {
        error =
            path.string() + ": " +
            std::error_code(static_cast<int>(::GetLastError()), std::system_category()).message();
    }
    return reinterpret_cast<void*>(module);
}

void* ModuleSymbol(void* module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadModule(void* module) {
    if (module) ::FreeLibrary(static_cast<HMODULE>(module));
}

std::filesystem::path ProgramFile() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // GetModuleFileNameW returns the buffer size itself when the name was cut short, so only n
        // below the size means the whole name fit.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        // Sizes run 260, 520 and so on to 16640, then 33280; a try at 33280 that still fills the
        // buffer gives up with an empty path.
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

}  // namespace kovra::os
