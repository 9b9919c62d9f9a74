// SPDX-License-Identifier: GPL-3.0-or-later
#include "CancelSignal.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <iterator>

namespace kovra::os {

namespace {

// The signals that cancel a run. g_previous and the loops below index by this order.
constexpr int kCancelSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The file to remove, for the handler: a copy that lives as long as the
// process, and whether it is there to be removed.
char g_file[PATH_MAX + 16];
// Tested by the handler before unlinking, so a signal after Disarm removes nothing.
volatile sig_atomic_t g_fileSet = 0;

// Each signal's action before Arm, put back by Disarm. g_mask is the thread's mask before Hold,
// put back by Arm or Disarm.
struct sigaction g_previous[std::size(kCancelSignals)];
sigset_t g_mask;

// While this handler runs, its signal stays blocked. The raise, with the default action restored,
// therefore takes effect at the latest when the handler returns, and ends the process as the
// cancel would have.
extern "C" void RemoveFileAndRaise(int signal) {
    if (g_fileSet) ::unlink(g_file);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

sigset_t CancelSet() {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signal : kCancelSignals) ::sigaddset(&set, signal);
    return set;
}

}  // namespace

RemoveOnCancel::~RemoveOnCancel() { Disarm(); }

void RemoveOnCancel::Hold() {
    // A second Hold changes nothing and keeps the mask saved by the first.
    if (m_held) return;
    const sigset_t set = CancelSet();
    ::pthread_sigmask(SIG_BLOCK, &set, &g_mask);
    m_held = true;
}

void RemoveOnCancel::Arm(const std::filesystem::path& file) {
    const std::string& name = file.native();
    // An empty name, or one too long for the buffer with its terminator, arms nothing. A held
    // cancel is still let through below.
    if (!name.empty() && name.size() < sizeof g_file) {
        std::memcpy(g_file, name.c_str(), name.size() + 1);
        g_fileSet = 1;
        // Handlers are installed on the first Arm only, so a later Arm just replaces the name and
        // g_previous keeps the original actions.
        if (!m_armed) {
            struct sigaction action {};
            action.sa_handler = RemoveFileAndRaise;
            ::sigemptyset(&action.sa_mask);
            for (std::size_t i = 0; i < std::size(kCancelSignals); ++i) {
                ::sigaction(kCancelSignals[i], nullptr, &g_previous[i]);
                // A signal ignored when the run began stays ignored.
                if (g_previous[i].sa_handler != SIG_IGN)
                    ::sigaction(kCancelSignals[i], &action, nullptr);
            }
            m_armed = true;
        }
    }
    if (m_held) {
        ::pthread_sigmask(SIG_SETMASK, &g_mask, nullptr);
        m_held = false;
    }
}

void RemoveOnCancel::Disarm() {
    // The flag is cleared first, so a cancel during the restoring below removes nothing.
    g_fileSet = 0;
    if (m_armed) {
        for (std::size_t i = 0; i < std::size(kCancelSignals); ++i)
            ::sigaction(kCancelSignals[i], &g_previous[i], nullptr);
        m_armed = false;
    }
    if (m_held) {
        ::pthread_sigmask(SIG_SETMASK, &g_mask, nullptr);
        m_held = false;
    }
}

}  // namespace kovra::os
