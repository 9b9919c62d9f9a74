// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsFile.h"

#include <windows.h>

namespace kovra {

namespace {

// The program's UTF-16 as the system's calls take it, terminated.
std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// Larger than any settings file the program reads (the INI rules elsewhere
// read 4 MiB at most): a bound for the growing buffer, never reached in use.
constexpr DWORD kMaxValueUnits = DWORD{1} << 22;

// Starts a missing file with the UTF-16LE byte-order mark, so that the
// system writes what follows as UTF-16LE and every key survives; without it
// the system writes the ANSI code page. Only a new file: another process
// may have made one meanwhile, and an existing file keeps its encoding.
// The file takes the access list its folder passes on. False when the file
// could not be made; *made tells whether this call made it.
bool StartUnicodeFile(const std::wstring& name, bool* made) {
    *made = false;
    const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_EXISTS;
    static constexpr unsigned char kByteOrderMark[] = {0xFF, 0xFE};
    DWORD written = 0;
    const bool ok = ::WriteFile(file, kByteOrderMark, sizeof kByteOrderMark, &written, nullptr) &&
                    written == sizeof kByteOrderMark;
    ::CloseHandle(file);
    if (!ok) {
        ::DeleteFileW(name.c_str());
        return false;
    }
    *made = true;
    return true;
}

}  // namespace

std::u16string ReadSetting(std::u16string_view file, std::u16string_view section,
                           std::u16string_view key) {
    const std::wstring name = Wide(file), sectionName = Wide(section), keyName = Wide(key);
    // The system cuts a value to the buffer and then returns size - 1: a
    // shorter return is the whole value.
    std::wstring buffer(256, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD n = ::GetPrivateProfileStringW(sectionName.c_str(), keyName.c_str(), L"",
                                                   buffer.data(), size, name.c_str());
        if (n < size - 1 || size >= kMaxValueUnits)
            return std::u16string(buffer.begin(), buffer.begin() + n);
        buffer.assign(std::size_t{size} * 2, L'\0');
    }
}

bool WriteSetting(std::u16string_view file, std::u16string_view section, std::u16string_view key,
                  std::optional<std::u16string_view> value) {
    const std::wstring name = Wide(file), sectionName = Wide(section), keyName = Wide(key);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    // A read-only file is left alone, also where the system's write would
    // go through (Wine run by root writes into a file without write
    // permission).
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return false;
    if (!value) {
        // Nothing to remove from a file that is not there, and no file to
        // make for it.
        if (attributes == INVALID_FILE_ATTRIBUTES) return true;
        return ::WritePrivateProfileStringW(sectionName.c_str(), keyName.c_str(), nullptr,
                                            name.c_str()) != 0;
    }
    // A line break would end the entry and start another one; the system
    // would end the value at a NUL and store less than was asked.
    if (value->find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos)
        return false;
    bool made = false;
    if (!StartUnicodeFile(name, &made)) return false;
    const std::wstring text = Wide(*value);
    if (::WritePrivateProfileStringW(sectionName.c_str(), keyName.c_str(), text.c_str(),
                                     name.c_str()) != 0)
        return true;
    // A failed first write leaves no file behind, as if never tried.
    if (made) ::DeleteFileW(name.c_str());
    return false;
}

}  // namespace kovra
