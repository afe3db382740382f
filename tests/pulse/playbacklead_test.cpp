// The playback ring's lead without a server: what may be handed at a request, how the bytes handed
// build the lead up before the position moves, and when the server's requests lower it.
#include "platform/audio/pulse/playbacklead.h"

#include <gtest/gtest.h>

#include <vector>

namespace ferrotone::audio::pulse {
namespace {

// What the playback ring may hand the server: up to the end of the block after the position's,
// a block less for each block end the relay has yet to answer.
TEST(HandOut, ReachesTheBlockAfterThePositionsLessABlockPerUnansweredEnd) {
    struct Case {
        DWORD position;
        std::int64_t handed;
        int unanswered;
        DWORD allowance;
    };
    constexpr DWORD B = 100;
    const Case cases[] = {
        {.position = 0, .handed = 0, .unanswered = 0, .allowance = 200},
        {.position = 130, .handed = 20, .unanswered = 0, .allowance = 150},
        {.position = 130, .handed = 20, .unanswered = 1, .allowance = 50},
        {.position = 130, .handed = 20, .unanswered = 2, .allowance = 0},
        {.position = 130, .handed = 20, .unanswered = 5, .allowance = 0},
        {.position = 130, .handed = 20, .unanswered = -1, .allowance = 150},
        // The position runs 40 bytes ahead of the bytes handed.
        {.position = 130, .handed = -40, .unanswered = 1, .allowance = 110},
        {.position = 190, .handed = 20, .unanswered = 1, .allowance = 0},
        {.position = 399, .handed = 0, .unanswered = 2, .allowance = 0},
        {.position = 399, .handed = 0, .unanswered = 0, .allowance = 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "position " << c.position << " handed " << c.handed
                                          << " unanswered " << c.unanswered);
        EXPECT_EQ(HandOutAllowance(c.position, c.handed, B, c.unanswered), c.allowance);
    }
    EXPECT_EQ(HandOutAllowance(5, 0, 0, 0), 0u);
}

constexpr DWORD kBlock = 400, kRing = 4 * kBlock, kFrame = 4, kLead = 100;

TEST(PlaybackLead, TheBytesHandedBuildTheLeadUpBeforeThePositionMoves) {
    PlaybackLead lead(kRing, kBlock, kFrame, kLead);
    EXPECT_EQ(lead.Hand(60), 0u);
    EXPECT_EQ(lead.Handed(), 60);
    EXPECT_EQ(lead.Hand(60), 20u);
    EXPECT_EQ(lead.Handed(), 100);
    EXPECT_EQ(lead.Hand(48), 48u);
    EXPECT_EQ(lead.Handed(), 100);
    lead.Restart();
    EXPECT_EQ(lead.Handed(), 0);
    EXPECT_EQ(lead.Lead(), kLead);
}

// Requests in a row that leave no room beside the lead (more than a block less the lead) lower
// it, after kTightRequestsInARow of them, to what the least of them leaves; the position moves on
// by what the lead gives up. A request that fits in between starts the count again.
std::vector<DWORD> Requests(std::vector<DWORD> first, DWORD rest, unsigned total) {
    first.resize(total, rest);
    return first;
}

TEST(PlaybackLead, TightRequestsInARowLowerTheLead) {
    constexpr unsigned kRow = PlaybackLead::kTightRequestsInARow;
    struct Case {
        const char* what;
        DWORD serverMinreq;
        std::vector<DWORD> requests;
        DWORD lead;          // the lead kept afterwards
        std::int64_t handed; // the bytes handed beyond the position afterwards
        DWORD positionMoved; // by the lowering, over all the requests
    };
    std::vector<DWORD> brokenRow(kRow - 1, 350);
    brokenRow.push_back(300);
    brokenRow.resize(2 * kRow - 1, 350);
    const Case cases[] = {
        {.what = "requests that fit",
         .serverMinreq = 64,
         .requests = std::vector<DWORD>(2 * kRow, kBlock - kLead),
         .lead = kLead,
         .handed = kLead,
         .positionMoved = 0},
        {.what = "a row short by one, one that fits, a row short by one",
         .serverMinreq = 64,
         .requests = brokenRow,
         .lead = kLead,
         .handed = kLead,
         .positionMoved = 0},
        {.what = "a row of tight ones: a block less the least of them",
         .serverMinreq = 64,
         .requests = Requests({350, 320, 360, 390}, 350, kRow),
         .lead = 80,
         .handed = 80,
         .positionMoved = 20},
        {.what = "more than a block from a server with small requests: no lead, no further",
         .serverMinreq = 64,
         .requests = std::vector<DWORD>(kRow, 600),
         .lead = 0,
         .handed = 0,
         .positionMoved = kLead},
        {.what = "more than a block from a server that asks for that much: the position ahead",
         .serverMinreq = 600,
         .requests = std::vector<DWORD>(kRow, 600),
         .lead = 0,
         .handed = -400, // the block less the request and half a block
         .positionMoved = kLead + 400},
        {.what = "never more than seven quarters of a block ahead",
         .serverMinreq = 3000,
         .requests = std::vector<DWORD>(kRow, 3000),
         .lead = 0,
         .handed = -700,
         .positionMoved = kLead + 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlaybackLead lead(kRing, kBlock, kFrame, kLead);
        lead.SetServerMinreq(c.serverMinreq);
        lead.Hand(kLead);
        DWORD moved = 0;
        for (DWORD request : c.requests)
            moved += lead.Request(request, request);
        EXPECT_EQ(lead.Lead(), c.lead);
        EXPECT_EQ(lead.Handed(), c.handed);
        EXPECT_EQ(moved, c.positionMoved);
    }
}

// A ring on a server that asks for what it was asked to keeps its lead, however many large
// requests come in a row.
TEST(PlaybackLead, ALeadThatDoesNotLowerIsKept) {
    PlaybackLead lead(kRing, kBlock, kFrame, kLead);
    lead.SetServerMinreq(64);
    lead.SetLowersForTightRequests(false);
    lead.Hand(kLead);
    for (unsigned i = 0; i < 2 * PlaybackLead::kTightRequestsInARow; ++i)
        EXPECT_EQ(lead.Request(600, 600), 0u) << "request " << i;
    EXPECT_EQ(lead.Lead(), kLead);
    EXPECT_EQ(lead.Handed(), kLead);
}

// What a request was not handed, the server asks for again with the next one; only what is new
// counts towards the rule, so a server held back by the allowance does not lower the lead.
TEST(PlaybackLead, WhatTheServerAsksForAgainIsNotANewRequest) {
    PlaybackLead lead(kRing, kBlock, kFrame, kLead);
    lead.SetServerMinreq(64);
    lead.Hand(kLead);
    for (unsigned i = 0; i < 2 * PlaybackLead::kTightRequestsInARow; ++i)
        EXPECT_EQ(lead.Request(500, 200), 0u) << "request " << i;
    EXPECT_EQ(lead.Lead(), kLead);
}

// A lead lowered while it is still building up is only aimed lower: nothing handed goes back.
TEST(PlaybackLead, ALeadStillBuildingUpIsOnlyAimedLower) {
    PlaybackLead lead(kRing, kBlock, kFrame, kLead);
    lead.SetServerMinreq(64);
    lead.Hand(40);
    DWORD moved = 0;
    for (unsigned i = 0; i < PlaybackLead::kTightRequestsInARow; ++i)
        moved += lead.Request(340, 340);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(lead.Lead(), 60u);
    EXPECT_EQ(lead.Handed(), 40);
    EXPECT_EQ(lead.Hand(40), 20u);
    EXPECT_EQ(lead.Handed(), 60);
}

} // namespace
} // namespace ferrotone::audio::pulse
