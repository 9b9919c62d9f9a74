// SPDX-License-Identifier: GPL-3.0-or-later
#include "IniFile.h"

#include <vector>

#include "Encoding.h"
#include "os/File.h"

namespace kovra {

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
    return ToUtf8(std::move(wide));
}

std::string Encode(const IniText& ini) {
    switch (ini.encoding) {
        case FileEncoding::Utf8:
            return ini.text;
        case FileEncoding::Utf8Bom:
            return "\xEF\xBB\xBF" + ini.text;
        case FileEncoding::Utf16Le: {
            const std::u16string wide = FromUtf8(ini.text);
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

bool ValidName(std::string_view name) {
    return !name.empty() && !HasLineBreak(name) && name.find_first_of("=[]") == std::string::npos &&
           name.front() != ';' && name.front() != '#';
}

IniRead Load(const std::filesystem::path& path, IniText& ini) {
    std::string bytes;
    switch (os::ReadWholeFile(path, kMaxFileSize, bytes)) {
        case os::ReadResult::Ok:
            break;
        case os::ReadResult::Missing:
            return IniRead::Missing;
        case os::ReadResult::Unreadable:
            return IniRead::Unreadable;
    }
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
    return IniRead::Found;
}

}  // namespace

std::filesystem::path IniFilePath(std::u16string_view windowsName) {
    // Through UTF-8 (char8_t, so that Windows does not take it for its
    // ANSI code page): a lone surrogate becomes U+FFFD instead of failing.
    const std::string utf8 = ToUtf8(std::u16string(windowsName));
    std::u8string name(utf8.begin(), utf8.end());
    for (char8_t& c : name) {
        if (c == u8'\\') c = u8'/';
    }
    return std::filesystem::path(name);
}

IniRead ReadIniValue(const std::filesystem::path& file, std::u16string_view section,
                     std::u16string_view key, std::u16string& value) {
    IniText ini;
    if (file.empty()) return IniRead::Missing;
    const IniRead loaded = Load(file, ini);
    if (loaded != IniRead::Found) return loaded;
    const std::vector<std::string> lines = SplitLines(ini.text);
    const std::string keyName(Trim(ToUtf8(std::u16string(key))));
    const Location loc = Locate(lines, Trim(ToUtf8(std::u16string(section))), &keyName);
    if (!loc.keyFound) return IniRead::Missing;
    const std::string_view body = Body(lines[loc.keyLine]);
    value = FromUtf8(std::string(ValueOf(body.substr(loc.equals + 1))));
    return IniRead::Found;
}

bool WriteIniValue(const std::filesystem::path& file, std::u16string_view sectionName,
                   std::optional<std::u16string_view> keyName,
                   std::optional<std::u16string_view> string, const os::ReplaceRules& rules) {
    const std::string section(Trim(ToUtf8(std::u16string(sectionName))));
    const std::string key(keyName ? Trim(ToUtf8(std::u16string(*keyName))) : std::string_view());
    const std::string value = string ? ToUtf8(std::u16string(*string)) : std::string();
    // A line break would let the value write lines of its own into the file.
    if (file.empty() || !ValidName(section) || (keyName && !ValidName(key)) ||
        HasLineBreak(value)) {
        return false;
    }

    IniText ini;
    // Never replace a file we could not read: its content would be lost.
    if (Load(file, ini) == IniRead::Unreadable) return false;

    std::vector<std::string> lines = SplitLines(ini.text);
    const std::string eol = LineEndOf(lines);
    const Location loc = Locate(lines, section, keyName ? &key : nullptr);

    if (!keyName) {  // remove the section
        if (!loc.sectionFound) return true;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(loc.header),
                    lines.begin() + static_cast<std::ptrdiff_t>(loc.end));
    } else if (!string) {  // remove the key
        if (!loc.keyFound) return true;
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
    return !os::ReplaceFileAtomically(file, Encode(ini), rules);
}

}  // namespace kovra
