// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "CommandLine.h"
#include "CommandLineMessages.h"
#include "ResultFile.h"
#include "ShownText.h"
#include "Stream.h"

namespace kovra::cli {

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
        m_file = os::OpenStream(name, "wb");
        error = m_file ? std::error_code() : std::error_code(errno, std::generic_category());
    } else {
        // A replaced file keeps its mode; a new one gets the usual mode,
        // or the owner's alone for the answers of a key, as the window
        // saves its results.
        m_cancel.Hold();
        error = m_aside.Open(path, ResultFileRules(keyed));
        if (!error) m_temp = Utf8Of(m_aside.TemporaryPath());
        // The writer's own path: a UTF-8 string would reach Windows in its
        // ANSI code page.
        m_cancel.Arm(error ? std::filesystem::path() : m_aside.TemporaryPath());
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

bool OutputFile::terminal() const { return m_file && os::IsTerminal(m_file); }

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

// The temporary file is gone or in place: nothing for a cancel to remove.
void OutputFile::Forget() {
    m_cancel.Disarm();
    m_temp.clear();
}

int WriteFailed(const OutputFile& output, const char* what) {
    TellWriteFailure(what, output.name(), output.error(), " (kept below on standard error)");
    const std::string& text = output.written();
    const std::string shown = os::IsTerminal(stderr) ? Visible(text) : text;
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    std::fflush(stderr);
    return kExitWriteFailed;
}

}  // namespace kovra::cli
