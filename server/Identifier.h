// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a device identifier as a user may type it: normalisation, the
// Luhn check of an IMEI and the decoding of Apple serial numbers. Pure
// functions with no database or network, so tables of cases can test them.
#pragma once

#include <string>
#include <string_view>

namespace kovra::server {

enum class IdentifierKind {
    Unknown,      // none of the shapes below
    Imei,         // 15 digits with a correct Luhn check digit
    ImeiInvalid,  // 15 digits whose check digit is wrong
    SerialOld,    // 11 or 12 characters with factory, year, week and model code
    SerialNew,    // 10 characters, randomised: nothing to decode
};

// Short name for the log line ("imei", "serial-old", ...).
const char* KindName(IdentifierKind kind);

struct DecodedIdentifier {
    IdentifierKind kind = IdentifierKind::Unknown;
    std::string id;  // the normalised identifier

    // IMEI
    std::string tac;  // type allocation code: the first 8 digits

    // older serial numbers
    std::string factoryCode;  // the leading location code ("C0", "F", ...)
    std::string factory;      // where it is, empty when the code is not known
    int year = 0;
    int week = 0;           // 1..53
    std::string modelCode;  // last 3 (11 characters) or 4 (12 characters)
};

// Drops blanks (ASCII, no-break and ideographic) and hyphens, reads
// full-width forms (U+FF01..U+FF5E, as input methods give them) as their
// ASCII counterparts and upper-cases ASCII letters. Other characters are kept
// as they are (invalid UTF-8 too), so the result is then simply unrecognised.
std::string NormaliseIdentifier(std::string_view utf8);

// True when the digit string passes the Luhn check (its last digit being the
// check digit). False for an empty string or any non-digit.
bool LuhnValid(std::string_view digits);

// The check digit that completes the digit string under Luhn.
char LuhnCheckDigit(std::string_view digitsWithoutCheck);

// Classifies an already normalised identifier and decodes what its shape
// carries. Model names come from the database, not from here.
DecodedIdentifier DecodeIdentifier(std::string_view normalised);

}  // namespace kovra::server
