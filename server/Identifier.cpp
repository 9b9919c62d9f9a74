// SPDX-License-Identifier: GPL-3.0-or-later
#include "Identifier.h"

#include <array>
#include <cstdint>
#include <utility>

namespace kovra::server {

namespace {

// Manufacturing location codes at the start of older Apple serial numbers,
// as published by repair shops and serial decoders. Two-character codes are
// tried before the single-letter ones ("F", "E").
constexpr std::array<std::pair<std::string_view, std::string_view>, 38> kFactories{{
    {"FC", "美国 科罗拉多州 Fountain"},
    {"XA", "美国"},
    {"XB", "美国"},
    {"QP", "美国"},
    {"G8", "美国"},
    {"RN", "墨西哥"},
    {"CK", "爱尔兰 科克"},
    {"VM", "捷克 帕尔杜比采 (富士康)"},
    {"SG", "新加坡"},
    {"MB", "马来西亚"},
    {"PT", "韩国"},
    {"CY", "韩国"},
    {"EE", "台湾"},
    {"QT", "台湾"},
    {"UV", "台湾"},
    {"FK", "中国 郑州 (富士康)"},
    {"F1", "中国 郑州 (富士康)"},
    {"F2", "中国 郑州 (富士康)"},
    {"F7", "中国"},
    {"W8", "中国 上海"},
    {"DL", "中国 (富士康)"},
    {"DM", "中国 (富士康)"},
    {"DN", "中国 成都 (富士康)"},
    {"DQ", "中国 (富士康)"},
    {"DX", "中国 (富士康)"},
    {"YM", "中国 (富士康)"},
    {"7J", "中国 (富士康)"},
    {"1C", "中国"},
    {"4H", "中国"},
    {"WQ", "中国"},
    {"C0", "中国 (广达)"},
    {"C1", "中国 (广达)"},
    {"C2", "中国 (广达)"},
    {"C3", "中国 深圳 (富士康)"},
    {"C7", "中国 上海 (和硕)"},
    {"RM", "翻新机"},
    {"F", "美国 加利福尼亚州 Fremont"},
    {"E", "新加坡"},
}};

// Twelve-character serial numbers: one letter per half year from 2010 on.
constexpr std::string_view kHalfYears = "CDFGHJKLMNPQRSTVWXYZ";
// The week within that half year: 1..9, then letters for 10..27.
constexpr std::string_view kHalfYearWeeks = "123456789CDFGHJKLMNPQRTVWXY";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsAlnum(char c) { return IsDigit(c) || IsUpper(c); }

bool AllOf(std::string_view s, bool (*pred)(char)) {
    for (char c : s) {
        if (!pred(c)) return false;
    }
    return true;
}

void FindFactory(std::string_view id, DecodedIdentifier& out) {
    for (const auto& [code, place] : kFactories) {
        if (id.substr(0, code.size()) == code) {
            out.factoryCode = code;
            out.factory = place;
            return;
        }
    }
    out.factoryCode = id.substr(0, 2);
}

// 11 characters: PP Y WW SSS CCC (location, last digit of the year, week,
// unit, model). These ran from the early 2000s to 2012.
bool DecodeSerial11(std::string_view id, DecodedIdentifier& out) {
    if (!IsDigit(id[2]) || !IsDigit(id[3]) || !IsDigit(id[4])) return false;
    const int digit = id[2] - '0';
    const int week = (id[3] - '0') * 10 + (id[4] - '0');
    if (week < 1 || week > 53) return false;
    out.year = digit <= 2 ? 2010 + digit : 2000 + digit;
    out.week = week;
    out.modelCode = id.substr(8);
    FindFactory(id, out);
    return true;
}

// 12 characters: PPP Y W SSS CCCC (location and line, half year, week in the
// half year, unit, model). These ran from 2010 until the randomised format.
bool DecodeSerial12(std::string_view id, DecodedIdentifier& out) {
    const auto half = kHalfYears.find(id[3]);
    const auto week = kHalfYearWeeks.find(id[4]);
    if (half == std::string_view::npos || week == std::string_view::npos) return false;
    out.year = 2010 + static_cast<int>(half / 2);
    out.week = static_cast<int>(week) + 1 + (half % 2 == 1 ? 26 : 0);
    out.modelCode = id.substr(8);
    FindFactory(id, out);
    return true;
}

// Reads one UTF-8 sequence at s[i]; returns the code point and advances i.
// A malformed sequence yields -1 and advances one byte.
std::int32_t NextCodePoint(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    std::int32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        ++i;
        return -1;
    }
    if (i + extra >= s.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms and surrogates are malformed: they must not turn into ASCII.
    constexpr std::int32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        ++i;
        return -1;
    }
    i += extra + 1;
    return cp;
}

bool IsBlank(std::int32_t cp) {
    return cp == ' ' || cp == '\t' || cp == '\r' || cp == '\n' || cp == 0xA0 || cp == 0x3000;
}

}  // namespace

const char* KindName(IdentifierKind kind) {
    switch (kind) {
        case IdentifierKind::Imei:
            return "imei";
        case IdentifierKind::ImeiInvalid:
            return "imei-invalid";
        case IdentifierKind::SerialOld:
            return "serial-old";
        case IdentifierKind::SerialNew:
            return "serial-new";
        case IdentifierKind::Unknown:
            break;
    }
    return "unknown";
}

std::string NormaliseIdentifier(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t start = i;
        std::int32_t cp = NextCodePoint(utf8, i);
        if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFF01 - 0x21;  // full-width to ASCII
        if (IsBlank(cp) || cp == '-') continue;
        if (cp >= 'a' && cp <= 'z') cp -= 'a' - 'A';
        if (cp >= 0 && cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else {
            out.append(utf8.substr(start, i - start));  // kept as sent
        }
    }
    return out;
}

bool LuhnValid(std::string_view digits) {
    if (digits.empty() || !AllOf(digits, IsDigit)) return false;
    int sum = 0;
    bool twice = false;  // every second digit from the right is doubled
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int d = *it - '0';
        if (twice) {
            d *= 2;
            if (d > 9) d -= 9;
        }
        sum += d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

char LuhnCheckDigit(std::string_view digitsWithoutCheck) {
    for (char c = '0'; c <= '9'; ++c) {
        std::string candidate(digitsWithoutCheck);
        candidate.push_back(c);
        if (LuhnValid(candidate)) return c;
    }
    return '?';
}

DecodedIdentifier DecodeIdentifier(std::string_view id) {
    DecodedIdentifier out;
    out.id = id;
    if (id.size() == 15 && AllOf(id, IsDigit)) {
        out.tac = id.substr(0, 8);
        out.kind = LuhnValid(id) ? IdentifierKind::Imei : IdentifierKind::ImeiInvalid;
        return out;
    }
    if (!AllOf(id, IsAlnum)) return out;
    if (id.size() == 10) {
        out.kind = IdentifierKind::SerialNew;
    } else if ((id.size() == 11 && DecodeSerial11(id, out)) ||
               (id.size() == 12 && DecodeSerial12(id, out))) {
        out.kind = IdentifierKind::SerialOld;
    } else {
        out = DecodedIdentifier{};
        out.id = id;
    }
    return out;
}

}  // namespace kovra::server
