// SPDX-License-Identifier: GPL-3.0-or-later
// Writing a file atomically: the bytes go to a temporary file beside it,
// which is flushed to the disk and then put in the file's place in one
// step, so that a reader sees the old file or the new one, never a part,
// and a failure (a full disk, a refused rename) leaves the old file whole.
// One writer with one set of rules for every file the program replaces;
// what differs between them is said by ReplaceRules.
//
// The temporary file is "NAME.XXXXXX" in the file's folder (the same file
// system, so the last step is a rename), by the name that --output's manual
// gives it; six random characters (hexadecimal digits on Windows). Errors are the system's, with the
// common ones as std::errc (permission_denied, no_space_on_device, ...).
// Implemented in posix/AtomicFile.cpp (mkostemp, fsync, rename, and fsync
// of the folder) and win32/AtomicFile.cpp (CreateFileW, FlushFileBuffers,
// MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
// ReplaceFileAtomically, the same on both, in AtomicFile.cpp.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace kovra::os {

struct ReplaceRules {
    // A symbolic link (on Windows any reparse point) in the file's place.
    enum class Link {
        Replace,  // the link itself is replaced by the new file
        Follow,   // its target is replaced and the link stays; a dangling one is refused
        Refuse,   // too_many_symbolic_link_levels
    };
    Link link = Link::Replace;

    // The permissions of a new file: the usual ones (0666 less the umask),
    // or the owner's alone (0600, whatever the umask). Windows files take
    // their folder's inherited permissions either way.
    bool newFileOwnerOnly = false;
    // An existing file's permissions: kept, or narrowed to the owner's read
    // and write bits (a looser mode is dropped, a stricter one kept).
    bool narrowToOwner = false;
    // An existing file the owner may not write (read-only, as Windows
    // marks it) is refused with permission_denied instead of replaced.
    bool refuseReadOnly = false;
    // An existing file keeps its owner and group where the system lets us
    // (root writing a user's file); otherwise it becomes ours.
    bool keepOwner = false;
};

class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    // Whatever was not committed is removed.
    ~AtomicFileWriter();

    // Checks the file's place under the rules and makes the temporary file.
    // Anything but a regular file (or a link, by the rules) in the place is
    // refused: a folder with is_a_directory, anything else with
    // invalid_argument.
    std::error_code Open(const std::filesystem::path& path, const ReplaceRules& rules);
    std::error_code Write(std::string_view bytes);
    // Flushes to the disk and puts the file in place. The temporary file is
    // gone afterwards whether it succeeded or not.
    std::error_code Commit();
    // Removes the temporary file; the old file stays as it was.
    void Abandon();

    // The temporary file while one is open (empty otherwise), for a caller
    // that must remove it from a signal handler.
    const std::filesystem::path& TemporaryPath() const { return m_temporary; }

private:
    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    std::intptr_t m_handle = -1;  // a descriptor, or a HANDLE
    std::error_code m_error;      // the first failed Write
};

// Open, Write and Commit in one.
std::error_code ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                      const ReplaceRules& rules);

}  // namespace kovra::os
