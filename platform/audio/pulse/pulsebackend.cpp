/*
 * Lists the server's sinks or sources and turns the application's device identifiers into device
 * objects that make rings. Enumerate offers the default entry first, then lists the devices
 * through a connection of its own and hands each one, with an identifier derived from its server
 * name, to the caller's callback. CreateDevice opens a fresh connection, resolves the identifier
 * by listing the devices again, and builds a PulseDevice that keeps that connection. Each ring
 * that device creates opens a RingStream on the same connection and wraps it as a capture or
 * playback ring.
 */
#include "platform/audio/pulse/pulsebackend.h"

#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/audio/deviceid.h"
#include "platform/audio/pulse/pulseconnection.h"
#include "platform/audio/pulse/pulserings.h"
#include "platform/audio/ring/comobject.h"
#include "platform/audio/ring/ringinterface.h"
#include "platform/audio/streamformat.h"
#include "platform/kernel/wstr.h"

namespace ferrotone::audio {

using pulse::LoopLock;
using pulse::PulseConnection;
using pulse::RingStream;

namespace {

// Display names for the entry without identifier, one for each direction.
constexpr const WCHAR* kDefaultCapture = u"既定の録音デバイス";
constexpr const WCHAR* kDefaultPlayback = u"既定の再生デバイス";

// name is what DeviceGuidFromName hashes and what Resolve returns.
struct DeviceEntry {
    std::string name;
    std::string description;
    std::string driver;
};

// Shared by ListDevices and the loop-thread callbacks. failed marks an entry that could not be
// stored, so a list with a gap counts as no list at all.
struct DeviceListing {
    pa_threaded_mainloop* loop;
    std::vector<DeviceEntry> entries;
    bool failed = false;
};

// Called once for each device and once more at the end; the end call (eol nonzero or no info)
// signals the loop so the wait in Complete wakes. Null strings become empty, and a null or empty
// description falls back to the name. bad_alloc is caught here so it never leaves the callback.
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

// These adapters fit libpulse's sink and source callback types onto the one template.
void OnSink(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    CollectDevice(info, eol, userdata);
}

void OnSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    CollectDevice(info, eol, userdata);
}

// The server's devices of one kind, in its own order. False when the list could not be had.
bool ListDevices(const PulseConnection& c, DeviceKind kind, std::vector<DeviceEntry>* pOut) {
    // The listing lives on this frame. Complete cancels the operation on time-out, so no callback
    // can write into it after this returns.
    DeviceListing listing{c.Loop(), {}};
    {
        LoopLock lock(c);
        pa_operation* op = kind == DeviceKind::Sink
                               ? pa_context_get_sink_info_list(c.Context(), &OnSink, &listing)
                               : pa_context_get_source_info_list(c.Context(), &OnSource, &listing);
        // A list that arrived only in part fails like one that never arrived.
        if (!c.Complete(op) || listing.failed)
            return false;
    }
    *pOut = std::move(listing.entries);
    return true;
}

// The server name behind an identifier, looked up among the devices the server has now.
HRESULT Resolve(const PulseConnection& c, DeviceKind kind, LPCGUID pGuid, std::string* pName) {
    // A null identifier leaves the name empty, which means the server's default device.
    pName->clear();
    if (pGuid == nullptr)
        return DS_OK;
    std::vector<DeviceEntry> entries;
    if (!ListDevices(c, kind, &entries))
        return DSERR_NODRIVER;
    for (const DeviceEntry& e : entries) {
        // Identifiers are compared against the devices present now, so a device that has gone, or
        // a failed listing, yields DSERR_NODRIVER.
        if (DeviceGuidFromName(kind, e.name) == *pGuid) {
            *pName = e.name;
            return DS_OK;
        }
    }
    return DSERR_NODRIVER;
}

// A device object of either direction: its connection and the server name of its device (empty:
// the server's default). It offers only IUnknown besides its own interface.
template <class Interface> class PulseDevice final : public ComObject<DeviceDirection<Interface>> {
    using Desc = typename DeviceDirection<Interface>::Desc;
    using Ring = typename DeviceDirection<Interface>::Ring;

public:
    // Chooses the stream direction in CreateRing and the device kind in CreateDevice.
    static constexpr bool kCapture = std::is_same_v<Interface, IDirectSoundCapture8>;

    PulseDevice(std::shared_ptr<PulseConnection> c, std::string name, PulseBufferTuning tuning)
        : m_connection(std::move(c)), m_name(std::move(name)), m_tuning(tuning) {}

    HRESULT QueryInterface(REFIID riid, LPVOID* ppv) override {
        Interface* self = this;
        return AnswerQuery(self, riid, ppv, {{&IID_IUnknown, self}});
    }

private:
    // A ring of this device, after the checks every backend makes and the format this one serves.
    HRESULT CreateRing(const Desc* pDesc, Ring** ppRing, LPUNKNOWN pUnkOuter) override {
        if (const HRESULT hr = CheckRingCreation(pDesc, ppRing, pUnkOuter, DSBSIZE_MAX);
            hr != DS_OK)
            return hr;
        if (!IsRelayFormat(*pDesc->lpwfxFormat))
            return DSERR_BADFORMAT;
        std::unique_ptr<RingStream> stream;
        // The stream is opened on this device's connection, so all rings of one device share its
        // loop thread.
        if (const HRESULT hr = RingStream::Create(m_connection, kCapture, m_name,
                                                  pDesc->dwBufferBytes, m_tuning, &stream);
            hr != DS_OK)
            return hr;
        // The playback ring learns whether the caller asked for position notifications.
        if constexpr (kCapture)
            *ppRing = pulse::NewCaptureRing(std::move(stream));
        else
            *ppRing = pulse::NewPlaybackRing(std::move(stream),
                                             (pDesc->dwFlags & DSBCAPS_CTRLPOSITIONNOTIFY) != 0);
        return *ppRing != nullptr ? DS_OK : DSERR_OUTOFMEMORY;
    }

    const std::shared_ptr<PulseConnection> m_connection;
    const std::string m_name;
    const PulseBufferTuning m_tuning;
};

} // namespace

PulseBackend::PulseBackend() : PulseBackend(PulseBackendOptions{}) {}

// One PlaybackStarts count is created here and passed to every connection Open makes.
PulseBackend::PulseBackend(const PulseBackendOptions& options)
    : m_options(options), m_starts(std::make_shared<pulse::PlaybackStarts>()) {}

PulseBackend::~PulseBackend() = default;

HRESULT PulseBackend::Connection(std::shared_ptr<PulseConnection>* pOut) {
    // Each call opens a new connection; none is cached.
    return PulseConnection::Open(m_options.timeout, m_starts, pOut);
}

HRESULT PulseBackend::Enumerate(DeviceKind kind, LPDSENUMCALLBACKW lpCallback, LPVOID lpContext) {
    if (lpCallback == nullptr)
        return DSERR_INVALIDPARAM;
    // The default entry is offered even when no server answers: choosing it then fails the start
    // with the creation's own message, which tells the user more than an empty list would.
    if (!lpCallback(nullptr, kind == DeviceKind::Sink ? kDefaultPlayback : kDefaultCapture, u"",
                    lpContext))
        return DS_OK;
    // If connecting or listing fails, the list stays empty and the caller has seen only the
    // default entry.
    std::vector<DeviceEntry> entries;
    {
        // The connection is scoped to this block, so it is gone before any callback runs.
        std::shared_ptr<PulseConnection> c;
        if (Connection(&c) != DS_OK || !ListDevices(*c, kind, &entries))
            return DS_OK;
    }
    // The callback runs with no lock of ours held and no connection open: it may do anything.
    for (const DeviceEntry& e : entries) {
        // A non-const copy because the callback takes a pointer. The same name always gives the
        // same identifier, so Resolve can find it again later.
        GUID guid = DeviceGuidFromName(kind, e.name);
        const std::u16string description = Utf8ToWide(e.description);
        const std::u16string module = Utf8ToWide(e.driver);
        // A false return from the callback stops the enumeration, which still returns DS_OK.
        if (!lpCallback(&guid, description.c_str(), module.c_str(), lpContext))
            break;
    }
    return DS_OK;
}

// Null output check, connect, resolve, allocate, in that order; every failure leaves *ppOut null
// and releases the connection along with the shared_ptr.
template <class Device, class Out> HRESULT PulseBackend::CreateDevice(LPCGUID pGuid, Out** ppOut) {
    if (ppOut == nullptr)
        return DSERR_INVALIDPARAM;
    *ppOut = nullptr;
    std::shared_ptr<PulseConnection> c;
    if (const HRESULT hr = Connection(&c); hr != DS_OK)
        return hr;
    const DeviceKind kind = Device::kCapture ? DeviceKind::Source : DeviceKind::Sink;
    std::string name;
    if (const HRESULT hr = Resolve(*c, kind, pGuid, &name); hr != DS_OK)
        return hr;
    // nothrow new turns a failed allocation into DSERR_OUTOFMEMORY instead of an exception.
    Device* device = new (std::nothrow) Device(std::move(c), std::move(name), m_options.tuning);
    if (device == nullptr)
        return DSERR_OUTOFMEMORY;
    *ppOut = device;
    return DS_OK;
}

HRESULT PulseBackend::CreatePlaybackDevice(LPCGUID lpcGuidDevice, LPDIRECTSOUND8* ppDS8) {
    return CreateDevice<PulseDevice<IDirectSound8>>(lpcGuidDevice, ppDS8);
}

HRESULT PulseBackend::CreateCaptureDevice(LPCGUID lpcGuidDevice, LPDIRECTSOUNDCAPTURE8* ppDSC8) {
    return CreateDevice<PulseDevice<IDirectSoundCapture8>>(lpcGuidDevice, ppDSC8);
}

HRESULT PulseBackend::EnumeratePlaybackDevices(LPDSENUMCALLBACKW lpDSEnumCallback,
                                               LPVOID lpContext) {
    return Enumerate(DeviceKind::Sink, lpDSEnumCallback, lpContext);
}

HRESULT PulseBackend::EnumerateCaptureDevices(LPDSENUMCALLBACKW lpDSEnumCallback,
                                              LPVOID lpContext) {
    return Enumerate(DeviceKind::Source, lpDSEnumCallback, lpContext);
}

bool QueryPulseRingInfo(IUnknown* pRing, PulseRingInfo* pInfo) {
    // Answers false for anything that is not one of this backend's rings.
    return pulse::RingInfoOf(pRing, pInfo);
}

} // namespace ferrotone::audio
