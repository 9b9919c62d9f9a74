// SPDX-License-Identifier: GPL-3.0-or-later
// The lookup engine: everything of a lookup that needs TLS, SOAP, SQLite or
// the barcode library (the call, the history, pictures, the command line).
// The program loads it from a module of its own (kovra-engine.so) at its
// first use, so that the window starts without loading those libraries;
// tests and benchmarks link it in. Only this header stands between the
// window and the engine, and it includes nothing heavy.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EndpointSource.h"
#include "History.h"
#include "LookupRequest.h"
#include "Picture.h"
#include "StartUp.h"

namespace kovra {

class CallAbort;

class Engine {
public:
    // The command line as kovra::RunCommandLine takes it (CommandLine.h).
    virtual int RunCommandLine(int argc, char** argv) = 0;
    // kovra::RunLookup with an abort (Lookup.h).
    virtual LookupOutcome RunLookup(LookupRequest request, std::shared_ptr<CallAbort> abort) = 0;
    // The history of the calling thread, opened at the default place.
    virtual std::shared_ptr<History> OpenHistory() = 0;
    // History's calls of the same names.
    virtual bool Record(History& history, HistoryEntry entry) = 0;
    virtual bool Record(History& history, std::vector<HistoryEntry> entries) = 0;
    virtual std::optional<HistoryEntry> LastPaid(History& history, std::string_view identifier) = 0;
    virtual std::vector<HistoryEntry> Search(History& history, std::string_view part,
                                             std::size_t limit) = 0;
    // kovra::serviceEndpoint (ServiceEndpoint.h): the endpoint of this run.
    virtual const char* ServiceEndpoint() = 0;
    // kovra::SetServiceEndpointFromWindow: the endpoint of this run's later
    // lookups (empty: the build's default), as the window chose it.
    virtual void SetServiceEndpoint(std::string_view endpoint) = 0;
    // kovra::ApplyEndpointSetting (ApplyEndpointSetting.h): config.ini's address
    // made the endpoint of this run, unless --endpoint chose one; why a
    // stored address was refused, or empty.
    virtual std::string ApplyEndpointSetting() = 0;
    // kovra::ServiceEndpointSource (EndpointSource.h): where the endpoint
    // of this run comes from.
    virtual EndpointSource ServiceEndpointSource() = 0;
    // kovra::IsPictureFile and kovra::ScanPicture (Picture.h).
    virtual bool IsPictureFile(std::string_view bytes) = 0;
    virtual PictureScan ScanPicture(std::string_view bytes) = 0;

protected:
    // The engine lives as long as the process; nobody deletes it.
    ~Engine() = default;
};

// The engine, loaded at the first call (from any thread); null when it
// cannot be loaded, and then EngineLoadError says why.
Engine* LoadEngine();
// Why the engine could not be loaded, in words for a terminal or a box.
std::string EngineLoadError();
// Whether the engine has been loaded already (LoadEngine), without loading it.
bool EngineLoaded();

// The program's step before the window: without arguments the window
// starts at once and nothing is loaded for it; anything else is the
// command line's (kovra::RunCommandLine).
inline int RunCommandLineInEngine(int argc, char** argv) {
    if (argc <= 1) return platform::kGoOnToWindow;
    Engine* engine = LoadEngine();
    if (!engine) {
        std::fprintf(stderr, "kovra: %s\n", EngineLoadError().c_str());
        return 1;
    }
    return engine->RunCommandLine(argc, argv);
}

}  // namespace kovra
