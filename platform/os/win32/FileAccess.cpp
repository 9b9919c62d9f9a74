// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileAccess.h"

namespace kovra::os {

// A Windows file has no mode bits: who may read it is said by its access
// list, inherited from the folder (a user's profile is the user's alone).
// Nothing is judged here.
OthersAccess AccessOfOthers(std::FILE*) { return {}; }

}  // namespace kovra::os
