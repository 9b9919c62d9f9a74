// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchSummaryDlg.h"

#include <string>

namespace {

// The same ASCII widening as elsewhere, for an unsigned count.
std::u16string Number(std::size_t n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

// "文件中共有 N 个编号", or the same of a paste or a picture.
std::u16string Holding(BatchSource source, std::size_t total) {
    // The file wording is the fallback; Paste and Picture each pick their own string.
    UINT id = IDS_SUMMARY_FROM_FILE;
    if (source == BatchSource::Paste) id = IDS_SUMMARY_FROM_PASTE;
    if (source == BatchSource::Picture) id = IDS_SUMMARY_FROM_PICTURE;
    CString format;
    format.LoadString(id);
    std::u16string text = format.str();
    // Only the first %1 is replaced, and a string without %1 is shown as it stands.
    if (const std::size_t at = text.find(u"%1"); at != std::u16string::npos)
        text.replace(at, 2, Number(total));
    return text;
}

}  // namespace

CBatchSummaryDlg::CBatchSummaryDlg(const CBatchCounts& counts, CWnd* pParent)
    : CDialogEx(IDD, pParent), m_counts(counts) {}

CBatchSummaryDlg::~CBatchSummaryDlg() = default;

BEGIN_MESSAGE_MAP(CBatchSummaryDlg, CDialogEx)
ON_BN_CLICKED(IDC_SUMMARY_KNOWN, &CBatchSummaryDlg::OnToggle)
ON_BN_CLICKED(IDC_SUMMARY_CHECK_DIGIT, &CBatchSummaryDlg::OnToggle)
END_MESSAGE_MAP()

std::size_t CBatchSummaryDlg::Credits() const {
    // Fresh identifiers always count; the known and bad-check-digit counts are added only when
    // their flags are set. With fresh 12, known 3 and badCheckDigit 2, and only the known box
    // ticked, this gives 15.
    return m_counts.fresh + (m_bIncludeKnown ? m_counts.known : 0) +
           (m_bIncludeBadCheckDigit ? m_counts.badCheckDigit : 0);
}

BOOL CBatchSummaryDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    // Duplicates and too-short lines are reported here but never add to Credits().
    const std::u16string text =
        Holding(m_counts.source, m_counts.total) + u"：\n重复的 " + Number(m_counts.duplicates) +
        u" 个（每个编号只查询一次，每行仍有结果）；\n" + u"已用收费查询Key查询过的 " +
        Number(m_counts.known) + u" 个（默认不再查询，附上查询历史中的结果）；\n校验位不正确的 " +
        Number(m_counts.badCheckDigit) + u" 个（默认不查询）；\n太短的 " +
        Number(m_counts.tooShort) + u" 个（跳过）。";
    SetDlgItemText(IDC_SUMMARY_TEXT, text.c_str());
    // A box for nothing is of no use.
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_SUMMARY_KNOWN), m_counts.known > 0);
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_SUMMARY_CHECK_DIGIT), m_counts.badCheckDigit > 0);
    // Both flags start false, so the first figure shown counts only the fresh identifiers.
    ShowCredits();
    // The focus on the default button, "取消", as a box's default has it:
    // Enter, or Space on the focused button, spends nothing.
    GotoDlgCtrl(GetDlgItem(IDCANCEL));
    // FALSE, because GotoDlgCtrl has already placed the focus; TRUE would let the dialog focus its
    // first control instead.
    return FALSE;
}

void CBatchSummaryDlg::ReadBoxes() {
    // Copies the boxes' check states into the public flags that the caller reads after IDOK.
    m_bIncludeKnown =
        ::SendMessageW(::GetDlgItem(m_hWnd, IDC_SUMMARY_KNOWN), BM_GETCHECK, 0, 0) == BST_CHECKED;
    m_bIncludeBadCheckDigit = ::SendMessageW(::GetDlgItem(m_hWnd, IDC_SUMMARY_CHECK_DIGIT),
                                             BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CBatchSummaryDlg::ShowCredits() {
    // Each identifier sent spends one credit, so the number of identifiers and the charge are the
    // same figure.
    const std::u16string text = u"将使用收费查询Key查询 " + Number(Credits()) + u" 个编号，扣除 " +
                                Number(Credits()) + u" 次查询次数。是否继续？";
    SetDlgItemText(IDC_SUMMARY_CREDITS, text.c_str());
}

void CBatchSummaryDlg::OnToggle() {
    // Both boxes share this handler, and it rereads both, so the figure follows the current ticks.
    ReadBoxes();
    ShowCredits();
}

void CBatchSummaryDlg::OnOK() {
    // The boxes are read once more before closing, so the flags hold the final state even if no
    // toggle came. Cancel leaves the flags as last toggled.
    ReadBoxes();
    CDialogEx::OnOK();
}
