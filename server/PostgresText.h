// SPDX-License-Identifier: GPL-3.0-or-later
// Text as libpq gives it and as the PostgreSQL store tells it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kovra::server::postgres {

// A message on one line, its blanks squeezed.
std::string OneLine(std::string text);

// The whole text as a number; nothing for anything else.
std::optional<std::int64_t> Number(const char* text);

}  // namespace kovra::server::postgres
