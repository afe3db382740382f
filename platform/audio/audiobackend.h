// What an audio backend implements so that dsound.h works on it, and how one is chosen.
//
// The product installs the PulseAudio backend; tests install the virtual one. Every backend keeps
// the contract below; the engine relies on each point of it. The backends build their objects and
// rings on platform/audio/ring, which keeps the points that every ring shares in one place: the
// reference counts and interface tables, Lock and Unlock with the locked-range rule, and the
// notification list with its signalling and stop events.
//
// Objects
// - Every object is reference-counted: creation and QueryInterface hand out one reference each,
//   Release drops one, and the object goes away with its last reference. References may be
//   released in any order; a ring keeps whatever it needs of its device alive by itself.
// - A playback ring answers QueryInterface for IID_IUnknown, IID_IDirectSoundBuffer and
//   IID_IDirectSoundBuffer8 with itself, and for IID_IDirectSoundNotify with its notify object
//   when it was created with DSBCAPS_CTRLPOSITIONNOTIFY (E_NOINTERFACE otherwise). A capture ring
//   answers IID_IUnknown, IID_IDirectSoundCaptureBuffer, IID_IDirectSoundCaptureBuffer8 and
//   IID_IDirectSoundNotify. The pointer stored is the asked interface type converted to void*.
//   Anything else: E_NOINTERFACE and null.
//
// Ring creation (CreateSoundBuffer, CreateCaptureBuffer)
// - The description must have dwSize == sizeof its structure and a PCM format whose fields agree
//   (nBlockAlign = nChannels * wBitsPerSample / 8, nAvgBytesPerSec = nSamplesPerSec *
//   nBlockAlign); otherwise DSERR_INVALIDPARAM or DSERR_BADFORMAT.
// - dwBufferBytes must be a multiple of nBlockAlign, at least DSBSIZE_MIN and at most DSBSIZE_MAX
//   and the device's own maximum; otherwise the creation fails with DSERR_INVALIDPARAM and yields
//   no object. CheckRingRequest below does these checks for every backend alike.
// - A new ring is stopped, at position 0, filled with silence (zero bytes for 16-bit PCM).
//
// Positions and notifications
// - Each ring has one position (play or capture cursor), a byte offset in [0, size) that only
//   its backend moves, forward and wrapping, while the ring runs. Moving it from p by n bytes
//   plays or captures the bytes p .. p + n - 1 (modulo the size), and every notification offset
//   among those bytes has its event set (SetEvent) once that byte is done. A ring therefore
//   signals "block k is complete" with the offset of the block's last byte.
// - SetNotificationPositions replaces the ring's positions; it is refused with DSERR_INVALIDCALL
//   while the ring runs, and with DSERR_INVALIDPARAM for an offset outside the ring (other than
//   DSBPN_OFFSETSTOP) or a null event.
// - Every event of a DSBPN_OFFSETSTOP entry is set whenever the ring stops: by Stop, at the end
//   of a play without DSBPLAY_LOOPING, or by itself when its device is lost. Stop sets them also
//   when the ring was not running, so a caller can always wake whoever waits on the ring, and it
//   does so without waiting for any lock that another thread holds on the ring.
// - Positions may be advanced by a thread of the backend's own; they are read atomically.
//
// Lock and Unlock
// - Lock(offset, bytes, ..., 0) with offset < size and 0 < bytes <= size returns DS_OK and the
//   range as one or two regions: the first from offset up to the ring's end at most, the second
//   from the ring's start for the rest (null and 0 when there is none). So a lock of a whole
//   block on a block boundary of a ring of whole blocks is entirely in the first region.
// - Locking never blocks on the ring's position or its clock, and a locked range stays in place
//   and untouched by the backend until Unlock with exactly the pointers and sizes Lock returned.
//   The backend does not read or write a locked range; if the position reaches it, those bytes
//   are skipped, not raced.
// - Lock, Unlock and Stop of one ring may be called from different threads at the same time.
// - A ring whose device is lost stops and fails later Play, Start and Lock with DSERR_BUFFERLOST.
#pragma once

#include "platform/audio/dsound.h"

namespace ferrotone::audio {

class IAudioBackend {
public:
    virtual ~IAudioBackend() = default;

    virtual HRESULT CreatePlaybackDevice(LPCGUID lpcGuidDevice, LPDIRECTSOUND8* ppDS8) = 0;
    virtual HRESULT CreateCaptureDevice(LPCGUID lpcGuidDevice, LPDIRECTSOUNDCAPTURE8* ppDSC8) = 0;
    virtual HRESULT EnumeratePlaybackDevices(LPDSENUMCALLBACKW lpDSEnumCallback,
                                             LPVOID lpContext) = 0;
    virtual HRESULT EnumerateCaptureDevices(LPDSENUMCALLBACKW lpDSEnumCallback,
                                            LPVOID lpContext) = 0;
};

// Installs the backend the free functions use and returns the one it replaces; null uninstalls.
// The caller keeps ownership and keeps the backend alive while it is installed. Without a backend
// the creations fail with DSERR_NODRIVER and the enumerations report no device.
IAudioBackend* SetAudioBackend(IAudioBackend* pBackend);
IAudioBackend* GetAudioBackend();

// The checks of a ring's description that every backend shares. dwDeviceMaxBytes is the device's
// own maximum (DSBSIZE_MAX when it has none lower). Returns DS_OK or the creation's failure. A null
// description is DSERR_INVALIDPARAM, and so are what no backend offers: a primary playback ring,
// capture effects.
HRESULT CheckRingRequest(LPCDSBUFFERDESC pDesc, DWORD dwDeviceMaxBytes);
HRESULT CheckRingRequest(LPCDSCBUFFERDESC pDesc, DWORD dwDeviceMaxBytes);

// A ring creation's checks before the backend's own: the out parameter (cleared first), no
// aggregation, then the description.
template <class Desc, class Ring>
HRESULT CheckRingCreation(const Desc* pDesc, Ring** ppRing, LPUNKNOWN pUnkOuter,
                          DWORD dwDeviceMaxBytes) {
    if (ppRing == nullptr)
        return DSERR_INVALIDPARAM;
    *ppRing = nullptr;
    if (pUnkOuter != nullptr)
        return DSERR_NOAGGREGATION;
    return CheckRingRequest(pDesc, dwDeviceMaxBytes);
}

} // namespace ferrotone::audio
