// SPDX-License-Identifier: GPL-3.0-or-later
// The identifiers of a batch file: the dialog's batch and the command line
// read files by the same rules.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovra {

// A batch of more identifiers than this is refused as a whole.
inline constexpr std::size_t kMaxBatchIdentifiers = 1000;
// A batch file larger than this is refused unread: far more than 1000
// identifiers take, so it is not a list of them.
inline constexpr std::size_t kMaxBatchFileBytes = 16 * 1024 * 1024;

struct IdentifierList {
    enum class Status {
        Ok,
        NotText,  // NUL characters, or bytes that are neither UTF-8 nor UTF-16 with BOM
                  // (a lone surrogate is neither)
        TooMany,  // more than kMaxBatchIdentifiers identifiers
    };
    Status status = Status::Ok;
    // In file order, as found (not yet cut to the field's 19 units).
    std::vector<std::u16string> identifiers;
};

// Reads a batch file's bytes: UTF-8 (BOM optional) or UTF-16 LE/BE with BOM.
// One identifier a line (LF, CR LF or CR); blanks around it and empty lines
// are ignored, so are lines whose first non-blank character is '#'. A line
// with a tab or a comma gives its first column (a CSV field may be quoted,
// with "" for a quote inside).
IdentifierList ParseIdentifierList(std::string_view bytes);

// An IMEI's check digit (Luhn) over its first 14 digits: for an identifier
// (as sent, UTF-8) of exactly 15 ASCII digits whose last digit is not the
// check digit of the others, the digit expected; otherwise nullopt (serial
// numbers and other texts are not judged).
std::optional<char> WrongImeiCheckDigit(std::string_view identifier);

}  // namespace kovra
