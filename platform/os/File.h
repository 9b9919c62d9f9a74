// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a small file whole, and making a file for its owner alone,
// without being held up or led elsewhere by what stands in the file's place.
// Implemented in posix/File.cpp and win32/File.cpp.
#pragma once

#include <cstddef>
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

// Creates path when missing, for its owner alone, never through a symbolic
// link (or reparse point) in its place (too_many_symbolic_link_levels); an
// existing file of ours loses any permission of its group and others.
std::error_code MakeOwnerOnlyFile(const std::filesystem::path& path);

}  // namespace kovra::os
