// SPDX-License-Identifier: GPL-3.0-or-later
#include "ResultFile.h"

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "AtomicFile.h"
#include "Encoding.h"

namespace kovra {

namespace {

// The reason of a failed file operation, as the person reads it.
std::u16string Reason(const std::error_code& error) {
    // Each test compares with a portable std::errc condition, so it matches whatever code the
    // platform uses for that condition; the first match wins, and anything not listed falls
    // through to the system's own message at the end.
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return u"没有写入该位置的权限";
#ifdef EDQUOT  // a quota is a full disk to the person (no such code on Windows)
    // std::errc has no condition for a quota, so EDQUOT is compared by value within the generic
    // category and given the same words as a full disk.
    if (error.category() == std::generic_category() && error.value() == EDQUOT)
        return u"磁盘空间不足";
#endif
    if (error == std::errc::no_space_on_device) return u"磁盘空间不足";
    if (error == std::errc::read_only_file_system) return u"该位置是只读的";
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
        return u"文件夹不存在";
    if (error == std::errc::is_a_directory) return u"该名称是一个文件夹";
    if (error == std::errc::filename_too_long) return u"文件名太长";
    return u"系统错误 " + FromUtf8(error.message());
}

}  // namespace

std::string ResultFileBytes(std::u16string_view text) {
    std::u16string lf;
    lf.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR followed by LF is taken as one break: "a\r\nb\rc\n" becomes "a\nb\nc\n", and a lone
        // LF goes through the else branch unchanged.
        if (text[i] == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            lf += u'\n';
        } else {
            lf += text[i];
        }
    }
    return ToUtf8(std::move(lf));
}

os::ReplaceRules ResultFileRules(bool keyed) {
    os::ReplaceRules rules;
    rules.link = os::ReplaceRules::Link::Replace;
    // Only the link rule and the owner-only rule are set; every other rule stays as a
    // default-constructed ReplaceRules has it.
    rules.newFileOwnerOnly = keyed;
    return rules;
}

std::u16string SaveFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                  bool keyed) {
    // The error_code is turned into words only when it is set, so an empty result is the one sign
    // of success.
    if (const std::error_code error =
            os::ReplaceFileAtomically(path, bytes, ResultFileRules(keyed)))
        return Reason(error);
    return {};
}

}  // namespace kovra
