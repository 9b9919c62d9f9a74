// SPDX-License-Identifier: GPL-3.0-or-later
// The engine loaded from its module at its first use: installed in the
// program's own folder of the library directory, or beside the program in
// the build tree.
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "EngineModule.h"
#include "KovraVersion.h"
#include "Module.h"

namespace kovra {

namespace {

std::mutex g_mutex;
Engine* g_engine = nullptr;
std::string g_error;

// The folder of the running program, with a trailing separator; empty if
// unknown.
std::string ProgramFolder() {
    const std::filesystem::path program = os::ProgramFile();
    if (program.empty()) return {};
    const std::string file = program.string();
    return file.substr(0, file.size() - program.filename().string().size());
}

bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// Loads and asks the module; the reason in g_error when it fails.
Engine* Load() {
    const std::string folder = ProgramFolder();
    if (folder.empty()) {
        g_error = "cannot find the program's own folder for " + std::string(kEngineModuleFile);
        return nullptr;
    }
    // Installed: the library directory's place, relative to the program's
    // (KOVRA_ENGINE_DIR_FROM_BINDIR), so that any prefix works; built: beside it.
    const std::string installed = folder + KOVRA_ENGINE_DIR_FROM_BINDIR "/" + kEngineModuleFile;
    const std::string built = folder + kEngineModuleFile;
    // Neither there: the message names the installed place.
    const std::string& path = !Exists(installed) && Exists(built) ? built : installed;
    std::string why;
    void* module = os::LoadModule(path, why);
    if (!module) {
        g_error = "cannot load the lookup engine: " + why;
        return nullptr;
    }
    using Entry = Engine* (*)(const char*);
    auto entry = reinterpret_cast<Entry>(os::ModuleSymbol(module, kEngineEntryPoint));
    Engine* engine = entry ? entry(KOVRA_VERSION) : nullptr;
    if (!engine) {
        g_error = "the lookup engine " + path + " is not the one of kovra " KOVRA_VERSION;
        os::UnloadModule(module);
        return nullptr;
    }
    // Kept loaded to the end: its code runs on other threads, its objects
    // live in the history and the lookups.
    return engine;
}

}  // namespace

Engine* LoadEngine() {
    std::lock_guard lock(g_mutex);
    // A failure is tried again at the next use: the module may be back.
    if (!g_engine) g_engine = Load();
    return g_engine;
}

std::string EngineLoadError() {
    std::lock_guard lock(g_mutex);
    return g_error;
}

bool EngineLoaded() {
    std::lock_guard lock(g_mutex);
    return g_engine != nullptr;
}

}  // namespace kovra
