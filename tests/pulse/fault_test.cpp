// Faults: no server, a server that never answers, a device unloaded under a running ring, and a
// server killed under running rings. Nothing may hang and every ring must stop by itself.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <thread>

#include "platform/kernel/event.h"
#include "tests/pulse/pulsetestutil.h"

namespace ferrotone::audio::testing {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Points the backend at another server for one test, and back at the private one after it.
class ServerOverride {
public:
    explicit ServerOverride(const std::string& server) {
        if (const char* old = std::getenv("PULSE_SERVER"))
            m_old = old;
        ::setenv("PULSE_SERVER", server.c_str(), 1);
    }
    ~ServerOverride() { ::setenv("PULSE_SERVER", m_old.c_str(), 1); }

private:
    std::string m_old;
};

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/ferrotone-pulse-XXXXXX";
        const char* d = ::mkdtemp(tmpl);
        m_path = d ? d : "";
    }
    ~TempDir() {
        if (!m_path.empty())
            RunCommand("rm -rf '" + m_path + "'");
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// The creations and lists when nothing answers: each creation fails at once, each list holds
// its default entry alone.
void ExpectNothingOffered(PulseBackend& backend, double maxMs) {
    const auto t0 = Clock::now();
    const auto playback = EnumeratePlayback(backend);
    const auto capture = EnumerateCapture(backend);
    EXPECT_LT(MsSince(t0), 2 * maxMs);
    ASSERT_EQ(playback.size(), 1u);
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_FALSE(playback[0].guid.has_value());
    EXPECT_FALSE(capture[0].guid.has_value());

    const GUID some = {0x12345678, 0x9abc, 0x5def, {0x80, 1, 2, 3, 4, 5, 6, 7}};
    for (LPCGUID pGuid : {static_cast<LPCGUID>(nullptr), &some}) {
        LPDIRECTSOUND8 ds = reinterpret_cast<LPDIRECTSOUND8>(1);
        auto t = Clock::now();
        EXPECT_EQ(backend.CreatePlaybackDevice(pGuid, &ds), DSERR_NODRIVER);
        EXPECT_LT(MsSince(t), maxMs);
        EXPECT_EQ(ds, nullptr);
        LPDIRECTSOUNDCAPTURE8 dsc = reinterpret_cast<LPDIRECTSOUNDCAPTURE8>(1);
        t = Clock::now();
        EXPECT_EQ(backend.CreateCaptureDevice(pGuid, &dsc), DSERR_NODRIVER);
        EXPECT_LT(MsSince(t), maxMs);
        EXPECT_EQ(dsc, nullptr);
    }
}

TEST(PulseFaults, WithoutAServerCreationsFailAtOnceAndOnlyDefaultsAreListed) {
    TempDir dir;
    ServerOverride server("unix:" + dir.Path() + "/no-such-socket");
    PulseBackend backend;
    ExpectNothingOffered(backend, 1000.0);
}

// A socket that takes the connection and never says a word: only the time-out ends the wait.
TEST(PulseFaults, AServerThatNeverAnswersCostsTheTimeOutAndNoMore) {
    TempDir dir;
    const std::string path = dir.Path() + "/mute";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 16), 0);
    ServerOverride server("unix:" + path);
    PulseBackendOptions options;
    options.timeout = std::chrono::milliseconds(300);
    PulseBackend backend(options);
    ExpectNothingOffered(backend, 1000.0);
    ::close(fd);
}

struct RunningPair {
    PlaybackRing p;
    CaptureRing c;
    RingEvents pe, ce;
};

// Both rings of a relay on one sink and its monitor, running.
void StartPair(PulseBackend& backend, const std::u16string& sink, RunningPair& r) {
    const auto playback = EnumeratePlayback(backend);
    const auto capture = EnumerateCapture(backend);
    const auto sinkGuid = GuidOf(playback, sink);
    const auto monitorGuid = GuidOf(capture, u"Monitor of " + sink);
    ASSERT_TRUE(sinkGuid.has_value());
    ASSERT_TRUE(monitorGuid.has_value());
    constexpr DWORD B = 441 * 4;
    MakeRing(backend, &*sinkGuid, 4 * B, r.p);
    MakeRing(backend, &*monitorGuid, 4 * B, r.c);
    ASSERT_EQ(r.p.hr, DS_OK);
    ASSERT_EQ(r.c.hr, DS_OK);
    ASSERT_EQ(r.pe.Attach(r.p.ring, B), DS_OK);
    ASSERT_EQ(r.ce.Attach(r.c.ring, B), DS_OK);
    ASSERT_EQ(r.c.ring->Start(DSCBSTART_LOOPING), DS_OK);
    ASSERT_EQ(r.p.ring->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // Running for real: the first block event of each ring has come.
    ASSERT_EQ(WaitForSingleObject(r.pe.Handles()[0], 3000), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(r.ce.Handles()[0], 3000), WAIT_OBJECT_0);
}

// After the loss: both stop events within a second, and every later call fails or is harmless.
void ExpectLost(RunningPair& r) {
    const auto t0 = Clock::now();
    EXPECT_EQ(WaitForSingleObject(r.pe.Stop(), 1000), WAIT_OBJECT_0) << "playback did not stop";
    EXPECT_EQ(WaitForSingleObject(r.ce.Stop(), 1000), WAIT_OBJECT_0) << "capture did not stop";
    std::printf("note: stop events %.0f ms after the loss was caused\n", MsSince(t0));
    LPVOID p1 = reinterpret_cast<LPVOID>(1), p2 = nullptr;
    DWORD c1 = 1, c2 = 0;
    EXPECT_EQ(r.p.ring->Lock(0, 4, &p1, &c1, &p2, &c2, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(p1, nullptr);
    EXPECT_EQ(r.c.ring->Lock(0, 4, &p1, &c1, &p2, &c2, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(r.p.ring->Play(0, 0, DSBPLAY_LOOPING), DSERR_BUFFERLOST);
    EXPECT_EQ(r.c.ring->Start(DSCBSTART_LOOPING), DSERR_BUFFERLOST);
    // The relay's own Stop and release, which must be prompt.
    const auto t1 = Clock::now();
    EXPECT_EQ(r.c.ring->Stop(), DS_OK);
    EXPECT_EQ(r.p.ring->Stop(), DS_OK);
    r.c.ring.Release();
    r.c.device.Release();
    r.p.ring.Release();
    r.p.device.Release();
    EXPECT_LT(MsSince(t1), 500.0);
}

TEST(PulseFaults, AnUnloadedDeviceStopsItsRingsAndLaterCallsFailAsLost) {
    std::string why;
    if (PrivateServer(&why).empty())
        GTEST_FAIL() << why;
    const CommandResult load =
        Pactl("load-module module-null-sink sink_name=ferrotone_gone rate=44100 format=s16le "
              "channels=2 sink_properties=device.description=Gone");
    ASSERT_EQ(load.status, 0) << load.output;
    const std::string module = load.output.substr(0, load.output.find_first_of("\r\n"));
    struct Unload {
        std::string module;
        bool done = false;
        ~Unload() {
            if (!done)
                Pactl("unload-module " + module);
        }
    } unload{module};

    PulseBackend backend;
    RunningPair r;
    StartPair(backend, u"Gone", r);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(Pactl("unload-module " + module).status, 0);
    unload.done = true;
    ExpectLost(r);
}

TEST(PulseFaults, AKilledServerStopsBothRingsWithoutAHang) {
    TempDir dir;
    const CommandResult start =
        RunCommand(std::string(FERROTONE_PULSE_SERVER_SCRIPT) + " start " + dir.Path());
    ASSERT_EQ(start.status, 0) << start.output;
    struct Stop {
        std::string dir;
        ~Stop() { RunCommand(std::string(FERROTONE_PULSE_SERVER_SCRIPT) + " stop " + dir); }
    } stop{dir.Path()};
    pid_t pid = 0;
    std::ifstream(dir.Path() + "/server.pid") >> pid;
    ASSERT_GT(pid, 0);

    ServerOverride server("unix:" + dir.Path() + "/native");
    PulseBackend backend;
    RunningPair r;
    StartPair(backend, u"Ferrotone 入力", r);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ExpectLost(r);
    // And the lists are back to the defaults alone.
    ExpectNothingOffered(backend, 1000.0);
}

} // namespace
} // namespace ferrotone::audio::testing
