// SPDX-License-Identifier: GPL-3.0-or-later
// The engine loaded from kovra-engine.so at its first use: installed in
// the program's own folder of the library directory, or beside the
// program in the build tree.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "EngineModule.h"
#include "KovraVersion.h"

namespace kovra {

namespace {

std::mutex g_mutex;
Engine* g_engine = nullptr;
std::string g_error;

// The folder of the running program, with a trailing '/'; empty if unknown.
std::string ProgramFolder() {
    std::vector<char> path(PATH_MAX);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    std::string folder(path.data(), static_cast<std::size_t>(n));
    return folder.substr(0, folder.rfind('/') + 1);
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
    const std::string& path =
        ::access(installed.c_str(), F_OK) != 0 && ::access(built.c_str(), F_OK) == 0 ? built
                                                                                     : installed;
    // Local: the module's libraries never stand in for the program's.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        g_error = "cannot load the lookup engine: " + std::string(why ? why : path);
        return nullptr;
    }
    using Entry = Engine* (*)(const char*);
    auto entry = reinterpret_cast<Entry>(::dlsym(module, kEngineEntryPoint));
    Engine* engine = entry ? entry(KOVRA_VERSION) : nullptr;
    if (!engine) {
        g_error = "the lookup engine " + path + " is not the one of kovra " KOVRA_VERSION;
        ::dlclose(module);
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
