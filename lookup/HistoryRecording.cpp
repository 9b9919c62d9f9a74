// SPDX-License-Identifier: GPL-3.0-or-later
#include "HistoryRecording.h"

#include "CommandLineMessages.h"
#include "HistoryText.h"
#include "ServiceEndpoint.h"

namespace kovra::cli {

void TellHistoryFailure(const History& history) {
    // ok() is tested first, so a working history never uses up the once-per-run notice that all
    // Histories in the run share.
    if (!history.ok() && ClaimFailureNotice())
        Complain("warning: the answers are not kept in the history: " + history.error() +
                 "; the lookups go on");
}

// Keeps an answer in the history (never the key).
void Remember(History& history, const LookupRequest& request, const LookupOutcome& outcome) {
    // keyed means the request carried any key. Record's result is not looked at, because
    // TellHistoryFailure goes by ok().
    history.Record(EntryForAnswer(request.identifier, !request.key.empty(), outcome.answer,
                                  HostOf(serviceEndpoint())));
    TellHistoryFailure(history);
}

}  // namespace kovra::cli
