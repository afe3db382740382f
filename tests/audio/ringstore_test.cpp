// The ring's sharing rules between the caller (Lock/Unlock) and the backend's thread (ReadOut,
// WriteIn), which every backend's rings keep.
#include "platform/audio/ring/ringstore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace ferrotone::audio {
namespace {

// The outcome of one Lock call: its result and both regions. When no second output was asked for,
// p2 is null and cb2 is 0, so callers can pass it straight to Unlock.
struct Locked {
    HRESULT hr;
    BYTE* p1;
    DWORD cb1;
    BYTE* p2;
    DWORD cb2;
};

// Passes null for both second-region outputs when second is false, so a test can show that a range
// needing two regions is refused in that case. Otherwise the ring's answers are copied out
// unchanged.
Locked LockOf(RingStore& ring, DWORD offset, DWORD bytes, DWORD flags = 0, bool second = true) {
    // Seeds the outputs with 1 and 99, so a test can tell an output the ring wrote from one it
    // left alone. LockRefusesWhatIsOutsideTheRing relies on this when it expects p1 and cb1 to
    // come back as null and 0.
    LPVOID p1 = reinterpret_cast<LPVOID>(1), p2 = reinterpret_cast<LPVOID>(1);
    DWORD cb1 = 99, cb2 = 99;
    Locked l{};
    l.hr =
        ring.Lock(offset, bytes, &p1, &cb1, second ? &p2 : nullptr, second ? &cb2 : nullptr, flags);
    l.p1 = static_cast<BYTE*>(p1);
    l.cb1 = cb1;
    l.p2 = second ? static_cast<BYTE*>(p2) : nullptr;
    l.cb2 = second ? cb2 : 0;
    return l;
}

// Region 1 runs from the offset to the lesser of the range end and the ring end, and region 2
// takes the rest from byte 0. For example, 12+8 gives bytes 12..15 (4) and then 0..3 (4), and 4+16
// gives 4..15 (12) and then 0..3 (4).
TEST(RingStore, LockGivesTheRangeAsOneOrTwoRegions) {
    struct Case {
        DWORD offset, bytes;
        DWORD first1, len1, len2; // first1: offset of region 1; region 2 always starts at 0
    } cases[] = {
        {0, 4, 0, 4, 0},   {4, 4, 4, 4, 0},   {12, 4, 12, 4, 0}, {12, 8, 12, 4, 4},
        {4, 16, 4, 12, 4}, {0, 16, 0, 16, 0}, {15, 1, 15, 1, 0}, {15, 2, 15, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offset << "+" << c.bytes);
        RingStore ring(16);
        const Locked l = LockOf(ring, c.offset, c.bytes);
        ASSERT_EQ(l.hr, DS_OK);
        EXPECT_EQ(l.cb1, c.len1);
        EXPECT_EQ(l.cb2, c.len2);
        EXPECT_EQ(l.p2 == nullptr, c.len2 == 0);
        // Works back from p1 to the ring's byte 0. A wrapped range must hand out exactly that
        // address as region 2.
        BYTE* base = l.p1 - c.first1;
        if (l.p2) {
            EXPECT_EQ(l.p2, base);
        }
        EXPECT_EQ(ring.Unlock(l.p1, l.cb1, l.p2, l.cb2), DS_OK);
    }
}

// Each case is refused with DSERR_INVALIDPARAM. The cases are an offset equal to the ring size,
// zero bytes, more bytes than the ring holds, any nonzero flags, and a range that wraps when the
// caller gave no outputs for a second region.
TEST(RingStore, LockRefusesWhatIsOutsideTheRing) {
    struct Case {
        const char* what;
        DWORD offset, bytes, flags = 0;
        bool second = true; // an output for a second region
    } cases[] = {
        {.what = "offset at the end", .offset = 16, .bytes = 4},
        {.what = "no bytes", .offset = 0, .bytes = 0},
        {.what = "more than the ring", .offset = 0, .bytes = 17},
        {.what = "flags", .offset = 0, .bytes = 4, .flags = 1},
        {.what = "wrap without second region", .offset = 12, .bytes = 8, .second = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RingStore ring(16);
        const Locked l = LockOf(ring, c.offset, c.bytes, c.flags, c.second);
        EXPECT_EQ(l.hr, DSERR_INVALIDPARAM);
        // Even a refused Lock overwrites the seeded outputs with null and 0.
        EXPECT_EQ(l.p1, nullptr);
        EXPECT_EQ(l.cb1, 0u);
    }
}

// Unlock must get back the exact pointers and lengths that Lock gave. A shortened first length, a
// dropped second region or a shifted pointer are each refused, and the exact call still succeeds
// afterwards. A second exact Unlock is refused because the range no longer counts as locked.
TEST(RingStore, UnlockTakesExactlyWhatLockReturned) {
    RingStore ring(16);
    const Locked l = LockOf(ring, 12, 8);
    ASSERT_EQ(l.hr, DS_OK);
    EXPECT_EQ(ring.Unlock(l.p1, l.cb1 - 4, l.p2, l.cb2), DSERR_INVALIDPARAM);
    EXPECT_EQ(ring.Unlock(l.p1, l.cb1, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(ring.Unlock(l.p1 - 4, l.cb1, l.p2, l.cb2), DSERR_INVALIDPARAM);
    EXPECT_EQ(ring.Unlock(l.p1, l.cb1, l.p2, l.cb2), DS_OK);
    EXPECT_EQ(ring.Unlock(l.p1, l.cb1, l.p2, l.cb2), DSERR_INVALIDPARAM); // already given back
}

// While a range is locked, WriteIn leaves its bytes alone and ReadOut gives 0 for them. Filling
// out with 0x11 first shows that the zeros were written by ReadOut, not left over.
TEST(RingStore, LockedBytesAreNeitherWrittenNorRead) {
    struct Case {
        const char* what;
        DWORD offset, bytes;
    } cases[] = {{"inside", 4, 4}, {"at the start", 0, 8}, {"wrapping", 12, 8}, {"all", 0, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RingStore ring(16);
        const Locked l = LockOf(ring, c.offset, c.bytes);
        ASSERT_EQ(l.hr, DS_OK);
        std::memset(l.p1, 0x5A, l.cb1);
        if (l.p2)
            std::memset(l.p2, 0x5A, l.cb2);
        BYTE in[16];
        std::memset(in, 0xEE, sizeof in);
        ring.WriteIn(0, in, 16);
        BYTE out[16];
        std::memset(out, 0x11, sizeof out);
        ring.ReadOut(0, out, 16);
        for (DWORD i = 0; i < 16; ++i) {
            // This is true when byte i lies in the locked range, counting round the ring's end.
            // For offset 12 and 8 bytes, i = 2 gives (2 + 4) % 16 = 6 < 8, so it is locked, while
            // i = 10 gives 14, so it is not.
            const bool locked = (i + 16 - c.offset) % 16 < c.bytes;
            BYTE held = 0;
            // Finds which region holds byte i. Bytes from the offset up to offset + cb1 are in
            // region 1, and any others came from region 2, which starts at byte 0, so i indexes it
            // directly.
            if (i >= c.offset && i < c.offset + l.cb1)
                held = l.p1[i - c.offset];
            else if (l.p2)
                held = l.p2[i];
            if (locked) {
                EXPECT_EQ(held, 0x5A) << "byte " << i << " written under the lock";
                EXPECT_EQ(out[i], 0) << "byte " << i << " read under the lock";
            } else {
                EXPECT_EQ(out[i], 0xEE) << "byte " << i;
            }
        }
        ASSERT_EQ(ring.Unlock(l.p1, l.cb1, l.p2, l.cb2), DS_OK);
        // After Unlock, the locked bytes still hold the caller's stamp, because the WriteIn made
        // during the lock skipped them.
        ring.ReadOut(0, out, 16);
        for (DWORD i = 0; i < 16; ++i) {
            const bool locked = (i + 16 - c.offset) % 16 < c.bytes;
            EXPECT_EQ(out[i], locked ? 0x5A : 0xEE) << "byte " << i << " after unlock";
        }
    }
}

// WriteIn with a null source writes zeros over its range. Here bytes 4..11 become 0 and the rest
// keep 0xEE.
TEST(RingStore, HoleWritesSilence) {
    RingStore ring(16);
    BYTE in[16];
    std::memset(in, 0xEE, sizeof in);
    ring.WriteIn(0, in, 16);
    ring.WriteIn(4, nullptr, 8);
    BYTE out[16];
    ring.ReadOut(0, out, 16);
    for (DWORD i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], i >= 4 && i < 12 ? 0 : 0xEE) << i;
}

// Once every lock slot is in use, a further Lock is refused with DSERR_INVALIDCALL while the held
// locks stay valid. Giving back any one of them (here the fourth) frees a slot, and the same Lock
// then succeeds.
TEST(RingStore, RunsOutOfLockSlotsWithoutHarm) {
    RingStore ring(64);
    std::vector<Locked> held;
    for (int i = 0; i < RingStore::kLockSlots; ++i) {
        held.push_back(LockOf(ring, static_cast<DWORD>(4 * i), 4));
        ASSERT_EQ(held.back().hr, DS_OK);
    }
    EXPECT_EQ(LockOf(ring, 60, 4).hr, DSERR_INVALIDCALL);
    ASSERT_EQ(ring.Unlock(held[3].p1, held[3].cb1, nullptr, 0), DS_OK);
    const Locked again = LockOf(ring, 60, 4);
    EXPECT_EQ(again.hr, DS_OK);
}

// The capture direction under load: the loop thread writes a counting pattern round and round
// while the caller locks blocks, stamps them and checks that nothing wrote into them meanwhile.
TEST(RingStore, TwoThreadsCaptureNeverWriteALockedBlock) {
    constexpr DWORD kBlock = 256, kRing = 4 * kBlock;
    RingStore ring(kRing);
    std::atomic<bool> done{false};
    std::thread loop([&] {
        std::mt19937 rng(1);
        std::vector<BYTE> src(kRing, 0xEE);
        DWORD pos = 0;
        while (!done.load()) {
            // Each write is a whole number of 4-byte frames, from 4 to 400 bytes, clipped at the
            // ring's end so one WriteIn never wraps. For example, pos 900 and a draw of 400 give n
            // = 124, and pos returns to 0.
            const DWORD n = std::min<DWORD>(4 * (1 + static_cast<DWORD>(rng() % 100)), kRing - pos);
            ring.WriteIn(pos, src.data(), n);
            pos = (pos + n) % kRing;
        }
    });
    int violations = 0, locks = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    std::mt19937 rng(2);
    while (std::chrono::steady_clock::now() < until) {
        const DWORD block = static_cast<DWORD>(rng() % 4);
        // A block starts at a multiple of kBlock, so its lock never wraps and only region 1 needs
        // stamping.
        const Locked l = LockOf(ring, block * kBlock, kBlock);
        ASSERT_EQ(l.hr, DS_OK);
        std::memset(l.p1, 0x5A, l.cb1);
        // Yielding gives the loop thread a chance to write while the block is held. Any stamped
        // byte that changed counts as a violation.
        std::this_thread::yield();
        for (DWORD i = 0; i < l.cb1; ++i)
            violations += l.p1[i] != 0x5A;
        ASSERT_EQ(ring.Unlock(l.p1, l.cb1, l.p2, l.cb2), DS_OK);
        ++locks;
    }
    done.store(true);
    loop.join();
    EXPECT_EQ(violations, 0);
    // Requires enough locks to show that the two threads really overlapped.
    EXPECT_GT(locks, 10);
}

// The playback direction: the caller writes each block whole under a lock with one generation
// number in every frame; the loop thread reads round and round and must never see a block half
// old and half new within one read, which would mean it read while the block was being written.
TEST(RingStore, TwoThreadsPlaybackNeverReadAHalfWrittenBlock) {
    constexpr DWORD kBlock = 256, kRing = 4 * kBlock;
    RingStore ring(kRing);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread loop([&] {
        std::vector<BYTE> out(kRing);
        std::mt19937 rng(3);
        DWORD pos = 0;
        while (!done.load()) {
            const DWORD n = std::min<DWORD>(4 * (1 + static_cast<DWORD>(rng() % 100)), kRing - pos);
            ring.ReadOut(pos, out.data(), n);
            // Within each block's part of this read, every non-skipped frame has one value.
            std::uint32_t seen[4] = {0, 0, 0, 0};
            for (DWORD i = 0; i < n; i += 4) {
                std::uint32_t v;
                std::memcpy(&v, &out[i], 4);
                if (v == 0)
                    continue; // skipped while locked, or never written
                // Because n is clipped at the ring's end, pos + i stays below kRing, and b is
                // always a block index from 0 to 3.
                const DWORD b = (pos + i) / kBlock;
                // Two different nonzero values in one block within a single read mean the read saw
                // part of one generation's write and part of another's.
                if (seen[b] != 0 && seen[b] != v)
                    torn.fetch_add(1);
                seen[b] = v;
            }
            reads.fetch_add(1);
            pos = (pos + n) % kRing;
        }
    });
    std::uint32_t generation = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        const DWORD block = generation % 4;
        // The generation is increased before it is written, so the first value is 1. Zero is never
        // written, and the loop thread reads zero as skipped. Blocks are rewritten in turn: 0, 1,
        // 2, 3, 0, and so on.
        ++generation;
        const Locked l = LockOf(ring, block * kBlock, kBlock);
        ASSERT_EQ(l.hr, DS_OK);
        for (DWORD i = 0; i < l.cb1; i += 4)
            std::memcpy(l.p1 + i, &generation, 4);
        ASSERT_EQ(ring.Unlock(l.p1, l.cb1, l.p2, l.cb2), DS_OK);
    }
    done.store(true);
    loop.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 10);
}

} // namespace
} // namespace ferrotone::audio
