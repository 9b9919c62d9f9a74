// SPDX-License-Identifier: GPL-3.0-or-later
// What --list-keys and --key-history print: a table for a person, or one
// JSON object a line for a program.
#pragma once

#include <string>
#include <vector>

#include "DeviceStore.h"
#include "ServerCommandLine.h"

namespace kovra::server {

// The keys, one row or line each, in the order given.
std::string KeyListText(const std::vector<KeyInfo>& keys, CommandLine::Format format);

// A key's ledger, newest first as given; the table ends with the credits
// the changes add up to.
std::string KeyHistoryText(const std::vector<LedgerEntry>& entries, CommandLine::Format format);

}  // namespace kovra::server
