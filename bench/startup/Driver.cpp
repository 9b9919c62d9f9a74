// SPDX-License-Identifier: GPL-3.0-or-later
// Starts each program several times, alternating, and measures the time
// from starting the process to its dialog being shown (the program prints
// "shown <CLOCK_MONOTONIC ns>"), the processor time it used in all (user
// and system, start to exit, which follows the dialog at once; steadier
// than the clock on a busy machine) and its peak resident memory (wait4).
// On an X server (DISPLAY set, QT_QPA_PLATFORM unset or xcb) it also
// measures, from outside, the time until the server maps the program's
// top-level window: a thread of its own watches the root window for
// MapNotify, which a top-level window without a window manager gets when
// it becomes viewable. With it, the processor time the program's main
// thread had used by then (/proc/<pid>/schedstat, read as the event comes
// in): steadier than the clock on a busy machine.
//   kovra_startup_driver <runs> <name>=<program> <name>=<program>...
// The first program is the baseline of the ratios; with three or more,
// the last is also set against each of the others. Each ratio is given
// twice: of the medians, and as the median (min-max) of the ratios of the
// starts made one after the other in the same round, which a machine
// whose load changes during the run disturbs less.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>
#ifdef KOVRA_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "ChildProcess.h"

namespace {

struct Program {
    std::string name;
    std::string path;
    std::vector<double> ms;
    std::vector<double> mapped;
    std::vector<double> mappedCpu;  // NaN where unknown
    std::vector<double> cpu;
    std::vector<double> mib;
};

// A start that takes longer has failed.
constexpr auto kBound = std::chrono::seconds(30);

long long Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The moments at which the X server mapped a top-level window (one not
// override-redirect: menus and tooltips are), as this process saw them.
class MapWatcher {
public:
    MapWatcher() {
#ifdef KOVRA_HAVE_XCB
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        if (!std::getenv("DISPLAY") || (platform && std::strcmp(platform, "xcb") != 0)) return;
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection)) {
            xcb_disconnect(m_connection);
            m_connection = nullptr;
            return;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_generic_error_t* error = xcb_request_check(
            m_connection,
            xcb_change_window_attributes_checked(m_connection, root, XCB_CW_EVENT_MASK, &mask));
        if (error) {
            std::free(error);
            xcb_disconnect(m_connection);
            m_connection = nullptr;
            return;
        }
        m_thread = std::thread([this] { Watch(); });
#endif
    }
    ~MapWatcher() {
#ifdef KOVRA_HAVE_XCB
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_connection) xcb_disconnect(m_connection);
#endif
    }
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    bool Active() const {
#ifdef KOVRA_HAVE_XCB
        return m_connection != nullptr;
#else
        return false;
#endif
    }
    struct Map {
        long long at = 0;      // CLOCK_MONOTONIC ns
        long long cpuNs = -1;  // the program's main thread by then; -1 unknown
    };
    // Forgets the maps seen so far; those to come are the program's `pid`.
    void Clear(pid_t pid) {
        std::lock_guard lock(m_mutex);
        m_maps.clear();
        m_pid = pid;
    }
    // The first map after `since`, waiting up to a second for the event
    // to come in (the program painted after it; it is on its way); at == 0
    // if none.
    Map FirstMapAfter(long long since) {
        for (int i = 0; i < 100; ++i) {
            {
                std::lock_guard lock(m_mutex);
                for (const Map& m : m_maps) {
                    if (m.at >= since) return m;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    // How many top-level maps were seen since Clear: more than one means
    // a window was mapped again (or a second one shown).
    std::size_t Count() {
        std::lock_guard lock(m_mutex);
        return m_maps.size();
    }

private:
#ifdef KOVRA_HAVE_XCB
    void Watch() {
        pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        while (!m_stop && !xcb_connection_has_error(m_connection)) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                // The moment first: the event has just arrived.
                const long long now = Now();
                if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                    !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect) {
                    std::lock_guard lock(m_mutex);
                    m_maps.push_back({now, MainThreadCpuNs(m_pid)});
                }
                std::free(event);
            }
            poll(&fd, 1, 50);  // wakes now and then to see m_stop
        }
    }

    // The first field of schedstat: the thread's time on a processor, ns.
    static long long MainThreadCpuNs(pid_t pid) {
        if (pid <= 0) return -1;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/schedstat", static_cast<int>(pid));
        FILE* file = std::fopen(path, "r");
        if (!file) return -1;
        long long ns = -1;
        if (std::fscanf(file, "%lld", &ns) != 1) ns = -1;
        std::fclose(file);
        return ns;
    }

    xcb_connection_t* m_connection = nullptr;
    std::thread m_thread;
#endif
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    pid_t m_pid = 0;
    std::vector<Map> m_maps;
};

double Ms(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

struct Sample {
    double ms = 0;         // start to "shown"
    double mapped = 0;     // start to the window mapped (0 without an X server)
    double mappedCpu = 0;  // the main thread's processor time by then
    double cpu = 0;
    double mib = 0;
    std::size_t maps = 0;
};

// One start: milliseconds to "shown" and to the map, processor
// milliseconds and peak RSS in MiB; false on failure.
bool RunOnce(const std::string& path, MapWatcher& watcher, Sample& sample) {
    watcher.Clear(0);
    kovra::test::ChildOptions options;
    options.output = kovra::test::ChildOutput::Separate;  // its warnings apart
    const long long start = Now();
    kovra::test::ChildProcess child(path, {}, options);
    watcher.Clear(child.Pid());  // long before it can map a window
    const std::string shown = child.WaitFor(std::regex("^shown (\\d+)\n"), kBound);
    // Once shown, the program closes by itself.
    const int status = shown.empty() ? child.Stop(SIGKILL, kBound) : child.Wait(kBound);
    if (shown.empty() || status < 0 || !WIFEXITED(child.RawStatus())) return false;
    const rusage& usage = child.Usage();
    sample.ms = static_cast<double>(std::stoll(shown) - start) / 1e6;
    sample.cpu = Ms(usage.ru_utime) + Ms(usage.ru_stime);
    sample.mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    if (watcher.Active()) {
        const MapWatcher::Map map = watcher.FirstMapAfter(start);
        if (map.at == 0) return false;
        sample.mapped = static_cast<double>(map.at - start) / 1e6;
        // Unknown when the event came in after the program had ended (a
        // starved watcher): that start counts for the clock only.
        sample.mappedCpu = map.cpuNs < 0 ? -1 : static_cast<double>(map.cpuNs) / 1e6;
        sample.maps = watcher.Count();
    }
    return true;
}

// NaN (unknown) values are left out.
std::vector<double> Known(const std::vector<double>& v) {
    std::vector<double> known;
    for (double x : v) {
        if (!std::isnan(x)) known.push_back(x);
    }
    return known;
}

double Median(std::vector<double> v) {
    v = Known(v);
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <runs> <name>=<program> <name>=<program>...\n", argv[0]);
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    std::vector<Program> programs;
    for (int i = 2; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (!eq) return 2;
        programs.push_back({std::string(argv[i], static_cast<std::size_t>(eq - argv[i])),
                            std::string(eq + 1),
                            {},
                            {},
                            {},
                            {},
                            {}});
    }
    MapWatcher watcher;
    // One unmeasured start each warms the page cache and font caches.
    for (Program& p : programs) {
        Sample sample;
        if (!RunOnce(p.path, watcher, sample)) {
            std::fprintf(stderr, "%s did not show its dialog\n", p.name.c_str());
            return 1;
        }
    }
    for (int r = 0; r < runs; ++r) {
        for (std::size_t k = 0; k < programs.size(); ++k) {
            // Alternate the order so neither always runs on a warmer system.
            Program& p = programs[(r % 2) ? programs.size() - 1 - k : k];
            Sample sample;
            if (!RunOnce(p.path, watcher, sample)) {
                std::fprintf(stderr, "%s failed in run %d\n", p.name.c_str(), r + 1);
                return 1;
            }
            if (sample.maps > 1) {
                std::fprintf(stderr, "%s: %zu top-level maps in run %d\n", p.name.c_str(),
                             sample.maps, r + 1);
            }
            p.ms.push_back(sample.ms);
            p.mapped.push_back(sample.mapped);
            p.mappedCpu.push_back(sample.mappedCpu >= 0 ? sample.mappedCpu
                                                        : std::numeric_limits<double>::quiet_NaN());
            p.cpu.push_back(sample.cpu);
            p.mib.push_back(sample.mib);
        }
    }

    const Program& base = programs.front();
    const bool mapped = watcher.Active();
    std::printf("%d runs each; median (min-max)\n\n", runs);
    std::printf("%-14s %24s", "program", "start to shown [ms]");
    if (mapped) std::printf(" %24s %24s", "start to mapped [ms]", "processor to mapped [ms]");
    std::printf(" %24s %22s\n", "processor [ms]", "peak RSS [MiB]");
    auto cell = [](std::vector<double> v) {
        v = Known(v);
        if (v.empty()) return std::string("-");
        char c[64];
        std::snprintf(c, sizeof c, "%.1f (%.1f-%.1f)", Median(v),
                      *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
        return std::string(c);
    };
    for (const Program& p : programs) {
        std::printf("%-14s %24s", p.name.c_str(), cell(p.ms).c_str());
        if (mapped) std::printf(" %24s %24s", cell(p.mapped).c_str(), cell(p.mappedCpu).c_str());
        std::printf(" %24s %22s\n", cell(p.cpu).c_str(), cell(p.mib).c_str());
    }
    std::printf("\nratios of the medians\n");
    auto ratio = [mapped](const Program& p, const Program& q) {
        std::printf("%-29s %9.2f", (p.name + " / " + q.name).c_str(), Median(p.ms) / Median(q.ms));
        if (mapped) {
            std::printf(" %24.2f %24.2f", Median(p.mapped) / Median(q.mapped),
                        Median(p.mappedCpu) / Median(q.mappedCpu));
        }
        std::printf(" %24.2f %22.2f\n", Median(p.cpu) / Median(q.cpu),
                    Median(p.mib) / Median(q.mib));
    };
    for (std::size_t k = 1; k < programs.size(); ++k) ratio(programs[k], base);
    // The last against each of the others: e.g. the program against the
    // same interface written without its layer.
    for (std::size_t k = 1; k + 1 < programs.size(); ++k) ratio(programs.back(), programs[k]);

    // Run r of one program against run r of another: the two starts
    // followed each other.
    std::printf("\nratios of the starts of one round, median (min-max)\n");
    auto pairCell = [](const std::vector<double>& p, const std::vector<double>& q) {
        std::vector<double> r;
        for (std::size_t i = 0; i < p.size() && i < q.size(); ++i) r.push_back(p[i] / q[i]);
        r = Known(r);
        if (r.empty()) return std::string("-");
        // Two decimals: the ratios are near 1.
        char c[64];
        std::snprintf(c, sizeof c, "%.2f (%.2f-%.2f)", Median(r),
                      *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()));
        return std::string(c);
    };
    auto pairRatio = [&](const Program& p, const Program& q) {
        std::printf("%-29s %24s", (p.name + " / " + q.name).c_str(), pairCell(p.ms, q.ms).c_str());
        if (mapped) {
            std::printf(" %24s %24s", pairCell(p.mapped, q.mapped).c_str(),
                        pairCell(p.mappedCpu, q.mappedCpu).c_str());
        }
        std::printf(" %24s %22s\n", pairCell(p.cpu, q.cpu).c_str(), pairCell(p.mib, q.mib).c_str());
    };
    for (std::size_t k = 1; k < programs.size(); ++k) pairRatio(programs[k], base);
    for (std::size_t k = 1; k + 1 < programs.size(); ++k) pairRatio(programs.back(), programs[k]);
    return 0;
}
