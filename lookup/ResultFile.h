// SPDX-License-Identifier: GPL-3.0-or-later
// The result box saved to a file: its text as UTF-8 with LF line breaks,
// written so that a failure never leaves a half-written or lost file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "AtomicFile.h"

namespace kovra {

// The box's text as it goes to the file: each line break (CR LF, or a
// lone CR or LF) as one LF, everything else as it stands, in UTF-8. A
// lone surrogate, which UTF-8 cannot carry, becomes U+FFFD.
std::string ResultFileBytes(std::u16string_view boxText);

// How a file of answers or results is replaced, from the window as from
// --output, by the one atomic writer (os/AtomicFile.h): a new file gets the
// usual permissions (0666 less the umask), or the owner's alone (0600) when
// a key was used, since the answers are then the key owner's; a file that
// is replaced keeps its own; a link in its place is replaced, not followed.
os::ReplaceRules ResultFileRules(bool keyed);

// Writes bytes to path atomically under ResultFileRules(keyed). On failure
// path is as it was, the temporary file is gone, and the result says why
// (in words for the person); empty on success.
std::u16string SaveFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                  bool keyed = false);

}  // namespace kovra
