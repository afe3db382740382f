// Replaces the global operator new and delete of a test executable (link allocation_hook.cpp
// into it) so that tests can count allocations and make one of them fail.
#pragma once

#include <cstddef>
#include <vector>

namespace ferrotone::testing {

// The next allocation of exactly this many bytes, on any thread, fails (std::bad_alloc, or null
// from the nothrow forms). Returns how many armed failures have fired so far.
void FailNextAllocationOfSize(std::size_t bytes);
std::size_t FiredAllocationFailures();

// Live array allocations (new[]) of exactly this size, and their peak since watching began:
// heap blocks are allocated with new[], containers are not, so they do not blur the count.
void WatchArrayAllocations(std::size_t bytes);
long WatchedArrayAllocationsLive();
long WatchedArrayAllocationsPeak();

// The sizes of the allocations made by the calling thread between Begin and End.
void BeginRecordingSizes();
std::vector<std::size_t> EndRecordingSizes();

// Frees of these addresses (up to 64), each counted on its own, from now on. An address that a
// later allocation hands out again is no longer watched, so only frees of what was watched count.
void WatchFrees(const std::vector<const void*>& addresses);
std::vector<int> WatchedFrees();

// Allocations and frees made so far by the calling thread.
std::size_t ThreadAllocations();
std::size_t ThreadFrees();

} // namespace ferrotone::testing
