// SPDX-License-Identifier: GPL-3.0-or-later
// The places where the layer meets the person and the desktop, each with
// one entry point that tests (and the start-up benchmark) can redirect, so
// that nothing waits for a click and no browser starts.
//
// Each setter installs a handler and returns the one it replaced; an empty
// handler restores the real behaviour. All calls come from the GUI thread.
// Implemented in qt/Application.cpp; on Windows in win32/MessageBox.cpp,
// win32/Shell.cpp and win32/CDialog.cpp; the file dialog's in CFileDialog.cpp.
#pragma once

#include <functional>
#include <string>

#include "WinUser.h"

namespace kovra::platform {

struct MessageBoxCall {
    HWND owner;
    std::u16string text;
    std::u16string caption;
    UINT type;  // MB_ICON* | MB_OK...
};

// Answers a message box instead of showing it: returns IDOK, IDCANCEL...
using MessageBoxHandler = std::function<int(const MessageBoxCall&)>;
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// What Enter answers in a box of that type, as the real box does: its
// default button, the MB_DEFBUTTONn-th (the first when the box has fewer
// buttons than n).
int MessageBoxDefaultAnswer(UINT type);

// Opens a URL (or a local path) in place of the desktop's default
// application; returns whether it could.
using UrlOpener = std::function<bool(const std::u16string& url)>;
UrlOpener SetUrlOpener(UrlOpener opener);

struct FileDialogCall {
    HWND owner;
    bool open;                // true: a file to open; false: a file to save to
    std::u16string fileName;  // proposed name
    std::u16string defaultExtension;
    std::u16string filter;  // MFC's "description|patterns|...||"
    UINT flags;             // OFN_*
};

// Answers a file dialog instead of showing it: the chosen path, or an
// empty string for Cancel.
using FileDialogHandler = std::function<std::u16string(const FileDialogCall&)>;
FileDialogHandler SetFileDialogHandler(FileDialogHandler handler);

// Called once per dialog, shortly after the dialog's window was first
// painted, from inside its modal loop (or the running loop for a modeless
// dialog). The hook may end the dialog or open further dialogs.
using DialogShownHook = std::function<void(HWND dialog)>;
DialogShownHook SetDialogShownHook(DialogShownHook hook);

}  // namespace kovra::platform
