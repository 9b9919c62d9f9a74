// SPDX-License-Identifier: GPL-3.0-or-later
// kovra-server: the stand-in query web service, and its key administration
// (OperatorCommands).
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "DeviceStore.h"
#include "KovraVersion.h"
#include "OperatorCommands.h"
#include "QueryServer.h"
#include "SeedData.h"
#include "ServerCommandLine.h"

using namespace kovra::server;

namespace {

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
    if (!server.Start(&error)) return ReportFailure(error, 1);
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
    // Said once the stop is under way: a client that reads it and connects
    // is refused, or taken in at the stop and answered, however long this
    // thread waits for the processor meanwhile.
    server.BeginStop();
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
