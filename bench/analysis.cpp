/*
 * Judges a recorded counting pattern and times its delivery. SequenceChecker::Add walks frames one
 * by one against the last frame and a timeline that advances every frame. A mismatch or silence
 * leaves the stream unsettled until kSettleFrames frames follow in a row, and then the break is
 * classed as a slip or as altered frames. AppearanceLatency files per-frame latencies by arrival
 * second, and Figures reduces them to medians.
 */
#include "bench/analysis.h"

#include <algorithm>
#include <cmath>

namespace ferrotone::bench {

void SequenceChecker::Add(std::uint32_t frame) {
    if (!m_started) {
        if (frame == 0)
            return; // lead-in
        m_started = true;
        m_last = frame;
        m_timeline = frame;
        m_cleanRun = kSettleFrames;
        if (m_counting)
            ++m_counted;
        return;
    }
    if (m_counting)
        ++m_counted;
    ++m_timeline;
    if (frame == 0) {
        Unsettle();
        // Only the first zero of a run is a break, so 300 silent frames make one discontinuity and
        // one silent run.
        if (!m_inSilence && m_counting) {
            NoteBreak();
            ++m_silentRuns;
        }
        m_inSilence = true;
        if (m_counting)
            ++m_silentFrames;
        return;
    }
    const std::uint32_t expected = m_last + 1;
    // The first frame after silence never follows, even at last+1, so a pause stays unsettled
    // until a clean run shows where it landed.
    const bool follows = frame == expected && !m_inSilence;
    if (m_inSilence) {
        // The silence was the break; whether it stood for lost frames or only paused the stream,
        // what comes after it is the same event.
        m_inSilence = false;
        // No NoteBreak here, because the silence already was this break. For 1..1000, then 300
        // zeros, then 1301, this adds 300 lost.
        if (m_counting && frame > expected)
            m_lost += frame - expected;
        else if (m_counting && frame < expected)
            m_repeated += expected - frame;
    } else if (frame != expected && m_counting) {
        NoteBreak();
        if (frame > expected)
            m_lost += frame - expected;
        else
            m_repeated += expected - frame;
    }
    if (!follows)
        Unsettle();
    if (m_unsettled && frame != m_timeline && m_counting)
        ++m_offTimeline;
    // Example: 1..1000 then 1064 gives 63 lost, and the eighth clean frame, 1072, meets timeline
    // 1009, a slip of 63.
    if (follows && m_unsettled && ++m_cleanRun >= kSettleFrames) {
        m_unsettled = false;
        // A slip belongs to the time of its break, not to the time it is seen settled.
        if (frame != m_timeline && m_breakCounted) {
            ++m_slips;
            const std::uint32_t size = frame > m_timeline ? frame - m_timeline : m_timeline - frame;
            m_maxSlip = std::max(m_maxSlip, size);
        } else if (frame == m_timeline) {
            // Back on the timeline, the off-timeline frames in between were altered in place and
            // are not a slip.
            m_altered += m_offTimeline;
        }
        m_offTimeline = 0;
        m_breakCounted = false;
        m_timeline = frame;
    }
    m_last = frame;
}

void SequenceChecker::NoteBreak() {
    ++m_discontinuities;
    if (m_breakAt.size() < kBreaksKept)
        m_breakAt.push_back(m_counted - 1);
}

void SequenceChecker::Unsettle() {
    m_unsettled = true;
    // Stays set until the stream settles, so one counted break marks the whole unsettled stretch.
    m_breakCounted = m_breakCounted || m_counting;
    m_cleanRun = 0;
}

double Median(std::vector<double> values) {
    if (values.empty())
        return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    // {1,2,3,4} gives (2+3)/2 = 2.5.
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

// A strictly rising last keeps m_emitted sorted for AddArrived's lower_bound.
void AppearanceLatency::AddEmitted(double tSeconds, std::uint32_t n) {
    // Only forward: a frame seen again (a fault of the near side) keeps the time it first came.
    if (m_emitted.empty() || n > m_emitted.back().last)
        m_emitted.push_back({n, tSeconds});
}

void AppearanceLatency::AddArrived(double tSeconds, std::uint32_t n, std::uint32_t count) {
    // This drops NaN or negative times, as well as empty runs, and n < count would make first
    // wrap.
    if (!(tSeconds >= 0.0) || count == 0 || n < count)
        return;
    const auto w = static_cast<std::size_t>(tSeconds);
    if (w >= m_windows.size())
        m_windows.resize(w + 1);
    std::uint32_t first = n - count + 1;
    // The near side's reads that hold frames first..n, each with the time it came.
    auto it = std::lower_bound(m_emitted.begin(), m_emitted.end(), first,
                               [](const Emitted& e, std::uint32_t v) { return e.last < v; });
    // Near reads ending at 44 and 88 split a far run 31..60 into 14 frames and 16 frames; frames
    // past the newest near read get no share.
    for (; it != m_emitted.end() && first <= n; ++it) {
        const std::uint32_t upTo = std::min(it->last, n);
        if (upTo < first)
            continue;
        m_windows[w].push_back({tSeconds - it->t, upTo - first + 1});
        first = upTo + 1;
    }
}

LatencyFigures AppearanceLatency::Figures(std::size_t firstWindow, std::size_t endWindow) const {
    std::vector<double> medians;
    // Empty windows are skipped, so f.windows can be below endWindow - firstWindow.
    for (std::size_t w = firstWindow; w < endWindow && w < m_windows.size(); ++w) {
        std::vector<Share> shares = m_windows[w];
        if (shares.empty())
            continue;
        std::sort(shares.begin(), shares.end(),
                  [](const Share& a, const Share& b) { return a.latency < b.latency; });
        std::uint64_t total = 0;
        for (const Share& s : shares)
            total += s.frames;
        std::uint64_t seen = 0;
        for (const Share& s : shares) {
            seen += s.frames;
            // Frame-weighted median: for (0.01 s, 30), (0.02 s, 20), (0.05 s, 60) the total is
            // 110, and 0.05 is the first share where twice the running count reaches it.
            if (2 * seen >= total) {
                medians.push_back(s.latency);
                break;
            }
        }
    }
    LatencyFigures f;
    f.windows = medians.size();
    f.windowSeconds = medians;
    if (medians.empty())
        return f;
    f.minSeconds = *std::min_element(medians.begin(), medians.end());
    f.maxSeconds = *std::max_element(medians.begin(), medians.end());
    f.medianSeconds = Median(std::move(medians));
    return f;
}

} // namespace ferrotone::bench
