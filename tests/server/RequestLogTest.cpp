// SPDX-License-Identifier: GPL-3.0-or-later
// The log's lines and its two rate limits, driven with a clock of the test's
// own, so that no test waits for a minute to pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "RequestLog.h"

using namespace kovra::server;
using namespace std::chrono_literals;

namespace {

// A log written into memory.
class MemoryLog {
public:
    MemoryLog() : m_file(::open_memstream(&m_buffer, &m_size)) {}
    ~MemoryLog() {
        std::fclose(m_file);
        std::free(m_buffer);
    }
    FILE* File() { return m_file; }
    std::string Text() {
        std::fflush(m_file);
        return std::string(m_buffer, m_size);
    }

private:
    char* m_buffer = nullptr;
    std::size_t m_size = 0;
    FILE* m_file;
};

// "2024-05-01T12:00:00Z": '0' in the shape stands for any digit.
bool IsUtcStamp(std::string_view text) {
    constexpr std::string_view shape = "0000-00-00T00:00:00Z";
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == '0' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

TEST(RequestLog, OneLinePerRequest) {
    MemoryLog out;
    RequestLog log(out.File());
    log.Request("127.0.0.1:51234", "imei", "paid");
    const std::string text = out.Text();
    const std::size_t blank = text.find(' ');
    ASSERT_NE(blank, std::string::npos) << text;
    EXPECT_TRUE(IsUtcStamp(std::string_view(text).substr(0, blank))) << text;
    EXPECT_EQ(text.substr(blank), " 127.0.0.1:51234 imei paid\n");
}

struct RefusalStep {
    const char* peer;
    std::chrono::seconds at;
    bool logged;
};

TEST(RequestLog, RefusalsOneLinePerAddressAMinute) {
    const RefusalStep steps[] = {
        {"127.0.0.1:1000", 0s, true},
        {"127.0.0.1:1001", 10s, false},  // the same address, another port
        {"[::1]:1002", 10s, true},       // another address
        {"127.0.0.1:1003", 59s, false},
        {"127.0.0.1:1004", 60s, true},  // a minute after the last line
        {"127.0.0.1:1005", 61s, false},
    };
    MemoryLog out;
    RequestLog log(out.File());
    const auto start = RequestLog::Clock::now();
    std::size_t lines = 0;
    for (const RefusalStep& step : steps) {
        SCOPED_TRACE(step.peer);
        log.Refused(step.peer, "refused-peer-limit", start + step.at);
        const std::string text = out.Text();
        if (step.logged) ++lines;
        EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), lines);
        if (step.logged) {
            EXPECT_TRUE(text.ends_with(std::string(" ") + step.peer + " - refused-peer-limit\n"))
                << text;
        }
    }
}

TEST(RequestLog, RefusalsOneLinePerPeerGroupAndOutcome) {
    MemoryLog out;
    RequestLog log(out.File());
    const auto start = RequestLog::Clock::now();
    // Two addresses of one IPv6 /64: one peer, one line.
    log.Refused("[2001:db8::1]:1000", "refused-peer-limit", start, "6-one-slash-64");
    log.Refused("[2001:db8::2]:1001", "refused-peer-limit", start + 1s, "6-one-slash-64");
    // The same peer for another reason: a line of its own.
    log.Refused("[2001:db8::3]:1002", "closed-for-newer-connection", start + 2s, "6-one-slash-64");
    log.Refused("[2001:db8:0:1::1]:1003", "refused-peer-limit", start + 3s, "6-next-slash-64");
    const std::string text = out.Text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_EQ(text.find("[2001:db8::2]"), std::string::npos) << text;
    EXPECT_NE(text.find(" [2001:db8::3]:1002 - closed-for-newer-connection\n"), std::string::npos)
        << text;
}

TEST(RequestLog, DatabaseFailuresOneLineEveryTenSeconds) {
    MemoryLog out;
    RequestLog log(out.File());
    const auto start = RequestLog::Clock::now();
    log.DatabaseFailure("disk full", start);
    log.DatabaseFailure("disk full", start + 9s);
    log.DatabaseFailure("", start + 10s);
    EXPECT_EQ(out.Text(),
              "kovra-server: database failure: disk full\n"
              "kovra-server: database failure: unknown\n");
}

}  // namespace
