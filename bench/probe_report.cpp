/*
 * Writes a ProbeReport as key=value lines, one figure a line. PrintSide writes the same set of
 * keys for the emitted and the arrived side, prefixed with the side's name and read from its
 * SequenceChecker and ReadCounts. PrintWatch does the same for each watch, prefixed with its
 * label. Nothing is computed here except unit changes: seconds to milliseconds, frames to seconds,
 * and CPU time per measured second.
 */
#include "bench/probe_report.h"

namespace ferrotone::bench {

namespace {

// Casts to unsigned long long so that every 64-bit count matches %llu, whatever type std::uint64_t
// is on the platform.
unsigned long long Count(std::uint64_t n) {
    return static_cast<unsigned long long>(n);
}

void PrintSide(std::FILE* out, const char* name, const RecordedSide& side) {
    const SequenceChecker& q = side.sequence;
    std::fprintf(out, "%s_source=%s\n", name, side.source.c_str());
    std::fprintf(out, "%s_frames=%llu\n", name, Count(q.FramesCounted()));
    std::fprintf(out, "%s_discontinuities=%llu\n", name, Count(q.Discontinuities()));
    std::fprintf(out, "%s_frames_lost=%llu\n", name, Count(q.FramesLost()));
    std::fprintf(out, "%s_frames_repeated=%llu\n", name, Count(q.FramesRepeated()));
    std::fprintf(out, "%s_silent_runs=%llu\n", name, Count(q.SilentRuns()));
    std::fprintf(out, "%s_slips=%llu\n", name, Count(q.Slips()));
    std::fprintf(out, "%s_altered_frames=%llu\n", name, Count(q.AlteredFrames()));
    // Empty after the key when there was no break.
    std::fprintf(out, "%s_first_breaks_s=", name);
    // Each break's frame index is divided by kFrameRateHz to give seconds. A comma goes before
    // every entry but the first.
    for (std::size_t i = 0; i < q.BreakFrames().size(); ++i)
        std::fprintf(out, "%s%.3f", i ? "," : "",
                     static_cast<double>(q.BreakFrames()[i]) / kFrameRateHz);
    std::fprintf(out, "\n");
    std::fprintf(out, "%s_max_slip_frames=%u\n", name, q.MaxSlipFrames());
    std::fprintf(out, "%s_silent_frames=%llu\n", name, Count(q.SilentFrames()));
    std::fprintf(out, "%s_reads=%llu\n", name, Count(side.counts.reads));
    std::fprintf(out, "%s_holes=%llu\n", name, Count(side.counts.holes));
    std::fprintf(out, "%s_overflows=%llu\n", name, Count(side.counts.overflows));
}

void PrintLatency(std::FILE* out, const LatencyFigures& latency) {
    std::fprintf(out, "latency_windows=%zu\n", latency.windows);
    // Seconds times 1e3 gives milliseconds, so a median of 0.029124 s prints as 29.12.
    std::fprintf(out, "latency_ms=%.2f\n", latency.medianSeconds * 1e3);
    std::fprintf(out, "latency_min_ms=%.2f\n", latency.minSeconds * 1e3);
    std::fprintf(out, "latency_max_ms=%.2f\n", latency.maxSeconds * 1e3);
    std::fprintf(out, "latency_by_second_ms=");
    for (std::size_t i = 0; i < latency.windowSeconds.size(); ++i)
        std::fprintf(out, "%s%.1f", i ? "," : "", latency.windowSeconds[i] * 1e3);
    std::fprintf(out, "\n");
}

void PrintWatch(std::FILE* out, const std::string& label, const WatchFigures& w,
                double measuredSeconds) {
    const char* l = label.c_str();
    std::fprintf(out, "%s_ok=%d\n", l, w.ok ? 1 : 0);
    // CPU seconds become milliseconds per measured second. In the report test, 0.25 s over 10.0004
    // s prints 25.00.
    std::fprintf(out, "%s_cpu_ms_per_s=%.2f\n", l, w.cpuSeconds * 1e3 / measuredSeconds);
    std::fprintf(out, "%s_rss_start_kib=%ld\n", l, w.rssStartKiB);
    std::fprintf(out, "%s_rss_end_kib=%ld\n", l, w.rssEndKiB);
    std::fprintf(out, "%s_anon_start_kib=%ld\n", l, w.anonStartKiB);
    std::fprintf(out, "%s_anon_end_kib=%ld\n", l, w.anonEndKiB);
}

} // namespace

void PrintReport(std::FILE* out, const ProbeReport& report) {
    std::fprintf(out, "measured_seconds=%.3f\n", report.measuredSeconds);
    PrintSide(out, "emitted", report.emitted);
    PrintSide(out, "arrived", report.arrived);
    std::fprintf(out, "pattern_underflows=%llu\n", Count(report.patternUnderflows));
    std::fprintf(out, "emitted_sink_latency_ms=%.3f\n", report.emittedSinkLatencySeconds * 1e3);
    std::fprintf(out, "arrived_sink_latency_ms=%.3f\n", report.arrivedSinkLatencySeconds * 1e3);
    PrintLatency(out, report.latency);
    // Watches print in the order of the vector, which is the order they were asked for.
    for (const auto& [label, figures] : report.watches)
        PrintWatch(out, label, figures, report.measuredSeconds);
}

} // namespace ferrotone::bench
