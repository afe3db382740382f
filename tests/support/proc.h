// What /proc says about this process: its threads, their processor time, its descriptors.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>

namespace ferrotone::testing {

std::set<pid_t> ThreadIds();
// Processor time the thread has used, in nanoseconds; -1 when it cannot be read.
std::int64_t ThreadCpuNanoseconds(pid_t tid);
// Times the thread gave up the processor of its own accord (woke and slept again); -1 if unknown.
long ThreadVoluntarySwitches(pid_t tid);
int OpenDescriptorCount();

} // namespace ferrotone::testing
