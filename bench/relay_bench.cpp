// relay_bench: Ferrotone's relay without its window. The real engine (CRelayEngine's StartRelay,
// relay thread and StopRelay) on the real PulseAudio backend, between the devices named on the
// command line, for a fixed time or until SIGTERM or SIGINT.
//
//   relay_bench --frames N [--seconds S] [--capture SOURCE] [--playback SINK]
//               [--chunk-divisor N] [--chunk-min-us US] [--chunk-max-us US]
//               [--playback-extra-us US] [--margin-us US] [--path-extra-us US]
//               [--playback-lead-us US] [--budget-extra-us US] [--budget-reserve-us US]
//               [--capture-margin-us US] [--request-allowance-percent N]
//               [--request-late-us US] [--start-skew-us US]
//
// The options from --chunk-divisor on replace the backend's own figures (PulseBufferTuning), for
// trying others.
//
// Prints "relaying pid=<pid>" once both rings run, then, when it stops, key=value lines: what
// the server granted each ring and the latency it reported for it, averaged over the run, and the
// underflows and overflows it counted. The window adds nothing on the way of the audio: it only
// supplies the buffer size and the two selections, which the hooks below supply instead.
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/options.h"
#include "engine/relayengine.h"
#include "platform/audio/deviceid.h"
#include "platform/audio/dsound.h"
#include "platform/audio/pulse/pulsebackend.h"
#include "platform/audio/streamformat.h"

namespace {

using ferrotone::audio::DeviceGuidFromName;
using ferrotone::audio::DeviceKind;
using ferrotone::audio::PulseBufferTuning;
using ferrotone::audio::PulseRingInfo;

struct Options {
    int frames = 0;
    double seconds = 0.0; // 0: until a signal
    std::string capture = "ferrotone_in.monitor";
    std::string playback = "ferrotone_out";
    PulseBufferTuning tuning = PulseBufferTuning::Default();
};

const ferrotone::bench::CommandLine kCommandLine = {
    "relay_bench",
    "--frames N [--seconds S] [--capture SOURCE] [--playback SINK] [--chunk-divisor N] "
    "[--chunk-min-us US] [--chunk-max-us US] [--playback-extra-us US] [--margin-us US] "
    "[--path-extra-us US] [--playback-lead-us US] [--budget-extra-us US] "
    "[--budget-reserve-us US] [--capture-margin-us US] [--request-allowance-percent N] "
    "[--request-late-us US] [--start-skew-us US]"};

// The backend's figures that an option replaces, each a whole number.
struct TuningOption {
    const char* name;
    std::uint32_t PulseBufferTuning::*figure;
};
constexpr TuningOption kTuningOptions[] = {
    {"--chunk-divisor", &PulseBufferTuning::chunkBlockDivisor},
    {"--chunk-min-us", &PulseBufferTuning::chunkMinUs},
    {"--chunk-max-us", &PulseBufferTuning::chunkMaxUs},
    {"--playback-extra-us", &PulseBufferTuning::playbackExtraUs},
    {"--margin-us", &PulseBufferTuning::marginUs},
    {"--path-extra-us", &PulseBufferTuning::pathExtraUs},
    {"--budget-extra-us", &PulseBufferTuning::budgetExtraUs},
    {"--budget-reserve-us", &PulseBufferTuning::budgetReserveUs},
    {"--capture-margin-us", &PulseBufferTuning::captureMarginUs},
    {"--request-allowance-percent", &PulseBufferTuning::requestAllowancePercent},
    {"--request-late-us", &PulseBufferTuning::requestLateUs},
    {"--start-skew-us", &PulseBufferTuning::startSkewUs},
};

bool SetTuning(PulseBufferTuning& tuning, const std::string& name, const std::string& value) {
    if (name == "--playback-lead-us") {
        tuning.playbackLeadUs = std::stoll(value);
        return true;
    }
    for (const TuningOption& t : kTuningOptions)
        if (name == t.name) {
            tuning.*t.figure = static_cast<std::uint32_t>(std::stoul(value));
            return true;
        }
    return false;
}

Options ParseOptions(int argc, char** argv) {
    Options o;
    kCommandLine.ForEachOption(argc, argv, [&](const std::string& a, const std::string& v) {
        if (a == "--frames")
            o.frames = std::stoi(v);
        else if (a == "--seconds")
            o.seconds = std::stod(v);
        else if (a == "--capture")
            o.capture = v;
        else if (a == "--playback")
            o.playback = v;
        else
            return SetTuning(o.tuning, a, v);
        return true;
    });
    if (o.frames <= 0)
        kCommandLine.Refuse("--frames must be positive");
    return o;
}

struct Found {
    GUID wanted;
    bool present = false;
    std::u16string description;
};

BOOL FindDevice(LPGUID lpGuid, LPCWSTR lpcstrDescription, LPCWSTR, LPVOID lpContext) {
    Found* f = static_cast<Found*>(lpContext);
    if (lpGuid != nullptr && *lpGuid == f->wanted) {
        f->present = true;
        f->description = lpcstrDescription ? lpcstrDescription : u"";
        return FALSE;
    }
    return TRUE;
}

// The window's part of a start, fixed: the data exchange always succeeds, the selections are the
// two devices found in the backend's own lists, and the buffer size is the one asked for.
class BenchRelay final : public CRelayEngine {
public:
    BenchRelay(int frames, GUID capture, GUID playback)
        : m_frames(frames), m_capture(capture), m_playback(playback) {}
    ~BenchRelay() override { StopRelay(); }

    // How far the playback position is ahead of the capture position within a block, in bytes:
    // the wait of a captured block for the next playback block end is one block less that.
    DWORD PlaybackLeadBytes() const {
        DWORD play = 0, capture = 0;
        m_pSoundBuffer->GetCurrentPosition(&play, nullptr);
        m_pCaptureBuffer->GetCurrentPosition(&capture, nullptr);
        const DWORD B = m_dwBlockBytes;
        return ((play % B) + B - (capture % B)) % B;
    }

    bool Rings(PulseRingInfo* pCapture, PulseRingInfo* pPlayback) const {
        return ferrotone::audio::QueryPulseRingInfo(m_pCaptureBuffer.Get(), pCapture) &&
               ferrotone::audio::QueryPulseRingInfo(m_pSoundBuffer.Get(), pPlayback);
    }

protected:
    BOOL RelayDataExchange() override { return TRUE; }
    bool RelaySelectedDevice(RelayDirection direction, LPCGUID* ppGuid) override {
        *ppGuid = direction == RelayDirection::Capture ? &m_capture : &m_playback;
        return true;
    }
    int RelayBufferSize() const override { return m_frames; }
    HWND RelayWindow() const override { return nullptr; }

private:
    const int m_frames;
    const GUID m_capture, m_playback;
};

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Mean {
    double sum = 0.0;
    int count = 0;
    void Add(double v) {
        sum += v;
        ++count;
    }
    double Value() const { return count ? sum / count : 0.0; }
};

// Every thread started from here on (the relay thread, the backend's loop threads) inherits the
// blocked signals, so they arrive only at the wait in WatchRelay and the relay stops in order.
sigset_t BlockStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}

// Both devices in the backend's own lists, or false with the one missing named.
bool FindDevices(const Options& options, Found& capture, Found& playback) {
    DirectSoundCaptureEnumerateW(&FindDevice, &capture);
    DirectSoundEnumerateW(&FindDevice, &playback);
    if (capture.present && playback.present)
        return true;
    std::fprintf(stderr, "relay_bench: %s is not in the server's %s list\n",
                 capture.present ? options.playback.c_str() : options.capture.c_str(),
                 capture.present ? "playback" : "capture");
    return false;
}

double SecondsSince(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// What the relay showed while it ran.
struct RunFigures {
    Mean captureLatencyMs, playbackLatencyMs;
    // The lead is a phase within a block: averaged as an angle, so that samples either side of a
    // block boundary do not average to the middle.
    double leadSin = 0.0, leadCos = 0.0;
    PulseRingInfo capture, playback; // as the rings told them last
    bool ringsGone = false;
    double wallSeconds = 0.0, cpuSeconds = 0.0;
};

// Twenty samples of the playback lead, a millisecond apart.
void SampleLead(const BenchRelay& relay, double blockBytes, RunFigures& f) {
    for (int k = 0; k < 20; ++k) {
        const double angle = 2.0 * M_PI * relay.PlaybackLeadBytes() / blockBytes;
        f.leadSin += std::sin(angle);
        f.leadCos += std::cos(angle);
        timespec apart{0, 1000000};
        nanosleep(&apart, nullptr);
    }
}

void SampleRingLatency(const BenchRelay& relay, RunFigures& f) {
    if (!relay.Rings(&f.capture, &f.playback))
        return;
    if (f.capture.latencyKnown)
        f.captureLatencyMs.Add(static_cast<double>(f.capture.latencyUs) / 1e3);
    if (f.playback.latencyKnown)
        f.playbackLatencyMs.Add(static_cast<double>(f.playback.latencyUs) / 1e3);
}

// Samples the running relay once a second until a stop signal comes or options.seconds are over.
RunFigures WatchRelay(const BenchRelay& relay, const Options& options,
                      const sigset_t& stopSignals) {
    RunFigures f;
    timespec started{};
    clock_gettime(CLOCK_MONOTONIC, &started);
    const double cpuAtStart = CpuSeconds();
    const double blockBytes = double{kRelayFrameBytes} * options.frames;
    for (;;) {
        timespec oneSecond{1, 0};
        const int sig = sigtimedwait(&stopSignals, nullptr, &oneSecond);
        if (sig == SIGTERM || sig == SIGINT)
            break;
        SampleLead(relay, blockBytes, f);
        SampleRingLatency(relay, f);
        if (options.seconds > 0.0 && SecondsSince(started) >= options.seconds)
            break;
    }
    if (!relay.Rings(&f.capture, &f.playback)) {
        std::fprintf(stderr, "relay_bench: the rings are gone (the relay stopped by itself)\n");
        f.ringsGone = true;
    }
    f.wallSeconds = SecondsSince(started);
    f.cpuSeconds = CpuSeconds() - cpuAtStart;
    return f;
}

void PrintFigures(const Options& options, const RunFigures& f) {
    const PulseRingInfo& c = f.capture;
    const PulseRingInfo& p = f.playback;
    const double frameMs = 1000.0 / kRelayFrameRate;
    std::printf("frames=%d\n", options.frames);
    std::printf("block_ms=%.3f\n", options.frames * frameMs);
    std::printf("capture_device=%s\n", options.capture.c_str());
    std::printf("playback_device=%s\n", options.playback.c_str());
    std::printf("capture_fragsize_bytes=%u\n", c.fragsize);
    std::printf("playback_tlength_bytes=%u\n", p.tlength);
    std::printf("playback_minreq_bytes=%u\n", p.minreq);
    std::printf("playback_lead_bytes=%u\n", p.lead);
    std::printf("blocks_between=%u\n", p.blocksBetween);
    std::printf("capture_latency_ms=%.3f\n", f.captureLatencyMs.Value());
    std::printf("playback_latency_ms=%.3f\n", f.playbackLatencyMs.Value());
    std::printf("latency_samples=%d\n", f.playbackLatencyMs.count);
    double lead = std::atan2(f.leadSin, f.leadCos) / (2.0 * M_PI);
    if (lead < 0)
        lead += 1.0;
    std::printf("playback_lead_ms=%.3f\n", lead * options.frames * frameMs);
    std::printf("underflows=%llu\n", static_cast<unsigned long long>(p.underflows));
    std::printf("overflows=%llu\n", static_cast<unsigned long long>(c.overflows));
    std::printf("capture_bytes=%llu\n", static_cast<unsigned long long>(c.bytesMoved));
    std::printf("playback_bytes=%llu\n", static_cast<unsigned long long>(p.bytesMoved));
    const double wall = f.wallSeconds;
    std::printf("self_cpu_ms_per_s=%.3f\n", wall > 0 ? f.cpuSeconds * 1e3 / wall : 0.0);
    std::printf("wall_seconds=%.3f\n", wall);
}

// The relay from start to stop; its figures once it has stopped. 1 when it did not start, or
// stopped by itself.
int Relay(const Options& options, const sigset_t& stopSignals, GUID capture, GUID playback) {
    BenchRelay relay(options.frames, capture, playback);
    if (!relay.StartRelay()) {
        std::fprintf(stderr, "relay_bench: StartRelay failed\n");
        relay.StopRelay();
        return 1;
    }
    std::printf("relaying pid=%d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    const RunFigures figures = WatchRelay(relay, options, stopSignals);
    relay.StopRelay();
    PrintFigures(options, figures);
    return figures.ringsGone ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    const sigset_t stopSignals = BlockStopSignals();

    ferrotone::audio::PulseBackendOptions backendOptions;
    backendOptions.tuning = options.tuning;
    ferrotone::audio::PulseBackend backend(backendOptions);
    ferrotone::audio::SetAudioBackend(&backend);

    Found capture{DeviceGuidFromName(DeviceKind::Source, options.capture), false, {}};
    Found playback{DeviceGuidFromName(DeviceKind::Sink, options.playback), false, {}};
    const int status = FindDevices(options, capture, playback)
                           ? Relay(options, stopSignals, capture.wanted, playback.wanted)
                           : 1;
    ferrotone::audio::SetAudioBackend(nullptr);
    return status;
}
