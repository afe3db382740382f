#include "platform/audio/pulse/pulsebackend.h"

#include <new>
#include <string>
#include <vector>

#include "platform/audio/pulse/deviceguid.h"
#include "platform/audio/pulse/pulseconnection.h"
#include "platform/audio/pulse/pulserings.h"
#include "platform/kernel/wstr.h"

namespace ferrotone::audio {

using pulse::DeviceGuidFromName;
using pulse::DeviceKind;
using pulse::LoopLock;
using pulse::PulseConnection;
using pulse::RingStream;

namespace {

constexpr const WCHAR* kDefaultCapture = u"既定の録音デバイス";
constexpr const WCHAR* kDefaultPlayback = u"既定の再生デバイス";

struct DeviceEntry {
    std::string name;
    std::string description;
    std::string driver;
};

struct DeviceListing {
    pa_threaded_mainloop* loop;
    std::vector<DeviceEntry> entries;
    bool failed = false;
};

template <class Info> void CollectDevice(const Info* info, int eol, void* userdata) {
    DeviceListing* listing = static_cast<DeviceListing*>(userdata);
    if (eol != 0 || info == nullptr) {
        pa_threaded_mainloop_signal(listing->loop, 0);
        return;
    }
    try {
        listing->entries.push_back(DeviceEntry{info->name ? info->name : "",
                                               info->description && *info->description
                                                   ? info->description
                                                   : (info->name ? info->name : ""),
                                               info->driver ? info->driver : ""});
    } catch (const std::bad_alloc&) {
        listing->failed = true;
    }
}

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    CollectDevice(info, eol, userdata);
}

void OnSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    CollectDevice(info, eol, userdata);
}

// The server's devices of one kind, in its own order. False when the list could not be had.
bool ListDevices(const PulseConnection& c, DeviceKind kind, std::vector<DeviceEntry>* pOut) {
    DeviceListing listing{c.Loop(), {}};
    {
        LoopLock lock(c);
        pa_operation* op = kind == DeviceKind::Sink
                               ? pa_context_get_sink_info_list(c.Context(), &OnSink, &listing)
                               : pa_context_get_source_info_list(c.Context(), &OnSource, &listing);
        if (!c.Complete(op) || listing.failed)
            return false;
    }
    *pOut = std::move(listing.entries);
    return true;
}

HRESULT Enumerate(const PulseBackendOptions& options, DeviceKind kind, LPDSENUMCALLBACKW lpCallback,
                  LPVOID lpContext) {
    if (lpCallback == nullptr)
        return DSERR_INVALIDPARAM;
    // The default entry is offered even when no server answers: choosing it then fails the start
    // with the creation's own message, which tells the user more than an empty list would.
    if (!lpCallback(nullptr, kind == DeviceKind::Sink ? kDefaultPlayback : kDefaultCapture, u"",
                    lpContext))
        return DS_OK;
    std::vector<DeviceEntry> entries;
    {
        std::shared_ptr<PulseConnection> c;
        if (PulseConnection::Open(options.timeout, &c) != DS_OK || !ListDevices(*c, kind, &entries))
            return DS_OK;
    }
    // The callback runs with no lock of ours held and no connection open: it may do anything.
    for (const DeviceEntry& e : entries) {
        GUID guid = DeviceGuidFromName(kind, e.name);
        const std::u16string description = Utf8ToWide(e.description);
        const std::u16string module = Utf8ToWide(e.driver);
        if (!lpCallback(&guid, description.c_str(), module.c_str(), lpContext))
            break;
    }
    return DS_OK;
}

// The server name behind an identifier, looked up among the devices the server has now.
HRESULT Resolve(const PulseConnection& c, DeviceKind kind, LPCGUID pGuid, std::string* pName) {
    pName->clear();
    if (pGuid == nullptr)
        return DS_OK;
    std::vector<DeviceEntry> entries;
    if (!ListDevices(c, kind, &entries))
        return DSERR_NODRIVER;
    for (const DeviceEntry& e : entries) {
        if (DeviceGuidFromName(kind, e.name) == *pGuid) {
            *pName = e.name;
            return DS_OK;
        }
    }
    return DSERR_NODRIVER;
}

// The format every ring of this backend runs: what the relay asks for, and nothing converted.
bool IsRelayFormat(LPCWAVEFORMATEX f) {
    return f->wFormatTag == WAVE_FORMAT_PCM && f->nChannels == 2 && f->nSamplesPerSec == 44100 &&
           f->wBitsPerSample == 16;
}

template <class Self> class DeviceBase {
protected:
    DeviceBase(std::shared_ptr<PulseConnection> c, std::string name, PulseBufferTuning tuning)
        : m_connection(std::move(c)), m_name(std::move(name)), m_tuning(tuning) {}
    ULONG DoAddRef() { return m_refs.fetch_add(1) + 1; }
    // Only IUnknown is offered besides the device's own interface.
    HRESULT DoQueryInterface(Self* self, REFIID riid, LPVOID* ppv) {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown)
            return E_NOINTERFACE;
        DoAddRef();
        *ppv = static_cast<void*>(static_cast<IUnknown*>(self));
        return DS_OK;
    }
    ULONG DoRelease(Self* self) {
        const ULONG left = m_refs.fetch_sub(1) - 1;
        if (left == 0)
            delete self;
        return left;
    }

    std::atomic<ULONG> m_refs{1};
    const std::shared_ptr<PulseConnection> m_connection;
    const std::string m_name;
    const PulseBufferTuning m_tuning;
};

class PlaybackDevice final : public IDirectSound8, DeviceBase<PlaybackDevice> {
public:
    PlaybackDevice(std::shared_ptr<PulseConnection> c, std::string name, PulseBufferTuning tuning)
        : DeviceBase(std::move(c), std::move(name), tuning) {}
    virtual ~PlaybackDevice() = default;

    HRESULT QueryInterface(REFIID riid, LPVOID* ppv) override {
        return DoQueryInterface(this, riid, ppv);
    }
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(this); }

    HRESULT CreateSoundBuffer(LPCDSBUFFERDESC pDesc, LPDIRECTSOUNDBUFFER* ppBuffer,
                              LPUNKNOWN pUnkOuter) override {
        if (ppBuffer == nullptr)
            return DSERR_INVALIDPARAM;
        *ppBuffer = nullptr;
        if (pUnkOuter != nullptr)
            return DSERR_NOAGGREGATION;
        if (const HRESULT hr = CheckRingRequest(pDesc, DSBSIZE_MAX); hr != DS_OK)
            return hr;
        if ((pDesc->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0)
            return DSERR_INVALIDPARAM; // only secondary rings are offered
        if (!IsRelayFormat(pDesc->lpwfxFormat))
            return DSERR_BADFORMAT;
        std::unique_ptr<RingStream> stream;
        if (const HRESULT hr = RingStream::Create(m_connection, false, m_name, pDesc->dwBufferBytes,
                                                  m_tuning, &stream);
            hr != DS_OK)
            return hr;
        IDirectSoundBuffer* ring = pulse::NewPlaybackRing(
            std::move(stream), (pDesc->dwFlags & DSBCAPS_CTRLPOSITIONNOTIFY) != 0);
        if (ring == nullptr)
            return DSERR_OUTOFMEMORY;
        *ppBuffer = ring;
        return DS_OK;
    }

    HRESULT SetCooperativeLevel(HWND, DWORD dwLevel) override {
        // The server shares every device among its clients; there is nothing to claim.
        return dwLevel >= DSSCL_NORMAL && dwLevel <= DSSCL_WRITEPRIMARY ? DS_OK
                                                                        : DSERR_INVALIDPARAM;
    }
};

class CaptureDevice final : public IDirectSoundCapture8, DeviceBase<CaptureDevice> {
public:
    CaptureDevice(std::shared_ptr<PulseConnection> c, std::string name, PulseBufferTuning tuning)
        : DeviceBase(std::move(c), std::move(name), tuning) {}
    virtual ~CaptureDevice() = default;

    HRESULT QueryInterface(REFIID riid, LPVOID* ppv) override {
        return DoQueryInterface(this, riid, ppv);
    }
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(this); }

    HRESULT CreateCaptureBuffer(LPCDSCBUFFERDESC pDesc, LPDIRECTSOUNDCAPTUREBUFFER* ppBuffer,
                                LPUNKNOWN pUnkOuter) override {
        if (ppBuffer == nullptr)
            return DSERR_INVALIDPARAM;
        *ppBuffer = nullptr;
        if (pUnkOuter != nullptr)
            return DSERR_NOAGGREGATION;
        if (const HRESULT hr = CheckRingRequest(pDesc, DSBSIZE_MAX); hr != DS_OK)
            return hr;
        if (!IsRelayFormat(pDesc->lpwfxFormat))
            return DSERR_BADFORMAT;
        std::unique_ptr<RingStream> stream;
        if (const HRESULT hr = RingStream::Create(m_connection, true, m_name, pDesc->dwBufferBytes,
                                                  m_tuning, &stream);
            hr != DS_OK)
            return hr;
        IDirectSoundCaptureBuffer* ring = pulse::NewCaptureRing(std::move(stream));
        if (ring == nullptr)
            return DSERR_OUTOFMEMORY;
        *ppBuffer = ring;
        return DS_OK;
    }
};

template <class Device, class Out>
HRESULT CreateDevice(const PulseBackendOptions& options, DeviceKind kind, LPCGUID pGuid,
                     Out** ppOut) {
    if (ppOut == nullptr)
        return DSERR_INVALIDPARAM;
    *ppOut = nullptr;
    std::shared_ptr<PulseConnection> c;
    if (const HRESULT hr = PulseConnection::Open(options.timeout, &c); hr != DS_OK)
        return hr;
    std::string name;
    if (const HRESULT hr = Resolve(*c, kind, pGuid, &name); hr != DS_OK)
        return hr;
    Device* device = new (std::nothrow) Device(std::move(c), std::move(name), options.tuning);
    if (device == nullptr)
        return DSERR_OUTOFMEMORY;
    *ppOut = device;
    return DS_OK;
}

} // namespace

HRESULT PulseBackend::CreatePlaybackDevice(LPCGUID lpcGuidDevice, LPDIRECTSOUND8* ppDS8) {
    return CreateDevice<PlaybackDevice>(m_options, DeviceKind::Sink, lpcGuidDevice, ppDS8);
}

HRESULT PulseBackend::CreateCaptureDevice(LPCGUID lpcGuidDevice, LPDIRECTSOUNDCAPTURE8* ppDSC8) {
    return CreateDevice<CaptureDevice>(m_options, DeviceKind::Source, lpcGuidDevice, ppDSC8);
}

HRESULT PulseBackend::EnumeratePlaybackDevices(LPDSENUMCALLBACKW lpDSEnumCallback,
                                               LPVOID lpContext) {
    return Enumerate(m_options, DeviceKind::Sink, lpDSEnumCallback, lpContext);
}

HRESULT PulseBackend::EnumerateCaptureDevices(LPDSENUMCALLBACKW lpDSEnumCallback,
                                              LPVOID lpContext) {
    return Enumerate(m_options, DeviceKind::Source, lpDSEnumCallback, lpContext);
}

bool QueryPulseRingInfo(IUnknown* pRing, PulseRingInfo* pInfo) {
    return pulse::RingInfoOf(pRing, pInfo);
}

} // namespace ferrotone::audio
