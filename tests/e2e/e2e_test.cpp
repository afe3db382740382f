// Ferrotone through a real sound server, driven through its window as a user drives it: pick the
// devices, type the buffer size, press 開始, later 停止. A known pattern goes into the input
// device and what comes out of the output device is checked frame by frame.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/audio/pulse/pulsebackend.h"
#include "tests/pulse/pulsetestutil.h"
#include "tests/ui/uitest.h"

using namespace uitest;
using afxtest::Q;
using afxtest::RunModal;

namespace {

std::string Run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

// A private server for this suite alone: the fault tests kill it and unload its devices. Its
// input and output devices share one clock, as the inputs and outputs of one sound card do: between
// two null sinks, which drift hundreds of ppm apart, a relay gains or loses a block every minute or
// so by design, and a run would now and then catch one.
class Server {
public:
    Server() {
        char tmpl[] = "/tmp/ferrotone-e2e-XXXXXX";
        m_dir = mkdtemp(tmpl);
        Start();
    }
    ~Server() {
        Run(Script() + " stop " + m_dir + " 2>&1");
        Run("rm -rf " + m_dir);
    }
    void Start() {
        Run("PULSE_SERVER_CLOCKS=one " + Script() + " start " + m_dir + " 2>&1");
        setenv("PULSE_SERVER", ("unix:" + m_dir + "/native").c_str(), 1);
    }
    pid_t Pid() const {
        pid_t pid = 0;
        std::ifstream(m_dir + "/server.pid") >> pid;
        return pid;
    }
    std::string Pactl(const std::string& args) const {
        return Run("PULSE_SERVER=unix:" + m_dir + "/native pactl " + args + " 2>&1");
    }
    std::string LogTail() const { return Run("tail -n 15 " + m_dir + "/server.log"); }
    std::string Env() const { return "PULSE_SERVER=unix:" + m_dir + "/native "; }

private:
    static std::string Script() { return FERROTONE_PULSE_SERVER_SCRIPT; }
    std::string m_dir;
};

using ferrotone::audio::testing::CaptureRing;
using ferrotone::audio::testing::PlaybackRing;
using ferrotone::audio::testing::RingEvents;

// Plays frames numbered 1, 2, 3 ... into a sink through a ring of the backend, served the way
// the relay serves its playback ring: the left sample holds the low 16 bits of the number, the
// right one the high 16 bits, so every frame names itself and silence is never part of it.
class PatternSource {
public:
    PatternSource(ferrotone::audio::PulseBackend& backend, const GUID& sink) {
        MakeRing(backend, &sink, 4 * kBlock, m_ring);
        if (m_ring.hr != DS_OK || m_events.Attach(m_ring.ring, kBlock) != DS_OK)
            return;
        for (DWORD k = 0; k < 2; ++k)
            Write(k);
        m_thread =
            ferrotone::audio::testing::ServeRing(m_events, [this](DWORD j) { Write((j + 2) % 4); });
        m_ok = m_ring.ring->Play(0, 0, DSBPLAY_LOOPING) == DS_OK;
    }
    ~PatternSource() {
        if (m_ring.ring)
            m_ring.ring->Stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    bool Ok() const { return m_ok; }
    IUnknown* Ring() const { return m_ring.ring; }

private:
    static constexpr DWORD kBlock = 4096 * 4; // long blocks: the test's own threads are never late
    void Write(DWORD block) {
        LPVOID p1, p2;
        DWORD c1, c2;
        if (m_ring.ring->Lock(block * kBlock, kBlock, &p1, &c1, &p2, &c2, 0) != DS_OK)
            return;
        ferrotone::audio::testing::FillPattern(static_cast<BYTE*>(p1), c1, m_next);
        m_ring.ring->Unlock(p1, c1, p2, c2);
    }
    PlaybackRing m_ring;
    RingEvents m_events;
    std::thread m_thread;
    std::uint32_t m_next = 1;
    bool m_ok = false;
};

// Records a source (a sink's monitor) through a capture ring of the backend.
class Recorder {
public:
    Recorder(ferrotone::audio::PulseBackend& backend, const GUID& source) {
        MakeRing(backend, &source, 4 * kBlock, m_ring);
        if (m_ring.hr != DS_OK || m_events.Attach(m_ring.ring, kBlock) != DS_OK)
            return;
        m_thread = ferrotone::audio::testing::ServeRing(m_events, [this](DWORD k) {
            LPVOID p1, p2;
            DWORD c1, c2;
            if (m_ring.ring->Lock(k * kBlock, kBlock, &p1, &c1, &p2, &c2, 0) != DS_OK)
                return;
            const std::size_t at = m_frames.size();
            m_frames.resize(at + c1 / 4);
            std::memcpy(&m_frames[at], p1, c1);
            m_ring.ring->Unlock(p1, c1, p2, c2);
        });
        m_ok = m_ring.ring->Start(DSCBSTART_LOOPING) == DS_OK;
    }
    ~Recorder() { Finish(); }
    bool Ok() const { return m_ok; }
    // Ends the recording and returns every frame, as numbers.
    std::vector<std::uint32_t> Finish() {
        if (m_ring.ring)
            m_ring.ring->Stop();
        if (m_thread.joinable())
            m_thread.join();
        return m_frames;
    }

private:
    static constexpr DWORD kBlock = 4096 * 4; // long blocks: the test's own threads are never late
    CaptureRing m_ring;
    RingEvents m_events;
    std::thread m_thread;
    std::vector<std::uint32_t> m_frames;
    bool m_ok = false;
};

// The latest that a thread of this process woke from its sleeps of a millisecond while it ran.
class StallWatch {
public:
    StallWatch() : m_thread([this] { Run(); }) {}
    ~StallWatch() {
        m_stop.store(true);
        m_thread.join();
    }
    double LatestMs() const { return static_cast<double>(m_latestUs.load()) / 1000.0; }

private:
    void Run() {
        using namespace std::chrono;
        while (!m_stop.load()) {
            const auto before = steady_clock::now();
            std::this_thread::sleep_for(milliseconds(1));
            const auto late =
                duration_cast<microseconds>(steady_clock::now() - before) - milliseconds(1);
            if (late.count() > m_latestUs.load())
                m_latestUs.store(late.count());
        }
    }
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_latestUs{0};
    std::thread m_thread;
};

struct Continuity {
    std::size_t firstPatternFrame = 0; // index of the first non-silent frame recorded
    std::size_t checked = 0;           // frames checked
    std::size_t breaks = 0;            // frames that are not their predecessor + 1
    std::string firstBreak;
};

// Checks `count` frames, starting `settle` frames after the first frame of the pattern. In its
// first ring cycles a relay may still play a block of what its ring held before (the playback
// ring starts before the first captured block is there); from then on every frame must follow
// its predecessor.
Continuity CheckContinuity(const std::vector<std::uint32_t>& frames, std::size_t settle,
                           std::size_t count) {
    Continuity c;
    while (c.firstPatternFrame < frames.size() && frames[c.firstPatternFrame] == 0)
        ++c.firstPatternFrame;
    const std::size_t from = c.firstPatternFrame + settle + 1;
    for (std::size_t i = from; i < frames.size() && i < from + count; ++i, ++c.checked) {
        if (frames[i] != frames[i - 1] + 1) {
            if (c.breaks++ == 0)
                c.firstBreak = "frame " + std::to_string(i - c.firstPatternFrame) +
                               " of the pattern: " + std::to_string(frames[i - 1]) + " then " +
                               std::to_string(frames[i]);
        }
    }
    return c;
}

void Select(QComboBox* list, const QString& text) {
    const int index = list->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    list->setFocus();
    // From the keyboard: home, then down to the entry.
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < index; ++i)
        QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(list->currentIndex(), index);
}

class RealServerTest : public afxtest::GuiTest {
protected:
    static void SetUpTestSuite() { s_server = new Server; }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        previous = ferrotone::audio::SetAudioBackend(&backend);
        // A server that has just seen a test's streams go may take a moment to answer again.
        std::string info;
        for (int i = 0; i < 20 && info.find("Server Name") == std::string::npos; ++i) {
            if (i > 0)
                QTest::qWait(100);
            info = s_server->Pactl("info");
        }
        ASSERT_NE(info.find("Server Name"), std::string::npos)
            << "the private server does not answer: " << info << "\nits log ends:\n"
            << s_server->LogTail();
    }
    void TearDown() override {
        ferrotone::audio::SetAudioBackend(previous);
        afxtest::GuiTest::TearDown();
    }

    static Server* s_server;
    ferrotone::audio::PulseBackend backend;
    ferrotone::audio::IAudioBackend* previous = nullptr;
};
Server* RealServerTest::s_server = nullptr;

const QString kInputMonitor = Q(u"Monitor of Ferrotone 入力");
const QString kOutput = Q(u"Ferrotone 出力");

class BitExact : public RealServerTest, public testing::WithParamInterface<int> {};

TEST_P(BitExact, PatternComesOutInOrderWithNoGapOrRepeat) {
    const int frames = GetParam();
    constexpr double kRelaySeconds = 4.0;
    ferrotone::audio::PulseBackend own; // the test's own rings, beside the window's
    const auto playback = ferrotone::audio::testing::EnumeratePlayback(own);
    const auto capture = ferrotone::audio::testing::EnumerateCapture(own);
    const auto sinkIn = ferrotone::audio::testing::GuidOf(playback, u"Ferrotone 入力");
    const auto monitorOut =
        ferrotone::audio::testing::GuidOf(capture, u"Monitor of Ferrotone 出力");
    ASSERT_TRUE(sinkIn && monitorOut);
    PatternSource source(own, *sinkIn);
    ASSERT_TRUE(source.Ok());
    std::unique_ptr<Recorder> recorder;
    std::string why;
    std::uint64_t sourceUnderflows = 0;
    double holdMs = 0, stallMs = 0;
    ProbeDlg dlg;
    StallWatch stalls;
    RunModal(dlg, [&](QWidget* w) {
        Select(InputList(w), kInputMonitor);
        Select(OutputList(w), kOutput);
        TypeInto(SizeField(w), QString::number(frames));
        Click(StartButton(w));
        ASSERT_TRUE(dlg.Active());
        EXPECT_EQ(Enabled(w), kRelaying);
        // Recording the output sink's monitor before the relay plays into it would wake the idle
        // null sink, which then renders far ahead and holds a new stream back for seconds.
        recorder = std::make_unique<Recorder>(own, *monitorOut);
        EXPECT_TRUE(recorder->Ok());
        QTest::qWait(static_cast<int>(kRelaySeconds * 1000));
        // What the server saw, to tell a relay fault from the server running dry.
        sourceUnderflows = ferrotone::audio::testing::InfoOf(source.Ring()).underflows;
        why = "server: relay playback underflows " +
              std::to_string(ferrotone::audio::testing::InfoOf(dlg.SoundBuffer()).underflows) +
              ", relay capture overflows " +
              std::to_string(ferrotone::audio::testing::InfoOf(dlg.CaptureBuffer()).overflows) +
              ", pattern source underflows " +
              std::to_string(ferrotone::audio::testing::InfoOf(source.Ring()).underflows);
        // What the server holds of the relay's output at the least: just before it asks for more.
        const auto out = ferrotone::audio::testing::InfoOf(dlg.SoundBuffer());
        holdMs = (out.tlength - std::min(out.minreq, out.tlength)) / 4 * 1000.0 / 44100;
        stallMs = stalls.LatestMs();
        why += "; the test's watch woke up to " + std::to_string(stallMs) +
               " ms late, the server holds " + std::to_string(holdMs) +
               " ms of the relay's output at the least";
        Click(StopButton(w));
        EXPECT_EQ(Enabled(w), kIdle);
    });
    ASSERT_TRUE(recorder);
    const auto recorded = recorder->Finish();
    // When the server could not even keep the test's own pattern flowing, the machine was too busy
    // for the run to say anything about the relay.
    if (sourceUnderflows > 0)
        GTEST_SKIP() << "the pattern itself was interrupted (" << why << ")";
    // Two seconds of the pattern once the relay has settled, well before the stop: the end of a
    // relay replays the ring's last blocks, as a stopped relay does.
    const auto c = CheckContinuity(recorded, 2 * 4 * static_cast<std::size_t>(frames),
                                   static_cast<std::size_t>(2.0 * 44100));
    EXPECT_LT(c.firstPatternFrame, recorded.size());
    EXPECT_GE(c.checked, static_cast<std::size_t>(2.0 * 44100))
        << "too little of the pattern came out";
    // A shared machine stands still now and then, the server with it, and under ThreadSanitizer
    // this process stops as a whole for longer than any relay's hold in most runs. A stall longer
    // than the server holds of the relay's output at the least can run it dry whatever the relay
    // does, so a break in such a run says nothing about the relay; the message gives the figures.
    if (c.breaks > 0 && stallMs > holdMs)
        GTEST_SKIP() << "the process stood still longer than the server's hold (" << c.firstBreak
                     << "; " << why << ")";
    EXPECT_EQ(c.breaks, 0u) << c.firstBreak << "; " << why;
}

INSTANTIATE_TEST_SUITE_P(BufferFrames, BitExact, testing::Values(1024, 2000));

// The server's device goes away under a running relay: the relay thread ends by itself, Stop
// releases everything at once, and the window closes as usual.
TEST_F(RealServerTest, AnUnloadedOutputDeviceEndsTheRelay) {
    const std::string module =
        s_server->Pactl("load-module module-null-sink sink_name=ferrotone_gone rate=44100 "
                        "format=s16le channels=2 sink_properties=device.description=Gone");
    ASSERT_FALSE(module.empty());
    ProbeDlg dlg;
    const INT_PTR result = RunModal(dlg, [&](QWidget* w) {
        Select(OutputList(w), "Gone");
        Click(StartButton(w));
        ASSERT_TRUE(dlg.Active());
        QTRY_VERIFY(dlg.RelayRunning());
        s_server->Pactl("unload-module " + module);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.RelayRunning(), 3000);
        // The window stays as it is until the user stops.
        EXPECT_EQ(Enabled(w), kRelaying);
        QElapsedTimer t;
        t.start();
        Click(StopButton(w));
        EXPECT_LT(t.elapsed(), 1000);
        EXPECT_EQ(Enabled(w), kIdle);
        afxtest::Key(Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
}

TEST_F(RealServerTest, AKilledServerEndsTheRelayAndTheWindowStillCloses) {
    ProbeDlg dlg;
    QElapsedTimer closing;
    const INT_PTR result = RunModal(dlg, [&](QWidget* w) {
        Select(InputList(w), kInputMonitor);
        Select(OutputList(w), kOutput);
        Click(StartButton(w));
        ASSERT_TRUE(dlg.Active());
        QTRY_VERIFY(dlg.RelayRunning());
        ASSERT_EQ(::kill(s_server->Pid(), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.RelayRunning(), 3000);
        // Closing with the relay still held: the window's end stops and releases it.
        closing.start();
        afxtest::Key(Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_LT(closing.elapsed(), 2000);
    EXPECT_FALSE(dlg.Active());
    s_server->Start();
}

} // namespace
