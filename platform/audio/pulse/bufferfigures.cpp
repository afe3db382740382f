#include "platform/audio/pulse/bufferfigures.h"

#include <algorithm>
#include <cmath>

namespace ferrotone::audio::pulse {
namespace {

// The figures for one chunk and fragment size, and how wide the window of leads was that the chosen
// one sits in the middle of (negative: no lead leaves either side its need).
struct ChunkFigures {
    StreamBufferBytes bytes;
    double widthUs;
};

// What each side needs at the least, and the longest lead that leaves the write its need.
struct Needs {
    double captureUs, playbackUs, maxLeadUs;
};

// The lead, and the blocks between capture and playback it keeps, for a sample's way through the
// server of pathUs. A block captured at a capture block end is taken at a playback block end
// (lead - path) mod block later; k further blocks of the ring lie between them once the lead is
// below the path. Each k allows the leads in [lo, hi]; the first k that leaves a margin on both
// sides beyond their needs is taken, else the one that leaves the most, and the lead in the
// middle shares it out.
double ChooseLead(const PulseBufferTuning& tuning, double blockUs, double pathUs,
                  const Needs& needs, ChunkFigures* f) {
    double leadUs = 0;
    f->widthUs = -1;
    f->bytes.blocksBetween = 2 + static_cast<std::uint32_t>(std::ceil(pathUs / blockUs));
    for (std::uint32_t k = 0; k < 64; ++k) {
        const double x = pathUs - k * blockUs;
        const double lo = std::max(0.0, x + needs.captureUs);
        const double hi = std::min(needs.maxLeadUs, x + blockUs - needs.playbackUs);
        if (hi - lo > f->widthUs) {
            f->widthUs = hi - lo;
            leadUs = (lo + hi) / 2;
            f->bytes.blocksBetween = 2 + k;
            if (f->widthUs >= 2.0 * tuning.marginUs)
                break;
        }
    }
    return f->widthUs < 0 ? 0 : leadUs;
}

// The figures for a chunk (the playback stream's smallest request) and a capture fragment of at
// least a chunk.
ChunkFigures FiguresFor(const PulseBufferTuning& tuning, const FrameFormat& format, DWORD block,
                        double chunkUs, double fragmentUs) {
    const double blockUs = format.DurationUs(block);
    const auto atLeastAFrame = [&](std::uint32_t n) { return std::max(n, format.bytes); };
    const double targetUs =
        std::min(2 * blockUs, tuning.playbackChunks * chunkUs + tuning.playbackExtraUs);
    ChunkFigures f{};
    StreamBufferBytes& b = f.bytes;
    b.block = block;
    b.tlength = atLeastAFrame(format.BytesFor(targetUs));
    b.minreq = std::min(b.tlength, atLeastAFrame(format.BytesFor(chunkUs)));
    b.fragsize = std::min(block, atLeastAFrame(format.BytesFor(fragmentUs)));

    // The server asks for more than a chunk at a time once the device's own latency grows with
    // the hold (about half of what the hold has beyond two chunks); the block the relay writes
    // next must not be handed over in the request that announces the block end before it. A
    // capture block end is seen up to a fragment late, so the captured block must come that much
    // before the playback block end that takes it; a playback block end is seen up to a chunk
    // late, so the block must come that much after the one before, or that one, seen late, would
    // take it a block early.
    const double needWriteUs = std::max(chunkUs, (targetUs - 2 * chunkUs) / 2);
    const Needs needs{fragmentUs, chunkUs, blockUs - needWriteUs};
    double leadUs = 0;
    if (tuning.playbackLeadUs >= 0) {
        leadUs = std::clamp(static_cast<double>(tuning.playbackLeadUs), 0.0,
                            std::max(0.0, needs.maxLeadUs));
        b.blocksBetween = 0;
        f.widthUs = -1;
    } else {
        // The way of a sample from the capture device to the ring and from the ring through the
        // server: the playback hold, a fragment of capture and the server's own hand-overs.
        const double pathUs = targetUs + fragmentUs + tuning.pathExtraUs;
        leadUs = ChooseLead(tuning, blockUs, pathUs, needs, &f);
    }
    b.lead = std::min(format.BytesFor(leadUs), block - format.bytes);
    return f;
}

// The figures that spend a latency budget: a sample's way from capture to playback takes three
// blocks and tuning.budgetExtraUs, less budgetReserveUs, and the server holds as much of it as
// playback as the relay's own needs leave. False where no figures leave the needs their margins.
//
// The playback stream asks for early requests: the server sets the device's latency to one
// request r (the chunk) and asks for r each time the device has played that much, so the hold is
// the stream's queue (tlength) and a request, however long the queue.
//
// A sample waits two blocks in the rings, then W for the playback block end that takes it, is
// handed to the server the lead ahead of its play position, and plays after the server's hold H
// (pa_stream_get_latency): latency = 2B + W + H - lead. The capture ring starts once playback has
// begun, with the playback position startSkewUs ahead of H - lead; it then skips D of what it
// records (captureSkip), so the latency is n B - skew - D for a whole number n of blocks, and D
// brings it down to the latency aimed at. Within it the hold is the largest that leaves:
//  - the capture side: W at least the capture margin beyond what a capture block end may be seen
//    late by: a fragment, or a request, as a device renders what its monitor records and what its
//    playback streams ask for in the same periods;
//  - the write margin: the lead at most a block less r and marginUs (the block the relay writes
//    at a playback block end, seen up to a request late, must be written before its first byte
//    is handed).
// Requests run up to requestAllowancePercent of r and requestLateUs more. A playback block end seen
// late after the next capture block end needs nothing: the relay queues captured blocks in order,
// and the late one takes the oldest, which is its own.
bool BudgetFigures(const PulseBufferTuning& tuning, const FrameFormat& format, DWORD block,
                   double chunkUs, StreamBufferBytes* out) {
    const double blockUs = format.DurationUs(block);
    const double marginUs = std::min(double(tuning.marginUs), blockUs / 8);
    const double captureMarginUs =
        std::max(std::min(double(tuning.captureMarginUs), blockUs / 4), blockUs / 8);
    const double aimUs = 3 * blockUs + double(tuning.budgetExtraUs) - tuning.budgetReserveUs;
    const double requestUs =
        tuning.requestAllowancePercent / 100.0 * chunkUs + tuning.requestLateUs;
    const double waitUs = requestUs + captureMarginUs;
    const double leadUs = blockUs - requestUs - marginUs;
    // W + H - lead is what the latency has beyond the two blocks in the rings.
    const double holdUs = aimUs - 2 * blockUs - waitUs + leadUs;
    if (leadUs < 0 || holdUs < 2 * chunkUs)
        return false;
    const double skewUs = tuning.startSkewUs;
    const auto between = static_cast<std::uint32_t>(std::ceil((aimUs + skewUs) / blockUs));
    const auto atLeastAFrame = [&](std::uint32_t b) { return std::max(b, format.bytes); };
    out->block = block;
    out->minreq = atLeastAFrame(format.BytesFor(chunkUs));
    out->tlength = atLeastAFrame(format.BytesFor(holdUs - chunkUs));
    out->fragsize = std::min(block, out->minreq);
    out->lead = std::min(format.BytesFor(leadUs), block - format.bytes);
    out->captureSkip = format.BytesFor(between * blockUs - skewUs - aimUs);
    out->earlyRequests = true;
    out->blocksBetween = between;
    return true;
}

} // namespace

std::uint32_t FrameFormat::BytesFor(double us) const {
    const double frames = std::max(0.0, us) * rate / 1e6;
    return static_cast<std::uint32_t>(std::min(frames, 1e9)) * bytes;
}

StreamBufferBytes BufferBytesFor(const PulseBufferTuning& tuning, const FrameFormat& format,
                                 DWORD dwRingBytes) {
    // The rings of this program hold four blocks; a quarter of the ring is the block.
    DWORD block = dwRingBytes / 4 / format.bytes * format.bytes;
    block = std::max(block, format.bytes);
    const double blockUs = format.DurationUs(block);
    // The chunk, a share of the block within bounds, is both the playback stream's request and
    // the capture fragment. Every chunk wakes the server and this process on each side.
    const double chunkUs =
        std::min(blockUs, std::clamp(blockUs / std::max(1u, tuning.chunkBlockDivisor),
                                     double(tuning.chunkMinUs), double(tuning.chunkMaxUs)));
    if (StreamBufferBytes spent{}; tuning.budgetExtraUs > 0 && tuning.playbackLeadUs < 0 &&
                                   BudgetFigures(tuning, format, block, chunkUs, &spent))
        return spent;
    return FiguresFor(tuning, format, block, chunkUs, chunkUs).bytes;
}

} // namespace ferrotone::audio::pulse
