// SPDX-License-Identifier: GPL-3.0-or-later
// kovra-server: the stand-in query web service, and its key administration.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "DeviceStore.h"
#include "JsonText.h"
#include "KeySecret.h"
#include "KovraVersion.h"
#include "ModelFile.h"
#include "QueryServer.h"
#include "SeedData.h"
#include "ServerCommandLine.h"

using namespace kovra::server;

namespace {

int Fail(const std::string& message, int code) {
    std::fprintf(stderr, "kovra-server: %s\n", message.c_str());
    return code;
}

// Keys given as "-" come from standard input, out of the process list and
// the shell history: its first line, ended by LF, CR LF or CR alone.
bool ResolveKey(std::string& key) {
    if (key != "-") return true;
    if (!std::getline(std::cin, key)) return false;
    key.erase(std::min(key.find('\r'), key.size()));
    return true;
}

// As ssh does for a private key that others can read.
void WarnOfExposedSecret(const ServerOptions& options) {
    const std::string warning =
        KeySecret::ExposureWarning(SecretPathFor(options.databasePath, options.secretFile));
    if (!warning.empty()) std::fprintf(stderr, "kovra-server: warning: %s\n", warning.c_str());
}

// An end date before today (UTC) makes a key that no lookup can spend: most
// likely a slip of the year. The key is still stored as asked, since the
// operator may mean it, and a later --set-key can move the date on.
void WarnOfPastEndDate(const KeyTerms& terms) {
    if (!terms.expires) return;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &utc);
    if (*terms.expires >= today) return;
    std::fprintf(stderr,
                 "kovra-server: warning: the end date %s is before today (%s, UTC): the key "
                 "cannot be spent until --set-key ID --expires gives a later date or never\n",
                 terms.expires->c_str(), today);
}

DemoKey DemoKeyOf(const ServerOptions& options) {
    return options.demoKey ? DemoKey::With : DemoKey::Without;
}

int ManageKey(const CommandLine& command) {
    std::string key = command.key;
    if (!ResolveKey(key)) return Fail("no key on standard input", 2);
    if (command.action == CommandLine::Action::AddKey) {
        if (const std::string problem = KeyProblem(key); !problem.empty()) return Fail(problem, 2);
    }
    std::string error;
    const std::string database = PrintableDatabase(command.options.databasePath);
    auto db = OpenStore(command.options.databasePath, command.options.secretFile, &error,
                        DemoKeyOf(command.options));
    if (!db) return Fail("cannot open " + database + ": " + error, 1);
    WarnOfExposedSecret(command.options);
    if (command.action == CommandLine::Action::AddKey) {
        const auto info = db->AddKeyWithTerms(key, command.credits, command.terms);
        if (!info) return Fail("cannot store the key: " + db->LastError(), 1);
        WarnOfPastEndDate(command.terms);
        std::printf("Key stored in %s; it now has %lld credits.\n", database.c_str(),
                    static_cast<long long>(info->credits));
        std::printf("Key id: %lld\n", static_cast<long long>(info->id));
        return 0;
    }
    bool failed = false;
    if (!db->RemoveKey(key, &failed)) {
        if (failed) return Fail("cannot remove the key: " + db->LastError(), 1);
        return Fail("no such key in " + database, 1);
    }
    std::printf("Key removed from %s.\n", database.c_str());
    return 0;
}

std::string JsonOrNull(const std::string& text) { return text.empty() ? "null" : JsonString(text); }

// Terminal columns of UTF-8 text: CJK characters take two.
std::size_t Columns(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        const int len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
        columns += len >= 3 ? 2 : 1;
        i += static_cast<std::size_t>(len);
    }
    return columns;
}

void PrintTable(const std::vector<std::vector<std::string>>& rows,
                const std::vector<bool>& rightAligned) {
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], Columns(row[i]));
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::string pad(widths[i] - Columns(row[i]), ' ');
            line += i ? "  " : "";
            line += rightAligned[i] ? pad + row[i] : row[i] + (i + 1 < row.size() ? pad : "");
        }
        std::puts(line.c_str());
    }
}

std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }

int ListKeys(DeviceStore& db, const CommandLine& command) {
    const auto keys = db.ListKeys();
    if (!keys) return Fail("cannot read the keys: " + db.LastError(), 1);
    if (command.format == CommandLine::Format::Json) {
        for (const KeyInfo& key : *keys) {
            std::printf(
                "{\"id\":%lld,\"label\":%s,\"credits\":%lld,\"spent_today\":%lld,"
                "\"spent_30_days\":%lld,\"created\":%s,\"last_used\":%s,\"expires\":%s,"
                "\"daily_limit\":%s}\n",
                static_cast<long long>(key.id), JsonString(key.label).c_str(),
                static_cast<long long>(key.credits), static_cast<long long>(key.spentToday),
                static_cast<long long>(key.spent30Days), JsonOrNull(key.created).c_str(),
                JsonOrNull(key.lastUsed).c_str(), JsonOrNull(key.expires).c_str(),
                key.dailyLimit ? std::to_string(*key.dailyLimit).c_str() : "null");
        }
        return 0;
    }
    std::vector<std::vector<std::string>> rows{{"ID", "LABEL", "CREDITS", "TODAY", "30 DAYS",
                                                "CREATED", "LAST USED", "EXPIRES", "DAILY LIMIT"}};
    for (const KeyInfo& key : *keys) {
        rows.push_back({std::to_string(key.id), OrDash(key.label), std::to_string(key.credits),
                        std::to_string(key.spentToday), std::to_string(key.spent30Days),
                        OrDash(key.created), OrDash(key.lastUsed), OrDash(key.expires),
                        key.dailyLimit ? std::to_string(*key.dailyLimit) : "-"});
    }
    PrintTable(rows, {true, false, true, true, true, false, false, false, true});
    return 0;
}

int KeyHistory(DeviceStore& db, const CommandLine& command) {
    const auto entries = db.KeyHistory(command.keyId);
    if (!entries) return Fail("cannot read the ledger: " + db.LastError(), 1);
    if (entries->empty()) return Fail("no key has the id " + std::to_string(command.keyId), 1);
    if (command.format == CommandLine::Format::Json) {
        for (const LedgerEntry& entry : *entries) {
            std::printf("{\"at\":%s,\"day\":%s,\"kind\":%s,\"credits\":%lld}\n",
                        JsonString(entry.at).c_str(), JsonString(entry.day).c_str(),
                        JsonString(entry.kind).c_str(), static_cast<long long>(entry.credits));
        }
        return 0;
    }
    std::vector<std::vector<std::string>> rows{{"WHEN", "CHANGE", "CREDITS"}};
    std::int64_t sum = 0;
    for (const LedgerEntry& entry : *entries) {
        sum += entry.credits;
        const std::string what = entry.kind == "spent"     ? "paid lookups of " + entry.day
                                 : entry.kind == "added"   ? "added"
                                 : entry.kind == "removed" ? "key removed"
                                                           : "held before the ledger";
        rows.push_back(
            {entry.at, what, (entry.credits > 0 ? "+" : "") + std::to_string(entry.credits)});
    }
    PrintTable(rows, {false, false, true});
    std::printf("Credits now: %lld\n", static_cast<long long>(sum));
    return 0;
}

int ManageInventory(const CommandLine& command) {
    std::string error;
    const std::string database = PrintableDatabase(command.options.databasePath);
    std::string bytes;
    const ModelTable table = command.action == CommandLine::Action::ImportSerialModels
                                 ? ModelTable::SerialModel
                                 : ModelTable::Tac;
    std::vector<ModelRow> rows;
    if (command.action == CommandLine::Action::ImportTac ||
        command.action == CommandLine::Action::ImportSerialModels) {
        // The whole file is checked before the database is opened.
        if (!ReadModelFileBytes(command.file, bytes, &error)) {
            return Fail("cannot read " + command.file + ": " + error + "; nothing was changed", 1);
        }
        rows = ReadModelFile(bytes, table, &error);
        if (rows.empty()) return Fail(command.file + ": " + error + "; nothing was changed", 1);
    }
    // Keys are known here by their ids: the secret is used when there is
    // one, and not asked for.
    auto db = OpenStore(command.options.databasePath, command.options.secretFile, &error,
                        DemoKeyOf(command.options), SecretUse::IfPresent);
    if (!db) return Fail("cannot open " + database + ": " + error, 1);
    WarnOfExposedSecret(command.options);
    switch (command.action) {
        case CommandLine::Action::ListKeys:
            return ListKeys(*db, command);
        case CommandLine::Action::KeyHistory:
            return KeyHistory(*db, command);
        case CommandLine::Action::SetKey:
        case CommandLine::Action::RemoveKeyId: {
            const bool set = command.action == CommandLine::Action::SetKey;
            const auto found = set ? db->SetKeyTerms(command.keyId, command.terms)
                                   : db->RemoveKeyById(command.keyId);
            if (!found) {
                return Fail(
                    std::string(set ? "cannot change the key: " : "cannot remove the key: ") +
                        db->LastError(),
                    1);
            }
            if (!*found) return Fail("no key has the id " + std::to_string(command.keyId), 1);
            std::printf(set ? "Key %lld changed in %s.\n" : "Key %lld removed from %s.\n",
                        static_cast<long long>(command.keyId), database.c_str());
            if (set) WarnOfPastEndDate(command.terms);
            return 0;
        }
        case CommandLine::Action::ImportTac:
        case CommandLine::Action::ImportSerialModels: {
            const auto counts = db->ImportModels(table, rows);
            if (!counts) return Fail("cannot import " + command.file + ": " + db->LastError(), 1);
            std::printf(
                "%zu rows of %s imported into %s: %lld added, %lld replaced; the table now has "
                "%lld rows.\n",
                rows.size(), command.file.c_str(), database.c_str(),
                static_cast<long long>(counts->added), static_cast<long long>(counts->replaced),
                static_cast<long long>(counts->rows));
            return 0;
        }
        case CommandLine::Action::ExportTac: {
            const auto all = db->ExportModels(ModelTable::Tac);
            if (!all) return Fail("cannot read the TAC table: " + db->LastError(), 1);
            const std::string text = WriteModelFile(*all, ModelTable::Tac);
            std::fwrite(text.data(), 1, text.size(), stdout);
            return std::fflush(stdout) == 0 ? 0 : Fail("cannot write the CSV", 1);
        }
        default:
            return Fail("not an inventory command", 2);
    }
}

int Serve(const CommandLine& command) {
    // The signals are taken by sigwait below; every thread started from here
    // on inherits the mask, so none of them is interrupted by one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    QueryServer server(command.options);
    std::string error;
    if (!server.Start(&error)) return Fail(error, 1);
    WarnOfExposedSecret(command.options);
    std::string addresses;
    for (const auto& address : server.Addresses()) {
        addresses += (addresses.empty() ? "" : ", ") + address;
    }
    std::fprintf(stderr, "kovra-server: %s\n", server.Caps().c_str());
    std::fprintf(stderr, "kovra-server: listening on %s, path %s, database %s\n", addresses.c_str(),
                 kServicePath, PrintableDatabase(command.options.databasePath).c_str());
    // Its key is in the README for all to read: an operator who forgot it,
    // or whose database was made before the demo key had to be asked for,
    // hears of it at every start until it is spent or removed.
    if (const std::int64_t credits = server.DemoKeyCredits(); credits > 0) {
        std::fprintf(stderr,
                     "kovra-server: warning: the database holds the demo key %s with %lld "
                     "credits, which anyone who has read the README may spend; remove it with "
                     "kovra-server --remove-key %s before others can reach this service\n",
                     std::string(kDemoKey).c_str(), static_cast<long long>(credits),
                     std::string(kDemoKey).c_str());
    }

    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::fprintf(stderr, "kovra-server: stopping (%s)\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
    server.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Past a file-size limit (ulimit -f) a write must fail with EFBIG, which
    // the database reports like a full disk, rather than end the process.
    signal(SIGXFSZ, SIG_IGN);
    // A reader that has seen enough (--help | grep -q, --list-keys | head)
    // must not turn a full answer into a death by signal.
    signal(SIGPIPE, SIG_IGN);
    const CommandLine command = ParseCommandLine(argc, argv);
    if (!command.error.empty()) {
        std::fprintf(stderr, "kovra-server: %s\n\n%s", command.error.c_str(), UsageText());
        return 2;
    }
    switch (command.action) {
        case CommandLine::Action::Help:
            std::fputs(UsageText(), stdout);
            return 0;
        case CommandLine::Action::Version:
            std::puts("kovra-server " KOVRA_VERSION);
            return 0;
        case CommandLine::Action::AddKey:
        case CommandLine::Action::RemoveKey:
            return ManageKey(command);
        case CommandLine::Action::ListKeys:
        case CommandLine::Action::SetKey:
        case CommandLine::Action::RemoveKeyId:
        case CommandLine::Action::KeyHistory:
        case CommandLine::Action::ImportTac:
        case CommandLine::Action::ImportSerialModels:
        case CommandLine::Action::ExportTac:
            return ManageInventory(command);
        case CommandLine::Action::Serve:
            break;
    }
    return Serve(command);
}
