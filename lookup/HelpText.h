// SPDX-License-Identifier: GPL-3.0-or-later
// The text of --help.
#pragma once

#include <string>

namespace kovra::cli {

// The help, with the build's default endpoint in its place.
std::string HelpText();

}  // namespace kovra::cli
