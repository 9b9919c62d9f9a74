// SPDX-License-Identifier: GPL-3.0-or-later
#include "HistoryDlg.h"

#include <string>

#include "Encoding.h"
#include "Engine.h"
#include "HistoryText.h"
#include "KovraDlg.h"

// The main dialog is held by reference and must outlive this modal box, which reads its history
// and appends to its result box.
CHistoryDlg::CHistoryDlg(CKovraDlg& main, CWnd* pParent) : CDialogEx(IDD, pParent), m_main(main) {}

CHistoryDlg::~CHistoryDlg() = default;

BEGIN_MESSAGE_MAP(CHistoryDlg, CDialogEx)
ON_EN_CHANGE(IDC_HISTORY_SEARCH, &CHistoryDlg::OnSearchChange)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_HISTORY_LIST, &CHistoryDlg::OnItemChanged)
ON_BN_CLICKED(IDC_HISTORY_APPEND, &CHistoryDlg::OnAppend)
END_MESSAGE_MAP()

void CHistoryDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_HISTORY_SEARCH, m_SearchEdit);
    DDX_Control(pDX, IDC_HISTORY_LIST, m_List);
    DDX_Control(pDX, IDC_HISTORY_ANSWER, m_AnswerEdit);
}

BOOL CHistoryDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    m_List.InsertColumn(0, u"时间", LVCFMT_LEFT, 130);
    m_List.InsertColumn(1, u"编号", LVCFMT_LEFT, 140);
    m_List.InsertColumn(2, u"收费", LVCFMT_LEFT, 50);
    m_List.InsertColumn(3, u"结果", LVCFMT_LEFT, 260);
    Fill();
    m_SearchEdit.SetFocus();
    return FALSE;  // the focus is in the search field
}

// Rebuilds the list from scratch on every search change. Search returns at most kHistoryRowsShown
// entries matching the field's text, and m_entries keeps them in list order, so a row index maps
// straight to its entry.
void CHistoryDlg::Fill() {
    CString part;
    m_SearchEdit.GetWindowText(part);
    kovra::History& history = m_main.History();
    m_entries = kovra::LoadEngine()->Search(history, ToUtf8(part.str()), kHistoryRowsShown);
    m_List.DeleteAllItems();
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const kovra::HistoryEntry& entry = m_entries[i];
        const int row = static_cast<int>(i);
        m_List.InsertItem(row, FromUtf8(kovra::LocalTimeText(entry.answeredAt)).c_str());
        m_List.SetItemText(row, 1, FromUtf8(entry.identifier).c_str());
        m_List.SetItemText(row, 2, entry.paid ? u"收费" : u"免费");
        // Only the answer's first line goes into the column. With no line break, find_first_of
        // gives npos, and substr then takes the whole answer.
        std::string first = entry.answer.substr(0, entry.answer.find_first_of("\r\n"));
        m_List.SetItemText(row, 3, FromUtf8(first).c_str());
    }
    // The answer pane is cleared, or says why the history could not be opened. The append button
    // is disabled because the list was just refilled.
    m_AnswerEdit.SetWindowText(
        history.ok() ? u"" : (u"查询历史无法打开：" + FromUtf8(history.error())).c_str());
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_HISTORY_APPEND), FALSE);
}

int CHistoryDlg::Selected() const {
    const int row = m_List.GetNextItem(-1, LVNI_SELECTED);
    // Returns -1 when nothing is selected or when the row lies outside m_entries, so callers can
    // index m_entries without a further check.
    return row >= 0 && static_cast<std::size_t>(row) < m_entries.size() ? row : -1;
}

void CHistoryDlg::OnSearchChange() { Fill(); }

void CHistoryDlg::OnItemChanged(NMHDR*, LRESULT* pResult) {
    *pResult = 0;
    // Any item change, a deselection included, refreshes the full answer and the button, so both
    // follow the current selection.
    const int row = Selected();
    std::u16string text;
    if (row >= 0) text = FromUtf8(m_entries[static_cast<std::size_t>(row)].answer);
    m_AnswerEdit.SetWindowText(text.c_str());
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_HISTORY_APPEND), row >= 0);
}

void CHistoryDlg::OnAppend() {
    const int row = Selected();
    if (row < 0) return;
    const kovra::HistoryEntry& entry = m_entries[static_cast<std::size_t>(row)];
    // A paid answer also marks the key as used, so a new file the results are saved to is readable
    // by its owner alone.
    m_main.AppendResult(HistoryBlock(entry));
    if (entry.paid) m_main.NoteKeyUsed();
}
