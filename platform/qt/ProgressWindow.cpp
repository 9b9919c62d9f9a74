// SPDX-License-Identifier: GPL-3.0-or-later
// "msctls_progress32": the progress bar.
#include "Controls.h"

#include <QProgressBar>
#include <algorithm>

#include "CommCtrl.h"
#include "DialogWindow.h"

namespace kovra::platform {

ProgressWindow::ProgressWindow(DialogWindow& dialog, const DialogItem& item)
    : HWND__(&dialog, item.id, item.style, item.exStyle) {
    auto* bar = new QProgressBar(dialog.Widget());
    Bind(bar);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFocusPolicy(Qt::NoFocus);
}

QProgressBar* ProgressWindow::Bar() const { return static_cast<QProgressBar*>(Widget()); }

LRESULT ProgressWindow::DefProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case PBM_SETRANGE32: {
            const int lower = static_cast<int>(wParam);
            const int upper = static_cast<int>(lParam);
            Bar()->setRange(lower, std::max(lower, upper));
            return 0;
        }
        case PBM_SETPOS: {
            QProgressBar* bar = Bar();
            const int previous = bar->value();
            const int now = std::clamp(static_cast<int>(wParam), bar->minimum(), bar->maximum());
            if (now != previous) {
                // Drawn with the window's next repaint, as every other
                // change: Qt would draw the bar at once, a repaint and flush
                // of its own for each step.
                bar->setUpdatesEnabled(false);
                bar->setValue(now);
                bar->setUpdatesEnabled(true);  // schedules the repaint
            }
            return previous;
        }
        case PBM_GETPOS:
            return Bar()->value();
        default:
            return HWND__::DefProc(message, wParam, lParam);
    }
}

}  // namespace kovra::platform
