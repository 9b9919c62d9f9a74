// SPDX-License-Identifier: GPL-3.0-or-later
// The control factory: a dialog template's window class to its control.
#include "Controls.h"

#include <QString>
#include <string_view>

#include "CommCtrl.h"

namespace kovra::platform {

namespace {

// Compares without regard to case for ASCII only: A to Z are folded, so "BUTTON" matches
// u"Button". A null name never matches.
bool SameClass(LPCWSTR a, std::u16string_view b) {
    if (!a) return false;
    std::u16string_view s(a);
    if (s.size() != b.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto lower = [](char16_t c) {
            return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
        };
        if (lower(s[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// The id is cut to a WORD in the low half of wParam, with the code in the high half. lParam
// carries the control's own handle.
void SendCommand(HWND control, WORD code) {
    SendMessageW(control->m_parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(control->m_id), code),
                 reinterpret_cast<LPARAM>(control));
}

Qt::FocusPolicy PolicyFor(DWORD style, Qt::FocusPolicy withoutTabStop) {
    return (style & WS_TABSTOP) ? Qt::StrongFocus : withoutTabStop;
}

// Tests each known class in turn; "Static" and any unrecognised class name fall through to a
// static control.
std::unique_ptr<HWND__> CreateControl(DialogWindow& dialog, const DialogItem& item) {
    std::unique_ptr<HWND__> control;
    if (SameClass(item.windowClass, u"Button"))
        control = std::make_unique<ButtonWindow>(dialog, item);
    else if (SameClass(item.windowClass, u"Edit"))
        control = std::make_unique<EditWindow>(dialog, item);
    else if (SameClass(item.windowClass, u"SysLink"))
        control = std::make_unique<LinkWindow>(dialog, item);
    else if (SameClass(item.windowClass, PROGRESS_CLASS))
        control = std::make_unique<ProgressWindow>(dialog, item);
    else if (SameClass(item.windowClass, WC_LISTVIEW))
        control = std::make_unique<ListViewWindow>(dialog, item);
    else
        control = std::make_unique<StaticWindow>(dialog, item);  // "Static" and unknown classes
    // The object name is the decimal control id, for example 1001 becomes "1001".
    control->Widget()->setObjectName(QString::number(item.id));
    return control;
}

}  // namespace kovra::platform
