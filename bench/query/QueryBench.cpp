// SPDX-License-Identifier: GPL-3.0-or-later
// One lookup as a person makes it: from the click on "查询" to the answer in
// the result box, and to the answer drawn there (the dialog offscreen), side
// by side with the proxy's bare lookup (new proxy, Query, copy of the
// answer, destroy) of the same request. All go to the same kovra-server,
// started on a free loopback port with a fresh database, through the default
// endpoint. Prints the time of each, the dialog's addition and the ratio.
//
// Then the dialog's liveliness: the time from the click on "查询" to the
// first repaint of the dialog, against kovra-server and against a server
// that never answers; and a batch of 200 identifiers against kovra-server
// beside 200 bare proxy lookups in a row, with the time the dialog takes to
// repaint when asked during the batch.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DialogTesting.h"
#include "KovraDlg.h"
#include "LoopbackHttpServer.h"
#include "ServiceEndpoint.h"
#include "ServerProcess.h"
#include "TempDir.h"
#include "infoSoapProxy.h"
#include "resource.h"

namespace {

using namespace kovra::testing;

// The kovra-server endpoint, set again after a benchmark aimed elsewhere.
std::string g_endpoint;

// A free lookup (no key), so that no credit runs out however long it runs.
constexpr char16_t kIdentifier[] = u"353325060000001";
constexpr int kChecksum = -1787322033;

// One click on "查询" per iteration; with drawn, the time also covers the
// repaint that shows the answer.
void DialogLookup(benchmark::State& state, bool drawn) {
    MessageBoxRecorder boxes;
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        TypeText(GetDlgItem(h, IDC_SERIAL_EDIT), kIdentifier);
        HWND query = GetDlgItem(h, IDOK);
        HWND result = GetDlgItem(h, IDC_RESULT_EDIT);
        for (auto _ : state) {
            Click(query);  // returns with the answer in the box
            if (drawn) ProcessEvents();
            state.PauseTiming();
            if (!boxes.Calls().empty() || GetWindowTextLengthW(result) == 0) {
                state.SkipWithError("lookup failed");
                state.ResumeTiming();
                break;
            }
            // Each lookup appends to the same text as the first one did, on
            // a screen with nothing left to draw.
            SetWindowTextW(result, u"");
            ProcessEvents();
            state.ResumeTiming();
        }
        PressKey(h, VK_ESCAPE);
    });
    state.SetItemsProcessed(state.iterations());
}

void BM_DialogLookup(benchmark::State& state) { DialogLookup(state, false); }
void BM_DialogLookupDrawn(benchmark::State& state) { DialogLookup(state, true); }

// One lookup through a bare proxy, as the dialog's command makes it: the
// baseline of the dialog's figures. False, with the error set, on failure.
bool BareLookup(benchmark::State& state) {
    std::string str = "353325060000001", key, ver = "1.0";
    _ns1__Query request;
    request.str = &str;
    request.key = &key;
    request.ver = &ver;
    request.t = kChecksum;
    request.soap = nullptr;
    auto proxy = std::make_unique<infoSoapProxy>(SOAP_C_UTFSTRING);
    _ns1__QueryResponse response;
    if (proxy->Query(nullptr, nullptr, &request, &response) != SOAP_OK || !response.QueryResult) {
        state.SkipWithError("lookup failed");
        return false;
    }
    std::string answer = *response.QueryResult;
    benchmark::DoNotOptimize(answer);
    proxy->destroy();
    return true;
}

void BM_ProxyLookup(benchmark::State& state) {
    for (auto _ : state) {
        if (!BareLookup(state)) break;
    }
    state.SetItemsProcessed(state.iterations());
}

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Asks the dialog to repaint and runs the event loop until some part of it
// was drawn; the time that took.
Clock::duration RepaintLatency(HWND h) {
    const int before = PaintCount(h);
    const auto start = Clock::now();
    Invalidate(h);
    while (PaintCount(h) == before) RunEventLoopFor(1);
    return Clock::now() - start;
}

// From the click on "查询" to the first repaint of the dialog (the button
// drawn disabled), with the answer still to come. silent: a server that
// reads the request and never answers (the dialog is closed after each
// click, abandoning the call); else kovra-server.
void ClickToFirstRepaint(benchmark::State& state, bool silent) {
    std::unique_ptr<kovra::test::LoopbackHttpServer> server;
    if (silent) {
        server = std::make_unique<kovra::test::LoopbackHttpServer>(
            kovra::test::Script{kovra::test::Step::readRequest(), kovra::test::Step::silence()});
        kovra::setServiceEndpointForTesting(server->url());
    }
    MessageBoxRecorder boxes;
    for (auto _ : state) {
        CKovraDlg dlg;
        double us = 0;
        RunModal(dlg, [&](HWND h) {
            AsyncInput async;
            TypeText(GetDlgItem(h, IDC_SERIAL_EDIT), kIdentifier);
            ProcessEvents();
            const int before = PaintCount(h);
            const auto start = Clock::now();
            Click(GetDlgItem(h, IDOK));
            while (PaintCount(h) == before) ProcessEvents();
            us = Microseconds(Clock::now() - start);
            PressKey(h, VK_ESCAPE);  // an unanswered call is abandoned
        });
        WaitForWorkers();
        state.SetIterationTime(us / 1e6);
    }
    if (silent) kovra::setServiceEndpointForTesting(g_endpoint);
    if (!boxes.Calls().empty()) state.SkipWithError("a warning came up");
}

void BM_ClickToFirstRepaint(benchmark::State& state) { ClickToFirstRepaint(state, false); }
void BM_ClickToFirstRepaintSilentServer(benchmark::State& state) {
    ClickToFirstRepaint(state, true);
}

constexpr int kBatchSize = 200;

// A batch of 200 free lookups from a file, from the command to the summary
// line; the repaint latency asked for over and over during it is kept in
// counters (mean and worst, in microseconds).
void BM_Batch200(benchmark::State& state) {
    const std::filesystem::path file = std::filesystem::current_path() / "batch.txt";
    {
        std::ofstream out(file);
        for (int i = 0; i < kBatchSize; ++i) out << "353325060000001\n";
    }
    MessageBoxRecorder boxes;
    FileDialogRecorder files(file.u16string());
    std::vector<double> latencies;
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        HWND result = GetDlgItem(h, IDC_RESULT_EDIT);
        for (auto _ : state) {
            const auto start = Clock::now();
            SendMessageW(h, WM_SYSCOMMAND, ID_SYS_BATCH, 0);
            // The loop runs as in the program, in slices of 1 ms so that the
            // end is seen at once; every 20 ms the dialog is asked to
            // repaint, as a window over it moving away would.
            auto lastAsked = Clock::now();
            while (FindDialog(u"批量查询")) {
                RunEventLoopFor(1);
                if (Clock::now() - lastAsked >= std::chrono::milliseconds(20) &&
                    FindDialog(u"批量查询")) {
                    latencies.push_back(Microseconds(RepaintLatency(h)));
                    lastAsked = Clock::now();
                }
            }
            WaitForWorkers();
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
            state.PauseTiming();
            const std::u16string text = TextOf(result);
            if (!boxes.Calls().empty() || text.find(u"成功 200 个") == std::u16string::npos) {
                state.SkipWithError("batch failed");
                state.ResumeTiming();
                break;
            }
            SetWindowTextW(result, u"");
            ProcessEvents();
            state.ResumeTiming();
        }
        PressKey(h, VK_ESCAPE);
    });
    if (!latencies.empty()) {
        double sum = 0;
        for (double l : latencies) sum += l;
        state.counters["paint_mean_us"] = sum / static_cast<double>(latencies.size());
        state.counters["paint_max_us"] = *std::max_element(latencies.begin(), latencies.end());
    }
}

// The same 200 lookups through bare proxies, one after another.
void BM_Proxy200(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kBatchSize; ++i) {
            if (!BareLookup(state)) break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

BENCHMARK(BM_DialogLookup)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DialogLookupDrawn)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProxyLookup)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClickToFirstRepaint)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClickToFirstRepaintSilentServer)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Batch200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Proxy200)->UseManualTime()->Unit(benchmark::kMillisecond);

// Keeps the time per lookup of each benchmark for the ratio: the median when
// repeated, else the one run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end() && it->second > 0)
                m_microseconds[run.run_name.function_name] = 1e6 / it->second;
            else if (run.iterations > 0)
                m_microseconds[run.run_name.function_name] =
                    run.GetAdjustedRealTime() * UnitMicroseconds(run.time_unit);
            for (const char* c : {"paint_mean_us", "paint_max_us"}) {
                if (const auto p = run.counters.find(c); p != run.counters.end())
                    m_counters[c] = p->second;
            }
        }
    }
    std::map<std::string, double> m_microseconds;
    std::map<std::string, double> m_counters;

private:
    static double UnitMicroseconds(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond:
                return 1e-3;
            case benchmark::kMicrosecond:
                return 1;
            case benchmark::kMillisecond:
                return 1e3;
            default:
                return 1e6;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    GuiApplication app(argc, argv);

    // The server's database and log, and the dialog's config.ini, live in a
    // temporary directory.
    int status = 0;
    {
        const kovra::test::TempDir dir("kovra-query-bench");
        const kovra::test::CurrentDirectory current(dir.Path());
        // Its log goes to a file: nothing in this process wakes for it.
        kovra::test::ChildOptions logFile;
        logFile.output = kovra::test::ChildOutput::File;
        logFile.outputFile = dir.Path() / "kovra-server.log";
        kovra::test::ServerProcess service(KOVRA_SERVER_EXE, dir.File("kovra-server.db"), {},
                                           logFile);
        if (!service.Listening()) {
            std::fprintf(stderr, "kovra-server did not start:\n%s", service.Log().c_str());
            status = 1;
        } else {
            g_endpoint = service.Endpoint();
            kovra::setServiceEndpointForTesting(g_endpoint);
            RatioReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            const double proxy = reporter.m_microseconds["BM_ProxyLookup"];
            const struct {
                const char* what;
                double us;
            } dialog[] = {
                {"click to answer in the box", reporter.m_microseconds["BM_DialogLookup"]},
                {"click to answer drawn", reporter.m_microseconds["BM_DialogLookupDrawn"]}};
            if (proxy > 0) {
                std::printf("\none lookup against kovra-server: proxy alone %.0f us\n", proxy);
                for (const auto& d : dialog) {
                    if (d.us > 0)
                        std::printf(
                            "  dialog, %s: %.0f us; adds %.0f us, ratio dialog/proxy %.2f\n",
                            d.what, d.us, d.us - proxy, d.us / proxy);
                }
            }
            const auto& us = reporter.m_microseconds;
            const auto at = [&us](const char* name) {
                const auto it = us.find(name);
                return it == us.end() ? 0.0 : it->second;
            };
            std::printf(
                "\nclick on \"查询\" to the first repaint of the dialog (target < 20 ms):\n");
            std::printf(
                "  against kovra-server %.0f us; against a server that never answers %.0f us\n",
                at("BM_ClickToFirstRepaint"), at("BM_ClickToFirstRepaintSilentServer"));
            const double batch = at("BM_Batch200");
            const double bare = at("BM_Proxy200");
            if (batch > 0 && bare > 0) {
                std::printf(
                    "batch of %d identifiers: dialog %.1f ms, bare proxy lookups in a row %.1f ms, "
                    "ratio %.2f (target <= 1.20)\n",
                    kBatchSize, batch / 1e3, bare / 1e3, batch / bare);
                std::printf("  repaint during the batch: mean %.0f us, worst %.0f us\n",
                            reporter.m_counters["paint_mean_us"],
                            reporter.m_counters["paint_max_us"]);
            }
        }
    }
    benchmark::Shutdown();
    return status;
}
