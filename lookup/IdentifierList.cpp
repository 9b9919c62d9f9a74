// SPDX-License-Identifier: GPL-3.0-or-later
#include "IdentifierList.h"

#include <optional>
#include <utility>

#include "Encoding.h"

namespace kovra {

namespace {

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
    if (in.size() % 2 != 0) return false;
    out.reserve(in.size() / 2);
    for (std::size_t i = 0; i < in.size(); i += 2) {
        const auto a = static_cast<unsigned char>(in[i]);
        const auto b = static_cast<unsigned char>(in[i + 1]);
        out += static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool high = out[i] >= 0xD800 && out[i] <= 0xDBFF;
        const bool low = out[i] >= 0xDC00 && out[i] <= 0xDFFF;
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
    if (const std::u16string_view trimmed = Trim(line); trimmed.front() == u'"') {
        line = trimmed;
        std::u16string field;
        for (std::size_t i = 1; i < line.size(); ++i) {
            if (line[i] == u'"') {
                if (i + 1 < line.size() && line[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                    continue;
                }
                break;
            }
            field += line[i];
        }
        return std::u16string(Trim(field));
    }
    const std::size_t end = line.find_first_of(u"\t,");
    return std::u16string(Trim(line.substr(0, end)));
}

}  // namespace

IdentifierList ParseIdentifierList(std::string_view bytes) {
    IdentifierList list;
    std::u16string text;
    bool decoded;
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
            const bool crlf = rest[end] == u'\r' && end + 1 < rest.size() && rest[end + 1] == u'\n';
            rest.remove_prefix(end + (crlf ? 2 : 1));
        }
        const std::u16string_view trimmed = Trim(line);
        if (trimmed.empty() || trimmed.front() == u'#') continue;
        std::u16string identifier = FirstColumn(line);
        if (identifier.empty()) continue;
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
    for (std::size_t i = 0; i < 14; ++i) {
        int digit = identifier[i] - '0';
        if (i % 2 == 1) {
            digit *= 2;
            if (digit > 9) digit -= 9;
        }
        sum += digit;
    }
    const char expected = static_cast<char>('0' + (10 - sum % 10) % 10);
    if (identifier[14] == expected) return std::nullopt;
    return expected;
}

}  // namespace kovra
