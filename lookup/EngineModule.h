// SPDX-License-Identifier: GPL-3.0-or-later
// The entry point of the engine's module (EngineModule.cpp): what the
// program finds by name once the module is loaded.
#pragma once

#include "Engine.h"

// The name the loader looks the entry point up by.
inline constexpr char kEngineEntryPoint[] = "kovra_engine";
// The module's file name.
inline constexpr char kEngineModuleFile[] = "kovra-engine.so";

// The engine, for a caller of the same version (KOVRA_VERSION); null for
// another: the types between the two would not be known to match.
extern "C" __attribute__((visibility("default"))) kovra::Engine* kovra_engine(const char* version);
