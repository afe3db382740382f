/*
 * Replaces every form of the global operator new and delete with malloc and free, putting a header
 * aligned to std::max_align_t before each block so that a free can read the block's requested size
 * and whether it came from new[]. Every new form goes through Allocate and every delete form
 * through Free, and these feed test hooks kept in process-wide atomics and per-thread counters.
 * Allocate first records the size for the calling thread and consumes any armed failure. It then
 * allocates and counts the block, stops watching any address it hands out again, and tracks live
 * and peak counts of array blocks of the watched size. Free counts frees of watched addresses and
 * undoes the live count.
 */
#include "tests/support/allocation_hook.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Each allocation carries its size and kind in a header, so that delete can tell what it frees.
struct alignas(std::max_align_t) Header {
    // The size the caller asked for, without the header; a zero-byte request stores zero here.
    std::size_t bytes;
    bool array;
};

// Zero means disarmed, because Allocate never fails a zero-byte request.
std::atomic<std::size_t> g_failSize{0};
std::atomic<std::size_t> g_fired{0};
std::atomic<std::size_t> g_watchSize{0};
std::atomic<long> g_watchLive{0};
std::atomic<long> g_watchPeak{0};

constexpr std::size_t kMaxWatchedFrees = 64;
std::atomic<const void*> g_watchedAddress[kMaxWatchedFrees];
std::atomic<int> g_watchedFrees[kMaxWatchedFrees];
std::atomic<std::size_t> g_watchedCount{0};

constexpr std::size_t kMaxRecorded = 64;
thread_local bool t_recording = false;
thread_local std::size_t t_recorded[kMaxRecorded];
thread_local std::size_t t_recordedCount = 0;
thread_local std::size_t t_allocations = 0;
thread_local std::size_t t_frees = 0;

void* Allocate(std::size_t bytes, bool array) {
    if (t_recording && t_recordedCount < kMaxRecorded)
        t_recorded[t_recordedCount++] = bytes;
    std::size_t armed = bytes;
    // The exchange succeeds only when the armed size equals this request, and it resets the size
    // to zero in the same step, so exactly one request consumes an arming even when two threads
    // ask for the same size at once.
    if (bytes != 0 && g_failSize.compare_exchange_strong(armed, 0)) {
        ++g_fired;
        return nullptr;
    }
    // A zero-byte request still gets one byte of payload beyond the header.
    void* raw = std::malloc(sizeof(Header) + (bytes ? bytes : 1));
    if (raw == nullptr)
        return nullptr;
    // Only successful allocations are counted; armed failures and malloc failures are not.
    ++t_allocations;
    Header* header = static_cast<Header*>(raw);
    header->bytes = bytes;
    header->array = array;
    // The pointer compared is header + 1, the address the caller receives; a watched address that
    // comes back into use is cleared, so a later free of the new block is not counted.
    for (std::size_t i = 0, n = g_watchedCount.load(); i < n; ++i) {
        const void* reused = header + 1;
        g_watchedAddress[i].compare_exchange_strong(reused, nullptr);
    }
    if (array && bytes == g_watchSize.load()) {
        const long live = ++g_watchLive;
        long peak = g_watchPeak.load();
        // On failure compare_exchange_weak reloads peak, so the loop ends once peak is at least
        // live. For example, with live 3 and peak 2 it stores 3, while another thread's 4 stays.
        while (live > peak && !g_watchPeak.compare_exchange_weak(peak, live)) {
        }
    }
    return header + 1;
}

void Free(void* p) {
    if (p == nullptr)
        return;
    // Watched frees are counted before the header is read, by comparing the caller's address with
    // each slot.
    for (std::size_t i = 0, n = g_watchedCount.load(); i < n; ++i)
        if (g_watchedAddress[i].load() == p)
            ++g_watchedFrees[i];
    Header* header = static_cast<Header*>(p) - 1;
    if (header->array && header->bytes == g_watchSize.load())
        --g_watchLive;
    ++t_frees;
    std::free(header);
}

} // namespace

namespace ferrotone::testing {

void FailNextAllocationOfSize(std::size_t bytes) {
    g_failSize.store(bytes);
}
std::size_t FiredAllocationFailures() {
    return g_fired.load();
}
void WatchArrayAllocations(std::size_t bytes) {
    g_watchSize.store(bytes);
    g_watchLive.store(0);
    g_watchPeak.store(0);
}
long WatchedArrayAllocationsLive() {
    return g_watchLive.load();
}
long WatchedArrayAllocationsPeak() {
    return g_watchPeak.load();
}
void WatchFrees(const std::vector<const void*>& addresses) {
    // The count drops to zero first so that Allocate and Free on other threads scan no slot while
    // it is rewritten, and the new count is published only after every slot is filled.
    g_watchedCount.store(0);
    // Addresses past the 64th are dropped, and WatchedFrees then returns one entry per kept
    // address.
    const std::size_t n = std::min(addresses.size(), kMaxWatchedFrees);
    for (std::size_t i = 0; i < n; ++i) {
        g_watchedAddress[i].store(addresses[i]);
        g_watchedFrees[i].store(0);
    }
    g_watchedCount.store(n);
}
std::vector<int> WatchedFrees() {
    std::vector<int> frees;
    for (std::size_t i = 0, n = g_watchedCount.load(); i < n; ++i)
        frees.push_back(g_watchedFrees[i].load());
    return frees;
}
void BeginRecordingSizes() {
    // Only the calling thread records, and only its first 64 sizes; later sizes are dropped.
    t_recordedCount = 0;
    t_recording = true;
}
std::vector<std::size_t> EndRecordingSizes() {
    t_recording = false;
    return std::vector<std::size_t>(t_recorded, t_recorded + t_recordedCount);
}
std::size_t ThreadAllocations() {
    return t_allocations;
}
std::size_t ThreadFrees() {
    return t_frees;
}

} // namespace ferrotone::testing

void* operator new(std::size_t bytes) {
    if (void* p = Allocate(bytes, false))
        return p;
    // The throwing forms turn a null from Allocate into std::bad_alloc; the nothrow forms below
    // pass the null on.
    throw std::bad_alloc();
}
void* operator new[](std::size_t bytes) {
    if (void* p = Allocate(bytes, true))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
    return Allocate(bytes, false);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
    return Allocate(bytes, true);
}
void operator delete(void* p) noexcept {
    Free(p);
}
void operator delete[](void* p) noexcept {
    Free(p);
}
// The sized forms ignore the size argument because the header already holds it.
void operator delete(void* p, std::size_t) noexcept {
    Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Free(p);
}
