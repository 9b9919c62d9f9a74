// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputFile.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "CommandLine.h"
#include "CommandLineMessages.h"
#include "ResultFile.h"
#include "ShownText.h"

namespace kovra::cli {

namespace {

// The results file being written aside while the run lasts, for the
// signal handler: a copy that lives as long as the process, and whether it
// is there to be removed.
char g_pendingFile[PATH_MAX + 16];
volatile sig_atomic_t g_pendingSet = 0;

// SIGINT, SIGTERM or SIGHUP while a results file is written aside: the
// file goes, then the signal ends the process as it would have.
extern "C" void RemovePendingAndRaise(int signal) {
    if (g_pendingSet) ::unlink(g_pendingFile);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
static_assert(std::size(kCleanupSignals) == OutputFile::kSignalCount);

}  // namespace

namespace {

// Names on the command line are UTF-8 on every system.
std::filesystem::path PathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// What is written aside goes to the file in pieces of this size.
constexpr std::size_t kPieceSize = 64 * 1024;

}  // namespace

bool OutputFile::open(const std::string& name, bool keyed, std::string& why) {
    if (name.empty()) {
        m_file = stdout;
        m_name = "standard output";
        return true;
    }
    const std::filesystem::path path = PathOf(name);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
        !std::filesystem::is_directory(status)) {
        // A terminal, pipe or device (e.g. /dev/stdout) cannot be replaced.
        m_file = std::fopen(name.c_str(), "wb");
        error = m_file ? std::error_code() : std::error_code(errno, std::generic_category());
    } else {
        // A replaced file keeps its mode; a new one gets the usual mode,
        // or the owner's alone for the answers of a key, as the window
        // saves its results.
        HoldSignals(true);
        error = m_aside.Open(path, ResultFileRules(keyed));
        if (!error) {
            m_temp = Utf8Of(m_aside.TemporaryPath());
            if (m_temp.size() < sizeof g_pendingFile) {
                std::memcpy(g_pendingFile, m_temp.c_str(), m_temp.size() + 1);
                g_pendingSet = 1;
            }
        }
        HoldSignals(false);
    }
    if (error) {
        why = "cannot write " + name + ": " + error.message();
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
    if (m_file) {
        if (std::fwrite(text.data(), 1, text.size(), m_file) != text.size())
            Failed({errno, std::generic_category()});
    } else if (!m_temp.empty()) {
        m_pending.append(text);
        if (m_pending.size() >= kPieceSize) WriteAside();
    }
}

bool OutputFile::finish() {
    if (m_file) {
        if (std::fflush(m_file) != 0) Failed({errno, std::generic_category()});
        if (m_own && std::fclose(m_file) != 0) Failed({errno, std::generic_category()});
        m_file = nullptr;
        return !m_failed;
    }
    if (m_temp.empty()) return false;
    WriteAside();
    if (m_failed) {
        m_aside.Abandon();
    } else if (const std::error_code error = m_aside.Commit()) {
        Failed(error);
    }
    Forget();
    return !m_failed;
}

std::string OutputFile::error() const { return m_error.message(); }

OutputFile::~OutputFile() {
    if (m_own && m_file) std::fclose(m_file);
    m_aside.Abandon();
    Forget();
}

void OutputFile::Failed(std::error_code error) {
    if (!m_failed) m_error = error;
    m_failed = true;
}

void OutputFile::WriteAside() {
    if (!m_failed && !m_pending.empty()) {
        if (const std::error_code error = m_aside.Write(m_pending)) Failed(error);
    }
    m_pending.clear();
}

// The temporary file is gone or in place: nothing for a signal to remove.
void OutputFile::Forget() {
    g_pendingSet = 0;
    if (m_handled) {
        for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i)
            ::sigaction(kCleanupSignals[i], &m_previous[i], nullptr);
        m_handled = false;
    }
    m_temp.clear();
}

// Blocks the signals (true) while the file is made and its name noted,
// with the handler in place once they are let through again (false).
void OutputFile::HoldSignals(bool hold) {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signal : kCleanupSignals) ::sigaddset(&set, signal);
    if (hold) {
        ::pthread_sigmask(SIG_BLOCK, &set, &m_mask);
        return;
    }
    if (!m_temp.empty() && !m_handled) {
        struct sigaction action {};
        action.sa_handler = RemovePendingAndRaise;
        ::sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
            ::sigaction(kCleanupSignals[i], nullptr, &m_previous[i]);
            // A signal ignored when the run began stays ignored.
            if (m_previous[i].sa_handler != SIG_IGN)
                ::sigaction(kCleanupSignals[i], &action, nullptr);
        }
        m_handled = true;
    }
    ::pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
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
