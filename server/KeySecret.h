// SPDX-License-Identifier: GPL-3.0-or-later
// The secret that query keys are stored with: the key of an HMAC-SHA-256 of
// each query key, 32 random bytes in a file of its own beside the database.
// Keys have at most 14 characters, so a plain digest in a copied database
// would let anyone test guesses at speed; without the secret it does not.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kovra::server {

// How a stored key digest made with the secret begins. Rows without it hold
// the plain SHA-256 that earlier versions stored.
inline constexpr std::string_view kKeyDigestPrefix = "hmac-sha256:";

class KeySecret {
public:
    static constexpr std::size_t kBytes = 32;

    // "<database>.secret": it goes wherever the database goes, backups included.
    static std::string PathFor(const std::string& databasePath);

    // What to warn of when every user may read the file (as ssh warns of a
    // private key others can read); empty when they may not, or it is
    // missing.
    static std::string ExposureWarning(const std::string& path);

    enum class WhenMissing { Create, Refuse };

    // Reads the secret from its file. A missing file is created with a new
    // random secret (atomically: of two processes starting at once, both end
    // up with the same one) or, with Refuse, is an error. A file that users
    // other than its owner may write is refused. Null and the reason in
    // error when the secret cannot be had; the secret never goes into it.
    static std::optional<KeySecret> Load(const std::string& path, WhenMissing missing,
                                         std::string* error);

    KeySecret(const KeySecret& other) = default;
    KeySecret& operator=(const KeySecret& other) = default;
    ~KeySecret();

    // "hmac-sha256:" and the lower-case hexadecimal HMAC-SHA-256 of the key;
    // empty when the library fails.
    std::string Digest(std::string_view key) const;

private:
    KeySecret() = default;
    std::array<unsigned char, kBytes> m_bytes{};
};

// The secret of a database: read from path, created when missing while no
// key needs it, and, while keys need it, checked against what the database
// holds. storedCheck is the database's record of the secret its keys were
// stored with (empty when it has none); keysNeedSecret whether keys stored
// with a secret exist. On success, check holds the record the database
// should hold from then on.
std::optional<KeySecret> LoadDatabaseSecret(const std::string& path, std::string_view storedCheck,
                                            bool keysNeedSecret, std::string* check,
                                            std::string* error);

// The lower-case hexadecimal SHA-256 of the key, as earlier versions stored
// it; only to find and replace such rows.
std::string LegacyKeyDigest(std::string_view key);

}  // namespace kovra::server
