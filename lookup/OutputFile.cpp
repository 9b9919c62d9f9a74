// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "CommandLine.h"
#include "CommandLineMessages.h"
#include "ResultFile.h"
#include "ShownText.h"

namespace kovra::cli {

bool OutputFile::open(const std::string& name, bool keyed, std::string& why) {
    if (name.empty()) {
        m_file = stdout;
        m_name = "standard output";
        return true;
    }
    struct stat st {};
    const bool exists = ::stat(name.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A terminal, pipe or device (e.g. /dev/stdout) cannot be replaced.
        m_file = std::fopen(name.c_str(), "wb");
    } else {
        // A replaced file keeps its mode; a new one gets the usual mode,
        // or the owner's alone for the answers of a key, as the window
        // saves its results.
        const mode_t mode =
            exists ? st.st_mode & 07777 : static_cast<mode_t>(NewResultFileMode(keyed));
        m_temp = name + ".XXXXXX";
        m_cancel.Hold();
        const int fd = ::mkstemp(m_temp.data());
        if (fd >= 0) {
            ::fchmod(fd, mode);
            m_file = ::fdopen(fd, "wb");
            if (!m_file) ::close(fd);
        }
        if (!m_file) {
            const int error = errno;
            if (fd >= 0) ::unlink(m_temp.c_str());
            m_temp.clear();
            errno = error;
        }
        m_cancel.Arm(m_temp);
    }
    if (!m_file) {
        why = "cannot write " + name + ": " + std::strerror(errno);
        Forget();
        return false;
    }
    m_name = name;
    m_own = true;
    return true;
}

bool OutputFile::terminal() const { return m_file && ::isatty(::fileno(m_file)) == 1; }

void OutputFile::write(std::string_view text) {
    m_written.append(text);
    if (m_file && std::fwrite(text.data(), 1, text.size(), m_file) != text.size()) Failed();
}

bool OutputFile::finish() {
    if (!m_file) return false;
    if (std::fflush(m_file) != 0) Failed();
    if (!m_temp.empty() && ::fsync(::fileno(m_file)) != 0) Failed();
    if (m_own && std::fclose(m_file) != 0) Failed();
    m_file = nullptr;
    if (!m_temp.empty()) {
        if (!m_failed && ::rename(m_temp.c_str(), m_name.c_str()) != 0) Failed();
        if (m_failed) ::unlink(m_temp.c_str());
        Forget();
    }
    return !m_failed;
}

std::string OutputFile::error() const { return std::strerror(m_error); }

OutputFile::~OutputFile() {
    if (m_own && m_file) std::fclose(m_file);
    if (!m_temp.empty()) ::unlink(m_temp.c_str());
    Forget();
}

void OutputFile::Failed() {
    if (!m_failed) m_error = errno;
    m_failed = true;
}

// The temporary file is gone or in place: nothing for a cancel to remove.
void OutputFile::Forget() {
    m_cancel.Disarm();
    m_temp.clear();
}

int WriteFailed(const OutputFile& output, const char* what) {
    TellWriteFailure(what, output.name(), output.error(), " (kept below on standard error)");
    const std::string& text = output.written();
    const std::string shown = ::isatty(STDERR_FILENO) == 1 ? Visible(text) : text;
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    std::fflush(stderr);
    return kExitWriteFailed;
}

}  // namespace kovra::cli
