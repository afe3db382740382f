// What a ring asks of the server: its buffer sizes and the playback ring's lead, all derived from
// the ring's block (a quarter of the ring), so a small ring asks for little and a large one spares
// the processor. No libpulse in here; tests/pulse/bufferfigures_test.cpp checks the figures
// without a server, and bench/run.sh measures what they give.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

namespace ferrotone::audio {

// The server moves audio in chunks: the playback stream's request (minreq) and the capture
// stream's fragment are one chunk, a share of the block within bounds. The relay must have time in
// hand on both sides:
//  - at the playback ring, between the block end that asks for the next block to be written and
//    the moment the server is handed its first byte (the write margin): at least the server's
//    largest request;
//  - between a capture block end and the playback block end that takes the block (the wait): at
//    least what a capture block end may be seen late by.
// The playback ring hands the server its bytes a lead ahead of its play position. The product's
// figures spend the latency budget (three blocks and budgetExtraUs) on the server's hold, the
// cushion against a stalled machine (BudgetFigures in bufferfigures.cpp). Without a budget, and
// for blocks too short for one, the lead is chosen with the fewest blocks between capture and
// playback that leave a margin beyond both needs.
struct PulseBufferTuning {
    // The chunk: the block divided by this, within the bounds.
    std::uint32_t chunkBlockDivisor = 8;
    std::uint32_t chunkMinUs = 1000;
    std::uint32_t chunkMaxUs = 12000;
    // Playback: what the server may hold in all (tlength): this many chunks and a little more.
    std::uint32_t playbackChunks = 2;
    std::uint32_t playbackExtraUs = 6500;
    // What the lead leaves beyond the needs on each side, where the block has room for it.
    std::uint32_t marginUs = 2000;
    // The way of a sample through the server beyond the playback hold and a capture fragment.
    std::uint32_t pathExtraUs = 500;
    // The lead in microseconds, instead of the one the rule chooses; negative: the rule's.
    std::int64_t playbackLeadUs = -1;
    // The latency the relay may spend beyond three blocks; 0: the fewest blocks the figures above
    // allow instead. The relay aims at three blocks and this, less the reserve kept for what the
    // figures cannot foresee, and gives the server all the playback it can hold within that
    // (BudgetFigures in bufferfigures.cpp).
    std::uint32_t budgetExtraUs = 6000;
    std::uint32_t budgetReserveUs = 1500;
    // The capture side's margin beyond a request, up to a quarter of the block and at least an
    // eighth of it: the relay thread must be woken by a capture block end and take the block
    // before the playback block end that writes it.
    std::uint32_t captureMarginUs = 3000;
    // How large the server's requests run against the one it was asked for: this percentage of
    // it and the time its device thread may wake late.
    std::uint32_t requestAllowancePercent = 125;
    std::uint32_t requestLateUs = 1000;
    // How far ahead of the server's hold, less the lead, the playback position runs when the
    // capture ring starts: the shortfall of the measured latency against the blocks between.
    std::uint32_t startSkewUs = 1000;

    // The product's figures.
    static PulseBufferTuning Default() { return PulseBufferTuning{}; }
};

namespace pulse {

// A stream's frames: how many a second, and the bytes of each.
struct FrameFormat {
    DWORD rate;
    DWORD bytes;

    double DurationUs(DWORD n) const { return static_cast<double>(n / bytes) * 1e6 / rate; }
    // Whole frames for a duration; none for a negative one.
    std::uint32_t BytesFor(double us) const;
};

// The server's buffer sizes for a ring, in bytes.
struct StreamBufferBytes {
    // The ring's block: a quarter of the ring.
    std::uint32_t block;
    std::uint32_t tlength, minreq, fragsize;
    // Playback: how far the bytes handed to the server run ahead of the play position.
    std::uint32_t lead;
    // Blocks between a sample's capture and its playback that the lead is chosen for (the
    // relay's own geometry gives two to three); 0 when the lead was given, not chosen.
    std::uint32_t blocksBetween;
    // Capture: what the ring skips of what it records once playback has begun, which brings the
    // latency from the blocks between down to the latency aimed at.
    std::uint32_t captureSkip;
    // Playback: ask for early requests (the device's latency a request) instead of adjusted
    // latency (the hold split between the queue and the device).
    bool earlyRequests;
};
StreamBufferBytes BufferBytesFor(const PulseBufferTuning& tuning, const FrameFormat& format,
                                 DWORD dwRingBytes);

} // namespace pulse
} // namespace ferrotone::audio
