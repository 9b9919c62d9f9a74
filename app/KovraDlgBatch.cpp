// SPDX-License-Identifier: GPL-3.0-or-later
// Batch lookups and the saving of the result box. A batch reads a text file
// of identifiers (IdentifierList.h) and looks each up by the rules of the
// single lookup (Lookup.h), one after another on a worker, with the
// progress dialog over the main one; each answer is appended under a line
// naming its identifier, and a last line sums the batch up.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "BatchSummaryDlg.h"
#include "Encoding.h"
#include "Engine.h"
#include "History.h"
#include "HistoryText.h"
#include "IdentifierList.h"
#include "KovraDlg.h"
#include "LookupRequest.h"
#include "LookupWorker.h"
#include "Picture.h"
#include "Clipboard.h"
#include "ResultFile.h"
#include "Settings.h"

namespace {

constexpr char16_t kTextFilter[] =
    u"编号列表或图片 (*.txt;*.csv;*.png;*.jpg;*.bmp)|*.txt;*.csv;*.tsv;*.png;*.jpg;*.jpeg;*.bmp;"
    u"*.gif;*.webp|文本文件 (*.txt;*.csv)|*.txt;*.csv;*.tsv|图片 (*.png;*.jpg;*.bmp)|*.png;*.jpg;"
    u"*.jpeg;*.bmp;*.gif;*.webp|所有文件 (*)|*||";
constexpr char16_t kSaveFilter[] = u"文本文件 (*.txt)|*.txt|所有文件 (*)|*||";
constexpr char16_t kNoConnection[] = u"无法连接到服务器，请稍候再试.";

constexpr char16_t kBreaks[] = u"\r\n\r\n\r\n";

// A batch's steps are shown at most once per frame at 60 Hz: lookups
// answered faster than that are shown together, in one append and one
// repaint.
constexpr std::chrono::milliseconds kFrame{16};
constexpr UINT_PTR kBatchStepTimer = 1;

std::u16string Number(std::size_t n) {
    const std::string digits = std::to_string(n);
    return std::u16string(digits.begin(), digits.end());
}

// false when the file cannot be read, or is too large for a list or a
// picture (a list is held to its own limit once known not to be a picture).
bool ReadBatchFile(const std::filesystem::path& path, std::string& bytes, bool& tooLarge) {
    std::error_code error;
    tooLarge = false;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) return false;
    if (size > kovra::kMaxPictureBytes) {
        tooLarge = true;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// A batch of more identifiers than a list may hold is refused as a whole,
// whatever they came from: a picture, a paste.
std::u16string TooManyIdentifiers(const std::u16string& source) {
    const std::u16string most = Number(kovra::kMaxBatchIdentifiers);
    return source + u"中的编号超过 " + most + u" 个，一次最多查询 " + most + u" 个编号，未作查询。";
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
        path.resize(
            DragQueryFileW(hDropInfo, 0, AsWcstr(path.data()), static_cast<UINT>(path.size())));
    }
    DragFinish(hDropInfo);
    // Dropped while a lookup runs: the drop is not taken.
    if (!path.empty() && !IsBusy()) StartBatch(path);
}

void CKovraDlg::StartBatch(const std::u16string& path) {
    if (IsBusy()) return;
    kovra::Engine* engine = Engine();
    if (!engine) return;

    std::string bytes;
    bool tooLarge = false;
    if (!ReadBatchFile(std::filesystem::path(path), bytes, tooLarge)) {
        AfxMessageBox(tooLarge ? u"所选文件太大，不像是编号列表，未作查询。"
                               : u"无法读取所选文件，未作查询。",
                      MB_ICONWARNING);
        return;
    }
    kovra::IdentifierList list = kovra::ParseIdentifierList(bytes);
    if (list.status == kovra::IdentifierList::Status::NotText && engine->IsPictureFile(bytes)) {
        TakePicture(bytes, std::filesystem::path(path).filename().u16string());
        return;
    }
    if (bytes.size() > kovra::kMaxBatchFileBytes) {
        AfxMessageBox(u"所选文件太大，不像是编号列表，未作查询。", MB_ICONWARNING);
        return;
    }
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
    StartBatchOf(std::move(list.identifiers));
}

void CKovraDlg::TakePicture(const std::string& bytes, const std::u16string& name) {
    kovra::Engine* engine = Engine();
    if (!engine) return;
    const kovra::PictureScan scan = engine->ScanPicture(bytes);
    std::u16string problem;
    switch (scan.status) {
        case kovra::PictureScan::Status::TooLarge:
            problem = u"图片 " + name + u" 太大（超过 8000×8000 像素或 64 MiB），未作查询。";
            break;
        case kovra::PictureScan::Status::NotPicture:
            problem = u"无法读取图片 " + name + u"，未作查询。";
            break;
        case kovra::PictureScan::Status::NoReader:
            problem = u"此版本的 kovra 不能读取图片中的条码，图片 " + name + u" 未作查询。";
            break;
        case kovra::PictureScan::Status::Ok:
            if (scan.identifiers.empty())
                problem = u"图片 " + name + u" 中没有找到 IMEI 或序列号的条码，未作查询。";
            else if (scan.identifiers.size() > kovra::kMaxBatchIdentifiers)
                problem = TooManyIdentifiers(u"图片 " + name + u" ");
            break;
    }
    if (!problem.empty()) {
        AfxMessageBox(problem.c_str(), MB_ICONWARNING);
        return;
    }
    if (scan.identifiers.size() == 1) {
        PutIdentifier(scan.identifiers.front());
        return;
    }
    StartBatchOf(scan.identifiers, BatchSource::Picture);
}

void CKovraDlg::PutIdentifier(const std::u16string& identifier) {
    m_SerialEdit.SetWindowText(identifier.c_str());
    m_SerialEdit.SetFocus();
    m_SerialEdit.SetSel(0, -1);
}

bool CKovraDlg::OnPasteIdentifiers() {
    const std::u16string text = kovra::platform::ClipboardText();
    if (text.empty()) {
        const std::string picture = kovra::platform::ClipboardPicture();
        if (picture.empty()) return false;
        // Nothing is looked up while a lookup runs; the picture stays on
        // the clipboard.
        if (IsBusy()) return true;
        TakePicture(picture, u"（剪贴板）");
        return true;
    }
    // One line pastes as it always did.
    if (text.find_first_of(u"\r\n") == std::u16string::npos) return false;
    kovra::IdentifierList list = kovra::ParseIdentifierList(ToUtf8(text));
    if (list.status == kovra::IdentifierList::Status::TooMany) {
        AfxMessageBox(TooManyIdentifiers(u"粘贴的内容").c_str(), MB_ICONWARNING);
        return true;
    }
    if (list.status != kovra::IdentifierList::Status::Ok || list.identifiers.empty()) return false;
    if (list.identifiers.size() == 1 || IsBusy()) {
        // A batch cannot start while a lookup runs: the first goes into the
        // field, as on "否".
        PutIdentifier(list.identifiers.front());
        return true;
    }
    const std::u16string question =
        u"粘贴的内容包含 " + Number(list.identifiers.size()) + u" 个编号，是否批量查询？";
    if (AfxMessageBox(question.c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES)
        StartBatchOf(std::move(list.identifiers), BatchSource::Paste);
    else
        PutIdentifier(list.identifiers.front());
    return true;
}

void CKovraDlg::StartBatchOf(std::vector<std::u16string> identifiers, BatchSource source) {
    if (IsBusy() || identifiers.empty()) return;
    kovra::Engine* engine = Engine();
    if (!engine) return;

    // The key field as it stands, as for a single lookup.
    const std::u16string key = ReadKeyField();

    auto batch = std::make_unique<CBatch>();
    batch->identifiers = std::move(identifiers);
    // With a key: what the batch may cost is shown first (paid answers
    // themselves are told by the service's answers, EntryForAnswer).
    batch->paid = !key.empty();
    const std::size_t total = batch->identifiers.size();
    batch->lines.resize(total);
    batch->known.resize(total);
    // The rules of the single lookup: cut to 19 units, at least 5 bytes.
    // An identifier is looked up once however often it stands in the file;
    // with a key, what a paid lookup answered before and IMEIs with a wrong
    // check digit are not sent unless the person says so.
    std::vector<kovra::LookupRequest> all;
    all.reserve(total);
    CBatchCounts counts;
    counts.source = source;
    counts.total = total;
    std::vector<std::size_t> firsts;
    for (std::size_t i = 0; i < total; ++i) {
        all.push_back(kovra::MakeLookupRequest(batch->identifiers[i], key));
        const kovra::LookupRequest& request = all.back();
        CBatchLine& line = batch->lines[i];
        if (!request.acceptable()) {
            line.kind = LineKind::TooShort;
            ++counts.tooShort;
            continue;
        }
        const auto same = std::find_if(firsts.begin(), firsts.end(), [&](std::size_t j) {
            return all[j].identifier == request.identifier;
        });
        if (same != firsts.end()) {
            line.kind = LineKind::Same;
            line.same = *same;
            ++counts.duplicates;
            continue;
        }
        firsts.push_back(i);
        if (batch->paid) {
            if (const std::optional<char> expected =
                    kovra::WrongImeiCheckDigit(request.identifier)) {
                line.kind = LineKind::BadCheckDigit;
                line.expected = *expected;
                ++counts.badCheckDigit;
                continue;
            }
            if (std::optional<kovra::HistoryEntry> known =
                    engine->LastPaid(History(), request.identifier)) {
                line.kind = LineKind::Known;
                batch->known[i] = std::move(*known);
                ++counts.known;
                continue;
            }
        }
        ++counts.fresh;
    }

    // A paid key costs one credit per identifier sent, so the person sees
    // the summary and the count first.
    if (batch->paid && counts.fresh + counts.known + counts.badCheckDigit > 0) {
        CBatchSummaryDlg summary(counts, this);
        if (summary.DoModal() != IDOK) return;
        for (CBatchLine& line : batch->lines) {
            if ((line.kind == LineKind::Known && summary.m_bIncludeKnown) ||
                (line.kind == LineKind::BadCheckDigit && summary.m_bIncludeBadCheckDigit))
                line.kind = LineKind::Sent;
        }
    }
    std::vector<kovra::LookupRequest> requests;
    for (std::size_t i = 0; i < total; ++i) {
        if (batch->lines[i].kind != LineKind::Sent) continue;
        batch->sent.push_back(i);
        requests.push_back(std::move(all[i]));
    }
    // Stored once, at the start, as a single lookup stores it.
    RememberKey(key);
    if (!key.empty()) NoteKeyUsed();
    KeepIdentifierAtStart();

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
        CBatchLine& line = batch.lines[batch.next];
        const std::u16string& identifier = batch.identifiers[batch.next];
        switch (line.kind) {
            case LineKind::Sent:
                break;
            case LineKind::TooShort:
                line.text =
                    u"编号 " + identifier + u"：不是正确的IMEI或者序列号，已跳过。" + kBreaks;
                line.tally = Tally::Skipped;
                break;
            case LineKind::BadCheckDigit: {
                const std::u16string sent =
                    FromUtf8(kovra::MakeLookupRequest(identifier, u"").identifier);
                line.text = u"编号 " + identifier + u"：IMEI 校验位应为 " +
                            std::u16string(1, line.expected) + u"，输入的是 " +
                            std::u16string(1, sent.back()) + u"，未查询。" + kBreaks;
                line.tally = Tally::Skipped;
                break;
            }
            case LineKind::Known:
                line.text = HistoryBlock(batch.known[batch.next]);
                line.tally = Tally::FromHistory;
                break;
            case LineKind::Same:
                line.text = batch.lines[line.same].text;
                line.tally = batch.lines[line.same].tally;
                break;
        }
        batch.text += line.text;
        switch (line.tally) {
            case Tally::Answered:
                ++batch.answered;
                break;
            case Tally::FromHistory:
                ++batch.answered;
                ++batch.fromHistory;
                break;
            case Tally::Failed:
                ++batch.failed;
                break;
            case Tally::Skipped:
                ++batch.skipped;
                break;
        }
    }
}

void CKovraDlg::ShowBatchStep() {
    CBatch& batch = *m_pBatch;
    batch.shown = std::chrono::steady_clock::now();
    if (!batch.text.empty()) AppendResult(std::exchange(batch.text, {}));
    batch.progress.ShowStep(static_cast<int>(batch.next + 1), static_cast<int>(batch.next),
                            batch.identifiers[batch.next]);
    RememberBatchAnswers();
}

void CKovraDlg::ShowBatchStepSoon() {
    CBatch& batch = *m_pBatch;
    if (batch.stepDue) return;
    const auto since = std::chrono::steady_clock::now() - batch.shown;
    if (since >= kFrame) {
        ShowBatchStep();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(kFrame - since);
    if (!SetTimer(kBatchStepTimer, static_cast<UINT>(wait.count()))) {
        ShowBatchStep();
        return;
    }
    batch.stepDue = true;
    // Until then the outcomes wait for the timer; only the last one wakes
    // this thread.
    if (m_pLookup) m_pLookup->PauseNews();
}

void CKovraDlg::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != kBatchStepTimer) return;
    KillTimer(kBatchStepTimer);
    if (!m_pBatch || !m_pBatch->stepDue) return;
    m_pBatch->stepDue = false;
    if (m_pLookup) {
        m_pLookup->ResumeNews();
        if (!TakeBatchOutcomes()) return;  // the batch is over
    }
    ShowBatchStep();
}

void CKovraDlg::RememberBatchAnswers() {
    CBatch& batch = *m_pBatch;
    if (!batch.answers.empty())
        kovra::LoadEngine()->Record(History(), std::exchange(batch.answers, {}));
}

void CKovraDlg::OnBatchLookupDone() {
    if (TakeBatchOutcomes()) ShowBatchStepSoon();
}

bool CKovraDlg::TakeBatchOutcomes() {
    CBatch& batch = *m_pBatch;
    const std::size_t ready = m_pLookup->Ready();
    while (batch.taken < ready) {
        const std::size_t request = batch.taken++;
        const kovra::LookupOutcome& outcome = m_pLookup->Outcome(request);
        const std::u16string& identifier = batch.identifiers[batch.sent[request]];
        CBatchLine& line = batch.lines[batch.sent[request]];
        batch.next = batch.sent[request] + 1;
        if (outcome.ok()) {
            // The answer as a single lookup shows it, under its identifier.
            line.text = u"编号 " + identifier + u" 的查询结果：\r\n";
            if (outcome.hasResult) line.text += FromUtf8(outcome.answer);
            line.text += kBreaks;
            line.tally = Tally::Answered;
            batch.text += line.text;
            ++batch.answered;
            batch.failuresInARow = 0;
            batch.answers.push_back(AnswerEntry(m_pLookup->Request(request), outcome));
        } else {
            line.text = u"编号 " + identifier + u"：查询失败，未能从服务器得到结果。" + kBreaks;
            line.tally = Tally::Failed;
            batch.text += line.text;
            ++batch.failed;
            // The worker has stopped by the same rule.
            if (++batch.failuresInARow == kMaxFailuresInARow) {
                m_pLookup.reset();
                FinishBatch(BatchEnd::Stopped);
                AfxMessageBox(kNoConnection, MB_ICONWARNING);
                return false;
            }
        }
        if (request + 1 == batch.sent.size()) {
            m_pLookup.reset();
            SkipUpTo(batch.identifiers.size());
            FinishBatch(BatchEnd::Done);
            return false;
        }
        SkipUpTo(batch.sent[request + 1]);
    }
    return true;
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
              u" 个" +
              (batch.paid ? u"，其中 " + Number(static_cast<std::size_t>(batch.fromHistory)) +
                                u" 个结果来自查询历史"
                          : u"") +
              u"。" + kBreaks;
    KillTimer(kBatchStepTimer);
    RememberBatchAnswers();
    AppendResult(summary);
    TellHistoryFailure();
    m_pBatch.reset();  // closes the progress dialog
    EndBusy();
    ReadyForNextIdentifier();
}

void CKovraDlg::OnSaveResult() {
    CFileDialog dlg(FALSE, u"txt", u"查询结果.txt", OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY,
                    kSaveFilter, this);
    if (dlg.DoModal() != IDOK) return;
    CString text;
    m_ResultEdit.GetWindowText(text);
    const std::u16string reason =
        kovra::SaveFileAtomically(std::filesystem::path(dlg.GetPathName().str()),
                                  kovra::ResultFileBytes(text.str()), m_bKeyUsed);
    if (!reason.empty()) {
        // The file, if there was one, is as it was.
        const std::u16string message = u"无法保存查询结果：" + reason + u"。";
        AfxMessageBox(message.c_str(), MB_ICONWARNING);
    }
}
