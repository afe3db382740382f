// bench_probe's command line: what each option sets, and the command lines it refuses with its
// usage and status 2 (bench/run.sh stops there rather than measure the wrong thing).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bench/probe_options.h"

namespace ferrotone::bench {
namespace {

using Watches = std::vector<std::pair<std::string, std::vector<int>>>;

// Builds an argv the way main receives one, with the program name first and a null pointer after
// the last argument. The pointers point into the local copy `args`, which outlives the call.
ProbeOptions Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "bench_probe");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The count excludes the trailing null, so argv[argc] is null as it is for main.
    return ParseProbeOptions(static_cast<int>(args.size()), argv.data());
}

// Each case repeats every default literally, so a changed default in ProbeOptions fails here
// instead of passing unnoticed.
struct Accepted {
    const char* name;
    std::vector<std::string> args;
    double seconds;
    double leadSeconds;
    std::string sink, emitted, arrived;
    Watches watches;
};

TEST(ProbeOptions, EachOptionSetsItsFigureAndTheRestKeepTheirDefaults) {
    const Accepted cases[] = {
        {"seconds alone",
         {"--seconds", "12.5"},
         12.5,
         2.0,
         "ferrotone_in",
         "ferrotone_in.monitor",
         "ferrotone_out.monitor",
         {}},
        {"every option",
         {"--lead", "0.5", "--sink", "a", "--emitted", "a.monitor", "--arrived", "b.monitor",
          "--seconds", "3"},
         3.0,
         0.5,
         "a",
         "a.monitor",
         "b.monitor",
         {}},
        {"watches in order, one of several processes",
         {"--seconds", "1", "--watch", "relay=10,11", "--watch", "server=7"},
         1.0,
         2.0,
         "ferrotone_in",
         "ferrotone_in.monitor",
         "ferrotone_out.monitor",
         {{"relay", {10, 11}}, {"server", {7}}}},
    };
    // SCOPED_TRACE puts the case's name on any failure inside this loop.
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeOptions o = Parse(c.args);
        EXPECT_EQ(o.seconds, c.seconds);
        EXPECT_EQ(o.leadSeconds, c.leadSeconds);
        EXPECT_EQ(o.sink, c.sink);
        EXPECT_EQ(o.emitted, c.emitted);
        EXPECT_EQ(o.arrived, c.arrived);
        EXPECT_EQ(o.watches, c.watches);
    }
}

struct Refused {
    const char* name;
    std::vector<std::string> args;
    const char* why; // a regular expression for the message's first line
};

// Each case runs Parse in a child process and expects it to exit rather than return. The
// "threadsafe" style starts the child by re-executing the test binary instead of forking the
// running process.
TEST(ProbeOptionsDeathTest, ACommandLineItCannotReadEndsWithTheUsage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // These cases reach both parsers. The missing value, the unknown option and the unreadable
    // numbers are refused by CommandLine, and the rest by ParseProbeOptions or ParseWatch.
    // "99999999999" is too large for the int that std::stoi returns on common platforms, so it
    // throws out_of_range.
    const Refused cases[] = {
        {"no value", {"--seconds", "1", "--lead"}, "missing value after --lead"},
        {"unknown option", {"--seconds", "1", "--sinks", "x"}, "unknown option --sinks"},
        {"seconds negative", {"--seconds", "-1"}, "--seconds must be positive"},
        {"seconds zero", {"--seconds", "0"}, "--seconds must be positive"},
        {"watch without a label", {"--seconds", "1", "--watch", "12"}, "--watch wants LABEL=PID"},
        {"watch of no process", {"--seconds", "1", "--watch", "relay="}, "--watch wants LABEL=PID"},
        {"seconds not a number", {"--seconds", "abc"}, "bad value for --seconds: abc"},
        {"an empty pid", {"--watch", "relay=1,,2"}, "bad value for --watch: relay=1,,2"},
        {"a pid out of range",
         {"--watch", "relay=99999999999"},
         "value out of range for --watch: relay=99999999999"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        // The message must begin with the program's name and the reason, and the usage line must
        // come after it.
        EXPECT_EXIT(Parse(c.args), testing::ExitedWithCode(2),
                    std::string("bench_probe: ") + c.why + ".*\nusage: bench_probe --seconds S");
    }
}

} // namespace
} // namespace ferrotone::bench
