/*
 * Keeps a ring's notification positions sorted by offset, so that a pass of the ring's position
 * finds the events it crosses with a binary search. Set checks and replaces the whole list at
 * once. SignalPassed stamps each event it sets into m_signalledAt, and Unanswered later reads
 * those stamps together with the events' current state to judge whether the caller has reset them.
 * Stop events are kept apart under their own mutex, so SignalStop and Entries can run from other
 * threads.
 */
#include "platform/audio/ring/ringnotifications.h"

#include <algorithm>

#include "platform/kernel/event.h"

namespace ferrotone::audio {

HRESULT RingNotifications::Set(DWORD dwRingBytes, DWORD dwCount, LPCDSBPOSITIONNOTIFY pPositions) {
    // A zero count with a null array is accepted and leaves the ring with an empty list.
    if (dwCount > 0 && pPositions == nullptr)
        return DSERR_INVALIDPARAM;
    std::vector<DSBPOSITIONNOTIFY> positions;
    std::vector<HANDLE> stops;
    // Every entry is checked before any member changes, so an invalid one returns with the old
    // list intact.
    for (DWORD i = 0; i < dwCount; ++i) {
        const DSBPOSITIONNOTIFY& p = pPositions[i];
        if (p.hEventNotify == nullptr)
            return DSERR_INVALIDPARAM;
        if (p.dwOffset == DSBPN_OFFSETSTOP)
            stops.push_back(p.hEventNotify);
        else if (p.dwOffset < dwRingBytes)
            positions.push_back(p);
        else
            return DSERR_INVALIDPARAM;
    }
    // A stable sort keeps entries with equal offsets in the caller's order, so SignalPassed sets
    // them in that order.
    std::stable_sort(positions.begin(), positions.end(),
                     [](const DSBPOSITIONNOTIFY& a, const DSBPOSITIONNOTIFY& b) {
                         return a.dwOffset < b.dwOffset;
                     });
    // Each stamp starts at the clock's epoch, which Unanswered reads as never signalled.
    std::vector<Clock::time_point> signalledAt(positions.size());
    std::lock_guard lock(m_stopMutex);
    m_positions = std::move(positions);
    m_signalledAt = std::move(signalledAt);
    m_callerAnswers = false;
    m_stopEvents = std::move(stops);
    return DS_OK;
}

std::vector<DSBPOSITIONNOTIFY> RingNotifications::Entries() const {
    std::lock_guard lock(m_stopMutex);
    std::vector<DSBPOSITIONNOTIFY> entries = m_positions;
    for (HANDLE h : m_stopEvents)
        entries.push_back({DSBPN_OFFSETSTOP, h});
    return entries;
}

std::size_t RingNotifications::FirstFrom(DWORD dwPosition) const {
    const auto it = std::lower_bound(
        m_positions.begin(), m_positions.end(), dwPosition,
        [](const DSBPOSITIONNOTIFY& p, DWORD offset) { return p.dwOffset < offset; });
    return static_cast<std::size_t>(it - m_positions.begin());
}

// Example: with offsets 0, 100 and 200, a pass from 100 to 200 sets only the event at 100, since
// dwEnd is exclusive.
int RingNotifications::SignalPassed(DWORD dwBegin, DWORD dwEnd) {
    std::size_t i = FirstFrom(dwBegin);
    // Returning here when nothing is crossed skips the clock read on most passes.
    if (i == m_positions.size() || m_positions[i].dwOffset >= dwEnd)
        return 0;
    const auto now = Clock::now();
    int count = 0;
    for (; i < m_positions.size() && m_positions[i].dwOffset < dwEnd; ++i, ++count) {
        m_signalledAt[i] = now;
        SetEvent(m_positions[i].hEventNotify);
    }
    return count;
}

void RingNotifications::SignalStop() const {
    std::lock_guard lock(m_stopMutex);
    for (HANDLE h : m_stopEvents)
        SetEvent(h);
}

int RingNotifications::Unanswered(DWORD dwPosition, Clock::duration within) {
    const std::size_t n = m_positions.size();
    if (n == 0)
        return 0;
    const Clock::time_point never{};
    for (std::size_t i = 0; i < n && !m_callerAnswers; ++i)
        m_callerAnswers =
            m_signalledAt[i] != never && !IsEventSignalled(m_positions[i].hEventNotify);
    // The latest position passed: the last one below dwPosition, or, with none below it, the
    // ring's last one, passed in the round before.
    const std::size_t from = FirstFrom(dwPosition);
    // Example: with offsets 0, 100 and 200, position 150 gives from 2 and latest 1; position 0
    // gives from 0 and latest 2, the ring's last offset.
    const std::size_t latest = from == 0 ? n - 1 : from - 1;
    const auto now = Clock::now();
    int count = 0;
    // Walks backwards round the ring from the latest position, at most n steps, and stops at the
    // first event already answered.
    for (std::size_t k = 0, i = latest; k < n; ++k, i = (i + n - 1) % n) {
        const HANDLE event = m_positions[i].hEventNotify;
        if (m_signalledAt[i] == never || !IsEventSignalled(event))
            break;
        // Before any answer has been seen, an event set within ago or longer counts as answered,
        // so a caller that never answers holds the server back at most that long.
        if (!m_callerAnswers && now - m_signalledAt[i] >= within)
            break;
        // A later position's answer resets a shared event for this one too.
        bool shared = false;
        // Only positions between latest and i are searched, which are the later ones already
        // counted.
        for (std::size_t j = latest; j != i && !shared; j = (j + n - 1) % n)
            shared = m_positions[j].hEventNotify == event;
        if (shared)
            break;
        ++count;
    }
    return count;
}

std::optional<DSBPOSITIONNOTIFY> RingNotifications::NextFrom(DWORD dwPosition) const {
    if (m_positions.empty())
        return std::nullopt;
    // The modulo wraps a position past the last offset round to the first one.
    return m_positions[FirstFrom(dwPosition) % m_positions.size()];
}

int RingNotifications::SetCount() const {
    return static_cast<int>(
        std::count_if(m_positions.begin(), m_positions.end(),
                      [](const DSBPOSITIONNOTIFY& p) { return IsEventSignalled(p.hEventNotify); }));
}

} // namespace ferrotone::audio
