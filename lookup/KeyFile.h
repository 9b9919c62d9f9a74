// SPDX-License-Identifier: GPL-3.0-or-later
// The query key from --key-file: the file's permissions, as ssh judges a
// private key's, and its text, one line that holds the key alone.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace kovra::cli {

// A key file's permissions: a file that others may change is refused
// (they could put their key in, and read what it buys); one they may read
// is used with a warning. Regular files only: a pipe (such as
// <(pass show kovra)) is the caller's own.
bool KeyFileGuarded(FILE* file, const std::string& name, std::string& why);

// The key from a key file ('-': standard input): its first line, which must
// be all there is.
std::optional<std::u16string> ReadKeyFile(const std::string& name, std::string& why);

}  // namespace kovra::cli
