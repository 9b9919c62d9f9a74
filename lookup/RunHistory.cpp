// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunHistory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "CommandLine.h"
#include "CommandLineMessages.h"
#include "Encoding.h"
#include "History.h"
#include "HistoryRecord.h"
#include "LookupRequest.h"
#include "Stream.h"

namespace kovra::cli {

int RunHistory(const std::string& argument, bool json) {
    // The request is made only to give the identifier the form lookups are stored under; reading
    // needs no key, so it is empty.
    const LookupRequest request = MakeLookupRequest(FromUtf8(argument), u"");
    // Reading makes no history where there is none.
    std::error_code error;
    // The error_code form of status does not throw; only a missing file is settled here, and any
    // other trouble is left to History's own check.
    if (std::filesystem::status(kHistoryFile, error).type() ==
        std::filesystem::file_type::not_found) {
        Complain("no stored answer for \"" + request.identifier + "\": there is no " +
                 kHistoryFile + " here");
        return kExitServiceFailed;
    }
    History history;
    if (!history.ok()) {
        Complain("cannot read the history: " + history.error());
        return kExitServiceFailed;
    }
    // One answer at a time from the history to standard output: a history
    // of large answers is never held whole.
    const bool terminal = os::IsTerminal(stdout);
    std::size_t shown = 0;
    int writeError = 0;
    // The callback returns false at the first short write, which stops ForEachEntry; errno is kept
    // at once, before later calls can change it.
    const bool read = history.ForEachEntry(request.identifier, [&](const HistoryEntry& entry) {
        // A blank line between two answers in text.
        std::string text = !json && shown > 0 ? "\n" : "";
        text += HistoryRecord(entry, json, terminal);
        ++shown;
        if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) return true;
        writeError = errno;
        return false;
    });
    // Standard output is flushed only when something was written and no write has failed, since a
    // buffered write can fail only there.
    if (writeError == 0 && shown > 0 && std::fflush(stdout) != 0) writeError = errno;
    // A write failure is judged before the read result, because stopping on a failed write also
    // makes ForEachEntry return false.
    if (writeError != 0) {
        TellWriteFailure("stored answers", "standard output", std::strerror(writeError),
                         " (they stay in the history)");
        return kExitWriteFailed;
    }
    if (!read) {
        Complain("cannot read the history: " + history.error());
        return kExitServiceFailed;
    }
    if (shown == 0) {
        Complain("no stored answer for \"" + request.identifier + "\"");
        return kExitServiceFailed;
    }
    return kExitAnswered;
}

}  // namespace kovra::cli
