// SPDX-License-Identifier: GPL-3.0-or-later
#include "JsonText.h"

#include <cstdio>

// Each byte is copied unless it needs escaping, so invalid UTF-8 passes through unchanged; only
// the JSON specials, C0, DEL and the C1 pairs are rewritten.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // next is the byte after c, or 0 at the end, so a trailing lone 0xC2 never matches as a C1
        // pair and is copied as it is.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (c == 0x7F || (c == '\xC2' && next >= 0x80 && next <= 0x9F)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c == 0x7F ? 0x7Fu : next);
            out += escaped;
            // The C1 pair's second byte is already written in the escape, so it is skipped.
            if (c != 0x7F) ++i;
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // The cast keeps bytes 0x80 and above out of this branch where char is signed.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}
