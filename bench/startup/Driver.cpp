// SPDX-License-Identifier: GPL-3.0-or-later
// Starts each program several times, alternating, and measures the time
// from starting the process to its dialog being shown (the program prints
// "shown <CLOCK_MONOTONIC ns>"), the processor time it used in all (user
// and system, start to exit, which follows the dialog at once; steadier
// than the clock on a busy machine) and its peak resident memory (wait4).
//   kovra_startup_driver <runs> <name>=<program> <name>=<program>...
// The first program is the baseline of the ratios; with three or more,
// the last is also set against the one before it.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace {

struct Program {
    std::string name;
    std::string path;
    std::vector<double> ms;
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

double Ms(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// One start: milliseconds to "shown", processor milliseconds and peak RSS
// in MiB; false on failure.
bool RunOnce(const std::string& path, double& ms, double& cpu, double& mib) {
    kovra::test::ChildOptions options;
    options.output = kovra::test::ChildOutput::Separate;  // its warnings apart
    const long long start = Now();
    kovra::test::ChildProcess child(path, {}, options);
    const std::string shown = child.WaitFor(std::regex("^shown (\\d+)\n"), kBound);
    // Once shown, the program closes by itself.
    const int status = shown.empty() ? child.Stop(SIGKILL, kBound) : child.Wait(kBound);
    if (shown.empty() || status < 0 || !WIFEXITED(child.RawStatus())) return false;
    const rusage& usage = child.Usage();
    ms = static_cast<double>(std::stoll(shown) - start) / 1e6;
    cpu = Ms(usage.ru_utime) + Ms(usage.ru_stime);
    mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
    return true;
}

double Median(std::vector<double> v) {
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
                            {}});
    }
    // One unmeasured start each warms the page cache and font caches.
    for (Program& p : programs) {
        double ms = 0, cpu = 0, mib = 0;
        if (!RunOnce(p.path, ms, cpu, mib)) {
            std::fprintf(stderr, "%s did not show its dialog\n", p.name.c_str());
            return 1;
        }
    }
    for (int r = 0; r < runs; ++r) {
        for (std::size_t k = 0; k < programs.size(); ++k) {
            // Alternate the order so neither always runs on a warmer system.
            Program& p = programs[(r % 2) ? programs.size() - 1 - k : k];
            double ms = 0, cpu = 0, mib = 0;
            if (!RunOnce(p.path, ms, cpu, mib)) {
                std::fprintf(stderr, "%s failed in run %d\n", p.name.c_str(), r + 1);
                return 1;
            }
            p.ms.push_back(ms);
            p.cpu.push_back(cpu);
            p.mib.push_back(mib);
        }
    }

    const Program& base = programs.front();
    std::printf("%d runs each; median (min-max)\n\n", runs);
    std::printf("%-14s %24s %24s %22s\n", "program", "start to shown [ms]", "processor [ms]",
                "peak RSS [MiB]");
    auto cell = [](const std::vector<double>& v) {
        char c[64];
        std::snprintf(c, sizeof c, "%.1f (%.1f-%.1f)", Median(v),
                      *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
        return std::string(c);
    };
    for (const Program& p : programs) {
        std::printf("%-14s %24s %24s %22s\n", p.name.c_str(), cell(p.ms).c_str(),
                    cell(p.cpu).c_str(), cell(p.mib).c_str());
    }
    std::printf("\nratios of the medians\n");
    auto ratio = [](const Program& p, const Program& q) {
        std::printf("%-29s %9.2f %24.2f %22.2f\n", (p.name + " / " + q.name).c_str(),
                    Median(p.ms) / Median(q.ms), Median(p.cpu) / Median(q.cpu),
                    Median(p.mib) / Median(q.mib));
    };
    for (std::size_t k = 1; k < programs.size(); ++k) ratio(programs[k], base);
    // The last against the one before it: e.g. the program against the
    // same interface written without its layer.
    if (programs.size() > 2) ratio(programs.back(), programs[programs.size() - 2]);
    return 0;
}
