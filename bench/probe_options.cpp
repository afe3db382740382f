/*
 * Turns bench_probe's argument vector into ProbeOptions. The shared CommandLine walks the
 * arguments and hands each option and its value to a callback, which stores the figure or returns
 * false to have the option refused as unknown. Every refusal, made here or in CommandLine, goes
 * through Refuse, which the tests expect to print the usage and exit with status 2.
 */
#include "bench/probe_options.h"

#include <sstream>

#include "bench/options.h"

namespace ferrotone::bench {

namespace {

const CommandLine kProbeCommandLine = {
    "bench_probe", "--seconds S [--lead S] [--sink NAME] [--emitted SOURCE] [--arrived SOURCE] "
                   "[--watch LABEL=PID[,PID...]]..."};

// Splits LABEL=PID,PID at the first '='. For "relay=10,11" it returns {"relay", {10, 11}}. The
// list is read with std::getline on ',', so "relay=1,,2" yields an empty piece, and std::stoi
// throws on it.
std::pair<std::string, std::vector<int>> ParseWatch(const std::string& v) {
    const auto eq = v.find('=');
    if (eq == std::string::npos)
        kProbeCommandLine.Refuse("--watch wants LABEL=PID[,PID...]");
    std::vector<int> pids;
    std::stringstream list(v.substr(eq + 1));
    for (std::string pid; std::getline(list, pid, ',');)
        pids.push_back(std::stoi(pid));
    // A watch of no process would report nothing spent, as if it had been measured.
    if (pids.empty())
        kProbeCommandLine.Refuse("--watch wants LABEL=PID[,PID...]");
    return {v.substr(0, eq), pids};
}

} // namespace

ProbeOptions ParseProbeOptions(int argc, char** argv) {
    ProbeOptions o;
    kProbeCommandLine.ForEachOption(argc, argv, [&](const std::string& a, const std::string& v) {
        if (a == "--seconds")
            o.seconds = std::stod(v);
        else if (a == "--lead")
            o.leadSeconds = std::stod(v);
        else if (a == "--sink")
            o.sink = v;
        else if (a == "--emitted")
            o.emitted = v;
        else if (a == "--arrived")
            o.arrived = v;
        else if (a == "--watch")
            o.watches.push_back(ParseWatch(v));
        else
            return false;
        // True tells ForEachOption the option was known.
        return true;
    });
    // Written as a negation so that a NaN from std::stod is refused too, since every comparison
    // with NaN is false. Without --seconds, the header's default of 60 stands and passes.
    if (!(o.seconds > 0.0))
        kProbeCommandLine.Refuse("--seconds must be positive");
    return o;
}

} // namespace ferrotone::bench
