// The virtual backend's objects: devices, ring objects and notify objects, each counted among the
// backend's live objects, every call logged and open to a fault.
#include <memory>
#include <type_traits>

#include "platform/audio/ring/comobject.h"
#include "platform/audio/virtual/virtualaudio.h"

namespace ferrotone::audio {

// What every object of the backend shares: its reference count and its place in the live count.
class VirtualAudio::Object {
public:
    // Not copyable: each object counts itself once in the live count and deletes itself on its
    // last release.
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // AddRef neither enters the backend nor logs, so it can be neither held nor faulted.
    ULONG DoAddRef() { return m_refs.Add(); }

    // A reference that one object of the backend holds on another is not the caller's, so its
    // release is not logged as a call.
    ULONG DoRelease(VirtualCall call, bool logged = true) {
        // Release can be held or observed like other calls, but it never consults a fault, so a
        // release always succeeds.
        auto lock = m_backend.Enter(call);
        const ULONG left = m_refs.Drop();
        // OnLastRelease runs under the lock so the ring's released and running flags change
        // atomically with respect to the clock thread.
        if (left == 0)
            OnLastRelease();
        if (logged)
            m_backend.Finish(lock, call, DS_OK, left);
        else
            lock.unlock();
        // Deleted only after unlocking, because ~Notify releases its owner through DoRelease,
        // which enters the backend's mutex again; deleting under the lock would block on that
        // mutex.
        if (left == 0)
            delete this;
        return left;
    }

protected:
    // Counted on construction and uncounted in the destructor, so LiveObjects reaches zero only
    // once every object is deleted.
    explicit Object(VirtualAudio& backend) : m_backend(backend) { ++m_backend.m_liveObjects; }
    virtual ~Object() { --m_backend.m_liveObjects; }
    // Runs under the backend's lock.
    virtual void OnLastRelease() {}

    VirtualAudio& m_backend;

private:
    RefCount m_refs;
};

// A ring's notify object: an object of its own, holding a reference on the ring object it came
// from, so the relay's release of it shows in the log.
class VirtualAudio::Notify final : public IDirectSoundNotify, public Object {
public:
    Notify(VirtualAudio& backend, Object* pOwner, VirtualCall ownerRelease,
           std::shared_ptr<VirtualRing> ring)
        : Object(backend), m_pOwner(pOwner), m_ownerRelease(ownerRelease), m_ring(std::move(ring)) {
        // The notify object holds a reference on the ring object it came from, so that object
        // lives at least as long as it does.
        m_pOwner->DoAddRef();
    }
    // Unlogged, so the log shows only releases the caller made. This may still be the owner's last
    // reference, which marks the ring released and deletes the ring object.
    ~Notify() override { m_pOwner->DoRelease(m_ownerRelease, false); }

    HRESULT QueryInterface(REFIID riid, LPVOID* ppv) override {
        IDirectSoundNotify* self = this;
        return AnswerQuery(self, riid, ppv,
                           {{&IID_IUnknown, self}, {&IID_IDirectSoundNotify, self}});
    }
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(VirtualCall::ReleaseNotify); }

    HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) override {
        // Forwards to the ring, whose operation is logged as a call of its own.
        return m_ring->SetNotificationPositions(count, positions);
    }

private:
    Object* const m_pOwner;
    const VirtualCall m_ownerRelease;
    const std::shared_ptr<VirtualRing> m_ring;
};

namespace {

// The calls a ring object's own operations are logged as: playback, then capture.
struct BufferCalls {
    VirtualCall query8, queryNotify, release;
};
// Indexed by Direction::kCapture: row 0 for playback, row 1 for capture. The release entry also
// names the owner reference a Notify drops.
constexpr BufferCalls kBufferCalls[2] = {
    {VirtualCall::QueryPlaybackBuffer8, VirtualCall::QueryPlaybackNotify,
     VirtualCall::ReleasePlaybackBuffer},
    {VirtualCall::QueryCaptureBuffer8, VirtualCall::QueryCaptureNotify,
     VirtualCall::ReleaseCaptureBuffer}};

template <class Desc> VirtualRingDescription DescriptionOf(const Desc& d) {
    // The format is copied by value, so a test can read it after the creator's WAVEFORMATEX is
    // gone. The fields of the other direction keep their defaults; a playback ring, for example,
    // reports dwFXCount 0 and fxDescNull true.
    VirtualRingDescription r{.dwSize = d.dwSize,
                             .dwFlags = d.dwFlags,
                             .dwBufferBytes = d.dwBufferBytes,
                             .dwReserved = d.dwReserved,
                             .format = *d.lpwfxFormat,
                             .guid3DAlgorithm = GUID_NULL,
                             .dwFXCount = 0,
                             .fxDescNull = true};
    if constexpr (std::is_same_v<Desc, DSBUFFERDESC>) {
        r.guid3DAlgorithm = d.guid3DAlgorithm;
    } else {
        r.dwFXCount = d.dwFXCount;
        r.fxDescNull = d.lpDSCFXDesc == nullptr;
    }
    return r;
}

// A creation on no identifier opens the first device of its direction.
HRESULT FindDevice(const std::vector<VirtualDevice>& devices, LPCGUID guid, std::size_t* index) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // A null guid matches index 0, the first device. With duplicate GUIDs the first match
        // wins, and an empty list gives DSERR_NODRIVER.
        if (guid == nullptr || (devices[i].guid && *devices[i].guid == *guid)) {
            *index = i;
            return DS_OK;
        }
    }
    return DSERR_NODRIVER;
}

} // namespace

// A ring object of either direction, on its virtual ring.
template <class Interface>
class VirtualAudio::Buffer final : public RingInterface<Interface, Buffer<Interface>>,
                                   public Object {
    using Direction = RingDirection<Interface>;
    static constexpr const BufferCalls& kCalls = kBufferCalls[Direction::kCapture];

public:
    Buffer(VirtualAudio& backend, std::shared_ptr<VirtualRing> ring)
        : Object(backend), m_ring(std::move(ring)) {}

    HRESULT QueryInterface(REFIID riid, LPVOID* ppv) override {
        // A null ppv returns before Enter, so it is neither logged nor held.
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        const bool notify = riid == IID_IDirectSoundNotify;
        // Asking for the notify interface is logged as its own kind of call; every other interface
        // is logged as the Buffer8 query, even one that is refused.
        const VirtualCall call = notify ? kCalls.queryNotify : kCalls.query8;
        auto lock = m_backend.Enter(call);
        HRESULT hr = m_backend.TakeFault(call);
        if (hr == DS_OK)
            hr = notify ? OfferNotify(ppv) : OfferSelf(riid, ppv);
        m_backend.Finish(lock, call, hr);
        return hr;
    }
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(kCalls.release); }

    VirtualRing& Ring() { return *m_ring; }

private:
    HRESULT OfferSelf(REFIID riid, LPVOID* ppv) {
        Interface* self = this;
        return AnswerQuery(self, riid, ppv,
                           {{&IID_IUnknown, self},
                            {Direction::kIid, static_cast<typename Direction::Base*>(self)},
                            {Direction::kIid8, self}});
    }
    // A playback ring offers notifications only when asked to at its creation.
    HRESULT OfferNotify(LPVOID* ppv) {
        // A playback ring made without DSBCAPS_CTRLPOSITIONNOTIFY refuses the query; the refusal
        // is still logged with E_NOINTERFACE.
        if (!Direction::kCapture && (m_ring->m_desc.dwFlags & DSBCAPS_CTRLPOSITIONNOTIFY) == 0)
            return E_NOINTERFACE;
        *ppv =
            static_cast<IDirectSoundNotify*>(new Notify(m_backend, this, kCalls.release, m_ring));
        return DS_OK;
    }
    void OnLastRelease() override {
        // Clearing running stops Advance and the clock from moving the ring; the clock also skips
        // it once it is released.
        m_ring->m_released = true;
        m_ring->m_running.store(false);
    }

    // Shared with the backend's m_rings, so a test can still inspect the VirtualRing after its
    // last release.
    const std::shared_ptr<VirtualRing> m_ring;
};

// A device object of either direction: what was opened, and its ring creation.
template <class Interface>
class VirtualAudio::Device : public DeviceDirection<Interface>, public Object {
    using Direction = DeviceDirection<Interface>;
    using Desc = typename Direction::Desc;
    using Ring = typename Direction::Ring;
    static constexpr bool kCapture = std::is_same_v<Interface, IDirectSoundCapture8>;

public:
    Device(VirtualAudio& backend, const VirtualDevice& device,
           std::shared_ptr<VirtualDeviceOpen> open)
        : Object(backend), m_device(device), m_open(std::move(open)) {}

    HRESULT QueryInterface(REFIID riid, LPVOID* ppv) override {
        Interface* self = this;
        return AnswerQuery(self, riid, ppv, {{&IID_IUnknown, self}});
    }
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override {
        return DoRelease(kCapture ? VirtualCall::ReleaseCaptureDevice
                                  : VirtualCall::ReleasePlaybackDevice);
    }

protected:
    const VirtualDevice m_device;
    const std::shared_ptr<VirtualDeviceOpen> m_open;

private:
    HRESULT CreateRing(const Desc* pDesc, Ring** ppRing, LPUNKNOWN pUnkOuter) override {
        const VirtualCall call =
            kCapture ? VirtualCall::CreateCaptureBuffer : VirtualCall::CreateSoundBuffer;
        auto lock = m_backend.Enter(call);
        // Cleared first so every failure leaves the out pointer null.
        if (ppRing)
            *ppRing = nullptr;
        // An armed fault wins before CheckRingCreation looks at the description, so a faulted
        // creation fails even with a valid description.
        HRESULT hr = m_backend.TakeFault(call);
        if (hr == DS_OK)
            hr = CheckRingCreation(pDesc, ppRing, pUnkOuter, m_device.maxRingBytes);
        if (hr == DS_OK) {
            std::shared_ptr<VirtualRing> ring(
                new VirtualRing(m_backend, kCapture, m_open->deviceIndex, DescriptionOf(*pDesc),
                                m_device.bytesPerSecond));
            // Added to m_rings under the same lock, so Rings and LastRing never see a ring without
            // its object.
            m_backend.m_rings.push_back(ring);
            using RingInterface =
                std::conditional_t<kCapture, IDirectSoundCaptureBuffer8, IDirectSoundBuffer8>;
            *ppRing = new Buffer<RingInterface>(m_backend, std::move(ring));
        }
        // A null description logs 0 as its buffer size.
        m_backend.Finish(lock, call, hr, pDesc ? pDesc->dwBufferBytes : 0);
        return hr;
    }
};

// The playback device keeps what its cooperative level was set to, for the tests to see.
class VirtualAudio::SoundDevice final : public Device<IDirectSound8> {
public:
    using Device::Device;

    HRESULT SetCooperativeLevel(HWND hwnd, DWORD dwLevel) override {
        auto lock = m_backend.Enter(VirtualCall::SetCooperativeLevel);
        HRESULT hr = m_backend.TakeFault(VirtualCall::SetCooperativeLevel);
        if (hr == DS_OK)
            hr = Device::SetCooperativeLevel(hwnd, dwLevel);
        if (hr == DS_OK) {
            // Only a successful call is recorded, in the open that DeviceOpens copies out.
            m_open->hwnd = hwnd;
            m_open->cooperativeLevel = dwLevel;
        }
        m_backend.Finish(lock, VirtualCall::SetCooperativeLevel, hr, dwLevel);
        return hr;
    }
};

template <class DeviceType, class Out>
HRESULT VirtualAudio::CreateDevice(VirtualCall call, bool capture, LPCGUID pGuid, Out** ppOut) {
    auto lock = Enter(call);
    if (ppOut)
        *ppOut = nullptr;
    HRESULT hr = TakeFault(call);
    // A null out pointer fails only when no fault is armed; an armed fault is taken first.
    if (hr == DS_OK && ppOut == nullptr)
        hr = DSERR_INVALIDPARAM;
    const std::vector<VirtualDevice>& devices = capture ? m_captureDevices : m_playbackDevices;
    std::size_t index = 0;
    if (hr == DS_OK)
        hr = FindDevice(devices, pGuid, &index);
    if (hr == DS_OK) {
        auto open = std::make_shared<VirtualDeviceOpen>(VirtualDeviceOpen{capture, index});
        m_opens.push_back(open);
        *ppOut = new DeviceType(*this, devices[index], std::move(open));
    }
    // A failed creation logs index 0.
    Finish(lock, call, hr, static_cast<DWORD>(index));
    return hr;
}

HRESULT VirtualAudio::CreatePlaybackDevice(LPCGUID lpcGuidDevice, LPDIRECTSOUND8* ppDS8) {
    // Playback uses SoundDevice so SetCooperativeLevel is logged and recorded; capture uses the
    // plain Device.
    return CreateDevice<SoundDevice>(VirtualCall::CreatePlaybackDevice, false, lpcGuidDevice,
                                     ppDS8);
}

HRESULT VirtualAudio::CreateCaptureDevice(LPCGUID lpcGuidDevice, LPDIRECTSOUNDCAPTURE8* ppDSC8) {
    return CreateDevice<Device<IDirectSoundCapture8>>(VirtualCall::CreateCaptureDevice, true,
                                                      lpcGuidDevice, ppDSC8);
}

} // namespace ferrotone::audio
