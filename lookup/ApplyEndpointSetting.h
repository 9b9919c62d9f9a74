// SPDX-License-Identifier: GPL-3.0-or-later
// config.ini's address (EndpointSetting.h) made the endpoint of this run's
// lookups; it lives with the lookups, since only the engine's endpoint is
// the one lookups go to.
#pragma once

#include <string>

namespace kovra {

// Makes config.ini's address the default endpoint of this run's lookups
// (the engine's: the window calls it through Engine::ApplyEndpointSetting),
// unless --endpoint chose one (the setting is then not read at all). With
// no address stored, or a refused one, the endpoint stays as it was (the
// build's default). Returns why a stored address was refused; empty
// otherwise.
std::string ApplyEndpointSetting();

}  // namespace kovra
