// SPDX-License-Identifier: GPL-3.0-or-later
// Files dropped on a window that accepts them: the drag's events and the
// shell's HDROP functions.
#include "DialogWindow.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

#include "CWnd.h"
#include "Handles.h"
#include "ShellApi.h"

namespace kovra::platform {

namespace {

std::vector<std::u16string> LocalFiles(const QMimeData* data) {
    std::vector<std::u16string> files;
    if (!data || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) files.push_back(FromQString(url.toLocalFile()));
    }
    return files;
}

}  // namespace

void DialogWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (m_window.m_acceptFiles && !LocalFiles(event->mimeData()).empty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void DialogWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (m_window.m_acceptFiles) event->acceptProposedAction();
}

void DialogWidget::dropEvent(QDropEvent* event) {
    std::vector<std::u16string> files = LocalFiles(event->mimeData());
    if (!m_window.m_acceptFiles || files.empty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Posted, as Windows does: the drag ends before the program acts on it
    // (which may mean a message box). The window owns the drop until
    // DragFinish.
    auto* drop = new HDROP__{std::move(files)};
    if (!PostMessageW(&m_window, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0)) DragFinish(drop);
}

}  // namespace kovra::platform

using namespace kovra::platform;

UINT DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch) {
    if (!hDrop) return 0;
    if (iFile == 0xFFFFFFFF) return static_cast<UINT>(hDrop->files.size());
    if (iFile >= hDrop->files.size()) return 0;
    const std::u16string& path = hDrop->files[iFile];
    if (!lpszFile || cch == 0) return static_cast<UINT>(path.size());
    const std::size_t n = std::min<std::size_t>(path.size(), cch - 1);
    std::copy_n(path.data(), n, lpszFile);
    lpszFile[n] = 0;
    return static_cast<UINT>(n);
}

void DragFinish(HDROP hDrop) { delete hDrop; }

void DragAcceptFiles(HWND hWnd, BOOL fAccept) {
    if (!IsWindow(hWnd)) return;
    hWnd->m_acceptFiles = fAccept != FALSE;
    if (QWidget* w = hWnd->Widget()) w->setAcceptDrops(fAccept != FALSE);
}

void CWnd::DragAcceptFiles(BOOL bAccept) { ::DragAcceptFiles(m_hWnd, bAccept); }
