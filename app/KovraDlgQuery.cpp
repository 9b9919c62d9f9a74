// SPDX-License-Identifier: GPL-3.0-or-later
// The "查询" command of the main dialog: one lookup, from the two fields to
// the end of the result box. The call runs on a worker thread, so the
// dialog repaints and answers while it waits; what is sent, and what the
// answer or a failure shows, is as it always was.
#include <atomic>
#include <cstring>
#include <string>

#include "Encoding.h"
#include "Engine.h"
#include "History.h"
#include "HistoryText.h"
#include "IdentifierList.h"
#include "KovraDlg.h"
#include "LookupRequest.h"
#include "LookupWorker.h"
#include "Settings.h"

namespace {

// The identifier field's text as the command reads it: at most 19 units.
constexpr int kSerialSize = 20;

constexpr char16_t kShortIdentifier[] = u"请填入正确的IMEI或者序列号.";
constexpr char16_t kNoConnection[] = u"无法连接到服务器，请稍候再试.";

}  // namespace

std::u16string HistoryBlock(const kovra::HistoryEntry& entry) {
    return u"编号 " + FromUtf8(entry.identifier) + u" 的查询结果来自查询历史（查询于 " +
           FromUtf8(kovra::LocalTimeText(entry.answeredAt)) + u"）：\r\n" + FromUtf8(entry.answer) +
           u"\r\n\r\n\r\n";
}

std::u16string CKovraDlg::ReadKeyField() {
    char16_t szKey[kStoredKeySize];
    memset(szKey, 0, sizeof(szKey));
    m_KeyEdit.GetWindowText(szKey, kStoredKeySize);
    return szKey;
}

void CKovraDlg::OnQuery() {
    // One lookup at a time: "查询" is disabled while one runs, and Enter
    // does nothing then.
    if (IsBusy()) return;
    kovra::Engine* engine = Engine();
    if (!engine) return;

    // Longer field texts are cut here; blanks are kept as typed.
    const std::u16string key = ReadKeyField();
    // A scanner's "S" prefix, an "IMEI:" label, dashes in an IMEI: what is
    // sent replaces the text in the field first, so the person sees it.
    CString typed;
    m_SerialEdit.GetWindowText(typed);
    const std::u16string cleaned = kovra::CleanIdentifier(typed.str());
    if (cleaned != typed.str()) m_SerialEdit.SetWindowText(cleaned.c_str());
    char16_t szSerial[kSerialSize];
    memset(szSerial, 0, sizeof(szSerial));
    m_SerialEdit.GetWindowText(szSerial, kSerialSize);

    // The same rules as every identifier of a batch: UTF-8, version "1.0",
    // the checksum.
    kovra::LookupRequest request = kovra::MakeLookupRequest(szSerial, key);

    // Remembered even when the identifier is then refused.
    RememberKey(key);

    // Fewer than 5 bytes cannot be an IMEI or a serial number.
    if (!request.acceptable()) {
        AfxMessageBox(kShortIdentifier, MB_ICONWARNING);
        KeepIdentifierAtStart();
        ReadyForNextIdentifier();
        return;
    }

    if (!request.key.empty()) NoteKeyUsed();

    // A paid lookup: a credit that need not be spent is asked about first.
    // "否" is the default button, so that a stray Enter (or a scanner's)
    // spends nothing.
    if (!request.key.empty()) {
        if (const std::optional<char> expected = kovra::WrongImeiCheckDigit(request.identifier)) {
            const std::u16string question =
                u"IMEI 校验位应为 " + std::u16string(1, *expected) + u"，输入的是 " +
                std::u16string(1, request.identifier.back()) + u"。是否仍要扣费查询？";
            if (AfxMessageBox(question.c_str(), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
                return;
        }
        if (const std::optional<kovra::HistoryEntry> known =
                engine->LastPaid(History(), request.identifier)) {
            const std::u16string question = u"编号 " + FromUtf8(request.identifier) + u" 已于 " +
                                            FromUtf8(kovra::LocalTimeText(known->answeredAt)) +
                                            u" 用收费查询Key查询过。是否再次扣费查询？";
            if (AfxMessageBox(question.c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) !=
                IDYES) {
                AppendResult(HistoryBlock(*known));
                KeepIdentifierAtStart();
                ReadyForNextIdentifier();
                return;
            }
        }
    }

    KeepIdentifierAtStart();
    std::vector<kovra::LookupRequest> requests;
    requests.push_back(std::move(request));
    if (!StartLookups(std::move(requests))) {
        // No thread for the call: it fails like a call that got no answer.
        AfxMessageBox(kNoConnection, MB_ICONWARNING);
    }
}

bool CKovraDlg::StartLookups(std::vector<kovra::LookupRequest> requests) {
    // Busy before the request can be out.
    BeginBusy();
    // A new proxy and context for every lookup, made by the worker:
    // nothing carries over. Numbered across the process: a message of a
    // lookup abandoned by a dialog that is gone can never pass for one of a
    // later dialog.
    static std::atomic<WPARAM> s_lookups{0};
    m_pLookup = CLookupWorker::Start(m_hWnd, WM_APP_LOOKUP_DONE, ++s_lookups, std::move(requests));
    if (m_pLookup) return true;
    EndBusy();
    return false;
}

LRESULT CKovraDlg::OnLookupDone(WPARAM wParam, LPARAM lParam) {
    // Lookups abandoned meanwhile (a batch cancelled) are not these.
    if (!m_pLookup || m_pLookup->Id() != wParam) return 0;
    // Ready() also makes the worker's outcome visible to this thread.
    const auto index = static_cast<std::size_t>(lParam);
    if (index >= m_pLookup->Ready()) return 0;
    if (m_pBatch) {
        OnBatchLookupDone();
        return 0;
    }
    const std::shared_ptr<CLookupWorker> job = std::move(m_pLookup);
    // The busy cursor goes before any box asks for a click.
    EndBusy();

    const kovra::LookupOutcome& outcome = job->Outcome(index);
    if (outcome.ok()) {
        // At the end of the box, whatever the user has selected there. An
        // answer without a QueryResult (absent or nil) still counts as
        // answered: only the line breaks go in.
        std::u16string strAnswer;
        if (outcome.hasResult) strAnswer = FromUtf8(outcome.answer);
        strAnswer += u"\r\n\r\n\r\n";
        AppendResult(strAnswer);
        Remember(job->Request(index), outcome);
        TellHistoryFailure();
    } else {
        // The reason (fault, HTTP status, socket error) is not the user's
        // concern; the box keeps its text.
        AfxMessageBox(kNoConnection, MB_ICONWARNING);
    }
    ReadyForNextIdentifier();
    return 0;
}
