// SPDX-License-Identifier: GPL-3.0-or-later
#include "TempDir.h"

namespace kovra::test {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) : m_path(MakeTempDir(prefix)) {}

// Owner rights are added to the top folder first, then to each directory as the iterator reaches
// it, before it goes inside. This lets it enter folders a test locked, so remove_all can delete
// everything. Symlinked directories are skipped, so nothing outside is changed. Errors are ignored
// because a destructor must not throw.
TempDir::~TempDir() {
    std::error_code ignored;
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(m_path, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(m_path, ignored);
}

// The previous directory is read before the change; if the change throws, no object exists to
// restore it.
CurrentDirectory::CurrentDirectory(const fs::path& folder) : m_previous(fs::current_path()) {
    fs::current_path(folder);
}

CurrentDirectory::~CurrentDirectory() {
    std::error_code ignored;
    fs::current_path(m_previous, ignored);
}

}  // namespace kovra::test
