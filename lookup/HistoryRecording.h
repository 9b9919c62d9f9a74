// SPDX-License-Identifier: GPL-3.0-or-later
// Answers of the command line's lookups kept in the history (never the
// key), and a history that cannot be written told of once a run.
#pragma once

#include "History.h"
#include "Lookup.h"
#include "LookupRequest.h"

namespace kovra::cli {

// A history that cannot be written is told of once a run; the lookups go on.
void TellHistoryFailure(const History& history);

// Keeps an answer in the history (never the key).
void Remember(History& history, const LookupRequest& request, const LookupOutcome& outcome);

}  // namespace kovra::cli
