// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModelFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace kovra::server {

namespace {

// Only spaces and tabs are stripped, from both ends. Other bytes, a CR or a non-breaking space
// among them, stay in the text, and an all-blank view comes back empty.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// One line's fields: separated by commas, each maybe in double quotes (a
// quote inside doubled). False for a quote left open or text after one.
bool SplitLine(std::string_view line, std::vector<std::string>& fields) {
    fields.clear();
    std::size_t i = 0;
    // Each pass reads one field. A comma at the end adds a final empty field, so "a,b," yields
    // three fields, and an empty line yields one empty field.
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::string field;
        // A field is quoted only when its first non-blank byte is a quote. A quote met later, as
        // in x"y, is kept as an ordinary character of an unquoted field.
        if (i < line.size() && line[i] == '"') {
            for (++i;; ++i) {
                // The line ended inside the quotes, so the quote was never closed.
                if (i >= line.size()) return false;
                if (line[i] == '"') {
                    // Two quotes in a row stand for one literal quote, so "a""b" reads as a"b. The
                    // ++i and the loop's own increment step over both quotes.
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                // Commas and blanks inside quotes are copied as they are, so "x, y" is one field
                // with its space kept.
                field += line[i];
            }
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            // After the closing quote, only blanks may come before the comma or the end of the
            // line. Text such as "ab"c makes the whole line fail.
            if (i < line.size() && line[i] != ',') return false;
        } else {
            // An unquoted field runs to the next comma or to the end of the line, with blanks
            // trimmed from both sides.
            const std::size_t end = std::min(line.find(',', i), line.size());
            field = std::string(Trim(line.substr(i, end - i)));
            i = end;
        }
        fields.push_back(std::move(field));
        // When i is at the end, the last field had no comma after it. Otherwise i is on a comma,
        // and the next field starts after it.
        if (i >= line.size()) return true;
        ++i;  // the comma
    }
}

// The header must have exactly two fields, matched without regard to case: tac,model for the TAC
// table and code,model for the other. For example, "TAC , Model" matches after trimming.
bool IsHeader(const std::vector<std::string>& fields, ModelTable table) {
    if (fields.size() != 2) return false;
    auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    return lower(fields[0]) == (table == ModelTable::Tac ? "tac" : "code") &&
           lower(fields[1]) == "model";
}

}  // namespace

bool ReadModelFileBytes(const std::string& path, std::string& bytes, std::string* error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    // Opened without waiting, so that a FIFO with no writer cannot hold the
    // command; what it is decides the rest.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // The reason given is the text of errno, for a missing file as much as for one that may not be
    // read.
    if (fd < 0) return fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(std::strerror(e));
    }
    // Only a regular file has a size that bounds the read. A directory gets its own message, and
    // every other kind shares one.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(S_ISDIR(st.st_mode)
                        ? "it is a folder, not a CSV file"
                        : "it is not a regular file (a device, pipe or socket), so its end "
                          "cannot be known; copy it into a file first");
    }
    // The limit is shown in MiB by shifting right 20 bits, so 256 << 20 bytes prints as 256. The
    // message is built once because both size checks use it.
    const auto tooLarge = "it is larger than " + std::to_string(kMaxModelFileBytes >> 20) +
                          " MiB, more than any model table needs";
    // The size from fstat is checked before any memory is reserved. A file that grows past the
    // limit afterwards is caught by the read bound below.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxModelFileBytes) {
        ::close(fd);
        return fail(tooLarge);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Read to its end, but no further than the bound, should it grow meanwhile.
    bytes.assign(static_cast<std::size_t>(st.st_size), '\0');
    // have counts the bytes read so far. For a file that does not change, the reads fill exactly
    // the st_size bytes reserved, and one more read returning 0 ends the loop.
    std::size_t have = 0;
    for (;;) {
        // A full buffer grows by 64 KiB but never past kMaxModelFileBytes + 1, so one byte beyond
        // the limit can still be seen. For a 10-byte file: 10 bytes read, the buffer grows to
        // 65546, and the next read returns 0.
        if (have == bytes.size())
            bytes.resize(std::min(bytes.size() + 65536, kMaxModelFileBytes + 1));
        // With kMaxModelFileBytes + 1 bytes already held, the buffer cannot grow, so reading stops
        // and the check after the loop refuses the file.
        if (have == bytes.size()) break;
        const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        // A read interrupted by a signal is retried, not reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return fail(std::strerror(e));
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // More than the limit can only mean the file grew past it while being read.
    if (have > kMaxModelFileBytes) return fail(tooLarge);
    // Drops the unused tail left by the last growth, or by a file that shrank after fstat.
    bytes.resize(have);
    return true;
}

std::vector<ModelRow> ReadModelFile(std::string_view bytes, ModelTable table, std::string* error) {
    std::vector<ModelRow> rows;
    auto refuse = [&](std::size_t line, const std::string& why) {
        if (error) *error = (line ? "line " + std::to_string(line) + ": " : std::string()) + why;
        rows.clear();
        return rows;
    };
    // A UTF-8 byte order mark is dropped, so it neither joins the first field nor spoils the
    // header match.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    const char* what = table == ModelTable::Tac ? "TAC" : "code";
    std::unordered_map<std::string, std::size_t> seen;
    std::vector<std::string> fields;
    std::size_t number = 0;
    // Lines are split on LF, and the last line needs none. A file ending in LF gets no extra empty
    // line, because start then equals the size.
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
        std::string_view line = bytes.substr(start, end - start);
        start = end + 1;
        // Every line is counted, blank and header lines included, so a reported number matches the
        // file's own line count.
        ++number;
        // One CR just before the LF is a CR LF ending and is removed. Any other CR is refused
        // below.
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Some spreadsheets still save with the line ends of classic Mac
        // OS: the whole file would be one line of many columns.
        if (line.find('\r') != std::string_view::npos) {
            return refuse(number,
                          "a line ends in CR alone (the line ends of classic Mac OS); save the "
                          "file with LF or CR LF line ends");
        }
        // A negative length is taken as bytes that are not UTF-8. It is checked before splitting,
        // so quoted fields are covered too.
        if (Utf8Length(line, nullptr) < 0) return refuse(number, "the line is not UTF-8 text");
        if (Trim(line).empty()) continue;
        if (!SplitLine(line, fields)) return refuse(number, "a double quote is not closed");
        // A header is skipped only before any row has been taken. Met later, the same line is read
        // as data.
        if (rows.empty() && seen.empty() && IsHeader(fields, table)) continue;
        if (fields.size() != 2) {
            return refuse(number, "it has " + std::to_string(fields.size()) + " columns, not 2 (" +
                                      (table == ModelTable::Tac ? "tac,model" : "code,model") +
                                      ")");
        }
        // The code is copied so it can be upper-cased, while fields[0] keeps the text as written
        // for the message.
        std::string code = fields[0];
        if (table == ModelTable::Tac) {
            // A TAC must be exactly 8 ASCII digits and stays text, so a leading zero as in
            // 01234567 is kept.
            bool digits = code.size() == 8;
            for (char c : code) digits = digits && c >= '0' && c <= '9';
            if (!digits) return refuse(number, "the TAC \"" + code + "\" is not 8 digits");
        } else {
            // The check and the upper-casing run in one pass, so ab1 passes and is stored as AB1.
            bool alnum = code.size() == 3 || code.size() == 4;
            for (char& c : code) {
                alnum = alnum && std::isalnum(static_cast<unsigned char>(c));
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            if (!alnum) {
                return refuse(number,
                              "the code \"" + fields[0] + "\" is not 3 or 4 letters and digits");
            }
        }
        const std::string& model = fields[1];
        bool control = false;
        // Utf8Length counts characters, not bytes, and also reports whether any control character
        // appears.
        const long length = Utf8Length(model, &control);
        if (model.empty()) return refuse(number, "the model is empty");
        if (control) return refuse(number, "the model holds a control character");
        // The bound is in characters. 128 two-byte letters (256 bytes) pass, and 129 do not.
        if (length > static_cast<long>(kMaxModelLength)) {
            return refuse(
                number, "the model is longer than 128 characters (" + std::to_string(length) + ")");
        }
        // seen maps each code taken so far to its line, so a repeat is reported with the line of
        // the first. Codes are compared after upper-casing, so ab1 and AB1 clash.
        if (const auto [at, added] = seen.emplace(code, number); !added) {
            return refuse(number, std::string("the ") + what + " " + code + " is already on line " +
                                      std::to_string(at->second));
        }
        rows.push_back({std::move(code), model});
    }
    // A file with only blank lines or a header yields no rows and is refused as a whole.
    if (rows.empty()) return refuse(0, "the file holds no rows");
    return rows;
}

std::string WriteModelFile(const std::vector<ModelRow>& rows, ModelTable table) {
    // Writes the header, then each row on one line ended by LF.
    std::string out = table == ModelTable::Tac ? "tac,model\n" : "code,model\n";
    for (const ModelRow& row : rows) {
        out += row.code;
        out += ',';
        // A model is quoted when it holds a comma or a quote, or starts or ends with a space.
        // Otherwise SplitLine would split it or trim it when the file is read back.
        const bool quote =
            row.model.find_first_of(",\"") != std::string::npos ||
            (!row.model.empty() && (row.model.front() == ' ' || row.model.back() == ' '));
        if (!quote) {
            out += row.model;
        } else {
            out += '"';
            for (char c : row.model) {
                // Each quote inside the model is doubled, as SplitLine expects; A "B" becomes "A
                // ""B""".
                if (c == '"') out += '"';
                out += c;
            }
            out += '"';
        }
        out += '\n';
    }
    return out;
}

}  // namespace kovra::server
