// What each ring asks of the server, and the lead of the playback ring, for every block size the
// relay may see; no server needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/audio/pulse/bufferfigures.h"
#include "platform/audio/streamformat.h"

namespace ferrotone::audio::pulse {
namespace {

constexpr FrameFormat kFrames = {kRelayFrameRate, kRelayFrameBytes};

StreamBufferBytes FiguresOf(const PulseBufferTuning& tuning, DWORD dwRingBytes) {
    return BufferBytesFor(tuning, kFrames, dwRingBytes);
}

double UsOf(double bytes) {
    return bytes / kFrames.bytes * 1e6 / kFrames.rate;
}

// With adjusted latency PulseAudio gives the device what the hold asked has beyond two chunks,
// halved; the stream's queue keeps the rest. The hold is the two together.
double HoldOf(const StreamBufferBytes& b) {
    const double asked = UsOf(b.tlength);
    return asked - std::max(0.0, (asked - 2 * UsOf(b.minreq)) / 2);
}

// The figures with the fewest blocks between capture and playback, which the relay falls back on
// where no budget is given or none fits.
PulseBufferTuning FewestBlocks() {
    PulseBufferTuning tuning = PulseBufferTuning::Default();
    tuning.budgetExtraUs = 0;
    return tuning;
}

struct Figures {
    DWORD frames;
    // Blocks between a sample's capture and its playback at most: two for large blocks, and
    // within three blocks and 6 ms from 128 frames up.
    std::uint32_t maxBlocksBetween;
};

class BufferFigures : public ::testing::TestWithParam<Figures> {};

// What the figures leave each side beyond its need, in microseconds: a captured block waits for the
// playback block end that takes it at least a fragment (its block end is seen up to a fragment
// late); the playback block end before it comes at least a chunk sooner (seen up to a chunk late);
// the relay writes a block at least the server's largest request before its first byte is handed.
struct Margins {
    double capture, playback, write;
};

Margins MarginsOf(const PulseBufferTuning& tuning, const StreamBufferBytes& b) {
    const auto us = [](double bytes) { return bytes / 4 * 1e6 / 44100; };
    const double block = us(b.block), lead = us(b.lead), chunk = us(b.minreq);
    const double fragment = us(b.fragsize), hold = us(b.tlength);
    // A block captured at a capture block end is taken at a playback block end
    // (lead - path) mod block later.
    const double path = hold + fragment + tuning.pathExtraUs;
    const double wait = std::fmod(std::fmod(lead - path, block) + block, block);
    const double largestRequest = std::max(chunk, (hold - 2 * chunk) / 2);
    return {wait - fragment, block - chunk - wait, block - lead - largestRequest};
}

TEST_P(BufferFigures, LeaveTheRelayItsMarginsWithinTheBlocksItMayTake) {
    const PulseBufferTuning tuning = FewestBlocks();
    const DWORD frames = GetParam().frames;
    const DWORD B = frames * 4;
    const StreamBufferBytes b = FiguresOf(tuning, 4 * B);
    for (std::uint32_t v : {b.tlength, b.minreq, b.fragsize, b.lead})
        EXPECT_EQ(v % 4, 0u) << "not whole frames";
    EXPECT_GT(b.minreq, 0u);
    EXPECT_GT(b.fragsize, 0u);
    EXPECT_LE(b.fragsize, B);
    EXPECT_LE(b.minreq, b.tlength);
    EXPECT_LE(b.tlength, 2 * B);
    // The block the relay writes next is handed over no sooner than a whole request of the
    // server's after the block end that asks for it.
    EXPECT_LT(b.lead, B);
    EXPECT_GE(B - b.lead, b.minreq);
    EXPECT_GE(b.blocksBetween, 2u);
    EXPECT_LE(b.blocksBetween, GetParam().maxBlocksBetween);

    // One chunk for both streams, and a lead that leaves each side at least its need (a frame's
    // rounding aside).
    EXPECT_EQ(b.fragsize, std::min(b.minreq, B));
    const Margins m = MarginsOf(tuning, b);
    constexpr double kRoundingUs = 50;
    EXPECT_GE(m.capture, -kRoundingUs);
    EXPECT_GE(m.playback, -kRoundingUs);
    EXPECT_GE(m.write, -kRoundingUs);
}

INSTANTIATE_TEST_SUITE_P(Sizes, BufferFigures,
                         ::testing::Values(Figures{128, 5}, Figures{256, 4}, Figures{441, 3},
                                           Figures{1024, 3}, Figures{2000, 2}, Figures{8000, 2},
                                           Figures{65536, 2}),
                         [](const auto& p) { return std::to_string(p.param.frames); });

TEST(BufferFiguresEdges, TinyAndHugeRingsStayWithinTheirBlock) {
    for (const PulseBufferTuning& tuning : {PulseBufferTuning::Default(), FewestBlocks()}) {
        for (DWORD frames : {1u, 2u, 7u, 64u, 1u << 20}) {
            SCOPED_TRACE(frames);
            const DWORD B = frames * 4;
            const StreamBufferBytes b = FiguresOf(tuning, 4 * B);
            EXPECT_LT(b.lead, B);
            EXPECT_LE(b.lead + b.minreq, std::max(B, b.minreq));
            EXPECT_LE(b.fragsize, B);
            EXPECT_LT(b.captureSkip, B);
            EXPECT_GE(b.blocksBetween, 2u);
        }
    }
}

TEST(BufferFiguresEdges, AGivenLeadIsKeptBelowTheBlockLessTheMargins) {
    PulseBufferTuning tuning = PulseBufferTuning::Default();
    const DWORD B = 2000 * 4;
    tuning.playbackLeadUs = 0;
    EXPECT_EQ(FiguresOf(tuning, 4 * B).lead, 0u);
    tuning.playbackLeadUs = 10000;
    EXPECT_EQ(FiguresOf(tuning, 4 * B).lead, 441u * 4);
    tuning.playbackLeadUs = 1000000;
    const StreamBufferBytes b = FiguresOf(tuning, 4 * B);
    EXPECT_LE(b.lead, B - b.minreq);
    EXPECT_EQ(b.blocksBetween, 0u);
}

// The product's figures spend the latency budget of three blocks and 6 ms on the server's hold.
class BudgetFigures : public ::testing::TestWithParam<DWORD> {};

TEST_P(BudgetFigures, SpendTheLatencyBudgetOnTheServersHold) {
    const PulseBufferTuning tuning = PulseBufferTuning::Default();
    const DWORD frames = GetParam();
    const StreamBufferBytes b = FiguresOf(tuning, 4 * frames * 4);
    for (std::uint32_t v : {b.tlength, b.minreq, b.fragsize, b.lead, b.captureSkip})
        EXPECT_EQ(v % 4, 0u) << "not whole frames";
    EXPECT_TRUE(b.earlyRequests);
    const double block = UsOf(b.block), lead = UsOf(b.lead);
    constexpr double kRoundingUs = 50;
    // With early requests the server holds its queue and a request, and asks for about a request
    // at a time.
    const double chunk = UsOf(b.minreq);
    const double request = chunk * tuning.requestAllowancePercent / 100 + tuning.requestLateUs;
    const double hold = UsOf(b.tlength) + chunk;
    EXPECT_GE(chunk, tuning.chunkMinUs - kRoundingUs);
    EXPECT_LE(b.fragsize, b.minreq);
    // The latency: the blocks between, less the start's skew and what the capture ring skips,
    // is the budget less its reserve; a captured block waits W for the playback block end that
    // takes it, where 2 blocks + W + hold - lead = the latency.
    const double latency = b.blocksBetween * block - tuning.startSkewUs - UsOf(b.captureSkip);
    EXPECT_NEAR(latency, 3 * block + tuning.budgetExtraUs - tuning.budgetReserveUs, kRoundingUs);
    EXPECT_LT(UsOf(b.captureSkip), block);
    const double wait = latency - 2 * block - hold + lead;
    const double captureMargin =
        std::max(std::min<double>(tuning.captureMarginUs, block / 4), block / 8);
    EXPECT_GE(wait - request, captureMargin - kRoundingUs) << "capture side";
    EXPECT_GE(block - request - lead, std::min<double>(tuning.marginUs, block / 8) - kRoundingUs)
        << "write margin";
    EXPECT_GE(lead, 0.0);
    // More than the fewest-blocks figures give the server.
    EXPECT_GT(hold, HoldOf(FiguresOf(FewestBlocks(), 4 * frames * 4)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, BudgetFigures, ::testing::Values(128, 256, 441, 1024, 2000, 8000),
                         [](const auto& p) { return std::to_string(p.param); });

TEST(BufferFiguresEdges, ABlockTooShortForTheBudgetLeavesTheFewestBlocksFigures) {
    const DWORD ring = 4 * 32 * 4; // 0.73 ms blocks: a request of 1 ms leaves no lead at all
    const StreamBufferBytes fewest = FiguresOf(FewestBlocks(), ring);
    const StreamBufferBytes b = FiguresOf(PulseBufferTuning::Default(), ring);
    EXPECT_EQ(b.tlength, fewest.tlength);
    EXPECT_EQ(b.lead, fewest.lead);
    EXPECT_EQ(b.blocksBetween, fewest.blocksBetween);
    EXPECT_EQ(b.captureSkip, 0u);
}

} // namespace
} // namespace ferrotone::audio::pulse
