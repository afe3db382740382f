// The PulseAudio backend of the audio device services (platform/audio/audiobackend.h states the
// contract it keeps). The product constructs one PulseBackend and installs it with SetAudioBackend;
// it must outlive its installation, while the objects it creates keep what they need by themselves.
//
// Devices: the capture list holds every source of the server, monitors of sinks included, and
// the playback list every sink, each with the server's description. Each list begins with an
// entry without identifier for the server's default device of that direction; a stream created
// on it follows the server's default, also when the user changes it later. A device's identifier
// is a name-based UUID of its server name (platform/audio/deviceid.h), so it is the same at every
// enumeration; a creation looks it up again in the server's current devices.
//
// Rings: one stream each, in the relay format only (platform/audio/streamformat.h). A playback ring
// hands the server its bytes a lead of less than a block ahead of its play position (the write
// cursor), so when the position passes a block end the block after the next is still untouched,
// with the time the lead leaves to write it. A capture ring's position is the point up to which the
// server's data has arrived. What the server buffers, and the lead, follow from the block
// (PulseBufferTuning).
//
// Faults: without a server the lists hold the two default entries alone and creations fail at
// once with DSERR_NODRIVER. A device that goes away, or a server that dies, stops the ring (its
// stop events are set) and later Play, Start and Lock fail with DSERR_BUFFERLOST. No single wait on
// the server lasts longer than the time-out; a creation makes three at the most (connect, list,
// stream set-up).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/audiobackend.h"
#include "platform/audio/deviceid.h"
#include "platform/audio/pulse/bufferfigures.h"

namespace ferrotone::audio {

struct PulseBackendOptions {
    // The longest any call waits for the server: connection, device lists, stream set-up.
    std::chrono::milliseconds timeout{1000};
    PulseBufferTuning tuning = PulseBufferTuning::Default();
};

namespace pulse {
class PlaybackStarts;
class PulseConnection;
} // namespace pulse

class PulseBackend final : public IAudioBackend {
public:
    PulseBackend();
    explicit PulseBackend(const PulseBackendOptions& options);
    ~PulseBackend() override;

    HRESULT CreatePlaybackDevice(LPCGUID lpcGuidDevice, LPDIRECTSOUND8* ppDS8) override;
    HRESULT CreateCaptureDevice(LPCGUID lpcGuidDevice, LPDIRECTSOUNDCAPTURE8* ppDSC8) override;
    HRESULT EnumeratePlaybackDevices(LPDSENUMCALLBACKW lpDSEnumCallback, LPVOID lpContext) override;
    HRESULT EnumerateCaptureDevices(LPDSENUMCALLBACKW lpDSEnumCallback, LPVOID lpContext) override;

private:
    // A connection of its own for each device object and each listing: one loop thread serving
    // both rings of a relay puts a block more between capture and playback at the smallest
    // blocks (bench/run.sh --one-clock at 128 and 256 frames).
    HRESULT Connection(std::shared_ptr<pulse::PulseConnection>* pOut);
    HRESULT Enumerate(DeviceKind kind, LPDSENUMCALLBACKW lpCallback, LPVOID lpContext);
    template <class Device, class Out> HRESULT CreateDevice(LPCGUID pGuid, Out** ppOut);

    PulseBackendOptions m_options;
    // Shared by the connections, so that a capture ring sees the playback rings it waits for.
    std::shared_ptr<pulse::PlaybackStarts> m_starts;
};

// What a ring of this backend holds on the server side, for tests and measurements.
struct PulseRingInfo {
    bool capture = false;
    std::string deviceName; // the server name of the device the stream is on
    // The attributes the server granted, in bytes.
    std::uint32_t maxlength = 0, tlength = 0, prebuf = 0, minreq = 0, fragsize = 0;
    // Asked for, in bytes, as the ring computed them.
    std::uint32_t askedTlength = 0, askedMinreq = 0, askedFragsize = 0;
    // Playback: the lead of the bytes handed to the server over the play position, in bytes, and
    // the blocks between capture and playback it was chosen for (0: given, not chosen).
    std::uint32_t lead = 0, blocksBetween = 0;
    bool playing = false;         // playback: the server has begun to play the stream
    std::uint64_t underflows = 0; // playback ran dry on the server
    std::uint64_t overflows = 0;  // capture data the server had to drop
    std::uint64_t bytesMoved = 0; // through the ring's position since creation
    std::uint64_t latencyUs = 0;  // the stream's latency as the server last reported it
    bool latencyKnown = false;
};
// False for anything that is not a ring of this backend.
bool QueryPulseRingInfo(IUnknown* pRing, PulseRingInfo* pInfo);

} // namespace ferrotone::audio
