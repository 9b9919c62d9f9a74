// SPDX-License-Identifier: GPL-3.0-or-later
// The clipboard's text (CF_UNICODETEXT). This build reads no barcodes, so
// it takes no pictures from the clipboard: the program says so when a
// picture is pasted.
#include "Clipboard.h"

#include "WinTypes.h"

namespace kovra::platform {

std::u16string ClipboardText() {
    std::u16string text;
    if (!::IsClipboardFormatAvailable(CF_UNICODETEXT) || !::OpenClipboard(nullptr)) return text;
    if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* units = static_cast<const WCHAR*>(::GlobalLock(data))) {
            // Within the block, whatever its end holds.
            const std::size_t capacity = ::GlobalSize(data) / sizeof(WCHAR);
            std::size_t n = 0;
            while (n < capacity && units[n] != 0) ++n;
            text.assign(AsU16cstr(units), n);
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return text;
}

std::string ClipboardPicture() { return {}; }

}  // namespace kovra::platform
