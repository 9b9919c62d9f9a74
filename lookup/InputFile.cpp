// SPDX-License-Identifier: GPL-3.0-or-later
#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "KeyFile.h"

namespace kovra::cli {

FILE* OpenRegularFile(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        // errno 0: the message says what the file is not.
        const int error = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = ::fdopen(fd, "rb");
    if (!file) ::close(fd);
    return file;
}

std::optional<std::string> ReadInput(const std::string& name, std::size_t limit, std::string& why,
                                     bool keyFile) {
    errno = 0;
    FILE* file = name == "-" ? stdin
                 : keyFile   ? std::fopen(name.c_str(), "rb")
                             : OpenRegularFile(name);
    if (!file) {
        why = errno ? "cannot read " + name + ": " + std::strerror(errno)
                    : name + " is not a regular file (a named pipe or a device); give its " +
                          "data on standard input ('-') instead";
        return std::nullopt;
    }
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
        if (bytes.size() > limit) {
            tooBig = true;
            break;
        }
        if (n < sizeof buffer) break;
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    if (file != stdin) std::fclose(file);
    const std::string shown = name == "-" ? "standard input" : name;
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
