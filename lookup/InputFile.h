// SPDX-License-Identifier: GPL-3.0-or-later
// Files the command line reads whole: a batch's list, a picture, a key
// file; standard input for "-".
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

namespace kovra::cli {

// A batch's list or a picture, opened: a regular file only. A named pipe
// without a writer would hold the run for ever (opening it waits for one,
// hence O_NONBLOCK until it is known to be a file), and a device could feed
// it without end; their data can come on standard input instead.
FILE* OpenRegularFile(const std::string& name);

// Reads a whole file, or standard input for "-", up to limit bytes.
// keyFile: the file holds a key, and its permissions are judged first; it
// may be a pipe (<(pass show kovra)). Anything else must be a regular file.
std::optional<std::string> ReadInput(const std::string& name, std::size_t limit, std::string& why,
                                     bool keyFile = false);

}  // namespace kovra::cli
