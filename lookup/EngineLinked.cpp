// SPDX-License-Identifier: GPL-3.0-or-later
// The engine linked into the program that uses it (tests, benchmarks): the
// same entry point as the module's, called directly.
#include "EngineModule.h"
#include "KovraVersion.h"

namespace kovra {

Engine* LoadEngine() { return kovra_engine(KOVRA_VERSION); }

std::string EngineLoadError() { return {}; }
bool EngineLoaded() { return true; }

}  // namespace kovra
