/*
 * Keeps a ring's bytes together with up to kLockSlots caller locks, each packed into an atomic
 * slot as begin and length. Lock claims a free slot by compare-exchange and then waits out any
 * overlapping backend copy; Unlock frees the slot whose packed value matches exactly. ReadOut and
 * WriteIn both go through Visit, which announces its range in m_access, gathers the locked pieces
 * inside it with LockedPieces and copies only around them. Because a length of 0 marks a free
 * slot, every held lock covers at least one byte.
 */
#include "platform/audio/ring/ringstore.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace ferrotone::audio {

// The trailing parentheses zero-initialize the bytes.
RingStore::RingStore(DWORD dwSizeBytes) : m_dwSize(dwSizeBytes), m_pBytes(new BYTE[dwSizeBytes]()) {
    for (auto& slot : m_slots)
        slot.store(0);
}

bool RingStore::Overlaps(DWORD b1, DWORD n1, DWORD b2, DWORD n2) const {
    // Ranges on a circle of m_dwSize bytes, each 1..m_dwSize long: they meet when either one's
    // start lies inside the other.
    const DWORD d21 = (b2 + m_dwSize - b1) % m_dwSize;
    const DWORD d12 = (b1 + m_dwSize - b2) % m_dwSize;
    // Example: with a ring of 100 bytes, b1 90 with n1 20 and b2 5 with n2 10 give d21 15, below
    // 20, so the ranges meet across the ring's end.
    return d21 < n1 || d12 < n2;
}

HRESULT RingStore::RefuseLock(HRESULT hr, LPVOID* ppv1, LPDWORD pcb1, LPVOID* ppv2, LPDWORD pcb2) {
    if (ppv1)
        *ppv1 = nullptr;
    if (pcb1)
        *pcb1 = 0;
    if (ppv2)
        *ppv2 = nullptr;
    if (pcb2)
        *pcb2 = 0;
    return hr;
}

HRESULT RingStore::Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppv1, LPDWORD pcb1, LPVOID* ppv2,
                        LPDWORD pcb2, DWORD dwFlags) {
    // The outputs are cleared first, so every refusal below leaves them as RefuseLock would.
    RefuseLock(DS_OK, ppv1, pcb1, ppv2, pcb2);
    if (ppv1 == nullptr || pcb1 == nullptr || dwFlags != 0 || dwOffset >= m_dwSize ||
        dwBytes == 0 || dwBytes > m_dwSize)
        return DSERR_INVALIDPARAM;
    // Example: with a ring of 100 bytes, offset 90 and 30 bytes give a first region of 10 bytes at
    // offset 90 and a second of 20 at the ring's start.
    const DWORD first = std::min(dwBytes, m_dwSize - dwOffset);
    const DWORD second = dwBytes - first;
    if (second > 0 && (ppv2 == nullptr || pcb2 == nullptr))
        return DSERR_INVALIDPARAM;

    // dwBytes is nonzero here, so the packed value is never the 0 that marks a free slot.
    const std::uint64_t packed = Pack(dwOffset, dwBytes);
    int claimed = -1;
    for (int i = 0; i < kLockSlots && claimed < 0; ++i) {
        std::uint64_t expected = 0;
        if (m_slots[i].compare_exchange_strong(expected, packed))
            claimed = i;
    }
    if (claimed < 0)
        return DSERR_INVALIDCALL;
    // A copy that started before the slot was visible may still be inside the range.
    for (;;) {
        const std::uint64_t access = m_access.load();
        // The announcement holds the backend's range packed as begin and length, as Pack makes it.
        if (access == 0 || !Overlaps(static_cast<DWORD>(access >> 32), static_cast<DWORD>(access),
                                     dwOffset, dwBytes))
            break;
        std::this_thread::yield();
    }
    *ppv1 = m_pBytes.get() + dwOffset;
    *pcb1 = first;
    if (second > 0) {
        *ppv2 = m_pBytes.get();
        *pcb2 = second;
    }
    return DS_OK;
}

HRESULT RingStore::Unlock(LPVOID pv1, DWORD cb1, LPVOID pv2, DWORD cb2) {
    BYTE* const base = m_pBytes.get();
    BYTE* const p1 = static_cast<BYTE*>(pv1);
    if (p1 < base || p1 >= base + m_dwSize || cb1 == 0)
        return DSERR_INVALIDPARAM;
    const DWORD offset = static_cast<DWORD>(p1 - base);
    // Exactly what Lock returned: the second region is the ring's start or nothing.
    if ((cb2 == 0) != (pv2 == nullptr) || (pv2 != nullptr && pv2 != base))
        return DSERR_INVALIDPARAM;
    // A second region is allowed only when the first ends at the ring's end, just as Lock's split
    // makes it.
    if (cb2 > 0 && offset + cb1 != m_dwSize)
        return DSERR_INVALIDPARAM;
    // A slot matches only the same start and total length; once freed it no longer matches, so a
    // second Unlock of the same regions returns DSERR_INVALIDPARAM.
    const std::uint64_t packed = Pack(offset, cb1 + cb2);
    for (auto& slot : m_slots) {
        std::uint64_t expected = packed;
        if (slot.compare_exchange_strong(expected, 0))
            return DS_OK;
    }
    return DSERR_INVALIDPARAM;
}

int RingStore::LockedPieces(DWORD dwPos, DWORD cbBytes, Piece* pieces) const {
    int count = 0;
    for (const auto& slot : m_slots) {
        const std::uint64_t packed = slot.load();
        const DWORD bytes = static_cast<DWORD>(packed);
        if (bytes == 0)
            continue;
        const DWORD begin = static_cast<DWORD>(packed >> 32);
        // The lock as at most two linear pieces, each clipped to [dwPos, dwPos + cbBytes).
        const DWORD firstLen = std::min(bytes, m_dwSize - begin);
        // The second piece, from 0, is empty unless the lock wraps, and the lo < hi test drops an
        // empty piece.
        const DWORD linear[2][2] = {{begin, begin + firstLen}, {0, bytes - firstLen}};
        for (const auto& piece : linear) {
            const DWORD lo = std::max(piece[0], dwPos);
            const DWORD hi = std::min(piece[1], dwPos + cbBytes);
            if (lo < hi) {
                // Each slot adds at most two pieces, so the array Visit passes holds 2 *
                // kLockSlots.
                pieces[count++] = Piece{lo - dwPos, hi - dwPos};
            }
        }
    }
    std::sort(pieces, pieces + count, [](const Piece& a, const Piece& b) { return a.lo < b.lo; });
    return count;
}

template <class Copy, class Skip>
DWORD RingStore::Visit(DWORD dwPos, DWORD cbBytes, const Copy& copy, const Skip& skip) {
    // Storing the range before LockedPieces reads the slots is what lets a concurrent Lock see
    // this copy; in the other order both could miss each other.
    m_access.store(Pack(dwPos, cbBytes));
    Piece pieces[2 * kLockSlots];
    const int n = LockedPieces(dwPos, cbBytes, pieces);
    DWORD at = 0, skipped = 0;
    // The loop runs one step past the last piece, so the stretch after the final locked piece is
    // copied too.
    for (int i = 0; i <= n; ++i) {
        const DWORD until = i < n ? pieces[i].lo : cbBytes;
        if (until > at)
            copy(at, until);
        if (i < n) {
            // Locks may overlap one another; each byte is skipped once.
            const DWORD skipBegin = std::max(at, pieces[i].lo);
            // Example: pieces [10,30) and [20,40) skip 10 to 30, then at is 30, so the second
            // skips only 30 to 40 and nothing is copied between them.
            const DWORD skipEnd = std::max(at, pieces[i].hi);
            if (skipEnd > skipBegin) {
                skip(skipBegin, skipEnd);
                skipped += skipEnd - skipBegin;
            }
            at = skipEnd;
        }
    }
    // Clearing the announcement releases any Lock waiting on an overlapping range.
    m_access.store(0);
    return skipped;
}

DWORD RingStore::ReadOut(DWORD dwPos, BYTE* pDst, DWORD cbBytes) {
    const BYTE* const ring = m_pBytes.get() + dwPos;
    // Locked bytes come out as zeros in pDst rather than as whatever the caller is writing.
    return Visit(
        dwPos, cbBytes, [&](DWORD a, DWORD b) { std::memcpy(pDst + a, ring + a, b - a); },
        [&](DWORD a, DWORD b) { std::memset(pDst + a, 0, b - a); });
}

DWORD RingStore::WriteIn(DWORD dwPos, const BYTE* pSrc, DWORD cbBytes) {
    BYTE* const ring = m_pBytes.get() + dwPos;
    // The skip does nothing, so bytes the caller holds locked keep what the caller put there.
    return Visit(
        dwPos, cbBytes,
        [&](DWORD a, DWORD b) {
            if (pSrc)
                std::memcpy(ring + a, pSrc + a, b - a);
            else
                std::memset(ring + a, 0, b - a);
        },
        [](DWORD, DWORD) {});
}

} // namespace ferrotone::audio
