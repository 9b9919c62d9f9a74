// SPDX-License-Identifier: GPL-3.0-or-later
// The engine over the lookup code itself: the one entry point of
// kovra-engine.so, and of the engine linked into tests (EngineLinked.cpp).
#include "EngineModule.h"

#include <utility>

#include "ApplyEndpointSetting.h"
#include "CommandLine.h"
#include "EndpointSource.h"
#include "KovraVersion.h"
#include "Lookup.h"
#include "ServiceEndpoint.h"

namespace {

// Each override forwards to the kovra:: function of the same name, so the loaded module and the
// engine linked into tests run the same code.
class LinkedEngine final : public kovra::Engine {
public:
    int RunCommandLine(int argc, char** argv) override { return kovra::RunCommandLine(argc, argv); }
    kovra::LookupOutcome RunLookup(kovra::LookupRequest request,
                                   std::shared_ptr<kovra::CallAbort> abort) override {
        return kovra::RunLookup(std::move(request), std::move(abort));
    }
    std::shared_ptr<kovra::History> OpenHistory() override {
        // A new History for each call, owned by the caller's pointer; History opens its file in
        // its constructor and keeps any failure as its error rather than throwing.
        return std::make_shared<kovra::History>();
    }
    bool Record(kovra::History& history, kovra::HistoryEntry entry) override {
        return history.Record(std::move(entry));
    }
    bool Record(kovra::History& history, std::vector<kovra::HistoryEntry> entries) override {
        return history.Record(std::move(entries));
    }
    std::optional<kovra::HistoryEntry> LastPaid(kovra::History& history,
                                                std::string_view identifier) override {
        return history.LastPaid(identifier);
    }
    std::vector<kovra::HistoryEntry> Search(kovra::History& history, std::string_view part,
                                            std::size_t limit) override {
        return history.Search(part, limit);
    }
    const char* ServiceEndpoint() override { return kovra::serviceEndpoint(); }
    void SetServiceEndpoint(std::string_view endpoint) override {
        // Goes through SetServiceEndpointFromWindow, not setServiceEndpoint, so that
        // ServiceEndpointSource can later tell the window's choice apart from --endpoint.
        kovra::SetServiceEndpointFromWindow(endpoint);
    }
    std::string ApplyEndpointSetting() override { return kovra::ApplyEndpointSetting(); }
    kovra::EndpointSource ServiceEndpointSource() override {
        return kovra::ServiceEndpointSource();
    }
    bool IsPictureFile(std::string_view bytes) override { return kovra::IsPictureFile(bytes); }
    kovra::PictureScan ScanPicture(std::string_view bytes) override {
        return kovra::ScanPicture(bytes);
    }
};

}  // namespace

// A caller of another version gets null before anything is built; EngineLoader then reports the
// mismatch and unloads the module.
extern "C" kovra::Engine* kovra_engine(const char* version) {
    // Built from other sources, its types may differ from the caller's.
    if (std::string_view(version) != KOVRA_VERSION) return nullptr;
    // Built once at the first matching call, and initialized safely even if threads race; it lives
    // until the process ends, as Engine's protected destructor expects.
    static LinkedEngine engine;
    return &engine;
}
