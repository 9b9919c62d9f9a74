// SPDX-License-Identifier: GPL-3.0-or-later
// What the command line says on standard error, and how a run that wrote
// to standard output ends.
#pragma once

#include <string>

namespace kovra::cli {

// Every message to standard error goes through here: its reasons may quote
// the service, so control characters never reach the terminal raw.
void Complain(const std::string& text);

// A usage error: the reason and a pointer to --help; exit status 2.
int UsageError(const std::string& text);

// Why what was to be written did not arrive where it was to go, in the
// one form of every such message.
void TellWriteFailure(const std::string& what, const std::string& where, const std::string& error,
                      const std::string& more = {});

// For what goes straight to standard output (stored answers, identifiers
// scanned), which a run can write again: flushed, then exit status 0, or
// 4 with the reason.
int FinishStandardOutput(const char* what);

// Why an identifier is refused before anything is sent.
inline constexpr char kRefusedText[] = "fewer than 5 bytes: not an IMEI or a serial number";

}  // namespace kovra::cli
