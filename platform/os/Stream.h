// SPDX-License-Identifier: GPL-3.0-or-later
// Files named in the program's UTF-8 opened as C streams, and the standard
// streams. On Windows a name reaches the system as UTF-16 (_wfopen), so
// that any name works there as it does on Linux, not only those of the
// system's code page. Implemented in posix/Stream.cpp and win32/Stream.cpp.
#pragma once

#include <cstdio>
#include <string>

namespace kovra::os {

// fopen's modes; null with errno set.
std::FILE* OpenStream(const std::string& name, const char* mode);

// A file for reading that must be a regular one: a named pipe without a
// writer would hold the run for ever (it is never waited for) and a device
// could feed it without end. Null with errno: EISDIR for a folder, 0 for
// anything else that is not a regular file.
std::FILE* OpenRegularFileForReading(const std::string& name);

// Whether the stream is a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);

// Standard input, output and error pass their bytes unchanged: on Windows
// no CR is added before LF nor taken away (binary mode), so that output is
// byte for byte what Linux writes. Nothing to do on POSIX.
void UseBinaryStandardStreams();

}  // namespace kovra::os
