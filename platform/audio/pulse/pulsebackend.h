// The PulseAudio backend of the audio device services (platform/audio/audiobackend.h states the
// contract it keeps). The product constructs one PulseBackend and installs it with SetAudioBackend;
// it must outlive its installation, while the objects it creates keep what they need by themselves.
//
// Devices: the capture list holds every source of the server, monitors of sinks included, and
// the playback list every sink, each with the server's description. Each list begins with an
// entry without identifier for the server's default device of that direction; a stream created
// on it follows the server's default, also when the user changes it later. A device's identifier
// is a name-based UUID of its server name (deviceguid.h), so it is the same at every
// enumeration; a creation looks it up again in the server's current devices.
//
// Rings: one stream each, s16le 44.1 kHz stereo only. A playback ring hands the server its bytes
// a lead of less than a block ahead of its play position (the write cursor), so when the position
// passes a block end the block after the next is still untouched, with the time the lead leaves to
// write it. A capture ring's position is the point up to which the server's data has arrived.
// What the server buffers, and the lead, follow from the block (PulseBufferTuning).
//
// Faults: without a server the lists hold the two default entries alone and creations fail at
// once with DSERR_NODRIVER. A device that goes away, or a server that dies, stops the ring (its
// stop events are set) and later Play, Start and Lock fail with DSERR_BUFFERLOST. No call waits on
// the server longer than the time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/audio/audiobackend.h"

namespace ferrotone::audio {

// How the rings meet the server, all derived from the ring's block (a quarter of the ring), so a
// small ring asks for little and a large one spares the processor. The measurements behind the
// figures are in the README's benchmark section.
//
// The server moves audio in chunks: the playback stream's smallest request (minreq) is one chunk,
// a share of the block within bounds, and the capture stream's fragment a chunk or more. The
// relay must have time in hand on both sides:
//  - at the playback ring, between the block end that asks for the next block to be written and
//    the moment the server is handed its first byte (the write margin): at least the server's
//    largest request;
//  - between a capture block end and the playback block end that takes the block (the wait): at
//    least a fragment, as a capture block end is seen up to a fragment late.
// The playback ring hands the server its bytes a lead ahead of its play position; the lead sets
// where the playback block ends fall against the capture block ends, and is chosen with the
// fewest blocks between capture and playback that leave a margin beyond both needs.
struct PulseBufferTuning {
    // The chunk: the block divided by this, within the bounds; or larger, up to the block divided
    // by the second divisor, where that takes no more blocks between capture and playback and
    // leaves the lead its margins.
    std::uint32_t chunkBlockDivisor = 8;
    std::uint32_t chunkLargestBlockDivisor = 4;
    // Blocks shorter than this keep the smallest chunk and fragment: at 256 frames a chunk a tenth
    // larger, with the same blocks between, measured 2 ms later, where the latency has no room to
    // spare; and there the window of leads is cut off at no lead, so a larger fragment would take
    // the capture side's and the write margin (at 128 frames from 0.66 and 0.75 ms to 0.27 and
    // 0.36) while the window's width did not show it.
    std::uint32_t chunkGrowsFromBlockUs = 8000;
    // The capture fragment: at least a chunk, and up to the block divided by this where that
    // takes no more blocks between capture and playback and leaves the lead its margins.
    std::uint32_t fragmentBlockDivisor = 2;
    std::uint32_t chunkMinUs = 1000;
    std::uint32_t chunkMaxUs = 12000;
    // Playback: what the server may hold in all (tlength): this many chunks and a little more.
    std::uint32_t playbackChunks = 2;
    std::uint32_t playbackExtraUs = 6500;
    // What the lead leaves beyond the needs on each side, where the block has room for it.
    std::uint32_t marginUs = 2000;
    // The way of a sample through the server beyond the playback hold and a capture fragment.
    std::uint32_t pathExtraUs = 500;
    // The lead in microseconds, instead of the one the rule chooses; negative: the rule's.
    std::int64_t playbackLeadUs = -1;

    // The product's figures.
    static PulseBufferTuning Default() { return PulseBufferTuning{}; }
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
