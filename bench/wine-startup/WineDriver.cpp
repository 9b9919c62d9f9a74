// SPDX-License-Identifier: GPL-3.0-or-later
// Starts Windows programs under Wine, one after the other, several times
// each, and times from the start of the process (wine PROGRAM) to the X
// server's map of its dialog: the first top-level window mapped whose
// title (_NET_WM_NAME) is CAPTION. Without a window manager Wine maps a
// dialog's X window when the dialog is shown (ShowWindow, before its first
// paint), so the moment is the same kind of moment for every program, and
// taken outside them. Then it asks the window to close (WM_DELETE_WINDOW,
// which Wine turns into the system menu's Close) and waits for the process
// to end; the exit is not timed. Beside the clock, the processor time the
// process's threads had used when the map came (/proc/PID/task/*/schedstat,
// read as the event comes in): steadier than the clock on a busy machine,
// though it leaves out wineserver's share.
//   kovra_wine_startup_driver RUNS CAPTION NAME=PROGRAM.exe NAME=PROGRAM.exe...
// The first program is the baseline of the ratios; with three or more,
// each is also set against the one before it (a list in which each adds
// one thing to the one before tells what each thing costs). Each ratio is given as the
// ratio of the medians and as the median (min-max) of the ratios of starts
// made one after the other in the same round. Each start is bounded; a
// program that shows nothing in time is killed and the run fails.
// WINEPREFIX and DISPLAY come from the caller (bench/wine-startup/run.sh).
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr double kShowBoundMs = 60000;
constexpr double kExitBoundMs = 30000;

double NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Program {
    std::string name;
    std::string path;
    std::vector<double> ms;
    std::vector<double> cpu;
};

struct Sample {
    double ms = -1;
    double cpu = 0;
};

// Processor time, in ms, the threads of pid have run so far.
double CpuMs(pid_t pid) {
    double ns = 0;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "schedstat");
        double run = 0;
        if (in >> run) ns += run;
    }
    return ns / 1e6;
}

class X {
public:
    X() : m_c(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(m_c)) {
            std::fprintf(stderr, "wine-startup: no X display (DISPLAY)\n");
            std::exit(2);
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        m_name = Atom("_NET_WM_NAME");
        m_utf8 = Atom("UTF8_STRING");
        m_protocols = Atom("WM_PROTOCOLS");
        m_delete = Atom("WM_DELETE_WINDOW");
        xcb_flush(m_c);
    }
    ~X() { xcb_disconnect(m_c); }
    X(const X&) = delete;
    X& operator=(const X&) = delete;

    void Drain() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(m_c)) std::free(e);
    }

    // Waits until deadline for the map of a top-level window titled
    // caption; its id and the moment the event came, or 0.
    xcb_window_t WaitForMap(const std::string& caption, double deadline, pid_t pid, Sample& at) {
        const int fd = xcb_get_file_descriptor(m_c);
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(m_c)) {
                const double now = NowMs();
                const double cpu = CpuMs(pid);
                xcb_window_t window = 0;
                if ((e->response_type & 0x7F) == XCB_MAP_NOTIFY) {
                    auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
                    if (!map->override_redirect) window = map->window;
                }
                std::free(e);
                if (window && Title(window) == caption) {
                    at.ms = now;
                    at.cpu = cpu;
                    return window;
                }
            }
            const double left = deadline - NowMs();
            if (left <= 0) return 0;
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left) + 1);
        }
    }

    void Close(xcb_window_t window) {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = window;
        m.type = m_protocols;
        m.data.data32[0] = m_delete;
        m.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
        xcb_flush(m_c);
    }

private:
    xcb_atom_t Atom(const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            m_c, xcb_intern_atom(m_c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = r ? r->atom : 0;
        std::free(r);
        return atom;
    }
    std::string Title(xcb_window_t window) {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, window, m_name, m_utf8, 0, 1024), nullptr);
        std::string title;
        if (r) {
            title.assign(static_cast<const char*>(xcb_get_property_value(r)),
                         static_cast<std::size_t>(xcb_get_property_value_length(r)));
        }
        std::free(r);
        return title;
    }

    xcb_connection_t* m_c;
    xcb_window_t m_root{};
    xcb_atom_t m_name{};
    xcb_atom_t m_utf8{};
    xcb_atom_t m_protocols{};
    xcb_atom_t m_delete{};
};

// Waits up to bound ms for pid to end; kills it past that. Its status, or
// -1 when it had to be killed.
int Reap(pid_t pid, double bound) {
    const double deadline = NowMs() + bound;
    int status = 0;
    while (NowMs() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// One start: the time to the dialog's map and the processor time by then;
// a negative time on failure.
Sample Start(X& x, const Program& p, const std::string& caption) {
    x.Drain();
    char* argv[] = {const_cast<char*>("wine"), const_cast<char*>(p.path.c_str()), nullptr};
    pid_t pid = 0;
    const double start = NowMs();
    if (posix_spawnp(&pid, "wine", nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "wine-startup: cannot start wine\n");
        return {};
    }
    Sample at;
    const xcb_window_t window = x.WaitForMap(caption, start + kShowBoundMs, pid, at);
    if (!window) {
        std::fprintf(stderr, "wine-startup: %s showed no \"%s\" within %.0f s\n", p.name.c_str(),
                     caption.c_str(), kShowBoundMs / 1000);
        Reap(pid, 0);
        return {};
    }
    x.Close(window);
    if (Reap(pid, kExitBoundMs) == -1) {
        std::fprintf(stderr, "wine-startup: %s did not end within %.0f s of the close\n",
                     p.name.c_str(), kExitBoundMs / 1000);
        return {};
    }
    // wineserver and the desktop process finish with the ended process
    // after it has gone; the next start should not pay for that.
    struct timespec settle = {0, 300 * 1000 * 1000};
    nanosleep(&settle, nullptr);
    at.ms -= start;
    return at;
}

// The ratio of the medians, of the minima (what a busy machine disturbs
// least: its load only ever adds), and the median (min-max) of the ratios
// of the starts of the same round.
void Ratios(const std::string& what, const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.size(); ++i) ratios.push_back(a[i] / b[i]);
    std::printf("%s: %.3fx of the medians, %.3fx of the minima; per round %.3fx (%.3f-%.3f)\n",
                what.c_str(), Median(a) / Median(b),
                *std::min_element(a.begin(), a.end()) / *std::min_element(b.begin(), b.end()),
                Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s RUNS CAPTION NAME=PROGRAM NAME=PROGRAM...\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const std::string caption = argv[2];
    std::vector<Program> programs;
    for (int i = 3; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (!eq) return 2;
        programs.push_back(
            {std::string(argv[i], static_cast<std::size_t>(eq - argv[i])), eq + 1, {}, {}});
    }
    X x;
    // A first start of each, untimed: the prefix's own start-up, the page
    // cache.
    for (const Program& p : programs) {
        if (Start(x, p, caption).ms < 0) return 1;
    }
    for (int run = 0; run < runs; ++run) {
        // Each round begun by another program, so that none always follows
        // the same one.
        for (std::size_t k = 0; k < programs.size(); ++k) {
            Program& p = programs[(k + static_cast<std::size_t>(run)) % programs.size()];
            const Sample s = Start(x, p, caption);
            if (s.ms < 0) return 1;
            p.ms.push_back(s.ms);
            p.cpu.push_back(s.cpu);
        }
    }
    std::printf("start to dialog mapped, %d starts each\n", runs);
    std::printf("%-14s %10s %8s %8s %12s\n", "program", "median ms", "min", "max", "cpu ms (med)");
    for (const Program& p : programs) {
        std::printf("%-14s %10.0f %8.0f %8.0f %12.0f\n", p.name.c_str(), Median(p.ms),
                    *std::min_element(p.ms.begin(), p.ms.end()),
                    *std::max_element(p.ms.begin(), p.ms.end()), Median(p.cpu));
    }
    auto compare = [](const Program& p, const Program& base) {
        Ratios(p.name + " / " + base.name + ", clock", p.ms, base.ms);
        Ratios(p.name + " / " + base.name + ", processor", p.cpu, base.cpu);
    };
    for (std::size_t i = 1; i < programs.size(); ++i) compare(programs[i], programs.front());
    for (std::size_t i = 2; i < programs.size(); ++i) compare(programs[i], programs[i - 1]);
    return 0;
}
