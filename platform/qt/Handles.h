// SPDX-License-Identifier: GPL-3.0-or-later
// The layer's records behind HMENU, HICON, HDC and HINSTANCE, and the few
// process-wide things the layer's parts share.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CMenu.h"
#include "WinUser.h"

struct HMENU__ {
    struct Item {
        UINT flags;
        UINT_PTR id;
        std::u16string text;
    };
    std::vector<Item> items;
    std::unique_ptr<CMenu> wrapper;  // CMenu::FromHandle's object
};

struct HICON__ {
    // The icon's images, largest first; the icon scales from the nearest.
    std::vector<QImage> images;
    bool shared = true;

    QPixmap Pixmap(int size, qreal devicePixelRatio) const;
    QIcon Icon() const;
};

// A paint context: a painter on the window's widget inside its paint
// event, or on a scratch image when painting is asked for outside one.
struct HDC__ {
    HWND window = nullptr;
    QImage scratch;
    QPainter painter;
};

// Files dropped on a window (WM_DROPFILES), until DragFinish.
struct HDROP__ {
    std::vector<std::u16string> files;
};

// The one module: the executable and its resource script.
struct HINSTANCE__ {};

namespace kovra::platform {

HINSTANCE Module();

// Parses an icon file (directory, then 32-bit DIB or PNG images).
std::vector<QImage> ParseIconFile(const BYTE* data, std::size_t size);

// Observes DrawIcon calls (for tests of painting code).
using DrawIconObserver = std::function<void(HDC hdc, int x, int y, HICON icon)>;
DrawIconObserver SetDrawIconObserver(DrawIconObserver observer);

// Calls the dialog-shown hook, if one is installed.
void NotifyDialogShown(HWND dialog);

// Wait cursors lift while a message box waits for the user.
int WaitCursorDepth();
// Windows showing the busy cursor of BeginWaitCursor; readable from any thread.
int BusyWindowCount();

// The queue of posted messages; made with the first window or worker, on
// the user-interface thread.
void OpenMessageQueue();
// Messages posted and not handled yet.
int PendingMessageCount();
// Ends the threads kept for later workers, at the application's end (a
// worker still running then ends with its job; later AfxBeginThread calls
// get threads of their own that end with their jobs).
void EndParkedThreads();

}  // namespace kovra::platform
