// The bytes of one ring and the ranges its caller holds locked; every backend keeps its rings in
// one, so that Lock and Unlock check their arguments, and the backend keeps off locked bytes, in
// one way everywhere.
//
// Two parties touch the bytes: the caller, through Lock and Unlock, and the backend, which copies
// between the ring and its device at the ring's position (ReadOut, WriteIn), from one thread. The
// backend must never wait for the caller, so the two meet Dekker-style over sequentially
// consistent atomics: the backend announces the range it is about to copy and then reads the lock
// slots; Lock claims a slot and then reads the announcement. At least one of them sees the other.
// If the backend sees the slot it skips those bytes; if Lock sees an overlapping announcement it
// waits for that one copy to end, which takes microseconds and never depends on the ring's clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/audio/dsound.h"

namespace ferrotone::audio {

class RingStore {
public:
    // Simultaneous locks one ring serves. The relay holds one block of a ring at a time.
    static constexpr int kLockSlots = 8;

    // Zero bytes: silence for 16-bit PCM. Throws std::bad_alloc.
    explicit RingStore(DWORD dwSizeBytes);
    RingStore(const RingStore&) = delete;
    RingStore& operator=(const RingStore&) = delete;

    DWORD Size() const { return m_dwSize; }

    // The caller's side; any thread. Lock checks its arguments as every ring's Lock does:
    // DSERR_INVALIDPARAM for a range outside the ring, flags, or a missing output the range
    // needs; DSERR_INVALIDCALL when every slot is held.
    HRESULT Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppv1, LPDWORD pcb1, LPVOID* ppv2,
                 LPDWORD pcb2, DWORD dwFlags);
    // Exactly the regions Lock returned, once; DSERR_INVALIDPARAM otherwise.
    HRESULT Unlock(LPVOID pv1, DWORD cb1, LPVOID pv2, DWORD cb2);
    // A Lock refused before it reached the ring (a lost device, say): hr, with every output
    // cleared as a refused Lock leaves them.
    static HRESULT RefuseLock(HRESULT hr, LPVOID* ppv1, LPDWORD pcb1, LPVOID* ppv2, LPDWORD pcb2);

    // The backend's side, one thread only. Copies cbBytes (at most Size() - dwPos, so one linear
    // piece) between the ring at dwPos and the device's memory. Locked bytes are neither read nor
    // written: a read yields zeros for them, a write leaves them alone. Both return how many
    // bytes were skipped so.
    DWORD ReadOut(DWORD dwPos, BYTE* pDst, DWORD cbBytes);
    // pSrc null writes silence: a hole in the recording.
    DWORD WriteIn(DWORD dwPos, const BYTE* pSrc, DWORD cbBytes);

    // The bytes as they stand, for a test's view of the ring; nothing guards them.
    const BYTE* Bytes() const { return m_pBytes.get(); }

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
    // Runs copy(from, until) over each unlocked stretch of [0, cbBytes) and skip(from, until) over
    // each locked one, in order, with the range announced meanwhile; returns the bytes skipped.
    template <class Copy, class Skip>
    DWORD Visit(DWORD dwPos, DWORD cbBytes, const Copy& copy, const Skip& skip);

    const DWORD m_dwSize;
    std::unique_ptr<BYTE[]> m_pBytes;
    // (begin << 32 | bytes) of each held lock; bytes 0 marks a free slot.
    std::atomic<std::uint64_t> m_slots[kLockSlots];
    // The range the backend is copying, packed the same way; 0 when none.
    std::atomic<std::uint64_t> m_access{0};
};

} // namespace ferrotone::audio
