// The device-services contract as the virtual backend keeps it, and the dispatch to backends.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/owningref.h"
#include "platform/audio/audiobackend.h"
#include "platform/audio/virtual/virtualaudio.h"
#include "platform/kernel/event.h"

namespace {

using ferrotone::audio::VirtualAudio;
using ferrotone::audio::VirtualCall;
using ferrotone::audio::VirtualDevice;

// Two device identifiers that differ only in their first field. They are used as device GUIDs in
// the enumeration, dispatch and free-running tests.
constexpr GUID kGuidA = {0xA, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr GUID kGuidB = {0xB, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// 16-bit stereo at 44100 Hz. The block align is 2 channels × 2 bytes = 4, and the average rate is
// 44100 × 4 = 176400. RefusesDescriptionsThatDisagreeWithThemselves breaks each of these relations
// in turn.
WAVEFORMATEX StreamFormat() {
    return {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
}

// A zero-timeout wait only polls. The events made here are manual-reset, so polling does not clear
// them.
bool IsSignalled(HANDLE h) {
    return WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
}

// A capture ring of four 4-byte blocks with an event at each block's last byte and at the stop.
class CaptureRingTest : public ::testing::Test {
protected:
    // The backend is installed first so that DirectSoundCaptureCreate8 is sent to it. The
    // positions are 3, 7, 11 and 15 (for example, j = 2 gives 4 × 2 + 3 = 11), plus the stop
    // position at index 4. Throughout this document, LastRing(true) follows the making of a
    // capture ring and LastRing(false) the making of a playback one.
    void SetUp() override {
        ferrotone::audio::SetAudioBackend(&backend);
        ASSERT_EQ(DirectSoundCaptureCreate8(nullptr, device.Receive(), nullptr), DS_OK);
        WAVEFORMATEX wfx = StreamFormat();
        DSCBUFFERDESC desc{sizeof(DSCBUFFERDESC), 0, 16, 0, &wfx, 0, nullptr};
        COwningRef<IDirectSoundCaptureBuffer> first;
        ASSERT_EQ(device->CreateCaptureBuffer(&desc, first.Receive(), nullptr), DS_OK);
        LPVOID pv = nullptr;
        ASSERT_EQ(first->QueryInterface(IID_IDirectSoundCaptureBuffer8, &pv), DS_OK);
        ring.Attach(static_cast<IDirectSoundCaptureBuffer8*>(pv));
        ASSERT_EQ(ring->QueryInterface(IID_IDirectSoundNotify, &pv), DS_OK);
        COwningRef<IDirectSoundNotify> notify;
        notify.Attach(static_cast<IDirectSoundNotify*>(pv));
        DSBPOSITIONNOTIFY positions[5];
        for (DWORD j = 0; j < 5; ++j) {
            events[j] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            positions[j] = {j < 4 ? 4 * j + 3 : DSBPN_OFFSETSTOP, events[j]};
        }
        ASSERT_EQ(notify->SetNotificationPositions(5, positions), DS_OK);
        view = backend.LastRing(true);
    }
    // The ring is released before its device, and then every object the test made must be gone.
    // The backend is cleared last, because WithoutABackendThereIsNoDeviceAndNoObject asserts that
    // no backend is installed.
    void TearDown() override {
        ring.Release();
        device.Release();
        EXPECT_EQ(backend.LiveObjects(), 0u);
        for (HANDLE h : events)
            CloseHandle(h);
        ferrotone::audio::SetAudioBackend(nullptr);
    }
    // Returns the signalled event indices in ascending order and resets them. Each step therefore
    // sees only new signals, and the reset stands for the caller answering those block ends.
    std::vector<int> SignalledAndReset() {
        std::vector<int> signalled;
        for (int j = 0; j < 5; ++j)
            if (IsSignalled(events[j])) {
                signalled.push_back(j);
                ResetEvent(events[j]);
            }
        return signalled;
    }

    VirtualAudio backend;
    COwningRef<IDirectSoundCapture8> device;
    COwningRef<IDirectSoundCaptureBuffer8> ring;
    HANDLE events[5] = {};
    std::shared_ptr<ferrotone::audio::VirtualRing> view;
};

// Advancing 20 bytes from byte 0 passes the end at byte 3 twice, at bytes 3 and 19. The
// manual-reset event still reports block 0 once, and the position ends at 20 % 16 = 4.
TEST_F(CaptureRingTest, SignalsEachBlockOnceItsLastByteIsDone) {
    ASSERT_EQ(ring->Start(DSCBSTART_LOOPING), DS_OK);
    const struct {
        std::size_t advance;
        std::vector<int> signalled;
        DWORD position;
    } steps[] = {
        {3, {}, 3},            // bytes 0-2: block 0 not yet complete
        {1, {0}, 4},           // byte 3, the last of block 0
        {8, {1, 2}, 12},       // blocks 1 and 2 at once
        {3, {}, 15},           //
        {1, {3}, 0},           // wraps to the start
        {20, {0, 1, 2, 3}, 4}, // more than a whole ring: every block, each once
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(view->Advance(step.advance));
        EXPECT_EQ(SignalledAndReset(), step.signalled) << "after " << step.advance;
        EXPECT_EQ(view->Position(), step.position);
    }
}

// After one full cycle all four events are set. Moving 2 bytes into block 0 enters a block whose
// end is still unanswered, which gives one overrun. Once the events are reset, the next 14 bytes
// (2..15) enter only answered blocks.
TEST_F(CaptureRingTest, CountsAnOverrunWhenItReachesABlockWhoseEndIsStillUnhandled) {
    ASSERT_EQ(ring->Start(DSCBSTART_LOOPING), DS_OK);
    ASSERT_TRUE(view->Advance(16)); // one cycle; nobody handles the four block ends
    EXPECT_EQ(view->Overruns(), 0u);
    ASSERT_TRUE(view->Advance(2)); // back into block 0, whose end is still signalled
    EXPECT_EQ(view->Overruns(), 1u);
    SignalledAndReset();
    ASSERT_TRUE(view->Advance(14)); // handled in time: no overrun
    EXPECT_EQ(view->Overruns(), 1u);
}

// However far the position moves at once, every block it reaches whose last end is unanswered
// counts: a relay thread that stalls for most of a ring finds its blocks written anew.
TEST_F(CaptureRingTest, CountsAnOverrunForEveryUnansweredBlockOneAdvanceReaches) {
    // Bytes 0..13 enter blocks 0 to 3. Block 1's event was reset and is not set again until byte 7
    // passes, which is after the block is entered, so only blocks 0, 2 and 3 count.
    ASSERT_EQ(ring->Start(DSCBSTART_LOOPING), DS_OK);
    ASSERT_TRUE(view->Advance(16));
    ResetEvent(events[1]); // block 1 answered; 0, 2 and 3 not
    ASSERT_TRUE(view->Advance(14)); // into blocks 0, 1, 2 and 3 again
    EXPECT_EQ(view->Overruns(), 3u);
}

// The stop event fires even for a ring that was never started. After Stop, Advance reports that
// the ring did not move.
TEST_F(CaptureRingTest, StopSignalsTheStopEventRunningOrNot) {
    EXPECT_EQ(ring->Stop(), DS_OK);
    EXPECT_EQ(SignalledAndReset(), std::vector<int>{4});
    ASSERT_EQ(ring->Start(DSCBSTART_LOOPING), DS_OK);
    EXPECT_EQ(ring->Stop(), DS_OK);
    EXPECT_EQ(SignalledAndReset(), std::vector<int>{4});
    EXPECT_FALSE(view->Advance(4)); // a stopped ring does not move
}

// Losing the device signals the stop event and stops the ring with no call from the caller. After
// that, Lock and Start both return DSERR_BUFFERLOST.
TEST_F(CaptureRingTest, ALostDeviceStopsTheRingByItselfAndRefusesItsUse) {
    ASSERT_EQ(ring->Start(DSCBSTART_LOOPING), DS_OK);
    view->Lose();
    EXPECT_EQ(SignalledAndReset(), std::vector<int>{4});
    EXPECT_FALSE(view->IsRunning());
    LPVOID p1, p2;
    DWORD c1, c2;
    EXPECT_EQ(ring->Lock(0, 4, &p1, &c1, &p2, &c2, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(ring->Start(DSCBSTART_LOOPING), DSERR_BUFFERLOST);
}

TEST_F(CaptureRingTest, LockSplitsOnlyWhereTheRangeWraps) {
    const struct {
        DWORD offset, bytes;
        HRESULT result;
        DWORD first, second;
    } cases[] = {
        {0, 4, DS_OK, 4, 0},
        {12, 4, DS_OK, 4, 0},
        {4, 12, DS_OK, 12, 0},
        {12, 8, DS_OK, 4, 4},
        {0, 16, DS_OK, 16, 0},
        {16, 4, DSERR_INVALIDPARAM, 0, 0},
        {0, 0, DSERR_INVALIDPARAM, 0, 0},
        {0, 17, DSERR_INVALIDPARAM, 0, 0},
    };
    for (const auto& c : cases) {
        LPVOID p1 = nullptr, p2 = nullptr;
        // Seeded with 99 so each refused case shows that both lengths were cleared to 0.
        DWORD c1 = 99, c2 = 99;
        EXPECT_EQ(ring->Lock(c.offset, c.bytes, &p1, &c1, &p2, &c2, 0), c.result) << c.offset;
        EXPECT_EQ(c1, c.first);
        EXPECT_EQ(c2, c.second);
        EXPECT_EQ(p2 == nullptr, c.second == 0);
        if (c.result == DS_OK) {
            EXPECT_EQ(ring->Unlock(p1, c1, p2, c2), DS_OK);
        }
    }
}

TEST_F(CaptureRingTest, ThePositionSkipsALockedRangeInsteadOfWritingIntoIt) {
    ASSERT_EQ(ring->Start(DSCBSTART_LOOPING), DS_OK);
    LPVOID p1, p2;
    DWORD c1, c2;
    ASSERT_EQ(ring->Lock(0, 4, &p1, &c1, &p2, &c2, 0), DS_OK);
    const BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Byte 0..3 of the ring is locked when the position writes 8 bytes. The first four data bytes
    // are dropped rather than deferred, the locked bytes keep their zeros, and bytes 5..8 of the
    // data land at offsets 4..7.
    ASSERT_TRUE(view->Advance(8, data));
    EXPECT_EQ(view->SkippedBytes(), 4u);
    const std::vector<BYTE> contents = view->Contents();
    EXPECT_EQ(std::vector<BYTE>(contents.begin(), contents.begin() + 8),
              (std::vector<BYTE>{0, 0, 0, 0, 5, 6, 7, 8}));
    EXPECT_EQ(ring->Unlock(p1, c1, p2, c2), DS_OK);
    EXPECT_EQ(ring->Unlock(p1, c1, p2, c2), DSERR_INVALIDPARAM); // no longer locked
}

// The relay's stop comes from the window thread while the relay thread may be inside a lock.
TEST_F(CaptureRingTest, StopDoesNotWaitForALockThatAnotherThreadHolds) {
    ASSERT_EQ(ring->Start(DSCBSTART_LOOPING), DS_OK);
    // HoldCall makes the holder thread stop inside Unlock with block 0 still locked, and
    // WaitUntilHeld waits up to 5 seconds for it to get there. Stop must then return and signal
    // the stop event. ReleaseHeldCall has to come before join, or the holder would never finish.
    backend.HoldCall(VirtualCall::UnlockCapture);
    std::thread holder([&] {
        LPVOID p1, p2;
        DWORD c1, c2;
        ASSERT_EQ(ring->Lock(0, 4, &p1, &c1, &p2, &c2, 0), DS_OK);
        ring->Unlock(p1, c1, p2, c2); // held here, with the block locked
    });
    ASSERT_TRUE(backend.WaitUntilHeld(std::chrono::seconds(5)));
    EXPECT_EQ(ring->Stop(), DS_OK);
    EXPECT_TRUE(IsSignalled(events[4]));
    backend.ReleaseHeldCall();
    holder.join();
}

// Invalid positions are refused with DSERR_INVALIDPARAM even while the ring is stopped. A valid
// position is refused with DSERR_INVALIDCALL once the ring is running.
TEST_F(CaptureRingTest, PositionsAreRefusedWhileRunningOrWhenInvalid) {
    LPVOID pv = nullptr;
    ASSERT_EQ(ring->QueryInterface(IID_IDirectSoundNotify, &pv), DS_OK);
    COwningRef<IDirectSoundNotify> notify;
    notify.Attach(static_cast<IDirectSoundNotify*>(pv));
    DSBPOSITIONNOTIFY outside[1] = {{16, events[0]}};
    DSBPOSITIONNOTIFY noEvent[1] = {{3, nullptr}};
    EXPECT_EQ(notify->SetNotificationPositions(1, outside), DSERR_INVALIDPARAM);
    EXPECT_EQ(notify->SetNotificationPositions(1, noEvent), DSERR_INVALIDPARAM);
    ASSERT_EQ(ring->Start(DSCBSTART_LOOPING), DS_OK);
    DSBPOSITIONNOTIFY fine[1] = {{3, events[0]}};
    EXPECT_EQ(notify->SetNotificationPositions(1, fine), DSERR_INVALIDCALL);
}

// Only a playback ring made with DSBCAPS_CTRLPOSITIONNOTIFY offers IDirectSoundNotify. When it is
// refused, the output is set to null over its seeded 1. The notify interface alone keeps the ring
// alive after the buffer is released, and the device never offers it. The inner scope ends the
// device before the live-object count is checked.
TEST(VirtualPlaybackRing, NotifyIsOfferedOnlyWithPositionNotifyAndKeepsTheRingAlive) {
    VirtualAudio backend;
    ferrotone::audio::SetAudioBackend(&backend);
    {
        COwningRef<IDirectSound8> device;
        ASSERT_EQ(DirectSoundCreate8(nullptr, device.Receive(), nullptr), DS_OK);
        WAVEFORMATEX wfx = StreamFormat();
        for (DWORD flags : {DWORD{0}, DSBCAPS_CTRLPOSITIONNOTIFY}) {
            DSBUFFERDESC desc{sizeof(DSBUFFERDESC), flags, 16, 0, &wfx, GUID_NULL};
            COwningRef<IDirectSoundBuffer> buffer;
            ASSERT_EQ(device->CreateSoundBuffer(&desc, buffer.Receive(), nullptr), DS_OK);
            LPVOID pv = reinterpret_cast<LPVOID>(1);
            const HRESULT hr = buffer->QueryInterface(IID_IDirectSoundNotify, &pv);
            if (flags == 0) {
                EXPECT_EQ(hr, E_NOINTERFACE);
                EXPECT_EQ(pv, nullptr);
                continue;
            }
            ASSERT_EQ(hr, DS_OK);
            IDirectSoundNotify* notify = static_cast<IDirectSoundNotify*>(pv);
            buffer.Release();
            EXPECT_FALSE(backend.LastRing(false)->IsReleased());
            notify->Release();
            EXPECT_TRUE(backend.LastRing(false)->IsReleased());
        }
        LPVOID pv = reinterpret_cast<LPVOID>(1);
        EXPECT_EQ(device->QueryInterface(IID_IDirectSoundNotify, &pv), E_NOINTERFACE);
        EXPECT_EQ(pv, nullptr);
    }
    EXPECT_EQ(backend.LiveObjects(), 0u);
    ferrotone::audio::SetAudioBackend(nullptr);
}

TEST(VirtualPlaybackRing, PlayWithoutLoopingStopsAtTheEnd) {
    VirtualAudio backend;
    ferrotone::audio::SetAudioBackend(&backend);
    COwningRef<IDirectSound8> device;
    ASSERT_EQ(DirectSoundCreate8(nullptr, device.Receive(), nullptr), DS_OK);
    WAVEFORMATEX wfx = StreamFormat();
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_CTRLPOSITIONNOTIFY, 16, 0, &wfx, GUID_NULL};
    COwningRef<IDirectSoundBuffer> buffer;
    ASSERT_EQ(device->CreateSoundBuffer(&desc, buffer.Receive(), nullptr), DS_OK);
    // With no looping flag, an advance of 40 bytes plays the 16-byte ring once, and then the ring
    // stops by itself.
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    std::vector<BYTE> played;
    ASSERT_TRUE(backend.LastRing(false)->Advance(40, nullptr, &played));
    EXPECT_EQ(played.size(), 16u);
    EXPECT_FALSE(backend.LastRing(false)->IsRunning());
    buffer.Release();
    device.Release();
    ferrotone::audio::SetAudioBackend(nullptr);
}

// Each size is checked with both a playback and a capture description. The cases show that a size
// must be a nonzero number of whole 4-byte frames and no larger than the device's maximum or
// DSBSIZE_MAX, whichever is lower. For example, 18 is not whole frames, and 0xFFFFFFF0 is refused
// even though the device allows 0xFFFFFFFF.
TEST(RingRequest, RefusesSizesNoDeviceServes) {
    WAVEFORMATEX wfx = StreamFormat();
    const struct {
        DWORD bytes;
        DWORD deviceMax;
        HRESULT result;
    } cases[] = {
        {0, DSBSIZE_MAX, DSERR_INVALIDPARAM},
        {2, DSBSIZE_MAX, DSERR_INVALIDPARAM},
        {4, DSBSIZE_MAX, DS_OK},
        {18, DSBSIZE_MAX, DSERR_INVALIDPARAM}, // not whole frames
        {DSBSIZE_MAX, DSBSIZE_MAX, DS_OK},
        {DSBSIZE_MAX + 4, DSBSIZE_MAX, DSERR_INVALIDPARAM},
        {0xFFFFFFF0u, 0xFFFFFFFFu, DSERR_INVALIDPARAM}, // a device cannot raise the common cap
        {0xFFFFFFFFu, DSBSIZE_MAX, DSERR_INVALIDPARAM},
        {1024, 1024, DS_OK},
        {1040, 1024, DSERR_INVALIDPARAM},
    };
    for (const auto& c : cases) {
        DSBUFFERDESC playback{sizeof(DSBUFFERDESC), 0, c.bytes, 0, &wfx, GUID_NULL};
        DSCBUFFERDESC capture{sizeof(DSCBUFFERDESC), 0, c.bytes, 0, &wfx, 0, nullptr};
        EXPECT_EQ(ferrotone::audio::CheckRingRequest(&playback, c.deviceMax), c.result) << c.bytes;
        EXPECT_EQ(ferrotone::audio::CheckRingRequest(&capture, c.deviceMax), c.result) << c.bytes;
    }
}

TEST(RingRequest, RefusesDescriptionsThatDisagreeWithThemselves) {
    const WAVEFORMATEX good = StreamFormat();
    // Each copy breaks one relation of the good format. The align of 2 is not 2 channels × 2
    // bytes, the average rate of 44100 is not 44100 × 4, and the tag is no longer PCM.
    WAVEFORMATEX badAlign = good, badRate = good, notPcm = good;
    badAlign.nBlockAlign = 2;
    badRate.nAvgBytesPerSec = 44100;
    notPcm.wFormatTag = 3;
    const struct {
        DWORD dwSize;
        const WAVEFORMATEX* format;
        HRESULT result;
    } cases[] = {
        {sizeof(DSBUFFERDESC), &good, DS_OK},
        {sizeof(DSBUFFERDESC) - 1, &good, DSERR_INVALIDPARAM},
        {sizeof(DSBUFFERDESC), nullptr, DSERR_INVALIDPARAM},
        {sizeof(DSBUFFERDESC), &badAlign, DSERR_BADFORMAT},
        {sizeof(DSBUFFERDESC), &badRate, DSERR_BADFORMAT},
        {sizeof(DSBUFFERDESC), &notPcm, DSERR_BADFORMAT},
    };
    for (const auto& c : cases) {
        // A dwSize that is one byte short, or a null format, is refused as an invalid parameter. A
        // format that disagrees with itself is refused with DSERR_BADFORMAT instead.
        DSBUFFERDESC desc{c.dwSize, 0, 64, 0, const_cast<WAVEFORMATEX*>(c.format), GUID_NULL};
        EXPECT_EQ(ferrotone::audio::CheckRingRequest(&desc, DSBSIZE_MAX), c.result) << c.dwSize;
    }
}

// A primary playback ring and capture effects are offered by no backend.
TEST(RingRequest, RefusesWhatNoBackendOffers) {
    WAVEFORMATEX wfx = StreamFormat();
    DSBUFFERDESC primary{sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 64, 0, &wfx, GUID_NULL};
    EXPECT_EQ(ferrotone::audio::CheckRingRequest(&primary, DSBSIZE_MAX), DSERR_INVALIDPARAM);
    // The 1 in this description is the capture effect count. The same description with a count of
    // 0 is accepted.
    DSCBUFFERDESC effects{sizeof(DSCBUFFERDESC), 0, 64, 0, &wfx, 1, nullptr};
    EXPECT_EQ(ferrotone::audio::CheckRingRequest(&effects, DSBSIZE_MAX), DSERR_INVALIDPARAM);
    DSCBUFFERDESC plain{sizeof(DSCBUFFERDESC), 0, 64, 0, &wfx, 0, nullptr};
    EXPECT_EQ(ferrotone::audio::CheckRingRequest(&plain, DSBSIZE_MAX), DS_OK);
}

// The guid is empty for a device reported with a null GUID, such as the configured default.
struct Reported {
    std::optional<GUID> guid;
    std::u16string description;
};

// The context pairs the collected reports with a limit. Returning FALSE once the limit is reached
// asks for no more reports, so a limit of 2 stops after the second device.
BOOL CollectUpTo(LPGUID guid, LPCWSTR description, LPCWSTR, LPVOID context) {
    auto* out = static_cast<std::pair<std::vector<Reported>, std::size_t>*>(context);
    out->first.push_back({guid ? std::optional<GUID>(*guid) : std::nullopt, description});
    return out->first.size() < out->second;
}

// Devices are reported in the order they were configured (Zeta before Alpha), not sorted. Stopping
// early through the callback still returns DS_OK. A failed playback enumeration returns an error
// and reports no device.
TEST(Enumeration, ReportsTheConfiguredDevicesInOrderUntilTheCallbackDeclines) {
    VirtualAudio backend;
    ferrotone::audio::SetAudioBackend(&backend);
    backend.SetCaptureDevices({{std::nullopt, u"Default"}, {kGuidB, u"Zeta"}, {kGuidA, u"Alpha"}});
    std::pair<std::vector<Reported>, std::size_t> all{{}, 10}, two{{}, 2};
    EXPECT_EQ(DirectSoundCaptureEnumerateW(CollectUpTo, &all), DS_OK);
    ASSERT_EQ(all.first.size(), 3u);
    EXPECT_FALSE(all.first[0].guid);
    EXPECT_EQ(all.first[1].description, u"Zeta");
    EXPECT_TRUE(all.first[2].guid && *all.first[2].guid == kGuidA);
    EXPECT_EQ(DirectSoundCaptureEnumerateW(CollectUpTo, &two), DS_OK);
    EXPECT_EQ(two.first.size(), 2u);

    backend.FailCall(VirtualCall::EnumeratePlayback);
    std::pair<std::vector<Reported>, std::size_t> failed{{}, 10};
    EXPECT_NE(DirectSoundEnumerateW(CollectUpTo, &failed), DS_OK);
    EXPECT_TRUE(failed.first.empty());
    ferrotone::audio::SetAudioBackend(nullptr);
}

// With no backend, creation fails with DSERR_NODRIVER and sets the output, seeded with 1, to null.
// Enumeration still succeeds and reports nothing.
TEST(Dispatch, WithoutABackendThereIsNoDeviceAndNoObject) {
    ASSERT_EQ(ferrotone::audio::GetAudioBackend(), nullptr);
    LPDIRECTSOUND8 sound = reinterpret_cast<LPDIRECTSOUND8>(1);
    LPDIRECTSOUNDCAPTURE8 capture = reinterpret_cast<LPDIRECTSOUNDCAPTURE8>(1);
    EXPECT_EQ(DirectSoundCreate8(nullptr, &sound, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(DirectSoundCaptureCreate8(nullptr, &capture, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(sound, nullptr);
    EXPECT_EQ(capture, nullptr);
    std::pair<std::vector<Reported>, std::size_t> none{{}, 10};
    EXPECT_EQ(DirectSoundEnumerateW(CollectUpTo, &none), DS_OK);
    EXPECT_TRUE(none.first.empty());
}

// A null GUID opens device 0, and a known GUID opens the device at its index in the configured
// list. An unknown GUID gives DSERR_NODRIVER and no object. A non-null outer object is refused
// with DSERR_NOAGGREGATION, and no object outlives the test.
TEST(Dispatch, CreatesOnTheNamedDeviceOrTheFirstAndRefusesAggregation) {
    VirtualAudio backend;
    ferrotone::audio::SetAudioBackend(&backend);
    backend.SetPlaybackDevices({{std::nullopt, u"Default"}, {kGuidA, u"A"}, {kGuidB, u"B"}});
    const GUID unknown = {0xC, 0, 0, {}};
    const struct {
        const GUID* guid;
        HRESULT result;
        std::size_t device;
    } cases[] = {{nullptr, DS_OK, 0},
                 {&kGuidB, DS_OK, 2},
                 {&kGuidA, DS_OK, 1},
                 {&unknown, DSERR_NODRIVER, 0}};
    for (const auto& c : cases) {
        COwningRef<IDirectSound8> sound;
        EXPECT_EQ(DirectSoundCreate8(c.guid, sound.Receive(), nullptr), c.result);
        EXPECT_EQ(sound.Get() != nullptr, c.result == DS_OK);
        if (c.result == DS_OK) {
            EXPECT_EQ(backend.DeviceOpens().back().deviceIndex, c.device);
        }
    }
    IUnknown* outer = reinterpret_cast<IUnknown*>(8);
    LPDIRECTSOUND8 sound = nullptr;
    EXPECT_EQ(DirectSoundCreate8(nullptr, &sound, outer), DSERR_NOAGGREGATION);
    EXPECT_EQ(backend.LiveObjects(), 0u);
    ferrotone::audio::SetAudioBackend(nullptr);
}

TEST(FaultInjection, FailsExactlyTheChosenCallOnce) {
    VirtualAudio backend;
    ferrotone::audio::SetAudioBackend(&backend);
    // The 2 picks a call by its count from zero. Only the third creation fails, with the given
    // HRESULT, and the fourth succeeds again.
    backend.FailCall(VirtualCall::CreatePlaybackDevice, 2, DSERR_ALLOCATED);
    std::vector<HRESULT> results;
    for (int i = 0; i < 4; ++i) {
        COwningRef<IDirectSound8> sound;
        results.push_back(DirectSoundCreate8(nullptr, sound.Receive(), nullptr));
    }
    EXPECT_EQ(results, (std::vector<HRESULT>{DS_OK, DS_OK, DSERR_ALLOCATED, DS_OK}));
    ferrotone::audio::SetAudioBackend(nullptr);
}

TEST(FreeRunning, EachDeviceKeepsItsOwnClock) {
    VirtualAudio backend;
    ferrotone::audio::SetAudioBackend(&backend);
    // The fast device's last value is twice the slow device's. Once the clock ticks, its ring
    // should therefore advance about twice as far in the same time.
    backend.SetCaptureDevices({{std::nullopt, u"fast", u"v", DSBSIZE_MAX, 40000.0},
                               {kGuidA, u"slow", u"v", DSBSIZE_MAX, 20000.0}});
    WAVEFORMATEX wfx = StreamFormat();
    DSCBUFFERDESC desc{sizeof(DSCBUFFERDESC), 0, 4096, 0, &wfx, 0, nullptr};
    COwningRef<IDirectSoundCapture8> fastDevice, slowDevice;
    COwningRef<IDirectSoundCaptureBuffer> fast, slow;
    ASSERT_EQ(DirectSoundCaptureCreate8(nullptr, fastDevice.Receive(), nullptr), DS_OK);
    ASSERT_EQ(DirectSoundCaptureCreate8(&kGuidA, slowDevice.Receive(), nullptr), DS_OK);
    ASSERT_EQ(fastDevice->CreateCaptureBuffer(&desc, fast.Receive(), nullptr), DS_OK);
    auto fastView = backend.LastRing(true);
    ASSERT_EQ(slowDevice->CreateCaptureBuffer(&desc, slow.Receive(), nullptr), DS_OK);
    auto slowView = backend.LastRing(true);
    backend.StartClock(std::chrono::milliseconds(1));
    fast->Start(DSCBSTART_LOOPING);
    slow->Start(DSCBSTART_LOOPING);
    // TotalAdvanced has to count across wraps. The fast ring passes its 4096 bytes before the slow
    // one reaches 4000, and the expected ratio of 2 depends on that count.
    while (slowView->TotalAdvanced() < 4000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fast->Stop();
    slow->Stop();
    backend.StopClock();
    const double ratio = static_cast<double>(fastView->TotalAdvanced()) /
                         static_cast<double>(slowView->TotalAdvanced());
    EXPECT_NEAR(ratio, 2.0, 0.2);
    ferrotone::audio::SetAudioBackend(nullptr);
}

} // namespace
