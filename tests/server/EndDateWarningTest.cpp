// SPDX-License-Identifier: GPL-3.0-or-later
// An end date before today given to --add-key or --set-key: the key is
// stored as asked (exit status 0), and a warning on standard error says that
// it cannot be spent; today, a later date or none say nothing.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ServerTestSupport.h"

using namespace kovra::test;

namespace {

// Today (UTC) moved by days, as YYYY-MM-DD.
std::string DayFromToday(int days) {
    const std::time_t when = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

struct EndDateCase {
    const char* name;
    std::vector<std::string> args;  // the command, before --db
    bool warns;
};

TEST(EndDateWarning, APastEndDateIsStoredWithAWarning) {
    TempDir dir("kovra-end-date");
    const std::string db = dir.File("kovra.db");
    const std::string past = "2001-02-03";
    const EndDateCase cases[] = {
        {"AddedPast", {"--add-key", "PAST-KEY", "--credits", "5", "--expires", past}, true},
        {"AddedYesterday",
         {"--add-key", "LATE-KEY", "--credits", "5", "--expires", DayFromToday(-1)},
         true},
        {"AddedToday",
         {"--add-key", "TODAY-KEY", "--credits", "5", "--expires", DayFromToday(0)},
         false},
        {"AddedLater",
         {"--add-key", "NEXT-KEY", "--credits", "5", "--expires", "2999-01-01"},
         false},
        {"AddedWithout", {"--add-key", "OPEN-KEY", "--credits", "5"}, false},
        {"SetPast", {"--set-key", "4", "--expires", past}, true},
        {"SetNever", {"--set-key", "4", "--expires", "never"}, false},
    };
    for (const EndDateCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--db", db});
        ChildOptions options;
        options.output = ChildOutput::Separate;
        ChildProcess run(KOVRA_SERVER_EXE, args, options);
        EXPECT_EQ(run.Wait(), 0) << run.Output() << run.Error();
        const bool warned = run.Error().find("warning: the end date ") != std::string::npos;
        EXPECT_EQ(warned, c.warns) << run.Error();
        if (c.warns) {
            EXPECT_NE(run.Error().find("is before today"), std::string::npos) << run.Error();
            EXPECT_NE(run.Error().find("cannot be spent"), std::string::npos) << run.Error();
        }
    }
    // Stored as asked.
    const RunOutcome keys =
        RunToEnd(KOVRA_SERVER_EXE, {"--list-keys", "--format", "json", "--db", db});
    EXPECT_NE(keys.output.find("{\"id\":1,\"label\":\"\",\"credits\":5"), std::string::npos)
        << keys.output;
    EXPECT_NE(keys.output.find("\"expires\":\"" + past + "\""), std::string::npos) << keys.output;
}

}  // namespace
