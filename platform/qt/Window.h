// SPDX-License-Identifier: GPL-3.0-or-later
// The layer's record behind an HWND: the Qt widget that shows the window,
// its Win32 identity (parent, id, style) and the MFC object attached to it.
// Each window kind (dialog, button, edit...) derives from it and gives the
// class's default processing of messages (DefProc).
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "WinUser.h"

class CWnd;

struct HWND__ {
public:
    HWND__(HWND parent, int id, DWORD style, DWORD exStyle);
    virtual ~HWND__();
    HWND__(const HWND__&) = delete;
    HWND__& operator=(const HWND__&) = delete;

    // The window class's procedure: what the platform does with a message
    // that no message map took.
    virtual LRESULT DefProc(UINT message, WPARAM wParam, LPARAM lParam);

    virtual std::u16string Text() const;
    virtual void SetText(std::u16string_view text);
    // Called before the record goes: detach and notify.
    virtual void Destroying();

    QWidget* Widget() const { return m_widget.data(); }
    // Shows the record's widget and ties it back to this record.
    void Bind(QWidget* widget);

    HWND m_parent;
    int m_id;
    DWORD m_style;
    DWORD m_exStyle;
    CWnd* m_wnd = nullptr;            // attached MFC object (dialog, DDX_Control)
    std::unique_ptr<CWnd> m_wrapper;  // CWnd::FromHandle's object when none is attached
    bool m_inPaint = false;           // inside the widget's paint event
    bool m_busy = false;              // BeginWaitCursor's cursor is shown
    bool m_acceptFiles = false;       // DragAcceptFiles
    // SetTimer's timers by id; they end with the window. A timer is stopped
    // at once but deleted from the event loop: KillTimer may come from the
    // handler of its own tick.
    struct TimerDeleter {
        void operator()(QTimer* timer) const {
            timer->stop();
            timer->deleteLater();
        }
    };
    std::map<UINT_PTR, std::unique_ptr<QTimer, TimerDeleter>> m_timers;

protected:
    QPointer<QWidget> m_widget;
    QString m_plainText;  // for kinds without a text widget
};

namespace kovra::platform {

// The window record behind a widget (or the nearest ancestor that has one).
HWND WindowFromWidget(const QWidget* widget);

QString ToQString(std::u16string_view text);
std::u16string FromQString(const QString& text);
// The zero-terminated text at p, empty for null.
std::u16string_view TextAt(LPCWSTR p);

}  // namespace kovra::platform
