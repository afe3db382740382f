// bench_probe's report: the keys bench/run.sh reads and the form of their values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "bench/probe_report.h"

namespace ferrotone::bench {
namespace {

// Collects PrintReport's output through POSIX open_memstream. The buffer and its size are final
// only after fclose, and the buffer must then be released with free.
std::string Printed(const ProbeReport& report) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    PrintReport(out, report);
    std::fclose(out);
    std::string s(text, size);
    std::free(text);
    return s;
}

std::map<std::string, std::string> Keys(const std::string& printed) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        // Every line needs an '=', though an empty value such as "emitted_first_breaks_s=" passes.
        EXPECT_NE(eq, std::string::npos) << line;
        // emplace reports false when the key already exists, so a key printed twice fails the
        // test.
        EXPECT_TRUE(keys.emplace(line.substr(0, eq), line.substr(eq + 1)).second) << line;
    }
    return keys;
}

// Counting frames from 1, with a jump of 10 after `before` of them.
SequenceChecker OneJumpAfter(std::uint32_t before) {
    SequenceChecker c;
    std::uint32_t n = 1;
    for (std::uint32_t i = 0; i < before; ++i)
        c.Add(n++);
    // Skipping ten numbers makes a single discontinuity. With `before` at 22051, the checker
    // counts 22051 + 100 = 22151 frames, one break and 10 lost frames, as the expectations below
    // say.
    n += 10;
    for (int i = 0; i < 100; ++i)
        c.Add(n++);
    return c;
}

TEST(ProbeReport, PrintsEachFigureUnderItsKey) {
    ProbeReport r;
    // 10.0004 is chosen to show rounding: %.3f prints 10.000.
    r.measuredSeconds = 10.0004;
    r.emitted = {"ferrotone_in.monitor", SequenceChecker{}, {900, 0, 0}};
    r.arrived = {"ferrotone_out.monitor", OneJumpAfter(22051), {800, 2, 1}};
    r.patternUnderflows = 3;
    // 0.0014049 s is 1.4049 ms, which %.3f rounds to 1.405.
    r.emittedSinkLatencySeconds = 0.0014049;
    r.arrivedSinkLatencySeconds = 0.0032431;
    r.latency.windows = 2;
    r.latency.medianSeconds = 0.029124;
    r.latency.minSeconds = 0.02910;
    r.latency.maxSeconds = 0.02913;
    r.latency.windowSeconds = {0.02910, 0.02913};
    // The server's 1.03 CPU seconds over 10.0004 s prints 103.00 ms per second.
    r.watches = {{"relay", {true, 0.25, 7364, 7368, 920, 924}},
                 {"server", {false, 1.03, 9080, 9108, 1408, 1408}}};

    const std::map<std::string, std::string> keys = Keys(Printed(r));
    const std::map<std::string, std::string> expected = {
        {"measured_seconds", "10.000"},
        {"emitted_source", "ferrotone_in.monitor"},
        {"emitted_discontinuities", "0"},
        {"emitted_first_breaks_s", ""},
        {"arrived_source", "ferrotone_out.monitor"},
        {"arrived_frames", "22151"},
        {"arrived_discontinuities", "1"},
        {"arrived_frames_lost", "10"},
        {"arrived_first_breaks_s", "0.500"},
        {"arrived_slips", "1"},
        {"arrived_max_slip_frames", "10"},
        {"arrived_silent_runs", "0"},
        {"arrived_reads", "800"},
        {"arrived_holes", "2"},
        {"arrived_overflows", "1"},
        {"pattern_underflows", "3"},
        {"emitted_sink_latency_ms", "1.405"},
        {"arrived_sink_latency_ms", "3.243"},
        {"latency_windows", "2"},
        {"latency_ms", "29.12"},
        {"latency_min_ms", "29.10"},
        {"latency_max_ms", "29.13"},
        {"latency_by_second_ms", "29.1,29.1"},
        {"relay_ok", "1"},
        {"relay_cpu_ms_per_s", "25.00"},
        {"relay_rss_start_kib", "7364"},
        {"relay_rss_end_kib", "7368"},
        {"relay_anon_start_kib", "920"},
        {"relay_anon_end_kib", "924"},
        {"server_ok", "0"},
        {"server_cpu_ms_per_s", "103.00"},
    };
    // Only the listed keys are checked; the report may print others, such as the silent frame
    // counts, with any value.
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key);
        ASSERT_EQ(keys.count(key), 1u);
        EXPECT_EQ(keys.at(key), value);
    }
}

TEST(ProbeReport, PrintsTheAlteredFramesOfEachSide) {
    SequenceChecker c;
    for (std::uint32_t n = 1; n <= 1000; ++n)
        c.Add(n == 500 || n == 501 ? n + 40000 : n);
    ProbeReport r;
    r.measuredSeconds = 1.0;
    r.emitted.sequence = c;
    const std::map<std::string, std::string> keys = Keys(Printed(r));
    EXPECT_EQ(keys.at("emitted_altered_frames"), "2");
    EXPECT_EQ(keys.at("arrived_altered_frames"), "0");
}

TEST(ProbeReport, ListsEveryBreakKeptInOrder) {
    SequenceChecker c;
    std::uint32_t n = 1;
    // Three runs of 22050 frames, each followed by a jump of 5, place the breaks at 0.5 s, 1.0 s
    // and 1.5 s.
    for (int b = 0; b < 3; ++b) {
        for (int i = 0; i < 22050; ++i)
            c.Add(n++);
        n += 5;
    }
    // The checker only sees numbers it is given, so the third jump shows only once one more number
    // follows it.
    c.Add(n);
    ProbeReport r;
    r.measuredSeconds = 2.0;
    r.arrived.sequence = c;
    const std::map<std::string, std::string> keys = Keys(Printed(r));
    EXPECT_EQ(keys.at("arrived_first_breaks_s"), "0.500,1.000,1.500");
}

} // namespace
} // namespace ferrotone::bench
