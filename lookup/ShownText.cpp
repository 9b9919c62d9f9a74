// SPDX-License-Identifier: GPL-3.0-or-later
#include "ShownText.h"

#include <cstdio>

#include "Encoding.h"

namespace kovra {

std::string Visible(std::string_view text) {
    std::u16string shown;
    for (const char16_t c : FromUtf8(std::string(text))) {
        // C0 controls other than LF and tab, DEL, and C1 are escaped; ESC (0x1b) becomes the four
        // characters \x1b, and code units above 0x9F pass as they are.
        if ((c < 0x20 && c != u'\n' && c != u'\t') || (c >= 0x7F && c <= 0x9F)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
            // Exactly four characters are appended, since every escaped value is at most 0x9F and
            // so prints as two hex digits.
            shown.append(escaped, escaped + 4);
        } else {
            shown += c;
        }
    }
    return ToUtf8(std::move(shown));
}

std::string Normalized(const std::string& answer) {
    const std::string valid = ToUtf8(FromUtf8(answer));
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const char c = valid[i];
        // CR LF and a lone CR each become one LF, and trailing LFs are then removed:
        // "a\r\nb\rc\n\n" becomes "a\nb\nc".
        if (c == '\r') {
            out += '\n';
            if (i + 1 < valid.size() && valid[i + 1] == '\n') ++i;
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace kovra
