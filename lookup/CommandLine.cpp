// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ApplyEndpointSetting.h"
#include "CsvField.h"
#include "Encoding.h"
#include "History.h"
#include "HistoryText.h"
#include "IdentifierList.h"
#include "JsonText.h"
#include "KovraVersion.h"
#include "Lookup.h"
#include "Picture.h"
#include "ResultFile.h"
#include "ScanOutput.h"
#include "ServiceEndpoint.h"
#include "Settings.h"
#include "StartUp.h"

namespace kovra {
namespace {

constexpr int kMaxJobs = 8;
constexpr std::size_t kMaxKeyFileBytes = 4096;

// The help, in two parts around the build's default endpoint.
constexpr char kHelp[] =
    "Usage: kovra [--endpoint URL] [--cafile FILE]\n"
    "       kovra --query IDENTIFIER [--output FILE] [--key-file FILE] [--reuse-paid]\n"
    "             [--endpoint URL] [--cafile FILE]\n"
    "       kovra --batch FILE [--format csv|json] [--jobs N] [--output FILE]\n"
    "             [--reuse-paid] [--skip-bad-check-digit] [--key-file FILE]\n"
    "             [--endpoint URL] [--cafile FILE]\n"
    "       kovra --history IDENTIFIER [--format text|json]\n"
    "       kovra --scan PICTURE... [--format csv|json]\n"
    "       kovra --help | --version\n"
    "\n"
    "Looks up Apple devices by IMEI or serial number. Without --query or --batch\n"
    "the window opens; with them the lookups run without any window or display.\n"
    "\n"
    "Options:\n"
    "  --query IDENTIFIER  Look up one IMEI or serial number (cut to 19 characters,\n"
    "                      at least 5 bytes) and write the answer to standard\n"
    "                      output in UTF-8 with LF line ends.\n"
    "  --batch FILE        Look up every identifier of FILE ('-': standard input):\n"
    "                      one a line, '#' starts a comment line, the first column\n"
    "                      of CSV or TSV, UTF-8 or UTF-16 with byte-order mark, at\n"
    "                      most 1000 identifiers. A failure does not stop the batch.\n"
    "                      An identifier found on several lines is looked up once;\n"
    "                      each line still gets its row. FILE may also be a picture\n"
    "                      (PNG, JPEG, BMP, ...; by content): the identifiers of its\n"
    "                      barcodes are looked up. FILE is a regular file: a named\n"
    "                      pipe's or a device's data goes on standard input.\n"
    "  --scan PICTURE...   Print the identifiers found in the barcodes of each\n"
    "                      picture, one a line; nothing is looked up. With\n"
    "                      --format, each comes with the picture it was found in\n"
    "                      (keys picture, identifier). Exit 1 when a picture\n"
    "                      holds none, 2 when a file is not a picture.\n"
    "                      Pictures up to 8000 x 8000 pixels and 64 MiB are taken.\n"
    "\n"
    "Identifiers are cleaned up everywhere before they are sent: \"S\" + 12 letters\n"
    "and digits (a scanner's prefix on a serial barcode) is the 12-character\n"
    "serial; an \"IMEI\", \"IMEI:\" or \"IMEI 1:\" label and blanks or dashes inside\n"
    "a 15-digit IMEI go.\n"
    "\n"
    "  --format csv|json   Batch results as CSV (RFC 4180, columns identifier,\n"
    "                      status, answer, with a header line; the default) or as\n"
    "                      JSON Lines (one object a line with the same keys).\n"
    "                      status is answered, history, refused or failed; for the\n"
    "                      last two, answer holds the reason. With --scan: picture\n"
    "                      and identifier, CSV with a header line or JSON Lines.\n"
    "  --reuse-paid        Do not send identifiers that a paid lookup answered\n"
    "                      before: their rows carry status history and the stored\n"
    "                      answer (JSON adds answered_at); --query prints the\n"
    "                      stored answer. Paid means a credit was spent: the\n"
    "                      answer states the credits left (a refused key's does\n"
    "                      not). Without it, --query with a key warns when it\n"
    "                      pays again for such an identifier.\n"
    "  --skip-bad-check-digit\n"
    "                      Do not send 15-digit IMEIs whose check digit is wrong:\n"
    "                      status refused, with the digit expected.\n"
    "  --history IDENTIFIER\n"
    "                      Print the answers stored for IDENTIFIER in the history\n"
    "                      (./history.db), newest first, with time and paid/free;\n"
    "                      --format json gives JSON Lines. Exit 1 when there are\n"
    "                      none.\n"
    "  --jobs N            Run up to N lookups of a batch at a time (1 to 8,\n"
    "                      default 1); results keep the order of the input.\n"
    "  --output FILE       Write the answer or the results to FILE instead of\n"
    "                      standard output. A replaced FILE keeps its mode; a new\n"
    "                      one is readable by its owner alone when a key is used.\n"
    "  --key-file FILE     Read the query key from the first line of FILE ('-':\n"
    "                      standard input). Without it, the key stored in\n"
    "                      ./config.ini is used, as the window shows it. No option\n"
    "                      takes the key itself, and config.ini is never written.\n"
    "  --endpoint URL      Use the query service at URL for this run, in the window\n"
    "                      too: http:// or https:// with a host. Without it, the\n"
    "                      address kept in ./config.ini ([Info] endpoint=, set in\n"
    "                      the window: system menu, \"服务地址\") is used when it\n"
    "                      passes the same check (a refused one is ignored with a\n"
    "                      warning), else the default:\n"
    "                      ";
constexpr char kHelpAfterEndpoint[] =
    "\n"
    "  --cafile FILE       Also trust the certificate authority in FILE (PEM) for\n"
    "                      https:// endpoints, besides the system's trust store.\n"
    "  --help              Show this help and exit.\n"
    "  --version           Show the version and exit.\n"
    "\n"
    "Every answer received is kept in ./history.db (never the key); a history\n"
    "that cannot be written is told of once on standard error and stops nothing.\n"
    "\n"
    "Progress goes to standard error when it is a terminal; reasons for failures\n"
    "(unreachable, time-out, HTTP status, SOAP fault, certificate) go to\n"
    "standard error. Control characters in text from the service (other than\n"
    "line feed and tab) are shown as \\xHH on a terminal and in every message.\n"
    "\n"
    "Exit status:\n"
    "  0  answered (a batch: every identifier answered, from the history too)\n"
    "  1  the service failed (a batch: not every identifier answered);\n"
    "     --history: no stored answer; --scan: a picture without an identifier\n"
    "  2  usage error: bad option or value, refused URL, unreadable or refused\n"
    "     batch, key, CA or output file\n"
    "  3  --query: the identifier was refused (fewer than 5 bytes)\n"
    "  4  the answers could not be written (standard output or --output's FILE);\n"
    "     a lookup's are kept on standard error\n";

// Text from elsewhere (the service above all) as a terminal may show it:
// the control characters other than line feed and tab (C0, DEL and C1),
// with which text could retitle or clear the terminal or hide what came
// before, each as \x and the two hex digits of its code (ESC as \x1b, NUL
// as \x00); bytes that are not UTF-8 as U+FFFD.
std::string Visible(std::string_view text) {
    std::u16string shown;
    for (const char16_t c : FromUtf8(std::string(text))) {
        if ((c < 0x20 && c != u'\n' && c != u'\t') || (c >= 0x7F && c <= 0x9F)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
            shown.append(escaped, escaped + 4);
        } else {
            shown += c;
        }
    }
    return ToUtf8(std::move(shown));
}

// Every message to standard error goes through here: its reasons may quote
// the service, so control characters never reach the terminal raw.
void Complain(const std::string& text) {
    std::string line = "kovra: " + Visible(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string HelpText() {
    return kHelp + std::string(builtInServiceEndpoint()) + kHelpAfterEndpoint;
}

int UsageError(const std::string& text) {
    Complain(text);
    Complain("try 'kovra --help'");
    return kExitUsage;
}

// Valid UTF-8 with LF line ends: the service ends lines with CR LF.
std::string Normalized(const std::string& answer) {
    const std::string valid = ToUtf8(FromUtf8(answer));
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const char c = valid[i];
        if (c == '\r') {
            out += '\n';
            if (i + 1 < valid.size() && valid[i + 1] == '\n') ++i;
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// A key file's permissions, as ssh judges a private key's: a file that
// others may change is refused (they could put their key in, and read what
// it buys); one they may read is used with a warning. Regular files only: a
// pipe (such as <(pass show kovra)) is the caller's own.
bool KeyFileGuarded(FILE* file, const std::string& name, std::string& why) {
    struct stat st {};
    if (::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        why = name + " may be changed by other users (mode " + mode + "); chmod go-w " + name;
        return false;
    }
    if (st.st_mode & (S_IRGRP | S_IROTH))
        Complain("warning: the key file " + name + " is readable by other users (mode " + mode +
                 "); chmod 600 " + name);
    return true;
}

// A batch's list or a picture, opened: a regular file only. A named pipe
// without a writer would hold the run for ever (opening it waits for one,
// hence O_NONBLOCK until it is known to be a file), and a device could feed
// it without end; their data can come on standard input instead.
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

// Reads a whole file, or standard input for "-", up to limit bytes.
// keyFile: the file holds a key, and its permissions are judged first; it
// may be a pipe (<(pass show kovra)). Anything else must be a regular file.
std::optional<std::string> ReadInput(const std::string& name, std::size_t limit, std::string& why,
                                     bool keyFile = false) {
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

// White space as Qt's QChar::isSpace has it: the lines after a key file's
// first may hold nothing else.
bool IsBlank(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
               c == 0x205F || c == 0x3000;
    });
}

// The key from a key file: its first line, which must be all there is.
std::optional<std::u16string> ReadKeyFile(const std::string& name, std::string& why) {
    std::optional<std::string> bytes = ReadInput(name, kMaxKeyFileBytes, why, true);
    if (!bytes) return std::nullopt;
    const std::string shown = name == "-" ? "standard input" : name;
    std::string_view text = *bytes;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Malformed bytes decode to U+FFFD, which no key holds either.
    const std::u16string decoded = FromUtf8(std::string(text));
    if (decoded.find_first_of(std::u16string_view(u"\uFFFD\0", 2)) != std::u16string::npos) {
        why = shown + " is not UTF-8 text";
        return std::nullopt;
    }
    const std::u16string_view all = decoded;
    // The first line ends at LF, CR LF or a lone CR, as a batch file's do.
    const std::size_t firstEnd = std::min(all.find_first_of(u"\r\n"), all.size());
    const std::u16string_view key = all.substr(0, firstEnd);
    if (firstEnd < all.size() && !IsBlank(all.substr(firstEnd + 1))) {
        why = shown + " holds more than one line; the key goes alone on the first";
        return std::nullopt;
    }
    if (key.empty()) {
        why = shown + " holds no key";
        return std::nullopt;
    }
    if (key.size() > kMaxKeyUnits) {
        why = "the key in " + shown + " is longer than " + std::to_string(kMaxKeyUnits) +
              " characters";
        return std::nullopt;
    }
    return std::u16string(key);
}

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

// Where answers and results go: standard output or --output's file. A
// regular file named by --output is written beside it and renamed over it
// only once the run has something to show, so that a refused or failed
// lookup (or a full disk, or a signal) leaves an existing file as it was.
// Everything written is also kept, so that a failed write loses nothing.
class Output {
public:
    // keyed: a key was used, so the answers are the key owner's and a new
    // file is made for the owner alone.
    bool open(const std::string& name, bool keyed, std::string& why) {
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
            HoldSignals(true);
            const int fd = ::mkstemp(m_temp.data());
            if (fd >= 0) {
                if (m_temp.size() < sizeof g_pendingFile) {
                    std::memcpy(g_pendingFile, m_temp.c_str(), m_temp.size() + 1);
                    g_pendingSet = 1;
                }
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
            HoldSignals(false);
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
    // Whether what is written goes to a terminal.
    bool terminal() const { return m_file && ::isatty(::fileno(m_file)) == 1; }
    void write(std::string_view text) {
        m_written.append(text);
        if (m_file && std::fwrite(text.data(), 1, text.size(), m_file) != text.size()) Failed();
    }
    // Flushes (and puts a file in place); false when anything could not be
    // written, with the reason in error().
    bool finish() {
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
    // What went to standard output or the file, for the one-line reason.
    const std::string& name() const { return m_name; }
    std::string error() const { return std::strerror(m_error); }
    // Everything written, to be shown elsewhere when it could not be written.
    const std::string& written() const { return m_written; }
    // Nothing to show: an existing file stays as it was.
    ~Output() {
        if (m_own && m_file) std::fclose(m_file);
        if (!m_temp.empty()) ::unlink(m_temp.c_str());
        Forget();
    }

private:
    void Failed() {
        if (!m_failed) m_error = errno;
        m_failed = true;
    }
    // The temporary file is gone or in place: nothing for a signal to remove.
    void Forget() {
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
    void HoldSignals(bool hold) {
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

    FILE* m_file = nullptr;
    std::string m_name;
    std::string m_temp;  // set while a regular file is written aside
    std::string m_written;
    bool m_own = false;
    bool m_failed = false;
    int m_error = 0;
    bool m_handled = false;  // the signal handler is in place
    struct sigaction m_previous[std::size(kCleanupSignals)]{};
    sigset_t m_mask{};
};

// Why what was to be written did not arrive where it was to go, in the
// one form of every such message.
void TellWriteFailure(const std::string& what, const std::string& where, const std::string& error,
                      const std::string& more = {}) {
    Complain("cannot write the " + what + " to " + where + ": " + error + more);
}

// For what goes straight to standard output (stored answers, identifiers
// scanned), which a run can write again: flushed, then exit status 0, or
// 4 with the reason.
int FinishStandardOutput(const char* what) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return kExitAnswered;
    // errno from the write that failed, or from the flush.
    TellWriteFailure(what, "standard output", errno ? std::strerror(errno) : "write error");
    return kExitWriteFailed;
}

// When the answers could not be written where they were to go: the reason,
// then the answers themselves on standard error, so that nothing paid for is
// lost. Exit status 4.
int WriteFailed(const Output& output, const char* what) {
    TellWriteFailure(what, output.name(), output.error(), " (kept below on standard error)");
    const std::string& text = output.written();
    const std::string shown = ::isatty(STDERR_FILENO) == 1 ? Visible(text) : text;
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    std::fflush(stderr);
    return kExitWriteFailed;
}

struct BatchRow {
    std::string identifier;  // as in the file, UTF-8
    const char* status = "failed";
    std::string answer;           // the answer, or the reason it is missing
    std::int64_t answeredAt = 0;  // status history: when it was answered
};

// terminal: the row goes to a terminal, where CSV shows its fields Visible.
std::string FormatRow(const BatchRow& row, bool json, bool terminal) {
    if (json) {
        return "{\"identifier\":" + JsonString(row.identifier) + ",\"status\":\"" + row.status +
               "\",\"answer\":" + JsonString(row.answer) +
               (row.answeredAt ? ",\"answered_at\":\"" + UtcTimeText(row.answeredAt) + "\"" : "") +
               "}\n";
    }
    auto field = [&](const std::string& text) { return CsvField(terminal ? Visible(text) : text); };
    // RFC 4180 ends records with CR LF; line breaks inside a quoted answer stay LF.
    return field(row.identifier) + "," + row.status + "," + field(row.answer) + "\r\n";
}

constexpr char kRefusedText[] = "fewer than 5 bytes: not an IMEI or a serial number";

// A history that cannot be written is told of once a run; the lookups go on.
void TellHistoryFailure(const History& history) {
    if (!history.ok() && ClaimFailureNotice())
        Complain("warning: the answers are not kept in the history: " + history.error() +
                 "; the lookups go on");
}

// Keeps an answer in the history (never the key).
void Remember(History& history, const LookupRequest& request, const LookupOutcome& outcome) {
    history.Record(EntryForAnswer(request.identifier, !request.key.empty(), outcome.answer,
                                  HostOf(serviceEndpoint())));
    TellHistoryFailure(history);
}

int RunQuery(const std::string& argument, const std::u16string& key, bool reusePaid,
             Output& output) {
    const std::u16string identifier = CleanIdentifier(FromUtf8(argument));
    LookupRequest request = MakeLookupRequest(identifier, key);
    if (!request.acceptable()) {
        Complain("identifier refused: \"" + ToUtf8(identifier) + "\" has " + kRefusedText);
        return kExitRefused;
    }
    History history;
    std::optional<HistoryEntry> known;
    if (reusePaid || !key.empty()) known = history.LastPaid(request.identifier);
    std::string answer;
    if (known && reusePaid) {
        Complain("from the history: the answer of a paid lookup on " +
                 LocalTimeText(known->answeredAt) + "; nothing spent");
        answer = Normalized(known->answer);
    } else {
        // A script asked for it: the lookup goes, but not unremarked.
        if (known)
            Complain("warning: a paid lookup answered " + request.identifier + " on " +
                     LocalTimeText(known->answeredAt) +
                     " already; paying again (--reuse-paid takes the stored answer)");
        const LookupOutcome outcome = RunLookup(request);
        if (!outcome.ok()) {
            Complain("lookup failed: " + outcome.reason);
            return kExitServiceFailed;
        }
        Remember(history, request, outcome);
        answer = Normalized(outcome.answer);
    }
    if (output.terminal()) answer = Visible(answer);
    answer += '\n';
    output.write(answer);
    if (!output.finish()) return WriteFailed(output, "answer");
    return kExitAnswered;
}

// What a batch does with each line: the first line of an identifier is sent
// (or answered from the history, or refused); a later line of the same
// identifier takes that line's row.
struct BatchPlan {
    std::vector<LookupRequest> requests;        // one per line
    std::vector<std::size_t> firstLine;         // the line whose row this line takes
    std::vector<std::size_t> toSend;            // lines sent, in order
    std::vector<std::optional<BatchRow>> rows;  // rows known before sending
};

int RunBatch(const IdentifierList& list, const std::u16string& key, int jobs, bool json,
             bool reusePaid, bool skipBadCheckDigit, Output& output) {
    const std::size_t count = list.identifiers.size();
    BatchPlan plan;
    plan.rows.resize(count);
    plan.firstLine.resize(count);
    plan.requests.reserve(count);
    for (const std::u16string& identifier : list.identifiers)
        plan.requests.push_back(MakeLookupRequest(identifier, key));

    History history;
    TellHistoryFailure(history);
    std::vector<std::size_t> seen;  // first lines of the identifiers so far
    for (std::size_t i = 0; i < count; ++i) {
        const LookupRequest& request = plan.requests[i];
        plan.firstLine[i] = i;
        BatchRow row;
        row.identifier = ToUtf8(list.identifiers[i]);
        if (!request.acceptable()) {
            row.status = "refused";
            row.answer = kRefusedText;
            plan.rows[i] = std::move(row);
            continue;
        }
        const auto same = std::find_if(seen.begin(), seen.end(), [&](std::size_t j) {
            return plan.requests[j].identifier == request.identifier;
        });
        if (same != seen.end()) {
            plan.firstLine[i] = *same;
            continue;
        }
        seen.push_back(i);
        if (skipBadCheckDigit) {
            if (const std::optional<char> expected = WrongImeiCheckDigit(request.identifier)) {
                row.status = "refused";
                row.answer = std::string("IMEI check digit should be ") + *expected + ", not " +
                             request.identifier.back();
                plan.rows[i] = std::move(row);
                continue;
            }
        }
        if (reusePaid) {
            if (const std::optional<HistoryEntry> known = history.LastPaid(request.identifier)) {
                row.status = "history";
                row.answer = Normalized(known->answer);
                row.answeredAt = known->answeredAt;
                plan.rows[i] = std::move(row);
                continue;
            }
        }
        plan.toSend.push_back(i);
    }

    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<std::size_t> next{0};
    std::vector<std::optional<BatchRow>>& rows = plan.rows;
    auto work = [&] {
        // One connection to the history per thread.
        std::optional<History> own;
        for (std::size_t n = next++; n < plan.toSend.size(); n = next++) {
            const std::size_t i = plan.toSend[n];
            BatchRow row;
            row.identifier = ToUtf8(list.identifiers[i]);
            const LookupOutcome outcome = RunLookup(plan.requests[i]);
            if (outcome.ok()) {
                row.status = "answered";
                row.answer = Normalized(outcome.answer);
                if (!own) own.emplace();
                Remember(*own, plan.requests[i], outcome);
            } else {
                row.answer = outcome.reason;
            }
            std::lock_guard lock(mutex);
            rows[i] = std::move(row);
            ready.notify_all();
        }
    };
    std::vector<std::thread> workers;
    const int threads = static_cast<int>(std::min<std::size_t>(
        static_cast<std::size_t>(jobs), std::max<std::size_t>(plan.toSend.size(), 1)));
    for (int t = 0; t < threads; ++t) workers.emplace_back(work);

    // Results go out in input order as soon as each is there.
    const bool progress = ::isatty(STDERR_FILENO) == 1;
    const bool terminal = output.terminal();
    std::size_t answered = 0, refused = 0;
    output.write(json ? "" : "identifier,status,answer\r\n");
    for (std::size_t i = 0; i < count; ++i) {
        BatchRow row;
        {
            const std::size_t first = plan.firstLine[i];
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return rows[first].has_value(); });
            row = *rows[first];
        }
        // A repeated identifier's row names it as its own line has it.
        row.identifier = ToUtf8(list.identifiers[i]);
        if (std::strcmp(row.status, "answered") == 0 || std::strcmp(row.status, "history") == 0)
            ++answered;
        if (std::strcmp(row.status, "refused") == 0) ++refused;
        output.write(FormatRow(row, json, terminal));
        if (progress) std::fprintf(stderr, "\rkovra: %zu of %zu looked up", i + 1, count);
    }
    for (std::thread& worker : workers) worker.join();
    if (progress && count > 0) std::fputs("\n", stderr);

    if (!output.finish()) return WriteFailed(output, "results");
    if (answered == count) return kExitAnswered;
    Complain(std::to_string(count - answered) + " of " + std::to_string(count) +
             " identifiers not answered (" + std::to_string(refused) + " refused, " +
             std::to_string(count - answered - refused) + " failed)");
    return kExitServiceFailed;
}

// --history: the stored answers of one identifier, newest first.
int RunHistory(const std::string& argument, bool json) {
    const LookupRequest request = MakeLookupRequest(FromUtf8(argument), u"");
    // Reading makes no history where there is none.
    struct stat st {};
    if (::stat(kHistoryFile, &st) != 0 && errno == ENOENT) {
        Complain("no stored answer for \"" + request.identifier + "\": there is no " +
                 kHistoryFile + " here");
        return kExitServiceFailed;
    }
    History history;
    if (!history.ok()) {
        Complain("cannot read the history: " + history.error());
        return kExitServiceFailed;
    }
    // One answer at a time from the history to standard output: a history
    // of large answers is never held whole.
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    std::size_t shown = 0;
    int writeError = 0;
    const bool read = history.ForEachEntry(request.identifier, [&](const HistoryEntry& entry) {
        std::string text;
        if (json) {
            text = "{\"identifier\":" + JsonString(entry.identifier) + ",\"answered_at\":\"" +
                   UtcTimeText(entry.answeredAt) +
                   "\",\"paid\":" + (entry.paid ? "true" : "false") + ",\"credits_left\":" +
                   (entry.creditsLeft ? std::to_string(*entry.creditsLeft) : "null") +
                   ",\"host\":" + JsonString(entry.host) +
                   ",\"answer\":" + JsonString(Normalized(entry.answer)) + "}\n";
        } else {
            if (shown > 0) text += '\n';
            std::string answer = Normalized(entry.answer);
            if (terminal) answer = Visible(answer);
            text += LocalTimeText(entry.answeredAt) + " " + (entry.paid ? "paid" : "free") +
                    (entry.creditsLeft ? ", " + std::to_string(*entry.creditsLeft) + " credits left"
                                       : "") +
                    " (" + Visible(entry.host) + ")\n" + answer + "\n";
        }
        ++shown;
        if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size()) return true;
        writeError = errno;
        return false;
    });
    if (writeError == 0 && shown > 0 && std::fflush(stdout) != 0) writeError = errno;
    if (writeError != 0) {
        TellWriteFailure("stored answers", "standard output", std::strerror(writeError),
                         " (they stay in the history)");
        return kExitWriteFailed;
    }
    if (!read) {
        Complain("cannot read the history: " + history.error());
        return kExitServiceFailed;
    }
    if (shown == 0) {
        Complain("no stored answer for \"" + request.identifier + "\"");
        return kExitServiceFailed;
    }
    return kExitAnswered;
}

// --scan: the identifiers in each picture's barcodes, one a line or as
// records that name the picture. Exit 2 when a file is no picture, else 1
// when a picture holds none.
int RunScan(const std::vector<std::string>& pictures, ScanFormat format) {
    bool unreadable = false;
    bool empty = false;
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    std::string text = ScanHeader(format);
    for (const std::string& name : pictures) {
        std::string why;
        const std::optional<std::string> bytes = ReadInput(name, kMaxPictureBytes, why);
        if (!bytes) {
            Complain("refused picture: " + why);
            unreadable = true;
            continue;
        }
        const std::string shown = name == "-" ? "standard input" : name;
        const PictureScan scan = ScanPicture(*bytes);
        if (scan.status == PictureScan::Status::TooLarge) {
            Complain("refused picture: " + shown + " is larger than " +
                     std::to_string(kMaxPictureSide) + " x " + std::to_string(kMaxPictureSide) +
                     " pixels");
            unreadable = true;
            continue;
        }
        if (scan.status == PictureScan::Status::NotPicture) {
            Complain("refused picture: " + shown + " is not a picture (or a broken one)");
            unreadable = true;
            continue;
        }
        if (scan.identifiers.empty()) {
            Complain("no barcode with an IMEI or serial number in " + shown);
            empty = true;
        }
        // A picture's name reaches a terminal as a message's text would.
        const std::string picture = terminal && format == ScanFormat::Csv ? Visible(name) : name;
        for (const std::u16string& identifier : scan.identifiers)
            text += ScanRecord(format, picture, ToUtf8(identifier));
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (const int status = FinishStandardOutput("identifiers"); status != kExitAnswered)
        return status;
    if (unreadable) return kExitUsage;
    return empty ? kExitServiceFailed : kExitAnswered;
}

enum class Option {
    Help,
    Version,
    Query,
    Batch,
    Format,
    Output,
    Jobs,
    KeyFile,
    Endpoint,
    CaFile,
    History,
    ReusePaid,
    SkipBadCheckDigit,
    Scan
};
constexpr std::size_t kOptionCount = 14;
struct OptionName {
    const char* name;
    bool takesValue;
};
constexpr std::array<OptionName, kOptionCount> kOptions{{{"help", false},
                                                         {"version", false},
                                                         {"query", true},
                                                         {"batch", true},
                                                         {"format", true},
                                                         {"output", true},
                                                         {"jobs", true},
                                                         {"key-file", true},
                                                         {"endpoint", true},
                                                         {"cafile", true},
                                                         {"history", true},
                                                         {"reuse-paid", false},
                                                         {"skip-bad-check-digit", false},
                                                         {"scan", false}}};

// The options as given, read by the rules (and with the messages) of Qt's
// QCommandLineParser, which read them before: "--name value" or
// "--name=value", "--" ends the options, a lone "-" is an argument, and
// "-abc" names the options a, b and c. Arguments stay the bytes they were.
class Options {
public:
    // Empty, or what is wrong.
    std::string parse(const std::vector<std::string>& arguments) {
        std::string error;
        std::vector<std::string> unknown;
        bool optionsEnded = false;
        for (auto it = arguments.begin(); it != arguments.end(); ++it) {
            const std::string& argument = *it;
            if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
                m_positional.push_back(argument);
            } else if (argument == "--") {
                optionsEnded = true;
            } else if (!argument.starts_with("--")) {
                for (const char name : argument.substr(1))
                    unknown.push_back(std::string("-") + name);
            } else {
                const std::size_t assign = argument.find('=');
                const std::string name =
                    argument.substr(2, assign == std::string::npos ? assign : assign - 2);
                const auto known =
                    std::find_if(kOptions.begin(), kOptions.end(),
                                 [&](const OptionName& o) { return name == o.name; });
                if (known == kOptions.end()) {
                    unknown.push_back("--" + name);  // named as typed
                    continue;
                }
                const auto index = static_cast<std::size_t>(known - kOptions.begin());
                m_set[index] = true;
                if (!known->takesValue) {
                    if (assign != std::string::npos)
                        error = "Unexpected value after '" + argument.substr(0, assign) + "'.";
                } else if (assign != std::string::npos) {
                    m_values[index].push_back(argument.substr(assign + 1));
                } else if (it + 1 == arguments.end()) {
                    error = "Missing value after '" + argument + "'.";
                } else {
                    m_values[index].push_back(*++it);
                }
            }
        }
        if (!error.empty()) return error;
        if (!unknown.empty()) {
            std::string names;
            for (const std::string& name : unknown)
                names += (names.empty() ? "\"" : ", \"") + name + "\"";
            return (unknown.size() == 1 ? "unknown option " : "unknown options ") + names;
        }
        return {};
    }

    bool isSet(Option option) const { return m_set[Index(option)]; }
    // The last value given, or empty.
    std::string value(Option option) const {
        const std::vector<std::string>& values = m_values[Index(option)];
        return values.empty() ? std::string() : values.back();
    }
    std::size_t count(Option option) const { return m_values[Index(option)].size(); }
    const std::vector<std::string>& positional() const { return m_positional; }

    static std::string Name(Option option) {
        return std::string("--") + kOptions[Index(option)].name;
    }

private:
    static std::size_t Index(Option option) { return static_cast<std::size_t>(option); }

    std::array<bool, kOptionCount> m_set{};
    std::array<std::vector<std::string>, kOptionCount> m_values;
    std::vector<std::string> m_positional;
};

// A whole number as Qt's QString::toInt read it: blanks around it and a
// sign allowed, nothing else.
std::optional<int> ParseNumber(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\n\v\f\r";
    text.remove_prefix(std::min(text.find_first_not_of(kBlanks), text.size()));
    text.remove_suffix(text.size() - std::min(text.find_last_not_of(kBlanks) + 1, text.size()));
    if (text.starts_with('+')) text.remove_prefix(1);
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

int Run(const std::vector<std::string>& arguments) {
    Options options;
    if (const std::string error = options.parse(arguments); !error.empty())
        return UsageError(error);
    // Only --scan takes arguments: its pictures.
    if (!options.positional().empty() && !options.isSet(Option::Scan))
        return UsageError("unexpected argument \"" + options.positional().front() + "\"");
    for (std::size_t i = 0; i < kOptionCount; ++i) {
        const auto option = static_cast<Option>(i);
        if (options.count(option) > 1)
            return UsageError(Options::Name(option) + " is given more than once");
    }
    if (options.isSet(Option::Help)) {
        std::fputs(HelpText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? kExitAnswered : kExitWriteFailed;
    }
    if (options.isSet(Option::Version)) {
        std::puts(VersionText().c_str());
        return std::fflush(stdout) == 0 ? kExitAnswered : kExitWriteFailed;
    }

    // Checked before anything else happens, in the window's mode too.
    if (options.isSet(Option::Endpoint)) {
        const std::string url = options.value(Option::Endpoint);
        if (const std::string why = checkServiceEndpoint(url); !why.empty())
            return UsageError("refused endpoint \"" + shownServiceEndpoint(url) + "\": " + why);
    }
    if (options.isSet(Option::CaFile)) {
        if (const std::string why = checkCaFile(options.value(Option::CaFile)); !why.empty())
            return UsageError("refused --cafile: " + why);
    }

    if (options.isSet(Option::Scan)) {
        for (std::size_t i = 0; i < kOptionCount; ++i) {
            const auto option = static_cast<Option>(i);
            if (option != Option::Scan && option != Option::Endpoint && option != Option::CaFile &&
                option != Option::Format && options.isSet(option))
                return UsageError(Options::Name(option) + " does not go with --scan");
        }
        if (options.positional().empty()) return UsageError("--scan needs a picture");
        ScanFormat format = ScanFormat::Lines;
        if (options.isSet(Option::Format)) {
            const std::string value = options.value(Option::Format);
            if (value != "csv" && value != "json")
                return UsageError("--format takes csv or json with --scan, not \"" + value + "\"");
            format = value == "csv" ? ScanFormat::Csv : ScanFormat::Json;
        }
        return RunScan(options.positional(), format);
    }

    const bool isQuery = options.isSet(Option::Query);
    const bool isBatch = options.isSet(Option::Batch);
    const bool isHistory = options.isSet(Option::History);
    if (isQuery && isBatch) return UsageError("--query and --batch exclude each other");
    if (isHistory && (isQuery || isBatch))
        return UsageError(std::string("--history and ") + (isQuery ? "--query" : "--batch") +
                          " exclude each other");
    if (isHistory) {
        for (const Option option : {Option::Output, Option::KeyFile, Option::Jobs}) {
            if (options.isSet(option))
                return UsageError(Options::Name(option) + " does not go with --history");
        }
        std::string value = options.isSet(Option::Format) ? options.value(Option::Format) : "text";
        if (value != "text" && value != "json")
            return UsageError("--format takes text or json with --history, not \"" + value + "\"");
        return RunHistory(options.value(Option::History), value == "json");
    }
    if (!isBatch && options.isSet(Option::Format))
        return UsageError("--format needs --batch, --scan or --history");
    if (!isBatch) {
        for (const Option option : {Option::Jobs, Option::SkipBadCheckDigit}) {
            if (options.isSet(option)) return UsageError(Options::Name(option) + " needs --batch");
        }
    }
    if (!isQuery && !isBatch) {
        for (const Option option : {Option::Output, Option::KeyFile, Option::ReusePaid}) {
            if (options.isSet(option))
                return UsageError(Options::Name(option) + " needs --query or --batch");
        }
    }

    bool json = false;
    if (options.isSet(Option::Format)) {
        const std::string value = options.value(Option::Format);
        if (value == "json")
            json = true;
        else if (value != "csv")
            return UsageError("--format takes csv or json, not \"" + value + "\"");
    }
    int jobCount = 1;
    if (options.isSet(Option::Jobs)) {
        const std::optional<int> number = ParseNumber(options.value(Option::Jobs));
        if (!number || *number < 1 || *number > kMaxJobs)
            return UsageError("--jobs takes a number from 1 to " + std::to_string(kMaxJobs));
        jobCount = *number;
    }
    if (isBatch && options.isSet(Option::KeyFile) && options.value(Option::Batch) == "-" &&
        options.value(Option::KeyFile) == "-")
        return UsageError("--batch and --key-file cannot both read standard input");

    if (options.isSet(Option::Endpoint))
        chooseServiceEndpointByOption(options.value(Option::Endpoint));
    if (options.isSet(Option::CaFile)) setExtraCaFile(options.value(Option::CaFile));
    // The window reads config.ini's address itself, and shows a refusal in
    // its result box.
    if (!isQuery && !isBatch) return platform::kGoOnToWindow;

    if (const std::string why = ApplyEndpointSetting(); !why.empty())
        Complain("warning: ignored the endpoint in ./config.ini: " + why + "; using " +
                 serviceEndpoint());

    std::string why;
    std::u16string key;
    if (options.isSet(Option::KeyFile)) {
        std::optional<std::u16string> read = ReadKeyFile(options.value(Option::KeyFile), why);
        if (!read) return UsageError("refused --key-file: " + why);
        key = std::move(*read);
    } else {
        key = StoredKey();
    }

    std::optional<IdentifierList> list;
    if (isBatch) {
        const std::string name = options.value(Option::Batch);
        const std::string shown = name == "-" ? "standard input" : name;
        // A picture may be larger than a list.
        std::optional<std::string> bytes = ReadInput(name, kMaxPictureBytes, why);
        if (!bytes) return UsageError("refused --batch: " + why);
        list = ParseIdentifierList(*bytes);
        if (list->status == IdentifierList::Status::NotText && IsPictureFile(*bytes)) {
            const PictureScan scan = ScanPicture(*bytes);
            if (scan.status == PictureScan::Status::TooLarge)
                return UsageError("refused --batch: " + shown + " is larger than " +
                                  std::to_string(kMaxPictureSide) + " x " +
                                  std::to_string(kMaxPictureSide) + " pixels");
            if (scan.status == PictureScan::Status::NotPicture)
                return UsageError("refused --batch: " + shown + " is a broken picture");
            if (scan.identifiers.empty())
                return UsageError("refused --batch: no barcode with an IMEI or serial number in " +
                                  shown);
            list = IdentifierList{};
            // The cap of a list holds for the identifiers of a picture too.
            if (scan.identifiers.size() > kMaxBatchIdentifiers)
                list->status = IdentifierList::Status::TooMany;
            else
                list->identifiers = scan.identifiers;
        } else if (bytes->size() > kMaxBatchFileBytes) {
            return UsageError("refused --batch: " + shown + " is larger than " +
                              std::to_string(kMaxBatchFileBytes) + " bytes");
        }
        if (list->status == IdentifierList::Status::NotText)
            return UsageError("refused --batch: " + shown +
                              " is not text (UTF-8, or UTF-16 with a byte-order mark)");
        if (list->status == IdentifierList::Status::TooMany)
            return UsageError("refused --batch: " + shown + " holds more than " +
                              std::to_string(kMaxBatchIdentifiers) + " identifiers");
    }

    const bool reusePaid = options.isSet(Option::ReusePaid);
    Output out;
    if (!out.open(options.value(Option::Output), !key.empty(), why))
        return UsageError("refused --output: " + why);
    if (isQuery) return RunQuery(options.value(Option::Query), key, reusePaid, out);
    return RunBatch(*list, key, jobCount, json, reusePaid, options.isSet(Option::SkipBadCheckDigit),
                    out);
}

}  // namespace

std::string VersionText() { return std::string("kovra ") + KOVRA_VERSION; }

int RunCommandLine(const std::vector<std::string>& arguments) { return Run(arguments); }

int RunCommandLine(int argc, char** argv) {
    return Run(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
}

}  // namespace kovra
