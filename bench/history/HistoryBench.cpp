// SPDX-License-Identifier: GPL-3.0-or-later
// The history dialog over a history of 100,000 answers (one identifier in
// ten paid, identifiers repeating): the time from the system menu's command
// to the dialog shown with its list filled, and the time a search takes
// (the field's text changed to the list refilled) for a whole identifier,
// a part that many match and one that none matches. The About box, opened
// and shown the same way in the same run, is the baseline of the ratios.
//   history_bench [runs]
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DialogTesting.h"
#include "History.h"
#include "KovraDlg.h"
#include "TempDir.h"
#include "resource.h"

namespace {

using namespace kovra::testing;
using Clock = std::chrono::steady_clock;

constexpr int kEntries = 100000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool Fill() {
    {
        kovra::History history;
        if (!history.ok()) return false;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(kovra::kHistoryFile, &db) != SQLITE_OK) return false;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO answer (answered_at, identifier, paid, credits_left, host, "
                       "text) VALUES (?, ?, ?, ?, '127.0.0.1', ?)",
                       -1, &s, nullptr);
    for (int i = 0; i < kEntries; ++i) {
        const std::string id = "3533250600" + std::to_string(10000 + i % 40000);
        const bool paid = i % 10 == 0;
        const std::string text =
            "IMEI: " + id +
            "\r\n型号: iPhone 6 (A1586)\r\n类型分配码 (TAC): 35332506\r\n"
            "校验位: 正确\r\n提示: 填入查询密钥可查询购买日期、保修和激活锁状态";
        sqlite3_bind_int64(s, 1, 1700000000 + i);
        sqlite3_bind_text(s, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 3, paid);
        if (paid)
            sqlite3_bind_int(s, 4, 100000 - i);
        else
            sqlite3_bind_null(s, 4);
        sqlite3_bind_text(s, 5, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(s);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    GuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    kovra::test::TempDir temp("kovra-history-bench");
    kovra::test::CurrentDirectory current(temp.Path());
    const Clock::time_point filling = Clock::now();
    if (!Fill()) {
        std::fprintf(stderr, "cannot make the history\n");
        return 1;
    }
    std::printf("history of %d answers made in %.0f ms\n", kEntries, Ms(Clock::now() - filling));

    struct Search {
        const char* name;
        const char16_t* text;
        std::vector<double> ms;
        int rows = 0;
    };
    Search searches[] = {{"whole identifier", u"353325060012345", {}},
                         {"part many match", u"0600", {}},
                         {"part none matches", u"999999", {}}};
    std::vector<double> about, open;
    int shownRows = 0;
    kovra::platform::SetMessageBoxHandler(
        [](const kovra::platform::MessageBoxCall&) { return IDOK; });
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        // The history is opened once per run of the program: not measured.
        dlg.History().Count();
        for (int run = 0; run < runs; ++run) {
            Clock::time_point start = Clock::now();
            OnNextDialog([&](HWND d) {
                about.push_back(Ms(Clock::now() - start));
                PressKey(d, VK_ESCAPE);
            });
            SendMessageW(h, WM_SYSCOMMAND, ID_SYS_ABOUT, 0);

            start = Clock::now();
            OnNextDialog([&](HWND d) {
                open.push_back(Ms(Clock::now() - start));
                HWND list = GetDlgItem(d, IDC_HISTORY_LIST);
                shownRows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
                HWND field = GetDlgItem(d, IDC_HISTORY_SEARCH);
                for (Search& search : searches) {
                    const Clock::time_point at = Clock::now();
                    SetWindowTextW(field, search.text);
                    ProcessEvents();
                    search.ms.push_back(Ms(Clock::now() - at));
                    search.rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
                    SetWindowTextW(field, u"");
                }
                PressKey(d, VK_ESCAPE);
            });
            SendMessageW(h, WM_SYSCOMMAND, ID_SYS_HISTORY, 0);
        }
        PressKey(h, VK_ESCAPE);
    });
    const double base = Median(about);
    std::printf("median of %d runs (ms)       time   ratio to the About box\n", runs);
    std::printf("About box shown               %6.1f   1.00\n", base);
    std::printf("history dialog shown          %6.1f   %.2f   (%d rows listed)\n", Median(open),
                Median(open) / base, shownRows);
    for (const Search& search : searches)
        std::printf("search: %-21s %6.1f   %.2f   (%d rows)\n", search.name, Median(search.ms),
                    Median(search.ms) / base, search.rows);
    return 0;
}
