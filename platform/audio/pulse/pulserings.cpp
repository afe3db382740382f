/*
 * Creates the COM-style ring objects handed out for playback and capture, each owning the
 * RingStream that does the work, and reads a stream's figures back from any such object. PulseRing
 * joins the ring interfaces with StreamHolder, so RingInfoOf can query any interface pointer for
 * the object's IUnknown and cross-cast that to StreamHolder to reach the stream.
 */
#include "platform/audio/pulse/pulserings.h"

#include <new>

#include "platform/audio/ring/comobject.h"
#include "platform/audio/ring/ringinterface.h"

namespace ferrotone::audio::pulse {
namespace {

// What RingInfoOf finds whichever ring it is given.
class StreamHolder {
public:
    const RingStream& Stream() const { return *m_stream; }

protected:
    explicit StreamHolder(std::unique_ptr<RingStream> stream) : m_stream(std::move(stream)) {}
    // The virtual destructor makes StreamHolder polymorphic, which the dynamic_cast in RingInfoOf
    // needs.
    virtual ~StreamHolder() = default;

    std::unique_ptr<RingStream> m_stream;
};

// A ring answers for its own interfaces and for IDirectSoundNotify with itself; its identity
// (IUnknown) is its first base, so a query finds the object whichever interface the caller holds.
template <class Interface>
class PulseRing final
    : public ComObject<RingInterface<Interface, PulseRing<Interface>>, IDirectSoundNotify>,
      public StreamHolder {
    using Direction = RingDirection<Interface>;

public:
    PulseRing(std::unique_ptr<RingStream> stream, bool notify)
        : StreamHolder(std::move(stream)), m_notify(notify) {}

    HRESULT QueryInterface(REFIID riid, LPVOID* ppv) override {
        // All entries start from this one Interface pointer, so the IUnknown handed back is the
        // same whichever interface was queried; the notify entry is null when m_notify is false.
        Interface* ring = this;
        return AnswerQuery(ring, riid, ppv,
                           {{&IID_IUnknown, static_cast<IUnknown*>(ring)},
                            {Direction::kIid, static_cast<typename Direction::Base*>(ring)},
                            {Direction::kIid8, ring},
                            {&IID_IDirectSoundNotify,
                             m_notify ? static_cast<IDirectSoundNotify*>(this) : nullptr}});
    }
    HRESULT SetNotificationPositions(DWORD dwCount, LPCDSBPOSITIONNOTIFY pPositions) override {
        return m_stream->SetNotificationPositions(dwCount, pPositions);
    }

    RingStream& Ring() { return *m_stream; }

private:
    const bool m_notify;
};

} // namespace

IDirectSoundBuffer* NewPlaybackRing(std::unique_ptr<RingStream> stream, bool notify) {
    // If allocation fails the constructor never runs, so the stream stays in the parameter and is
    // destroyed on return.
    return new (std::nothrow) PulseRing<IDirectSoundBuffer8>(std::move(stream), notify);
}

IDirectSoundCaptureBuffer* NewCaptureRing(std::unique_ptr<RingStream> stream) {
    return new (std::nothrow) PulseRing<IDirectSoundCaptureBuffer8>(std::move(stream), true);
}

// True only when the object's IUnknown is one of this file's rings; only then is pInfo filled with
// the stream's figures.
bool RingInfoOf(IUnknown* pRing, PulseRingInfo* pInfo) {
    if (pRing == nullptr || pInfo == nullptr)
        return false;
    LPVOID pv = nullptr;
    if (pRing->QueryInterface(IID_IUnknown, &pv) != DS_OK)
        return false;
    IUnknown* unknown = static_cast<IUnknown*>(pv);
    const auto* holder = dynamic_cast<const StreamHolder*>(unknown);
    if (holder != nullptr)
        holder->Stream().Info(pInfo);
    // Gives back the reference the query added, only after Info has read the stream, so the object
    // outlives the read.
    unknown->Release();
    return holder != nullptr;
}

} // namespace ferrotone::audio::pulse
