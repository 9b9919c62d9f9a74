// SPDX-License-Identifier: GPL-3.0-or-later
#include "Stream.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>

#include "Wide.h"

namespace kovra::os {

namespace {

HANDLE HandleOf(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
}

}  // namespace

std::FILE* OpenStream(const std::string& name, const char* mode) {
    if (name.find('\0') != std::string::npos) {
        errno = EINVAL;
        return nullptr;
    }
    return ::_wfopen(WideOf(name).c_str(), WideOf(mode).c_str());
}

std::FILE* OpenRegularFileForReading(const std::string& name) {
    const std::wstring wide = WideOf(name);
    // Opening a folder fails with EACCES on Windows; say what it is.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return nullptr;
    }
    std::FILE* file = OpenStream(name, "rb");
    if (!file) return nullptr;
    // A pipe, a console or a device (NUL, CON, COM1) is not a file's data.
    if (::GetFileType(HandleOf(file)) != FILE_TYPE_DISK) {
        std::fclose(file);
        errno = 0;
        return nullptr;
    }
    return file;
}

bool IsTerminal(std::FILE* stream) {
    if (!stream) return false;
    // _isatty holds NUL for a terminal too: a console answers GetConsoleMode.
    DWORD mode = 0;
    const HANDLE h = HandleOf(stream);
    return ::GetFileType(h) == FILE_TYPE_CHAR && ::GetConsoleMode(h, &mode) != 0;
}

void UseBinaryStandardStreams() {
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

}  // namespace kovra::os
