// The device lists and device creation against the private server's null sinks.
#include <gtest/gtest.h>

#include <set>

#include "tests/pulse/pulsetestutil.h"
#include "tests/support/guidtext.h"

namespace ferrotone::audio::testing {
namespace {

// Fixture for tests that need the private server and its null sinks. SetUp fails each test at
// once, with the reason PrivateServer gives, when that server cannot be had, and gtest then skips
// the test body.
class PulseEnumeration : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (PrivateServer(&why).empty())
            GTEST_FAIL() << why;
    }
    // Constructed with the fixture, before SetUp checks the server; each test gets a fresh
    // backend.
    PulseBackend backend;
};

TEST_F(PulseEnumeration, EachListBeginsWithItsDefaultEntryAndHasNoOther) {
    const auto playback = EnumeratePlayback(backend);
    const auto capture = EnumerateCapture(backend);
    // Both lists must be non-empty before entry 0 is read below.
    ASSERT_FALSE(playback.empty());
    ASSERT_FALSE(capture.empty());
    // The default entry carries no identifier, which is why creation with a null identifier later
    // in this file opens the server's default. Every entry after it must carry one.
    EXPECT_FALSE(playback[0].guid.has_value());
    EXPECT_EQ(playback[0].description, u"既定の再生デバイス");
    EXPECT_FALSE(capture[0].guid.has_value());
    EXPECT_EQ(capture[0].description, u"既定の録音デバイス");
    for (size_t i = 1; i < playback.size(); ++i)
        EXPECT_TRUE(playback[i].guid.has_value()) << Narrow(playback[i].description);
    for (size_t i = 1; i < capture.size(); ++i)
        EXPECT_TRUE(capture[i].guid.has_value()) << Narrow(capture[i].description);
}

TEST_F(PulseEnumeration, ListsEverySinkAndEverySourceMonitorsIncluded) {
    std::vector<std::u16string> playback, capture;
    for (const auto& e : EnumeratePlayback(backend))
        playback.push_back(e.description);
    for (const auto& e : EnumerateCapture(backend))
        capture.push_back(e.description);
    // The descriptions as the server holds them, UTF-8 turned into the program's wide strings.
    const std::vector<std::u16string> expectedPlayback = {u"既定の再生デバイス", u"Ferrotone 入力",
                                                          u"Ferrotone 出力", u"Ferrotone 予備"};
    const std::vector<std::u16string> expectedCapture = {
        u"既定の録音デバイス", u"Monitor of Ferrotone 入力", u"Monitor of Ferrotone 出力",
        u"Monitor of Ferrotone 予備"};
    EXPECT_EQ(playback, expectedPlayback);
    EXPECT_EQ(capture, expectedCapture);
}

TEST_F(PulseEnumeration, IdentifiersAreTheSameAtEveryEnumerationAndAllDistinct) {
    const auto first = EnumeratePlayback(backend);
    const auto firstCapture = EnumerateCapture(backend);
    const auto second = EnumeratePlayback(backend);
    const auto secondCapture = EnumerateCapture(backend);
    // Equal sizes let the second enumeration be indexed with the first's positions.
    ASSERT_EQ(first.size(), second.size());
    ASSERT_EQ(firstCapture.size(), secondCapture.size());
    // One set across both directions, so a sink's identifier must also differ from every source's.
    std::set<std::string> seen;
    for (size_t i = 1; i < first.size(); ++i) {
        ASSERT_TRUE(first[i].guid && second[i].guid);
        EXPECT_EQ(GuidText(*first[i].guid), GuidText(*second[i].guid));
        EXPECT_TRUE(seen.insert(GuidText(*first[i].guid)).second);
    }
    for (size_t i = 1; i < firstCapture.size(); ++i) {
        ASSERT_TRUE(firstCapture[i].guid && secondCapture[i].guid);
        EXPECT_EQ(GuidText(*firstCapture[i].guid), GuidText(*secondCapture[i].guid));
        EXPECT_TRUE(seen.insert(GuidText(*firstCapture[i].guid)).second);
    }
    // With the four-entry lists of the previous test this is 3 + 3 = 6 distinct identifiers, the
    // two default entries left out.
    EXPECT_EQ(seen.size(), first.size() - 1 + firstCapture.size() - 1);
}

// Each entry's identifier opens the device it names, and no other.
TEST_F(PulseEnumeration, CreationOnEachEntryOpensThatDevice) {
    // Which list to search, the description to find in it, and the device name the created ring
    // must report. The default entries expect the server's default sink and source, which
    // DefaultEntryFollowsTheServersDefault sets back to these names.
    struct Case {
        bool capture;
        std::u16string description;
        std::string serverName;
    };
    const Case cases[] = {
        {false, u"既定の再生デバイス", "ferrotone_out"},
        {false, u"Ferrotone 入力", "ferrotone_in"},
        {false, u"Ferrotone 出力", "ferrotone_out"},
        {false, u"Ferrotone 予備", "ferrotone_spare"},
        {true, u"既定の録音デバイス", "ferrotone_in.monitor"},
        {true, u"Monitor of Ferrotone 入力", "ferrotone_in.monitor"},
        {true, u"Monitor of Ferrotone 出力", "ferrotone_out.monitor"},
        {true, u"Monitor of Ferrotone 予備", "ferrotone_spare.monitor"},
    };
    const auto playback = EnumeratePlayback(backend);
    const auto capture = EnumerateCapture(backend);
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.description));
        const auto& list = c.capture ? capture : playback;
        bool found = false;
        for (const auto& e : list) {
            if (e.description != c.description)
                continue;
            found = true;
            // A null identifier for the default entry, so creation goes to the server's default.
            const GUID* pGuid = e.guid ? &*e.guid : nullptr;
            if (c.capture) {
                CaptureRing r;
                // The relay format has 4-byte frames at 44100 Hz, so 1764 bytes is 441 frames, or
                // 10 ms, and the ring holds four such blocks.
                MakeRing(backend, pGuid, 4 * 1764, r);
                ASSERT_EQ(r.hr, DS_OK);
                EXPECT_EQ(InfoOf(r.ring).deviceName, c.serverName);
            } else {
                PlaybackRing r;
                MakeRing(backend, pGuid, 4 * 1764, r);
                ASSERT_EQ(r.hr, DS_OK);
                EXPECT_EQ(InfoOf(r.ring).deviceName, c.serverName);
            }
        }
        // A description absent from the list fails here rather than passing with no check made.
        EXPECT_TRUE(found);
    }
}

TEST_F(PulseEnumeration, AnIdentifierOfNoDeviceOfThatDirectionFailsTheCreation) {
    const auto playback = EnumeratePlayback(backend);
    const auto capture = EnumerateCapture(backend);
    ASSERT_GE(playback.size(), 2u);
    ASSERT_GE(capture.size(), 2u);
    // An identifier that no enumeration handed out.
    const GUID unknown = {0x12345678, 0x9abc, 0x5def, {0x80, 1, 2, 3, 4, 5, 6, 7}};
    // The out pointer is preset to a non-null dummy, so the next check shows that a failed
    // creation writes nullptr back.
    LPDIRECTSOUND8 ds = reinterpret_cast<LPDIRECTSOUND8>(1);
    EXPECT_EQ(backend.CreatePlaybackDevice(&unknown, &ds), DSERR_NODRIVER);
    EXPECT_EQ(ds, nullptr);
    LPDIRECTSOUNDCAPTURE8 dsc = reinterpret_cast<LPDIRECTSOUNDCAPTURE8>(1);
    EXPECT_EQ(backend.CreateCaptureDevice(&unknown, &dsc), DSERR_NODRIVER);
    EXPECT_EQ(dsc, nullptr);
    // A sink's identifier names no source and a source's no sink.
    EXPECT_EQ(backend.CreateCaptureDevice(&*playback[1].guid, &dsc), DSERR_NODRIVER);
    EXPECT_EQ(backend.CreatePlaybackDevice(&*capture[1].guid, &ds), DSERR_NODRIVER);
}

// Both devices answer for IUnknown with themselves (one more reference) and for nothing else.
TEST_F(PulseEnumeration, DevicesOfferOnlyIUnknownBesideTheirOwnInterface) {
    LPDIRECTSOUND8 ds = nullptr;
    ASSERT_EQ(backend.CreatePlaybackDevice(nullptr, &ds), DS_OK);
    LPDIRECTSOUNDCAPTURE8 dsc = nullptr;
    ASSERT_EQ(backend.CreateCaptureDevice(nullptr, &dsc), DS_OK);
    // Both devices are cast to IUnknown so one loop can check each of them.
    for (IUnknown* device : {static_cast<IUnknown*>(ds), static_cast<IUnknown*>(dsc)}) {
        LPVOID pv = reinterpret_cast<LPVOID>(1);
        EXPECT_EQ(device->QueryInterface(IID_IUnknown, &pv), DS_OK);
        EXPECT_EQ(pv, static_cast<LPVOID>(device));
        // A count of 1 shows the query added exactly one reference to the creation's. The Release
        // at 333 then drops the creation's reference to 0, freeing each device inside the loop.
        EXPECT_EQ(device->Release(), 1u); // the reference the query added
        // The dummy is reset so the test can see that E_NOINTERFACE clears the out pointer.
        pv = reinterpret_cast<LPVOID>(1);
        EXPECT_EQ(device->QueryInterface(IID_IDirectSoundNotify, &pv), E_NOINTERFACE);
        EXPECT_EQ(pv, nullptr);
        EXPECT_EQ(device->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
        EXPECT_EQ(device->Release(), 0u);
    }
}

// The default entry is the server's default when the ring is made, not when the list was filled.
TEST_F(PulseEnumeration, DefaultEntryFollowsTheServersDefault) {
    // The defaults are switched before the rings are made and switched back right after, before
    // any assert can end the test. The rings must still report the spare devices, so each ring
    // keeps the device chosen when it was made.
    ASSERT_EQ(Pactl("set-default-sink ferrotone_spare").status, 0);
    ASSERT_EQ(Pactl("set-default-source ferrotone_spare.monitor").status, 0);
    PlaybackRing p;
    MakeRing(backend, nullptr, 4 * 1764, p);
    CaptureRing c;
    MakeRing(backend, nullptr, 4 * 1764, c);
    Pactl("set-default-sink ferrotone_out");
    Pactl("set-default-source ferrotone_in.monitor");
    ASSERT_EQ(p.hr, DS_OK);
    ASSERT_EQ(c.hr, DS_OK);
    EXPECT_EQ(InfoOf(p.ring).deviceName, "ferrotone_spare");
    EXPECT_EQ(InfoOf(c.ring).deviceName, "ferrotone_spare.monitor");
}

// The rings are made in the relay format by MakeRing; their devices are then asked for further
// buffers in each format.
TEST_F(PulseEnumeration, RingsRefuseEveryFormatButTheRelays) {
    struct Case {
        const char* what;
        WORD channels;
        DWORD rate;
        WORD bits;
        HRESULT expected;
    };
    const Case cases[] = {
        {"relay format", 2, 44100, 16, DS_OK},     {"mono", 1, 44100, 16, DSERR_BADFORMAT},
        {"48 kHz", 2, 48000, 16, DSERR_BADFORMAT}, {"8-bit", 2, 44100, 8, DSERR_BADFORMAT},
        {"24-bit", 2, 44100, 24, DSERR_BADFORMAT},
    };
    PlaybackRing p;
    MakeRing(backend, nullptr, 4 * 1764, p);
    CaptureRing c;
    MakeRing(backend, nullptr, 4 * 1764, c);
    ASSERT_EQ(p.hr, DS_OK);
    ASSERT_EQ(c.hr, DS_OK);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        WAVEFORMATEX wfx{};
        wfx.wFormatTag = WAVE_FORMAT_PCM;
        wfx.nChannels = k.channels;
        wfx.nSamplesPerSec = k.rate;
        wfx.wBitsPerSample = k.bits;
        // Each format is kept self-consistent, so only the named field differs. For the relay
        // format that is 2 × 16 / 8 = 4 bytes a frame and 176400 bytes a second.
        wfx.nBlockAlign = static_cast<WORD>(k.channels * k.bits / 8);
        wfx.nAvgBytesPerSec = k.rate * wfx.nBlockAlign;
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        // 12000 bytes is whole frames for every case: 3000 frames at 4 bytes, 6000 at 2, 2000 at 6
        // for 24-bit stereo.
        d.dwBufferBytes = 12 * 1000;
        d.lpwfxFormat = &wfx;
        COwningRef<IDirectSoundBuffer> ring;
        EXPECT_EQ(p.device->CreateSoundBuffer(&d, ring.Receive(), nullptr), k.expected);
        // A buffer must come back exactly when the call succeeds, and none on refusal.
        EXPECT_EQ(ring.Get() != nullptr, k.expected == DS_OK);
        DSCBUFFERDESC dc{};
        dc.dwSize = sizeof dc;
        dc.dwBufferBytes = 12 * 1000;
        dc.lpwfxFormat = &wfx;
        COwningRef<IDirectSoundCaptureBuffer> cring;
        EXPECT_EQ(c.device->CreateCaptureBuffer(&dc, cring.Receive(), nullptr), k.expected);
        EXPECT_EQ(cring.Get() != nullptr, k.expected == DS_OK);
    }
}

} // namespace
} // namespace ferrotone::audio::testing
