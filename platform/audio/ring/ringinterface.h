// The device and ring interfaces as every backend's objects implement them, for either direction:
// a device's ring creation handed to one CreateRing, and each ring operation handed to the
// backend's ring behind the object. Self, the backend's ring object, gives that ring with Ring();
// the ring has Cursors, Lock, Unlock, Run and Stop.
#pragma once

#include "platform/audio/dsound.h"

namespace ferrotone::audio {

// What differs between the two directions: the interface's identifiers and the one it extends,
// and its run operation (Play or Start), handed to Run.
template <class Interface> class RingDirection;

template <> class RingDirection<IDirectSoundBuffer8> : public IDirectSoundBuffer8 {
public:
    using Base = IDirectSoundBuffer;
    static constexpr bool kCapture = false;
    static constexpr const IID* kIid = &IID_IDirectSoundBuffer;
    static constexpr const IID* kIid8 = &IID_IDirectSoundBuffer8;
    HRESULT Play(DWORD, DWORD, DWORD dwFlags) final { return Run(dwFlags); }

protected:
    virtual HRESULT Run(DWORD dwFlags) = 0;
};

template <> class RingDirection<IDirectSoundCaptureBuffer8> : public IDirectSoundCaptureBuffer8 {
public:
    using Base = IDirectSoundCaptureBuffer;
    static constexpr bool kCapture = true;
    static constexpr const IID* kIid = &IID_IDirectSoundCaptureBuffer;
    static constexpr const IID* kIid8 = &IID_IDirectSoundCaptureBuffer8;
    HRESULT Start(DWORD dwFlags) final { return Run(dwFlags); }

protected:
    virtual HRESULT Run(DWORD dwFlags) = 0;
};

template <class Interface, class Self> class RingInterface : public RingDirection<Interface> {
public:
    // Playback: the play position and the write cursor; capture: the capture position and the
    // read position.
    HRESULT GetCurrentPosition(LPDWORD pdwPosition, LPDWORD pdwCursor) override {
        return TheRing().Cursors(pdwPosition, pdwCursor);
    }
    HRESULT Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppv1, LPDWORD pcb1, LPVOID* ppv2,
                 LPDWORD pcb2, DWORD dwFlags) override {
        return TheRing().Lock(dwOffset, dwBytes, ppv1, pcb1, ppv2, pcb2, dwFlags);
    }
    HRESULT Stop() override { return TheRing().Stop(); }
    HRESULT Unlock(LPVOID pv1, DWORD cb1, LPVOID pv2, DWORD cb2) override {
        return TheRing().Unlock(pv1, cb1, pv2, cb2);
    }

protected:
    HRESULT Run(DWORD dwFlags) override { return TheRing().Run(dwFlags); }

private:
    auto& TheRing() { return static_cast<Self*>(this)->Ring(); }
};

// A device of either direction: its ring creation (CreateSoundBuffer or CreateCaptureBuffer) handed
// to CreateRing, with the description and ring types of that direction.
template <class Interface> class DeviceDirection;

template <> class DeviceDirection<IDirectSound8> : public IDirectSound8 {
public:
    using Desc = DSBUFFERDESC;
    using Ring = IDirectSoundBuffer;
    HRESULT CreateSoundBuffer(const Desc* pDesc, Ring** ppRing, LPUNKNOWN pUnkOuter) final {
        return CreateRing(pDesc, ppRing, pUnkOuter);
    }
    // The sound servers share every device among their clients; there is nothing to claim.
    HRESULT SetCooperativeLevel(HWND, DWORD dwLevel) override {
        return dwLevel >= DSSCL_NORMAL && dwLevel <= DSSCL_WRITEPRIMARY ? DS_OK
                                                                        : DSERR_INVALIDPARAM;
    }

protected:
    virtual HRESULT CreateRing(const Desc* pDesc, Ring** ppRing, LPUNKNOWN pUnkOuter) = 0;
};

template <> class DeviceDirection<IDirectSoundCapture8> : public IDirectSoundCapture8 {
public:
    using Desc = DSCBUFFERDESC;
    using Ring = IDirectSoundCaptureBuffer;
    HRESULT CreateCaptureBuffer(const Desc* pDesc, Ring** ppRing, LPUNKNOWN pUnkOuter) final {
        return CreateRing(pDesc, ppRing, pUnkOuter);
    }

protected:
    virtual HRESULT CreateRing(const Desc* pDesc, Ring** ppRing, LPUNKNOWN pUnkOuter) = 0;
};

} // namespace ferrotone::audio
