// Helpers for the tests of the PulseAudio backend against the private server.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/audio/pulse/pulsebackend.h"

namespace ferrotone::audio::testing {

struct EnumEntry {
    std::optional<GUID> guid;
    std::u16string description;
    std::u16string module;
};

std::vector<EnumEntry> EnumeratePlayback(PulseBackend& backend);
std::vector<EnumEntry> EnumerateCapture(PulseBackend& backend);

// Runs a command through the shell; its exit status and what it printed.
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult RunCommand(const std::string& command);
// pactl against the server in PULSE_SERVER.
CommandResult Pactl(const std::string& args);

// The private server the tests run against, or an empty string with the reason in *pWhy when
// PULSE_SERVER does not name one: the tests never touch a user's own server.
std::string PrivateServer(std::string* pWhy);

// The GUID of the entry with that description, for tests that pick a device by name.
std::optional<GUID> GuidOf(const std::vector<EnumEntry>& entries,
                           const std::u16string& description);

std::string Narrow(const std::u16string& s);

} // namespace ferrotone::audio::testing

#include <pthread.h>
#include <sched.h>

#include <cstring>
#include <thread>

#include "engine/owningref.h"
#include "platform/kernel/event.h"

namespace ferrotone::audio::testing {

// The relay's format: what every ring of the backend runs.
WAVEFORMATEX RelayFormat();

// A device and one ring on it, as the relay makes them; hr is the first failure, or DS_OK.
struct PlaybackRing {
    HRESULT hr = DS_OK;
    COwningRef<IDirectSound8> device;
    COwningRef<IDirectSoundBuffer> ring;
};
struct CaptureRing {
    HRESULT hr = DS_OK;
    COwningRef<IDirectSoundCapture8> device;
    COwningRef<IDirectSoundCaptureBuffer> ring;
};
void MakeRing(PulseBackend& backend, LPCGUID pGuid, DWORD dwRingBytes, PlaybackRing& r);
void MakeRing(PulseBackend& backend, LPCGUID pGuid, DWORD dwRingBytes, CaptureRing& r);

PulseRingInfo InfoOf(IUnknown* ring);

} // namespace ferrotone::audio::testing

namespace ferrotone::audio::testing {

// Four block events and a stop event on a ring of four blocks, as the relay sets them.
class RingEvents {
public:
    RingEvents();
    ~RingEvents();
    RingEvents(const RingEvents&) = delete;
    RingEvents& operator=(const RingEvents&) = delete;

    // Sets the five positions on the ring; DS_OK or the failure.
    HRESULT Attach(IUnknown* ring, DWORD dwBlockBytes);
    const HANDLE* Handles() const { return m_events; }
    HANDLE Stop() const { return m_events[4]; }

private:
    HANDLE m_events[5];
};

// Frame n of the pattern carries n in its two 16-bit samples (low half left, high half right);
// frame 0 would be silence, so the pattern starts at 1.
inline void FillPattern(BYTE* p, DWORD bytes, std::uint32_t& next) {
    for (DWORD i = 0; i < bytes; i += 4, ++next)
        std::memcpy(p + i, &next, 4);
}

// Serves one ring's events on a thread of its own until the stop event, as the relay thread does:
// of two block ends pending together (the thread was late, or the ring moved more than a block at
// once) the one the ring passed first goes first, not the lower event, which at the ring's end
// would be block 0 before block 3. On this shared machine a thread of normal priority can sleep
// through more than a block of 128 frames, so the serving threads ask for real-time scheduling
// where they may have it.
template <class Fn> std::thread ServeRing(const RingEvents& events, Fn onBlock) {
    return std::thread([&events, onBlock]() mutable {
        sched_param sp{};
        sp.sched_priority = 10;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
        DWORD expected = 0;
        for (;;) {
            DWORD r = WaitForMultipleObjects(5, events.Handles(), FALSE, 5000);
            if (r >= WAIT_OBJECT_0 + 4)
                return; // stop event, a time-out or a failure all end the service
            for (DWORD i = 0; i < 4; ++i) {
                const DWORD k = (expected + i) % 4;
                if (WaitForSingleObject(events.Handles()[k], 0) == WAIT_OBJECT_0) {
                    r = WAIT_OBJECT_0 + k;
                    break;
                }
            }
            onBlock(r - WAIT_OBJECT_0);
            ResetEvent(events.Handles()[r - WAIT_OBJECT_0]);
            expected = (r - WAIT_OBJECT_0 + 1) % 4;
        }
    });
}

} // namespace ferrotone::audio::testing
