// SPDX-License-Identifier: GPL-3.0-or-later
// The CSV files an operator keeps the model tables in: "tac,model" and
// "code,model", UTF-8, a header line optional. A file is read whole before
// anything is stored, so that a bad one changes nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "DeviceStore.h"

namespace kovra::server {

// The longest model name stored, in characters.
inline constexpr std::size_t kMaxModelLength = 128;

// The rows of the file, or an empty list and in error "line N: reason" (or
// the reason for the whole file): a line without exactly two columns, a TAC
// that is not 8 digits, a code that is not 3 or 4 letters and digits, an
// empty model or one over 128 characters or with a control character, a
// code given twice, bytes that are not UTF-8, a line ended by CR alone. Codes are stored in
// capitals, as identifiers are looked up.
std::vector<ModelRow> ReadModelFile(std::string_view bytes, ModelTable table, std::string* error);

// The largest model file read: several times every TAC list published.
inline constexpr std::size_t kMaxModelFileBytes = 256u << 20;

// Reads a model file whole into bytes: a regular file of at most
// kMaxModelFileBytes. False with the reason in error (a directory, a device
// or pipe, too large, unreadable).
bool ReadModelFileBytes(const std::string& path, std::string& bytes, std::string* error);

// The table as such a file, with its header line.
std::string WriteModelFile(const std::vector<ModelRow>& rows, ModelTable table);

}  // namespace kovra::server
