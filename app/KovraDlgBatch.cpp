// SPDX-License-Identifier: GPL-3.0-or-later
// Batch lookups and the saving of the result box. A batch reads a text file
// of identifiers (IdentifierList.h) and looks each up by the rules of the
// single lookup (Lookup.h), one after another on a worker, with the
// progress dialog over the main one; each answer is appended under a line
// naming its identifier, and a last line sums the batch up.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "Encoding.h"
#include "IdentifierList.h"
#include "KovraDlg.h"
#include "Lookup.h"
#include "LookupWorker.h"
#include "ResultFile.h"
#include "Settings.h"

namespace {

constexpr WCHAR kTextFilter[] = u"文本文件 (*.txt;*.csv)|*.txt;*.csv;*.tsv|所有文件 (*)|*||";
constexpr WCHAR kSaveFilter[] = u"文本文件 (*.txt)|*.txt|所有文件 (*)|*||";
constexpr WCHAR kNoConnection[] = u"无法连接到服务器，请稍候再试.";

constexpr WCHAR kBreaks[] = u"\r\n\r\n\r\n";

std::u16string Number(std::size_t n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

// false when the file cannot be read, or is too large for a list.
bool ReadBatchFile(const std::filesystem::path& path, std::string& bytes, bool& tooLarge) {
    std::error_code error;
    tooLarge = false;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return false;
    if (size > kovra::kMaxBatchFileBytes) {
        tooLarge = true;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

void CKovraDlg::OnBatchQuery() {
    if (IsBusy()) return;
    CFileDialog dlg(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY, kTextFilter,
                    this);
    if (dlg.DoModal() != IDOK) return;
    StartBatch(dlg.GetPathName().str());
}

void CKovraDlg::OnDropFiles(HDROP hDropInfo) {
    std::u16string path;
    if (DragQueryFileW(hDropInfo, 0xFFFFFFFF, nullptr, 0) > 0) {
        path.resize(DragQueryFileW(hDropInfo, 0, nullptr, 0) + 1);
        path.resize(DragQueryFileW(hDropInfo, 0, path.data(), static_cast<UINT>(path.size())));
    }
    DragFinish(hDropInfo);
    // Dropped while a lookup runs: the drop is not taken.
    if (!path.empty() && !IsBusy()) StartBatch(path);
}

void CKovraDlg::StartBatch(const std::u16string& path) {
    if (IsBusy()) return;

    std::string bytes;
    bool tooLarge = false;
    if (!ReadBatchFile(std::filesystem::path(path), bytes, tooLarge)) {
        AfxMessageBox(tooLarge ? u"所选文件太大，不像是编号列表，未作查询。"
                               : u"无法读取所选文件，未作查询。",
                      MB_ICONWARNING);
        return;
    }
    kovra::IdentifierList list = kovra::ParseIdentifierList(bytes);
    switch (list.status) {
        case kovra::IdentifierList::Status::NotText:
            AfxMessageBox(
                u"所选文件不是文本文件，无法批量查询。\n请选择每行一个编号的文本文件"
                u"（UTF-8 或带 BOM 的 UTF-16）。",
                MB_ICONWARNING);
            return;
        case kovra::IdentifierList::Status::TooMany:
            AfxMessageBox(
                u"所选文件中的编号超过 1000 个，一次最多查询 1000 个编号。\n"
                u"请把文件分成几份，分别查询。",
                MB_ICONWARNING);
            return;
        case kovra::IdentifierList::Status::Ok:
            break;
    }
    if (list.identifiers.empty()) {
        AfxMessageBox(u"所选文件中没有要查询的编号。", MB_ICONWARNING);
        return;
    }

    // The key field as it stands, as for a single lookup.
    const std::u16string key = ReadKeyField();

    auto batch = std::make_unique<CBatch>();
    batch->identifiers = std::move(list.identifiers);
    // The rules of the single lookup: cut to 19 units, at least 5 bytes.
    std::vector<kovra::LookupRequest> requests;
    for (std::size_t i = 0; i < batch->identifiers.size(); ++i) {
        kovra::LookupRequest request = kovra::MakeLookupRequest(batch->identifiers[i], key);
        if (!request.acceptable()) continue;
        batch->sent.push_back(i);
        requests.push_back(std::move(request));
    }

    // A paid key costs one credit per identifier sent (a skipped one costs
    // nothing), so the person confirms the count first.
    if (!key.empty() && !requests.empty()) {
        const std::u16string question = u"将使用收费查询Key查询 " + Number(requests.size()) +
                                        u" 个编号，每个编号扣除一次查询次数。\n是否继续？";
        if (AfxMessageBox(question.c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    }
    // Stored once, at the start, as a single lookup stores it.
    RememberKey(key);

    if (!batch->progress.Create(this, static_cast<int>(batch->identifiers.size()))) return;
    m_pBatch = std::move(batch);
    if (requests.empty()) {
        SkipUpTo(m_pBatch->identifiers.size());
        FinishBatch(BatchEnd::Done);
        return;
    }
    SkipUpTo(m_pBatch->sent.front());
    ShowBatchStep();
    if (!StartLookups(std::move(requests))) {
        // No thread for the calls: the batch ends as if the service were down.
        FinishBatch(BatchEnd::Stopped);
        AfxMessageBox(kNoConnection, MB_ICONWARNING);
    }
}

void CKovraDlg::SkipUpTo(std::size_t index) {
    CBatch& batch = *m_pBatch;
    for (; batch.next < index; ++batch.next) {
        batch.text += u"编号 " + batch.identifiers[batch.next] +
                      u"：不是正确的IMEI或者序列号，已跳过。" + kBreaks;
        ++batch.skipped;
    }
}

void CKovraDlg::ShowBatchStep() {
    CBatch& batch = *m_pBatch;
    if (!batch.text.empty()) AppendResult(std::exchange(batch.text, {}));
    batch.progress.ShowStep(static_cast<int>(batch.next + 1), static_cast<int>(batch.next),
                            batch.identifiers[batch.next]);
}

void CKovraDlg::OnBatchLookupDone() {
    CBatch& batch = *m_pBatch;
    const std::size_t ready = m_pLookup->Ready();
    while (batch.taken < ready) {
        const std::size_t request = batch.taken++;
        const kovra::LookupOutcome& outcome = m_pLookup->Outcome(request);
        const std::u16string& identifier = batch.identifiers[batch.sent[request]];
        batch.next = batch.sent[request] + 1;
        if (outcome.ok()) {
            // The answer as a single lookup shows it, under its identifier.
            batch.text += u"编号 " + identifier + u" 的查询结果：\r\n";
            if (outcome.hasResult) batch.text += FromUtf8(outcome.answer);
            batch.text += kBreaks;
            ++batch.answered;
            batch.failuresInARow = 0;
        } else {
            batch.text += u"编号 " + identifier + u"：查询失败，未能从服务器得到结果。" + kBreaks;
            ++batch.failed;
            // The worker has stopped by the same rule.
            if (++batch.failuresInARow == kMaxFailuresInARow) {
                m_pLookup.reset();
                FinishBatch(BatchEnd::Stopped);
                AfxMessageBox(kNoConnection, MB_ICONWARNING);
                return;
            }
        }
        if (request + 1 == batch.sent.size()) {
            m_pLookup.reset();
            SkipUpTo(batch.identifiers.size());
            FinishBatch(BatchEnd::Done);
            return;
        }
        SkipUpTo(batch.sent[request + 1]);
    }
    ShowBatchStep();
}

LRESULT CKovraDlg::OnBatchCancel(WPARAM, LPARAM) {
    if (!m_pBatch) return 0;
    // The running lookup is abandoned: its answer never appears.
    if (m_pLookup) m_pLookup->Abandon();
    m_pLookup.reset();
    FinishBatch(BatchEnd::Cancelled);
    return 0;
}

void CKovraDlg::FinishBatch(BatchEnd how) {
    CBatch& batch = *m_pBatch;
    const std::size_t total = batch.identifiers.size();
    const std::size_t cancelled = total - batch.next;
    std::u16string summary;
    switch (how) {
        case BatchEnd::Done:
            summary = u"批量查询完成";
            break;
        case BatchEnd::Cancelled:
            summary = u"批量查询已取消";
            break;
        case BatchEnd::Stopped:
            summary = u"批量查询已中止（连续 " + Number(kMaxFailuresInARow) + u" 次查询失败）";
            break;
    }
    summary = batch.text + summary + u"：共 " + Number(total) + u" 个编号，成功 " +
              Number(static_cast<std::size_t>(batch.answered)) + u" 个，失败 " +
              Number(static_cast<std::size_t>(batch.failed)) + u" 个，跳过 " +
              Number(static_cast<std::size_t>(batch.skipped)) + u" 个，取消 " + Number(cancelled) +
              u" 个。" + kBreaks;
    AppendResult(summary);
    m_pBatch.reset();  // closes the progress dialog
    EndBusy();
}

void CKovraDlg::OnSaveResult() {
    CFileDialog dlg(FALSE, u"txt", u"查询结果.txt", OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY,
                    kSaveFilter, this);
    if (dlg.DoModal() != IDOK) return;
    CString text;
    m_ResultEdit.GetWindowText(text);
    const std::u16string reason = kovra::SaveFileAtomically(
        std::filesystem::path(dlg.GetPathName().str()), kovra::ResultFileBytes(text.str()));
    if (!reason.empty()) {
        // The file, if there was one, is as it was.
        const std::u16string message = u"无法保存查询结果：" + reason + u"。";
        AfxMessageBox(message.c_str(), MB_ICONWARNING);
    }
}
