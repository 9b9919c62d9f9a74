// SPDX-License-Identifier: GPL-3.0-or-later
// Before a batch with a key: how many identifiers the file (the paste, the
// picture) holds, how many
// repeat, how many a paid lookup answered before, how many fail the IMEI
// check digit, how many are too short, and the credits the batch will
// spend. By default the known ones and the check-digit failures are not
// sent; a check box each sends them after all.
#pragma once

#include <cstddef>

#include "Afx.h"
#include "resource.h"

// Where a batch's identifiers come from, as the summary names it.
enum class BatchSource { File, Paste, Picture };

struct CBatchCounts {
    BatchSource source = BatchSource::File;
    std::size_t total = 0;
    std::size_t duplicates = 0;     // lines repeating an identifier before them
    std::size_t known = 0;          // answered by a paid lookup before
    std::size_t badCheckDigit = 0;  // IMEIs whose check digit is wrong
    std::size_t tooShort = 0;
    std::size_t fresh = 0;  // sent in any case
};

class CBatchSummaryDlg : public CDialogEx {
public:
    explicit CBatchSummaryDlg(const CBatchCounts& counts, CWnd* pParent = nullptr);
    ~CBatchSummaryDlg() override;

    enum { IDD = IDD_BATCH_SUMMARY_DIALOG };

    // After IDOK: what the person chose to send as well.
    bool m_bIncludeKnown = false;
    bool m_bIncludeBadCheckDigit = false;

    // The credits the batch spends with the boxes as they stand.
    std::size_t Credits() const;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnToggle();

    DECLARE_MESSAGE_MAP()

private:
    void ReadBoxes();
    void ShowCredits();

    CBatchCounts m_counts;
};
