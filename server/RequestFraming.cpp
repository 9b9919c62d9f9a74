// SPDX-License-Identifier: GPL-3.0-or-later
#include "RequestFraming.h"

#include <cctype>
#include <charconv>

namespace kovra::server {

namespace {

// Compares two strings ASCII case-insensitively, so that header names match in any case; strings
// of different lengths never match, and the cast to unsigned char keeps tolower defined for bytes
// above 127.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Strips spaces and tabs from both ends and a carriage return from the end, so a CRLF line reads
// the same as an LF line.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// "METHOD TARGET HTTP/1.x", one space apart.
bool WellFormedRequestLine(std::string_view line) {
    // If there is no space, first + 1 wraps to 0, but the npos check refuses the line anyway; a
    // third space makes the version longer than 8 bytes and is refused too.
    const std::size_t first = line.find(' ');
    const std::size_t second = line.find(' ', first + 1);
    if (first == 0 || first == std::string_view::npos || second == std::string_view::npos ||
        second == first + 1) {
        return false;
    }
    const std::string_view version = line.substr(second + 1);
    return version.size() == 8 && version.starts_with("HTTP/1.") &&
           std::isdigit(static_cast<unsigned char>(version[7]));
}

// An empty value is not a number, so an empty Content-Length is refused.
bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

RequestHead ScanHead(std::string_view bytes, std::size_t maxBody) {
    RequestHead head;
    // The head ends at the first empty line.
    std::size_t end = 0;
    // The head ends at the first LF followed by LF or by CRLF, and end includes the blank line:
    // for "GET / HTTP/1.1\r\n\r\n" the LF at 15 is followed by CR and LF, so end is 18, the whole
    // string.
    for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
         at = bytes.find('\n', at + 1)) {
        if (at + 1 < bytes.size() && bytes[at + 1] == '\n') {
            end = at + 2;
            break;
        }
        if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') {
            end = at + 3;
            break;
        }
    }
    // With no blank line yet, headLength stays 0 and the loop keeps reading, until kHeadAllowance
    // bytes have arrived without one.
    if (end == 0) {
        if (bytes.size() >= kHeadAllowance) head.refusal = 431;
        return head;
    }
    head.headLength = end;

    // Where this scan and the runtime could read a head differently, the
    // loop would wait for one body and the runtime read another, past the
    // size rule and the markup count: such heads are refused (RFC 9112
    // sections 3, 5.1, 5.2 and 6.3).
    const std::string_view text = bytes.substr(0, end);
    std::size_t lineEnd = text.find('\n');
    const std::string_view requestLine = Trim(text.substr(0, lineEnd));
    if (!WellFormedRequestLine(requestLine)) head.refusal = 400;
    // The method is matched case-sensitively, so "post" is never treated as a POST with a body.
    const bool post = requestLine.substr(0, requestLine.find(' ')) == "POST";
    bool chunked = false, expect = false, lengthGiven = false;
    std::size_t length = 0;
    // Walks the header lines one by one; the second test stops when no byte follows the last LF.
    while (lineEnd != std::string_view::npos && lineEnd + 1 < text.size()) {
        const std::size_t start = lineEnd + 1;
        lineEnd = text.find('\n', start);
        const std::string_view line = text.substr(start, lineEnd - start);
        if (Trim(line).empty()) break;  // the blank line that ends the head
        const std::size_t colon = line.find(':');
        // Refuses a line with no colon, an empty name, leading whitespace (a folded line) or
        // whitespace before the colon; continue keeps scanning, but the 400 stands.
        if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' ||
            line.front() == '\t' || line[colon - 1] == ' ' || line[colon - 1] == '\t') {
            head.refusal = 400;
            continue;
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = Trim(line.substr(colon + 1));
        if (SameText(name, "Content-Length")) {
            // Twice, even with one value: no client of this service sends
            // that, and nginx refuses it too.
            std::size_t n = 0;
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // An overflowing value fails ec, a sign or other non-digit fails AllDigits, and
            // trailing bytes fail the ptr check.
            const bool valid =
                AllDigits(value) && ec == std::errc() && ptr == value.data() + value.size();
            if (!valid || lengthGiven) head.refusal = 400;
            lengthGiven = true;
            length = valid ? n : 0;
        } else if (SameText(name, "Transfer-Encoding")) {
            // Any Transfer-Encoding other than identity marks the request chunked, and a later
            // header cannot unset it.
            chunked = chunked || !SameText(value, "identity");
        } else if (SameText(name, "Expect")) {
            // The last Expect header decides.
            expect = SameText(value, "100-continue");
        }
    }
    // A body is waited for only when every condition holds: a POST with Content-Length 500 and
    // maxBody 400 keeps bodyLength 0, so its answer comes from the head alone.
    if (post && !chunked && lengthGiven && length > 0 && length <= maxBody && !head.refusal) {
        head.bodyLength = length;
        head.expectContinue = expect;
    }
    return head;
}

MarkupCounts CountMarkup(std::string_view body) {
    MarkupCounts counts;
    std::size_t i = 0;
    const std::size_t n = body.size();
    // Moves i past the next terminator, or to the end when the construct is never closed, which
    // ends the scan.
    auto skipPast = [&](std::string_view terminator) {
        const std::size_t at = body.find(terminator, i);
        i = at == std::string_view::npos ? n : at + terminator.size();
    };
    while (i < n) {
        const std::size_t lt = body.find('<', i);
        if (lt == std::string_view::npos) break;
        i = lt + 1;
        const std::string_view rest = body.substr(i);
        if (rest.starts_with("!--")) {
            skipPast("-->");
        } else if (rest.starts_with("![CDATA[")) {
            skipPast("]]>");
        } else if (rest.starts_with("?")) {
            skipPast("?>");
        } else if (rest.starts_with("/") || rest.starts_with("!")) {
            skipPast(">");
        } else {
            // Each '=' outside quotes counts as one attribute, up to the closing '>': in <a
            // x="1=2" y='3'> the quoted '=' is skipped, giving 2.
            ++counts.elements;
            std::size_t here = 0;
            char quote = 0;
            for (; i < n; ++i) {
                const char c = body[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    ++here;
                } else if (c == '>') {
                    ++i;
                    break;
                }
            }
            counts.attributes += here;
            if (here > counts.attributesPerElement) counts.attributesPerElement = here;
        }
    }
    return counts;
}

}  // namespace kovra::server
