// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunQuery.h"

#include <optional>

#include "CommandLine.h"
#include "CommandLineMessages.h"
#include "Encoding.h"
#include "History.h"
#include "HistoryRecording.h"
#include "HistoryText.h"
#include "IdentifierList.h"
#include "Lookup.h"
#include "LookupRequest.h"
#include "ShownText.h"

namespace kovra::cli {

int RunQuery(const std::string& argument, const std::u16string& key, bool reusePaid,
             OutputFile& output) {
    // The identifier is cleaned before the request is made, so the refusal message quotes the
    // cleaned form.
    const std::u16string identifier = CleanIdentifier(FromUtf8(argument));
    LookupRequest request = MakeLookupRequest(identifier, key);
    if (!request.acceptable()) {
        Complain("identifier refused: \"" + ToUtf8(identifier) + "\" has " + kRefusedText);
        return kExitRefused;
    }
    History history;
    std::optional<HistoryEntry> known;
    // The history is read only when it can matter: to reuse a paid answer, or, with a key, to warn
    // before paying again; with neither, no history is read.
    if (reusePaid || !key.empty()) known = history.LastPaid(request.identifier);
    std::string answer;
    // With --reuse-paid and a stored answer, that answer is used and nothing is sent; with a key
    // and a stored answer but no --reuse-paid, a warning is given and the lookup is made anyway;
    // with no stored answer, the lookup is made.
    if (known && reusePaid) {
        Complain("from the history: the answer of a paid lookup on " +
                 LocalTimeText(known->answeredAt) + "; nothing spent");
        answer = Normalized(known->answer);
    } else {
        // A script asked for it: the lookup goes, but not unremarked.
        if (known)
            Complain("warning: a paid lookup answered " + request.identifier + " on " +
                     LocalTimeText(known->answeredAt) +
                     " already; paying again (--reuse-paid takes the stored answer)");
        const LookupOutcome outcome = RunLookup(request);
        if (!outcome.ok()) {
            Complain("lookup failed: " + outcome.reason);
            return kExitServiceFailed;
        }
        // Only a successful outcome reaches the history; a failed one has already returned.
        Remember(history, request, outcome);
        answer = Normalized(outcome.answer);
    }
    // Control characters are escaped only on a terminal; a file gets the normalized answer byte
    // for byte.
    if (output.terminal()) answer = Visible(answer);
    answer += '\n';
    output.write(answer);
    if (!output.finish()) return WriteFailed(output, "answer");
    return kExitAnswered;
}

}  // namespace kovra::cli
