// The two ring objects of the PulseAudio backend and the stream behind each. Internal.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/audio/pulse/pulsebackend.h"
#include "platform/audio/pulse/pulseconnection.h"
#include "platform/audio/pulse/ringstore.h"

namespace ferrotone::audio::pulse {

// The server's buffer sizes for a ring, in bytes, from the tuning and the ring's block.
struct StreamBufferBytes {
    // The ring's block: a quarter of the ring.
    std::uint32_t block;
    std::uint32_t tlength, minreq, fragsize;
    // Playback: how far the bytes handed to the server run ahead of the play position.
    std::uint32_t lead;
    // Blocks between a sample's capture and its playback that the lead is chosen for (the
    // relay's own geometry gives two to three); 0 when the lead was given, not chosen.
    std::uint32_t blocksBetween;
};
StreamBufferBytes BufferBytesFor(const PulseBufferTuning& tuning, DWORD dwRingBytes);

// How many bytes a looping playback ring may hand the server now, with its position and the bytes
// already handed beyond it (ahead) or still to hand up to it (behind): no further than the end of
// the block after the one the position is in. The relay writes each block while the block before
// it plays, once the position has left the block before that; a byte beyond that end may still be
// waiting for its block to be written. Each of the latest block ends passed that the relay has
// yet to answer (nUnanswered, two at the most) takes a block off: the block its answer writes. A
// server that asks for more than a block at a time (PipeWire's pulse server asks for its whole
// cycle, 256 frames or more) is handed the rest once the position has moved on.
DWORD HandOutAllowance(DWORD dwPosition, DWORD dwAheadBytes, DWORD dwBehindBytes,
                       DWORD dwBlockBytes, int nUnanswered);

// One ring's bytes and its stream. The loop thread runs the stream callbacks with the loop's lock
// held; the caller's side takes that lock for everything but Lock, Unlock and the stop events.
class RingStream {
public:
    // A relay starts its playback ring and then its capture ring, and the server may take a good
    // while (a device waking up, a second and more) before it plays the one while the other
    // already records. Every block captured meanwhile would wait for playback in the relay's
    // queue, a block of delay for as long as the relay runs. So a capture ring started while a
    // playback ring of this process is waiting for its server to begin drops what it records
    // until that one plays, or this long at most.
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

    HRESULT Run(DWORD dwFlags);
    HRESULT Stop();
    HRESULT Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppv1, LPDWORD pcb1, LPVOID* ppv2,
                 LPDWORD pcb2, DWORD dwFlags);
    HRESULT Unlock(LPVOID pv1, DWORD cb1, LPVOID pv2, DWORD cb2);
    HRESULT SetNotificationPositions(DWORD dwCount, LPCDSBPOSITIONNOTIFY pPositions);
    DWORD Position() const { return m_dwPosition.load(); }
    // The position, and the ring's next byte for the server: the position plus the lead handed
    // already. Either pointer may be null.
    void Cursors(LPDWORD pdwPosition, LPDWORD pdwWrite) const;
    void Info(PulseRingInfo* pInfo) const;

private:
    RingStream(std::shared_ptr<PulseConnection> connection, bool capture, DWORD dwRingBytes);

    static void OnState(pa_stream* s, void* userdata);
    static void OnWrite(pa_stream* s, size_t nbytes, void* userdata);
    static void OnRead(pa_stream* s, size_t nbytes, void* userdata);
    static void OnUnderflow(pa_stream* s, void* userdata);
    static void OnOverflow(pa_stream* s, void* userdata);
    static void OnStarted(pa_stream* s, void* userdata);

    // Loop thread, lock held.
    void Feed(size_t nbytes);
    void Drain();
    void Store(const BYTE* pSrc, size_t nbytes);
    // Moves the position over cbBytes (at most to the ring's end) and sets the events passed.
    void Advance(DWORD cbBytes);
    // The same over any number of bytes, round the ring's end.
    void AdvanceRound(DWORD cbBytes);
    // Playback: the next byte to hand the server (the position, the lead ahead or behind it).
    DWORD HandOutCursor(DWORD dwPosition) const;
    // Playback: the position moves on by what the lead gives up; the bytes handed stay as they
    // are, so the sound goes on unbroken and only the block ends come sooner. A negative lead
    // puts the position ahead of the bytes handed.
    void LowerLead(std::int64_t lead);
    void WatchRequest(DWORD dwRequest);
    void EndOfOneShot();
    void PlaybackBegan();
    bool Holding();
    void Lose();

    const std::shared_ptr<PulseConnection> m_connection;
    const bool m_capture;
    RingStore m_store;
    pa_stream* m_stream = nullptr;
    std::string m_deviceName;
    StreamBufferBytes m_asked{};
    pa_buffer_attr m_granted{};

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_lost{false};
    std::atomic<DWORD> m_dwPosition{0};
    // Playback: bytes handed to the server beyond the position, up to the lead.
    std::atomic<DWORD> m_dwAheadBytes{0};
    // Playback, once the server's requests left no room for any lead: how far the position runs
    // ahead of the bytes handed (the relay writes its blocks that much sooner). 0 otherwise.
    std::atomic<DWORD> m_dwBehindBytes{0};
    // Playback: the lead kept; the one asked for unless the server's requests left it no room.
    std::atomic<DWORD> m_dwLeadBytes{0};
    // Loop thread: requests in a row that had no room beside the lead, and the least of them.
    unsigned m_tightRequests = 0;
    DWORD m_dwTightLeast = 0;
    // Loop thread: what the last request asked beyond what it was handed; the server asks for it
    // again with the next one.
    DWORD m_dwOwedBytes = 0;
    // Written under the loop's lock, read by the loop thread.
    bool m_looping = true;
    // Under the loop's lock. Playback: asked to play, and the server has begun to play it.
    bool m_playRequested = false;
    bool m_playBegan = false;
    // Capture: until when recorded bytes are dropped while a playback ring has yet to begin;
    // the epoch when nothing is held.
    std::chrono::steady_clock::time_point m_holdUntil{};

    std::atomic<std::uint64_t> m_underflows{0};
    std::atomic<std::uint64_t> m_overflows{0};
    std::atomic<std::uint64_t> m_bytesMoved{0};
};

// Both take over the stream. Ring creation on a device object goes through these.
IDirectSoundBuffer* NewPlaybackRing(std::unique_ptr<RingStream> stream, bool notify);
IDirectSoundCaptureBuffer* NewCaptureRing(std::unique_ptr<RingStream> stream);
bool RingInfoOf(IUnknown* pRing, PulseRingInfo* pInfo);

} // namespace ferrotone::audio::pulse
