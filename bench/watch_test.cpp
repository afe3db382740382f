// The watched processes' spending as /proc tells it: the fields read past a command name that
// holds spaces and parentheses, and the sums over the processes of a watch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "bench/watch.h"

namespace ferrotone::bench {
namespace {

// A stat line as the kernel writes it, from the pid on: utime and stime are the 14th and 15th
// fields, the 12th and 13th after the command name.
std::string StatLine(const std::string& command, long utime, long stime) {
    return "4242 (" + command + ") S 1 4242 4242 0 -1 4194560 100 0 0 0 " + std::to_string(utime) +
           " " + std::to_string(stime) + " 0 0 20 0 3 0 100 1000 250\n";
}

const char* const kStatus = "Name:\tx\nVmPeak:\t9000 kB\nVmRSS:\t  7364 kB\nRssAnon:\t   920 kB\n"
                            "RssFile:\t  6444 kB\n";

struct StatCase {
    const char* name;
    std::string stat;
    bool ok;
    double cpuSeconds;
    long rssKiB, anonKiB;
};

TEST(ProcSample, ReadsTimesAfterTheCommandNameAndMemoryFromTheStatus) {
    const StatCase cases[] = {
        {"plain name", StatLine("relay_bench", 250, 50), true, 3.0, 7364, 920},
        {"name with spaces and parentheses", StatLine("a) b (c) S 9 9", 100, 100), true, 2.0, 7364,
         920},
        {"line cut short", "4242 (relay_bench) S 1 4242 4242 0 -1\n", false, 0.0, 0, 0},
        {"no command name", "4242 relay_bench S 1 2 3 4 5 6 7 8 9 10 11 12 13\n", false, 0.0, 0, 0},
        {"process gone", "", false, 0.0, 0, 0},
    };
    for (const StatCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream stat(c.stat), status(kStatus);
        const ProcSample s = ReadProcSample(stat, status, 100.0);
        EXPECT_EQ(s.ok, c.ok);
        EXPECT_DOUBLE_EQ(s.cpuSeconds, c.cpuSeconds);
        EXPECT_EQ(s.rssKiB, c.rssKiB);
        EXPECT_EQ(s.anonKiB, c.anonKiB);
    }
}

TEST(ProcSample, ReadsThisProcessAndNotOneThatIsNot) {
    const ProcSample self = SampleProcess(static_cast<int>(getpid()));
    EXPECT_TRUE(self.ok);
    EXPECT_GT(self.rssKiB, 0);
    EXPECT_GT(self.anonKiB, 0);
    EXPECT_FALSE(SampleProcess(-1).ok);
}

TEST(Spending, SumsTheProcessesOfAWatchAndIsNotOkWhenOneWasNotRead) {
    const std::vector<ProcSample> start = {{true, 1.0, 7000, 900}, {true, 10.0, 9000, 1400}};
    const std::vector<ProcSample> end = {{true, 1.5, 7020, 904}, {true, 12.0, 9100, 1400}};
    const WatchFigures w = Spending(start, end);
    EXPECT_TRUE(w.ok);
    EXPECT_DOUBLE_EQ(w.cpuSeconds, 2.5);
    EXPECT_EQ(w.rssStartKiB, 16000);
    EXPECT_EQ(w.rssEndKiB, 16120);
    EXPECT_EQ(w.anonStartKiB, 2300);
    EXPECT_EQ(w.anonEndKiB, 2304);

    std::vector<ProcSample> gone = end;
    gone[1] = ProcSample{};
    EXPECT_FALSE(Spending(start, gone).ok);
}

} // namespace
} // namespace ferrotone::bench
