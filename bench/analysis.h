// What the probe makes of the frames it records: whether the counting pattern came through
// whole, and when each frame came out. Kept apart from the sound server so that it can be checked
// on made-up streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/audio/streamformat.h"

namespace ferrotone::bench {

constexpr double kFrameRateHz = kRelayFrameRate;

// Frame n of the pattern carries n: the left sample its low 16 bits, the right sample its high
// 16 bits, so every frame names itself. Frame 0 would be silence, so the pattern starts at 1.
inline std::uint32_t PatternFrame(std::uint16_t left, std::uint16_t right) {
    return std::uint32_t{left} | (std::uint32_t{right} << 16);
}

// Follows a recorded stream frame by frame. Silence before the pattern first arrives is the
// lead-in and counts for nothing; from the first pattern frame on, each frame should be the one
// before plus one. Frames seen while not counting (the settling time after the start) only set
// what the next frame must be.
class SequenceChecker {
public:
    void SetCounting(bool counting) { m_counting = counting; }
    void Add(std::uint32_t frame);
    void Add(const std::uint32_t* frames, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            Add(frames[i]);
    }

    bool Started() const { return m_started; }
    std::uint32_t Last() const { return m_last; }
    // Each break in the sequence is one discontinuity: a jump forward (frames lost), a jump back
    // (frames repeated, or a foreign value, which is followed by a second break back), or the
    // start of a run of silence inside the pattern (the server ran dry).
    std::uint64_t Discontinuities() const { return m_discontinuities; }
    std::uint64_t FramesLost() const { return m_lost; }
    std::uint64_t FramesRepeated() const { return m_repeated; }
    std::uint64_t SilentRuns() const { return m_silentRuns; }
    std::uint64_t SilentFrames() const { return m_silentFrames; }
    std::uint64_t FramesCounted() const { return m_counted; }
    // Of those breaks, the ones that moved the stream off its timeline for good: once a clean run
    // of kSettleFrames frames follows a break, the run either carries on the old timeline (the
    // frames in between were altered, as a resampler's filter alters them) or it does not (frames
    // were dropped, repeated or delayed: a slip). Silence that pauses the stream is a slip too.
    static constexpr std::uint32_t kSettleFrames = 8;
    std::uint64_t Slips() const { return m_slips; }
    // The largest of those slips, in frames either way. A resampler running a hair off the
    // nominal rate slips one frame at a time; a dropped or repeated piece of audio slips more.
    std::uint32_t MaxSlipFrames() const { return m_maxSlip; }
    // Frames that carried a value off the timeline within a break the stream came back from: the
    // frames a filter or a fault altered in place. Frames inside a slip are not counted here.
    std::uint64_t AlteredFrames() const { return m_altered; }
    // Where the first breaks came, in frames counted before each, for telling a start-up
    // transient from breaks spread over the run.
    static constexpr std::size_t kBreaksKept = 32;
    const std::vector<std::uint64_t>& BreakFrames() const { return m_breakAt; }

private:
    void Unsettle();

    bool m_counting = true;
    bool m_started = false;
    bool m_inSilence = false;
    std::uint32_t m_last = 0; // the last pattern frame seen
    // The value the current frame has on the timeline the pattern has kept so far; moves on by one
    // every frame, silent ones included.
    std::uint32_t m_timeline = 0;
    std::uint32_t m_cleanRun = 0; // frames in a row that followed their predecessor
    bool m_unsettled = false;     // a break has not yet been followed by a clean run
    bool m_breakCounted = false;  // and it, or one after it, came while counting
    std::uint64_t m_slips = 0;
    std::uint32_t m_maxSlip = 0;
    std::uint64_t m_altered = 0;
    std::uint64_t m_offTimeline = 0; // counted frames off the timeline since the break began
    std::uint64_t m_discontinuities = 0, m_lost = 0, m_repeated = 0;
    std::uint64_t m_silentRuns = 0, m_silentFrames = 0, m_counted = 0;
    std::vector<std::uint64_t> m_breakAt;
    void NoteBreak();
};

// A latency figure over windows of one second.
struct LatencyFigures {
    std::size_t windows = 0;
    double medianSeconds = std::numeric_limits<double>::quiet_NaN();
    double minSeconds = std::numeric_limits<double>::quiet_NaN();
    double maxSeconds = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> windowSeconds; // each window's median, in order
};
double Median(std::vector<double> values);

// The end-to-end latency as the two monitors show it: for each frame, the time it came out of
// the far monitor less the time it came out of the near one. A monitor hands out what its sink
// renders, at the moment it renders it; both are read the same way by one client, so the delay of
// delivery falls out of the difference. Windows are one second of arrival time.
class AppearanceLatency {
public:
    // A read of the near side at tSeconds whose last frame carried pattern frame n.
    void AddEmitted(double tSeconds, std::uint32_t n);
    // A read of the far side at tSeconds of count unbroken frames, the last of them n.
    void AddArrived(double tSeconds, std::uint32_t n, std::uint32_t count);
    // Per window the median over its frames; then the median, lowest and highest of those.
    LatencyFigures Figures(std::size_t firstWindow, std::size_t endWindow) const;

private:
    struct Emitted {
        std::uint32_t last;
        double t;
    };
    struct Share {
        double latency;
        std::uint32_t frames;
    };
    std::vector<Emitted> m_emitted;            // in frame order
    std::vector<std::vector<Share>> m_windows; // by arrival time
};

} // namespace ferrotone::bench
