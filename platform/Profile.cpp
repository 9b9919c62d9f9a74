// SPDX-License-Identifier: GPL-3.0-or-later
#include "Profile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CodePage.h"

namespace {

// Far beyond any settings file; a larger one is treated as unreadable
// rather than pulled into memory.
constexpr std::size_t kMaxFileSize = 4 * 1024 * 1024;

enum class FileEncoding { Utf8, Utf8Bom, Utf16Le };

// The file's text, held as UTF-8 whatever its encoding on disk.
struct IniText {
    FileEncoding encoding = FileEncoding::Utf8;
    std::string text;
};

enum class LoadResult { Ok, Missing, Unreadable };

std::string Utf8Of(std::u16string_view wide) {
    if (wide.empty() || wide.size() > INT_MAX / 3) return {};
    std::string out(wide.size() * 3, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      out.data(), static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

std::u16string Utf16Of(std::string_view narrow) {
    if (narrow.empty() || narrow.size() > INT_MAX) return {};
    std::u16string out(narrow.size(), u'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, narrow.data(), static_cast<int>(narrow.size()),
                                      out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

std::u16string_view View(LPCWSTR s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// Windows paths use backslashes; ".\name" then resolves against the
// current directory like any relative path.
std::string PathOf(LPCWSTR fileName) {
    std::string path = Utf8Of(View(fileName));
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

// What a read gives for the text after '=': blanks trimmed, one pair of
// matching quotes removed.
std::string_view ValueOf(std::string_view raw) {
    std::string_view v = Trim(raw);
    if (v.size() >= 2 && IsQuote(v.front()) && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    return v;
}

// The text to write for a value so that ValueOf gives it back unchanged.
std::string FormatValue(std::string_view value) {
    const bool quote =
        !value.empty() &&
        (IsBlank(value.front()) || IsBlank(value.back()) ||
         (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()));
    if (!quote) return std::string(value);
    return '"' + std::string(value) + '"';
}

std::string Utf8FromUtf16Le(std::string_view bytes) {
    std::u16string wide(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    }
    return Utf8Of(wide);
}

LoadResult Load(const std::string& path, IniText& ini) {
    // Non-blocking open so a FIFO in the file's place cannot hang us.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return (errno == ENOENT || errno == ENOTDIR) ? LoadResult::Missing : LoadResult::Unreadable;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > kMaxFileSize) {
        close(fd);
        return LoadResult::Unreadable;
    }
    std::string bytes;
    char chunk[8192];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > kMaxFileSize) {
            close(fd);
            return LoadResult::Unreadable;
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);

    const std::string_view all(bytes);
    if (all.substr(0, 2) == "\xFF\xFE") {
        ini.encoding = FileEncoding::Utf16Le;
        ini.text = Utf8FromUtf16Le(all.substr(2));
    } else if (all.substr(0, 3) == "\xEF\xBB\xBF") {
        ini.encoding = FileEncoding::Utf8Bom;
        ini.text = std::string(all.substr(3));
    } else {
        ini.encoding = FileEncoding::Utf8;
        ini.text = std::move(bytes);
    }
    return LoadResult::Ok;
}

std::string Encode(const IniText& ini) {
    switch (ini.encoding) {
        case FileEncoding::Utf8:
            return ini.text;
        case FileEncoding::Utf8Bom:
            return "\xEF\xBB\xBF" + ini.text;
        case FileEncoding::Utf16Le: {
            const std::u16string wide = Utf16Of(ini.text);
            std::string bytes = "\xFF\xFE";
            bytes.reserve(2 + 2 * wide.size());
            for (const char16_t u : wide) {
                bytes.push_back(static_cast<char>(u & 0xFF));
                bytes.push_back(static_cast<char>(u >> 8));
            }
            return bytes;
        }
    }
    return ini.text;
}

// Lines with their line ends, so that untouched lines are written back
// byte for byte.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string_view Body(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

bool HasLineEnd(const std::string& line) { return !line.empty() && line.back() == '\n'; }

// "[name]" with blanks allowed around the name and the brackets.
bool SectionHeader(std::string_view line, std::string_view& name) {
    std::string_view t = Trim(Body(line));
    if (t.empty() || t.front() != '[') return false;
    t.remove_prefix(1);
    const std::size_t close = t.find(']');
    name = Trim(t.substr(0, close));
    return true;
}

// "name=value"; lines starting with ';' or '#' are comments.
bool Entry(std::string_view line, std::string_view& name, std::size_t& equals) {
    const std::string_view body = Body(line);
    const std::string_view t = Trim(body);
    if (t.empty() || t.front() == ';' || t.front() == '#' || t.front() == '[') return false;
    equals = body.find('=');
    if (equals == std::string_view::npos) return false;
    name = Trim(body.substr(0, equals));
    return true;
}

struct Location {
    bool sectionFound = false;
    std::size_t header = 0;     // line of the section header
    std::size_t end = 0;        // one past the section's last line
    std::size_t lastEntry = 0;  // last entry line of the section, or the header
    bool keyFound = false;
    std::size_t keyLine = 0;
    std::size_t equals = 0;  // position of '=' in the key's line
};

// Finds the first section named `section` and, if `key` is given, the first
// entry named `key` in it.
Location Locate(const std::vector<std::string>& lines, std::string_view section,
                const std::string* key) {
    Location loc;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (SectionHeader(lines[i], name)) {
            if (loc.sectionFound) break;
            if (EqualsNoCase(name, section)) {
                loc.sectionFound = true;
                loc.header = loc.lastEntry = i;
            }
            continue;
        }
        if (!loc.sectionFound) continue;
        std::size_t equals = 0;
        if (Entry(lines[i], name, equals)) {
            loc.lastEntry = i;
            if (key && !loc.keyFound && EqualsNoCase(name, *key)) {
                loc.keyFound = true;
                loc.keyLine = i;
                loc.equals = equals;
            }
        }
    }
    if (loc.sectionFound) {
        loc.end = loc.header + 1;
        while (loc.end < lines.size()) {
            std::string_view name;
            if (SectionHeader(lines[loc.end], name)) break;
            ++loc.end;
        }
    }
    return loc;
}

std::string LineEndOf(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (HasLineEnd(line))
            return line.size() >= 2 && line[line.size() - 2] == '\r' ? "\r\n" : "\n";
    }
    return "\n";
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces the file at `path` with `bytes`: a temporary file in the same
// folder is written, flushed and renamed over it, so readers see either
// the old or the new file, never a part. The file holds a credential: new
// files get mode 0600, an existing stricter mode is kept.
bool Save(const std::string& path, const std::string& bytes) {
    std::string target = path;
    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat st {};
    bool exists = false;
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            // Follow the link so it keeps pointing at the settings; a dangling
            // link is refused rather than creating a file wherever it points.
            char* resolved = realpath(path.c_str(), nullptr);
            if (resolved == nullptr) return false;
            target = resolved;
            std::free(resolved);
            if (stat(target.c_str(), &st) != 0) return false;
        }
        if (!S_ISREG(st.st_mode)) return false;
        // A file without owner write permission is read-only, as on Windows.
        if ((st.st_mode & S_IWUSR) == 0 || access(target.c_str(), W_OK) != 0) return false;
        mode = st.st_mode & (S_IRUSR | S_IWUSR);
        exists = true;
    } else if (errno != ENOENT) {
        return false;
    }

    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = dir + (dir.back() == '/' ? "" : "/") + "." + base + ".XXXXXX";

    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, bytes) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    if (ok && exists) {
        // Keep the owner when we may (root editing a user's file); otherwise
        // the file simply becomes ours.
        (void)!fchown(fd, st.st_uid, st.st_gid);
    }
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    // Make the rename itself durable.
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

DWORD CopyOut(std::u16string_view value, LPWSTR returned, DWORD size) {
    std::size_t n = value.size();
    if (n > size - 1) {
        n = size - 1;
        // Cut before a surrogate pair rather than through it.
        if (n > 0 && value[n - 1] >= 0xD800 && value[n - 1] <= 0xDBFF && value[n] >= 0xDC00 &&
            value[n] <= 0xDFFF) {
            --n;
        }
    }
    value.copy(returned, n);
    returned[n] = 0;
    return static_cast<DWORD>(n);
}

bool ValidName(std::string_view name) {
    return !name.empty() && !HasLineBreak(name) && name.find_first_of("=[]") == std::string::npos &&
           name.front() != ';' && name.front() != '#';
}

BOOL Write(LPCWSTR appName, LPCWSTR keyName, LPCWSTR string, LPCWSTR fileName) {
    if (appName == nullptr || fileName == nullptr) return FALSE;
    const std::string path = PathOf(fileName);
    const std::string section(Trim(Utf8Of(View(appName))));
    const std::string key(Trim(Utf8Of(View(keyName))));
    const std::string value = Utf8Of(View(string));
    // A line break would let the value write lines of its own into the file.
    if (path.empty() || !ValidName(section) || (keyName && !ValidName(key)) ||
        HasLineBreak(value)) {
        return FALSE;
    }

    IniText ini;
    const LoadResult loaded = Load(path, ini);
    // Never replace a file we could not read: its content would be lost.
    if (loaded == LoadResult::Unreadable) return FALSE;

    std::vector<std::string> lines = SplitLines(ini.text);
    const std::string eol = LineEndOf(lines);
    const Location loc = Locate(lines, section, keyName ? &key : nullptr);

    if (keyName == nullptr) {  // remove the section
        if (!loc.sectionFound) return TRUE;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(loc.header),
                    lines.begin() + static_cast<std::ptrdiff_t>(loc.end));
    } else if (string == nullptr) {  // remove the key
        if (!loc.keyFound) return TRUE;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(loc.keyLine));
    } else if (loc.keyFound) {
        // Keep the line's own spelling of the name and its spacing around '='.
        std::string& line = lines[loc.keyLine];
        std::size_t valueStart = loc.equals + 1;
        while (valueStart < line.size() && IsBlank(line[valueStart])) ++valueStart;
        const std::string_view body = Body(line);
        const std::string ending = line.substr(body.size());
        line = line.substr(0, valueStart) + FormatValue(value) + ending;
    } else if (loc.sectionFound) {
        std::string& after = lines[loc.lastEntry];
        if (!HasLineEnd(after)) after += eol;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(loc.lastEntry) + 1,
                     key + "=" + FormatValue(value) + eol);
    } else {
        if (!lines.empty()) {
            if (!HasLineEnd(lines.back())) lines.back() += eol;
            if (!Trim(Body(lines.back())).empty()) lines.push_back(eol);
        }
        lines.push_back("[" + section + "]" + eol);
        lines.push_back(key + "=" + FormatValue(value) + eol);
    }

    ini.text.clear();
    for (const std::string& line : lines) ini.text += line;
    return Save(path, Encode(ini)) ? TRUE : FALSE;
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR deflt, LPWSTR returned,
                               DWORD size, LPCWSTR fileName) {
    if (returned == nullptr || size == 0) return 0;
    if (appName == nullptr || keyName == nullptr) {
        returned[0] = 0;
        return 0;
    }
    try {
        IniText ini;
        const std::string path = PathOf(fileName);
        if (!path.empty() && Load(path, ini) == LoadResult::Ok) {
            const std::vector<std::string> lines = SplitLines(ini.text);
            const std::string key(Trim(Utf8Of(View(keyName))));
            const Location loc = Locate(lines, Trim(Utf8Of(View(appName))), &key);
            if (loc.keyFound) {
                const std::string_view body = Body(lines[loc.keyLine]);
                return CopyOut(Utf16Of(ValueOf(body.substr(loc.equals + 1))), returned, size);
            }
        }
    } catch (...) {
        // Out of memory on a strange file: fall back to the default.
    }
    return CopyOut(View(deflt), returned, size);
}

BOOL WritePrivateProfileStringW(LPCWSTR appName, LPCWSTR keyName, LPCWSTR string,
                                LPCWSTR fileName) {
    try {
        return Write(appName, keyName, string, fileName);
    } catch (...) {
        return FALSE;  // the file has not been touched
    }
}
