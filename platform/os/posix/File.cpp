// SPDX-License-Identifier: GPL-3.0-or-later
#include "File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kovra::os {

ReadResult ReadWholeFile(const std::filesystem::path& path, std::size_t maxSize,
                         std::string& bytes) {
    // The file is read in 8 KiB chunks until end of file, and bytes holds nothing unless the
    // result is Ok.
    bytes.clear();
    // Non-blocking, so that a FIFO in the file's place cannot hang us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // ENOTDIR, some part of the path being no folder, counts as missing, like ENOENT. Any
        // other failure, EACCES for one, is Unreadable.
        return (errno == ENOENT || errno == ENOTDIR) ? ReadResult::Missing : ReadResult::Unreadable;
    }
    struct stat st {};
    // Type and size are judged on the opened descriptor itself, so what was checked is what is
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > maxSize) {
        ::close(fd);
        return ReadResult::Unreadable;
    }
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // The limit is checked again while reading, since the file may grow after fstat. With
        // maxSize 100 and 90 bytes at fstat, growth to 101 gives Unreadable and empties bytes.
        if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > maxSize) {
            ::close(fd);
            bytes.clear();
            return ReadResult::Unreadable;
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadResult::Ok;
}

namespace {

std::error_code Errno() { return {errno, std::generic_category()}; }

// othersMayUse is any group or other permission bit (077). volume and index are the device and
// inode numbers.
void FactsFrom(const struct stat& st, FileFacts& facts) {
    facts.regular = S_ISREG(st.st_mode);
    facts.ours = st.st_uid == ::geteuid();
    facts.links = static_cast<unsigned long>(st.st_nlink);
    facts.othersMayUse = (st.st_mode & 077) != 0;
    facts.volume = static_cast<std::uint64_t>(st.st_dev);
    facts.index = static_cast<std::uint64_t>(st.st_ino);
}

}  // namespace

HeldFile::HeldFile(const std::filesystem::path& path) {
    // O_PATH with O_NOFOLLOW holds a link itself rather than its target. A failure is kept for
    // Facts and error().
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) m_error = Errno();
    m_handle = fd;
}

HeldFile::~HeldFile() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

std::error_code HeldFile::Facts(FileFacts& facts) const {
    facts = FileFacts{};
    // A name that was never held returns the reason, with facts left at their defaults.
    if (m_handle < 0) return m_error;
    struct stat st {};
    if (::fstat(static_cast<int>(m_handle), &st) != 0) return Errno();
    FactsFrom(st, facts);
    return {};
}

std::error_code FactsOf(const std::filesystem::path& path, FileFacts& facts) {
    facts = FileFacts{};
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return Errno();
    FactsFrom(st, facts);
    return {};
}

std::error_code CreateOwnerOnlyFile(const std::filesystem::path& path) {
    // O_EXCL makes this fail with EEXIST when anything is at the name, a link included. The umask
    // may narrow 0600 but never widen it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Errno();
    ::close(fd);
    return {};
}

void NarrowToOwner(const std::filesystem::path& path, const FileFacts& expected) {
    // O_NONBLOCK keeps a FIFO from holding up the open. O_RDWR fails on a folder, and any failure
    // leaves the mode as it was.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    FileFacts opened;
    if (::fstat(fd, &st) == 0) {
        FactsFrom(st, opened);
        // The mode is changed only when the device and inode match expected, so a file swapped in
        // at the name after it was judged is left alone.
        if (opened.SameFile(expected)) ::fchmod(fd, 0600);
    }
    ::close(fd);
}

}  // namespace kovra::os
