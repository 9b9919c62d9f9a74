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
    // In file order, cleaned by CleanIdentifier (not yet cut to the field's
    // 19 units).
    std::vector<std::u16string> identifiers;
};

// What is sent for an identifier typed, scanned, pasted or read from a list:
// "S" + 12 letters and digits (a scanner's data prefix on a box's serial
// barcode) gives the 12-character serial; a leading "IMEI", "IMEI:" or
// "IMEI 1:" label and blanks or dashes inside a 15-digit IMEI go, so do
// blanks around such an IMEI. Anything else comes back as it is.
std::u16string CleanIdentifier(std::u16string_view identifier);

// Whether a cleaned identifier could be an IMEI (15 digits), a serial
// number (8 to 12 ASCII letters and digits) or a MEID (14 hexadecimal
// characters); what a picture's barcodes give is kept only then.
bool IsLikelyIdentifier(std::u16string_view identifier);

// The identifiers in the texts of barcodes, in their order: each text is
// split at blanks, commas, semicolons and line breaks (a line that cleans
// to an IMEI as a whole is taken whole), cleaned, kept when it could be an
// identifier; duplicates go.
std::vector<std::u16string> IdentifiersInTexts(const std::vector<std::u16string>& texts);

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
