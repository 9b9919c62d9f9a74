// SPDX-License-Identifier: GPL-3.0-or-later
#include "SqliteFileIdentity.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace kovra::server::sqlite {

// A path that names another file now than it did was replaced (mv).
std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

// The identity of the file a connection has open: the path's, once SQLite
// confirms that the path still names the file it opened (its inode).
std::optional<FileIdentity> OpenFileIdentity(sqlite3* db, const std::string& path) {
    const auto identity = IdentityOf(path);
    int moved = 1;
    if (!identity ||
        sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved) {
        return std::nullopt;
    }
    return identity;
}

bool StillThere(const std::string& path, const std::optional<FileIdentity>& opened) {
    return opened && IdentityOf(path) == opened;
}

}  // namespace kovra::server::sqlite
