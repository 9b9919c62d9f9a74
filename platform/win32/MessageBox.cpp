// SPDX-License-Identifier: GPL-3.0-or-later
// AfxMessageBox: the system's message box, owned by the running dialog,
// unless a test answers it (SetMessageBoxHandler).
#include <string>
#include <utility>
#include <vector>

#include "Afx.h"
#include "Seams.h"
#include "Window.h"

namespace kovra::platform {
namespace {

MessageBoxHandler& BoxHandler() {
    static MessageBoxHandler handler;
    return handler;
}

// A box's buttons, left to right, as the system lays them out.
std::vector<int> ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {IDOK, IDCANCEL};
        case MB_ABORTRETRYIGNORE:
            return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL:
            return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO:
            return {IDYES, IDNO};
        case MB_RETRYCANCEL:
            return {IDRETRY, IDCANCEL};
        case MB_CANCELTRYCONTINUE:
            return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
        default:
            return {IDOK};
    }
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    return std::exchange(BoxHandler(), std::move(handler));
}

int MessageBoxDefaultAnswer(UINT type) {
    const std::vector<int> buttons = ButtonsOf(type);
    // MB_DEFBUTTONn counts from the left; beyond the last button the first
    // is the default.
    const std::size_t n = (type & MB_DEFMASK) >> 8;
    return buttons[n < buttons.size() ? n : 0];
}

}  // namespace kovra::platform

using namespace kovra::platform;

int AfxMessageBox(const char16_t* lpszText, UINT nType, UINT) {
    // Owned by the dialog that is running, as MFC picks the owner.
    HWND owner = win32::ActiveModal();
    if (!owner) owner = ::GetActiveWindow();
    const char16_t* caption = AfxGetAppName();
    if (BoxHandler()) {
        const MessageBoxCall call{owner, std::u16string(lpszText ? lpszText : u""),
                                  std::u16string(caption), nType};
        // A copy: the handler may replace itself.
        MessageBoxHandler handler = BoxHandler();
        return handler(call);
    }
    return ::MessageBoxW(owner, AsWcstr(lpszText ? lpszText : u""), AsWcstr(caption), nType);
}
