// What the watched processes spend: processor time and memory, as /proc tells it.
#pragma once

#include <istream>
#include <vector>

namespace ferrotone::bench {

struct ProcSample {
    bool ok = false;
    double cpuSeconds = 0.0; // user + system, all threads, those ended included
    long rssKiB = 0;
    // The private part: heap, stacks and anonymous maps. The rest of the RSS is files and memory
    // shared with the server (the pool its audio comes in), of which more pages are mapped as the
    // pool's slots come round.
    long anonKiB = 0;
};

// A process's /proc/PID/stat and /proc/PID/status read; not ok when the stat line is not whole.
ProcSample ReadProcSample(std::istream& stat, std::istream& status, double ticksPerSecond);
// Not ok when the process is gone.
ProcSample SampleProcess(int pid);
// One sample of each process, in the order given.
std::vector<ProcSample> SampleProcesses(const std::vector<int>& pids);

// What a watch's processes spent between two samplings, summed over them.
struct WatchFigures {
    bool ok = true; // every process was read at both ends
    double cpuSeconds = 0.0;
    long rssStartKiB = 0, rssEndKiB = 0;
    long anonStartKiB = 0, anonEndKiB = 0;
};
// start and end hold the same processes in the same order.
WatchFigures Spending(const std::vector<ProcSample>& start, const std::vector<ProcSample>& end);

} // namespace ferrotone::bench
