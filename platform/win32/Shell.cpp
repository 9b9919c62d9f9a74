// SPDX-License-Identifier: GPL-3.0-or-later
// The shell's "open" verb for the program's text, through the test's
// opener when one is set.
#include <string>
#include <string_view>
#include <utility>

#include "Seams.h"
#include "ShellApi.h"

namespace kovra::platform {
namespace {

UrlOpener& Opener() {
    static UrlOpener opener;
    return opener;
}

}  // namespace

UrlOpener SetUrlOpener(UrlOpener opener) { return std::exchange(Opener(), std::move(opener)); }

}  // namespace kovra::platform

using namespace kovra::platform;

HINSTANCE ShellExecuteW(HWND owner, const char16_t* operation, const char16_t* file,
                        const char16_t* parameters, const char16_t* directory, int showCmd) {
    if (Opener()) {
        auto result = [](bool ok) {
            return reinterpret_cast<HINSTANCE>(static_cast<UINT_PTR>(ok ? 42 : SE_ERR_NOASSOC));
        };
        const std::u16string_view verb = operation ? operation : u"";
        if (!file || (!verb.empty() && verb != u"open")) return result(false);
        // A copy: the opener may replace itself.
        UrlOpener opener = Opener();
        return result(opener(std::u16string(file)));
    }
    return ::ShellExecuteW(owner, AsWcstr(operation), AsWcstr(file), AsWcstr(parameters),
                           AsWcstr(directory), showCmd);
}
