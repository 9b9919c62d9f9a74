// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeySecret.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kovra::server {

namespace {

// The secret file's text length: two hexadecimal digits per byte, so 64 for the 32-byte secret.
constexpr std::size_t kHexLength = KeySecret::kBytes * 2;

// Lower-case hexadecimal, high nibble first: byte 0xA7 gives kDigits[10] then kDigits[7], "a7".
// Used both for the text written to the secret file and for digests.
std::string Hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    return text;
}

// The value of one hexadecimal digit in either case, or -1 for any other character, which
// ReadSecret then takes as a damaged file.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The directory holding path, so it can be synced after the link: "db.secret" gives ".",
// "/db.secret" gives "/", and "/var/k/db.secret" gives "/var/k".
std::string Folder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Loops over partial writes and retries after a signal. It returns false on any other error or on
// a zero-byte write, and leaves errno as the failing call set it.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Permission bits as four octal digits for messages: mode 0100664 prints as "0664".
std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Missing is kept apart from Failed so that Load can choose whether to create the file. Only
// ENOENT from open counts as missing.
enum class ReadOutcome { Read, Missing, Failed };

// The file holds the secret as 64 hexadecimal digits and a line end, so
// that it can be looked at and copied like any small text file.
ReadOutcome ReadSecret(const std::string& path, std::array<unsigned char, KeySecret::kBytes>& out,
                       std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return ReadOutcome::Missing;
        if (error) *error = "cannot read the key secret " + path + ": " + std::strerror(errno);
        return ReadOutcome::Failed;
    }
    // Whoever may write the secret may replace it, and keys stored with
    // theirs would then be spent through this server.
    struct stat st {};
    // The check runs on the open descriptor, so it applies to the very file that is then read. If
    // fstat itself fails, the check is skipped.
    if (::fstat(fd, &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        if (error) {
            *error = "the key secret " + path + " may be written by other users (mode " +
                     ModeText(st.st_mode) +
                     "), so it is not used; make it its owner's: chmod 600 " + path;
        }
        return ReadOutcome::Failed;
    }
    // At most 72 bytes are read, which leaves room for line ends after the 64 digits; anything
    // past that is never looked at.
    char text[kHexLength + 8];
    std::size_t size = 0;
    bool failed = false;
    while (size < sizeof text) {
        const ssize_t n = ::read(fd, text + size, sizeof text - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
    }
    // errno is saved before close can change it; it is used only when the read failed.
    const int readError = errno;
    ::close(fd);
    if (failed) {
        if (error) *error = "cannot read the key secret " + path + ": " + std::strerror(readError);
        return ReadOutcome::Failed;
    }
    while (size > kHexLength && (text[size - 1] == '\n' || text[size - 1] == '\r')) --size;
    bool valid = size == kHexLength;
    // Pairs are decoded high digit first, and the loop stops at the first character that is not a
    // digit.
    for (std::size_t i = 0; valid && i < KeySecret::kBytes; ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        valid = high >= 0 && low >= 0;
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    // The buffer held the secret as text, so it is wiped on every path after the read, whether the
    // content was valid or not.
    OPENSSL_cleanse(text, sizeof text);
    if (!valid) {
        if (error) {
            *error = "the key secret " + path +
                     " is damaged (it must hold 64 hexadecimal digits); restore it from the "
                     "backup of the database";
        }
        return ReadOutcome::Failed;
    }
    return ReadOutcome::Read;
}

// Writes a new secret to a temporary file and links it to its name, which
// fails when another process got there first; that one's secret is then used.
bool CreateSecret(const std::string& path, std::string* error) {
    std::array<unsigned char, KeySecret::kBytes> bytes{};
    // RAND_bytes returns 1 only on success.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        if (error) *error = "cannot make a random key secret";
        return false;
    }
    std::string text = Hex(bytes.data(), bytes.size()) + "\n";
    // The raw bytes are wiped at once because the caller rereads the file and does not use them;
    // the text stays only until it is written.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    // mkostemp replaces the six X's in place. The temporary file therefore sits in the secret's
    // own directory, so the link below stays on one filesystem.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    // Every failure path fills in error and wipes the text. Wiping it a second time after the
    // write does no harm.
    auto fail = [&](const char* what, int err) {
        if (error)
            *error = std::string(what) + " the key secret " + path + ": " + std::strerror(err);
        OPENSSL_cleanse(text.data(), text.size());
        return false;
    };
    if (fd < 0) return fail("cannot create", errno);
    // The data is synced before the link, so the content is on disk before the name can point to
    // it.
    const bool written = WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    const int writeError = errno;
    ::close(fd);
    OPENSSL_cleanse(text.data(), text.size());
    if (!written) {
        ::unlink(temporary.c_str());
        return fail("cannot write", writeError);
    }
    // link refuses a name that already exists, so a secret another process created first is never
    // replaced. EEXIST therefore counts as success, and Load then reads that process's secret. The
    // temporary name is removed either way.
    const bool linked = ::link(temporary.c_str(), path.c_str()) == 0;
    const int linkError = errno;
    ::unlink(temporary.c_str());
    if (!linked && linkError != EEXIST) return fail("cannot create", linkError);
    // The name must last before any key stored with the secret does.
    const int folder = ::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Syncing the directory is best effort: if it cannot be opened, creation still succeeds.
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

}  // namespace

std::string KeySecret::PathFor(const std::string& databasePath) { return databasePath + ".secret"; }

std::optional<KeySecret> KeySecret::Load(const std::string& path, WhenMissing missing,
                                         std::string* error) {
    KeySecret secret;
    // A file that was read, or that failed for any reason other than being missing, decides the
    // result here; only a missing file goes on to the WhenMissing choice.
    switch (ReadSecret(path, secret.m_bytes, error)) {
        case ReadOutcome::Read:
            return secret;
        case ReadOutcome::Failed:
            return std::nullopt;
        case ReadOutcome::Missing:
            break;
    }
    if (missing == WhenMissing::Refuse) {
        if (error) *error = "the key secret " + path + " is missing";
        return std::nullopt;
    }
    // The secret is read back from the file rather than kept from CreateSecret. When another
    // process won the link, this one therefore ends up holding that process's secret.
    if (!CreateSecret(path, error)) return std::nullopt;
    if (ReadSecret(path, secret.m_bytes, error) != ReadOutcome::Read) {
        // A reason set by ReadSecret is kept. "vanished" only covers a file that is missing again
        // between creation and this read.
        if (error && error->empty()) *error = "the key secret " + path + " vanished";
        return std::nullopt;
    }
    return secret;
}

std::string KeySecret::ExposureWarning(const std::string& path) {
    struct stat st {};
    // Only the read bit for other users counts; group read gives no warning. A stat failure, such
    // as a missing file, gives an empty string.
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IROTH) == 0) return {};
    return "the key secret " + path + " is readable by every user (mode " + ModeText(st.st_mode) +
           "), and with it and a copy of the database anyone can test " +
           "guesses at the keys: chmod 600 " + path;
}

// Each copy wipes its own bytes when it is destroyed.
KeySecret::~KeySecret() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }

// HMAC-SHA-256 keyed with the 32 secret bytes over the key text. The 32-byte MAC becomes the
// prefix followed by 64 hexadecimal digits.
std::string KeySecret::Digest(std::string_view key) const {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), m_bytes.data(), static_cast<int>(m_bytes.size()),
              reinterpret_cast<const unsigned char*>(key.data()), key.size(), mac, &size)) {
        return {};
    }
    return std::string(kKeyDigestPrefix) + Hex(mac, size);
}

std::optional<KeySecret> LoadDatabaseSecret(const std::string& path, std::string_view storedCheck,
                                            bool keysNeedSecret, std::string* check,
                                            std::string* error) {
    // The database keeps the secret's digest of a text no key can be (keys
    // have at most 14 characters): it tells a wrong secret from the right one
    // and gives the secret away no more than a stored key does.
    constexpr std::string_view kCheckText = "kovra-server key secret check";
    // Without keys stored with it, any secret will do; the record is then
    // replaced.
    const bool needed = keysNeedSecret;
    // An empty storedCheck skips both comparisons below. A database without secret-bound keys
    // therefore accepts whatever secret Load returns, and its record is rewritten from that
    // secret.
    if (!needed) storedCheck = {};
    // A new secret would make every stored key unknown: with keys that need
    // the old one, its loss stops the service instead.
    std::string why;
    auto secret = KeySecret::Load(
        path, needed ? KeySecret::WhenMissing::Refuse : KeySecret::WhenMissing::Create, &why);
    if (!secret) {
        if (error) {
            *error = why;
            // Advice is added only for the Refuse case, which is recognised by the suffix of
            // Load's message.
            if (needed && why.ends_with(" is missing")) {
                *error +=
                    ", and the keys in the database were stored with it; restore it from the "
                    "backup of the database or copy it from another server of the service (a new "
                    "secret would make every key unknown)";
            }
        }
        return std::nullopt;
    }
    std::string digest = secret->Digest(kCheckText);
    if (digest.empty()) {
        if (error) *error = "cannot use the key secret " + path;
        return std::nullopt;
    }
    // The lengths are compared first because CRYPTO_memcmp reads digest.size() bytes from both
    // sides.
    if (!storedCheck.empty() && storedCheck.size() != digest.size()) {
        if (error) *error = "the database's record of its key secret is damaged";
        return std::nullopt;
    }
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    if (!storedCheck.empty() &&
        CRYPTO_memcmp(storedCheck.data(), digest.data(), digest.size()) != 0) {
        if (error) {
            *error = "the key secret " + path +
                     " does not match the keys in the database, which were stored with another "
                     "secret; every server of one service needs the same --secret-file";
        }
        return std::nullopt;
    }
    // The returned check is this secret's digest of the fixed text. The caller stores it as the
    // database's record.
    if (check) *check = std::move(digest);
    return secret;
}

std::string LegacyKeyDigest(std::string_view key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A plain, unkeyed SHA-256 with no prefix; an empty string when the library fails.
    if (EVP_Digest(key.data(), key.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
    return Hex(digest, size);
}

}  // namespace kovra::server
