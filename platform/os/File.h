// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a small file whole, judging and making a file for its owner
// alone, without being held up or led elsewhere by what stands in the
// file's place.
// Implemented in posix/File.cpp and win32/File.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace kovra::os {

enum class ReadResult { Ok, Missing, Unreadable };

// The bytes of the regular file at path (a link is followed, as opening
// it does), at most maxSize of them. Missing when neither it nor its folder
// exists; Unreadable for a larger file, anything but a regular file (a FIFO
// or a device is never waited for) or a failed read.
ReadResult ReadWholeFile(const std::filesystem::path& path, std::size_t maxSize,
                         std::string& bytes);

// What a file is, judged on the name itself: a symbolic link (on Windows
// any reparse point) is what it is, never what it leads to.
struct FileFacts {
    bool regular = false;       // a regular file: no link, folder, device or pipe
    bool ours = false;          // the process's user owns it (Windows: not asked)
    unsigned long links = 0;    // the names it has (hard links)
    bool othersMayUse = false;  // its group or others have a permission (POSIX)
    std::uint64_t volume = 0;   // with index, which file it is
    std::uint64_t index = 0;
    bool SameFile(const FileFacts& other) const {
        return volume == other.volume && index == other.index;
    }
};

// A file held by its name without being opened for reading or writing, so
// that a device is never touched and closing it drops none of the
// process's locks on the file (a POSIX lock goes with any descriptor's
// close): O_PATH | O_NOFOLLOW, or a handle with no access that opens the
// reparse point itself. While it is held the name's file is judged; what
// is opened afterwards can be compared with it.
class HeldFile {
public:
    explicit HeldFile(const std::filesystem::path& path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    // Why it could not be held (no_such_file_or_directory when nothing is
    // there); empty when it is.
    std::error_code error() const { return m_error; }
    std::error_code Facts(FileFacts& facts) const;

private:
    std::intptr_t m_handle = -1;  // a descriptor, or a HANDLE
    std::error_code m_error;
};

// The facts of what is at path now, without following a link; an error
// when nothing is.
std::error_code FactsOf(const std::filesystem::path& path, FileFacts& facts);

// Makes path for its owner alone when nothing is there (a link there, even
// a dangling one, counts: file_exists), and closes it at once: a new file
// has no locks to lose. Windows files take their folder's permissions.
std::error_code CreateOwnerOnlyFile(const std::filesystem::path& path);

// Makes the file at path its owner's alone (0600), if it
// is still the one described: opened without following a link or waiting
// (a FIFO), and closed, which drops this process's POSIX locks on it, so
// call it before anything locks it. Nothing to do on Windows.
void NarrowToOwner(const std::filesystem::path& path, const FileFacts& expected);

}  // namespace kovra::os
