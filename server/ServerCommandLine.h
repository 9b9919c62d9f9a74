// SPDX-License-Identifier: GPL-3.0-or-later
// The kovra-server command line.
#pragma once

#include <cstdint>
#include <string>

#include "DeviceStore.h"
#include "ServerOptions.h"

namespace kovra::server {

struct CommandLine {
    enum class Action {
        Serve,
        AddKey,
        RemoveKey,
        Help,
        Version,
        ListKeys,
        SetKey,
        RemoveKeyId,
        KeyHistory,
        ImportTac,
        ImportSerialModels,
        ExportTac,
    };
    enum class Format { Text, Json };
    Action action = Action::Serve;
    ServerOptions options;
    std::string key;  // --add-key / --remove-key; "-" reads it from standard input
    std::int64_t credits = 0;
    std::int64_t keyId = 0;  // --set-key / --remove-key-id / --key-history
    KeyTerms terms;          // --label, --expires, --daily-limit
    Format format = Format::Text;
    std::string file;   // --import-tac / --import-serial-models
    std::string error;  // set when the command line cannot be used
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// The --help text.
const char* UsageText();

}  // namespace kovra::server
