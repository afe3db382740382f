/*
 * Holds one ring's bytes and keeps the caller's Lock and Unlock apart from the loop thread's
 * copies: each held lock sits packed in a slot, and m_access packs the range being copied. ReadOut
 * and WriteIn ask LockedPieces which bytes of their range are locked and skip them, zeroing them
 * on read. SetNotifications keeps the positions sorted by offset, so SignalPassed and Unanswered
 * can binary-search them; stop events are kept apart and set by SignalStop under their own mutex.
 */
#include "platform/audio/pulse/ringstore.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/kernel/event.h"

namespace ferrotone::audio::pulse {

RingStore::RingStore(DWORD dwSizeBytes) : m_dwSize(dwSizeBytes), m_pBytes(new BYTE[dwSizeBytes]()) {
    // Each slot starts at 0, the free mark, before any Lock can claim one.
    for (auto& slot : m_slots)
        slot.store(0);
}

bool RingStore::Overlaps(DWORD b1, DWORD n1, DWORD b2, DWORD n2) const {
    // Ranges on a circle of m_dwSize bytes, each 1..m_dwSize long: they meet when either one's
    // start lies inside the other.
    const DWORD d21 = (b2 + m_dwSize - b1) % m_dwSize;
    const DWORD d12 = (b1 + m_dwSize - b2) % m_dwSize;
    // With m_dwSize 100, b1 90 n1 20 (bytes 90..99 and 0..9) and b2 5 n2 3: d21 = (5 + 100 - 90) %
    // 100 = 15, below 20, so they overlap.
    return d21 < n1 || d12 < n2;
}

HRESULT RingStore::Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppv1, LPDWORD pcb1, LPVOID* ppv2,
                        LPDWORD pcb2, DWORD dwFlags) {
    // Outputs are cleared before any check, so every refused call returns null pointers and zero
    // counts.
    if (ppv1)
        *ppv1 = nullptr;
    if (pcb1)
        *pcb1 = 0;
    if (ppv2)
        *ppv2 = nullptr;
    if (pcb2)
        *pcb2 = 0;
    if (ppv1 == nullptr || pcb1 == nullptr || dwFlags != 0 || dwOffset >= m_dwSize ||
        dwBytes == 0 || dwBytes > m_dwSize)
        return DSERR_INVALIDPARAM;
    // With m_dwSize 100, offset 90 and 20 bytes: first 10 from offset 90, second 10 from the
    // ring's start.
    const DWORD first = std::min(dwBytes, m_dwSize - dwOffset);
    const DWORD second = dwBytes - first;
    if (second > 0 && (ppv2 == nullptr || pcb2 == nullptr))
        return DSERR_INVALIDPARAM;

    // dwBytes is at least 1 here, so a held slot is never 0; Unlock finds the lock again by this
    // exact value.
    const std::uint64_t packed = Pack(dwOffset, dwBytes);
    int claimed = -1;
    // The first free slot is taken; with all kLockSlots held the call fails with
    // DSERR_INVALIDCALL.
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
        if (access == 0 || !Overlaps(static_cast<DWORD>(access >> 32), static_cast<DWORD>(access),
                                     dwOffset, dwBytes))
            break;
        // The copy clears m_access without signalling anyone, so the wait can only poll.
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
    // The offset comes from the pointer itself, so pv1 must lie inside the ring.
    if (p1 < base || p1 >= base + m_dwSize || cb1 == 0)
        return DSERR_INVALIDPARAM;
    const DWORD offset = static_cast<DWORD>(p1 - base);
    // Exactly what Lock returned: the second region is the ring's start or nothing.
    if ((cb2 == 0) != (pv2 == nullptr) || (pv2 != nullptr && pv2 != base))
        return DSERR_INVALIDPARAM;
    // A second region is only valid after a first that runs exactly to the ring's end, as Lock
    // splits it.
    if (cb2 > 0 && offset + cb1 != m_dwSize)
        return DSERR_INVALIDPARAM;
    // Unlock(base + 90, 10, base, 10) on a ring of 100 rebuilds Pack(90, 20), the value Lock(90,
    // 20) stored; two locks of one range take two slots, and each Unlock frees one.
    const std::uint64_t packed = Pack(offset, cb1 + cb2);
    for (auto& slot : m_slots) {
        std::uint64_t expected = packed;
        if (slot.compare_exchange_strong(expected, 0))
            return DS_OK;
    }
    // No held lock matches, as with a second Unlock of the same range or different counts than
    // Lock gave.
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
        // A lock at 90 of 20 bytes on a ring of 100 gives [90, 100) and [0, 10); clipped to dwPos
        // 0, cbBytes 50 only [0, 10) is left, so each slot adds at most two pieces.
        const DWORD linear[2][2] = {{begin, begin + firstLen}, {0, bytes - firstLen}};
        for (const auto& piece : linear) {
            const DWORD lo = std::max(piece[0], dwPos);
            const DWORD hi = std::min(piece[1], dwPos + cbBytes);
            if (lo < hi) {
                pieces[count++] = Piece{lo - dwPos, hi - dwPos};
            }
        }
    }
    // Pieces are sorted by start so the copies can walk the range left to right; they may still
    // overlap.
    std::sort(pieces, pieces + count, [](const Piece& a, const Piece& b) { return a.lo < b.lo; });
    return count;
}

void RingStore::ReadOut(DWORD dwPos, BYTE* pDst, DWORD cbBytes) {
    // Announced before the slots are read; this order is half of the handshake with Lock.
    m_access.store(Pack(dwPos, cbBytes));
    Piece pieces[2 * kLockSlots];
    const int n = LockedPieces(dwPos, cbBytes, pieces);
    DWORD at = 0;
    // One pass more than there are pieces, the last copying the tail up to cbBytes.
    for (int i = 0; i <= n; ++i) {
        const DWORD until = i < n ? pieces[i].lo : cbBytes;
        if (until > at)
            std::memcpy(pDst + at, m_pBytes.get() + dwPos + at, until - at);
        if (i < n) {
            // Overlapping pieces are measured from at: after {0, 10}, a piece {5, 8} neither
            // copies nor zeroes, and at stays 10.
            const DWORD skipEnd = std::max(at, pieces[i].hi);
            const DWORD skipBegin = std::max(at, pieces[i].lo);
            if (skipEnd > skipBegin)
                std::memset(pDst + skipBegin, 0, skipEnd - skipBegin);
            at = skipEnd;
        }
    }
    // Clearing the announcement lets a Lock waiting on this range go on.
    m_access.store(0);
}

void RingStore::WriteIn(DWORD dwPos, const BYTE* pSrc, DWORD cbBytes) {
    m_access.store(Pack(dwPos, cbBytes));
    Piece pieces[2 * kLockSlots];
    const int n = LockedPieces(dwPos, cbBytes, pieces);
    DWORD at = 0;
    for (int i = 0; i <= n; ++i) {
        const DWORD until = i < n ? pieces[i].lo : cbBytes;
        if (until > at) {
            if (pSrc)
                std::memcpy(m_pBytes.get() + dwPos + at, pSrc + at, until - at);
            else
                std::memset(m_pBytes.get() + dwPos + at, 0, until - at);
        }
        // Locked bytes are stepped over; the caller's data there is never overwritten.
        if (i < n)
            at = std::max(at, pieces[i].hi);
    }
    m_access.store(0);
}

HRESULT RingStore::SetNotifications(DWORD dwCount, LPCDSBPOSITIONNOTIFY pPositions) {
    // dwCount 0 with any pointer clears every position and stop event.
    if (dwCount > 0 && pPositions == nullptr)
        return DSERR_INVALIDPARAM;
    std::vector<DSBPOSITIONNOTIFY> positions;
    std::vector<HANDLE> stops;
    for (DWORD i = 0; i < dwCount; ++i) {
        const DSBPOSITIONNOTIFY& p = pPositions[i];
        // All entries are checked before any state changes, so a refused call leaves the old lists
        // in force.
        if (p.hEventNotify == nullptr)
            return DSERR_INVALIDPARAM;
        if (p.dwOffset == DSBPN_OFFSETSTOP)
            stops.push_back(p.hEventNotify);
        else if (p.dwOffset < m_dwSize)
            positions.push_back(p);
        else
            return DSERR_INVALIDPARAM;
    }
    // Stable, so positions sharing an offset keep the caller's order and are set in it.
    std::stable_sort(positions.begin(), positions.end(),
                     [](const DSBPOSITIONNOTIFY& a, const DSBPOSITIONNOTIFY& b) {
                         return a.dwOffset < b.dwOffset;
                     });
    // New positions start at the clock's epoch, so none counts as recently set.
    std::vector<std::chrono::steady_clock::time_point> signalledAt(positions.size());
    // SignalStop may run from Stop without the loop's lock, so the swap happens under the mutex it
    // takes.
    std::lock_guard lock(m_stopMutex);
    m_positions = std::move(positions);
    m_signalledAt = std::move(signalledAt);
    m_stopEvents = std::move(stops);
    return DS_OK;
}

void RingStore::SignalPassed(DWORD dwBegin, DWORD dwEnd) {
    // With positions 0, 50 and 99 and the range [40, 60), the search starts at 50 and only 50 is
    // set.
    auto it = std::lower_bound(
        m_positions.begin(), m_positions.end(), dwBegin,
        [](const DSBPOSITIONNOTIFY& p, DWORD offset) { return p.dwOffset < offset; });
    if (it == m_positions.end() || it->dwOffset >= dwEnd)
        return;
    const auto now = std::chrono::steady_clock::now();
    for (; it != m_positions.end() && it->dwOffset < dwEnd; ++it) {
        m_signalledAt[static_cast<std::size_t>(it - m_positions.begin())] = now;
        SetEvent(it->hEventNotify);
    }
}

int RingStore::Unanswered(DWORD dwPosition, std::chrono::steady_clock::duration within) const {
    const std::size_t n = m_positions.size();
    if (n == 0)
        return 0;
    // The latest position passed: the last one below dwPosition, or, with none below it, the
    // ring's last one, passed in the round before.
    auto it = std::lower_bound(
        m_positions.begin(), m_positions.end(), dwPosition,
        [](const DSBPOSITIONNOTIFY& p, DWORD offset) { return p.dwOffset < offset; });
    // Positions 10, 50, 90: at dwPosition 60 the search lands on 90 and i is 50; at dwPosition 5
    // it lands on the first, so i wraps to 90.
    std::size_t i =
        it == m_positions.begin() ? n - 1 : static_cast<std::size_t>(it - m_positions.begin()) - 1;
    const auto now = std::chrono::steady_clock::now();
    int count = 0;
    // Walks back from the latest, wrapping, at most once round the ring, and stops at the first
    // position answered or set too long ago.
    for (std::size_t k = 0; k < n; ++k, i = (i + n - 1) % n) {
        // A position never passed keeps the clock's epoch, long ago.
        if (now - m_signalledAt[i] >= within || !IsEventSignalled(m_positions[i].hEventNotify))
            break;
        ++count;
    }
    return count;
}

void RingStore::SignalStop() const {
    std::lock_guard lock(m_stopMutex);
    for (HANDLE h : m_stopEvents)
        SetEvent(h);
}

} // namespace ferrotone::audio::pulse
