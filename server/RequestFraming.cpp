// SPDX-License-Identifier: GPL-3.0-or-later
#include "RequestFraming.h"

#include <cctype>
#include <charconv>

namespace kovra::server {

namespace {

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

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

RequestHead ScanHead(std::string_view bytes, std::size_t maxBody) {
    RequestHead head;
    // The head ends at the first empty line.
    std::size_t end = 0;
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
    if (end == 0) return head;
    head.headLength = end;

    const std::string_view text = bytes.substr(0, end);
    std::size_t lineEnd = text.find('\n');
    const std::string_view requestLine = Trim(text.substr(0, lineEnd));
    const bool post = requestLine.substr(0, requestLine.find(' ')) == "POST";
    bool chunked = false, expect = false, lengthGiven = false;
    std::size_t length = 0;
    while (lineEnd != std::string_view::npos && lineEnd + 1 < text.size()) {
        const std::size_t start = lineEnd + 1;
        lineEnd = text.find('\n', start);
        const std::string_view line = text.substr(start, lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (SameText(name, "Content-Length")) {
            std::size_t n = 0;
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            lengthGiven = ec == std::errc() && ptr == value.data() + value.size();
            length = lengthGiven ? n : 0;
        } else if (SameText(name, "Transfer-Encoding")) {
            chunked = chunked || !SameText(value, "identity");
        } else if (SameText(name, "Expect")) {
            expect = SameText(value, "100-continue");
        }
    }
    if (post && !chunked && lengthGiven && length > 0 && length <= maxBody) {
        head.bodyLength = length;
        head.expectContinue = expect;
    }
    return head;
}

MarkupCounts CountMarkup(std::string_view body) {
    MarkupCounts counts;
    std::size_t i = 0;
    const std::size_t n = body.size();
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
