#include "platform/audio/pulse/pulserings.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace ferrotone::audio::pulse {
namespace {

constexpr pa_sample_spec kSpec = {PA_SAMPLE_S16LE, 44100, 2};
constexpr DWORD kFrameBytes = 4;

// Playback rings of this process asked to play whose server has not begun to play them yet.
std::atomic<int> g_playbackStartsPending{0};

// The figures for one chunk and fragment size, and how wide the window of leads was that the chosen
// one sits in the middle of (negative: no lead leaves either side its need).
struct ChunkFigures {
    StreamBufferBytes bytes;
    double widthUs;
};

double DurationUs(DWORD bytes) {
    return static_cast<double>(bytes / kFrameBytes) * 1e6 / kSpec.rate;
}

// The figures for a chunk (the playback stream's smallest request) and a capture fragment of at
// least a chunk.
ChunkFigures FiguresFor(const PulseBufferTuning& tuning, DWORD block, double chunkUs,
                        double fragmentUs) {
    const double blockUs = DurationUs(block);
    const auto bytes = [](double us) {
        const double frames = std::max(0.0, us) * kSpec.rate / 1e6;
        return static_cast<std::uint32_t>(std::min(frames, 1e9)) * kFrameBytes;
    };
    const auto atLeastAFrame = [](std::uint32_t n) { return std::max(n, kFrameBytes); };

    const double targetUs =
        std::min(2 * blockUs, tuning.playbackChunks * chunkUs + tuning.playbackExtraUs);
    ChunkFigures f{};
    StreamBufferBytes& b = f.bytes;
    b.block = block;
    b.tlength = atLeastAFrame(bytes(targetUs));
    b.minreq = std::min(b.tlength, atLeastAFrame(bytes(chunkUs)));
    b.fragsize = std::min(block, atLeastAFrame(bytes(fragmentUs)));

    // What each side needs at the least. The server asks for more than a chunk at a time once the
    // device's own latency grows with the hold (about half of what the hold has beyond two
    // chunks); the block the relay writes next must not be handed over in the request that
    // announces the block end before it. A capture block end is seen up to a fragment late, so
    // the captured block must come that much before the playback block end that takes it; a
    // playback block end is seen up to a chunk late, so the block must come that much after the
    // one before, or that one, seen late, would take it a block early.
    const double needWriteUs = std::max(chunkUs, (targetUs - 2 * chunkUs) / 2);
    const double needCaptureUs = fragmentUs;
    const double needPlaybackUs = chunkUs;
    const double maxLeadUs = blockUs - needWriteUs;
    double leadUs = 0;
    f.widthUs = -1;
    if (tuning.playbackLeadUs >= 0) {
        leadUs =
            std::clamp(static_cast<double>(tuning.playbackLeadUs), 0.0, std::max(0.0, maxLeadUs));
        b.blocksBetween = 0;
    } else {
        // How long a sample takes from the capture device to the ring and from the ring through
        // the server: the playback hold, a fragment of capture and the server's own hand-overs. A
        // block captured at a capture block end is taken at a playback block end
        // (lead - path) mod block later; k further blocks of the ring lie between them once the
        // lead is below the path. Each k allows the leads in [lo, hi]; the first k that leaves a
        // margin on both sides beyond their needs is taken, else the one that leaves the most,
        // and the lead in the middle shares it out.
        const double pathUs = targetUs + fragmentUs + tuning.pathExtraUs;
        b.blocksBetween = 2 + static_cast<std::uint32_t>(std::ceil(pathUs / blockUs));
        for (std::uint32_t k = 0; k < 64; ++k) {
            const double x = pathUs - k * blockUs;
            const double lo = std::max(0.0, x + needCaptureUs);
            const double hi = std::min(maxLeadUs, x + blockUs - needPlaybackUs);
            if (hi - lo > f.widthUs) {
                f.widthUs = hi - lo;
                leadUs = (lo + hi) / 2;
                b.blocksBetween = 2 + k;
                if (f.widthUs >= 2.0 * tuning.marginUs)
                    break;
            }
        }
        if (f.widthUs < 0)
            leadUs = 0;
    }
    b.lead = std::min(bytes(leadUs), block - kFrameBytes);
    return f;
}

// The largest of 32 steps from largest down to smallest (exclusive) that fits, else smallest.
template <typename Fits> double LargestThatFits(double smallestUs, double largestUs, Fits fits) {
    constexpr int kSteps = 32;
    for (int i = 0; i < kSteps; ++i) {
        const double us = largestUs - (largestUs - smallestUs) * i / kSteps;
        if (us <= smallestUs)
            break;
        if (fits(us))
            return us;
    }
    return smallestUs;
}

} // namespace

DWORD HandOutAllowance(DWORD dwPosition, DWORD dwAheadBytes, DWORD dwBehindBytes,
                       DWORD dwBlockBytes, int nUnanswered) {
    if (dwBlockBytes == 0)
        return 0;
    const std::int64_t blocks = 2 - std::clamp(nUnanswered, 0, 2);
    const std::int64_t reach = blocks * dwBlockBytes - dwPosition % dwBlockBytes + dwBehindBytes;
    return reach > dwAheadBytes ? static_cast<DWORD>(reach - dwAheadBytes) : 0;
}

StreamBufferBytes BufferBytesFor(const PulseBufferTuning& tuning, DWORD dwRingBytes) {
    // The rings of this program hold four blocks; a quarter of the ring is the block.
    DWORD block = dwRingBytes / 4 / kFrameBytes * kFrameBytes;
    block = std::max(block, kFrameBytes);
    const double blockUs = DurationUs(block);
    const auto chunkFor = [&](std::uint32_t divisor) {
        return std::min(blockUs, std::clamp(blockUs / std::max(1u, divisor),
                                            double(tuning.chunkMinUs), double(tuning.chunkMaxUs)));
    };

    // The smallest chunk sets how few blocks the path takes; a larger one spares the processor
    // (every chunk wakes the server and this process on each side), so the largest chunk that
    // takes no more blocks and leaves the lead as much room (up to both margins) is used, and then
    // the largest capture fragment beside it that does the same; both only from blocks of
    // chunkGrowsFromBlockUs up. The fragment may be larger than the chunk: it sets only how late
    // a capture block end is seen, which the lead allows for, while the chunk sets what the
    // server holds, which is latency.
    const double smallestUs = chunkFor(tuning.chunkBlockDivisor);
    const ChunkFigures smallest = FiguresFor(tuning, block, smallestUs, smallestUs);
    if (tuning.playbackLeadUs >= 0 || smallest.widthUs < 0)
        return smallest.bytes;
    const double roomUs = std::min(2.0 * tuning.marginUs, smallest.widthUs);
    const auto fits = [&](const ChunkFigures& f) {
        return f.bytes.blocksBetween <= smallest.bytes.blocksBetween && f.widthUs >= roomUs;
    };
    double chunkUs = smallestUs;
    double fragmentUs = smallestUs;
    if (blockUs >= tuning.chunkGrowsFromBlockUs) {
        chunkUs =
            LargestThatFits(smallestUs, chunkFor(tuning.chunkLargestBlockDivisor),
                            [&](double us) { return fits(FiguresFor(tuning, block, us, us)); });
        fragmentUs = LargestThatFits(
            chunkUs, std::max(chunkUs, chunkFor(tuning.fragmentBlockDivisor)),
            [&](double us) { return fits(FiguresFor(tuning, block, chunkUs, us)); });
    }
    return FiguresFor(tuning, block, chunkUs, fragmentUs).bytes;
}

RingStream::RingStream(std::shared_ptr<PulseConnection> connection, bool capture, DWORD dwRingBytes)
    : m_connection(std::move(connection)), m_capture(capture), m_store(dwRingBytes) {}

HRESULT RingStream::Create(std::shared_ptr<PulseConnection> connection, bool capture,
                           const std::string& deviceName, DWORD dwRingBytes,
                           const PulseBufferTuning& tuning, std::unique_ptr<RingStream>* pOut) {
    pOut->reset();
    std::unique_ptr<RingStream> r;
    try {
        r.reset(new RingStream(connection, capture, dwRingBytes));
    } catch (const std::bad_alloc&) {
        return DSERR_OUTOFMEMORY;
    }
    r->m_asked = BufferBytesFor(tuning, dwRingBytes);
    r->m_dwLeadBytes.store(r->m_asked.lead);

    LoopLock lock(*connection);
    if (!connection->Ready())
        return DSERR_NODRIVER;
    r->m_stream =
        pa_stream_new(connection->Context(), capture ? "Ferrotone capture" : "Ferrotone playback",
                      &kSpec, nullptr);
    if (r->m_stream == nullptr)
        return DSERR_OUTOFMEMORY;
    pa_stream_set_state_callback(r->m_stream, &RingStream::OnState, r.get());

    // Only what we mean is set; the rest is left to the server ((uint32_t)-1).
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // Adjusted latency: the device's own latency is set from what we ask, so tlength and fragsize
    // bound the whole server side, not only the stream's queue in front of the device.
    int flags = PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY;
    if (!deviceName.empty())
        flags |= PA_STREAM_DONT_MOVE;
    const char* device = deviceName.empty() ? nullptr : deviceName.c_str();
    int rc;
    if (capture) {
        attr.fragsize = r->m_asked.fragsize;
        pa_stream_set_read_callback(r->m_stream, &RingStream::OnRead, r.get());
        pa_stream_set_overflow_callback(r->m_stream, &RingStream::OnOverflow, r.get());
        rc = pa_stream_connect_record(r->m_stream, device, &attr,
                                      static_cast<pa_stream_flags_t>(flags));
    } else {
        attr.tlength = r->m_asked.tlength;
        attr.minreq = r->m_asked.minreq;
        // No prebuffering: a stream that ran dry goes on at the device's pace, and what came late
        // is skipped. With prebuffering it would wait to refill, and the playback block ends would
        // fall later against the capture ones for good after every underflow.
        attr.prebuf = 0;
        pa_stream_set_write_callback(r->m_stream, &RingStream::OnWrite, r.get());
        pa_stream_set_started_callback(r->m_stream, &RingStream::OnStarted, r.get());
        pa_stream_set_underflow_callback(r->m_stream, &RingStream::OnUnderflow, r.get());
        rc = pa_stream_connect_playback(r->m_stream, device, &attr,
                                        static_cast<pa_stream_flags_t>(flags), nullptr, nullptr);
    }
    if (rc < 0)
        return DSERR_NODRIVER;
    pa_stream* const s = r->m_stream;
    connection->WaitUntil([s] {
        const pa_stream_state_t st = pa_stream_get_state(s);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
    });
    if (pa_stream_get_state(s) != PA_STREAM_READY)
        return DSERR_NODRIVER;
    // The attributes are hints; what the server granted is what runs.
    if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(s))
        r->m_granted = *granted;
    if (const char* name = pa_stream_get_device_name(s))
        r->m_deviceName = name;
    *pOut = std::move(r);
    return DS_OK;
}

RingStream::~RingStream() {
    if (m_stream == nullptr)
        return;
    LoopLock lock(*m_connection);
    PlaybackBegan();
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_write_callback(m_stream, nullptr, nullptr);
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
    pa_stream_set_overflow_callback(m_stream, nullptr, nullptr);
    pa_stream_set_started_callback(m_stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
        pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
}

void RingStream::OnState(pa_stream* s, void* userdata) {
    RingStream* r = static_cast<RingStream*>(userdata);
    const pa_stream_state_t st = pa_stream_get_state(s);
    // Our own disconnect clears this callback first, so an end seen here is the server's doing:
    // the device went away (the stream is killed) or the connection died.
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED)
        r->Lose();
    pa_threaded_mainloop_signal(r->m_connection->Loop(), 0);
}

void RingStream::OnWrite(pa_stream*, size_t nbytes, void* userdata) {
    static_cast<RingStream*>(userdata)->Feed(nbytes);
}

void RingStream::OnRead(pa_stream*, size_t, void* userdata) {
    static_cast<RingStream*>(userdata)->Drain();
}

void RingStream::OnStarted(pa_stream*, void* userdata) {
    static_cast<RingStream*>(userdata)->PlaybackBegan();
}

void RingStream::PlaybackBegan() {
    if (m_playRequested && !m_playBegan) {
        m_playBegan = true;
        g_playbackStartsPending.fetch_sub(1);
    }
}

void RingStream::OnUnderflow(pa_stream*, void* userdata) {
    static_cast<RingStream*>(userdata)->m_underflows.fetch_add(1, std::memory_order_relaxed);
}

void RingStream::OnOverflow(pa_stream*, void* userdata) {
    static_cast<RingStream*>(userdata)->m_overflows.fetch_add(1, std::memory_order_relaxed);
}

void RingStream::Lose() {
    PlaybackBegan(); // it never will; nothing waits for it any longer
    m_lost.store(true);
    m_running.store(false);
    m_store.SignalStop();
}

void RingStream::Advance(DWORD cbBytes) {
    const DWORD from = m_dwPosition.load(std::memory_order_relaxed);
    const DWORD to = from + cbBytes;
    m_dwPosition.store(to == m_store.Size() ? 0 : to);
    m_bytesMoved.fetch_add(cbBytes, std::memory_order_relaxed);
    m_store.SignalPassed(from, to);
}

void RingStream::EndOfOneShot() {
    m_running.store(false);
    m_store.SignalStop();
    if (pa_operation* op = pa_stream_cork(m_stream, 1, nullptr, nullptr))
        pa_operation_unref(op);
}

// The write callback: hands the server what it asks for from the ring at the position. It runs on
// the loop thread with the lock held and must not wait, allocate or log: it copies into the
// server's own memory (begin_write) and sets events.
void RingStream::Feed(size_t nbytes) {
    const DWORD size = m_store.Size();
    // What is handed beyond the allowance waits for the server's next request: a server that
    // runs a little short for a moment is better than one that plays a block of the ring's past.
    // The allowance is taken before the lead is lowered: the block ends that lowering passes are
    // announced now, and the blocks they let the relay write are not written yet.
    if (m_looping) {
        const DWORD position = m_dwPosition.load(std::memory_order_relaxed);
        const DWORD ahead = m_dwAheadBytes.load(std::memory_order_relaxed);
        const DWORD behind = m_dwBehindBytes.load(std::memory_order_relaxed);
        // The block after the position's is the one the relay writes when it answers the block
        // end passed last. A server that asks again before that answer (it catches up with large
        // requests after the whole process stood still, or the relay thread is late) waits for
        // it rather than hear the ring's past there: it is handed the rest once the answer has
        // come, with the next request, and meanwhile plays what it holds. For a block at the
        // most, so that a caller that never answers is still played.
        int unanswered = 0;
        if (nbytes > HandOutAllowance(position, ahead, behind, m_asked.block, 1)) {
            const auto block = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double, std::micro>(DurationUs(m_asked.block)));
            unanswered = m_store.Unanswered(position, block);
        }
        const size_t allowance =
            HandOutAllowance(position, ahead, behind, m_asked.block, unanswered);
        // The part of the request that is new since the last one: what the server played
        // meanwhile. What the last one was not handed is asked for again.
        const size_t fresh = nbytes - std::min<size_t>(nbytes, m_dwOwedBytes);
        WatchRequest(static_cast<DWORD>(std::min<size_t>(fresh, size)));
        m_dwOwedBytes =
            static_cast<DWORD>(std::min<size_t>(nbytes - std::min(nbytes, allowance), size));
        nbytes = std::min(nbytes, allowance);
    }
    while (nbytes >= kFrameBytes && m_running.load()) {
        void* data = nullptr;
        size_t n = nbytes;
        if (pa_stream_begin_write(m_stream, &data, &n) < 0 || data == nullptr)
            return;
        n = std::min(n, nbytes);
        n -= n % kFrameBytes;
        const DWORD ahead = m_dwAheadBytes.load(std::memory_order_relaxed);
        DWORD at = HandOutCursor(m_dwPosition.load(std::memory_order_relaxed));
        // A play without looping ends at the ring's end (and runs no lead: see Run).
        if (!m_looping)
            n = std::min<size_t>(n, size - at);
        if (n == 0) {
            pa_stream_cancel_write(m_stream);
            return;
        }
        BYTE* const out = static_cast<BYTE*>(data);
        size_t done = 0;
        while (done < n) {
            const DWORD piece = static_cast<DWORD>(std::min<size_t>(n - done, size - at));
            m_store.ReadOut(at, out + done, piece);
            done += piece;
            at = at + piece == size ? 0 : at + piece;
        }
        if (pa_stream_write(m_stream, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        // The bytes handed first build up the lead; the position moves only with what goes
        // beyond it, and only once the bytes are the server's, so an event never announces
        // bytes that could still change hands.
        DWORD rest = static_cast<DWORD>(n);
        const DWORD lead = m_dwLeadBytes.load(std::memory_order_relaxed);
        if (m_looping && ahead < lead) {
            const DWORD grow = std::min(rest, lead - ahead);
            m_dwAheadBytes.store(ahead + grow);
            rest -= grow;
        }
        AdvanceRound(rest);
        nbytes -= n;
        if (!m_looping && m_dwPosition.load(std::memory_order_relaxed) == 0) {
            EndOfOneShot();
            return;
        }
    }
}

// A server whose every request, one after another, is too large to be handed out beside the lead
// without reaching into a block the relay may not have written yet (PipeWire's pulse server asks
// for its whole cycle each time) gets a lead that leaves room for its requests: a block less the
// request. For requests of more than a block the position runs ahead of the bytes handed, by what
// the request has beyond the block and half a block more, so that the server can be handed more
// than it plays when it ran short; never by more than seven quarters of a block, as the relay
// writes a block two blocks after the position's, over the bytes of the one two before it, which
// must have been handed by then. A single large request, as PulseAudio makes after it ran dry,
// changes nothing.
void RingStream::WatchRequest(DWORD dwRequest) {
    constexpr unsigned kTightRequestsInARow = 8;
    const std::int64_t block = m_asked.block;
    const std::int64_t lead = static_cast<std::int64_t>(m_dwLeadBytes.load()) -
                              static_cast<std::int64_t>(m_dwBehindBytes.load());
    dwRequest -= dwRequest % kFrameBytes;
    // At the worst the position is a frame short of a block end, and a request may reach a block
    // less the lead from there.
    if (dwRequest <= block - lead) {
        m_tightRequests = 0;
        return;
    }
    m_dwTightLeast = m_tightRequests == 0 ? dwRequest : std::min(m_dwTightLeast, dwRequest);
    if (++m_tightRequests < kTightRequestsInARow)
        return;
    m_tightRequests = 0;
    // The position goes ahead of the bytes handed only for a server that said so itself, with a
    // smallest request of more than a block: PulseAudio, after it ran dry, asks for more than a
    // block for a while too, and must not leave the relay with that delay for good.
    const std::int64_t request = m_granted.minreq > m_asked.block
                                     ? m_dwTightLeast
                                     : std::min<std::int64_t>(m_dwTightLeast, block);
    std::int64_t lower = block - request;
    if (request > block)
        lower = std::max(-(7 * block / 4), block - request - block / 2);
    lower -= lower % kFrameBytes;
    if (lower < lead)
        LowerLead(lower);
}

void RingStream::LowerLead(std::int64_t lead) {
    const DWORD ahead = m_dwAheadBytes.load(std::memory_order_relaxed);
    const DWORD behind = m_dwBehindBytes.load(std::memory_order_relaxed);
    const std::int64_t now = static_cast<std::int64_t>(ahead) - static_cast<std::int64_t>(behind);
    m_dwLeadBytes.store(static_cast<DWORD>(std::max<std::int64_t>(lead, 0)));
    if (now <= lead)
        return; // still building up to a lead above the new one
    m_dwAheadBytes.store(static_cast<DWORD>(std::max<std::int64_t>(lead, 0)));
    m_dwBehindBytes.store(static_cast<DWORD>(std::max<std::int64_t>(-lead, 0)));
    AdvanceRound(static_cast<DWORD>(now - lead));
}

void RingStream::AdvanceRound(DWORD cbBytes) {
    while (cbBytes > 0) {
        const DWORD piece =
            std::min(cbBytes, m_store.Size() - m_dwPosition.load(std::memory_order_relaxed));
        Advance(piece);
        cbBytes -= piece;
    }
}

DWORD RingStream::HandOutCursor(DWORD dwPosition) const {
    const DWORD size = m_store.Size();
    return (dwPosition + m_dwAheadBytes.load() + size - m_dwBehindBytes.load()) % size;
}

void RingStream::Cursors(LPDWORD pdwPosition, LPDWORD pdwWrite) const {
    // One reading of each, so the two cursors belong together.
    const DWORD position = m_dwPosition.load();
    if (pdwPosition)
        *pdwPosition = position;
    if (pdwWrite)
        *pdwWrite = HandOutCursor(position);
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
        if (m_running.load() && !Holding())
            Store(static_cast<const BYTE*>(data), n);
        pa_stream_drop(m_stream);
    }
}

bool RingStream::Holding() {
    if (m_holdUntil == std::chrono::steady_clock::time_point{})
        return false;
    if (g_playbackStartsPending.load() > 0 && std::chrono::steady_clock::now() < m_holdUntil)
        return true;
    m_holdUntil = {};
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
        if (!m_looping && m_dwPosition.load(std::memory_order_relaxed) == 0) {
            EndOfOneShot();
            return;
        }
    }
}

HRESULT RingStream::Run(DWORD dwFlags) {
    if (m_lost.load())
        return DSERR_BUFFERLOST;
    if ((dwFlags & ~DWORD{DSBPLAY_LOOPING}) != 0)
        return DSERR_INVALIDPARAM;
    LoopLock lock(*m_connection);
    if (m_lost.load() || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return DSERR_BUFFERLOST;
    m_looping = (dwFlags & DSBPLAY_LOOPING) != 0;
    // A one-shot play hands the ring from the position to its end and no further, so it starts
    // with nothing handed ahead.
    if (!m_looping) {
        m_dwAheadBytes.store(0);
        m_dwBehindBytes.store(0);
    }
    if (!m_running.exchange(true)) {
        pa_operation* op = pa_stream_cork(m_stream, 0, nullptr, nullptr);
        if (op == nullptr) {
            m_running.store(false);
            return DSERR_BUFFERLOST;
        }
        pa_operation_unref(op);
        // What the server asked for while the ring stood still was left unanswered; a playback
        // stream asks again only once that is written.
        if (!m_capture) {
            Feed(pa_stream_writable_size(m_stream));
            if (!m_playRequested) {
                m_playRequested = true;
                g_playbackStartsPending.fetch_add(1);
            }
        } else if (g_playbackStartsPending.load() > 0) {
            m_holdUntil = std::chrono::steady_clock::now() + kCaptureHoldMax;
        }
    }
    return DS_OK;
}

HRESULT RingStream::Stop() {
    const bool wasRunning = m_running.exchange(false);
    // First, and without any lock of the ring's: the relay thread may be holding a block of it.
    m_store.SignalStop();
    if (wasRunning && !m_lost.load()) {
        LoopLock lock(*m_connection);
        if (pa_stream_get_state(m_stream) == PA_STREAM_READY) {
            if (pa_operation* op = pa_stream_cork(m_stream, 1, nullptr, nullptr))
                pa_operation_unref(op);
        }
    }
    return DS_OK;
}

HRESULT RingStream::Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppv1, LPDWORD pcb1, LPVOID* ppv2,
                         LPDWORD pcb2, DWORD dwFlags) {
    if (m_lost.load()) {
        if (ppv1)
            *ppv1 = nullptr;
        if (pcb1)
            *pcb1 = 0;
        if (ppv2)
            *ppv2 = nullptr;
        if (pcb2)
            *pcb2 = 0;
        return DSERR_BUFFERLOST;
    }
    return m_store.Lock(dwOffset, dwBytes, ppv1, pcb1, ppv2, pcb2, dwFlags);
}

HRESULT RingStream::Unlock(LPVOID pv1, DWORD cb1, LPVOID pv2, DWORD cb2) {
    // Also on a lost ring: the range is given back either way.
    return m_store.Unlock(pv1, cb1, pv2, cb2);
}

HRESULT RingStream::SetNotificationPositions(DWORD dwCount, LPCDSBPOSITIONNOTIFY pPositions) {
    if (m_running.load())
        return DSERR_INVALIDCALL;
    LoopLock lock(*m_connection);
    if (m_running.load())
        return DSERR_INVALIDCALL;
    try {
        return m_store.SetNotifications(dwCount, pPositions);
    } catch (const std::bad_alloc&) {
        return DSERR_OUTOFMEMORY;
    }
}

void RingStream::Info(PulseRingInfo* pInfo) const {
    *pInfo = PulseRingInfo{};
    pInfo->capture = m_capture;
    pInfo->deviceName = m_deviceName;
    pInfo->askedTlength = m_capture ? 0 : m_asked.tlength;
    pInfo->askedMinreq = m_capture ? 0 : m_asked.minreq;
    pInfo->askedFragsize = m_capture ? m_asked.fragsize : 0;
    pInfo->lead = m_capture ? 0 : m_dwLeadBytes.load();
    pInfo->blocksBetween = m_capture ? 0 : m_asked.blocksBetween;
    pInfo->maxlength = m_granted.maxlength;
    pInfo->tlength = m_granted.tlength;
    pInfo->prebuf = m_granted.prebuf;
    pInfo->minreq = m_granted.minreq;
    pInfo->fragsize = m_granted.fragsize;
    pInfo->underflows = m_underflows.load();
    pInfo->overflows = m_overflows.load();
    pInfo->bytesMoved = m_bytesMoved.load();
    LoopLock lock(*m_connection);
    pInfo->playing = m_playBegan;
    if (m_lost.load() || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return;
    m_connection->Complete(pa_stream_update_timing_info(m_stream, nullptr, nullptr));
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(m_stream, &usec, &negative) == 0) {
        pInfo->latencyUs = negative ? 0 : usec;
        pInfo->latencyKnown = true;
    }
}

// ---- The ring objects ----------------------------------------------------------------------

namespace {

template <class Self> class RingBase {
protected:
    explicit RingBase(std::unique_ptr<RingStream> stream) : m_stream(std::move(stream)) {}
    ULONG DoAddRef() { return m_refs.fetch_add(1) + 1; }
    ULONG DoRelease(Self* self) {
        const ULONG left = m_refs.fetch_sub(1) - 1;
        if (left == 0)
            delete self;
        return left;
    }
    template <class I> HRESULT Hand(I* p, LPVOID* ppv) {
        DoAddRef();
        *ppv = static_cast<void*>(p);
        return DS_OK;
    }

    std::atomic<ULONG> m_refs{1};
    std::unique_ptr<RingStream> m_stream;
};

class PlaybackRing final : public IDirectSoundBuffer8,
                           public IDirectSoundNotify,
                           RingBase<PlaybackRing> {
public:
    PlaybackRing(std::unique_ptr<RingStream> stream, bool notify)
        : RingBase(std::move(stream)), m_notify(notify) {}
    virtual ~PlaybackRing() = default;

    HRESULT QueryInterface(REFIID riid, LPVOID* ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown)
            return Hand(static_cast<IUnknown*>(static_cast<IDirectSoundBuffer8*>(this)), ppv);
        if (riid == IID_IDirectSoundBuffer)
            return Hand(static_cast<IDirectSoundBuffer*>(this), ppv);
        if (riid == IID_IDirectSoundBuffer8)
            return Hand(static_cast<IDirectSoundBuffer8*>(this), ppv);
        if (riid == IID_IDirectSoundNotify && m_notify)
            return Hand(static_cast<IDirectSoundNotify*>(this), ppv);
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(this); }

    HRESULT GetCurrentPosition(LPDWORD pdwPlay, LPDWORD pdwWrite) override {
        // Everything before the write cursor is the server's already, so writing may begin there.
        m_stream->Cursors(pdwPlay, pdwWrite);
        return DS_OK;
    }
    HRESULT Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppv1, LPDWORD pcb1, LPVOID* ppv2,
                 LPDWORD pcb2, DWORD dwFlags) override {
        return m_stream->Lock(dwOffset, dwBytes, ppv1, pcb1, ppv2, pcb2, dwFlags);
    }
    HRESULT Play(DWORD, DWORD, DWORD dwFlags) override { return m_stream->Run(dwFlags); }
    HRESULT Stop() override { return m_stream->Stop(); }
    HRESULT Unlock(LPVOID pv1, DWORD cb1, LPVOID pv2, DWORD cb2) override {
        return m_stream->Unlock(pv1, cb1, pv2, cb2);
    }
    HRESULT SetNotificationPositions(DWORD dwCount, LPCDSBPOSITIONNOTIFY pPositions) override {
        return m_stream->SetNotificationPositions(dwCount, pPositions);
    }

    const RingStream& Stream() const { return *m_stream; }

private:
    const bool m_notify;
};

class CaptureRing final : public IDirectSoundCaptureBuffer8,
                          public IDirectSoundNotify,
                          RingBase<CaptureRing> {
public:
    explicit CaptureRing(std::unique_ptr<RingStream> stream) : RingBase(std::move(stream)) {}
    virtual ~CaptureRing() = default;

    HRESULT QueryInterface(REFIID riid, LPVOID* ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown)
            return Hand(static_cast<IUnknown*>(static_cast<IDirectSoundCaptureBuffer8*>(this)),
                        ppv);
        if (riid == IID_IDirectSoundCaptureBuffer)
            return Hand(static_cast<IDirectSoundCaptureBuffer*>(this), ppv);
        if (riid == IID_IDirectSoundCaptureBuffer8)
            return Hand(static_cast<IDirectSoundCaptureBuffer8*>(this), ppv);
        if (riid == IID_IDirectSoundNotify)
            return Hand(static_cast<IDirectSoundNotify*>(this), ppv);
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(this); }

    HRESULT GetCurrentPosition(LPDWORD pdwCapture, LPDWORD pdwRead) override {
        // Everything before the capture cursor has arrived and may be read.
        const DWORD pos = m_stream->Position();
        if (pdwCapture)
            *pdwCapture = pos;
        if (pdwRead)
            *pdwRead = pos;
        return DS_OK;
    }
    HRESULT Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppv1, LPDWORD pcb1, LPVOID* ppv2,
                 LPDWORD pcb2, DWORD dwFlags) override {
        return m_stream->Lock(dwOffset, dwBytes, ppv1, pcb1, ppv2, pcb2, dwFlags);
    }
    HRESULT Start(DWORD dwFlags) override { return m_stream->Run(dwFlags); }
    HRESULT Stop() override { return m_stream->Stop(); }
    HRESULT Unlock(LPVOID pv1, DWORD cb1, LPVOID pv2, DWORD cb2) override {
        return m_stream->Unlock(pv1, cb1, pv2, cb2);
    }
    HRESULT SetNotificationPositions(DWORD dwCount, LPCDSBPOSITIONNOTIFY pPositions) override {
        return m_stream->SetNotificationPositions(dwCount, pPositions);
    }

    const RingStream& Stream() const { return *m_stream; }
};

} // namespace

IDirectSoundBuffer* NewPlaybackRing(std::unique_ptr<RingStream> stream, bool notify) {
    return new (std::nothrow) PlaybackRing(std::move(stream), notify);
}

IDirectSoundCaptureBuffer* NewCaptureRing(std::unique_ptr<RingStream> stream) {
    return new (std::nothrow) CaptureRing(std::move(stream));
}

bool RingInfoOf(IUnknown* pRing, PulseRingInfo* pInfo) {
    if (pRing == nullptr || pInfo == nullptr)
        return false;
    // The rings hand out their IUnknown as their first base, so the identity query finds the
    // object whichever interface the caller holds.
    LPVOID pv = nullptr;
    if (pRing->QueryInterface(IID_IUnknown, &pv) != DS_OK)
        return false;
    IUnknown* unknown = static_cast<IUnknown*>(pv);
    bool found = false;
    if (auto* p = dynamic_cast<PlaybackRing*>(unknown)) {
        p->Stream().Info(pInfo);
        found = true;
    } else if (auto* c = dynamic_cast<CaptureRing*>(unknown)) {
        c->Stream().Info(pInfo);
        found = true;
    }
    unknown->Release();
    return found;
}

} // namespace ferrotone::audio::pulse
