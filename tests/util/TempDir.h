// SPDX-License-Identifier: GPL-3.0-or-later
// A fresh folder under the system's temporary folder, removed with all in it
// at the end; and the current directory changed for a while (where the
// program keeps ".\config.ini").
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kovra::test {

// <temporary folder>/<prefix>-XXXXXX, made for the caller alone; throws
// when it cannot be made. One source per system (posix/, win32/).
std::filesystem::path MakeTempDir(std::string_view prefix);

class TempDir {
public:
    // <temporary folder>/<prefix>-XXXXXX; throws when it cannot be made.
    explicit TempDir(std::string_view prefix = "kovra-test");
    // Gives back the permissions a test took away, so that all can go.
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string File(std::string_view name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Makes the folder the current directory until its end, then the one before.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::filesystem::path& folder);
    ~CurrentDirectory();
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    std::filesystem::path m_previous;
};

}  // namespace kovra::test
