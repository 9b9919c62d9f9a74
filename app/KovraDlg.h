// SPDX-License-Identifier: GPL-3.0-or-later
// The main dialog: the identifier and key fields, the query and close
// buttons, the read-only result box and the link to the home page.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Afx.h"
#include "BatchProgressDlg.h"
#include "BatchSummaryDlg.h"
#include "SerialEdit.h"
#include "resource.h"

class CLookupWorker;
namespace kovra {
class Engine;
class History;
struct HistoryEntry;
struct LookupOutcome;
struct LookupRequest;
}  // namespace kovra

// The maker's home page, opened by the link.
inline constexpr char16_t kHomePage[] = u"http://www.belmaro.example/";

// A stored answer as the result box shows it: under a line saying that it
// comes from the history and when it was answered.
std::u16string HistoryBlock(const kovra::HistoryEntry& entry);
// What the history keeps of an answer received.
kovra::HistoryEntry AnswerEntry(const kovra::LookupRequest& request,
                                const kovra::LookupOutcome& outcome);

class CKovraDlg : public CDialogEx {
public:
    explicit CKovraDlg(CWnd* pParent = nullptr);
    ~CKovraDlg() override;

    enum { IDD = IDD_MAIN_DIALOG };

    // Looks up every identifier of a text file, one after another
    // (KovraDlgBatch.cpp); the system menu's "批量查询" and a file dropped
    // on the dialog come here. A picture's barcodes give the identifiers.
    void StartBatch(const std::u16string& path);
    // The same for identifiers at hand (a pasted list, a picture's), named
    // by where they come from in the summary before a paid batch.
    void StartBatchOf(std::vector<std::u16string> identifiers,
                      BatchSource source = BatchSource::File);

    // Appends at the end of the result box, whatever is selected there.
    void AppendResult(const std::u16string& text);
    // The result box holds (or is about to hold) the answers of a key: a
    // new file it is saved to is then readable by its owner alone, as
    // --output makes it.
    void NoteKeyUsed() { m_bKeyUsed = true; }
    // The lookup engine, loaded at first use; null when it cannot be
    // loaded, after a line in the result box that says why.
    kovra::Engine* Engine();
    // The history of this thread (opened at first use), for the history
    // dialog as for the lookups. The engine has been loaded (Engine()).
    kovra::History& History();
    // A history that cannot be written is told once per run, in one line of
    // the result box.
    void TellHistoryFailure();

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // "关闭", Esc, the close box and Alt+F4: whatever runs is abandoned.
    void OnCancel() override;

    afx_msg void OnSysCommand(UINT nID, LPARAM lParam);
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnClickHomeLink(NMHDR* pNMHDR, LRESULT* pResult);
    // "查询": one lookup (KovraDlgQuery.cpp).
    afx_msg void OnQuery();
    // A lookup's worker is done (wParam: the lookup's number).
    afx_msg LRESULT OnLookupDone(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnBatchCancel(WPARAM wParam, LPARAM lParam);
    afx_msg void OnTimer(UINT_PTR nIDEvent);
    afx_msg void OnDropFiles(HDROP hDropInfo);

    DECLARE_MESSAGE_MAP()

    HICON m_hIcon;
    CEdit m_ResultEdit;
    CEdit m_KeyEdit;
    CSerialEdit m_SerialEdit;

private:
    // What a batch does with a line of its file.
    enum class LineKind {
        Sent,
        TooShort,
        BadCheckDigit,  // not sent: the IMEI's check digit is wrong
        Known,          // not sent: answered by a paid lookup before
        Same,           // the identifier of an earlier line: that line's result
    };
    enum class Tally { Answered, Failed, Skipped, FromHistory };
    struct CBatchLine {
        LineKind kind = LineKind::Sent;
        std::size_t same = 0;  // LineKind::Same: the earlier line
        char expected = 0;     // LineKind::BadCheckDigit: the digit expected
        std::u16string text;   // the line's result, once there
        Tally tally = Tally::Skipped;
    };
    // A batch under way: its identifiers, the key field's text at the
    // start, how far it is, and its progress dialog.
    struct CBatch {
        std::vector<std::u16string> identifiers;
        std::vector<CBatchLine> lines;
        std::vector<kovra::HistoryEntry> known;  // LineKind::Known, by line
        bool paid = false;
        // The identifiers sent (the others are skipped), in order: the
        // worker's request i is identifier sent[i].
        std::vector<std::size_t> sent;
        std::size_t next = 0;   // the first identifier not through yet
        std::size_t taken = 0;  // outcomes of the worker taken so far
        std::u16string text;    // for the result box, appended at once
        // Answers taken, for the history, written together at the next step.
        std::vector<kovra::HistoryEntry> answers;
        // When the last step was shown, and whether the next one waits for
        // its frame.
        std::chrono::steady_clock::time_point shown;
        bool stepDue = false;
        int answered = 0;
        int failed = 0;
        int skipped = 0;
        int fromHistory = 0;
        int failuresInARow = 0;
        CBatchProgressDlg progress;
    };
    enum class BatchEnd { Done, Cancelled, Stopped };

    bool IsBusy() const { return m_pLookup != nullptr || m_pBatch != nullptr; }
    // The key field as a lookup reads it: at most 14 units, blanks kept.
    std::u16string ReadKeyField();
    // Runs the requests on a worker, one after another; false when no
    // worker could start.
    bool StartLookups(std::vector<kovra::LookupRequest> requests);
    // While a lookup or batch runs: "查询" disabled, the busy cursor over
    // the dialog; the fields stay editable.
    void BeginBusy();
    void EndBusy();
    // After a lookup or batch ends, answered, failed or refused: the
    // identifier field has the focus and its whole text is selected.
    void ReadyForNextIdentifier();
    // At the start of a lookup or batch: the field's text, to tell a scan
    // that came meanwhile.
    void KeepIdentifierAtStart();
    void AbandonWork();
    // Keeps an answer received in the history.
    void Remember(const kovra::LookupRequest& request, const kovra::LookupOutcome& outcome);

    void OnSaveResult();
    void OnHistory();
    void OnBatchQuery();
    // A paste into the identifier field: a list of two or more identifiers
    // or a picture is taken here (true); other text pastes as usual.
    bool OnPasteIdentifiers();
    // Identifiers found in a picture (named as the messages show it): one
    // goes into the field, more start a batch.
    void TakePicture(const std::string& bytes, const std::u16string& name);
    // Puts an identifier into the field, selected, with the focus.
    void PutIdentifier(const std::u16string& identifier);
    // Adds the results of the lines not sent before identifier index.
    void SkipUpTo(std::size_t index);
    void ShowBatchStep();
    // ShowBatchStep now, or when the frame of the last step is over: at most
    // one step per frame, however fast the outcomes come.
    void ShowBatchStepSoon();
    // Writes the answers the batch has taken to the history.
    void RememberBatchAnswers();
    // Takes every outcome the worker has ready, and shows them soon.
    void OnBatchLookupDone();
    // Takes every outcome the worker has ready; false when that ended the
    // batch.
    bool TakeBatchOutcomes();
    void FinishBatch(BatchEnd how);

    std::shared_ptr<CLookupWorker> m_pLookup;
    std::unique_ptr<CBatch> m_pBatch;
    std::shared_ptr<kovra::History> m_pHistory;  // made and ended by the engine
    // config.ini's address is yet to be made the engine's (Engine()).
    bool m_bEndpointSettingPending = false;
    std::u16string m_identifierAtStart;
    bool m_bKeyUsed = false;  // NoteKeyUsed
};
