// The loop thread's side of a ring's stream: the bytes between the ring and the server at the
// ring's position, the position moved and the events it passes. Everything here runs on the loop
// thread with the loop's lock held, and must not wait, allocate or log.
#include <algorithm>

#include "platform/audio/pulse/ringstream.h"

namespace ferrotone::audio::pulse {

void RingStream::Advance(DWORD cbBytes) {
    const DWORD from = m_dwPosition.load(std::memory_order_relaxed);
    const DWORD to = from + cbBytes;
    m_dwPosition.store(to == m_store.Size() ? 0 : to);
    m_bytesMoved.fetch_add(cbBytes, std::memory_order_relaxed);
    m_notifications.SignalPassed(from, to);
}

void RingStream::AdvanceRound(DWORD cbBytes) {
    while (cbBytes > 0) {
        const DWORD piece =
            std::min(cbBytes, m_store.Size() - m_dwPosition.load(std::memory_order_relaxed));
        Advance(piece);
        cbBytes -= piece;
    }
}

// A play without looping stops at the ring's end; true when it has.
bool RingStream::EndOfOneShot() {
    if (m_looping || m_dwPosition.load(std::memory_order_relaxed) != 0)
        return false;
    m_running.store(false);
    m_notifications.SignalStop();
    if (pa_operation* op = pa_stream_cork(m_stream, 1, nullptr, nullptr))
        pa_operation_unref(op);
    return true;
}

// The write callback: hands the server what it may have of its request from the ring. It runs on
// the loop thread with the lock held and must not wait, allocate or log: it copies into the
// server's own memory (begin_write) and sets events.
void RingStream::Feed(size_t nbytes) {
    if (m_looping)
        nbytes = Allowance(nbytes);
    while (nbytes >= m_format.bytes && m_running.load()) {
        void* data = nullptr;
        size_t n = nbytes;
        if (pa_stream_begin_write(m_stream, &data, &n) < 0 || data == nullptr)
            return;
        n = std::min(n, nbytes);
        n -= n % m_format.bytes;
        n = WriteOut(static_cast<BYTE*>(data), n);
        if (n == 0)
            return;
        nbytes -= n;
        if (EndOfOneShot())
            return;
    }
}

// What a looping ring may hand of a request now. What is handed beyond the allowance waits for
// the server's next request: a server that runs a little short for a moment is better than one
// that plays a block of the ring's past. The allowance is taken before the lead is lowered: the
// block ends that lowering passes are announced now, and the blocks they let the relay write are
// not written yet.
size_t RingStream::Allowance(size_t nbytes) {
    const DWORD position = m_dwPosition.load(std::memory_order_relaxed);
    const std::int64_t handed = m_lead.Handed();
    // The block after the position's is the one the relay writes when it answers the block end
    // passed last. A server that asks again before that answer (it catches up with large requests
    // after the whole process stood still, or the relay thread is late) waits for it rather than
    // hear the ring's past there: it is handed the rest once the answer has come, with the next
    // request, and meanwhile plays what it holds. However late the answer, once the relay has
    // answered a block end; until then for a block at the most, so that a caller that never
    // answers is still played. The answers matter for any request beyond what two unanswered
    // block ends leave: with no lead the position reaches a block's start as the block end before
    // it passes, and that block still waits for the answer to the block end before that one.
    int unanswered = 0;
    if (nbytes > HandOutAllowance(position, handed, m_asked.block, 2)) {
        const auto block = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double, std::micro>(m_format.DurationUs(m_asked.block)));
        unanswered = m_notifications.Unanswered(position, block);
    }
    const DWORD allowance = HandOutAllowance(position, handed, m_asked.block, unanswered);
    AdvanceRound(m_lead.Request(nbytes, allowance));
    m_owed.store(nbytes > allowance);
    return std::min<size_t>(nbytes, allowance);
}

// Hands the server up to n bytes from the ring at the hand-out cursor, into the write begun, and
// returns how many; 0 ends the request. The bytes handed first build up the lead; the position
// moves only with what goes beyond it, and only once the bytes are the server's, so an event never
// announces bytes that could still change hands.
size_t RingStream::WriteOut(BYTE* out, size_t n) {
    const DWORD size = m_store.Size();
    DWORD at = 0;
    Cursors(nullptr, &at);
    // A play without looping ends at the ring's end (and runs no lead: see Run).
    if (!m_looping)
        n = std::min<size_t>(n, size - at);
    if (n == 0) {
        pa_stream_cancel_write(m_stream);
        return 0;
    }
    for (size_t done = 0; done < n;) {
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(n - done, size - at));
        m_store.ReadOut(at, out + done, piece);
        done += piece;
        at = at + piece == size ? 0 : at + piece;
    }
    if (pa_stream_write(m_stream, out, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
        return 0;
    const DWORD handed = static_cast<DWORD>(n);
    AdvanceRound(m_looping ? m_lead.Hand(handed) : handed);
    return n;
}

// The read callback: takes everything readable, so the server's queue never grows behind us.
void RingStream::Drain() {
    for (;;) {
        const void* data = nullptr;
        size_t n = 0;
        if (pa_stream_peek(m_stream, &data, &n) < 0)
            return;
        // Nothing readable: there is no fragment to drop, and dropping would discard the next.
        if (n == 0)
            return;
        // A hole (no data but a length) is dropped like data and stands as silence, so the
        // position keeps pace with the device's clock.
        if (m_running.load() && !Holding()) {
            const size_t skip = std::min<size_t>(n, m_dwSkipBytes);
            m_dwSkipBytes -= static_cast<DWORD>(skip);
            const BYTE* bytes = static_cast<const BYTE*>(data);
            Store(bytes ? bytes + skip : nullptr, n - skip);
        }
        pa_stream_drop(m_stream);
    }
}

// Once playback has begun, the ring starts with what it records next, less the skip that brings
// the relay's latency to the one its figures aim at.
bool RingStream::Holding() {
    if (m_holdUntil == std::chrono::steady_clock::time_point{})
        return false;
    if (m_connection->Starts().Pending() && std::chrono::steady_clock::now() < m_holdUntil)
        return true;
    m_holdUntil = {};
    m_dwSkipBytes = m_asked.captureSkip;
    return false;
}

void RingStream::Store(const BYTE* pSrc, size_t nbytes) {
    const DWORD size = m_store.Size();
    size_t done = 0;
    while (done < nbytes && m_running.load()) {
        const DWORD at = m_dwPosition.load(std::memory_order_relaxed);
        const DWORD piece = static_cast<DWORD>(std::min<size_t>(nbytes - done, size - at));
        m_store.WriteIn(at, pSrc ? pSrc + done : nullptr, piece);
        Advance(piece);
        done += piece;
        if (EndOfOneShot())
            return;
    }
}

} // namespace ferrotone::audio::pulse
