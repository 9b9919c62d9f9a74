// SPDX-License-Identifier: GPL-3.0-or-later
// Shared by the server tests: the client's checksum, calls through the
// project's proxy and raw HTTP exchanges over loopback; and the temporary
// folder that every one of them uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "TempDir.h"

namespace kovra::test {

// The t that the client sends for these bytes.
std::int32_t ChecksumOf(const std::string& bytes);

struct CallResult {
    int rc = -1;
    std::optional<std::string> result;  // QueryResult, when there was one
    std::string fault;                  // the fault's reason text, when rc != 0
};

// One Query through infoSoapProxy as the client makes it (string mode
// SOAP_C_UTFSTRING), with t computed from str unless given. A positive
// timeoutSeconds replaces the proxy's bound on the whole call.
CallResult CallService(const std::string& endpoint, const std::optional<std::string>& str,
                       const std::optional<std::string>& key,
                       const std::optional<std::string>& ver = std::string("1.0"),
                       std::optional<std::int32_t> t = std::nullopt, int timeoutSeconds = 0);

// Sends the bytes to 127.0.0.1:port, reads until the server closes, and
// returns all it answered (empty when nothing came).
std::string RawExchange(int port, const std::string& bytes);

// The status number of an HTTP answer, 0 when there is no status line.
int HttpStatus(const std::string& answer);

// A SOAP 1.2 request for Query, as the client writes it.
std::string QueryEnvelope(const std::string& str, const std::string& ver, std::int32_t t);

// An HTTP POST of body to path, with its Content-Length.
std::string Post(const std::string& path, const std::string& body,
                 const std::string& extraHeaders = "");

}  // namespace kovra::test
