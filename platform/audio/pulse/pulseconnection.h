// One connection to the sound server: a threaded main loop and a context on it, one for each device
// object (its rings share it) and one for each listing. Internal to the PulseAudio backend; nothing
// outside platform/audio/pulse includes libpulse.
//
// Every call from outside the loop thread holds the loop's lock (LoopLock). Every wait is a loop
// that re-checks its condition and ends at a deadline as well, kept by a timer event on the loop,
// because a server that accepts the connection and then says nothing must not hang the window.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/dsound.h"

namespace ferrotone::audio::pulse {

// Playback rings asked to play whose server has not begun to play them yet, counted across the
// connections of one backend. A relay starts its playback ring and then its capture ring, and the
// server may take a good while (a device waking up) to begin the one while the other already
// records; the capture ring holds its recording while any is pending (RingStream::kCaptureHoldMax).
class PlaybackStarts {
public:
    void Requested() { m_pending.fetch_add(1); }
    void Began() { m_pending.fetch_sub(1); }
    bool Pending() const { return m_pending.load() > 0; }

private:
    std::atomic<int> m_pending{0};
};

class PulseConnection {
public:
    // Connects without autospawning a server. DS_OK, or DSERR_NODRIVER when no server answers
    // within the time-out (or at once, when there is none), DSERR_OUTOFMEMORY. The connection
    // keeps the backend's count of playback starts.
    static HRESULT Open(std::chrono::milliseconds timeout, std::shared_ptr<PlaybackStarts> starts,
                        std::shared_ptr<PulseConnection>* pOut);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    pa_threaded_mainloop* Loop() const { return m_loop; }
    pa_context* Context() const { return m_context; }
    // The server is PipeWire's pulse server, which asks a playback stream for its whole graph
    // cycle at every request, whatever the stream asked for.
    bool OnPipeWire() const { return m_onPipeWire; }
    std::chrono::milliseconds Timeout() const { return m_timeout; }

    // With the loop's lock held. Waits until done() holds or the time-out passes; returns done().
    bool WaitUntil(const std::function<bool()>& done) const;
    // With the loop's lock held. Waits for an operation to finish and releases it; on time-out it
    // is cancelled, so its callback cannot run later on a caller's stack frame that has gone.
    bool Complete(pa_operation* op) const;
    bool Ready() const { return pa_context_get_state(m_context) == PA_CONTEXT_READY; }

    // The library's text for the context's last error, for test diagnostics.
    std::string LastError() const;
    PlaybackStarts& Starts() const { return *m_starts; }

private:
    PulseConnection() = default;
    static void OnContextState(pa_context* c, void* userdata);
    static void OnServerInfo(pa_context* c, const pa_server_info* info, void* userdata);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::chrono::milliseconds m_timeout{1000};
    bool m_started = false;
    bool m_onPipeWire = false;
    std::shared_ptr<PlaybackStarts> m_starts;
};

class LoopLock {
public:
    explicit LoopLock(const PulseConnection& c) : m_loop(c.Loop()) {
        pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

} // namespace ferrotone::audio::pulse
