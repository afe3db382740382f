// The bytes of one ring, the ranges its caller holds locked, and its notification positions; no
// libpulse in here, so the sharing rules can be tested without a server.
//
// Two parties touch the bytes: the caller, through Lock and Unlock, and the backend's loop thread,
// which copies between the ring and the server at the ring's position (Transfer). The loop thread
// must never wait for the caller, so the two meet Dekker-style over sequentially consistent
// atomics: the loop thread announces the range it is about to copy and then reads the lock slots;
// Lock claims a slot and then reads the announcement. At least one of them sees the other. If the
// loop thread sees the slot it skips those bytes; if Lock sees an overlapping announcement it waits
// for that one copy to end, which takes microseconds and never depends on the ring's clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/dsound.h"

namespace ferrotone::audio::pulse {

class RingStore {
public:
    // Simultaneous locks one ring serves. The relay holds one block of a ring at a time.
    static constexpr int kLockSlots = 8;

    // Zero bytes: silence for 16-bit PCM. Throws std::bad_alloc.
    explicit RingStore(DWORD dwSizeBytes);
    RingStore(const RingStore&) = delete;
    RingStore& operator=(const RingStore&) = delete;

    DWORD Size() const { return m_dwSize; }

    // The caller's side; any thread. Results as the ring's own Lock and Unlock give them, apart
    // from a lost device, which the ring checks first.
    HRESULT Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppv1, LPDWORD pcb1, LPVOID* ppv2,
                 LPDWORD pcb2, DWORD dwFlags);
    HRESULT Unlock(LPVOID pv1, DWORD cb1, LPVOID pv2, DWORD cb2);

    // The loop thread's side, one thread only. Copies cbBytes (at most Size() - dwPos, so one
    // linear piece) between the ring at dwPos and the server's memory. Locked bytes are neither
    // read nor written: a read yields zeros for them, a write leaves them alone.
    void ReadOut(DWORD dwPos, BYTE* pDst, DWORD cbBytes);
    // pSrc null writes silence: a hole in the record stream.
    void WriteIn(DWORD dwPos, const BYTE* pSrc, DWORD cbBytes);

    // Replaces the positions. The ring refuses the call while it runs, and holds the loop's lock
    // around it, so the loop thread never reads the list while it changes. Throws std::bad_alloc.
    HRESULT SetNotifications(DWORD dwCount, LPCDSBPOSITIONNOTIFY pPositions);
    // Sets the event of every position in [dwBegin, dwEnd), one linear piece, in offset order.
    void SignalPassed(DWORD dwBegin, DWORD dwEnd);
    // How many of the positions passed last before dwPosition, counted back from the latest, the
    // caller has yet to answer: each event still set, set by SignalPassed less than within ago.
    // Under the loop's lock, as SignalPassed and SetNotifications.
    int Unanswered(DWORD dwPosition, std::chrono::steady_clock::duration within) const;
    // Sets every stop event. Takes only the positions' own short mutex, never a caller's lock.
    void SignalStop() const;

private:
    static std::uint64_t Pack(DWORD begin, DWORD bytes) {
        return std::uint64_t{begin} << 32 | bytes;
    }
    bool Overlaps(DWORD b1, DWORD n1, DWORD b2, DWORD n2) const;
    // The locked pieces inside [dwPos, dwPos + cbBytes), sorted, as offsets from dwPos.
    struct Piece {
        DWORD lo, hi;
    };
    int LockedPieces(DWORD dwPos, DWORD cbBytes, Piece* pieces) const;

    const DWORD m_dwSize;
    std::unique_ptr<BYTE[]> m_pBytes;
    // (begin << 32 | bytes) of each held lock; bytes 0 marks a free slot.
    std::atomic<std::uint64_t> m_slots[kLockSlots];
    // The range the loop thread is copying, packed the same way; 0 when none.
    std::atomic<std::uint64_t> m_access{0};

    mutable std::mutex m_stopMutex;
    std::vector<DSBPOSITIONNOTIFY> m_positions; // sorted by offset, stop entries excluded
    // Under the loop's lock: when each position's event was last set; the epoch if never.
    std::vector<std::chrono::steady_clock::time_point> m_signalledAt;
    std::vector<HANDLE> m_stopEvents;
};

} // namespace ferrotone::audio::pulse
