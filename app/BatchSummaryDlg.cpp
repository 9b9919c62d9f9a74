// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchSummaryDlg.h"

#include <string>

namespace {

std::u16string Number(std::size_t n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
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
    return m_counts.fresh + (m_bIncludeKnown ? m_counts.known : 0) +
           (m_bIncludeBadCheckDigit ? m_counts.badCheckDigit : 0);
}

BOOL CBatchSummaryDlg::OnInitDialog() {
    CDialogEx::OnInitDialog();
    const std::u16string text = u"文件中共有 " + Number(m_counts.total) + u" 个编号：\n重复的 " +
                                Number(m_counts.duplicates) +
                                u" 个（每个编号只查询一次，每行仍有结果）；\n" +
                                u"已用收费查询Key查询过的 " + Number(m_counts.known) +
                                u" 个（默认不再查询，附上查询历史中的结果）；\n校验位不正确的 " +
                                Number(m_counts.badCheckDigit) + u" 个（默认不查询）；\n太短的 " +
                                Number(m_counts.tooShort) + u" 个（跳过）。";
    ::SetWindowTextW(::GetDlgItem(m_hWnd, IDC_SUMMARY_TEXT), text.c_str());
    // A box for nothing is of no use.
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_SUMMARY_KNOWN), m_counts.known > 0);
    ::EnableWindow(::GetDlgItem(m_hWnd, IDC_SUMMARY_CHECK_DIGIT), m_counts.badCheckDigit > 0);
    ShowCredits();
    return TRUE;
}

void CBatchSummaryDlg::ReadBoxes() {
    m_bIncludeKnown =
        ::SendMessageW(::GetDlgItem(m_hWnd, IDC_SUMMARY_KNOWN), BM_GETCHECK, 0, 0) == BST_CHECKED;
    m_bIncludeBadCheckDigit = ::SendMessageW(::GetDlgItem(m_hWnd, IDC_SUMMARY_CHECK_DIGIT),
                                             BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void CBatchSummaryDlg::ShowCredits() {
    const std::u16string text = u"将使用收费查询Key查询 " + Number(Credits()) + u" 个编号，扣除 " +
                                Number(Credits()) + u" 次查询次数。是否继续？";
    ::SetWindowTextW(::GetDlgItem(m_hWnd, IDC_SUMMARY_CREDITS), text.c_str());
}

void CBatchSummaryDlg::OnToggle() {
    ReadBoxes();
    ShowCredits();
}

void CBatchSummaryDlg::OnOK() {
    ReadBoxes();
    CDialogEx::OnOK();
}
