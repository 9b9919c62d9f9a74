// SPDX-License-Identifier: GPL-3.0-or-later
#include "IdentifierList.h"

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

// Strict UTF-8 to UTF-16; false on any malformed sequence.
bool DecodeUtf8(std::string_view in, std::u16string& out) {
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        const auto b = static_cast<unsigned char>(in[i]);
        char32_t cp;
        std::size_t n;
        if (b < 0x80) {
            cp = b;
            n = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            cp = b & 0x1F;
            n = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            cp = b & 0x0F;
            n = 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            cp = b & 0x07;
            n = 4;
        } else {
            return false;
        }
        if (i + n > in.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(in[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += n;
    }
    return true;
}

bool DecodeUtf16(std::string_view in, bool bigEndian, std::u16string& out) {
    if (in.size() % 2 != 0) return false;
    out.reserve(in.size() / 2);
    for (std::size_t i = 0; i < in.size(); i += 2) {
        const auto a = static_cast<unsigned char>(in[i]);
        const auto b = static_cast<unsigned char>(in[i + 1]);
        out += static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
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
        decoded = DecodeUtf8(bytes, text);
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

}  // namespace kovra
