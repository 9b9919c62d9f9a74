// SPDX-License-Identifier: GPL-3.0-or-later
// What the event loop needs to know about a request that is still arriving:
// where its head ends and how many body bytes follow, so that a worker only
// ever gets a whole request; and a cheap count of the body's markup, so that
// the XML parser is only given bodies whose cost is bounded.
#pragma once

#include <cstddef>
#include <string_view>

namespace kovra::server {

// The most of a request read before its head is known; a longer head is
// refused with a 431.
inline constexpr std::size_t kHeadAllowance = 8 * 1024;

struct RequestHead {
    // Bytes up to and including the blank line; 0 while the head is incomplete.
    std::size_t headLength = 0;
    // Body bytes to wait for: the Content-Length of a POST that is neither
    // chunked nor over the cap; 0 when the answer needs no body (the runtime
    // then refuses the request from its head alone).
    std::size_t bodyLength = 0;
    bool expectContinue = false;  // "Expect: 100-continue" with a body to wait for
    // An HTTP status that refuses the request from its head alone, before
    // the runtime reads it (0: none): 431 for a head longer than
    // kHeadAllowance; 400 for a head that the runtime might frame otherwise
    // than this scan does (no HTTP version, a Content-Length given twice or
    // not a plain number, a header name followed by a space, a folded line).
    int refusal = 0;
};

// Reads the head as far as it has arrived. Line ends may be CRLF or LF, as
// the runtime accepts both.
RequestHead ScanHead(std::string_view bytes, std::size_t maxBody);

struct MarkupCounts {
    std::size_t elements = 0;              // start tags
    std::size_t attributes = 0;            // in all start tags
    std::size_t attributesPerElement = 0;  // the most on one start tag
};

// Counts start tags and attributes without parsing: comments, processing
// instructions, CDATA and quoted attribute values are skipped.
MarkupCounts CountMarkup(std::string_view body);

// The most a request of this service's contract needs, with a wide margin:
// a real one has fewer than ten elements and six attributes.
inline constexpr std::size_t kMaxElements = 64;
inline constexpr std::size_t kMaxAttributes = 64;
inline constexpr std::size_t kMaxAttributesPerElement = 16;

inline bool WithinMarkupBounds(const MarkupCounts& counts) {
    return counts.elements <= kMaxElements && counts.attributes <= kMaxAttributes &&
           counts.attributesPerElement <= kMaxAttributesPerElement;
}

}  // namespace kovra::server
