/*
 * Reads the processor time and memory of processes from /proc. SampleProcesses samples each pid in
 * turn through SampleProcess, which opens that process's stat and status files and passes them to
 * ReadProcSample. Spending then sums, process by process, the change between two such sample
 * lists. Any sample that could not be read marks the result as not ok.
 */
#include "bench/watch.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace ferrotone::bench {

ProcSample ReadProcSample(std::istream& stat, std::istream& status, double ticksPerSecond) {
    ProcSample s;
    std::string line;
    if (!std::getline(stat, line))
        return s;
    // The command name may hold spaces and parentheses; the fields that follow it do not.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return s;
    // Skipping ") " starts the fields at the state, so f[11] and f[12] are utime and stime.
    std::istringstream fields(line.substr(close + 2));
    std::vector<std::string> f;
    for (std::string x; fields >> x;)
        f.push_back(x);
    if (f.size() < 13)
        return s;
    // Ticks become seconds: 250 + 50 ticks at 100 per second give 3.0 s.
    s.cpuSeconds = (std::stod(f[11]) + std::stod(f[12])) / ticksPerSecond; // utime, stime
    // A status line that is missing leaves its field at zero. stol skips the leading whitespace
    // and stops before " kB".
    for (std::string l; std::getline(status, l);)
        if (l.rfind("VmRSS:", 0) == 0)
            s.rssKiB = std::stol(l.substr(6));
        else if (l.rfind("RssAnon:", 0) == 0)
            s.anonKiB = std::stol(l.substr(8));
    s.ok = true;
    return s;
}

ProcSample SampleProcess(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    return ReadProcSample(stat, status, static_cast<double>(sysconf(_SC_CLK_TCK)));
}

std::vector<ProcSample> SampleProcesses(const std::vector<int>& pids) {
    std::vector<ProcSample> samples;
    for (int pid : pids)
        samples.push_back(SampleProcess(pid));
    return samples;
}

WatchFigures Spending(const std::vector<ProcSample>& start, const std::vector<ProcSample>& end) {
    WatchFigures w;
    // The loop runs over end's length, so start must hold at least as many samples.
    for (std::size_t k = 0; k < end.size(); ++k) {
        const ProcSample& a = start[k];
        const ProcSample& b = end[k];
        // A process read at neither end still adds its zeros to the sums, but the result is then
        // not ok.
        w.ok = w.ok && a.ok && b.ok;
        w.cpuSeconds += b.cpuSeconds - a.cpuSeconds;
        w.rssStartKiB += a.rssKiB;
        w.rssEndKiB += b.rssKiB;
        w.anonStartKiB += a.anonKiB;
        w.anonEndKiB += b.anonKiB;
    }
    return w;
}

} // namespace ferrotone::bench
