// SPDX-License-Identifier: GPL-3.0-or-later
#include "IdentifierList.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "Encoding.h"

namespace kovra {

namespace {

// Line breaks are not blanks here, because callers split at them first.
bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\u00A0' || c == u'\u3000' || c == u'\uFEFF';
}

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// False for an odd byte count or a surrogate without its other half, which
// no text holds (UTF-8 with the same character is refused as well).
bool DecodeUtf16(std::string_view in, bool bigEndian, std::u16string& out) {
    // The first pass builds units two bytes at a time, and the second checks that surrogates are
    // paired.
    if (in.size() % 2 != 0) return false;
    out.reserve(in.size() / 2);
    for (std::size_t i = 0; i < in.size(); i += 2) {
        const auto a = static_cast<unsigned char>(in[i]);
        const auto b = static_cast<unsigned char>(in[i + 1]);
        // With bigEndian the first byte is high: bytes 0x00 0x41 give U+0041, and without it they
        // give U+4100.
        out += static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool high = out[i] >= 0xD800 && out[i] <= 0xDBFF;
        const bool low = out[i] >= 0xDC00 && out[i] <= 0xDFFF;
        // A valid low surrogate is always skipped by the high branch below, so meeting one here
        // means it stands alone.
        if (low) return false;
        if (high) {
            if (i + 1 == out.size() || out[i + 1] < 0xDC00 || out[i + 1] > 0xDFFF) return false;
            ++i;
        }
    }
    return true;
}

// The line as it stands: a leading tab or comma means an empty first column.
std::u16string FirstColumn(std::u16string_view line) {
    // The caller passes only lines with something left after trimming, so front() has a character
    // to read. Blanks before an opening quote are ignored.
    if (const std::u16string_view trimmed = Trim(line); trimmed.front() == u'"') {
        line = trimmed;
        std::u16string field;
        for (std::size_t i = 1; i < line.size(); ++i) {
            if (line[i] == u'"') {
                // A doubled quote is one quote inside the field, so "a""b" gives a"b.
                if (i + 1 < line.size() && line[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                    continue;
                }
                // The first lone quote ends the field and the rest of the line is dropped. Without
                // a closing quote the field runs to the end of the line.
                break;
            }
            field += line[i];
        }
        return std::u16string(Trim(field));
    }
    // The untrimmed line is searched, so a line that starts with a tab or comma gives an empty
    // column, which the caller skips.
    const std::size_t end = line.find_first_of(u"\t,");
    return std::u16string(Trim(line.substr(0, end)));
}

bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsAsciiAlnum(char16_t c) {
    return IsAsciiDigit(c) || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}
bool IsHex(char16_t c) {
    return IsAsciiDigit(c) || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// The 15 digits of an IMEI written with blanks or dashes between them, or
// empty.
std::u16string ImeiDigits(std::u16string_view text) {
    text = Trim(text);
    // Both ends must be digits, so a leading or trailing dash is refused before the loop runs.
    if (text.empty() || !IsAsciiDigit(text.front()) || !IsAsciiDigit(text.back())) return {};
    std::u16string digits;
    for (const char16_t c : text) {
        if (IsAsciiDigit(c))
            digits += c;
        else if (!IsBlank(c) && c != u'-')
            return {};
        // The loop stops as soon as a sixteenth digit appears. "12-345678-901234-5" keeps its 15
        // digits, while any letter or slash empties the result.
        if (digits.size() > 15) return {};
    }
    return digits.size() == 15 ? digits : std::u16string();
}

// The text after a leading "IMEI" label ("IMEI", "IMEI:", "IMEI 1:", any
// case, a full-width colon too), or nullopt without one.
std::optional<std::u16string_view> AfterImeiLabel(std::u16string_view text) {
    text = Trim(text);
    if (text.size() < 4) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) {
        // OR with 0x20 folds ASCII capitals to lower case, so "IMEI", "imei" and "Imei" all match.
        if ((text[i] | 0x20) != u"imei"[i]) return std::nullopt;
    }
    text.remove_prefix(4);
    std::u16string_view rest = Trim(text);
    if (!rest.empty() && (rest.front() == u'1' || rest.front() == u'2')) {
        // "IMEI 1:" / "IMEI2:" number the IMEIs of a phone with two SIMs;
        // without the colon the digit may be the IMEI's own first one.
        std::u16string_view afterNumber = Trim(rest.substr(1));
        // The digit counts as a SIM number only when a colon follows it. "IMEI 1: 1234…" drops the
        // 1, but "IMEI 1234…" keeps it as the IMEI's first digit.
        if (!afterNumber.empty() &&
            (afterNumber.front() == u':' || afterNumber.front() == u'\uFF1A'))
            rest = afterNumber;
    }
    // One colon, ASCII or full-width, is dropped. Blanks after it are left for ImeiDigits to trim.
    if (!rest.empty() && (rest.front() == u':' || rest.front() == u'\uFF1A')) rest.remove_prefix(1);
    return rest;
}

}  // namespace

std::u16string CleanIdentifier(std::u16string_view identifier) {
    const std::u16string_view trimmed = Trim(identifier);
    // Only a capital S counts as the prefix, so "SABCDEF123456" gives "ABCDEF123456".
    if (trimmed.size() == 13 && trimmed.front() == u'S' &&
        std::all_of(trimmed.begin() + 1, trimmed.end(), IsAsciiAlnum))
        return std::u16string(trimmed.substr(1));
    if (std::u16string digits = ImeiDigits(trimmed); !digits.empty()) return digits;
    if (const std::optional<std::u16string_view> rest = AfterImeiLabel(trimmed)) {
        if (std::u16string digits = ImeiDigits(*rest); !digits.empty()) return digits;
    }
    // When no rule applies, the argument comes back as given, not trimmed.
    return std::u16string(identifier);
}

bool IsLikelyIdentifier(std::u16string_view identifier) {
    const std::size_t n = identifier.size();
    // A 15-digit text is an IMEI, 14 hex characters are a MEID, and 8 to 12 letters and digits are
    // a serial. Length 13 is never accepted.
    if (n == 15 && std::all_of(identifier.begin(), identifier.end(), IsAsciiDigit)) return true;
    if (n == 14 && std::all_of(identifier.begin(), identifier.end(), IsHex)) return true;
    return n >= 8 && n <= 12 && std::all_of(identifier.begin(), identifier.end(), IsAsciiAlnum);
}

std::vector<std::u16string> IdentifiersInTexts(const std::vector<std::u16string>& texts) {
    std::vector<std::u16string> found;
    // Duplicates are found by a linear search over what was kept, so the first occurrence fixes
    // the order.
    const auto take = [&found](std::u16string identifier) {
        if (!IsLikelyIdentifier(identifier)) return;
        if (std::find(found.begin(), found.end(), identifier) != found.end()) return;
        found.push_back(std::move(identifier));
    };
    for (const std::u16string& text : texts) {
        std::u16string_view rest = text;
        while (!rest.empty()) {
            // A CR LF pair leaves an empty line between its two characters, and that line yields
            // nothing.
            const std::size_t lineEnd = std::min(rest.find_first_of(u"\r\n"), rest.size());
            const std::u16string_view line = rest.substr(0, lineEnd);
            rest.remove_prefix(std::min(lineEnd + 1, rest.size()));
            if (std::u16string whole = CleanIdentifier(line);
                whole.size() == 15 && whole != line && IsLikelyIdentifier(whole)) {
                take(std::move(whole));
                continue;
            }
            std::u16string_view words = line;
            while (!words.empty()) {
                std::size_t end = 0;
                // Words end at blanks, commas and semicolons. An empty word between two separators
                // is skipped.
                while (end < words.size() && !IsBlank(words[end]) && words[end] != u',' &&
                       words[end] != u';')
                    ++end;
                if (end > 0) take(CleanIdentifier(words.substr(0, end)));
                words.remove_prefix(std::min(end + 1, words.size()));
            }
        }
    }
    return found;
}

IdentifierList ParseIdentifierList(std::string_view bytes) {
    IdentifierList list;
    std::u16string text;
    bool decoded;
    // The UTF-16 BOMs are checked first. Otherwise any UTF-8 BOM is dropped and the rest must
    // decode strictly.
    if (bytes.starts_with("\xFF\xFE")) {
        decoded = DecodeUtf16(bytes.substr(2), false, text);
    } else if (bytes.starts_with("\xFE\xFF")) {
        decoded = DecodeUtf16(bytes.substr(2), true, text);
    } else {
        if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
        std::optional<std::u16string> utf16 = FromUtf8Strict(bytes);
        decoded = utf16.has_value();
        if (decoded) text = std::move(*utf16);
    }
    // NUL units make the list NotText even when the bytes decode, as UTF-16 without a BOM does
    // when read as UTF-8.
    if (!decoded || text.find(u'\0') != std::u16string::npos) {
        list.status = IdentifierList::Status::NotText;
        return list;
    }

    std::u16string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of(u"\r\n");
        std::u16string_view line = rest.substr(0, end);
        if (end == std::u16string_view::npos) {
            rest = {};
        } else {
            // CR LF is consumed as one break, so it does not produce an extra empty line.
            const bool crlf = rest[end] == u'\r' && end + 1 < rest.size() && rest[end + 1] == u'\n';
            rest.remove_prefix(end + (crlf ? 2 : 1));
        }
        const std::u16string_view trimmed = Trim(line);
        // The comment test uses the trimmed line, while FirstColumn gets the line as it stands so
        // that a leading tab or comma still marks an empty first column.
        if (trimmed.empty() || trimmed.front() == u'#') continue;
        std::u16string identifier = CleanIdentifier(FirstColumn(line));
        if (identifier.empty()) continue;
        // The limit is checked before adding, so 1000 identifiers pass and a 1001st makes the
        // whole list TooMany, with none kept.
        if (list.identifiers.size() == kMaxBatchIdentifiers) {
            list.status = IdentifierList::Status::TooMany;
            list.identifiers.clear();
            return list;
        }
        list.identifiers.push_back(std::move(identifier));
    }
    return list;
}

std::optional<char> WrongImeiCheckDigit(std::string_view identifier) {
    if (identifier.size() != 15) return std::nullopt;
    for (const char c : identifier)
        if (c < '0' || c > '9') return std::nullopt;
    // Luhn: every second digit from the left, starting with the second, is
    // doubled and its digits summed.
    int sum = 0;
    // Traced on 49015420323751: the digits at odd positions, 9,1,4,0,2,7,1, double to
    // 9,2,8,0,4,5,2 and sum to 30. The others sum to 22, for 52 in all, so 8 is expected.
    for (std::size_t i = 0; i < 14; ++i) {
        int digit = identifier[i] - '0';
        if (i % 2 == 1) {
            digit *= 2;
            if (digit > 9) digit -= 9;
        }
        sum += digit;
    }
    // The outer % 10 turns a sum ending in 0 into check digit 0 rather than 10.
    const char expected = static_cast<char>('0' + (10 - sum % 10) % 10);
    if (identifier[14] == expected) return std::nullopt;
    return expected;
}

}  // namespace kovra
