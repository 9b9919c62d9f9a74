// SPDX-License-Identifier: GPL-3.0-or-later
// Worker threads in MFC's terms: every job given to AfxBeginThread runs,
// at once, whatever the jobs before it do, also when the threads of
// earlier jobs are kept for later ones.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "CWinThread.h"
#include "DialogTesting.h"

namespace {

using kovra::testing::RunningWorkers;
using kovra::testing::WaitForWorkers;
using kovra::testing::WaitUntil;

// Jobs that wait until they are let go, and count themselves.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> started{0};
    std::atomic<int> done{0};

    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

UINT WaitAtGate(LPVOID p) {
    Gate& gate = *static_cast<Gate*>(p);
    ++gate.started;
    std::unique_lock lock(gate.mutex);
    // Bounded: a test that failed still ends.
    gate.opened.wait_for(lock, std::chrono::seconds(20), [&gate] { return gate.open; });
    ++gate.done;
    return 0;
}

UINT Count(LPVOID p) {
    ++*static_cast<std::atomic<int>*>(p);
    return 0;
}

TEST(WorkerThreadTest, JobsRunAtOnceWhileOthersBlockAndAfterThreadsWereKept) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // More blocked jobs than threads are kept between jobs: each has a
        // thread of its own, and a quick job started meanwhile still runs.
        Gate gate;
        for (int i = 0; i < 4; ++i) ASSERT_NE(AfxBeginThread(WaitAtGate, &gate), nullptr);
        ASSERT_TRUE(WaitUntil([&] { return gate.started == 4; }, 10000));
        std::atomic<int> quick{0};
        ASSERT_NE(AfxBeginThread(Count, &quick), nullptr);
        EXPECT_TRUE(WaitUntil([&] { return quick == 1; }, 10000));
        EXPECT_EQ(gate.done, 0);
        gate.Open();
        ASSERT_TRUE(WaitForWorkers(10000));
        EXPECT_EQ(gate.done, 4);
        EXPECT_EQ(RunningWorkers(), 0);

        // One after another, each on whichever thread is free.
        std::atomic<int> counted{0};
        for (int i = 0; i < 20; ++i) {
            ASSERT_NE(AfxBeginThread(Count, &counted), nullptr);
            if (i % 2 == 0) {
                ASSERT_TRUE(WaitUntil([&] { return counted == i + 1; }, 10000));
            }
        }
        ASSERT_TRUE(WaitForWorkers(10000));
        EXPECT_EQ(counted, 20);
    }
}

}  // namespace
