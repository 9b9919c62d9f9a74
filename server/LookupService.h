// SPDX-License-Identifier: GPL-3.0-or-later
// What the service answers to one Query: the checks of version and
// checksum, the decoding of the identifier and, with a key, the paid part.
// No network here, so it can be driven directly.
#pragma once

#include <cstdint>
#include <string>

#include "DeviceStore.h"

namespace kovra::server {

// The one client version this service answers.
inline constexpr const char* kAcceptedClientVersion = "1.0";

// The fields of one Query as the service received them.
struct QueryRequest {
    const std::string* str = nullptr;  // as received; null when absent
    const std::string* key = nullptr;
    const std::string* ver = nullptr;
    std::int32_t t = 0;
};

struct LookupReply {
    enum class Type {
        Answer,         // text is the QueryResult
        SenderFault,    // the request is wrong; text is the reason
        ReceiverFault,  // the service failed; text is the reason
    };
    Type type = Type::Answer;
    std::string text;
    // For the log line; never the key.
    const char* identifierKind = "unknown";
    const char* outcome = "";
    // The store could not be asked: the operator must hear why.
    bool databaseFailed = false;
};

class LookupService {
public:
    explicit LookupService(DeviceStore& db) : m_db(db) {}

    LookupReply Answer(const QueryRequest& request);

private:
    DeviceStore& m_db;
};

}  // namespace kovra::server
