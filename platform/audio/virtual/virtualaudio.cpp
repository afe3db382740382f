/*
 * Holds the virtual backend's shared state and the path that each logged call takes. Enter takes
 * the mutex and may park the caller until a test releases it. TakeFault may swap in a prepared
 * failure. Finish logs the record and then runs the observer after unlocking. One mutex guards the
 * device lists, faults, holds, call log and rings, and one condition variable serves the holds,
 * WaitUntilHeld and the clock's stop. In free-running mode a thread wakes each tick and advances
 * every live, running ring by the bytes its rate says are due since it started running.
 */
#include "platform/audio/virtual/virtualaudio.h"

#include <algorithm>

namespace ferrotone::audio {

namespace {

// Turns a call kind into its slot in m_faults and m_holds, both sized kVirtualCallKinds.
constexpr std::size_t Index(VirtualCall call) {
    return static_cast<std::size_t>(call);
}

} // namespace

// ---- Backend ---------------------------------------------------------------------------------

VirtualAudio::VirtualAudio() {
    // Neither default device has a GUID, so a creation on no identifier opens it and the
    // enumeration reports it with a null identifier.
    m_playbackDevices.push_back({std::nullopt, u"Virtual Output"});
    m_captureDevices.push_back({std::nullopt, u"Virtual Input"});
    m_captureSource = CountingFrames;
    // Logging must not allocate on the relay thread in the tests that count its allocations.
    m_calls.reserve(1u << 16);
}

VirtualAudio::~VirtualAudio() {
    // Joins the clock thread before the rings and mutex it reads are destroyed.
    StopClock();
}

void VirtualAudio::SetPlaybackDevices(std::vector<VirtualDevice> devices) {
    std::lock_guard lock(m_mutex);
    m_playbackDevices = std::move(devices);
}

void VirtualAudio::SetCaptureDevices(std::vector<VirtualDevice> devices) {
    std::lock_guard lock(m_mutex);
    m_captureDevices = std::move(devices);
}

void VirtualAudio::FailCall(VirtualCall call, unsigned nSucceedFirst, HRESULT hr) {
    std::lock_guard lock(m_mutex);
    // DS_OK is replaced because TakeFault's callers read DS_OK as "no fault", so an armed fault
    // must report something else. A second FailCall of the same kind overwrites the first.
    m_faults[Index(call)] = {true, nSucceedFirst, hr == DS_OK ? DSERR_GENERIC : hr};
}

void VirtualAudio::HoldCall(VirtualCall call) {
    std::lock_guard lock(m_mutex);
    // Only the next call of this kind parks, because Enter clears the flag as that call enters.
    m_holds[Index(call)] = true;
}

bool VirtualAudio::WaitUntilHeld(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // m_heldNow counts callers parked in Enter, so this returns true once any call is waiting and
    // false on timeout.
    return m_cv.wait_for(lock, timeout, [&] { return m_heldNow > 0; });
}

void VirtualAudio::ReleaseHeldCall() {
    std::lock_guard lock(m_mutex);
    // A generation counter rather than a flag: each parked call waits for the value to differ from
    // what it saw on entry. One release therefore wakes every call parked so far, and a call held
    // later waits for the next release.
    ++m_releaseGeneration;
    m_cv.notify_all();
}

void VirtualAudio::StartClock(std::chrono::microseconds tick) {
    // Stops any running clock first, because assigning to a std::thread that is still joinable
    // would call std::terminate.
    StopClock();
    {
        std::lock_guard lock(m_mutex);
        // Cleared before the thread starts, or a restarted clock would see the old stop flag and
        // exit at once.
        m_clockStop = false;
    }
    m_clock = std::thread([this, tick] { ClockThread(tick); });
}

void VirtualAudio::StopClock() {
    {
        std::lock_guard lock(m_mutex);
        m_clockStop = true;
        // The flag is set and notified under the lock so the clock's wait_for wakes now rather
        // than at the end of its tick. The join happens outside the lock because the thread needs
        // the mutex to see the flag.
        m_cv.notify_all();
    }
    // With no clock running, StopClock only sets the flag, so the destructor and StartClock can
    // always call it.
    if (m_clock.joinable())
        m_clock.join();
}

void VirtualAudio::ClockThread(std::chrono::microseconds tick) {
    // The clock holds the mutex except while it waits, so each pass sees the rings in the same
    // state as the test's calls do.
    std::unique_lock lock(m_mutex);
    while (!m_clockStop) {
        const auto now = std::chrono::steady_clock::now();
        for (const auto& ring : m_rings) {
            if (ring->m_released || !ring->m_running.load())
                continue;
            // What is due is counted from the moment the ring started running, not per tick, so
            // rounding does not accumulate and a late tick catches up. For example, at 176400
            // bytes/s, 10 ms after Run gives 1764 bytes due; with 1000 already advanced, this pass
            // moves 764.
            const double seconds = std::chrono::duration<double>(now - ring->m_runSince).count();
            const auto due = static_cast<std::uint64_t>(seconds * ring->m_bytesPerSecond);
            if (due > ring->m_advancedSinceRun) {
                // A null capture makes a capture ring take the backend's capture source. Only
                // playback rings get a played vector, and only while RecordPlayback is on.
                ring->AdvanceLocked(
                    static_cast<std::size_t>(due - ring->m_advancedSinceRun), nullptr,
                    !ring->m_capture && m_recordPlayback ? &ring->m_played : nullptr);
            }
        }
        // The predicate makes StopClock end the wait early instead of after a full tick.
        m_cv.wait_for(lock, tick, [&] { return m_clockStop; });
    }
}

void VirtualAudio::SetCaptureSource(CaptureSource source) {
    std::lock_guard lock(m_mutex);
    // An empty function brings back CountingFrames, so m_captureSource is never empty.
    m_captureSource = source ? std::move(source) : CaptureSource(CountingFrames);
}

void VirtualAudio::RecordPlayback(bool record) {
    std::lock_guard lock(m_mutex);
    m_recordPlayback = record;
}

void VirtualAudio::SetObserver(Observer observer) {
    std::lock_guard lock(m_mutex);
    // Kept as a shared_ptr to const so Finish can copy the pointer under the lock and call it
    // unlocked. A call in flight keeps its observer alive even if it is replaced meanwhile.
    m_observer = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
}

std::vector<VirtualCallRecord> VirtualAudio::Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::size_t VirtualAudio::CallCount(VirtualCall call) const {
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(
        std::count_if(m_calls.begin(), m_calls.end(),
                      [&](const VirtualCallRecord& r) { return r.call == call; }));
}

void VirtualAudio::ClearCalls() {
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

std::vector<std::shared_ptr<VirtualRing>> VirtualAudio::Rings() const {
    std::lock_guard lock(m_mutex);
    return m_rings;
}

std::shared_ptr<VirtualRing> VirtualAudio::LastRing(bool capture) const {
    std::lock_guard lock(m_mutex);
    // Searches newest first, so the most recent ring of that direction wins; nullptr when none
    // exists.
    for (auto it = m_rings.rbegin(); it != m_rings.rend(); ++it)
        if ((*it)->m_capture == capture)
            return *it;
    return nullptr;
}

std::vector<VirtualDeviceOpen> VirtualAudio::DeviceOpens() const {
    std::lock_guard lock(m_mutex);
    std::vector<VirtualDeviceOpen> opens;
    // Returns copies, so later SetCooperativeLevel calls do not change a vector already returned.
    for (const auto& open : m_opens)
        opens.push_back(*open);
    return opens;
}

void VirtualAudio::CountingFrames(std::uint64_t streamOffset, BYTE* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t at = streamOffset + i;
        // The frame index is the byte offset divided by 4, the bytes of one 16-bit stereo frame.
        // The byte within the frame picks one little-endian byte of frame + 1. Offset 4 gives
        // frame 1, value 2, byte 0 → 0x02; offset 5 gives 0x00. Any start offset, aligned or not,
        // yields the same stream.
        const std::uint32_t value = static_cast<std::uint32_t>(at / 4 + 1);
        dst[i] = static_cast<BYTE>(value >> (8 * (at % 4)));
    }
}

// Returns the lock still held so the caller can check the fault and act before Finish logs and
// unlocks. A held call clears its hold, counts itself in m_heldNow and notifies WaitUntilHeld,
// then waits for a release. The wait gives up the mutex, so the test and the clock go on
// meanwhile.
std::unique_lock<std::mutex> VirtualAudio::Enter(VirtualCall call) {
    std::unique_lock lock(m_mutex);
    if (m_holds[Index(call)]) {
        m_holds[Index(call)] = false;
        const std::uint64_t generation = m_releaseGeneration;
        ++m_heldNow;
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return m_releaseGeneration != generation; });
        --m_heldNow;
    }
    return lock;
}

// Runs under Enter's lock. With FailCall(call, 2), the first two calls return DS_OK while
// succeedFirst goes 2→1→0; the third returns hr and disarms the fault.
HRESULT VirtualAudio::TakeFault(VirtualCall call) {
    Fault& fault = m_faults[Index(call)];
    if (!fault.armed)
        return DS_OK;
    if (fault.succeedFirst > 0) {
        --fault.succeedFirst;
        return DS_OK;
    }
    fault.armed = false;
    return fault.hr;
}

void VirtualAudio::Finish(std::unique_lock<std::mutex>& lock, VirtualCall call, HRESULT hr,
                          DWORD arg1, DWORD arg2) {
    const VirtualCallRecord record{call, hr, arg1, arg2};
    // The constructor's reserve keeps this push from allocating until 65536 records are logged.
    m_calls.push_back(record);
    const std::shared_ptr<const Observer> observer = m_observer;
    // Unlocked before the observer runs, so an observer that calls back into the backend does not
    // block on the mutex.
    lock.unlock();
    if (observer)
        (*observer)(record);
}

HRESULT VirtualAudio::Enumerate(VirtualCall call, const std::vector<VirtualDevice>& devices,
                                LPDSENUMCALLBACKW cb, LPVOID ctx) {
    auto lock = Enter(call);
    const HRESULT hr = TakeFault(call);
    // A failed enumeration reports no devices, never calls the callback and logs a count of 0.
    const std::vector<VirtualDevice> copy = hr == DS_OK ? devices : std::vector<VirtualDevice>{};
    Finish(lock, call, hr, static_cast<DWORD>(copy.size()));
    // Outside the lock: a callback may well call into the backend.
    for (const VirtualDevice& device : copy) {
        // The GUID is copied into a local so the callback gets a pointer that lives through its
        // call; devices without one pass nullptr.
        GUID guid = device.guid.value_or(GUID_NULL);
        // A callback returning FALSE ends the enumeration early.
        if (!cb(device.guid ? &guid : nullptr, device.description.c_str(), device.module.c_str(),
                ctx))
            break;
    }
    return hr;
}

HRESULT VirtualAudio::EnumeratePlaybackDevices(LPDSENUMCALLBACKW cb, LPVOID ctx) {
    return Enumerate(VirtualCall::EnumeratePlayback, m_playbackDevices, cb, ctx);
}

HRESULT VirtualAudio::EnumerateCaptureDevices(LPDSENUMCALLBACKW cb, LPVOID ctx) {
    return Enumerate(VirtualCall::EnumerateCapture, m_captureDevices, cb, ctx);
}

} // namespace ferrotone::audio
