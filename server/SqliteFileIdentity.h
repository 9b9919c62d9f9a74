// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the path a store opened still names the file it has open: a file
// replaced (mv) or removed under the servers is told from the one they use.
#pragma once

#include <optional>
#include <string>

#include "SqliteStore.h"

namespace kovra::server::sqlite {

// The identity of the file the path names now; nothing when there is none.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// The identity of the file a connection has open: the path's, once SQLite
// confirms that the path still names the file it opened (its inode).
std::optional<FileIdentity> OpenFileIdentity(sqlite3* db, const std::string& path);

// Whether the path still names the file opened.
bool StillThere(const std::string& path, const std::optional<FileIdentity>& opened);

}  // namespace kovra::server::sqlite
