// SPDX-License-Identifier: GPL-3.0-or-later
// The program's UTF-8 as the UTF-16 the system's W calls take. Bytes that
// are not UTF-8 become U+FFFD, which names no file.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace kovra::os {

inline std::wstring WideOf(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                              n);
    return wide;
}

}  // namespace kovra::os
