// SPDX-License-Identifier: GPL-3.0-or-later
// The folder's name is tried with random letters until one is free:
// CreateDirectoryW fails on a name that is taken, so nobody else's folder
// is ever used. The temporary folder's path may hold any character (a
// user name in Chinese): it is kept as UTF-16 throughout.
#include <windows.h>

#include <random>
#include <system_error>

#include "TempDir.h"

namespace kovra::test {

std::filesystem::path MakeTempDir(std::string_view prefix) {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937 random(seed());
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(letters)) - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring name(prefix.begin(), prefix.end());
        name += L'-';
        for (int i = 0; i < 6; ++i) name += static_cast<wchar_t>(letters[pick(random)]);
        const std::filesystem::path path = base / name;
        if (CreateDirectoryW(path.c_str(), nullptr)) return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "CreateDirectoryW in the temporary folder");
}

}  // namespace kovra::test
