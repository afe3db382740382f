// One ring of the PulseAudio backend and the server stream behind it: the stream's life cycle, its
// callbacks, and the copies between the ring and the server at the ring's position. Internal.
//
// The loop thread runs the stream callbacks with the loop's lock held; the caller's side takes
// that lock for everything but Lock, Unlock, the cursors (atomics) and the stop events.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/audio/pulse/bufferfigures.h"
#include "platform/audio/pulse/playbacklead.h"
#include "platform/audio/pulse/pulsebackend.h"
#include "platform/audio/pulse/pulseconnection.h"
#include "platform/audio/ring/ringnotifications.h"
#include "platform/audio/ring/ringstore.h"

namespace ferrotone::audio::pulse {

class RingStream {
public:
    // Every block a capture ring records while a playback ring of its connection waits for the
    // server to begin playing it would wait in the relay's queue, a block of delay for as long as
    // the relay runs. So a capture ring started meanwhile drops what it records until that one
    // plays, or this long at most.
    static constexpr std::chrono::milliseconds kCaptureHoldMax{3000};

    // deviceName empty: the server's default device, followed as it changes. Otherwise that device
    // and no other: a stream the server moved elsewhere when the device went away would relay the
    // wrong device without telling anyone.
    static HRESULT Create(std::shared_ptr<PulseConnection> connection, bool capture,
                          const std::string& deviceName, DWORD dwRingBytes,
                          const PulseBufferTuning& tuning, std::unique_ptr<RingStream>* pOut);
    ~RingStream();
    RingStream(const RingStream&) = delete;
    RingStream& operator=(const RingStream&) = delete;

    // The ring's operations, as the ring objects hand them on.
    HRESULT Run(DWORD dwFlags);
    HRESULT Stop();
    HRESULT Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppv1, LPDWORD pcb1, LPVOID* ppv2,
                 LPDWORD pcb2, DWORD dwFlags);
    HRESULT Unlock(LPVOID pv1, DWORD cb1, LPVOID pv2, DWORD cb2);
    HRESULT SetNotificationPositions(DWORD dwCount, LPCDSBPOSITIONNOTIFY pPositions);
    // The position, and the ring's next byte for the server: the position plus the bytes handed
    // beyond it (playback), or the position again (capture). Either pointer may be null.
    HRESULT Cursors(LPDWORD pdwPosition, LPDWORD pdwCursor) const;
    void Info(PulseRingInfo* pInfo) const;

private:
    RingStream(std::shared_ptr<PulseConnection> connection, bool capture, DWORD dwRingBytes,
               const PulseBufferTuning& tuning);
    HRESULT Connect(const std::string& deviceName);

    static void OnState(pa_stream* s, void* userdata);
    static void OnWrite(pa_stream* s, size_t nbytes, void* userdata);
    static void OnRead(pa_stream* s, size_t nbytes, void* userdata);
    static void OnUnderflow(pa_stream* s, void* userdata);
    static void OnFeedLater(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv,
                            void* userdata);
    static void OnOverflow(pa_stream* s, void* userdata);
    static void OnStarted(pa_stream* s, void* userdata);

    // Loop thread, lock held.
    void Feed(size_t nbytes);
    size_t Allowance(size_t nbytes);
    size_t WriteOut(BYTE* out, size_t n);
    void Drain();
    void Store(const BYTE* pSrc, size_t nbytes);
    // Moves the position over cbBytes (at most to the ring's end) and sets the events passed.
    void Advance(DWORD cbBytes);
    // The same over any number of bytes, round the ring's end.
    void AdvanceRound(DWORD cbBytes);
    bool EndOfOneShot();
    void PlaybackBegan();
    bool Holding();
    void Lose();
    void FeedSoon();

    const std::shared_ptr<PulseConnection> m_connection;
    const bool m_capture;
    const FrameFormat m_format;
    const StreamBufferBytes m_asked;
    RingStore m_store;
    RingNotifications m_notifications;
    PlaybackLead m_lead;
    pa_stream* m_stream = nullptr;
    // Playback: the loop's timer that hands over what a request was not handed (FeedSoon).
    pa_time_event* m_feedLater = nullptr;
    std::string m_deviceName;
    pa_buffer_attr m_granted{};

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_lost{false};
    // Playback: the server's last request was not handed all it asked for.
    std::atomic<bool> m_owed{false};
    std::atomic<DWORD> m_dwPosition{0};
    // Written under the loop's lock, read by the loop thread.
    bool m_looping = true;
    // Under the loop's lock. Playback: asked to play, and the server has begun to play it.
    bool m_playRequested = false;
    bool m_playBegan = false;
    // Capture: until when recorded bytes are dropped while a playback ring has yet to begin;
    // the epoch when nothing is held.
    std::chrono::steady_clock::time_point m_holdUntil{};
    // Capture: what is still to be skipped of what the server hands once the hold has ended.
    DWORD m_dwSkipBytes = 0;

    std::atomic<std::uint64_t> m_underflows{0};
    std::atomic<std::uint64_t> m_overflows{0};
    std::atomic<std::uint64_t> m_bytesMoved{0};
};

} // namespace ferrotone::audio::pulse
