// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunBatch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "BatchRecord.h"
#include "CommandLine.h"
#include "CommandLineMessages.h"
#include "Encoding.h"
#include "History.h"
#include "HistoryRecording.h"
#include "Lookup.h"
#include "LookupRequest.h"
#include "ShownText.h"
#include "Stream.h"

namespace kovra::cli {

namespace {

// What a batch does with each line: the first line of an identifier is sent
// (or answered from the history, or refused); a later line of the same
// identifier takes that line's row.
struct BatchPlan {
    // Every vector here is indexed by the line's position in the list, so an index taken from one
    // can be used in all the others.
    std::vector<LookupRequest> requests;        // one per line
    // firstLine[i] == i for a line that owns its row; a repeated identifier points at its earliest
    // acceptable line.
    std::vector<std::size_t> firstLine;         // the line whose row this line takes
    std::vector<std::size_t> toSend;            // lines sent, in order
    // Filled here for refused, check-digit and history rows, by the workers (under the mutex) for
    // sent lines, and never for repeats, which read their first line's row.
    std::vector<std::optional<BatchRow>> rows;  // rows known before sending
};

}  // namespace

int RunBatch(const IdentifierList& list, const std::u16string& key, int jobs, bool json,
             bool reusePaid, bool skipBadCheckDigit, OutputFile& output) {
    const std::size_t count = list.identifiers.size();
    BatchPlan plan;
    plan.rows.resize(count);
    plan.firstLine.resize(count);
    plan.requests.reserve(count);
    for (const std::u16string& identifier : list.identifiers)
        plan.requests.push_back(MakeLookupRequest(identifier, key));

    History history;
    TellHistoryFailure(history);
    std::vector<std::size_t> seen;  // first lines of the identifiers so far
    for (std::size_t i = 0; i < count; ++i) {
        const LookupRequest& request = plan.requests[i];
        plan.firstLine[i] = i;
        BatchRow row;
        row.identifier = ToUtf8(list.identifiers[i]);
        // An unacceptable request gets its own refused row before any duplicate search, and it
        // never enters seen, so a later line cannot be matched to it.
        if (!request.acceptable()) {
            row.status = "refused";
            row.answer = kRefusedText;
            plan.rows[i] = std::move(row);
            continue;
        }
        // A linear search over first lines by the request's identifier: for lines A, B, A that
        // pass every check, firstLine becomes {0, 1, 0} and toSend {0, 1}, so A is looked up once.
        const auto same = std::find_if(seen.begin(), seen.end(), [&](std::size_t j) {
            return plan.requests[j].identifier == request.identifier;
        });
        if (same != seen.end()) {
            plan.firstLine[i] = *same;
            continue;
        }
        seen.push_back(i);
        // The check digit and the history are consulted only for first lines, so a repeat shares
        // whatever its first line got.
        if (skipBadCheckDigit) {
            if (const std::optional<char> expected = WrongImeiCheckDigit(request.identifier)) {
                row.status = "refused";
                // The row names the expected digit and the identifier's last character, as in
                // "IMEI check digit should be 4, not 7".
                row.answer = std::string("IMEI check digit should be ") + *expected + ", not " +
                             request.identifier.back();
                plan.rows[i] = std::move(row);
                continue;
            }
        }
        if (reusePaid) {
            if (const std::optional<HistoryEntry> known = history.LastPaid(request.identifier)) {
                row.status = "history";
                row.answer = Normalized(known->answer);
                row.answeredAt = known->answeredAt;
                plan.rows[i] = std::move(row);
                continue;
            }
        }
        plan.toSend.push_back(i);
    }

    std::mutex mutex;
    std::condition_variable ready;
    // Each worker takes the next index into toSend with an atomic increment, so every sent line is
    // looked up by exactly one thread.
    std::atomic<std::size_t> next{0};
    std::vector<std::optional<BatchRow>>& rows = plan.rows;
    auto work = [&] {
        // One connection to the history per thread.
        std::optional<History> own;
        for (std::size_t n = next++; n < plan.toSend.size(); n = next++) {
            const std::size_t i = plan.toSend[n];
            BatchRow row;
            row.identifier = ToUtf8(list.identifiers[i]);
            const LookupOutcome outcome = RunLookup(plan.requests[i]);
            if (outcome.ok()) {
                row.status = "answered";
                row.answer = Normalized(outcome.answer);
                // The history is opened only after a thread's first successful answer; a failed
                // lookup keeps only its reason and is not remembered.
                if (!own) own.emplace();
                Remember(*own, plan.requests[i], outcome);
            } else {
                row.answer = outcome.reason;
            }
            // Storing the row and notifying under the lock lets the writer's wait predicate see
            // each row whole.
            std::lock_guard lock(mutex);
            rows[i] = std::move(row);
            ready.notify_all();
        }
    };
    std::vector<std::thread> workers;
    // Threads are min(jobs, max(lines to send, 1)): jobs 8 with 3 to send gives 3; nothing to send
    // gives 1, which finds next past the end and returns at once.
    const int threads = static_cast<int>(std::min<std::size_t>(
        static_cast<std::size_t>(jobs), std::max<std::size_t>(plan.toSend.size(), 1)));
    for (int t = 0; t < threads; ++t) workers.emplace_back(work);

    // Results go out in input order as soon as each is there.
    const bool progress = os::IsTerminal(stderr);
    const bool terminal = output.terminal();
    std::size_t answered = 0, refused = 0;
    output.write(BatchHeader(json));
    // Rows are written strictly in input order: the writer waits for each line's owning row, so a
    // slow lookup holds back later lines that are already done, while rows known before sending
    // need no wait.
    for (std::size_t i = 0; i < count; ++i) {
        BatchRow row;
        {
            const std::size_t first = plan.firstLine[i];
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return rows[first].has_value(); });
            // The row is copied, not moved, because every repeat of the identifier reads the same
            // row.
            row = *rows[first];
        }
        // A repeated identifier's row names it as its own line has it.
        row.identifier = ToUtf8(list.identifiers[i]);
        if (std::strcmp(row.status, "answered") == 0 || std::strcmp(row.status, "history") == 0)
            ++answered;
        if (std::strcmp(row.status, "refused") == 0) ++refused;
        output.write(BatchRecord(row, json, terminal));
        if (progress) std::fprintf(stderr, "\rkovra: %zu of %zu looked up", i + 1, count);
    }
    // Joining after the last row is written lets each worker leave its loop once the counter
    // passes the end of toSend.
    for (std::thread& worker : workers) worker.join();
    if (progress && count > 0) std::fputs("\n", stderr);

    // A failed write returns before the counts, so a batch that could not be written never reports
    // a service failure instead.
    if (!output.finish()) return WriteFailed(output, "results");
    if (answered == count) return kExitAnswered;
    // For 10 lines with 7 answered and 2 refused this says "3 of 10 identifiers not answered (2
    // refused, 1 failed)"; failed is every row that is neither answered, history nor refused.
    Complain(std::to_string(count - answered) + " of " + std::to_string(count) +
             " identifiers not answered (" + std::to_string(refused) + " refused, " +
             std::to_string(count - answered - refused) + " failed)");
    return kExitServiceFailed;
}

}  // namespace kovra::cli
