// What bench_probe is told on its command line.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ferrotone::bench {

struct ProbeOptions {
    double seconds = 60.0;
    double leadSeconds = 2.0;
    std::string sink = "ferrotone_in";
    std::string emitted = "ferrotone_in.monitor";
    std::string arrived = "ferrotone_out.monitor";
    // Each watch is a label and the processes whose spending is summed under it.
    std::vector<std::pair<std::string, std::vector<int>>> watches;
};

// Ends the program with the usage when the command line cannot be read.
ProbeOptions ParseProbeOptions(int argc, char** argv);

} // namespace ferrotone::bench
