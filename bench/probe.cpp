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
#include <map>
#include <string>
#include <vector>

#include "bench/analysis.h"
#include "bench/probe_options.h"
#include "bench/watch.h"

namespace {

using ferrotone::bench::AppearanceLatency;
using ferrotone::bench::ProbeOptions;
using ferrotone::bench::ProcSample;
using ferrotone::bench::SequenceChecker;
using Clock = std::chrono::steady_clock;

constexpr pa_sample_spec kSpec = {PA_SAMPLE_S16LE, 44100, 2};
constexpr std::size_t kFrameBytes = 4;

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
    std::uint64_t reads = 0, holes = 0, overflows = 0;
    std::FILE* dump = nullptr; // every frame as recorded, for a closer look by hand
};

struct Player {
    pa_stream* stream = nullptr;
    std::uint32_t next = 1;
    std::uint64_t underflows = 0;
    std::vector<std::uint32_t> scratch;
};

struct SinkLatency {
    std::vector<double> configuredSeconds;
};

struct Probe {
    ProbeOptions options;
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    Clock::time_point t0;
    // Where window 0 begins: the end of the lead-in after the pattern started.
    double originSeconds = -1.0;
    Recorder emitted, arrived;
    AppearanceLatency latency;
    Player player;
    std::map<std::string, SinkLatency> sinks;
    int pendingSinkQueries = 0;
    std::string failure;

    double Now() const { return std::chrono::duration<double>(Clock::now() - t0).count(); }
};

void Fail(Probe& p, const std::string& what) {
    if (p.failure.empty())
        p.failure = what + ": " + pa_strerror(pa_context_errno(p.context));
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
        ++r.reads;
        r.frames.clear();
        if (data == nullptr) {
            // A hole: the server had nothing for that stretch. It stands as silence.
            ++r.holes;
            r.frames.assign(n / kFrameBytes, 0u);
        } else {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            std::size_t i = 0;
            if (r.carried > 0) {
                while (r.carried < kFrameBytes && i < n)
                    r.carry[r.carried++] = bytes[i++];
                if (r.carried == kFrameBytes) {
                    r.frames.push_back(ferrotone::bench::PatternFrame(
                        static_cast<std::uint16_t>(r.carry[0] | (r.carry[1] << 8)),
                        static_cast<std::uint16_t>(r.carry[2] | (r.carry[3] << 8))));
                    r.carried = 0;
                }
            }
            for (; i + kFrameBytes <= n; i += kFrameBytes)
                r.frames.push_back(ferrotone::bench::PatternFrame(
                    static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)),
                    static_cast<std::uint16_t>(bytes[i + 2] | (bytes[i + 3] << 8))));
            while (i < n)
                r.carry[r.carried++] = bytes[i++];
        }
        pa_stream_drop(s);
        if (r.frames.empty())
            continue;
        const std::uint64_t breaksBefore = r.sequence.Discontinuities();
        r.sequence.Add(r.frames.data(), r.frames.size());
        if (r.dump != nullptr)
            std::fwrite(r.frames.data(), sizeof(std::uint32_t), r.frames.size(), r.dump);
        const std::uint32_t last = r.frames.back();
        if (last == 0 || p.originSeconds < 0.0)
            continue;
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
}

void OnOverflow(pa_stream*, void* userdata) {
    ++static_cast<Recorder*>(userdata)->overflows;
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

struct SinkQuery {
    Probe* probe;
    std::string name;
};

void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* q = static_cast<SinkQuery*>(userdata);
    if (eol != 0) {
        --q->probe->pendingSinkQueries;
        delete q;
        return;
    }
    if (info != nullptr)
        q->probe->sinks[q->name].configuredSeconds.push_back(
            static_cast<double>(info->configured_latency) / 1e6);
}

void QuerySink(Probe& p, const std::string& name) {
    auto* q = new SinkQuery{&p, name};
    pa_operation* op = pa_context_get_sink_info_by_name(p.context, name.c_str(), OnSinkInfo, q);
    if (op == nullptr) {
        delete q;
        return;
    }
    ++p.pendingSinkQueries;
    pa_operation_unref(op);
}

std::string SinkOfMonitor(const std::string& source) {
    const std::string suffix = ".monitor";
    if (source.size() > suffix.size() &&
        source.compare(source.size() - suffix.size(), suffix.size(), suffix) == 0)
        return source.substr(0, source.size() - suffix.size());
    return source;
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

void PrintRecorder(const char* name, const Recorder& r) {
    const SequenceChecker& q = r.sequence;
    std::printf("%s_source=%s\n", name, r.source.c_str());
    std::printf("%s_frames=%llu\n", name, static_cast<unsigned long long>(q.FramesCounted()));
    std::printf("%s_discontinuities=%llu\n", name,
                static_cast<unsigned long long>(q.Discontinuities()));
    std::printf("%s_frames_lost=%llu\n", name, static_cast<unsigned long long>(q.FramesLost()));
    std::printf("%s_frames_repeated=%llu\n", name,
                static_cast<unsigned long long>(q.FramesRepeated()));
    std::printf("%s_silent_runs=%llu\n", name, static_cast<unsigned long long>(q.SilentRuns()));
    std::printf("%s_slips=%llu\n", name, static_cast<unsigned long long>(q.Slips()));
    std::printf("%s_first_breaks_s=", name);
    for (std::size_t i = 0; i < q.BreakFrames().size(); ++i)
        std::printf("%s%.3f", i ? "," : "",
                    static_cast<double>(q.BreakFrames()[i]) / ferrotone::bench::kFrameRateHz);
    std::printf("\n");
    std::printf("%s_max_slip_frames=%u\n", name, q.MaxSlipFrames());
    std::printf("%s_silent_frames=%llu\n", name, static_cast<unsigned long long>(q.SilentFrames()));
    std::printf("%s_reads=%llu\n", name, static_cast<unsigned long long>(r.reads));
    std::printf("%s_holes=%llu\n", name, static_cast<unsigned long long>(r.holes));
    std::printf("%s_overflows=%llu\n", name, static_cast<unsigned long long>(r.overflows));
}

} // namespace

int main(int argc, char** argv) {
    Probe p;
    p.options = ferrotone::bench::ParseProbeOptions(argc, argv);
    p.emitted.source = p.options.emitted;
    p.arrived.source = p.options.arrived;
    if (const char* dump = std::getenv("BENCH_PROBE_DUMP")) {
        p.emitted.dump = std::fopen((std::string(dump) + ".emitted").c_str(), "wb");
        p.arrived.dump = std::fopen((std::string(dump) + ".arrived").c_str(), "wb");
    }
    // Nothing counts until the lead-in is over.
    p.emitted.sequence.SetCounting(false);
    p.arrived.sequence.SetCounting(false);
    p.t0 = Clock::now();

    p.loop = pa_mainloop_new();
    p.context = pa_context_new(pa_mainloop_get_api(p.loop), "Ferrotone bench probe");
    if (pa_context_connect(p.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        std::fprintf(stderr, "bench_probe: pa_context_connect: %s\n",
                     pa_strerror(pa_context_errno(p.context)));
        return 1;
    }
    bool ok = WaitFor(
        p,
        [&] {
            const pa_context_state_t st = pa_context_get_state(p.context);
            if (!PA_CONTEXT_IS_GOOD(st))
                p.failure = "the server refused the connection";
            return st == PA_CONTEXT_READY;
        },
        5.0);
    // Both recorders run before the pattern starts, so each sees it from its first frame.
    ok = ok && ConnectRecorder(p, p.emitted) && ConnectRecorder(p, p.arrived);
    ok = ok && WaitFor(
                   p,
                   [&] {
                       if (StreamDead(p.emitted.stream) || StreamDead(p.arrived.stream))
                           p.failure = "a record stream failed";
                       return StreamReady(p.emitted.stream) && StreamReady(p.arrived.stream);
                   },
                   5.0);
    if (ok) {
        p.player.stream = pa_stream_new(p.context, "probe pattern", &kSpec, nullptr);
        pa_stream_set_write_callback(p.player.stream, OnWrite, &p.player);
        pa_stream_set_underflow_callback(p.player.stream, OnUnderflow, &p.player);
        pa_buffer_attr attr;
        attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<std::uint32_t>(-1);
        // Generous: the pattern must never run dry on its way in, whatever the machine does.
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(200000, &kSpec));
        if (pa_stream_connect_playback(p.player.stream, p.options.sink.c_str(), &attr,
                                       PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
            Fail(p, "pa_stream_connect_playback " + p.options.sink);
            ok = false;
        }
    }
    ok = ok && WaitFor(
                   p,
                   [&] {
                       if (StreamDead(p.player.stream))
                           p.failure = "the pattern stream failed";
                       return StreamReady(p.player.stream);
                   },
                   5.0);

    std::vector<std::vector<ProcSample>> startSamples, endSamples;
    double measuredSeconds = 0.0;
    if (ok) {
        const double origin = p.Now() + p.options.leadSeconds;
        // Frames that come out near the end of the lead-in are matched with their arrival in
        // the first window, so the near side's times are kept from now on.
        p.originSeconds = origin;
        const double end = origin + p.options.seconds;
        double nextSinkQuery = origin + 0.5;
        bool counting = false;
        double startedAt = 0.0;
        const std::string emittedSink = SinkOfMonitor(p.options.emitted);
        const std::string arrivedSink = SinkOfMonitor(p.options.arrived);
        while (ok) {
            const double now = p.Now();
            if (!counting && now >= origin) {
                counting = true;
                p.emitted.sequence.SetCounting(true);
                p.arrived.sequence.SetCounting(true);
                startedAt = p.Now();
                for (const auto& w : p.options.watches)
                    startSamples.push_back(ferrotone::bench::SampleProcesses(w.second));
            }
            if (counting && now >= nextSinkQuery) {
                QuerySink(p, emittedSink);
                if (arrivedSink != emittedSink)
                    QuerySink(p, arrivedSink);
                nextSinkQuery += 1.0;
            }
            if (counting && now >= end) {
                for (const auto& w : p.options.watches)
                    endSamples.push_back(ferrotone::bench::SampleProcesses(w.second));
                measuredSeconds = p.Now() - startedAt;
                p.emitted.sequence.SetCounting(false);
                p.arrived.sequence.SetCounting(false);
                break;
            }
            ok = Iterate(p);
        }
        WaitFor(
            p, [&] { return p.pendingSinkQueries == 0; }, 2.0);
    }
    if (!ok || !p.failure.empty()) {
        std::fprintf(stderr, "bench_probe: %s\n", p.failure.c_str());
        return 1;
    }

    const std::string emittedSink = SinkOfMonitor(p.options.emitted);
    const std::string arrivedSink = SinkOfMonitor(p.options.arrived);
    const double emittedSinkLatency =
        ferrotone::bench::Median(p.sinks[emittedSink].configuredSeconds);
    const double arrivedSinkLatency =
        ferrotone::bench::Median(p.sinks[arrivedSink].configuredSeconds);
    const auto windows = static_cast<std::size_t>(std::floor(measuredSeconds));
    const ferrotone::bench::LatencyFigures latency = p.latency.Figures(0, windows);

    std::printf("measured_seconds=%.3f\n", measuredSeconds);
    PrintRecorder("emitted", p.emitted);
    PrintRecorder("arrived", p.arrived);
    std::printf("pattern_underflows=%llu\n", static_cast<unsigned long long>(p.player.underflows));
    std::printf("emitted_sink_latency_ms=%.3f\n", emittedSinkLatency * 1e3);
    std::printf("arrived_sink_latency_ms=%.3f\n", arrivedSinkLatency * 1e3);
    std::printf("latency_windows=%zu\n", latency.windows);
    std::printf("latency_ms=%.2f\n", latency.medianSeconds * 1e3);
    std::printf("latency_min_ms=%.2f\n", latency.minSeconds * 1e3);
    std::printf("latency_max_ms=%.2f\n", latency.maxSeconds * 1e3);
    std::printf("latency_by_second_ms=");
    for (std::size_t i = 0; i < latency.windowSeconds.size(); ++i)
        std::printf("%s%.1f", i ? "," : "", latency.windowSeconds[i] * 1e3);
    std::printf("\n");
    for (std::size_t i = 0; i < p.options.watches.size() && i < endSamples.size(); ++i) {
        const std::string& label = p.options.watches[i].first;
        const ferrotone::bench::WatchFigures w =
            ferrotone::bench::Spending(startSamples[i], endSamples[i]);
        std::printf("%s_ok=%d\n", label.c_str(), w.ok ? 1 : 0);
        std::printf("%s_cpu_ms_per_s=%.2f\n", label.c_str(), w.cpuSeconds * 1e3 / measuredSeconds);
        std::printf("%s_rss_start_kib=%ld\n", label.c_str(), w.rssStartKiB);
        std::printf("%s_rss_end_kib=%ld\n", label.c_str(), w.rssEndKiB);
        std::printf("%s_anon_start_kib=%ld\n", label.c_str(), w.anonStartKiB);
        std::printf("%s_anon_end_kib=%ld\n", label.c_str(), w.anonEndKiB);
    }

    pa_stream_disconnect(p.player.stream);
    pa_stream_disconnect(p.emitted.stream);
    pa_stream_disconnect(p.arrived.stream);
    pa_stream_unref(p.player.stream);
    pa_stream_unref(p.emitted.stream);
    pa_stream_unref(p.arrived.stream);
    pa_context_disconnect(p.context);
    pa_context_unref(p.context);
    pa_mainloop_free(p.loop);
    return 0;
}
