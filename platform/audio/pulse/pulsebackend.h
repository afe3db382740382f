// The PulseAudio backend of the audio device services (engine/audiobackend.h states the contract
// it keeps). The product constructs one PulseBackend and installs it with SetAudioBackend; it
// must outlive its installation, while the objects it creates keep what they need by themselves.
//
// Devices: the capture list holds every source of the server, monitors of sinks included, and
// the playback list every sink, each with the server's description. Each list begins with an
// entry without identifier for the server's default device of that direction; a stream created
// on it follows the server's default, also when the user changes it later. A device's identifier
// is a name-based UUID of its server name (deviceguid.h), so it is the same at every
// enumeration; a creation looks it up again in the server's current devices.
//
// Rings: one stream each, s16le 44.1 kHz stereo only. A playback ring's position is the point up
// to which its bytes have been handed to the server, so the block after the one just passed is
// already the server's only once the position reaches it, and the block after that is untouched
// until then. A capture ring's position is the point up to which the server's data has arrived.
// The server buffers little beyond that (PulseBufferTuning).
//
// Faults: without a server the lists hold the two default entries alone and creations fail at
// once with DSERR_NODRIVER. A device that goes away, or a server that dies, stops the ring (its
// stop events are set) and later Play, Start and Lock fail with DSERR_BUFFERLOST. No call waits on
// the server longer than the time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "engine/audiobackend.h"

namespace ferrotone::audio {

// What the server is asked to buffer beyond the ring, as times; each is capped at the ring's block
// (a quarter of the ring), so a small ring asks for less. Figures in the README of the benchmark
// and in the measurements beside pulsebackend.cpp's defaults.
struct PulseBufferTuning {
    // Playback: the total latency the server may hold (tlength) and the smallest request it makes
    // (minreq).
    std::uint32_t playbackTargetUs = 0;
    std::uint32_t playbackMinRequestUs = 0;
    std::uint32_t playbackMaxBlocks = 1;
    // Capture: how much the server gathers before it sends (fragsize).
    std::uint32_t captureFragmentUs = 0;

    // The product's figures.
    static PulseBufferTuning Default();
};

struct PulseBackendOptions {
    // The longest any call waits for the server: connection, device lists, stream set-up.
    std::chrono::milliseconds timeout{1000};
    PulseBufferTuning tuning = PulseBufferTuning::Default();
};

class PulseBackend final : public IAudioBackend {
public:
    PulseBackend() = default;
    explicit PulseBackend(const PulseBackendOptions& options) : m_options(options) {}

    HRESULT CreatePlaybackDevice(LPCGUID lpcGuidDevice, LPDIRECTSOUND8* ppDS8) override;
    HRESULT CreateCaptureDevice(LPCGUID lpcGuidDevice, LPDIRECTSOUNDCAPTURE8* ppDSC8) override;
    HRESULT EnumeratePlaybackDevices(LPDSENUMCALLBACKW lpDSEnumCallback, LPVOID lpContext) override;
    HRESULT EnumerateCaptureDevices(LPDSENUMCALLBACKW lpDSEnumCallback, LPVOID lpContext) override;

private:
    PulseBackendOptions m_options;
};

// What a ring of this backend holds on the server side, for tests and measurements.
struct PulseRingInfo {
    bool capture = false;
    std::string deviceName; // the server name of the device the stream is on
    // The attributes the server granted, in bytes.
    std::uint32_t maxlength = 0, tlength = 0, prebuf = 0, minreq = 0, fragsize = 0;
    // Asked for, in bytes, as the ring computed them.
    std::uint32_t askedTlength = 0, askedMinreq = 0, askedFragsize = 0;
    std::uint64_t underflows = 0; // playback ran dry on the server
    std::uint64_t overflows = 0;  // capture data the server had to drop
    std::uint64_t bytesMoved = 0; // through the ring's position since creation
    std::uint64_t latencyUs = 0;  // the stream's latency as the server last reported it
    bool latencyKnown = false;
};
// False for anything that is not a ring of this backend.
bool QueryPulseRingInfo(IUnknown* pRing, PulseRingInfo* pInfo);

} // namespace ferrotone::audio
