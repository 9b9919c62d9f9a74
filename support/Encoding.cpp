// SPDX-License-Identifier: GPL-3.0-or-later
#include "Encoding.h"

#include <climits>
#include <cstddef>

#include "Utf.h"

std::string ToUtf8(std::u16string wide) {
    const std::size_t n = wide.size();
    // Three bytes are the most one UTF-16 unit needs (a pair needs four for two).
    if (n == 0 || n > (INT_MAX - 1) / 3) return {};
    std::string result(3 * n + 1, '\0');
    const int written = kovra::Utf16ToUtf8(wide.data(), static_cast<std::int64_t>(n), result.data(),
                                           static_cast<int>(result.size()), false);
    result.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return result;
}

std::optional<std::u16string> FromUtf8Strict(std::string_view narrow) {
    const std::size_t m = narrow.size();
    if (m == 0) return std::u16string();
    if (m > INT_MAX) return std::nullopt;
    std::u16string result(m, u'\0');
    const int written = kovra::Utf8ToUtf16(narrow.data(), static_cast<std::int64_t>(m),
                                           result.data(), static_cast<int>(m), true);
    if (written <= 0) return std::nullopt;
    result.resize(static_cast<std::size_t>(written));
    return result;
}

std::u16string FromUtf8(std::string narrow) {
    const std::size_t m = narrow.size();
    // No UTF-8 sequence yields more UTF-16 units than it has bytes.
    if (m == 0 || m > INT_MAX) return {};
    std::u16string result(m, u'\0');
    const int written = kovra::Utf8ToUtf16(narrow.data(), static_cast<std::int64_t>(m),
                                           result.data(), static_cast<int>(m), false);
    result.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return result;
}
