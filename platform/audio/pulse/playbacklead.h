// How far a looping playback ring hands the server its bytes ahead of its play position, and the
// rules that set it. No libpulse in here, so the rules are tested without a server
// (tests/pulse/playbacklead_test.cpp).
//
// The position moves only with the bytes handed beyond the lead, so a block end is announced once
// the bytes before it are the server's. A server whose requests leave no room beside the lead has
// the lead lowered; the position then moves on by what the lead gives up, and may even run ahead
// of the bytes handed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/wintypes.h"

namespace ferrotone::audio::pulse {

// How many bytes a looping playback ring may hand the server now, with its position and the bytes
// already handed beyond it (negative: still to hand up to it): no further than the end of the
// block after the one the position is in. The relay writes each block while the block before it
// plays, once the position has left the block before that; a byte beyond that end may still be
// waiting for its block to be written. Each of the latest block ends passed that the relay has
// yet to answer (nUnanswered, two at the most) takes a block off: the block its answer writes. A
// server that asks for more than a block at a time (PipeWire's pulse server asks for its whole
// cycle, 256 frames or more) is handed the rest once the position has moved on.
DWORD HandOutAllowance(DWORD dwPosition, std::int64_t handedBytes, DWORD dwBlockBytes,
                       int nUnanswered);

class PlaybackLead {
public:
    // How many requests in a row must leave no room beside the lead before it is lowered: a
    // server that asks for more than that at every request (PipeWire's pulse server) is told from
    // PulseAudio catching up after it ran dry, which asks for more for a while
    // (bench/run.sh --one-clock shows a lowered lead in its playback lead column).
    static constexpr unsigned kTightRequestsInARow = 32;

    PlaybackLead(DWORD dwRingBytes, DWORD dwBlockBytes, DWORD dwFrameBytes, DWORD dwLeadBytes);

    // The server's smallest request, as it granted it.
    void SetServerMinreq(DWORD dwMinreqBytes) { m_dwServerMinreq = dwMinreqBytes; }
    // Whether a row of requests with no room beside the lead lowers it: for a server that asks
    // for its own cycle at every request. PulseAudio asks for what it was asked to, and a row of
    // large requests from it is catching up after a stall; lowering the lead then would move the
    // block ends against the capture ring's for good.
    void SetLowersForTightRequests(bool lowers) { m_lowers = lowers; }

    // Any thread. The bytes handed beyond the position: the lead once it is built up; negative
    // where the position runs ahead of the bytes handed.
    std::int64_t Handed() const { return m_handed.load(); }
    // Any thread. The lead kept: the one asked for unless the server's requests left it no room.
    DWORD Lead() const;

    // The loop thread's side. A request of nbytes, of which the allowance may be handed now: the
    // part asked for again (what the last request was not handed) is told from what is new, and
    // the rule below watches what is new. Returns how far the position moves on because the lead
    // was lowered; 0 mostly.
    DWORD Request(std::size_t nbytes, DWORD dwAllowance);
    // n bytes handed to the server: the first build up the lead, the rest move the position by
    // as much, which is returned.
    DWORD Hand(DWORD n);
    // A play without looping hands the ring from the position to its end: nothing is ahead.
    void Restart() { m_handed.store(0); }

private:
    // A server whose every request, one after another, is too large to be handed out beside the
    // lead gets a lead that leaves room for its requests (see the definition).
    DWORD WatchRequest(DWORD dwRequest);
    DWORD LowerTo(std::int64_t lead);

    const DWORD m_dwRingBytes;
    const std::int64_t m_block;
    const DWORD m_dwFrameBytes;
    DWORD m_dwServerMinreq = 0;
    bool m_lowers = true;
    // The lead aimed at, and the bytes handed beyond the position now, which grow up to it.
    std::atomic<std::int64_t> m_target;
    std::atomic<std::int64_t> m_handed{0};
    // Requests in a row that had no room beside the lead, and the least of them.
    unsigned m_tightRequests = 0;
    DWORD m_dwTightLeast = 0;
    // What the last request asked beyond what it was handed; the server asks for it again with
    // the next one.
    DWORD m_dwOwedBytes = 0;
};

} // namespace ferrotone::audio::pulse
