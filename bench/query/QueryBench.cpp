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
// that never answers; and a batch of 200 different identifiers against
// kovra-server beside the same 200 bare proxy lookups in a row, with the
// time the dialog takes to repaint when asked during the batch beside the
// same when it is idle. Repeated, each batch is paired with the bare loop
// run next to it: the median ratio and its range are printed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DialogTesting.h"
#include "KovraDlg.h"
#include "Lookup.h"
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
    RunEventLoopUntil([&] { return PaintCount(h) != before; }, 10000);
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

// 200 different IMEIs (valid check digits) of a model the server knows: a
// batch sends each once, as it would not a repeated one.
const std::vector<std::string>& BatchIdentifiers() {
    static const std::vector<std::string> identifiers = [] {
        std::vector<std::string> list;
        for (int i = 0; i < kBatchSize; ++i) {
            std::string digits = "3533250600" + std::to_string(10000 + i).substr(1);
            int sum = 0;
            for (std::size_t d = 0; d < digits.size(); ++d) {
                int v = digits[d] - '0';
                if (d % 2 == 1 && (v *= 2) > 9) v -= 9;
                sum += v;
            }
            list.push_back(digits + static_cast<char>('0' + (10 - sum % 10) % 10));
        }
        return list;
    }();
    return identifiers;
}

// Asks the dialog to repaint every 20 ms, as a window over it moving away
// would, while busy() holds; the end is seen at once. The latencies go to
// latencies.
void ProbeRepaints(HWND h, const std::function<bool()>& busy, std::vector<double>& latencies) {
    constexpr auto kEvery = std::chrono::milliseconds(20);
    auto lastAsked = Clock::now();
    while (busy()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(lastAsked + kEvery - Clock::now());
        RunEventLoopUntil([&] { return !busy(); },
                          static_cast<int>(std::max<long long>(left.count(), 0)));
        if (Clock::now() - lastAsked >= kEvery && busy()) {
            latencies.push_back(Microseconds(RepaintLatency(h)));
            lastAsked = Clock::now();
        }
    }
}

void KeepLatencies(benchmark::State& state, const std::vector<double>& latencies) {
    if (latencies.empty()) return;
    double sum = 0;
    for (double l : latencies) sum += l;
    state.counters["paint_mean_us"] = sum / static_cast<double>(latencies.size());
    state.counters["paint_max_us"] = *std::max_element(latencies.begin(), latencies.end());
}

// A batch of the first count of those free lookups from a file, from the
// command to the summary line, the event loop running as in the program
// (the end seen at once). With probe, the dialog is also asked to repaint
// every 20 ms, and the latencies are kept in counters (mean and worst, in
// microseconds); without, the time is the batch's alone. The CPU column is
// the user-interface thread's.
void Batch(benchmark::State& state, int count, bool probe) {
    const std::filesystem::path file = std::filesystem::current_path() / "batch.txt";
    {
        std::ofstream out(file);
        for (int i = 0; i < count; ++i) out << BatchIdentifiers()[i] << "\n";
    }
    const std::string digits = std::to_string(count);
    const std::u16string answered =
        u"成功 " + std::u16string(digits.begin(), digits.end()) + u" 个";
    MessageBoxRecorder boxes;
    FileDialogRecorder files(file.u16string());
    std::vector<double> latencies;
    const auto running = [] { return FindDialog(u"批量查询") != nullptr; };
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        HWND result = GetDlgItem(h, IDC_RESULT_EDIT);
        for (auto _ : state) {
            const auto start = Clock::now();
            SendMessageW(h, WM_SYSCOMMAND, ID_SYS_BATCH, 0);
            if (probe) {
                ProbeRepaints(h, running, latencies);
            } else {
                RunEventLoopUntil([&] { return !running(); }, 60000);
            }
            WaitForWorkers();
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
            state.PauseTiming();
            const std::u16string text = TextOf(result);
            if (!boxes.Calls().empty() || text.find(answered) == std::u16string::npos) {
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
    KeepLatencies(state, latencies);
}

void BM_Batch200(benchmark::State& state) { Batch(state, kBatchSize, false); }
void BM_Batch200Repaint(benchmark::State& state) { Batch(state, kBatchSize, true); }
// The batch's fixed cost: a batch of one beside one bare lookup.
void BM_Batch1(benchmark::State& state) { Batch(state, 1, false); }

// The repaint latency's baseline: the same dialog, idle, asked to repaint
// in the same way for as long as a batch about takes (0.1 s per
// iteration).
void BM_IdleRepaint(benchmark::State& state) {
    std::vector<double> latencies;
    CKovraDlg dlg;
    RunModal(dlg, [&](HWND h) {
        for (auto _ : state) {
            const auto end = Clock::now() + std::chrono::milliseconds(100);
            ProbeRepaints(
                h, [&end] { return Clock::now() < end; }, latencies);
        }
        PressKey(h, VK_ESCAPE);
    });
    KeepLatencies(state, latencies);
}

// The same lookups through bare proxies, one after another, each request
// made as the dialog makes it.
void ProxyLoop(benchmark::State& state, int count) {
    std::vector<kovra::LookupRequest> requests;
    for (int i = 0; i < count; ++i) {
        const std::string& identifier = BatchIdentifiers()[i];
        requests.push_back(
            kovra::MakeLookupRequest(std::u16string(identifier.begin(), identifier.end()), u""));
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        for (kovra::LookupRequest& r : requests) {
            _ns1__Query request = r.toQuery();
            auto proxy = std::make_unique<infoSoapProxy>(SOAP_C_UTFSTRING);
            _ns1__QueryResponse response;
            if (proxy->Query(nullptr, nullptr, &request, &response) != SOAP_OK ||
                !response.QueryResult) {
                state.SkipWithError("lookup failed");
                return;
            }
            std::string answer = *response.QueryResult;
            benchmark::DoNotOptimize(answer);
            proxy->destroy();
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void BM_Proxy200(benchmark::State& state) { ProxyLoop(state, kBatchSize); }
void BM_Proxy1(benchmark::State& state) { ProxyLoop(state, 1); }

BENCHMARK(BM_DialogLookup)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DialogLookupDrawn)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProxyLookup)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClickToFirstRepaint)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClickToFirstRepaintSilentServer)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Batch200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Batch200Repaint)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Proxy200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Batch1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Proxy1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleRepaint)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps the time per lookup of each benchmark for the ratio: the median when
// repeated, else the one run; and each repetition's time and counters, in
// the order run, to pair a batch with the bare loop run beside it. Printed
// are the aggregates alone when there are any.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) shown.push_back(run);
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration) {
                Repetition r;
                r.name = run.run_name.function_name;
                r.microseconds = run.GetAdjustedRealTime() * UnitMicroseconds(run.time_unit);
                r.cpuMicroseconds = run.GetAdjustedCPUTime() * UnitMicroseconds(run.time_unit);
                for (const auto& [name, counter] : run.counters) r.counters[name] = counter;
                m_repetitions.push_back(std::move(r));
            }
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end() && it->second > 0)
                m_microseconds[run.run_name.function_name] = 1e6 / it->second;
            else if (run.iterations > 0)
                m_microseconds[run.run_name.function_name] =
                    run.GetAdjustedRealTime() * UnitMicroseconds(run.time_unit);
            for (const char* c : {"paint_mean_us", "paint_max_us"}) {
                if (const auto p = run.counters.find(c); p != run.counters.end())
                    m_counters[run.run_name.function_name + "." + c] = p->second;
            }
        }
    }
    struct Repetition {
        std::string name;
        double microseconds = 0;
        double cpuMicroseconds = 0;  // the benchmark's thread's
        std::map<std::string, double> counters;
    };
    std::map<std::string, double> m_microseconds;
    std::map<std::string, double> m_counters;
    std::vector<Repetition> m_repetitions;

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

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Each repetition of the batch over the bare loop's repetition of the same
// rank: interleaved, the two ran close in time.
void PrintPairedRatios(const std::vector<RatioReporter::Repetition>& reps) {
    std::vector<double> batches, bares, ratios, batchCpu, bareCpu;
    for (const auto& r : reps) {
        if (r.name == "BM_Batch200") {
            batches.push_back(r.microseconds);
            batchCpu.push_back(r.cpuMicroseconds);
        }
        if (r.name == "BM_Proxy200") {
            bares.push_back(r.microseconds);
            bareCpu.push_back(r.cpuMicroseconds);
        }
    }
    const std::size_t n = std::min(batches.size(), bares.size());
    if (n < 2) return;
    for (std::size_t i = 0; i < n; ++i) ratios.push_back(batches[i] / bares[i]);
    std::printf(
        "  %zu pairs: ratio median %.2f, range %.2f to %.2f; dialog median %.1f ms, bare "
        "median %.1f ms\n",
        n, Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
        *std::max_element(ratios.begin(), ratios.end()), Median(batches) / 1e3,
        Median(bares) / 1e3);
    std::printf(
        "  processor time, median: the dialog's thread %.1f ms (the lookups run on a "
        "worker), the bare loop's %.1f ms\n",
        Median(batchCpu) / 1e3, Median(bareCpu) / 1e3);
}

// The median and range over the repetitions of a benchmark's repaint figures.
void PrintSpread(const std::vector<RatioReporter::Repetition>& reps, const char* name,
                 const char* what) {
    std::vector<double> means, worsts;
    for (const auto& r : reps) {
        if (r.name != name) continue;
        const auto mean = r.counters.find("paint_mean_us");
        const auto worst = r.counters.find("paint_max_us");
        if (mean == r.counters.end() || worst == r.counters.end()) continue;
        means.push_back(mean->second);
        worsts.push_back(worst->second);
    }
    if (means.size() < 2) return;
    std::printf(
        "  %s, %zu repetitions: mean median %.0f us (%.0f to %.0f), worst median %.0f us "
        "(%.0f to %.0f)\n",
        what, means.size(), Median(means), *std::min_element(means.begin(), means.end()),
        *std::max_element(means.begin(), means.end()), Median(worsts),
        *std::min_element(worsts.begin(), worsts.end()),
        *std::max_element(worsts.begin(), worsts.end()));
}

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
                PrintPairedRatios(reporter.m_repetitions);
                const double batch1 = at("BM_Batch1");
                const double bare1 = at("BM_Proxy1");
                if (batch1 > 0 && bare1 > 0)
                    std::printf(
                        "  fixed cost: a batch of one %.1f ms beside one bare lookup %.2f ms, "
                        "adds %.1f ms; above it, each further lookup adds %.0f us to the bare "
                        "loop's %.0f us\n",
                        batch1 / 1e3, bare1 / 1e3, (batch1 - bare1) / 1e3,
                        ((batch - batch1) - (bare - bare1)) / (kBatchSize - 1),
                        (bare - bare1) / (kBatchSize - 1));
            }
            auto& counters = reporter.m_counters;
            if (counters.contains("BM_Batch200Repaint.paint_max_us")) {
                std::printf(
                    "repaint when asked (target: worst < 17000 us): during the batch mean %.0f "
                    "us, worst %.0f us",
                    counters["BM_Batch200Repaint.paint_mean_us"],
                    counters["BM_Batch200Repaint.paint_max_us"]);
                if (counters.contains("BM_IdleRepaint.paint_max_us"))
                    std::printf("; idle dialog mean %.0f us, worst %.0f us",
                                counters["BM_IdleRepaint.paint_mean_us"],
                                counters["BM_IdleRepaint.paint_max_us"]);
                std::printf("\n");
                PrintSpread(reporter.m_repetitions, "BM_Batch200Repaint", "during the batch");
                PrintSpread(reporter.m_repetitions, "BM_IdleRepaint", "idle dialog");
            }
        }
    }
    benchmark::Shutdown();
    return status;
}
