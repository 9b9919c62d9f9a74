// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kovra::os {

namespace {

// Wraps an errno value in the generic category, so the codes compare equal to the matching
// std::errc values.
std::error_code Errno(int error) { return {error, std::generic_category()}; }

// The mode a plain creation would get, 0666 less the umask: with umask 022 this is 0644.
mode_t UsualMode() {
    // The umask can only be read by setting it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

std::error_code AtomicFileWriter::Open(const std::filesystem::path& path,
                                       const ReplaceRules& rules) {
    // Drops any temporary left by an earlier Open, so one writer can be opened again, and clears
    // an earlier write failure so it does not carry over.
    Abandon();
    m_error.clear();
    std::filesystem::path target = path;
    mode_t mode = rules.newFileOwnerOnly ? (S_IRUSR | S_IWUSR) : UsualMode();
    struct stat st {};
    bool exists = false;
    // lstat judges the name itself, so a link is seen as a link rather than as what it leads to.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            if (rules.link == ReplaceRules::Link::Refuse) return Errno(ELOOP);
            if (rules.link == ReplaceRules::Link::Follow) {
                // A dangling link is refused rather than creating a file
                // wherever it points.
                char* resolved = ::realpath(path.c_str(), nullptr);
                if (resolved == nullptr) return Errno(errno);
                target = resolved;
                std::free(resolved);
            }
            // With the other link rule, target stays the link's own name and the rename replaces
            // the link. Either way, the checks and mode come from what the link leads to, and a
            // dangling link counts as no file.
            exists = ::stat(target.c_str(), &st) == 0;
        } else {
            exists = true;
        }
    } else if (errno != ENOENT) {
        return Errno(errno);
    }
    if (exists) {
        if (S_ISDIR(st.st_mode)) return Errno(EISDIR);
        if (!S_ISREG(st.st_mode)) return Errno(EINVAL);
        // The file is refused when the rules ask and either its owner write bit is clear or this
        // process may not write it (access judges by the real user).
        if (rules.refuseReadOnly &&
            ((st.st_mode & S_IWUSR) == 0 || ::access(target.c_str(), W_OK) != 0))
            return Errno(EACCES);
        // An existing file passes its mode on. When narrowed, 0644 becomes 0600 and 0444 becomes
        // 0400; otherwise every permission bit is kept, setuid and sticky included.
        mode = rules.narrowToOwner ? st.st_mode & (S_IRUSR | S_IWUSR) : st.st_mode & 07777;
    }

    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // The temporary sits beside the target so that the rename stays within one file system.
    // mkostemp replaces the six X characters and creates the file exclusively.
    std::string temp = (folder / (target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Errno(errno);
    m_handle = fd;
    m_temporary = temp;
    m_target = target;
    // fchmod sets the mode exactly, without the umask. errno is kept before Abandon, whose close
    // and unlink may change it.
    if (::fchmod(fd, mode) != 0) {
        const int error = errno;
        Abandon();
        return Errno(error);
    }
    // Not being allowed to is no failure: the file simply becomes ours.
    if (exists && rules.keepOwner) (void)!::fchown(fd, st.st_uid, st.st_gid);
    return {};
}

std::error_code AtomicFileWriter::Write(std::string_view bytes) {
    // Without an open file, the failure that ended it is returned in preference to EBADF.
    if (m_handle < 0) return m_error ? m_error : Errno(EBADF);
    while (!bytes.empty() && !m_error) {
        const ssize_t n = ::write(static_cast<int>(m_handle), bytes.data(), bytes.size());
        // Partial writes loop on the rest, and a write of zero bytes becomes EIO so the loop
        // cannot spin. A failure stays in m_error, so later Writes and Commit report it and write
        // nothing.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_error = Errno(n < 0 ? errno : EIO);
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return m_error;
}

std::error_code AtomicFileWriter::Commit() {
    if (m_handle < 0) return m_error ? m_error : Errno(EBADF);
    std::error_code error = m_error;
    const int fd = static_cast<int>(m_handle);
    // The data is synced before the rename, so the target name is never given content that exists
    // only in memory.
    if (!error && ::fsync(fd) != 0) error = Errno(errno);
    if (::close(fd) != 0 && !error) error = Errno(errno);
    m_handle = -1;
    if (!error && ::rename(m_temporary.c_str(), m_target.c_str()) != 0) error = Errno(errno);
    // After a failure in flush, close or rename, or an earlier write failure, the temporary is
    // removed and the target left untouched; the first failure is returned.
    if (error) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
        return error;
    }
    m_temporary.clear();
    // The rename itself reaches the disk with the folder's entry.
    const std::filesystem::path folder =
        m_target.has_parent_path() ? m_target.parent_path() : std::filesystem::path(".");
    // A failure to sync the folder is not reported, since the new file is already in place.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// Closes and removes an uncommitted temporary. After Commit both are already cleared, so this does
// nothing.
void AtomicFileWriter::Abandon() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
    m_handle = -1;
    if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
    m_temporary.clear();
}

}  // namespace kovra::os
