// SPDX-License-Identifier: GPL-3.0-or-later
// Where answers and results go: standard output or --output's file. A
// regular file named by --output is written beside it (FILE.XXXXXX) by the
// one atomic writer under the rules of result files (ResultFileRules), and
// put in its place only once the run has something to show, so that a refused or failed
// lookup (or a full disk, or a signal) leaves an existing file as it was.
// Everything written is also kept, so that a failed write loses nothing.
//
// A cancel while the file is written aside (SIGINT, SIGTERM or SIGHUP; on
// Windows Ctrl+C, Ctrl+Break or the console closed) removes it, then ends
// the process as it would have (os::RemoveOnCancel).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include "AtomicFile.h"
#include "CancelSignal.h"

namespace kovra::cli {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Nothing to show: an existing file stays as it was.
    ~OutputFile();

    // name empty: standard output. keyed: a key was used, so the answers are
    // the key owner's and a new file is made for the owner alone.
    bool open(const std::string& name, bool keyed, std::string& why);
    // Whether what is written goes to a terminal.
    bool terminal() const;
    void write(std::string_view text);
    // Flushes (and puts a file in place); false when anything could not be
    // written, with the reason in error().
    bool finish();
    // What went to standard output or the file, for the one-line reason.
    const std::string& name() const { return m_name; }
    std::string error() const;
    // Everything written, to be shown elsewhere when it could not be written.
    const std::string& written() const { return m_written; }

private:
    void Failed(std::error_code error);
    void WriteAside();
    void Forget();

    FILE* m_file = nullptr;        // standard output, or a terminal, pipe or device
    os::AtomicFileWriter m_aside;  // a regular file, written aside
    std::string m_pending;         // written to m_aside in large pieces
    std::string m_name;
    std::string m_temp;  // set while a regular file is written aside
    std::string m_written;
    bool m_own = false;
    bool m_failed = false;
    std::error_code m_error;
    os::RemoveOnCancel m_cancel;  // the file written aside, removed on a cancel
};

// When the answers could not be written where they were to go: the reason,
// then the answers themselves on standard error, so that nothing paid for is
// lost. Exit status 4.
int WriteFailed(const OutputFile& output, const char* what);

}  // namespace kovra::cli
