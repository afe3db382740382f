#include "platform/audio/pulse/ringstream.h"

#include <pulse/rtclock.h>

#include <algorithm>
#include <new>

#include "platform/audio/streamformat.h"

namespace ferrotone::audio::pulse {
namespace {

constexpr pa_sample_spec kSpec = {PA_SAMPLE_S16LE, kRelayFrameRate,
                                  static_cast<std::uint8_t>(kRelayChannels)};
constexpr FrameFormat kFrames = {kRelayFrameRate, kRelayFrameBytes};

// Only what is meant is set; the rest is left to the server ((uint32_t)-1).
pa_buffer_attr ServerChosenAttributes() {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    return attr;
}

// PipeWire's pulse server sets its own device periods and playback hold whatever a stream asks
// (docs/pulseaudio-backend.md, PipeWire), so the budget's model of the latency does not hold there:
// bench/run.sh --pipewire measured it well above its aim at 441 and 1024 frames. Rings there keep
// the fewest-blocks figures.
StreamBufferBytes AskedFigures(const PulseConnection& connection, const PulseBufferTuning& tuning,
                               DWORD dwRingBytes) {
    PulseBufferTuning t = tuning;
    if (connection.OnPipeWire())
        t.budgetExtraUs = 0;
    return BufferBytesFor(t, kFrames, dwRingBytes);
}

} // namespace

RingStream::RingStream(std::shared_ptr<PulseConnection> connection, bool capture, DWORD dwRingBytes,
                       const PulseBufferTuning& tuning)
    : m_connection(std::move(connection)), m_capture(capture), m_format(kFrames),
      m_asked(AskedFigures(*m_connection, tuning, dwRingBytes)), m_store(dwRingBytes),
      m_lead(dwRingBytes, m_asked.block, kFrames.bytes, m_asked.lead) {}

HRESULT RingStream::Create(std::shared_ptr<PulseConnection> connection, bool capture,
                           const std::string& deviceName, DWORD dwRingBytes,
                           const PulseBufferTuning& tuning, std::unique_ptr<RingStream>* pOut) {
    pOut->reset();
    std::unique_ptr<RingStream> r;
    try {
        r.reset(new RingStream(std::move(connection), capture, dwRingBytes, tuning));
    } catch (const std::bad_alloc&) {
        return DSERR_OUTOFMEMORY;
    }
    if (const HRESULT hr = r->Connect(deviceName); hr != DS_OK)
        return hr;
    *pOut = std::move(r);
    return DS_OK;
}

HRESULT RingStream::Connect(const std::string& deviceName) {
    LoopLock lock(*m_connection);
    if (!m_connection->Ready())
        return DSERR_NODRIVER;
    m_stream =
        pa_stream_new(m_connection->Context(),
                      m_capture ? "Ferrotone capture" : "Ferrotone playback", &kSpec, nullptr);
    if (m_stream == nullptr)
        return DSERR_OUTOFMEMORY;
    pa_stream_set_state_callback(m_stream, &RingStream::OnState, this);

    pa_buffer_attr attr = ServerChosenAttributes();
    // The device's own latency is set from what we ask, so the figures bound the whole server
    // side: with adjusted latency from tlength or fragsize; with early requests (playback on the
    // budget figures) to one request, so the queue is tlength and the requests stay minreq.
    int flags =
        PA_STREAM_START_CORKED |
        (!m_capture && m_asked.earlyRequests ? PA_STREAM_EARLY_REQUESTS : PA_STREAM_ADJUST_LATENCY);
    if (!deviceName.empty())
        flags |= PA_STREAM_DONT_MOVE;
    const char* device = deviceName.empty() ? nullptr : deviceName.c_str();
    int rc;
    if (m_capture) {
        attr.fragsize = m_asked.fragsize;
        pa_stream_set_read_callback(m_stream, &RingStream::OnRead, this);
        pa_stream_set_overflow_callback(m_stream, &RingStream::OnOverflow, this);
        rc = pa_stream_connect_record(m_stream, device, &attr,
                                      static_cast<pa_stream_flags_t>(flags));
    } else {
        attr.tlength = m_asked.tlength;
        attr.minreq = m_asked.minreq;
        // No prebuffering: a stream that ran dry goes on at the device's pace, and what came late
        // is skipped. With prebuffering it would wait to refill, and the playback block ends would
        // fall later against the capture ones for good after every underflow.
        attr.prebuf = 0;
        pa_stream_set_write_callback(m_stream, &RingStream::OnWrite, this);
        pa_stream_set_started_callback(m_stream, &RingStream::OnStarted, this);
        pa_stream_set_underflow_callback(m_stream, &RingStream::OnUnderflow, this);
        m_feedLater = pa_context_rttime_new(m_connection->Context(), PA_USEC_INVALID,
                                            &RingStream::OnFeedLater, this);
        rc = pa_stream_connect_playback(m_stream, device, &attr,
                                        static_cast<pa_stream_flags_t>(flags), nullptr, nullptr);
    }
    if (rc < 0)
        return DSERR_NODRIVER;
    m_connection->WaitUntil([s = m_stream] {
        const pa_stream_state_t st = pa_stream_get_state(s);
        return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
    });
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return DSERR_NODRIVER;
    // The attributes are hints; what the server granted is what runs.
    if (const pa_buffer_attr* granted = pa_stream_get_buffer_attr(m_stream))
        m_granted = *granted;
    m_lead.SetServerMinreq(m_granted.minreq);
    m_lead.SetLowersForTightRequests(m_connection->OnPipeWire());
    if (const char* name = pa_stream_get_device_name(m_stream))
        m_deviceName = name;
    return DS_OK;
}

RingStream::~RingStream() {
    if (m_stream == nullptr)
        return;
    LoopLock lock(*m_connection);
    if (m_feedLater != nullptr)
        pa_threaded_mainloop_get_api(m_connection->Loop())->time_free(m_feedLater);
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

// ---- Callbacks: the loop thread, with the lock held -----------------------------------------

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

void RingStream::OnFeedLater(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                             void* userdata) {
    RingStream* r = static_cast<RingStream*>(userdata);
    if (r->m_owed.load() && r->m_running.load() && !r->m_lost.load())
        r->Feed(pa_stream_writable_size(r->m_stream));
}

void RingStream::OnUnderflow(pa_stream*, void* userdata) {
    static_cast<RingStream*>(userdata)->m_underflows.fetch_add(1, std::memory_order_relaxed);
}

void RingStream::OnOverflow(pa_stream*, void* userdata) {
    static_cast<RingStream*>(userdata)->m_overflows.fetch_add(1, std::memory_order_relaxed);
}

void RingStream::PlaybackBegan() {
    if (m_playRequested && !m_playBegan) {
        m_playBegan = true;
        m_connection->Starts().Began();
    }
}

void RingStream::Lose() {
    PlaybackBegan(); // it never will; nothing waits for it any longer
    m_lost.store(true);
    m_running.store(false);
    m_notifications.SignalStop();
}

// ---- The caller's side ------------------------------------------------------------------------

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
    if (!m_looping)
        m_lead.Restart();
    if (m_running.exchange(true))
        return DS_OK;
    pa_operation* op = pa_stream_cork(m_stream, 0, nullptr, nullptr);
    if (op == nullptr) {
        m_running.store(false);
        return DSERR_BUFFERLOST;
    }
    pa_operation_unref(op);
    if (m_capture) {
        if (m_connection->Starts().Pending())
            m_holdUntil = std::chrono::steady_clock::now() + kCaptureHoldMax;
        return DS_OK;
    }
    // What the server asked for while the ring stood still was left unanswered; a playback
    // stream asks again only once that is written.
    Feed(pa_stream_writable_size(m_stream));
    if (!m_playRequested) {
        m_playRequested = true;
        m_connection->Starts().Requested();
    }
    return DS_OK;
}

HRESULT RingStream::Stop() {
    const bool wasRunning = m_running.exchange(false);
    // First, and without any lock of the ring's: the relay thread may be holding a block of it.
    m_notifications.SignalStop();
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
    if (m_lost.load())
        return RingStore::RefuseLock(DSERR_BUFFERLOST, ppv1, pcb1, ppv2, pcb2);
    return m_store.Lock(dwOffset, dwBytes, ppv1, pcb1, ppv2, pcb2, dwFlags);
}

HRESULT RingStream::Unlock(LPVOID pv1, DWORD cb1, LPVOID pv2, DWORD cb2) {
    // Also on a lost ring: the range is given back either way.
    const HRESULT hr = m_store.Unlock(pv1, cb1, pv2, cb2);
    if (m_owed.load() && !m_lost.load())
        FeedSoon();
    return hr;
}

// A playback ring that held back part of a request for a block the relay had yet to write hands
// it over once the relay has written it, rather than at the server's next request, a device
// period later, when the server may have run dry. Not at once: the caller answers a block end by
// writing its block and then resetting its event, and the event is what tells the answer.
void RingStream::FeedSoon() {
    constexpr pa_usec_t kAfterUs = 1000;
    LoopLock lock(*m_connection);
    if (m_feedLater != nullptr)
        pa_context_rttime_restart(m_connection->Context(), m_feedLater,
                                  pa_rtclock_now() + kAfterUs);
}

HRESULT RingStream::SetNotificationPositions(DWORD dwCount, LPCDSBPOSITIONNOTIFY pPositions) {
    if (m_running.load())
        return DSERR_INVALIDCALL;
    LoopLock lock(*m_connection);
    if (m_running.load())
        return DSERR_INVALIDCALL;
    try {
        return m_notifications.Set(m_store.Size(), dwCount, pPositions);
    } catch (const std::bad_alloc&) {
        return DSERR_OUTOFMEMORY;
    }
}

HRESULT RingStream::Cursors(LPDWORD pdwPosition, LPDWORD pdwCursor) const {
    // One reading of each, so the two cursors belong together.
    const DWORD position = m_dwPosition.load();
    if (pdwPosition)
        *pdwPosition = position;
    if (pdwCursor) {
        // Everything before the capture position has arrived and may be read; everything before
        // the playback cursor is the server's already, so writing may begin there.
        const std::int64_t size = m_store.Size();
        const std::int64_t handed = m_capture ? 0 : m_lead.Handed();
        *pdwCursor = static_cast<DWORD>((position + size + handed) % size);
    }
    return DS_OK;
}

void RingStream::Info(PulseRingInfo* pInfo) const {
    *pInfo = PulseRingInfo{};
    pInfo->capture = m_capture;
    pInfo->deviceName = m_deviceName;
    pInfo->askedTlength = m_capture ? 0 : m_asked.tlength;
    pInfo->askedMinreq = m_capture ? 0 : m_asked.minreq;
    pInfo->askedFragsize = m_capture ? m_asked.fragsize : 0;
    pInfo->lead = m_capture ? 0 : m_lead.Lead();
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

} // namespace ferrotone::audio::pulse
