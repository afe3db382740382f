/*
 * Checks requests against, and forwards them to, the single backend held in an atomic pointer.
 * SetAudioBackend swaps that backend and returns the previous one. Each create or enumerate call
 * loads it once and hands its work to it. CheckRingRequest gives every backend the same test of a
 * ring description: the declared struct size, a PCM format whose derived fields agree, and a byte
 * count that is in bounds and made of whole frames.
 */
#include "platform/audio/dsound.h"

#include <atomic>

#include "platform/audio/audiobackend.h"

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDirectSoundBuffer = {
    0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
const IID IID_IDirectSoundBuffer8 = {
    0x6825A449, 0x7524, 0x4D82, {0x92, 0x0F, 0x50, 0xE3, 0x6A, 0xB3, 0xAB, 0x1E}};
const IID IID_IDirectSoundCaptureBuffer = {
    0xB0210782, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};
const IID IID_IDirectSoundCaptureBuffer8 = {
    0x00990DF4, 0x0DBB, 0x4872, {0x83, 0x3E, 0x6D, 0x30, 0x3E, 0x80, 0xAE, 0xB6}};
const IID IID_IDirectSoundNotify = {
    0xB0210783, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace {

// Null until SetAudioBackend is called. While it is null, creation fails with DSERR_NODRIVER and
// enumeration reports nothing. Being atomic, a swap on one thread and a call on another each see a
// whole pointer.
std::atomic<ferrotone::audio::IAudioBackend*> g_backend{nullptr};

// Accepts only integer PCM with whole bytes per sample. A null format is a parameter error, while
// an inconsistent one is a format error.
HRESULT CheckFormat(LPCWAVEFORMATEX f) {
    if (f == nullptr)
        return DSERR_INVALIDPARAM;
    if (f->wFormatTag != WAVE_FORMAT_PCM || f->nChannels == 0 || f->nSamplesPerSec == 0 ||
        f->wBitsPerSample == 0 || f->wBitsPerSample % 8 != 0)
        return DSERR_BADFORMAT;
    // Bytes per frame: 2 channels of 16 bits give 4, so at 44100 Hz nAvgBytesPerSec must be
    // 176400. The product is taken in 64 bits so that a large rate cannot wrap around to a
    // matching value.
    const unsigned align = unsigned{f->nChannels} * f->wBitsPerSample / 8u;
    if (f->nBlockAlign != align ||
        std::uint64_t{f->nAvgBytesPerSec} != std::uint64_t{f->nSamplesPerSec} * align)
        return DSERR_BADFORMAT;
    return DS_OK;
}

HRESULT CheckRing(DWORD dwSize, DWORD dwExpectedSize, DWORD dwBufferBytes,
                  LPCWAVEFORMATEX lpwfxFormat, DWORD dwDeviceMaxBytes) {
    if (dwSize != dwExpectedSize)
        return DSERR_INVALIDPARAM;
    if (const HRESULT hr = CheckFormat(lpwfxFormat); hr != DS_OK)
        return hr;
    // The device's own limit applies only where it is below the global cap. The ring must also be
    // whole frames: with 4-byte frames, 17640 bytes pass and 17642 fail.
    const DWORD dwMax = dwDeviceMaxBytes < DSBSIZE_MAX ? dwDeviceMaxBytes : DSBSIZE_MAX;
    if (dwBufferBytes < DSBSIZE_MIN || dwBufferBytes > dwMax ||
        dwBufferBytes % lpwfxFormat->nBlockAlign != 0)
        return DSERR_INVALIDPARAM;
    return DS_OK;
}

} // namespace

namespace ferrotone::audio {

IAudioBackend* SetAudioBackend(IAudioBackend* pBackend) {
    return g_backend.exchange(pBackend);
}

IAudioBackend* GetAudioBackend() {
    return g_backend.load();
}

// A playback ring may not be the primary buffer, and dwSize must equal this platform's
// DSBUFFERDESC size.
HRESULT CheckRingRequest(LPCDSBUFFERDESC pDesc, DWORD dwDeviceMaxBytes) {
    if (pDesc == nullptr || (pDesc->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0)
        return DSERR_INVALIDPARAM;
    return CheckRing(pDesc->dwSize, sizeof(DSBUFFERDESC), pDesc->dwBufferBytes, pDesc->lpwfxFormat,
                     dwDeviceMaxBytes);
}

// Capture rings take no effects, so any effect count or effect list is a parameter error.
HRESULT CheckRingRequest(LPCDSCBUFFERDESC pDesc, DWORD dwDeviceMaxBytes) {
    if (pDesc == nullptr || pDesc->dwFXCount != 0 || pDesc->lpDSCFXDesc != nullptr)
        return DSERR_INVALIDPARAM;
    return CheckRing(pDesc->dwSize, sizeof(DSCBUFFERDESC), pDesc->dwBufferBytes, pDesc->lpwfxFormat,
                     dwDeviceMaxBytes);
}

} // namespace ferrotone::audio

namespace {

// What the free functions check before they hand a creation to the installed backend.
template <class Out, class Create>
HRESULT CreateOnBackend(Out** ppOut, LPUNKNOWN pUnkOuter, Create create) {
    // ppOut is checked and cleared before anything else, so every later failure, including
    // DSERR_NOAGGREGATION, leaves *ppOut null.
    if (ppOut == nullptr)
        return DSERR_INVALIDPARAM;
    *ppOut = nullptr;
    if (pUnkOuter != nullptr)
        return DSERR_NOAGGREGATION;
    // Loaded once, so a concurrent SetAudioBackend cannot change backends partway through this
    // call.
    ferrotone::audio::IAudioBackend* pBackend = g_backend.load();
    return pBackend ? create(*pBackend) : DSERR_NODRIVER;
}

// Without a backend an enumeration reports no device.
template <class Enumerate>
HRESULT EnumerateOnBackend(LPDSENUMCALLBACKW lpDSEnumCallback, Enumerate enumerate) {
    if (lpDSEnumCallback == nullptr)
        return DSERR_INVALIDPARAM;
    ferrotone::audio::IAudioBackend* pBackend = g_backend.load();
    // Without a backend the callback is never called, yet the result is DS_OK.
    return pBackend ? enumerate(*pBackend) : DS_OK;
}

} // namespace

HRESULT DirectSoundCreate8(LPCGUID lpcGuidDevice, LPDIRECTSOUND8* ppDS8, LPUNKNOWN pUnkOuter) {
    return CreateOnBackend(ppDS8, pUnkOuter, [&](ferrotone::audio::IAudioBackend& backend) {
        return backend.CreatePlaybackDevice(lpcGuidDevice, ppDS8);
    });
}

HRESULT DirectSoundCaptureCreate8(LPCGUID lpcGuidDevice, LPDIRECTSOUNDCAPTURE8* ppDSC8,
                                  LPUNKNOWN pUnkOuter) {
    return CreateOnBackend(ppDSC8, pUnkOuter, [&](ferrotone::audio::IAudioBackend& backend) {
        return backend.CreateCaptureDevice(lpcGuidDevice, ppDSC8);
    });
}

HRESULT DirectSoundEnumerateW(LPDSENUMCALLBACKW lpDSEnumCallback, LPVOID lpContext) {
    return EnumerateOnBackend(lpDSEnumCallback, [&](ferrotone::audio::IAudioBackend& backend) {
        return backend.EnumeratePlaybackDevices(lpDSEnumCallback, lpContext);
    });
}

HRESULT DirectSoundCaptureEnumerateW(LPDSENUMCALLBACKW lpDSEnumCallback, LPVOID lpContext) {
    return EnumerateOnBackend(lpDSEnumCallback, [&](ferrotone::audio::IAudioBackend& backend) {
        return backend.EnumerateCaptureDevices(lpDSEnumCallback, lpContext);
    });
}
