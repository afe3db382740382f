// The two ring objects of the PulseAudio backend and the stream behind each. Internal.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/audio/pulse/pulsebackend.h"
#include "platform/audio/pulse/pulseconnection.h"
#include "platform/audio/pulse/ringstore.h"

namespace ferrotone::audio::pulse {

// The server's buffer sizes for a ring, in bytes, from the tuning and the ring's block.
struct StreamBufferBytes {
    std::uint32_t tlength, minreq, fragsize;
};
StreamBufferBytes BufferBytesFor(const PulseBufferTuning& tuning, DWORD dwRingBytes);

// One ring's bytes and its stream. The loop thread runs the stream callbacks with the loop's lock
// held; the caller's side takes that lock for everything but Lock, Unlock and the stop events.
class RingStream {
public:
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
    void Info(PulseRingInfo* pInfo) const;

private:
    RingStream(std::shared_ptr<PulseConnection> connection, bool capture, DWORD dwRingBytes);

    static void OnState(pa_stream* s, void* userdata);
    static void OnWrite(pa_stream* s, size_t nbytes, void* userdata);
    static void OnRead(pa_stream* s, size_t nbytes, void* userdata);
    static void OnUnderflow(pa_stream* s, void* userdata);
    static void OnOverflow(pa_stream* s, void* userdata);

    // Loop thread, lock held.
    void Feed(size_t nbytes);
    void Drain();
    void Store(const BYTE* pSrc, size_t nbytes);
    // Moves the position over cbBytes (at most to the ring's end) and sets the events passed.
    void Advance(DWORD cbBytes);
    void EndOfOneShot();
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
    // Written under the loop's lock, read by the loop thread.
    bool m_looping = true;

    std::atomic<std::uint64_t> m_underflows{0};
    std::atomic<std::uint64_t> m_overflows{0};
    std::atomic<std::uint64_t> m_bytesMoved{0};
};

// Both take over the stream. Ring creation on a device object goes through these.
IDirectSoundBuffer* NewPlaybackRing(std::unique_ptr<RingStream> stream, bool notify);
IDirectSoundCaptureBuffer* NewCaptureRing(std::unique_ptr<RingStream> stream);
bool RingInfoOf(IUnknown* pRing, PulseRingInfo* pInfo);

} // namespace ferrotone::audio::pulse
