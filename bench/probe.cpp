// bench_probe: plays the counting pattern into one sink and records two sources at once, the
// monitor of that sink (where the pattern is emitted) and the monitor at the far end of whatever
// relays it; then says how the pattern came through, how late, and what the watched processes
// spent meanwhile.
//
//   bench_probe --seconds S [--lead S] [--sink NAME] [--emitted SOURCE] [--arrived SOURCE]
//               [--watch LABEL=PID[,PID...]]...
//
// Prints key=value lines on standard output. The relay under test must be running already.
//
// The probe's own streams ask nothing of the devices' latency (no adjusted latency, a large
// playback buffer): the devices run as the relay under test sets them up, and the probe only
// watches.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/analysis.h"
#include "bench/probe_options.h"
#include "bench/probe_report.h"
#include "bench/sink_latency.h"
#include "bench/watch.h"
#include "platform/audio/streamformat.h"

namespace {

using ferrotone::bench::AppearanceLatency;
using ferrotone::bench::ProbeOptions;
using ferrotone::bench::ProcSample;
using ferrotone::bench::ReadCounts;
using ferrotone::bench::SequenceChecker;
using Clock = std::chrono::steady_clock;

// The relay's own format, so the pattern passes through unconverted.
constexpr pa_sample_spec kSpec = {PA_SAMPLE_S16LE, kRelayFrameRate,
                                  static_cast<std::uint8_t>(kRelayChannels)};
constexpr std::size_t kFrameBytes = kRelayFrameBytes;

// ---- The streams -------------------------------------------------------------------------------

struct Probe;

struct Recorder {
    Probe* probe = nullptr;
    std::string source;
    pa_stream* stream = nullptr;
    SequenceChecker sequence;
    std::vector<std::uint32_t> frames;
    std::uint8_t carry[kFrameBytes] = {};
    std::size_t carried = 0;
    ReadCounts counts;
    std::FILE* dump = nullptr; // every frame as recorded, for a closer look by hand
};

struct Player {
    pa_stream* stream = nullptr;
    std::uint32_t next = 1;
    std::uint64_t underflows = 0;
    std::vector<std::uint32_t> scratch;
};

struct Probe {
    ProbeOptions options;
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    Clock::time_point t0;
    // Where window 0 begins: the end of the lead-in after the pattern started.
    double originSeconds = -1.0;
    Recorder emitted, arrived;
    std::string emittedSink, arrivedSink; // the sinks whose monitors the recorders record
    AppearanceLatency latency;
    Player player;
    ferrotone::bench::SinkLatencies sinks;
    std::string failure;

    double Now() const { return std::chrono::duration<double>(Clock::now() - t0).count(); }
};

void Fail(Probe& p, const std::string& what) {
    if (p.failure.empty())
        p.failure = what + ": " + pa_strerror(pa_context_errno(p.context));
}

// Little-endian s16 samples: the left one the low half, the right one the high half.
std::uint32_t FrameAt(const std::uint8_t* b) {
    return ferrotone::bench::PatternFrame(static_cast<std::uint16_t>(b[0] | (b[1] << 8)),
                                          static_cast<std::uint16_t>(b[2] | (b[3] << 8)));
}

// The frames of one read, into r.frames. A read need not end where a frame ends: the first bytes
// of a frame wait in r.carry for the rest of it in the next read.
void DecodeRead(Recorder& r, const void* data, std::size_t n) {
    r.frames.clear();
    if (data == nullptr) {
        // A hole: the server had nothing for that stretch. It stands as silence.
        ++r.counts.holes;
        r.frames.assign(n / kFrameBytes, 0u);
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t i = 0;
    if (r.carried > 0) {
        while (r.carried < kFrameBytes && i < n)
            r.carry[r.carried++] = bytes[i++];
        if (r.carried == kFrameBytes) {
            r.frames.push_back(FrameAt(r.carry));
            r.carried = 0;
        }
    }
    for (; i + kFrameBytes <= n; i += kFrameBytes)
        r.frames.push_back(FrameAt(bytes + i));
    while (i < n)
        r.carry[r.carried++] = bytes[i++];
}

// A read at t seconds, once the origin is set, for the latency: on the near side its last frame,
// on the far side the unbroken run its last frame ends (a read with a break in it is not timed).
void TimeRead(Probe& p, const Recorder& r, double t, std::uint64_t breaksBefore) {
    const std::uint32_t last = r.frames.back();
    if (last == 0 || p.originSeconds < 0.0)
        return;
    if (&r == &p.emitted) {
        p.latency.AddEmitted(t - p.originSeconds, last);
    } else if (r.sequence.Discontinuities() == breaksBefore) {
        // The unbroken run at the end of the read, as far back as it goes.
        std::size_t k = r.frames.size() - 1;
        while (k > 0 && r.frames[k - 1] != 0 && r.frames[k - 1] + 1 == r.frames[k])
            --k;
        p.latency.AddArrived(t - p.originSeconds, last,
                             static_cast<std::uint32_t>(r.frames.size() - k));
    }
}

void OnRead(pa_stream* s, size_t, void* userdata) {
    Recorder& r = *static_cast<Recorder*>(userdata);
    Probe& p = *r.probe;
    const double t = p.Now();
    for (;;) {
        const void* data = nullptr;
        size_t n = 0;
        if (pa_stream_peek(s, &data, &n) < 0) {
            Fail(p, "pa_stream_peek");
            return;
        }
        if (n == 0)
            return;
        ++r.counts.reads;
        DecodeRead(r, data, n);
        pa_stream_drop(s);
        if (r.frames.empty())
            continue;
        const std::uint64_t breaksBefore = r.sequence.Discontinuities();
        r.sequence.Add(r.frames.data(), r.frames.size());
        if (r.dump != nullptr)
            std::fwrite(r.frames.data(), sizeof(std::uint32_t), r.frames.size(), r.dump);
        TimeRead(p, r, t, breaksBefore);
    }
}

void OnOverflow(pa_stream*, void* userdata) {
    ++static_cast<Recorder*>(userdata)->counts.overflows;
}

void OnWrite(pa_stream* s, size_t nbytes, void* userdata) {
    Player& pl = *static_cast<Player*>(userdata);
    const std::size_t frames = nbytes / kFrameBytes;
    if (frames == 0)
        return;
    pl.scratch.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::uint32_t n = pl.next++;
        // Little-endian s16 samples: the left one the low half, the right one the high half.
        std::uint8_t* b = reinterpret_cast<std::uint8_t*>(&pl.scratch[i]);
        b[0] = static_cast<std::uint8_t>(n);
        b[1] = static_cast<std::uint8_t>(n >> 8);
        b[2] = static_cast<std::uint8_t>(n >> 16);
        b[3] = static_cast<std::uint8_t>(n >> 24);
    }
    pa_stream_write(s, pl.scratch.data(), frames * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE);
}

void OnUnderflow(pa_stream*, void* userdata) {
    ++static_cast<Player*>(userdata)->underflows;
}

// The sinks' latencies as the server configured them at this moment, each sink asked once.
void QuerySinks(Probe& p) {
    p.sinks.Query(p.context, p.emittedSink);
    if (p.arrivedSink != p.emittedSink)
        p.sinks.Query(p.context, p.arrivedSink);
}

bool Iterate(Probe& p) {
    int ret = 0;
    if (pa_mainloop_iterate(p.loop, 1, &ret) < 0) {
        p.failure = "pa_mainloop_iterate failed";
        return false;
    }
    return p.failure.empty();
}

template <class Pred> bool WaitFor(Probe& p, Pred done, double timeoutSeconds) {
    const double until = p.Now() + timeoutSeconds;
    while (!done()) {
        if (!Iterate(p))
            return false;
        if (p.Now() > until) {
            p.failure = "timed out waiting for the server";
            return false;
        }
    }
    return true;
}

bool StreamReady(pa_stream* s) {
    return pa_stream_get_state(s) == PA_STREAM_READY;
}
bool StreamDead(pa_stream* s) {
    return !PA_STREAM_IS_GOOD(pa_stream_get_state(s));
}

// ---- The steps of a run ------------------------------------------------------------------------

// The processes of each watch sampled at one moment, in the order of the watches.
using WatchSamples = std::vector<std::vector<ProcSample>>;

struct Measurement {
    WatchSamples start, end;
    double seconds = 0.0;
};

// Nothing counts until the lead-in is over.
void SetCounting(Probe& p, bool counting) {
    p.emitted.sequence.SetCounting(counting);
    p.arrived.sequence.SetCounting(counting);
}

WatchSamples SampleWatches(const ProbeOptions& options) {
    WatchSamples samples;
    for (const auto& w : options.watches)
        samples.push_back(ferrotone::bench::SampleProcesses(w.second));
    return samples;
}

void PrepareRecorders(Probe& p) {
    p.emitted.source = p.options.emitted;
    p.arrived.source = p.options.arrived;
    p.emittedSink = ferrotone::bench::SinkOfMonitor(p.options.emitted);
    p.arrivedSink = ferrotone::bench::SinkOfMonitor(p.options.arrived);
    if (const char* dump = std::getenv("BENCH_PROBE_DUMP")) {
        p.emitted.dump = std::fopen((std::string(dump) + ".emitted").c_str(), "wb");
        p.arrived.dump = std::fopen((std::string(dump) + ".arrived").c_str(), "wb");
    }
    SetCounting(p, false);
}

bool Connect(Probe& p) {
    p.loop = pa_mainloop_new();
    p.context = pa_context_new(pa_mainloop_get_api(p.loop), "Ferrotone bench probe");
    if (pa_context_connect(p.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        Fail(p, "pa_context_connect");
        return false;
    }
    return WaitFor(
        p,
        [&] {
            const pa_context_state_t st = pa_context_get_state(p.context);
            if (!PA_CONTEXT_IS_GOOD(st))
                p.failure = "the server refused the connection";
            return st == PA_CONTEXT_READY;
        },
        5.0);
}

bool ConnectRecorder(Probe& p, Recorder& r) {
    r.probe = &p;
    r.stream = pa_stream_new(p.context, ("probe " + r.source).c_str(), &kSpec, nullptr);
    if (r.stream == nullptr) {
        Fail(p, "pa_stream_new");
        return false;
    }
    pa_stream_set_read_callback(r.stream, OnRead, &r);
    pa_stream_set_overflow_callback(r.stream, OnOverflow, &r);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    // Small pieces, so that each piece the monitor renders is sent on at once; without adjusted
    // latency this asks nothing of the source's own latency.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(1000, &kSpec));
    if (pa_stream_connect_record(r.stream, r.source.c_str(), &attr, PA_STREAM_NOFLAGS) < 0) {
        Fail(p, "pa_stream_connect_record " + r.source);
        return false;
    }
    return true;
}

// Both recorders run before the pattern starts, so each sees it from its first frame.
bool StartRecorders(Probe& p) {
    if (!ConnectRecorder(p, p.emitted) || !ConnectRecorder(p, p.arrived))
        return false;
    return WaitFor(
        p,
        [&] {
            if (StreamDead(p.emitted.stream) || StreamDead(p.arrived.stream))
                p.failure = "a record stream failed";
            return StreamReady(p.emitted.stream) && StreamReady(p.arrived.stream);
        },
        5.0);
}

bool StartPattern(Probe& p) {
    p.player.stream = pa_stream_new(p.context, "probe pattern", &kSpec, nullptr);
    if (p.player.stream == nullptr) {
        Fail(p, "pa_stream_new");
        return false;
    }
    pa_stream_set_write_callback(p.player.stream, OnWrite, &p.player);
    pa_stream_set_underflow_callback(p.player.stream, OnUnderflow, &p.player);
    pa_buffer_attr attr;
    attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<std::uint32_t>(-1);
    // Generous: the pattern must never run dry on its way in, whatever the machine does.
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(200000, &kSpec));
    if (pa_stream_connect_playback(p.player.stream, p.options.sink.c_str(), &attr,
                                   PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
        Fail(p, "pa_stream_connect_playback " + p.options.sink);
        return false;
    }
    return WaitFor(
        p,
        [&] {
            if (StreamDead(p.player.stream))
                p.failure = "the pattern stream failed";
            return StreamReady(p.player.stream);
        },
        5.0);
}

// The lead-in, then options.seconds of counting, with the watched processes sampled at either
// end and the sinks asked for their latency once a second; the answers are waited for.
bool Measure(Probe& p, Measurement& m) {
    const double origin = p.Now() + p.options.leadSeconds;
    // Frames that come out near the end of the lead-in are matched with their arrival in the
    // first window, so the near side's times are kept from now on.
    p.originSeconds = origin;
    const double end = origin + p.options.seconds;
    double nextSinkQuery = origin + 0.5;
    bool counting = false;
    double startedAt = 0.0;
    for (;;) {
        const double now = p.Now();
        if (!counting && now >= origin) {
            counting = true;
            SetCounting(p, true);
            startedAt = p.Now();
            m.start = SampleWatches(p.options);
        }
        if (counting && now >= nextSinkQuery) {
            QuerySinks(p);
            nextSinkQuery += 1.0;
        }
        if (counting && now >= end) {
            m.end = SampleWatches(p.options);
            m.seconds = p.Now() - startedAt;
            SetCounting(p, false);
            break;
        }
        if (!Iterate(p))
            return false;
    }
    return WaitFor(
        p, [&] { return !p.sinks.Pending(); }, 2.0);
}

ferrotone::bench::ProbeReport Summarise(const Probe& p, const Measurement& m) {
    ferrotone::bench::ProbeReport r;
    r.measuredSeconds = m.seconds;
    r.emitted = {p.emitted.source, p.emitted.sequence, p.emitted.counts};
    r.arrived = {p.arrived.source, p.arrived.sequence, p.arrived.counts};
    r.patternUnderflows = p.player.underflows;
    r.emittedSinkLatencySeconds = p.sinks.MedianSeconds(p.emittedSink);
    r.arrivedSinkLatencySeconds = p.sinks.MedianSeconds(p.arrivedSink);
    r.latency = p.latency.Figures(0, static_cast<std::size_t>(std::floor(m.seconds)));
    for (std::size_t i = 0; i < p.options.watches.size() && i < m.end.size(); ++i)
        r.watches.emplace_back(p.options.watches[i].first,
                               ferrotone::bench::Spending(m.start[i], m.end[i]));
    return r;
}

// Both recording streams and the pattern stop before any of them is freed.
void Disconnect(Probe& p) {
    pa_stream_disconnect(p.player.stream);
    pa_stream_disconnect(p.emitted.stream);
    pa_stream_disconnect(p.arrived.stream);
    pa_stream_unref(p.player.stream);
    pa_stream_unref(p.emitted.stream);
    pa_stream_unref(p.arrived.stream);
    pa_context_disconnect(p.context);
    pa_context_unref(p.context);
    pa_mainloop_free(p.loop);
}

} // namespace

int main(int argc, char** argv) {
    Probe p;
    p.options = ferrotone::bench::ParseProbeOptions(argc, argv);
    PrepareRecorders(p);
    p.t0 = Clock::now();
    Measurement m;
    if (!(Connect(p) && StartRecorders(p) && StartPattern(p) && Measure(p, m)) ||
        !p.failure.empty()) {
        std::fprintf(stderr, "bench_probe: %s\n", p.failure.c_str());
        return 1;
    }
    ferrotone::bench::PrintReport(stdout, Summarise(p, m));
    Disconnect(p);
    return 0;
}
