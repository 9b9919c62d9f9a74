// SPDX-License-Identifier: GPL-3.0-or-later
#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "TempDir.h"

namespace kovra::test {

// mkdtemp replaces the trailing XXXXXX in place and creates the folder for the owner only, so
// pattern then holds the created path. On failure errno says why.
std::filesystem::path MakeTempDir(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    return pattern;
}

}  // namespace kovra::test
