// SPDX-License-Identifier: GPL-3.0-or-later
// The kovra-server command line.
#pragma once

#include <cstdint>
#include <string>

#include "ServerOptions.h"

namespace kovra::server {

struct CommandLine {
    enum class Action { Serve, AddKey, RemoveKey, Help, Version };
    Action action = Action::Serve;
    ServerOptions options;
    std::string key;  // --add-key / --remove-key; "-" reads it from standard input
    std::int64_t credits = 0;
    std::string error;  // set when the command line cannot be used
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// The --help text.
const char* UsageText();

}  // namespace kovra::server
