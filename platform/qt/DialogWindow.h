// SPDX-License-Identifier: GPL-3.0-or-later
// A dialog window built from its template: a QDialog holding the
// template's controls at their places in dialog units, its system menu,
// its icons, and its modal state.
// Implemented in DialogWindow.cpp (the window, its messages and modal
// loop), DialogLayout.cpp (the controls from the template), DialogFont.cpp,
// DialogSystemMenu.cpp, DialogWidget.cpp (Qt's events into messages) and
// DroppedFiles.cpp (the drag's events).
#pragma once

#include <QDialog>
#include <QFont>
#include <QPointer>
#include <QRect>
#include <memory>
#include <vector>

#include "Resources.h"
#include "Window.h"

class QLabel;
class QMenuBar;
class QPaintEvent;

struct HMENU__;

namespace kovra::platform {

class DialogWidget;

class DialogWindow : public HWND__ {
public:
    DialogWindow(const DialogTemplate& tmpl, HWND owner);
    ~DialogWindow() override;

    LRESULT DefProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    std::u16string Text() const override;
    void SetText(std::u16string_view text) override;
    void Destroying() override;

    DialogWidget* Dialog() const;
    HWND Child(int id) const;
    const std::vector<std::unique_ptr<HWND__>>& Children() const { return m_children; }

    // Dialog units to pixels: average character width / 4 across, the
    // character height / 8 down, as Windows maps them.
    int ToPixelsX(int units) const;
    int ToPixelsY(int units) const;
    int BaseUnitX() const { return m_baseX; }
    int BaseUnitY() const { return m_baseY; }

    HMENU SystemMenu(bool create);
    void ResetSystemMenu();
    // Opens the system menu as a popup at a global position.
    void ShowSystemMenu(const QPoint& globalPos, bool byMouse);
    // Enter outside a push button: WM_COMMAND of the default button.
    void PressDefaultButton();
    HWND FirstTabStop() const;
    // Arrow keys on a control that takes no arrows: the next control of its
    // group (controls from one WS_GROUP to the next), wrapping round.
    bool MoveInGroup(HWND from, bool forward);

    // WM_INITDIALOG, then the focus on the first tab stop when it asks.
    void Initialise();
    // Shows the dialog and runs its loop until EndDialog; returns the result.
    INT_PTR RunModal();
    void End(INT_PTR result);
    bool Ended() const { return m_ended; }
    bool IsModal() const { return m_modal; }
    bool Ending() const { return m_ending; }

    // Painting and the once-per-dialog "shown" notification.
    void Paint(QPaintEvent* event);
    // Widens the labels whose texts need it (PlanStaticTextFits); once.
    void FitStaticTexts();

    static DialogWindow* ActiveModal();
    static DialogWindow* FromHandle(HWND hWnd);

private:
    void CreateControls(const DialogTemplate& tmpl);
    void PlanStaticTextFits();
    void NameEditsForAssistiveTech(const DialogTemplate& tmpl);

    // A left-aligned label that may grow to the right, as the template
    // left it: its text and font, its size, and the width it may take.
    struct TextFit {
        QPointer<QLabel> label;
        QString text;
        QFont font;
        QSize size;
        int room = 0;
    };

    std::vector<std::unique_ptr<HWND__>> m_children;
    std::vector<TextFit> m_textFits;  // until the first exposure
    std::unique_ptr<HMENU__> m_sysMenu;
    QPointer<QMenuBar> m_sysMenuBar;  // made at the first opening; the dialog's child
    HICON m_bigIcon = nullptr;
    HICON m_smallIcon = nullptr;
    int m_baseX = 0;
    int m_baseY = 0;
    int m_defId = IDOK;
    INT_PTR m_result = 0;
    bool m_ended = false;
    bool m_modal = false;
    bool m_ending = false;
    bool m_shownNotified = false;
};

// The QDialog of a DialogWindow; turns Qt's events into the messages the
// Win32 dialog manager would send.
class DialogWidget final : public QDialog {
public:
    DialogWidget(DialogWindow& window, QWidget* parent, Qt::WindowFlags flags);

    void reject() override;
    void accept() override;
    // Watches the controls' keys before they do (Alt+Space, Enter).
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    // Watches its native window for the first exposure (eventFilter).
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool HandleDialogKey(QKeyEvent* event, QWidget* target);

    DialogWindow& m_window;
};

// Creates a dialog window from its template; it lives until DestroyWindow.
HWND CreateDialogWindow(const DialogTemplate& tmpl, HWND owner);

// The dialog's font: "MS Shell Dlg" and the other Windows UI faces become
// the desktop's UI font, with a Chinese (PRC) fallback for CJK text.
QFont DialogFont(const DialogTemplate& tmpl);

}  // namespace kovra::platform
