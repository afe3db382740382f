/*
 * Tests the list and array containers. CList is checked for first-in first-out order and for how
 * it allocates nodes, using per-thread allocation counters taken before and after each step. It is
 * also checked for recovering from a failed batch allocation. CAutoDeletePtrList is checked for
 * deleting the blocks it still holds when destroyed, and CArray for contiguous index-ordered
 * storage that RemoveAll releases.
 */
#include <gtest/gtest.h>

#include <new>

#include "engine/autodeleteptrlist.h"
#include "platform/afx/core/afxcoll.h"
#include "tests/support/allocation_hook.h"

namespace {

using ferrotone::testing::ThreadAllocations;
using ferrotone::testing::ThreadFrees;

// Twenty-five appends run past the ten-node batch boundary twice, so the order is checked across
// batches.
TEST(CList, IsFirstInFirstOut) {
    CList<int, int> list;
    for (int i = 0; i < 25; ++i)
        list.AddTail(i);
    EXPECT_EQ(list.GetCount(), 25);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(list.RemoveHead(), i);
    EXPECT_TRUE(list.IsEmpty());
}

// One allocation per batch of ten nodes, and the whole pool freed each time the list empties.
TEST(CList, TakesNodesInBatchesOfTenAndReleasesThemWhenEmpty) {
    CList<int, int> list;
    // Each step runs its appends before its removals. The expected counts are deltas measured
    // around that step alone, so earlier steps do not carry into later checks.
    const struct {
        int appends;
        int removals;
        std::size_t allocations;
        std::size_t frees;
    } steps[] = {
        {1, 0, 1, 0},  // first node: one batch
        {9, 0, 0, 0},  // nodes 2 to 10 from that batch
        {1, 0, 1, 0},  // node 11: a second batch
        {0, 10, 0, 0}, // down to one element: the pool stays
        {0, 1, 0, 2},  // empty: both batches go
        {1, 1, 1, 1},  // one element and back to none: a batch each time round
        {1, 1, 1, 1},
    };
    for (const auto& step : steps) {
        // Snapshots taken just before the step turn the counters into per-step deltas.
        const std::size_t allocations = ThreadAllocations();
        const std::size_t frees = ThreadFrees();
        for (int i = 0; i < step.appends; ++i)
            list.AddTail(i);
        for (int i = 0; i < step.removals; ++i)
            list.RemoveHead();
        EXPECT_EQ(ThreadAllocations() - allocations, step.allocations);
        EXPECT_EQ(ThreadFrees() - frees, step.frees);
    }
}

// The probe list learns the byte size of one node batch by recording allocation sizes around its
// first AddTail, so the failure below targets exactly that size.
TEST(CList, AFailedBatchLeavesTheListAsItWas) {
    CList<int, int> probe;
    ferrotone::testing::BeginRecordingSizes();
    probe.AddTail(0);
    const auto sizes = ferrotone::testing::EndRecordingSizes();
    // The first node must cost exactly one allocation, or sizes[0] would not identify the batch.
    ASSERT_EQ(sizes.size(), 1u);

    CList<int, int> list;
    // Ten nodes fill the first batch, so the eleventh append needs a new batch, which is the
    // allocation made to fail.
    for (int i = 0; i < 10; ++i)
        list.AddTail(i);
    const std::size_t fired = ferrotone::testing::FiredAllocationFailures();
    ferrotone::testing::FailNextAllocationOfSize(sizes[0]);
    EXPECT_THROW(list.AddTail(10), std::bad_alloc);
    // Proves the armed failure is what threw, not some other allocation.
    EXPECT_EQ(ferrotone::testing::FiredAllocationFailures(), fired + 1);
    EXPECT_EQ(list.GetCount(), 10);
    // After the failure the list still takes appends, and the value 10 that failed never appears
    // among the elements.
    list.AddTail(11);
    for (int expected : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11})
        EXPECT_EQ(list.RemoveHead(), expected);
}

TEST(CAutoDeletePtrList, FreesWhatItStillHoldsButNotWhatWasRemoved) {
    constexpr std::size_t kBlockBytes = 333;
    ferrotone::testing::WatchArrayAllocations(kBlockBytes);
    BYTE* taken = nullptr;
    {
        // Three blocks of an unusual size are watched so that unrelated allocations are not
        // counted. One block is removed before the list leaves scope.
        CAutoDeletePtrList<BYTE*, BYTE*> queue;
        for (int i = 0; i < 3; ++i)
            queue.AddTail(new BYTE[kBlockBytes]);
        taken = queue.RemoveHead();
        EXPECT_EQ(ferrotone::testing::WatchedArrayAllocationsLive(), 3);
    }
    // Leaving the scope deleted the two blocks still held. The removed block stays live until the
    // caller frees it.
    EXPECT_EQ(ferrotone::testing::WatchedArrayAllocationsLive(), 1);
    delete[] taken;
    EXPECT_EQ(ferrotone::testing::WatchedArrayAllocationsLive(), 0);
}

TEST(CArray, KeepsElementsContiguousInIndexOrderAndFreesOnRemoveAll) {
    CArray<void*, void*> array;
    // Add returns the new element's index, here 0 to 99 in order.
    for (std::uintptr_t i = 0; i < 100; ++i)
        EXPECT_EQ(array.Add(reinterpret_cast<void*>(i * 4)), static_cast<INT_PTR>(i));
    void** data = array.GetData();
    for (std::uintptr_t i = 0; i < 100; ++i)
        EXPECT_EQ(data[i], reinterpret_cast<void*>(i * 4));
    array.RemoveAll();
    EXPECT_EQ(array.GetSize(), 0);
    // RemoveAll frees the storage rather than just zeroing the count, so GetData then reports
    // null.
    EXPECT_EQ(array.GetData(), nullptr);
}

} // namespace
