// Building and tearing down a relay: what StartRelay creates, in which order, what a failed start
// leaves, and that StopRelay returns every state to Idle.
#include <algorithm>
#include <functional>
#include <thread>

#include "tests/engine/relay_fixture.h"

namespace ferrotone::testing {
namespace {

// The four expected message-box texts. The fail cases pair kM1 with a failed playback device
// creation, kM2 with a failed playback ring, kM3 with a failed capture device and kM4 with a
// failed capture ring. Every other failure expects no message at all.
constexpr const char16_t* kM1 = u"DirectSoundオブジェクトの作成に失敗しました。";
constexpr const char16_t* kM2 = u"DirectSoundセカンダリバッファの作成に失敗しました。";
constexpr const char16_t* kM3 = u"DirectSoundキャプチャオブジェクトの作成に失敗しました。";
constexpr const char16_t* kM4 = u"DirectSoundキャプチャバッファの作成に失敗しました。";

// Flattens the backend's call log to just the call kinds, in call order and without arguments, so
// that a whole start or stop sequence can be checked against one vector.
std::vector<VirtualCall> CallKinds(const VirtualAudio& backend) {
    std::vector<VirtualCall> kinds;
    for (const auto& record : backend.Calls())
        kinds.push_back(record.call);
    return kinds;
}

// The parameter is the frame count given to bufferSize. Each frame is 4 bytes, two 16-bit
// channels, so a block is 4 n bytes and each ring holds four blocks.
class StartRelayGeometry : public RelayTest, public ::testing::WithParamInterface<int> {};

TEST_P(StartRelayGeometry, DescribesBothRingsAndTheirNotifications) {
    const int n = GetParam();
    relay.bufferSize = n;
    ASSERT_TRUE(relay.StartRelay());
    EXPECT_TRUE(messages.empty());
    // For n = 37 a block is 148 bytes and each ring 592. For n = 2000 a block is 8000 bytes.
    const DWORD block = static_cast<DWORD>(n) * 4;
    EXPECT_EQ(relay.m_dwBlockBytes, block);
    // Ten events: the playback ring's five come first at indices 0 to 4, then the capture ring's
    // at 5 to 9. The fifth of each set is the one signalled on stop.
    ASSERT_EQ(relay.m_arrEvents.GetSize(), 10);
    const std::vector<HANDLE> events = relay.Events();

    const auto playback = PlaybackRing();
    const auto capture = CaptureRing();
    for (const auto& ring : {playback, capture}) {
        const auto& d = ring->Description();
        EXPECT_EQ(d.dwBufferBytes, 4 * block);
        EXPECT_EQ(d.dwReserved, 0u);
        EXPECT_EQ(d.format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(d.format.nChannels, 2);
        EXPECT_EQ(d.format.nSamplesPerSec, 44100u);
        EXPECT_EQ(d.format.nAvgBytesPerSec, 176400u);
        EXPECT_EQ(d.format.nBlockAlign, 4);
        EXPECT_EQ(d.format.wBitsPerSample, 16);
        EXPECT_EQ(d.format.cbSize, 0);
        EXPECT_EQ(ring->RunFlags(), 1u); // DSBPLAY_LOOPING, DSCBSTART_LOOPING
        EXPECT_TRUE(ring->IsRunning());

        const auto notes = ring->Notifications();
        ASSERT_EQ(notes.size(), 5u);
        // Picks which half of the event array this ring's notifications must point at.
        const std::size_t first = ring == playback ? 0 : 5;
        for (std::size_t j = 0; j < 5; ++j) {
            // Each of the first four notifications sits on the last byte of its block. For n = 1
            // the block is 4 bytes, giving offsets 3, 7, 11 and 15. The fifth fires when the ring
            // stops.
            EXPECT_EQ(notes[j].dwOffset, j < 4 ? (j + 1) * block - 1 : DSBPN_OFFSETSTOP);
            EXPECT_EQ(notes[j].hEventNotify, events[first + j]);
        }
    }
    EXPECT_EQ(playback->Description().dwSize, sizeof(DSBUFFERDESC));
    EXPECT_EQ(playback->Description().dwFlags, 0x8180u);
    EXPECT_EQ(playback->Description().guid3DAlgorithm, GUID_NULL);
    EXPECT_EQ(capture->Description().dwSize, sizeof(DSCBUFFERDESC));
    EXPECT_EQ(capture->Description().dwFlags, 0u);
    EXPECT_EQ(capture->Description().dwFXCount, 0u);
    EXPECT_TRUE(capture->Description().fxDescNull);

    // Two device opens, playback then capture, matching the start order. Only the first, the
    // playback device, is checked for the relay's window and the priority cooperative level.
    const auto opens = backend.DeviceOpens();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].hwnd, relay.window);
    EXPECT_EQ(opens[0].cooperativeLevel, DSSCL_PRIORITY);
    for (HANDLE h : events)
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT) << "events start unsignalled";
}

// 2000 is the default; 1 gives rings of 16 bytes with positions 3, 7, 11, 15.
INSTANTIATE_TEST_SUITE_P(BufferSizes, StartRelayGeometry, ::testing::Values(2000, 1, 37));

// The notifier of each ring is released right after its positions are set. The buffer references
// taken at creation are released only after both rings run, which leaves exactly the four members
// holding objects.
TEST_F(RelayTest, StartBuildsThePlaybackSideBeforeTheCaptureSideAndRunsPlaybackFirst) {
    ASSERT_TRUE(relay.StartRelay());
    using C = VirtualCall;
    EXPECT_EQ(
        CallKinds(backend),
        (std::vector<VirtualCall>{
            C::CreatePlaybackDevice, C::SetCooperativeLevel, C::CreateSoundBuffer,
            C::QueryPlaybackBuffer8, C::QueryPlaybackNotify, C::SetPlaybackPositions,
            C::ReleaseNotify, C::CreateCaptureDevice, C::CreateCaptureBuffer,
            C::QueryCaptureBuffer8, C::QueryCaptureNotify, C::SetCapturePositions, C::ReleaseNotify,
            C::Play, C::StartCapture, C::ReleaseCaptureBuffer, C::ReleasePlaybackBuffer}));
    // Only the four members hold references now.
    EXPECT_EQ(backend.LiveObjects(), 4u);
}

// One way for StartRelay to fail. arrange plants a single fault before the start, and the
// remaining fields state what must be left behind afterwards.
struct FailCase {
    const char* name;
    std::function<void(VirtualAudio&, TestRelay&)> arrange;
    const char16_t* message = nullptr; // none
    // What the members hold after the failed start, and how many events the list has.
    bool sound = false, soundBuffer = false, capture = false, captureBuffer = false;
    // Events are created in order, playback 0 to 4 and then capture 5 to 9. A failure while
    // creating event k therefore leaves k handles; for example, "capture event 2" arms failure 7
    // and expects 7.
    INT_PTR events = 0;
    // False for the cases that fail before the block size is computed, such as the data exchange
    // or a missing device selection. Those leave m_dwBlockBytes at 0.
    bool blockBytesSet = true;
};

void Fault(VirtualAudio& b, VirtualCall call) {
    b.FailCall(call);
}

// Ordered as the start runs: each later step leaves at least as much held. The version-8 query
// failing leaves soundBuffer unset although the ring was created, because the member is filled
// from that query. A failed positions call leaves all five events of its ring.
const FailCase kFailCases[] = {
    {.name = "data exchange",
     .arrange = [](VirtualAudio&, TestRelay& r) { r.exchangeResult = FALSE; },
     .blockBytesSet = false},
    {.name = "no input selection",
     .arrange = [](VirtualAudio&, TestRelay& r) { r.input.reset(); },
     .blockBytesSet = false},
    {.name = "no output selection",
     .arrange = [](VirtualAudio&, TestRelay& r) { r.output.reset(); },
     .blockBytesSet = false},
    {.name = "playback device",
     .arrange = [](VirtualAudio& b, TestRelay&) { Fault(b, VirtualCall::CreatePlaybackDevice); },
     .message = kM1,
     .events = 0},
    {.name = "playback ring",
     .arrange = [](VirtualAudio& b, TestRelay&) { Fault(b, VirtualCall::CreateSoundBuffer); },
     .message = kM2,
     .sound = true,
     .events = 0},
    {.name = "playback version-8 query",
     .arrange = [](VirtualAudio& b, TestRelay&) { Fault(b, VirtualCall::QueryPlaybackBuffer8); },
     .sound = true,
     .events = 0},
    {.name = "playback notifier",
     .arrange = [](VirtualAudio& b, TestRelay&) { Fault(b, VirtualCall::QueryPlaybackNotify); },
     .sound = true,
     .soundBuffer = true,
     .events = 0},
    {.name = "playback event 0",
     .arrange = [](VirtualAudio&, TestRelay&) { ArmEventCreationFailure(0); },
     .sound = true,
     .soundBuffer = true,
     .events = 0},
    {.name = "playback event 3",
     .arrange = [](VirtualAudio&, TestRelay&) { ArmEventCreationFailure(3); },
     .sound = true,
     .soundBuffer = true,
     .events = 3},
    {.name = "playback stop event",
     .arrange = [](VirtualAudio&, TestRelay&) { ArmEventCreationFailure(4); },
     .sound = true,
     .soundBuffer = true,
     .events = 4},
    {.name = "playback positions",
     .arrange = [](VirtualAudio& b, TestRelay&) { Fault(b, VirtualCall::SetPlaybackPositions); },
     .sound = true,
     .soundBuffer = true,
     .events = 5},
    {.name = "capture device",
     .arrange = [](VirtualAudio& b, TestRelay&) { Fault(b, VirtualCall::CreateCaptureDevice); },
     .message = kM3,
     .sound = true,
     .soundBuffer = true,
     .events = 5},
    {.name = "capture ring",
     .arrange = [](VirtualAudio& b, TestRelay&) { Fault(b, VirtualCall::CreateCaptureBuffer); },
     .message = kM4,
     .sound = true,
     .soundBuffer = true,
     .capture = true,
     .events = 5},
    {.name = "capture version-8 query",
     .arrange = [](VirtualAudio& b, TestRelay&) { Fault(b, VirtualCall::QueryCaptureBuffer8); },
     .sound = true,
     .soundBuffer = true,
     .capture = true,
     .events = 5},
    {.name = "capture notifier",
     .arrange = [](VirtualAudio& b, TestRelay&) { Fault(b, VirtualCall::QueryCaptureNotify); },
     .sound = true,
     .soundBuffer = true,
     .capture = true,
     .captureBuffer = true,
     .events = 5},
    {.name = "capture event 0",
     .arrange = [](VirtualAudio&, TestRelay&) { ArmEventCreationFailure(5); },
     .sound = true,
     .soundBuffer = true,
     .capture = true,
     .captureBuffer = true,
     .events = 5},
    {.name = "capture event 2",
     .arrange = [](VirtualAudio&, TestRelay&) { ArmEventCreationFailure(7); },
     .sound = true,
     .soundBuffer = true,
     .capture = true,
     .captureBuffer = true,
     .events = 7},
    {.name = "capture positions",
     .arrange = [](VirtualAudio& b, TestRelay&) { Fault(b, VirtualCall::SetCapturePositions); },
     .sound = true,
     .soundBuffer = true,
     .capture = true,
     .captureBuffer = true,
     .events = 10},
    {.name = "playback ring does not play",
     .arrange = [](VirtualAudio& b, TestRelay&) { Fault(b, VirtualCall::Play); },
     .sound = true,
     .soundBuffer = true,
     .capture = true,
     .captureBuffer = true,
     .events = 10},
    {.name = "capture ring does not start",
     .arrange = [](VirtualAudio& b, TestRelay&) { Fault(b, VirtualCall::StartCapture); },
     .sound = true,
     .soundBuffer = true,
     .capture = true,
     .captureBuffer = true,
     .events = 10},
};

class FailedStart : public RelayTest, public ::testing::WithParamInterface<FailCase> {};

// After the failed start, StopRelay must bring everything back: no live objects, Idle, and as many
// open event handles as before the start.
TEST_P(FailedStart, ShowsItsMessageLeavesOnlyWhatStopReleasesAndStopReturnsToIdle) {
    const FailCase& c = GetParam();
    relay.bufferSize = 37;
    c.arrange(backend, relay);
    EXPECT_FALSE(relay.StartRelay());

    if (c.message) {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, c.message);
        // The caption is the application name and the box has an OK button and an exclamation
        // icon.
        EXPECT_EQ(messages[0].caption, std::u16string(AfxGetAppName()));
        EXPECT_EQ(messages[0].type, MB_OK | MB_ICONEXCLAMATION);
    } else {
        EXPECT_TRUE(messages.empty());
    }
    EXPECT_EQ(relay.m_pSound.Get() != nullptr, c.sound);
    EXPECT_EQ(relay.m_pSoundBuffer.Get() != nullptr, c.soundBuffer);
    EXPECT_EQ(relay.m_pCapture.Get() != nullptr, c.capture);
    EXPECT_EQ(relay.m_pCaptureBuffer.Get() != nullptr, c.captureBuffer);
    EXPECT_EQ(relay.m_arrEvents.GetSize(), c.events);
    for (HANDLE h : relay.Events())
        EXPECT_NE(h, nullptr);
    // No local reference outlives the start: what lives is exactly what the members hold.
    EXPECT_EQ(backend.LiveObjects(),
              static_cast<std::size_t>(c.sound + c.soundBuffer + c.capture + c.captureBuffer));
    // 148 is 37 frames of 4 bytes. StopRelay leaves the block size untouched, so the same value is
    // expected after it as well.
    EXPECT_EQ(relay.m_dwBlockBytes, c.blockBytesSet ? 148u : 0u);

    relay.StopRelay();
    EXPECT_TRUE(relay.IsIdle());
    EXPECT_EQ(backend.LiveObjects(), 0u);
    EXPECT_EQ(OpenEventHandleCount(), eventsBefore);
    EXPECT_EQ(relay.m_dwBlockBytes, c.blockBytesSet ? 148u : 0u);
}

// gtest names accept only letters, digits and underscores, so every other character becomes an
// underscore. For example, "playback event 3" becomes playback_event_3.
INSTANTIATE_TEST_SUITE_P(EachStep, FailedStart, ::testing::ValuesIn(kFailCases),
                         [](const auto& testInfo) {
                             std::string name = testInfo.param.name;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });

// Sizes that no device serves reach the ring creation as such, whatever 32-bit arithmetic makes
// of them, and fail with the ring's message.
TEST_F(RelayTest, BufferSizesNoRingCanHoldFailTheStartWithTheRingMessage) {
    // A ring is 16 N bytes, four blocks of 4 N. Each size must reach the playback ring creation,
    // the first ring built, and fail there with kM2 rather than slipping through after a 32-bit
    // wrap. The last case is one frame past a ring of DSBSIZE_MAX.
    const struct {
        int frames;
        const char16_t* message;
    } cases[] = {
        {0, kM2},
        {-1, kM2},
        {0x10000000, kM2}, // 16 N is exactly 2^32
        {0x10000001, kM2}, // 16 N wraps to 16 bytes
        {0x40000001, kM2}, // even 4 N wraps, to one frame
        {static_cast<int>(DSBSIZE_MAX / 16) + 1, kM2},
    };
    for (const auto& c : cases) {
        relay.bufferSize = c.frames;
        messages.clear();
        EXPECT_FALSE(relay.StartRelay()) << c.frames;
        ASSERT_EQ(messages.size(), 1u) << c.frames;
        EXPECT_EQ(messages[0].text, c.message);
        // Stopping after each failed start makes the next iteration begin from Idle.
        relay.StopRelay();
        EXPECT_TRUE(relay.IsIdle());
    }
    // DSBSIZE_MAX / 16 frames gives a ring of at most DSBSIZE_MAX bytes, which the playback side
    // accepts.
    relay.bufferSize = static_cast<int>(DSBSIZE_MAX / 16);
    EXPECT_TRUE(relay.StartRelay()) << "the largest ring is served";
}

TEST_F(RelayTest, ACaptureDeviceWithASmallerMaximumFailsWithTheCaptureRingMessage) {
    // A capture device whose maximum is 4096 bytes. The 4112-byte rings pass on the playback side
    // and fail only at the capture ring, with kM4.
    backend.SetCaptureDevices({{std::nullopt, u"small", u"v", 4096}});
    relay.bufferSize = 257; // 4112-byte rings
    EXPECT_FALSE(relay.StartRelay());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, kM4);
    relay.StopRelay();
    EXPECT_TRUE(relay.IsIdle());
}

// Stopping an idle relay makes no backend call and never polls the running flag. After one
// completed stop, a second stop behaves the same way.
TEST_F(RelayTest, StopWhenIdleTouchesNothing) {
    relay.StopRelay();
    EXPECT_TRUE(backend.Calls().empty());
    EXPECT_EQ(relay.stopPolls, 0);

    ASSERT_TRUE(relay.StartRelay());
    relay.StopRelay();
    backend.ClearCalls();
    relay.stopPolls = 0;
    relay.StopRelay(); // a second stop is the same as none
    EXPECT_TRUE(backend.Calls().empty());
    EXPECT_EQ(relay.stopPolls, 0);
}

// The relay thread is held inside a capture lock while StopRelay runs: the rings are stopped
// capture first, and nothing is released until the thread has left its loop.
TEST_F(RelayTest, StopStopsCaptureFirstAndReleasesOnlyAfterTheRelayThreadHasLeft) {
    relay.bufferSize = 37;
    ASSERT_TRUE(relay.StartRelay());
    // Records the running flag at each release call. The check relies on the four release kinds
    // lying together in VirtualCall's order, ReleasePlaybackDevice through ReleaseCaptureBuffer.
    std::vector<bool> runningAtRelease;
    backend.SetObserver([&](const audio::VirtualCallRecord& r) {
        if (r.call >= VirtualCall::ReleasePlaybackDevice &&
            r.call <= VirtualCall::ReleaseCaptureBuffer)
            runningAtRelease.push_back(relay.m_bRelayRunning);
    });
    // Holding the capture lock parks the relay thread inside its loop after this block end.
    // StopRelay must then wait for it.
    backend.HoldCall(VirtualCall::LockCapture);
    ASSERT_TRUE(CaptureRing()->Advance(B()));
    ASSERT_TRUE(backend.WaitUntilHeld(std::chrono::seconds(5)));
    // Clearing the log leaves only the calls made from here on to compare, those of the stop and
    // of the held thread.
    backend.ClearCalls();

    // The held call is let go only after StopRelay has polled the flag three times. This shows the
    // stop waits for the thread instead of releasing under it.
    std::thread releaser([&] {
        while (relay.stopPolls < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        backend.ReleaseHeldCall();
    });
    relay.StopRelay();
    releaser.join();
    backend.SetObserver(nullptr);

    // The held thread's own capture lock and unlock are dropped, leaving only the stop and release
    // calls that StopRelay makes.
    std::vector<VirtualCall> engineCalls;
    for (const auto& r : backend.Calls())
        if (r.call != VirtualCall::LockCapture && r.call != VirtualCall::UnlockCapture)
            engineCalls.push_back(r.call);
    using C = VirtualCall;
    EXPECT_EQ(engineCalls,
              (std::vector<VirtualCall>{C::StopCapture, C::StopPlayback, C::ReleaseCaptureBuffer,
                                        C::ReleaseCaptureDevice, C::ReleasePlaybackBuffer,
                                        C::ReleasePlaybackDevice}));
    EXPECT_GE(relay.stopPolls, 3);
    // Each of the four releases saw the flag down, so none ran while the thread was still in its
    // loop.
    EXPECT_EQ(runningAtRelease, std::vector<bool>(4, false));
    EXPECT_TRUE(relay.IsIdle());
    EXPECT_EQ(relay.m_dwBlockBytes, 148u) << "the block size outlives the relay";
}

// The first start uses the default size and the second uses 37 frames. The block is recomputed to
// 148 bytes, the ring to 592 and the first notification to 147. None of the second start's handles
// is one of the first's, and two rings per start make four in all.
TEST_F(RelayTest, ASecondStartRecomputesTheBlockAndCreatesEverythingAfresh) {
    ASSERT_TRUE(relay.StartRelay());
    const std::vector<HANDLE> first = relay.Events();
    relay.StopRelay();
    relay.bufferSize = 37;
    ASSERT_TRUE(relay.StartRelay());
    EXPECT_EQ(relay.m_dwBlockBytes, 148u);
    EXPECT_EQ(PlaybackRing()->Size(), 592u);
    EXPECT_EQ(CaptureRing()->Notifications()[0].dwOffset, 147u);
    ASSERT_EQ(relay.m_arrEvents.GetSize(), 10);
    for (HANDLE h : relay.Events())
        EXPECT_EQ(std::find(first.begin(), first.end(), h), first.end());
    EXPECT_EQ(backend.Rings().size(), 4u);
}

// Three distinct device ids, set apart from the default entries, which carry no GUID.
constexpr GUID kMicrophone = {0x11, 0, 0, {1}};
constexpr GUID kHeadphones = {0x22, 0, 0, {2}};
constexpr GUID kSpeakers = {0x33, 0, 0, {3}};

TEST_F(RelayTest, OpensTheSelectedDevicesOrTheDefaults) {
    backend.SetPlaybackDevices(
        {{std::nullopt, u"Primary"}, {kSpeakers, u"Speakers"}, {kHeadphones, u"Headphones"}});
    backend.SetCaptureDevices({{std::nullopt, u"Primary"}, {kMicrophone, u"Microphone"}});
    // The expected indexes into the device lists. A null selection opens index 0, the entry with
    // no GUID, and a GUID opens the entry that carries it.
    const struct {
        LPCGUID input, output;
        std::size_t inputDevice, outputDevice;
    } cases[] = {
        {nullptr, nullptr, 0, 0},
        {&kMicrophone, &kHeadphones, 1, 2},
        {nullptr, &kSpeakers, 0, 1},
    };
    for (const auto& c : cases) {
        relay.input = c.input;
        relay.output = c.output;
        ASSERT_TRUE(relay.StartRelay());
        EXPECT_EQ(PlaybackRing()->DeviceIndex(), c.outputDevice);
        EXPECT_EQ(CaptureRing()->DeviceIndex(), c.inputDevice);
        relay.StopRelay();
    }
}

// The flag is up from before the relay thread exists until it has left its loop, so a stop
// that comes at once still waits for the thread.
TEST_F(RelayTest, TheRunningFlagIsUpAsSoonAsStartReturns) {
    // Repeated so that a start returning before the flag is raised, racing the new thread, has
    // many chances to show.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(relay.StartRelay());
        EXPECT_TRUE(relay.m_bRelayRunning);
        relay.StopRelay();
        EXPECT_FALSE(relay.m_bRelayRunning);
    }
}

} // namespace
} // namespace ferrotone::testing
