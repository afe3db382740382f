// A virtual ring: the shared ring store and notifications, moved by the test or the backend's
// clock, with every operation a logged call that can fail or wait.
#include <algorithm>
#include <cstring>

#include "platform/audio/virtual/virtualaudio.h"
#include "platform/kernel/event.h"

namespace ferrotone::audio {

// The calls a ring's operations are logged as, by direction.
struct VirtualRing::Calls {
    // Each ring operation is logged under a different VirtualCall for a playback ring than for a
    // capture ring. These five fields hold one direction's calls, and CallsOf picks the set.
    VirtualCall lock, unlock, run, stop, setPositions;
};

// The store and the scratch buffer both take the description's buffer length. MoveLocked copies or
// generates each piece through m_scratch, and AdvanceLocked keeps every piece within Size() - pos.
VirtualRing::VirtualRing(VirtualAudio& backend, bool capture, std::size_t deviceIndex,
                         const VirtualRingDescription& desc, double bytesPerSecond)
    : m_backend(backend), m_capture(capture), m_deviceIndex(deviceIndex), m_desc(desc),
      m_bytesPerSecond(bytesPerSecond), m_store(desc.dwBufferBytes), m_scratch(desc.dwBufferBytes) {
    // Room up front, so that the relay thread's locks do not allocate in the tests that count
    // its allocations.
    m_lockOffsets.reserve(4096);
}

const VirtualRing::Calls& VirtualRing::CallsOf() const {
    // Two static tables are built at compile time, so each operation fetches its call without
    // building anything; m_capture alone chooses between them.
    static constexpr Calls kPlayback = {VirtualCall::LockPlayback, VirtualCall::UnlockPlayback,
                                        VirtualCall::Play, VirtualCall::StopPlayback,
                                        VirtualCall::SetPlaybackPositions};
    static constexpr Calls kCapture = {VirtualCall::LockCapture, VirtualCall::UnlockCapture,
                                       VirtualCall::StartCapture, VirtualCall::StopCapture,
                                       VirtualCall::SetCapturePositions};
    return m_capture ? kCapture : kPlayback;
}

// ---- The test's view -------------------------------------------------------------------------

bool VirtualRing::IsLost() const {
    // Each getter here takes the backend's mutex, which Advance, Lose and LoseAfter also hold
    // while they change ring state, and returns a copy that stays valid after the lock is
    // released.
    std::lock_guard lock(m_backend.m_mutex);
    return m_lost;
}
bool VirtualRing::IsReleased() const {
    std::lock_guard lock(m_backend.m_mutex);
    return m_released;
}
DWORD VirtualRing::RunFlags() const {
    std::lock_guard lock(m_backend.m_mutex);
    return m_runFlags;
}
std::vector<DSBPOSITIONNOTIFY> VirtualRing::Notifications() const {
    std::lock_guard lock(m_backend.m_mutex);
    return m_notifications.Entries();
}
std::vector<BYTE> VirtualRing::Contents() const {
    std::lock_guard lock(m_backend.m_mutex);
    return std::vector<BYTE>(m_store.Bytes(), m_store.Bytes() + m_store.Size());
}
std::uint64_t VirtualRing::TotalAdvanced() const {
    std::lock_guard lock(m_backend.m_mutex);
    return m_totalAdvanced;
}
std::uint64_t VirtualRing::SkippedBytes() const {
    std::lock_guard lock(m_backend.m_mutex);
    return m_skipped;
}
std::uint64_t VirtualRing::Overruns() const {
    std::lock_guard lock(m_backend.m_mutex);
    return m_overruns;
}
std::uint64_t VirtualRing::LateNotifications() const {
    std::lock_guard lock(m_backend.m_mutex);
    return m_late;
}
std::vector<DWORD> VirtualRing::LockOffsets() const {
    std::lock_guard lock(m_backend.m_mutex);
    return m_lockOffsets;
}
std::vector<BYTE> VirtualRing::Written() const {
    std::lock_guard lock(m_backend.m_mutex);
    return m_written;
}
std::vector<BYTE> VirtualRing::Played() const {
    std::lock_guard lock(m_backend.m_mutex);
    return m_played;
}

// Moves the position by up to n bytes for the test. A non-null capture supplies the bytes a
// capture ring records, and a non-null played receives the bytes a playback ring reads out.
// Returns false and moves nothing when the ring is stopped or released. True does not mean all n
// bytes moved, since a stop or a loss can end the move early.
bool VirtualRing::Advance(std::size_t n, const BYTE* capture, std::vector<BYTE>* played) {
    std::lock_guard lock(m_backend.m_mutex);
    if (!m_running.load() || m_released)
        return false;
    AdvanceLocked(n, capture, played);
    return true;
}

void VirtualRing::Lose() {
    std::lock_guard lock(m_backend.m_mutex);
    if (!m_released)
        LoseLocked();
}

// 0 leaves loss unarmed, because AdvanceLocked tests m_loseAfter != 0; otherwise the ring is lost
// once m_totalAdvanced reaches totalBytes.
void VirtualRing::LoseAfter(std::uint64_t totalBytes) {
    std::lock_guard lock(m_backend.m_mutex);
    m_loseAfter = totalBytes;
}

// ---- Moving the position ---------------------------------------------------------------------

void VirtualRing::StopLocked() {
    // Clearing the flag ends AdvanceLocked's loop at its next check; the notification set is then
    // told of the stop.
    m_running.store(false);
    m_notifications.SignalStop();
}

// Loss happens once. A running ring also stops, and from then on Lock and Run answer
// DSERR_BUFFERLOST.
void VirtualRing::LoseLocked() {
    if (m_lost)
        return;
    m_lost = true;
    if (m_running.load())
        StopLocked();
}

void VirtualRing::AdvanceLocked(std::size_t n, const BYTE* capture, std::vector<BYTE>* played) {
    // Cuts the move so the total never passes the loss point. Example: m_loseAfter 1000,
    // m_totalAdvanced 900 and n 256 give n = 100, and the check after the loop then loses the
    // ring. When the total is already past that point, the inner min makes n 0 instead of letting
    // it wrap.
    if (m_loseAfter != 0)
        n = static_cast<std::size_t>(
            std::min<std::uint64_t>(n, m_loseAfter - std::min(m_loseAfter, m_totalAdvanced)));
    const bool looping = (m_runFlags & DSBPLAY_LOOPING) != 0;
    std::size_t done = 0;
    while (done < n && m_running.load()) {
        // Block by block: a piece ends at the next block end at the latest, so that a block
        // reached while its last end is still unanswered counts as an overrun however far the
        // position moves at once.
        const DWORD pos = m_position.load();
        // A piece never runs past the ring's end, so MoveLocked wraps the position to 0 only on
        // reaching Size().
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(n - done, Size() - pos));
        // When the next notification lies at or after pos, the piece ends just after its offset,
        // so the byte at that offset is included: pos 0, offset 1023, n 4096 and Size 4096 give a
        // piece of 1024. An entry before pos lies across the wrap, and then only the ring end
        // bounds the piece.
        if (const auto next = m_notifications.NextFrom(pos); next && next->dwOffset >= pos)
            piece = std::min(piece, next->dwOffset - pos + 1);
        // done offsets both the caller's capture bytes and the stream offset by what earlier
        // pieces consumed.
        MoveLocked(piece, capture ? capture + done : nullptr, m_totalAdvanced + done, played);
        done += piece;
        // A non-looping ring stops when the position wraps to 0, after one pass to the end.
        if (m_position.load() == 0 && !looping)
            StopLocked();
    }
    // Only the bytes that moved are counted, which is fewer than n when the ring stopped partway.
    m_totalAdvanced += done;
    m_advancedSinceRun += done;
    if (m_loseAfter != 0 && m_totalAdvanced >= m_loseAfter)
        LoseLocked();
}

void VirtualRing::MoveLocked(DWORD cbBytes, const BYTE* capture, std::uint64_t streamOffset,
                             std::vector<BYTE>* played) {
    const DWORD pos = m_position.load();
    // The block this piece lies in still awaits its answer from the round before.
    if (const auto next = m_notifications.NextFrom(pos);
        next && IsEventSignalled(next->hEventNotify))
        ++m_overruns;
    // With no caller bytes, the backend's capture source fills m_scratch with cbBytes for this
    // stream offset, and those bytes are written in instead. Whatever count WriteIn or ReadOut
    // returns is added to m_skipped.
    if (m_capture) {
        if (capture == nullptr) {
            m_backend.m_captureSource(streamOffset, m_scratch.data(), cbBytes);
            capture = m_scratch.data();
        }
        m_skipped += m_store.WriteIn(pos, capture, cbBytes);
    } else {
        m_skipped += m_store.ReadOut(pos, m_scratch.data(), cbBytes);
        if (played)
            played->insert(played->end(), m_scratch.begin(), m_scratch.begin() + cbBytes);
    }
    // end is at most Size(), since the caller cut the piece at the ring end, and reaching Size()
    // wraps the position to 0.
    const DWORD end = pos + cbBytes;
    m_position.store(end == Size() ? 0 : end);
    // Each block end passed while another is still set finds whoever waits a block behind.
    const int setBefore = m_notifications.SetCount();
    const int passed = m_notifications.SignalPassed(pos, end);
    m_late += static_cast<std::uint64_t>(setBefore > 0 ? passed : std::max(0, passed - 1));
}

// ---- The ring's operations -------------------------------------------------------------------

HRESULT VirtualRing::Cursors(LPDWORD pdwPosition, LPDWORD pdwCursor) const {
    // Reads the atomic position without the backend's mutex, and reports the play cursor and the
    // write cursor as the same byte.
    const DWORD pos = m_position.load();
    if (pdwPosition)
        *pdwPosition = pos;
    if (pdwCursor)
        *pdwCursor = pos;
    return DS_OK;
}

HRESULT VirtualRing::Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppv1, LPDWORD pcb1, LPVOID* ppv2,
                          LPDWORD pcb2, DWORD dwFlags) {
    // The injected fault is checked before loss, so a fault armed for this call wins over
    // DSERR_BUFFERLOST. Only successful locks append their offset, into the room the constructor
    // reserved.
    const VirtualCall call = CallsOf().lock;
    auto lock = m_backend.Enter(call);
    HRESULT hr = m_backend.TakeFault(call);
    if (hr == DS_OK && m_lost)
        hr = DSERR_BUFFERLOST;
    if (hr != DS_OK)
        RingStore::RefuseLock(hr, ppv1, pcb1, ppv2, pcb2);
    else
        hr = m_store.Lock(dwOffset, dwBytes, ppv1, pcb1, ppv2, pcb2, dwFlags);
    if (hr == DS_OK)
        m_lockOffsets.push_back(dwOffset);
    m_backend.Finish(lock, call, hr, dwOffset, dwBytes);
    return hr;
}

HRESULT VirtualRing::Unlock(LPVOID pv1, DWORD cb1, LPVOID pv2, DWORD cb2) {
    // Unlock takes no injected fault, so its result is only the store's own.
    const VirtualCall call = CallsOf().unlock;
    auto lock = m_backend.Enter(call);
    const HRESULT hr = m_store.Unlock(pv1, cb1, pv2, cb2);
    // Unlocked, the bytes stay as they are until the position reaches them, which takes this lock.
    if (hr == DS_OK && !m_capture && m_backend.m_recordPlayback) {
        const BYTE* p1 = static_cast<const BYTE*>(pv1);
        m_written.insert(m_written.end(), p1, p1 + cb1);
        // pv2 is the second region of a lock split at the ring end, and its bytes follow the first
        // region's in m_written.
        if (pv2) {
            const BYTE* p2 = static_cast<const BYTE*>(pv2);
            m_written.insert(m_written.end(), p2, p2 + cb2);
        }
    }
    m_backend.Finish(lock, call, hr, cb1, cb2);
    return hr;
}

HRESULT VirtualRing::Run(DWORD dwFlags) {
    const VirtualCall call = CallsOf().run;
    auto lock = m_backend.Enter(call);
    HRESULT hr = m_backend.TakeFault(call);
    if (hr == DS_OK && m_lost)
        hr = DSERR_BUFFERLOST;
    // Any flag other than DSBPLAY_LOOPING is refused.
    if (hr == DS_OK && (dwFlags & ~DWORD{DSBPLAY_LOOPING}) != 0)
        hr = DSERR_INVALIDPARAM;
    if (hr == DS_OK) {
        // Flags are replaced on every successful Run, so a running ring can switch between looping
        // and a single pass. The start time and the count since Run reset only when the ring was
        // stopped.
        m_runFlags = dwFlags;
        if (!m_running.load()) {
            m_runSince = std::chrono::steady_clock::now();
            m_advancedSinceRun = 0;
            m_running.store(true);
        }
    }
    m_backend.Finish(lock, call, hr, dwFlags);
    return hr;
}

HRESULT VirtualRing::Stop() {
    const VirtualCall call = CallsOf().stop;
    auto lock = m_backend.Enter(call);
    // Stop takes no injected fault and always succeeds, even on a lost or already stopped ring.
    StopLocked();
    m_backend.Finish(lock, call, DS_OK);
    return DS_OK;
}

HRESULT VirtualRing::SetNotificationPositions(DWORD dwCount, LPCDSBPOSITIONNOTIFY pPositions) {
    const VirtualCall call = CallsOf().setPositions;
    auto lock = m_backend.Enter(call);
    HRESULT hr = m_backend.TakeFault(call);
    // Positions can change only while the ring is stopped; a running ring answers
    // DSERR_INVALIDCALL.
    if (hr == DS_OK && m_running.load())
        hr = DSERR_INVALIDCALL;
    if (hr == DS_OK)
        hr = m_notifications.Set(Size(), dwCount, pPositions);
    m_backend.Finish(lock, call, hr, dwCount);
    return hr;
}

} // namespace ferrotone::audio
