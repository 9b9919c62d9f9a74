// SPDX-License-Identifier: GPL-3.0-or-later
// Conversions between the window texts (UTF-16) and the service's
// strings (UTF-8). Malformed input is converted, never rejected: an
// unpaired surrogate or an invalid byte sequence becomes U+FFFD. A failed
// conversion gives an empty string.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::string ToUtf8(std::u16string wide);
std::u16string FromUtf8(std::string narrow);

// For text that must be UTF-8 (a batch file): nothing where FromUtf8 would
// put a U+FFFD.
std::optional<std::u16string> FromUtf8Strict(std::string_view narrow);
