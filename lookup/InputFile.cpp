// SPDX-License-Identifier: GPL-3.0-or-later
#include "InputFile.h"

#include <cerrno>
#include <cstring>

#include "KeyFile.h"
#include "Stream.h"

namespace kovra::cli {

FILE* OpenRegularFile(const std::string& name) { return os::OpenRegularFileForReading(name); }

std::optional<std::string> ReadInput(const std::string& name, std::size_t limit, std::string& why,
                                     bool keyFile) {
    // errno is cleared first so that a null file with errno still 0 is reported as not a regular
    // file.
    errno = 0;
    // A key file goes through OpenStream so that a pipe may serve. Anything else other than "-"
    // must be a regular file.
    FILE* file = name == "-" ? stdin : keyFile ? os::OpenStream(name, "rb") : OpenRegularFile(name);
    if (!file) {
        why = errno ? "cannot read " + name + ": " + std::strerror(errno)
                    : name + " is not a regular file (a named pipe or a device); give its " +
                          "data on standard input ('-') instead";
        return std::nullopt;
    }
    // Permissions are judged only for a named key file, and a refused file is closed before
    // returning.
    if (keyFile && file != stdin && !KeyFileGuarded(file, name, why)) {
        std::fclose(file);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    bool tooBig = false;
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        bytes.append(buffer, n);
        // The size is checked after each append, so at most limit plus one buffer is held. With
        // limit 4096, a 5000-byte file stops after the first read.
        if (bytes.size() > limit) {
            tooBig = true;
            break;
        }
        // A short read means end of file or an error, and ferror below tells which.
        if (n < sizeof buffer) break;
    }
    const bool failed = std::ferror(file) != 0;
    // errno is saved before fclose, which may change it. Standard input is never closed.
    const int error = errno;
    if (file != stdin) std::fclose(file);
    const std::string shown = name == "-" ? "standard input" : name;
    // A read error is reported ahead of the size, even when both happened.
    if (failed) {
        why = "cannot read " + shown + ": " + std::strerror(error);
        return std::nullopt;
    }
    if (tooBig) {
        why = shown + " is larger than " + std::to_string(limit) + " bytes";
        return std::nullopt;
    }
    return bytes;
}

}  // namespace kovra::cli
