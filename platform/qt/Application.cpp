// SPDX-License-Identifier: GPL-3.0-or-later
// The application's entry, name and the places where it meets the person
// and the desktop: message boxes, the shell's "open", the busy cursor.
#include "Application.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Afx.h"
#include "Desktop.h"
#include "Display.h"
#include "DialogWindow.h"
#include "Handles.h"
#include "Resources.h"
#include "Seams.h"
#include "StartUp.h"
#include "SystemFileDialog.h"
#include "Window.h"
#include "Workers.h"

namespace kovra::platform {

namespace {

// How long the end of the application waits for running workers.
constexpr int kExitWaitMs = 500;

MessageBoxHandler& BoxHandler() {
    static MessageBoxHandler handler;
    return handler;
}

UrlOpener& Opener() {
    static UrlOpener opener;
    return opener;
}

// MFC's "description|patterns|...||" as Qt's "description (patterns);;...".
QString QtFilter(std::u16string_view filter) {
    QStringList parts = ToQString(filter).split(u'|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) break;
        QString description = parts[i];
        const QString patterns = QString(parts[i + 1]).replace(u';', u' ');
        // Qt takes the patterns from the last parentheses of the text.
        if (!description.contains(u'('))
            description += QStringLiteral(" (%1)").arg(patterns);
        else
            description = description.left(description.lastIndexOf(u'(')) + u'(' + patterns + u')';
        out << description;
    }
    return out.join(QStringLiteral(";;"));
}

DialogShownHook& ShownHook() {
    static DialogShownHook hook;
    return hook;
}

int& WaitDepth() {
    static int depth = 0;
    return depth;
}

struct Choice {
    int id;
    const char16_t* text;
    QMessageBox::ButtonRole role;
};

// A box's buttons, left to right, as Windows lays them out.
std::vector<Choice> ChoicesFor(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            return {{IDOK, u"确定", QMessageBox::AcceptRole},
                    {IDCANCEL, u"取消", QMessageBox::RejectRole}};
        case MB_ABORTRETRYIGNORE:
            return {{IDABORT, u"中止(&A)", QMessageBox::RejectRole},
                    {IDRETRY, u"重试(&R)", QMessageBox::AcceptRole},
                    {IDIGNORE, u"忽略(&I)", QMessageBox::AcceptRole}};
        case MB_YESNOCANCEL:
            return {{IDYES, u"是(&Y)", QMessageBox::YesRole},
                    {IDNO, u"否(&N)", QMessageBox::NoRole},
                    {IDCANCEL, u"取消", QMessageBox::RejectRole}};
        case MB_YESNO:
            return {{IDYES, u"是(&Y)", QMessageBox::YesRole},
                    {IDNO, u"否(&N)", QMessageBox::NoRole}};
        case MB_RETRYCANCEL:
            return {{IDRETRY, u"重试(&R)", QMessageBox::AcceptRole},
                    {IDCANCEL, u"取消", QMessageBox::RejectRole}};
        default:
            return {{IDOK, u"确定", QMessageBox::AcceptRole}};
    }
}

// The index of the default button among the box's buttons: MB_DEFBUTTONn
// counts from the left; beyond the last button the first is the default,
// as on Windows.
std::size_t DefaultChoice(UINT type, std::size_t buttons) {
    const std::size_t n = (type & MB_DEFMASK) >> 8;
    return n < buttons ? n : 0;
}

int ShowRealMessageBox(const MessageBoxCall& call) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (call.type & MB_ICONMASK) {
        case MB_ICONHAND:
            icon = QMessageBox::Critical;
            break;
        case MB_ICONQUESTION:
            icon = QMessageBox::Question;
            break;
        case MB_ICONEXCLAMATION:
            icon = QMessageBox::Warning;
            break;
        case MB_ICONASTERISK:
            icon = QMessageBox::Information;
            break;
        default:
            break;
    }
    QWidget* parent = IsWindow(call.owner) ? call.owner->Widget() : nullptr;
    QMessageBox box(icon, ToQString(call.caption), ToQString(call.text), QMessageBox::NoButton,
                    parent);
    const std::vector<Choice> choices = ChoicesFor(call.type);
    std::vector<std::pair<QAbstractButton*, int>> buttons;
    for (const Choice& c : choices)
        buttons.emplace_back(box.addButton(ToQString(c.text), c.role), c.id);
    // The default button has the focus too, as on Windows: Enter, and Space
    // on the focused button, both answer with it.
    auto* defaultButton =
        static_cast<QPushButton*>(buttons[DefaultChoice(call.type, buttons.size())].first);
    box.setDefaultButton(defaultButton);
    // Esc answers Cancel where there is one, else the only button (OK).
    for (const auto& [button, id] : buttons) {
        if (id == IDCANCEL || buttons.size() == 1) box.setEscapeButton(button);
    }
    box.exec();
    for (const auto& [button, id] : buttons) {
        if (box.clickedButton() == button) return id;
    }
    return buttons.size() == 1 ? buttons.front().second : IDCANCEL;
}

}  // namespace

std::u16string ExecutableName() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return exe.stem().u16string();
    if (QCoreApplication::instance())
        return FromQString(QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    return u"kovra";
}

int MessageBoxDefaultAnswer(UINT type) {
    const std::vector<Choice> choices = ChoicesFor(type);
    return choices[DefaultChoice(type, choices.size())].id;
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    return std::exchange(BoxHandler(), std::move(handler));
}

UrlOpener SetUrlOpener(UrlOpener opener) { return std::exchange(Opener(), std::move(opener)); }

HWND DefaultFileDialogOwner() { return DialogWindow::ActiveModal(); }

std::u16string ShowSystemFileDialog(const FileDialogCall& call) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return {};
    QWidget* parent = IsWindow(call.owner) ? call.owner->Widget() : nullptr;
    const QString filter = QtFilter(call.filter);
    QString path;
    if (call.open) {
        path = QFileDialog::getOpenFileName(parent, QString(), ToQString(call.fileName), filter);
    } else {
        QFileDialog::Options options;
        if (!(call.flags & OFN_OVERWRITEPROMPT)) options |= QFileDialog::DontConfirmOverwrite;
        path = QFileDialog::getSaveFileName(parent, QString(), ToQString(call.fileName), filter,
                                            nullptr, options);
        if (!path.isEmpty() && !call.defaultExtension.empty() && QFileInfo(path).suffix().isEmpty())
            path += u'.' + ToQString(call.defaultExtension);
    }
    return FromQString(path);
}

DialogShownHook SetDialogShownHook(DialogShownHook hook) {
    return std::exchange(ShownHook(), std::move(hook));
}

void NotifyDialogShown(HWND dialog) {
    if (IsWindow(dialog) && ShownHook()) {
        // A copy: the hook may replace itself.
        DialogShownHook hook = ShownHook();
        hook(dialog);
    }
}

int WaitCursorDepth() { return WaitDepth(); }

int RunApplication(int argc, char** argv) {
    // A file-size limit (ulimit -f) reached by the history, an --output file
    // or a saved result fails that write (EFBIG) as a full disk would, and
    // is told of as one; by default it would end the program silently,
    // after a credit may have been spent.
    std::signal(SIGXFSZ, SIG_IGN);
    // Command-line work (--help, lookups from scripts) ends here, without a display.
    if (const int status = RunPreWindowStep(argc, argv); status != kGoOnToWindow) return status;
    // Told in the program's words before Qt would abort for want of one.
    if (const std::string missing = MissingDisplay(); !missing.empty()) {
        std::fprintf(stderr, "%s\n", missing.c_str());
        return kExitNoDisplay;
    }
    std::optional<DisplayFailureGuard> displayGuard(std::in_place);
    // The manifest's intent: Qt 6 is DPI aware by itself; the desktop's
    // own style draws the controls.
    QApplication application(argc, argv);
    displayGuard.reset();
    JoinDesktop();
    QCoreApplication::setApplicationName(ToQString(DefaultAppName()));
    if (const VersionResource* version = FindVersionResource()) {
        QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3.%4")
                                                    .arg(version->fileVersion[0])
                                                    .arg(version->fileVersion[1])
                                                    .arg(version->fileVersion[2])
                                                    .arg(version->fileVersion[3]));
    }
    OpenMessageQueue();
    CWinApp* app = RegisteredApp();
    if (!app) return -1;
    app->m_hInstance = Module();
    if (!app->m_pszAppName) app->m_pszAppName = DefaultAppName().c_str();
    const int code = app->InitInstance() ? app->Run() : app->ExitInstance();
    // Workers whose work was abandoned end at once; one still blocked (e.g.
    // in a connect that cannot be cut) must not keep the process, nor run
    // into exit-time destructors: the process then ends without them.
    if (!WaitForThreads(kExitWaitMs)) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    EndParkedThreads();
    return code;
}

}  // namespace kovra::platform

using namespace kovra::platform;

HINSTANCE AfxGetInstanceHandle() { return Module(); }

HINSTANCE AfxGetResourceHandle() { return Module(); }

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    MessageBoxCall call{owner, std::u16string(TextAt(text)),
                        std::u16string(caption ? TextAt(caption) : u"错误"), type};
    if (BoxHandler()) {
        MessageBoxHandler handler = BoxHandler();
        return handler(call);
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return 0;
    // The busy cursor gives way while the box waits for the person.
    const int depth = WaitDepth();
    for (int i = 0; i < depth; ++i) QGuiApplication::restoreOverrideCursor();
    const int answer = ShowRealMessageBox(call);
    for (int i = 0; i < depth; ++i) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    return answer;
}

int AfxMessageBox(LPCWSTR lpszText, UINT nType, UINT) {
    // Owned by the dialog that is running, as MFC picks the owner.
    DialogWindow* active = DialogWindow::ActiveModal();
    return MessageBoxW(active, lpszText, AfxGetAppName(), nType);
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR, LPCWSTR, int) {
    auto result = [](bool ok) {
        return reinterpret_cast<HINSTANCE>(static_cast<UINT_PTR>(ok ? 42 : SE_ERR_NOASSOC));
    };
    const std::u16string_view verb = TextAt(operation);
    if (!file || (!verb.empty() && verb != u"open")) return result(false);
    const std::u16string target(file);
    if (Opener()) {
        UrlOpener opener = Opener();
        return result(opener(target));
    }
    const QString text = ToQString(target);
    const QUrl url =
        text.contains(QLatin1String("://")) || text.startsWith(QLatin1String("mailto:"))
            ? QUrl(text, QUrl::StrictMode)
            : QUrl::fromLocalFile(text);
    if (!url.isValid() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return result(false);
    return result(QDesktopServices::openUrl(url));
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

CWaitCursor::CWaitCursor() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    ++WaitDepth();
}

CWaitCursor::~CWaitCursor() {
    if (WaitDepth() == 0) return;
    --WaitDepth();
    QGuiApplication::restoreOverrideCursor();
}

void CWaitCursor::Restore() {
    if (WaitDepth() > 0) QGuiApplication::changeOverrideCursor(Qt::WaitCursor);
}
