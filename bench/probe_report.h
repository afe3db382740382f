// What bench_probe prints when it is done: key=value lines, one figure a line, which
// bench/run.sh reads by key.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench/analysis.h"
#include "bench/watch.h"

namespace ferrotone::bench {

// What a record stream handed over besides its frames.
struct ReadCounts {
    std::uint64_t reads = 0;
    std::uint64_t holes = 0; // stretches the server had nothing for, taken as silence
    std::uint64_t overflows = 0;
};

struct RecordedSide {
    std::string source;
    SequenceChecker sequence;
    ReadCounts counts;
};

struct ProbeReport {
    double measuredSeconds = 0.0;
    RecordedSide emitted, arrived;
    std::uint64_t patternUnderflows = 0;
    // The median of the latencies the server configured for each side's sink during the run.
    double emittedSinkLatencySeconds = 0.0;
    double arrivedSinkLatencySeconds = 0.0;
    LatencyFigures latency;
    std::vector<std::pair<std::string, WatchFigures>> watches; // by label, in the order asked
};

void PrintReport(std::FILE* out, const ProbeReport& report);

} // namespace ferrotone::bench
