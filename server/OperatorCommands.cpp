// SPDX-License-Identifier: GPL-3.0-or-later
#include "OperatorCommands.h"

#include <cstdio>
#include <ctime>
#include <iostream>
#include <vector>

#include "DeviceStore.h"
#include "KeyInventoryText.h"
#include "KeySecret.h"
#include "ModelFile.h"

namespace kovra::server {

namespace {

// Keys given as "-" come from standard input, out of the process list and
// the shell history: its first line, ended by LF, CR LF or CR alone.
bool ResolveKey(std::string& key) {
    // Only the exact text "-" reads from standard input; any other key is used as given.
    if (key != "-") return true;
    // This fails only when standard input gives no line at all. A bare newline still succeeds and
    // yields an empty key.
    if (!std::getline(std::cin, key)) return false;
    // getline stops only at LF, so cutting at the first CR removes a CR LF ending. With CR-alone
    // endings it keeps only the text before the first CR: "abc\rdef\n" gives abc.
    key.erase(std::min(key.find('\r'), key.size()));
    return true;
}

// An end date before today (UTC) makes a key that no lookup can spend: most
// likely a slip of the year. The key is still stored as asked, since the
// operator may mean it, and a later --set-key can move the date on.
void WarnOfPastEndDate(const KeyTerms& terms) {
    // With no end date there is nothing to compare.
    if (!terms.expires) return;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The date is taken in UTC, so the check does not depend on the server's time zone.
    gmtime_r(&now, &utc);
    char today[16];
    std::strftime(today, sizeof today, "%Y-%m-%d", &utc);
    // Two dates in the same YYYY-MM-DD form compare as text in date order. An end date equal to
    // today gives no warning.
    if (*terms.expires >= today) return;
    std::fprintf(stderr,
                 "kovra-server: warning: the end date %s is before today (%s, UTC): the key "
                 "cannot be spent until --set-key ID --expires gives a later date or never\n",
                 terms.expires->c_str(), today);
}

DemoKey DemoKeyOf(const ServerOptions& options) {
    return options.demoKey ? DemoKey::With : DemoKey::Without;
}

int ListKeys(DeviceStore& db, const CommandLine& command) {
    // An empty result means the store could not be read; LastError holds the reason.
    const auto keys = db.ListKeys();
    if (!keys) return ReportFailure("cannot read the keys: " + db.LastError(), 1);
    const std::string text = KeyListText(*keys, command.format);
    std::fputs(text.c_str(), stdout);
    return 0;
}

int KeyHistory(DeviceStore& db, const CommandLine& command) {
    const auto entries = db.KeyHistory(command.keyId);
    if (!entries) return ReportFailure("cannot read the ledger: " + db.LastError(), 1);
    // An empty ledger is taken to mean no key has this id, and exits with status 1.
    if (entries->empty()) {
        return ReportFailure("no key has the id " + std::to_string(command.keyId), 1);
    }
    const std::string text = KeyHistoryText(*entries, command.format);
    std::fputs(text.c_str(), stdout);
    return 0;
}

}  // namespace

// Every failure goes to standard error with the program's prefix. Callers pass 1 when the store, a
// file or a lookup fails, and 2 when the request itself is wrong.
int ReportFailure(const std::string& message, int code) {
    std::fprintf(stderr, "kovra-server: %s\n", message.c_str());
    return code;
}

// As ssh does for a private key that others can read.
void WarnOfExposedSecret(const ServerOptions& options) {
    // An empty warning means there is nothing to report. The secret's path comes from the database
    // path and the secret-file option.
    const std::string warning =
        KeySecret::ExposureWarning(SecretPathFor(options.databasePath, options.secretFile));
    if (!warning.empty()) std::fprintf(stderr, "kovra-server: warning: %s\n", warning.c_str());
}

int ManageKey(const CommandLine& command) {
    // A copy, because ResolveKey may replace a "-" with the line read from standard input.
    std::string key = command.key;
    if (!ResolveKey(key)) return ReportFailure("no key on standard input", 2);
    // Only an added key must pass KeyProblem. Removal looks the key up as given, without that
    // check.
    if (command.action == CommandLine::Action::AddKey) {
        // The key is checked before the store is opened, so a rejected key exits with status 2 and
        // touches no database.
        if (const std::string problem = KeyProblem(key); !problem.empty())
            return ReportFailure(problem, 2);
    }
    std::string error;
    const std::string database = PrintableDatabase(command.options.databasePath);
    auto db = OpenStore(command.options.databasePath, command.options.secretFile, &error,
                        DemoKeyOf(command.options));
    if (!db) return ReportFailure("cannot open " + database + ": " + error, 1);
    // The exposure warning comes only after the store opened, so a failed open reports just its
    // own error.
    WarnOfExposedSecret(command.options);
    if (command.action == CommandLine::Action::AddKey) {
        const auto info = db->AddKey(key, command.credits, command.terms);
        if (!info) return ReportFailure("cannot store the key: " + db->LastError(), 1);
        // The key is already stored when this warning is printed.
        WarnOfPastEndDate(command.terms);
        std::printf("Key stored in %s; it now has %lld credits.\n", database.c_str(),
                    static_cast<long long>(info->credits));
        std::printf("Key id: %lld\n", static_cast<long long>(info->id));
        return 0;
    }
    // An empty result is a store failure, and false means no key matched. The two are reported
    // apart.
    const auto removed = db->RemoveKey(key);
    if (!removed) return ReportFailure("cannot remove the key: " + db->LastError(), 1);
    if (!*removed) return ReportFailure("no such key in " + database, 1);
    std::printf("Key removed from %s.\n", database.c_str());
    return 0;
}

int ManageInventory(const CommandLine& command) {
    std::string error;
    const std::string database = PrintableDatabase(command.options.databasePath);
    std::string bytes;
    // Only ImportSerialModels uses the serial-model table. Every other action gets Tac, which only
    // ImportTac reads.
    const ModelTable table = command.action == CommandLine::Action::ImportSerialModels
                                 ? ModelTable::SerialModel
                                 : ModelTable::Tac;
    std::vector<ModelRow> rows;
    if (command.action == CommandLine::Action::ImportTac ||
        command.action == CommandLine::Action::ImportSerialModels) {
        // The whole file is checked before the database is opened.
        if (!ReadModelFileBytes(command.file, bytes, &error)) {
            return ReportFailure(
                "cannot read " + command.file + ": " + error + "; nothing was changed", 1);
        }
        rows = ReadModelFile(bytes, table, &error);
        // An empty list comes back only on failure, since a file without rows is itself refused,
        // so error always holds a reason here.
        if (rows.empty())
            return ReportFailure(command.file + ": " + error + "; nothing was changed", 1);
    }
    // Keys are known here by their ids: the secret is used when there is
    // one, and not asked for.
    auto db = OpenStore(command.options.databasePath, command.options.secretFile, &error,
                        DemoKeyOf(command.options), SecretUse::IfPresent);
    if (!db) return ReportFailure("cannot open " + database + ": " + error, 1);
    WarnOfExposedSecret(command.options);
    switch (command.action) {
        case CommandLine::Action::ListKeys:
            return ListKeys(*db, command);
        case CommandLine::Action::KeyHistory:
            return KeyHistory(*db, command);
        case CommandLine::Action::SetKey:
        case CommandLine::Action::RemoveKeyId: {
            const bool set = command.action == CommandLine::Action::SetKey;
            // Both calls give an optional: empty when the store fails, false when no key has the
            // id. The two branches below serve both actions.
            const auto found = set ? db->SetKeyTerms(command.keyId, command.terms)
                                   : db->RemoveKey(KeyId{command.keyId});
            if (!found) {
                return ReportFailure(
                    std::string(set ? "cannot change the key: " : "cannot remove the key: ") +
                        db->LastError(),
                    1);
            }
            if (!*found)
                return ReportFailure("no key has the id " + std::to_string(command.keyId), 1);
            // The format is chosen at run time. Both forms take the same two arguments: the id and
            // the database.
            std::printf(set ? "Key %lld changed in %s.\n" : "Key %lld removed from %s.\n",
                        static_cast<long long>(command.keyId), database.c_str());
            // Only --set-key can give a new end date, so only it is checked, and only after the
            // change is confirmed.
            if (set) WarnOfPastEndDate(command.terms);
            return 0;
        }
        case CommandLine::Action::ImportTac:
        case CommandLine::Action::ImportSerialModels: {
            // rows were read and checked before the store was opened. counts holds the added and
            // replaced rows and the table's size afterwards.
            const auto counts = db->ImportModels(table, rows);
            if (!counts)
                return ReportFailure("cannot import " + command.file + ": " + db->LastError(), 1);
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
            if (!all) return ReportFailure("cannot read the TAC table: " + db->LastError(), 1);
            // The CSV written here can be read back by ReadModelFile, header included. Only the
            // TAC table is exported.
            const std::string text = WriteModelFile(*all, ModelTable::Tac);
            std::fwrite(text.data(), 1, text.size(), stdout);
            // Output is buffered, so a write error such as a closed pipe shows up at the flush and
            // becomes status 1.
            return std::fflush(stdout) == 0 ? 0 : ReportFailure("cannot write the CSV", 1);
        }
        default:
            // Reached for any action this function does not handle, such as --add-key. Status 2
            // marks it as a wrong command.
            return ReportFailure("not an inventory command", 2);
    }
}

}  // namespace kovra::server
