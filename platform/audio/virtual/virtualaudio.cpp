#include "platform/audio/virtual/virtualaudio.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/event.h"

namespace ferrotone::audio {

namespace {

constexpr std::size_t Index(VirtualCall call) {
    return static_cast<std::size_t>(call);
}

bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

} // namespace

// ---- Objects ---------------------------------------------------------------------------------

// What every object of the backend shares: its reference count, its place in the live count, and
// the ring operations that the playback and capture rings have in common.
class VirtualAudio::Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

protected:
    explicit Object(VirtualAudio& backend) : m_backend(backend) { ++m_backend.m_liveObjects; }
    virtual ~Object() { --m_backend.m_liveObjects; }

public:
    ULONG DoAddRef() { return ++m_refs; }

    // A reference that one object of the backend holds on another is not the caller's, so its
    // release is not logged as a call.
    ULONG DoRelease(VirtualCall call, bool logged = true) {
        auto lock = m_backend.Enter(call);
        const ULONG left = --m_refs;
        if (left == 0)
            OnLastRelease();
        if (logged)
            m_backend.Finish(lock, call, DS_OK, left);
        else
            lock.unlock();
        if (left == 0)
            delete this;
        return left;
    }

protected:
    // Runs under the backend's lock.
    virtual void OnLastRelease() {}

    template <class I> HRESULT Hand(I* p, LPVOID* ppv) {
        DoAddRef();
        *ppv = static_cast<void*>(p);
        return DS_OK;
    }

    HRESULT RunRing(VirtualRing& ring, VirtualCall call, DWORD dwFlags) {
        auto lock = m_backend.Enter(call);
        HRESULT hr = m_backend.TakeFault(call);
        if (hr == DS_OK && ring.m_lost)
            hr = DSERR_BUFFERLOST;
        if (hr == DS_OK && (dwFlags & ~DWORD{DSBPLAY_LOOPING}) != 0)
            hr = DSERR_INVALIDPARAM;
        if (hr == DS_OK) {
            ring.m_runFlags = dwFlags;
            if (!ring.m_running.load()) {
                ring.m_runSince = std::chrono::steady_clock::now();
                ring.m_advancedSinceRun = 0;
                ring.m_running.store(true);
            }
        }
        m_backend.Finish(lock, call, hr, dwFlags);
        return hr;
    }

    HRESULT StopRing(VirtualRing& ring, VirtualCall call) {
        auto lock = m_backend.Enter(call);
        ring.StopLocked();
        m_backend.Finish(lock, call, DS_OK);
        return DS_OK;
    }

    HRESULT SetPositions(VirtualRing& ring, VirtualCall call, DWORD count,
                         LPCDSBPOSITIONNOTIFY positions) {
        auto lock = m_backend.Enter(call);
        HRESULT hr = m_backend.TakeFault(call);
        if (hr == DS_OK && ring.m_running.load())
            hr = DSERR_INVALIDCALL;
        if (hr == DS_OK && count > 0 && positions == nullptr)
            hr = DSERR_INVALIDPARAM;
        for (DWORD i = 0; hr == DS_OK && i < count; ++i) {
            const DSBPOSITIONNOTIFY& p = positions[i];
            if ((p.dwOffset >= ring.m_size && p.dwOffset != DSBPN_OFFSETSTOP) ||
                p.hEventNotify == nullptr)
                hr = DSERR_INVALIDPARAM;
        }
        if (hr == DS_OK) {
            ring.m_notifications.assign(positions, positions + count);
            // Signalled in the order the position reaches them; the stop entries sort last.
            std::stable_sort(ring.m_notifications.begin(), ring.m_notifications.end(),
                             [](const DSBPOSITIONNOTIFY& a, const DSBPOSITIONNOTIFY& b) {
                                 return a.dwOffset < b.dwOffset;
                             });
        }
        m_backend.Finish(lock, call, hr, count);
        return hr;
    }

    HRESULT LockRing(VirtualRing& ring, VirtualCall call, DWORD dwOffset, DWORD dwBytes,
                     LPVOID* ppv1, LPDWORD pcb1, LPVOID* ppv2, LPDWORD pcb2, DWORD dwFlags) {
        auto lock = m_backend.Enter(call);
        if (ppv1)
            *ppv1 = nullptr;
        if (pcb1)
            *pcb1 = 0;
        if (ppv2)
            *ppv2 = nullptr;
        if (pcb2)
            *pcb2 = 0;
        HRESULT hr = m_backend.TakeFault(call);
        if (hr == DS_OK && ring.m_lost)
            hr = DSERR_BUFFERLOST;
        if (hr == DS_OK && (ppv1 == nullptr || pcb1 == nullptr || dwFlags != 0 ||
                            dwOffset >= ring.m_size || dwBytes == 0 || dwBytes > ring.m_size))
            hr = DSERR_INVALIDPARAM;
        const DWORD first = std::min(dwBytes, ring.m_size - dwOffset);
        const DWORD second = dwBytes - first;
        if (hr == DS_OK && second > 0 && (ppv2 == nullptr || pcb2 == nullptr))
            hr = DSERR_INVALIDPARAM;
        if (hr == DS_OK) {
            VirtualRing::LockRecord record{ring.m_memory.data() + dwOffset, first,
                                           second ? ring.m_memory.data() : nullptr, second};
            ring.m_locks.push_back(record);
            ring.m_lockOffsets.push_back(dwOffset);
            *ppv1 = record.p1;
            *pcb1 = record.cb1;
            if (ppv2) {
                *ppv2 = record.p2;
                *pcb2 = record.cb2;
            }
        }
        m_backend.Finish(lock, call, hr, dwOffset, dwBytes);
        return hr;
    }

    HRESULT UnlockRing(VirtualRing& ring, VirtualCall call, LPVOID pv1, DWORD cb1, LPVOID pv2,
                       DWORD cb2) {
        auto lock = m_backend.Enter(call);
        const auto it = std::find_if(
            ring.m_locks.begin(), ring.m_locks.end(), [&](const VirtualRing::LockRecord& r) {
                return r.p1 == pv1 && r.p2 == pv2 && cb1 <= r.cb1 && cb2 <= r.cb2;
            });
        HRESULT hr = DS_OK;
        if (it == ring.m_locks.end()) {
            hr = DSERR_INVALIDPARAM;
        } else {
            if (!ring.m_capture && m_backend.m_recordPlayback) {
                const BYTE* p1 = static_cast<const BYTE*>(pv1);
                ring.m_written.insert(ring.m_written.end(), p1, p1 + cb1);
                if (pv2) {
                    const BYTE* p2 = static_cast<const BYTE*>(pv2);
                    ring.m_written.insert(ring.m_written.end(), p2, p2 + cb2);
                }
            }
            ring.m_locks.erase(it);
        }
        m_backend.Finish(lock, call, hr, cb1, cb2);
        return hr;
    }

    static HRESULT Positions(const VirtualRing& ring, LPDWORD p1, LPDWORD p2) {
        const DWORD pos = ring.m_position.load();
        if (p1)
            *p1 = pos;
        if (p2)
            *p2 = pos;
        return DS_OK;
    }

    VirtualAudio& m_backend;

private:
    std::atomic<ULONG> m_refs{1};
};

class VirtualAudio::Notify final : public IDirectSoundNotify, public Object {
public:
    Notify(VirtualAudio& backend, Object* pOwner, VirtualCall ownerRelease,
           std::shared_ptr<VirtualRing> ring, VirtualCall setCall)
        : Object(backend), m_pOwner(pOwner), m_ownerRelease(ownerRelease), m_ring(std::move(ring)),
          m_setCall(setCall) {
        m_pOwner->DoAddRef();
    }
    ~Notify() override { m_pOwner->DoRelease(m_ownerRelease, false); }

    HRESULT QueryInterface(REFIID riid, LPVOID* ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IDirectSoundNotify)
            return Hand(static_cast<IDirectSoundNotify*>(this), ppv);
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(VirtualCall::ReleaseNotify); }

    HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) override {
        return SetPositions(*m_ring, m_setCall, count, positions);
    }

private:
    Object* const m_pOwner;
    const VirtualCall m_ownerRelease;
    const std::shared_ptr<VirtualRing> m_ring;
    const VirtualCall m_setCall;
};

class VirtualAudio::PlaybackBuffer final : public IDirectSoundBuffer8, public Object {
public:
    PlaybackBuffer(VirtualAudio& backend, std::shared_ptr<VirtualRing> ring)
        : Object(backend), m_ring(std::move(ring)) {}

    HRESULT QueryInterface(REFIID riid, LPVOID* ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        const bool notify = riid == IID_IDirectSoundNotify;
        const VirtualCall call =
            notify ? VirtualCall::QueryPlaybackNotify : VirtualCall::QueryPlaybackBuffer8;
        auto lock = m_backend.Enter(call);
        HRESULT hr = m_backend.TakeFault(call);
        if (hr == DS_OK) {
            if (riid == IID_IUnknown || riid == IID_IDirectSoundBuffer ||
                riid == IID_IDirectSoundBuffer8)
                hr = Hand(static_cast<IDirectSoundBuffer8*>(this), ppv);
            else if (notify && (m_ring->m_desc.dwFlags & DSBCAPS_CTRLPOSITIONNOTIFY) != 0)
                *ppv = static_cast<IDirectSoundNotify*>(
                    new Notify(m_backend, this, VirtualCall::ReleasePlaybackBuffer, m_ring,
                               VirtualCall::SetPlaybackPositions));
            else
                hr = E_NOINTERFACE;
        }
        m_backend.Finish(lock, call, hr);
        return hr;
    }
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(VirtualCall::ReleasePlaybackBuffer); }

    HRESULT GetCurrentPosition(LPDWORD pPlay, LPDWORD pWrite) override {
        return Positions(*m_ring, pPlay, pWrite);
    }
    HRESULT Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppv1, LPDWORD pcb1, LPVOID* ppv2,
                 LPDWORD pcb2, DWORD dwFlags) override {
        return LockRing(*m_ring, VirtualCall::LockPlayback, dwOffset, dwBytes, ppv1, pcb1, ppv2,
                        pcb2, dwFlags);
    }
    HRESULT Play(DWORD, DWORD, DWORD dwFlags) override {
        return RunRing(*m_ring, VirtualCall::Play, dwFlags);
    }
    HRESULT Stop() override { return StopRing(*m_ring, VirtualCall::StopPlayback); }
    HRESULT Unlock(LPVOID pv1, DWORD cb1, LPVOID pv2, DWORD cb2) override {
        return UnlockRing(*m_ring, VirtualCall::UnlockPlayback, pv1, cb1, pv2, cb2);
    }

private:
    void OnLastRelease() override {
        m_ring->m_released = true;
        m_ring->m_running.store(false);
    }

    const std::shared_ptr<VirtualRing> m_ring;
};

class VirtualAudio::CaptureBuffer final : public IDirectSoundCaptureBuffer8, public Object {
public:
    CaptureBuffer(VirtualAudio& backend, std::shared_ptr<VirtualRing> ring)
        : Object(backend), m_ring(std::move(ring)) {}

    HRESULT QueryInterface(REFIID riid, LPVOID* ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        const bool notify = riid == IID_IDirectSoundNotify;
        const VirtualCall call =
            notify ? VirtualCall::QueryCaptureNotify : VirtualCall::QueryCaptureBuffer8;
        auto lock = m_backend.Enter(call);
        HRESULT hr = m_backend.TakeFault(call);
        if (hr == DS_OK) {
            if (riid == IID_IUnknown || riid == IID_IDirectSoundCaptureBuffer ||
                riid == IID_IDirectSoundCaptureBuffer8)
                hr = Hand(static_cast<IDirectSoundCaptureBuffer8*>(this), ppv);
            else if (notify)
                *ppv = static_cast<IDirectSoundNotify*>(
                    new Notify(m_backend, this, VirtualCall::ReleaseCaptureBuffer, m_ring,
                               VirtualCall::SetCapturePositions));
            else
                hr = E_NOINTERFACE;
        }
        m_backend.Finish(lock, call, hr);
        return hr;
    }
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(VirtualCall::ReleaseCaptureBuffer); }

    HRESULT GetCurrentPosition(LPDWORD pCapture, LPDWORD pRead) override {
        return Positions(*m_ring, pCapture, pRead);
    }
    HRESULT Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppv1, LPDWORD pcb1, LPVOID* ppv2,
                 LPDWORD pcb2, DWORD dwFlags) override {
        return LockRing(*m_ring, VirtualCall::LockCapture, dwOffset, dwBytes, ppv1, pcb1, ppv2,
                        pcb2, dwFlags);
    }
    HRESULT Start(DWORD dwFlags) override {
        return RunRing(*m_ring, VirtualCall::StartCapture, dwFlags);
    }
    HRESULT Stop() override { return StopRing(*m_ring, VirtualCall::StopCapture); }
    HRESULT Unlock(LPVOID pv1, DWORD cb1, LPVOID pv2, DWORD cb2) override {
        return UnlockRing(*m_ring, VirtualCall::UnlockCapture, pv1, cb1, pv2, cb2);
    }

private:
    void OnLastRelease() override {
        m_ring->m_released = true;
        m_ring->m_running.store(false);
    }

    const std::shared_ptr<VirtualRing> m_ring;
};

class VirtualAudio::SoundDevice final : public IDirectSound8, public Object {
public:
    SoundDevice(VirtualAudio& backend, const VirtualDevice& device,
                std::shared_ptr<VirtualDeviceOpen> open)
        : Object(backend), m_device(device), m_open(std::move(open)) {}

    HRESULT QueryInterface(REFIID riid, LPVOID* ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown)
            return Hand(static_cast<IDirectSound8*>(this), ppv);
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(VirtualCall::ReleasePlaybackDevice); }

    HRESULT CreateSoundBuffer(LPCDSBUFFERDESC pDesc, LPDIRECTSOUNDBUFFER* ppBuffer,
                              LPUNKNOWN pUnkOuter) override {
        auto lock = m_backend.Enter(VirtualCall::CreateSoundBuffer);
        if (ppBuffer)
            *ppBuffer = nullptr;
        HRESULT hr = m_backend.TakeFault(VirtualCall::CreateSoundBuffer);
        if (hr == DS_OK && ppBuffer == nullptr)
            hr = DSERR_INVALIDPARAM;
        if (hr == DS_OK && pUnkOuter != nullptr)
            hr = DSERR_NOAGGREGATION;
        if (hr == DS_OK)
            hr = CheckRingRequest(pDesc, m_device.maxRingBytes);
        if (hr == DS_OK && (pDesc->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0)
            hr = DSERR_INVALIDPARAM; // only secondary rings are offered
        if (hr == DS_OK) {
            VirtualRingDescription desc{pDesc->dwSize,
                                        pDesc->dwFlags,
                                        pDesc->dwBufferBytes,
                                        pDesc->dwReserved,
                                        *pDesc->lpwfxFormat,
                                        pDesc->guid3DAlgorithm,
                                        0,
                                        true};
            std::shared_ptr<VirtualRing> ring(new VirtualRing(m_backend, false, m_open->deviceIndex,
                                                              pDesc->dwBufferBytes, desc,
                                                              m_device.bytesPerSecond));
            m_backend.m_rings.push_back(ring);
            *ppBuffer = new PlaybackBuffer(m_backend, std::move(ring));
        }
        m_backend.Finish(lock, VirtualCall::CreateSoundBuffer, hr,
                         pDesc ? pDesc->dwBufferBytes : 0);
        return hr;
    }

    HRESULT SetCooperativeLevel(HWND hwnd, DWORD dwLevel) override {
        auto lock = m_backend.Enter(VirtualCall::SetCooperativeLevel);
        HRESULT hr = m_backend.TakeFault(VirtualCall::SetCooperativeLevel);
        if (hr == DS_OK && (dwLevel < DSSCL_NORMAL || dwLevel > DSSCL_WRITEPRIMARY))
            hr = DSERR_INVALIDPARAM;
        if (hr == DS_OK) {
            m_open->hwnd = hwnd;
            m_open->cooperativeLevel = dwLevel;
        }
        m_backend.Finish(lock, VirtualCall::SetCooperativeLevel, hr, dwLevel);
        return hr;
    }

private:
    const VirtualDevice m_device;
    const std::shared_ptr<VirtualDeviceOpen> m_open;
};

class VirtualAudio::CaptureDevice final : public IDirectSoundCapture8, public Object {
public:
    CaptureDevice(VirtualAudio& backend, const VirtualDevice& device,
                  std::shared_ptr<VirtualDeviceOpen> open)
        : Object(backend), m_device(device), m_open(std::move(open)) {}

    HRESULT QueryInterface(REFIID riid, LPVOID* ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown)
            return Hand(static_cast<IDirectSoundCapture8*>(this), ppv);
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(VirtualCall::ReleaseCaptureDevice); }

    HRESULT CreateCaptureBuffer(LPCDSCBUFFERDESC pDesc, LPDIRECTSOUNDCAPTUREBUFFER* ppBuffer,
                                LPUNKNOWN pUnkOuter) override {
        auto lock = m_backend.Enter(VirtualCall::CreateCaptureBuffer);
        if (ppBuffer)
            *ppBuffer = nullptr;
        HRESULT hr = m_backend.TakeFault(VirtualCall::CreateCaptureBuffer);
        if (hr == DS_OK && ppBuffer == nullptr)
            hr = DSERR_INVALIDPARAM;
        if (hr == DS_OK && pUnkOuter != nullptr)
            hr = DSERR_NOAGGREGATION;
        if (hr == DS_OK)
            hr = CheckRingRequest(pDesc, m_device.maxRingBytes);
        if (hr == DS_OK && (pDesc->dwFXCount != 0 || pDesc->lpDSCFXDesc != nullptr))
            hr = DSERR_INVALIDPARAM; // no capture effects here
        if (hr == DS_OK) {
            VirtualRingDescription desc{pDesc->dwSize,        pDesc->dwFlags,
                                        pDesc->dwBufferBytes, pDesc->dwReserved,
                                        *pDesc->lpwfxFormat,  GUID_NULL,
                                        pDesc->dwFXCount,     pDesc->lpDSCFXDesc == nullptr};
            std::shared_ptr<VirtualRing> ring(new VirtualRing(m_backend, true, m_open->deviceIndex,
                                                              pDesc->dwBufferBytes, desc,
                                                              m_device.bytesPerSecond));
            m_backend.m_rings.push_back(ring);
            *ppBuffer = new CaptureBuffer(m_backend, std::move(ring));
        }
        m_backend.Finish(lock, VirtualCall::CreateCaptureBuffer, hr,
                         pDesc ? pDesc->dwBufferBytes : 0);
        return hr;
    }

private:
    const VirtualDevice m_device;
    const std::shared_ptr<VirtualDeviceOpen> m_open;
};

// ---- Rings -----------------------------------------------------------------------------------

VirtualRing::VirtualRing(VirtualAudio& backend, bool capture, std::size_t deviceIndex, DWORD size,
                         const VirtualRingDescription& desc, double bytesPerSecond)
    : m_backend(backend), m_capture(capture), m_deviceIndex(deviceIndex), m_size(size),
      m_desc(desc), m_bytesPerSecond(bytesPerSecond), m_memory(size, BYTE{0}) {
    // Room up front, so that the relay thread's locks do not allocate in the tests that count
    // its allocations.
    m_locks.reserve(8);
    m_lockOffsets.reserve(4096);
}

bool VirtualRing::IsLost() const {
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
    return m_notifications;
}
std::vector<BYTE> VirtualRing::Contents() const {
    std::lock_guard lock(m_backend.m_mutex);
    return m_memory;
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

bool VirtualRing::Advance(std::size_t n, const BYTE* capture, std::vector<BYTE>* played) {
    std::lock_guard lock(m_backend.m_mutex);
    if (!m_running.load() || m_released)
        return false;
    AdvanceLocked(n, capture, played);
    return true;
}

void VirtualRing::Lose() {
    std::lock_guard lock(m_backend.m_mutex);
    if (m_released || m_lost)
        return;
    m_lost = true;
    if (m_running.load()) {
        m_running.store(false);
        SignalStopLocked();
    }
}

void VirtualRing::LoseAfter(std::uint64_t totalBytes) {
    std::lock_guard lock(m_backend.m_mutex);
    m_loseAfter = totalBytes;
}

void VirtualRing::StopLocked() {
    m_running.store(false);
    SignalStopLocked();
}

void VirtualRing::SignalStopLocked() {
    for (const DSBPOSITIONNOTIFY& n : m_notifications)
        if (n.dwOffset == DSBPN_OFFSETSTOP)
            SetEvent(n.hEventNotify);
}

void VirtualRing::AdvanceLocked(std::size_t n, const BYTE* capture, std::vector<BYTE>* played) {
    if (m_loseAfter != 0) {
        const std::uint64_t left =
            m_loseAfter > m_totalAdvanced ? m_loseAfter - m_totalAdvanced : 0;
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
    }
    const bool looping = (m_runFlags & DSBPLAY_LOOPING) != 0;
    std::size_t done = 0;
    DWORD pos = m_position.load();
    while (done < n && m_running.load()) {
        const std::size_t chunk = std::min<std::size_t>(n - done, m_size - pos);
        const std::size_t chunkEnd = pos + chunk;

        // The block this chunk starts in ends at the first notification offset from pos on
        // (the positions are sorted; past the last one, the first one of the next cycle).
        const DSBPOSITIONNOTIFY* blockEnd = nullptr;
        for (const DSBPOSITIONNOTIFY& note : m_notifications) {
            if (note.dwOffset == DSBPN_OFFSETSTOP)
                continue;
            if (blockEnd == nullptr || (note.dwOffset >= pos && blockEnd->dwOffset < pos))
                blockEnd = &note;
        }
        if (blockEnd && IsEventSignalled(blockEnd->hEventNotify))
            ++m_overruns;

        // The locked parts of [pos, chunkEnd): the backend must not touch them.
        std::vector<VirtualRing::Region> locked;
        for (const LockRecord& r : m_locks) {
            const LPVOID ps[2] = {r.p1, r.p2};
            const DWORD cbs[2] = {r.cb1, r.cb2};
            for (int k = 0; k < 2; ++k) {
                if (ps[k] == nullptr || cbs[k] == 0)
                    continue;
                const std::size_t a =
                    static_cast<std::size_t>(static_cast<BYTE*>(ps[k]) - m_memory.data());
                const std::size_t b = a + cbs[k];
                const std::size_t lo = std::max<std::size_t>(a, pos);
                const std::size_t hi = std::min(b, chunkEnd);
                if (lo < hi)
                    locked.push_back({static_cast<DWORD>(lo), static_cast<DWORD>(hi - lo)});
            }
        }
        std::sort(locked.begin(), locked.end(),
                  [](const Region& a, const Region& b) { return a.offset < b.offset; });

        const auto touch = [&](std::size_t a, std::size_t b) {
            if (a >= b)
                return;
            BYTE* p = m_memory.data() + a;
            if (m_capture) {
                if (capture)
                    std::memcpy(p, capture + done + (a - pos), b - a);
                else
                    m_backend.m_captureSource(m_totalAdvanced + done + (a - pos), p, b - a);
            } else if (played) {
                played->insert(played->end(), p, p + (b - a));
            }
        };
        std::size_t at = pos;
        for (const Region& r : locked) {
            touch(at, std::max<std::size_t>(at, r.offset));
            const std::size_t skipEnd = std::max<std::size_t>(at, r.offset + r.bytes);
            if (skipEnd > at) {
                m_skipped += skipEnd - std::max<std::size_t>(at, r.offset);
                if (!m_capture && played)
                    played->insert(played->end(), skipEnd - std::max<std::size_t>(at, r.offset),
                                   BYTE{0});
            }
            at = std::max(at, skipEnd);
        }
        touch(at, chunkEnd);

        const DWORD newPos = static_cast<DWORD>(chunkEnd % m_size);
        m_position.store(newPos);
        for (const DSBPOSITIONNOTIFY& note : m_notifications) {
            if (note.dwOffset == DSBPN_OFFSETSTOP || note.dwOffset < pos ||
                note.dwOffset >= chunkEnd)
                continue;
            for (const DSBPOSITIONNOTIFY& other : m_notifications) {
                if (&other != &note && other.dwOffset != DSBPN_OFFSETSTOP &&
                    IsEventSignalled(other.hEventNotify)) {
                    ++m_late;
                    break;
                }
            }
            SetEvent(note.hEventNotify);
        }
        done += chunk;
        pos = newPos;
        if (pos == 0 && !looping)
            StopLocked();
    }
    m_totalAdvanced += done;
    m_advancedSinceRun += done;
    if (m_loseAfter != 0 && m_totalAdvanced >= m_loseAfter && !m_lost) {
        m_lost = true;
        if (m_running.load()) {
            m_running.store(false);
            SignalStopLocked();
        }
    }
}

// ---- Backend ---------------------------------------------------------------------------------

VirtualAudio::VirtualAudio() {
    m_playbackDevices.push_back({std::nullopt, u"Virtual Output"});
    m_captureDevices.push_back({std::nullopt, u"Virtual Input"});
    m_captureSource = CountingFrames;
    // Logging must not allocate on the relay thread in the tests that count its allocations.
    m_calls.reserve(1u << 16);
}

VirtualAudio::~VirtualAudio() {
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
    m_faults[Index(call)] = {true, nSucceedFirst, hr == DS_OK ? DSERR_GENERIC : hr};
}

void VirtualAudio::HoldCall(VirtualCall call) {
    std::lock_guard lock(m_mutex);
    m_holds[Index(call)] = true;
}

bool VirtualAudio::WaitUntilHeld(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_heldNow > 0; });
}

void VirtualAudio::ReleaseHeldCall() {
    std::lock_guard lock(m_mutex);
    ++m_releaseGeneration;
    m_cv.notify_all();
}

void VirtualAudio::StartClock(std::chrono::microseconds tick) {
    StopClock();
    {
        std::lock_guard lock(m_mutex);
        m_clockStop = false;
    }
    m_clock = std::thread([this, tick] { ClockThread(tick); });
}

void VirtualAudio::StopClock() {
    {
        std::lock_guard lock(m_mutex);
        m_clockStop = true;
        m_cv.notify_all();
    }
    if (m_clock.joinable())
        m_clock.join();
}

void VirtualAudio::ClockThread(std::chrono::microseconds tick) {
    std::unique_lock lock(m_mutex);
    while (!m_clockStop) {
        const auto now = std::chrono::steady_clock::now();
        for (const auto& ring : m_rings) {
            if (ring->m_released || !ring->m_running.load())
                continue;
            const double seconds = std::chrono::duration<double>(now - ring->m_runSince).count();
            const auto due = static_cast<std::uint64_t>(seconds * ring->m_bytesPerSecond);
            if (due > ring->m_advancedSinceRun) {
                ring->AdvanceLocked(
                    static_cast<std::size_t>(due - ring->m_advancedSinceRun), nullptr,
                    !ring->m_capture && m_recordPlayback ? &ring->m_played : nullptr);
            }
        }
        m_cv.wait_for(lock, tick, [&] { return m_clockStop; });
    }
}

void VirtualAudio::SetCaptureSource(CaptureSource source) {
    std::lock_guard lock(m_mutex);
    m_captureSource = source ? std::move(source) : CaptureSource(CountingFrames);
}

void VirtualAudio::RecordPlayback(bool record) {
    std::lock_guard lock(m_mutex);
    m_recordPlayback = record;
}

void VirtualAudio::SetObserver(Observer observer) {
    std::lock_guard lock(m_mutex);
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
    for (auto it = m_rings.rbegin(); it != m_rings.rend(); ++it)
        if ((*it)->m_capture == capture)
            return *it;
    return nullptr;
}

std::vector<VirtualDeviceOpen> VirtualAudio::DeviceOpens() const {
    std::lock_guard lock(m_mutex);
    std::vector<VirtualDeviceOpen> opens;
    for (const auto& open : m_opens)
        opens.push_back(*open);
    return opens;
}

void VirtualAudio::CountingFrames(std::uint64_t streamOffset, BYTE* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t at = streamOffset + i;
        const std::uint32_t value = static_cast<std::uint32_t>(at / 4 + 1);
        dst[i] = static_cast<BYTE>(value >> (8 * (at % 4)));
    }
}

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
    m_calls.push_back(record);
    const std::shared_ptr<const Observer> observer = m_observer;
    lock.unlock();
    if (observer)
        (*observer)(record);
}

HRESULT VirtualAudio::Enumerate(VirtualCall call, const std::vector<VirtualDevice>& devices,
                                LPDSENUMCALLBACKW cb, LPVOID ctx) {
    auto lock = Enter(call);
    const HRESULT hr = TakeFault(call);
    const std::vector<VirtualDevice> copy = hr == DS_OK ? devices : std::vector<VirtualDevice>{};
    Finish(lock, call, hr, static_cast<DWORD>(copy.size()));
    // Outside the lock: a callback may well call into the backend.
    for (const VirtualDevice& device : copy) {
        GUID guid = device.guid.value_or(GUID_NULL);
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

namespace {

HRESULT FindDevice(const std::vector<VirtualDevice>& devices, LPCGUID guid, std::size_t* index) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (guid == nullptr || (devices[i].guid && SameGuid(*devices[i].guid, *guid))) {
            *index = i;
            return DS_OK;
        }
    }
    return DSERR_NODRIVER;
}

} // namespace

HRESULT VirtualAudio::CreatePlaybackDevice(LPCGUID lpcGuidDevice, LPDIRECTSOUND8* ppDS8) {
    auto lock = Enter(VirtualCall::CreatePlaybackDevice);
    if (ppDS8)
        *ppDS8 = nullptr;
    HRESULT hr = TakeFault(VirtualCall::CreatePlaybackDevice);
    if (hr == DS_OK && ppDS8 == nullptr)
        hr = DSERR_INVALIDPARAM;
    std::size_t index = 0;
    if (hr == DS_OK)
        hr = FindDevice(m_playbackDevices, lpcGuidDevice, &index);
    if (hr == DS_OK) {
        auto open = std::make_shared<VirtualDeviceOpen>(VirtualDeviceOpen{false, index});
        m_opens.push_back(open);
        *ppDS8 = new SoundDevice(*this, m_playbackDevices[index], std::move(open));
    }
    Finish(lock, VirtualCall::CreatePlaybackDevice, hr, static_cast<DWORD>(index));
    return hr;
}

HRESULT VirtualAudio::CreateCaptureDevice(LPCGUID lpcGuidDevice, LPDIRECTSOUNDCAPTURE8* ppDSC8) {
    auto lock = Enter(VirtualCall::CreateCaptureDevice);
    if (ppDSC8)
        *ppDSC8 = nullptr;
    HRESULT hr = TakeFault(VirtualCall::CreateCaptureDevice);
    if (hr == DS_OK && ppDSC8 == nullptr)
        hr = DSERR_INVALIDPARAM;
    std::size_t index = 0;
    if (hr == DS_OK)
        hr = FindDevice(m_captureDevices, lpcGuidDevice, &index);
    if (hr == DS_OK) {
        auto open = std::make_shared<VirtualDeviceOpen>(VirtualDeviceOpen{true, index});
        m_opens.push_back(open);
        *ppDSC8 = new CaptureDevice(*this, m_captureDevices[index], std::move(open));
    }
    Finish(lock, VirtualCall::CreateCaptureDevice, hr, static_cast<DWORD>(index));
    return hr;
}

} // namespace ferrotone::audio
