// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyFile.h"

#include <algorithm>
#include <string_view>

#include "CommandLineMessages.h"
#include "Encoding.h"
#include "FileAccess.h"
#include "InputFile.h"
#include "LookupRequest.h"

namespace kovra::cli {

namespace {

constexpr std::size_t kMaxKeyFileBytes = 4096;

// White space as Qt's QChar::isSpace has it: the lines after a key file's
// first may hold nothing else.
bool IsBlank(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
               c == 0x205F || c == 0x3000;
    });
}

}  // namespace

bool KeyFileGuarded(FILE* file, const std::string& name, std::string& why) {
    // Unknown for a pipe, and on Windows, where a file has no mode bits.
    const os::OthersAccess others = os::AccessOfOthers(file);
    if (!others.known) return true;
    if (others.mayWrite) {
        why =
            name + " may be changed by other users (mode " + others.mode + "); chmod go-w " + name;
        return false;
    }
    if (others.mayRead)
        Complain("warning: the key file " + name + " is readable by other users (mode " +
                 others.mode + "); chmod 600 " + name);
    return true;
}

std::optional<std::u16string> ReadKeyFile(const std::string& name, std::string& why) {
    std::optional<std::string> bytes = ReadInput(name, kMaxKeyFileBytes, why, true);
    if (!bytes) return std::nullopt;
    const std::string shown = name == "-" ? "standard input" : name;
    std::string_view text = *bytes;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Malformed bytes decode to U+FFFD, which no key holds either.
    const std::u16string decoded = FromUtf8(std::string(text));
    if (decoded.find_first_of(std::u16string_view(u"\uFFFD\0", 2)) != std::u16string::npos) {
        why = shown + " is not UTF-8 text";
        return std::nullopt;
    }
    const std::u16string_view all = decoded;
    // The first line ends at LF, CR LF or a lone CR, as a batch file's do.
    const std::size_t firstEnd = std::min(all.find_first_of(u"\r\n"), all.size());
    const std::u16string_view key = all.substr(0, firstEnd);
    if (firstEnd < all.size() && !IsBlank(all.substr(firstEnd + 1))) {
        why = shown + " holds more than one line; the key goes alone on the first";
        return std::nullopt;
    }
    if (key.empty()) {
        why = shown + " holds no key";
        return std::nullopt;
    }
    if (key.size() > kMaxKeyUnits) {
        why = "the key in " + shown + " is longer than " + std::to_string(kMaxKeyUnits) +
              " characters";
        return std::nullopt;
    }
    return std::u16string(key);
}

}  // namespace kovra::cli
