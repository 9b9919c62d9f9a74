// SPDX-License-Identifier: GPL-3.0-or-later
#include "BatchProgressDlg.h"

#include <string>

namespace {

// Widens the decimal digits one char at a time. std::to_string gives only ASCII digits and a minus
// sign, so each char maps to the same char16_t.
std::u16string Number(int n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

CBatchProgressDlg::CBatchProgressDlg() : CDialogEx(IDD) {}

CBatchProgressDlg::~CBatchProgressDlg() = default;

BEGIN_MESSAGE_MAP(CBatchProgressDlg, CDialogEx)
END_MESSAGE_MAP()

void CBatchProgressDlg::DoDataExchange(CDataExchange* pDX) {
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_BATCH_STATUS, m_StatusText);
    DDX_Control(pDX, IDC_BATCH_IDENTIFIER, m_IdentifierText);
    DDX_Control(pDX, IDC_BATCH_PROGRESS, m_Progress);
}

// The owner and the total are stored before the window exists, so OnCancel and ShowStep can read
// them. If creation fails, FALSE is returned and the bar's range is never set.
BOOL CBatchProgressDlg::Create(CWnd* pOwner, int nTotal) {
    m_pOwner = pOwner;
    m_nTotal = nTotal;
    if (!CDialogEx::Create(IDD, pOwner)) return FALSE;
    // The bar runs from 0 to nTotal, so ShowStep can pass nDone straight to it: 7 of 20 done fills
    // 35%.
    m_Progress.SetRange32(0, nTotal);
    return TRUE;
}

void CBatchProgressDlg::ShowStep(int nIndex, int nDone, const std::u16string& identifier) {
    // The text counts the identifier under way (nIndex 8 with m_nTotal 20 reads 正在查询 8/20), while
    // the bar shows the nDone already through.
    const std::u16string status = u"正在查询 " + Number(nIndex) + u"/" + Number(m_nTotal);
    m_StatusText.SetWindowText(status.c_str());
    m_IdentifierText.SetWindowText(identifier.c_str());
    m_Progress.SetPos(nDone);
}

// CDialogEx::OnCancel is not called, so the dialog stays until its owner ends it. Without an
// owner, cancelling does nothing.
void CBatchProgressDlg::OnCancel() {
    // Posted: the owner ends the batch and destroys this dialog, which must
    // not happen inside its own handler.
    if (m_pOwner) m_pOwner->PostMessage(WM_APP_BATCH_CANCEL);
}
