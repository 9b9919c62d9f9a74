// SPDX-License-Identifier: GPL-3.0-or-later
// Conversions between the window texts (UTF-16) and the service's
// strings (UTF-8). Malformed input is converted, never rejected: an
// unpaired surrogate or an invalid byte sequence becomes U+FFFD. A failed
// conversion gives an empty string.
#pragma once

#include <string>

std::string ToUtf8(std::u16string wide);
std::u16string FromUtf8(std::string narrow);
