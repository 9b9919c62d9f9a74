// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "Encoding.h"

namespace kovra {

namespace {

// The reason of a failed file operation, as the person reads it.
std::u16string Reason(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return u"没有写入该位置的权限";
        case ENOSPC:
        case EDQUOT:
            return u"磁盘空间不足";
        case EROFS:
            return u"该位置是只读的";
        case ENOENT:
        case ENOTDIR:
            return u"文件夹不存在";
        case EISDIR:
            return u"该名称是一个文件夹";
        case ENAMETOOLONG:
            return u"文件名太长";
        default: {
            const std::string text = std::strerror(error);
            return u"系统错误 " + std::u16string(text.begin(), text.end());
        }
    }
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string ResultFileBytes(std::u16string_view text) {
    std::u16string lf;
    lf.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            lf += u'\n';
        } else {
            lf += text[i];
        }
    }
    return ToUtf8(std::move(lf));
}

unsigned NewResultFileMode(bool keyed) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return (keyed ? 0600U : 0666U) & ~static_cast<unsigned>(mask);
}

std::u16string SaveFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                  bool keyed) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string tmp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return Reason(errno);

    // A replaced file keeps its permissions; a new one gets those of a new
    // file of results.
    struct stat existing {};
    mode_t mode;
    if (::stat(path.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return Reason(EISDIR);
        }
        mode = existing.st_mode & 07777;
    } else {
        mode = static_cast<mode_t>(NewResultFileMode(keyed));
    }

    int error = 0;
    if (::fchmod(fd, mode) != 0 || !WriteAll(fd, bytes) || ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(tmp.c_str());
        return Reason(error);
    }
    // The rename itself reaches the disk with the folder's entry.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace kovra
