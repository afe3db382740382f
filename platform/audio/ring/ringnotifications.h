// A ring's notification positions: the list SetNotificationPositions gives, checked and kept in
// the order the ring's position reaches them, the events set as the position passes each offset,
// and the stop events. Every backend's rings keep theirs in one.
//
// The backend moves the position from one thread and calls Set, SignalPassed and the questions
// about the list with its own lock held, so the list never changes under a pass. SignalStop may
// come from any thread, a caller's included, and takes only a short mutex of its own.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/audio/dsound.h"

namespace ferrotone::audio {

class RingNotifications {
public:
    using Clock = std::chrono::steady_clock;

    // Replaces the positions for a ring of dwRingBytes. DSERR_INVALIDPARAM for an offset outside
    // the ring (other than DSBPN_OFFSETSTOP), a null event, or entries missing; the ring keeps
    // its list then. Whether the ring may take a new list (not while it runs) is the ring's to
    // say. Throws std::bad_alloc.
    HRESULT Set(DWORD dwRingBytes, DWORD dwCount, LPCDSBPOSITIONNOTIFY pPositions);
    // The list as the ring keeps it: the offsets in the order the position reaches them, then the
    // stop entries, each group in the caller's order.
    std::vector<DSBPOSITIONNOTIFY> Entries() const;

    // Sets the event of every position in [dwBegin, dwEnd), one linear piece, in offset order,
    // and returns how many that was.
    int SignalPassed(DWORD dwBegin, DWORD dwEnd);
    // Sets every stop event.
    void SignalStop() const;

    // How many of the positions passed last before dwPosition, counted back from the latest, the
    // caller has yet to answer: each event still set, an event shared with a later one counted
    // once. A caller seen to answer once (an event SignalPassed set is reset since) is waited for
    // however late; until then it may be one that never answers, and an event set within ago or
    // longer counts as answered. A new list forgets what was seen.
    int Unanswered(DWORD dwPosition, Clock::duration within);
    // The first position at or after dwPosition, round the ring's end; none without positions.
    std::optional<DSBPOSITIONNOTIFY> NextFrom(DWORD dwPosition) const;
    // How many of the positions' events are set.
    int SetCount() const;

private:
    // The index of the first position at dwPosition or after it, in offset order; the size when
    // there is none.
    std::size_t FirstFrom(DWORD dwPosition) const;

    mutable std::mutex m_stopMutex;
    std::vector<DSBPOSITIONNOTIFY> m_positions; // sorted by offset, stop entries excluded
    // When each position's event was last set; the clock's epoch if never.
    std::vector<Clock::time_point> m_signalledAt;
    // Unanswered has seen an event that SignalPassed set reset since.
    bool m_callerAnswers = false;
    std::vector<HANDLE> m_stopEvents;
};

} // namespace ferrotone::audio
