// SPDX-License-Identifier: GPL-3.0-or-later
// kovra-server's commands for the operator, each run to its end with an
// exit status: keys given by themselves (--add-key, --remove-key) and the
// inventory (keys by their ids, ledgers, model tables).
#pragma once

#include <string>

#include "ServerCommandLine.h"

namespace kovra::server {

// Prints the message as kovra-server's on standard error; returns code,
// the exit status.
int ReportFailure(const std::string& message, int code);

// As ssh does for a private key that others can read.
void WarnOfExposedSecret(const ServerOptions& options);

// --add-key, --remove-key.
int ManageKey(const CommandLine& command);

// --list-keys, --set-key, --remove-key-id, --key-history, the imports and
// the export.
int ManageInventory(const CommandLine& command);

}  // namespace kovra::server
