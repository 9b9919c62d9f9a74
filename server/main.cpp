// SPDX-License-Identifier: GPL-3.0-or-later
// kovra-server: the stand-in query web service, and its key administration.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include "DeviceStore.h"
#include "KeySecret.h"
#include "KovraVersion.h"
#include "QueryServer.h"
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

int ManageKey(const CommandLine& command) {
    std::string key = command.key;
    if (!ResolveKey(key)) return Fail("no key on standard input", 2);
    if (command.action == CommandLine::Action::AddKey) {
        if (const std::string problem = KeyProblem(key); !problem.empty()) return Fail(problem, 2);
    }
    std::string error;
    const std::string database = PrintableDatabase(command.options.databasePath);
    auto db = OpenStore(command.options.databasePath, command.options.secretFile, &error);
    if (!db) return Fail("cannot open " + database + ": " + error, 1);
    WarnOfExposedSecret(command.options);
    if (command.action == CommandLine::Action::AddKey) {
        const auto credits = db->AddKey(key, command.credits);
        if (!credits) return Fail("cannot store the key: " + db->LastError(), 1);
        std::printf("Key stored in %s; it now has %lld credits.\n", database.c_str(),
                    static_cast<long long>(*credits));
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
        case CommandLine::Action::Serve:
            break;
    }
    return Serve(command);
}
