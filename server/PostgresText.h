// SPDX-License-Identifier: GPL-3.0-or-later
// Text as libpq gives it and as the PostgreSQL store tells it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DeviceStore.h"

struct pg_result;

namespace kovra::server::postgres {

// A message on one line, its blanks squeezed.
std::string OneLine(std::string text);

// The whole text as a number; nothing for anything else.
std::optional<std::int64_t> Number(const char* text);

// A device's record from a result's first row, its five columns (model,
// purchase date, country, warranty, activation lock) from column first on.
DeviceRecord RecordAt(const pg_result* row, int first);

}  // namespace kovra::server::postgres
