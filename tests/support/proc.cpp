/*
 * Reads /proc/self for thread ids and the open descriptor count, both through the same directory
 * scan that keeps only numeric entry names. A thread's voluntary switch count comes from its
 * status file, and its processor time comes from a clock id built from its thread id.
 */
#include "tests/support/proc.h"

#include <dirent.h>
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace ferrotone::testing {

namespace {

// Only names that parse entirely as decimal are kept: "." and ".." fail because strtol consumes
// nothing, and a name such as "12a" fails because parsing stops before its end.
std::set<int> NumericEntries(const char* path) {
    std::set<int> entries;
    if (DIR* dir = opendir(path)) {
        while (const dirent* entry = readdir(dir)) {
            char* end = nullptr;
            const long value = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0')
                entries.insert(static_cast<int>(value));
        }
        closedir(dir);
    }
    return entries;
}

} // namespace

std::set<pid_t> ThreadIds() {
    std::set<pid_t> ids;
    for (int id : NumericEntries("/proc/self/task"))
        ids.insert(static_cast<pid_t>(id));
    return ids;
}

std::int64_t ThreadCpuNanoseconds(pid_t tid) {
    // The kernel's per-thread scheduler clock of a thread in this process.
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u);
    timespec ts{};
    // A clock that cannot be read, for example one for a thread that has already exited, gives -1.
    if (clock_gettime(clock, &ts) != 0)
        return -1;
    // For example, 2 seconds and 5 nanoseconds give 2000000005.
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

long ThreadVoluntarySwitches(pid_t tid) {
    // If the file cannot be opened, getline fails at once and the function returns -1.
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    const std::string key = "voluntary_ctxt_switches:";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stol(line.substr(key.size()));
    return -1;
}

int OpenDescriptorCount() {
    // opendir holds one descriptor of its own while it reads.
    return static_cast<int>(NumericEntries("/proc/self/fd").size()) - 1;
}

} // namespace ferrotone::testing
