#include "platform/audio/pulse/playbacklead.h"

#include <algorithm>

namespace ferrotone::audio::pulse {

DWORD HandOutAllowance(DWORD dwPosition, std::int64_t handedBytes, DWORD dwBlockBytes,
                       int nUnanswered) {
    if (dwBlockBytes == 0)
        return 0;
    const std::int64_t blocks = 2 - std::clamp(nUnanswered, 0, 2);
    const std::int64_t reach = blocks * dwBlockBytes - dwPosition % dwBlockBytes;
    return reach > handedBytes ? static_cast<DWORD>(reach - handedBytes) : 0;
}

PlaybackLead::PlaybackLead(DWORD dwRingBytes, DWORD dwBlockBytes, DWORD dwFrameBytes,
                           DWORD dwLeadBytes)
    : m_dwRingBytes(dwRingBytes), m_block(dwBlockBytes), m_dwFrameBytes(dwFrameBytes),
      m_target(dwLeadBytes) {}

DWORD PlaybackLead::Lead() const {
    return static_cast<DWORD>(std::max<std::int64_t>(m_target.load(), 0));
}

DWORD PlaybackLead::Request(std::size_t nbytes, DWORD dwAllowance) {
    const std::size_t fresh = nbytes - std::min<std::size_t>(nbytes, m_dwOwedBytes);
    const DWORD moved =
        WatchRequest(static_cast<DWORD>(std::min<std::size_t>(fresh, m_dwRingBytes)));
    m_dwOwedBytes = static_cast<DWORD>(
        std::min<std::size_t>(nbytes - std::min<std::size_t>(nbytes, dwAllowance), m_dwRingBytes));
    return moved;
}

DWORD PlaybackLead::Hand(DWORD n) {
    const std::int64_t handed = m_handed.load(std::memory_order_relaxed);
    const std::int64_t target = m_target.load(std::memory_order_relaxed);
    if (handed >= target)
        return n;
    const DWORD grow = static_cast<DWORD>(std::min<std::int64_t>(n, target - handed));
    m_handed.store(handed + grow);
    return n - grow;
}

// A server whose every request, one after another, is too large to be handed out beside the lead
// without reaching into a block the relay may not have written yet (PipeWire's pulse server asks
// for its whole cycle each time) gets a lead that leaves room for its requests: a block less the
// request. For requests of more than a block the position runs ahead of the bytes handed, by what
// the request has beyond the block and half a block more, so that the server can be handed more
// than it plays when it ran short; never by more than seven quarters of a block, as the relay
// writes a block two blocks after the position's, over the bytes of the one two before it, which
// must have been handed by then. The large requests PulseAudio makes for a while after it ran dry
// change nothing.
DWORD PlaybackLead::WatchRequest(DWORD dwRequest) {
    const std::int64_t lead = m_target.load(std::memory_order_relaxed);
    dwRequest -= dwRequest % m_dwFrameBytes;
    // At the worst the position is a frame short of a block end, and a request may reach a block
    // less the lead from there.
    if (!m_lowers || dwRequest <= m_block - lead) {
        m_tightRequests = 0;
        return 0;
    }
    m_dwTightLeast = m_tightRequests == 0 ? dwRequest : std::min(m_dwTightLeast, dwRequest);
    if (++m_tightRequests < kTightRequestsInARow)
        return 0;
    m_tightRequests = 0;
    // The position goes ahead of the bytes handed only for a server that said so itself, with a
    // smallest request of more than a block: PulseAudio, after it ran dry, asks for more than a
    // block for a while too, and must not leave the relay with that delay for good.
    const std::int64_t request = m_dwServerMinreq > m_block
                                     ? m_dwTightLeast
                                     : std::min<std::int64_t>(m_dwTightLeast, m_block);
    std::int64_t lower = m_block - request;
    if (request > m_block)
        lower = std::max(-(7 * m_block / 4), m_block - request - m_block / 2);
    lower -= lower % m_dwFrameBytes;
    return lower < lead ? LowerTo(lower) : 0;
}

// The bytes handed stay as they are, so the sound goes on unbroken and only the block ends come
// sooner: the position moves on by what the lead gives up.
DWORD PlaybackLead::LowerTo(std::int64_t lead) {
    const std::int64_t now = m_handed.load(std::memory_order_relaxed);
    m_target.store(lead);
    if (now <= lead)
        return 0; // still building up to a lead above the new one
    m_handed.store(lead);
    return static_cast<DWORD>(now - lead);
}

} // namespace ferrotone::audio::pulse
