// The audio device services the engine is written against, in DirectSound's shape: reference-
// counted device and ring objects, results where 0 is success, looping rings with notification
// events, and the four free functions that create devices and list them.
//
// Only the operations the program calls are declared. The free functions hand each call to the
// installed backend (platform/audio/audiobackend.h), which states what every implementation must
// do.
#pragma once

#include "platform/wintypes.h"

using IID = GUID;
using REFIID = const IID&;
using REFGUID = const GUID&;

// ---- Results ---------------------------------------------------------------------------------

constexpr HRESULT DS_OK = S_OK;

constexpr HRESULT MakeDsResult(unsigned code) {
    return static_cast<HRESULT>(0x88780000u | code);
}
constexpr HRESULT DSERR_ALLOCATED = MakeDsResult(10);
constexpr HRESULT DSERR_CONTROLUNAVAIL = MakeDsResult(30);
constexpr HRESULT DSERR_INVALIDCALL = MakeDsResult(50);
constexpr HRESULT DSERR_PRIOLEVELNEEDED = MakeDsResult(70);
constexpr HRESULT DSERR_BADFORMAT = MakeDsResult(100);
constexpr HRESULT DSERR_NODRIVER = MakeDsResult(120);
constexpr HRESULT DSERR_BUFFERLOST = MakeDsResult(150);
constexpr HRESULT DSERR_GENERIC = E_FAIL;
constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DSERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DSERR_NOINTERFACE = E_NOINTERFACE;
constexpr HRESULT DSERR_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);

// ---- Descriptions ----------------------------------------------------------------------------

constexpr WORD WAVE_FORMAT_PCM = 1;

#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
using LPWAVEFORMATEX = WAVEFORMATEX*;
using LPCWAVEFORMATEX = const WAVEFORMATEX*;

constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x00000001;
constexpr DWORD DSBCAPS_CTRLVOLUME = 0x00000080;
constexpr DWORD DSBCAPS_CTRLPOSITIONNOTIFY = 0x00000100;
constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x00008000;

// dwSize is sizeof the structure on the platform at hand (36 bytes with 32-bit pointers).
struct DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    LPWAVEFORMATEX lpwfxFormat;
    GUID guid3DAlgorithm;
};
using LPCDSBUFFERDESC = const DSBUFFERDESC*;

struct DSCEFFECTDESC;

// dwSize is sizeof the structure on the platform at hand (28 bytes with 32-bit pointers).
struct DSCBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    LPWAVEFORMATEX lpwfxFormat;
    DWORD dwFXCount;
    DSCEFFECTDESC* lpDSCFXDesc;
};
using LPCDSCBUFFERDESC = const DSCBUFFERDESC*;

// A notification offset, or DSBPN_OFFSETSTOP for "the ring has stopped".
constexpr DWORD DSBPN_OFFSETSTOP = 0xFFFFFFFF;

struct DSBPOSITIONNOTIFY {
    DWORD dwOffset;
    HANDLE hEventNotify;
};
using LPCDSBPOSITIONNOTIFY = const DSBPOSITIONNOTIFY*;

constexpr DWORD DSSCL_NORMAL = 1;
constexpr DWORD DSSCL_PRIORITY = 2;
constexpr DWORD DSSCL_EXCLUSIVE = 3;
constexpr DWORD DSSCL_WRITEPRIMARY = 4;

constexpr DWORD DSBPLAY_LOOPING = 0x00000001;
constexpr DWORD DSCBSTART_LOOPING = 0x00000001;

// The smallest and largest ring that any backend serves: one frame at least, and at most 16 MiB,
// about 95 s of 44.1 kHz 16-bit stereo. No live relay wants a longer ring, and the cap keeps a
// mistyped buffer size from reserving gigabytes. A device may set a lower maximum of its own.
constexpr DWORD DSBSIZE_MIN = 4;
constexpr DWORD DSBSIZE_MAX = 0x01000000;

// ---- Interfaces ------------------------------------------------------------------------------

struct IUnknown {
    // On success stores the asked interface of the same object, with a reference taken, as a
    // pointer to that interface type converted to void*; on failure stores null.
    virtual HRESULT QueryInterface(REFIID riid, LPVOID* ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

struct IDirectSoundBuffer : IUnknown {
    virtual HRESULT GetCurrentPosition(LPDWORD pdwCurrentPlayCursor,
                                       LPDWORD pdwCurrentWriteCursor) = 0;
    virtual HRESULT Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppvAudioPtr1,
                         LPDWORD pdwAudioBytes1, LPVOID* ppvAudioPtr2, LPDWORD pdwAudioBytes2,
                         DWORD dwFlags) = 0;
    virtual HRESULT Play(DWORD dwReserved1, DWORD dwPriority, DWORD dwFlags) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Unlock(LPVOID pvAudioPtr1, DWORD dwAudioBytes1, LPVOID pvAudioPtr2,
                           DWORD dwAudioBytes2) = 0;

protected:
    ~IDirectSoundBuffer() = default;
};
struct IDirectSoundBuffer8 : IDirectSoundBuffer {
protected:
    ~IDirectSoundBuffer8() = default;
};
using LPDIRECTSOUNDBUFFER = IDirectSoundBuffer*;
using LPDIRECTSOUNDBUFFER8 = IDirectSoundBuffer8*;

struct IDirectSound8 : IUnknown {
    virtual HRESULT CreateSoundBuffer(LPCDSBUFFERDESC pcDSBufferDesc,
                                      LPDIRECTSOUNDBUFFER* ppDSBuffer, LPUNKNOWN pUnkOuter) = 0;
    virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD dwLevel) = 0;

protected:
    ~IDirectSound8() = default;
};
using LPDIRECTSOUND8 = IDirectSound8*;

struct IDirectSoundCaptureBuffer : IUnknown {
    virtual HRESULT GetCurrentPosition(LPDWORD pdwCapturePosition, LPDWORD pdwReadPosition) = 0;
    virtual HRESULT Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppvAudioPtr1,
                         LPDWORD pdwAudioBytes1, LPVOID* ppvAudioPtr2, LPDWORD pdwAudioBytes2,
                         DWORD dwFlags) = 0;
    virtual HRESULT Start(DWORD dwFlags) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Unlock(LPVOID pvAudioPtr1, DWORD dwAudioBytes1, LPVOID pvAudioPtr2,
                           DWORD dwAudioBytes2) = 0;

protected:
    ~IDirectSoundCaptureBuffer() = default;
};
struct IDirectSoundCaptureBuffer8 : IDirectSoundCaptureBuffer {
protected:
    ~IDirectSoundCaptureBuffer8() = default;
};
using LPDIRECTSOUNDCAPTUREBUFFER = IDirectSoundCaptureBuffer*;
using LPDIRECTSOUNDCAPTUREBUFFER8 = IDirectSoundCaptureBuffer8*;

struct IDirectSoundCapture : IUnknown {
    virtual HRESULT CreateCaptureBuffer(LPCDSCBUFFERDESC pcDSCBufferDesc,
                                        LPDIRECTSOUNDCAPTUREBUFFER* ppDSCBuffer,
                                        LPUNKNOWN pUnkOuter) = 0;

protected:
    ~IDirectSoundCapture() = default;
};
using IDirectSoundCapture8 = IDirectSoundCapture;
using LPDIRECTSOUNDCAPTURE8 = IDirectSoundCapture8*;

struct IDirectSoundNotify : IUnknown {
    virtual HRESULT SetNotificationPositions(DWORD dwPositionNotifies,
                                             LPCDSBPOSITIONNOTIFY pcPositionNotifies) = 0;

protected:
    ~IDirectSoundNotify() = default;
};
using LPDIRECTSOUNDNOTIFY = IDirectSoundNotify*;

extern const IID IID_IUnknown;
extern const IID IID_IDirectSoundBuffer;
extern const IID IID_IDirectSoundBuffer8;
extern const IID IID_IDirectSoundCaptureBuffer;
extern const IID IID_IDirectSoundCaptureBuffer8;
extern const IID IID_IDirectSoundNotify;
extern const GUID GUID_NULL;

// ---- Free functions --------------------------------------------------------------------------

// Called once per device with its identifier (null for an entry that stands for the default
// device), its description and its driver module name; both strings and the identifier are valid
// only during the call. Returning FALSE ends the enumeration.
using LPDSENUMCALLBACKW = BOOL (*)(LPGUID lpGuid, LPCWSTR lpcstrDescription, LPCWSTR lpcstrModule,
                                   LPVOID lpContext);

// Device creation on an identifier from the enumeration, or on null for the default device of
// that direction. On failure *pp is null. pUnkOuter must be null (DSERR_NOAGGREGATION).
HRESULT DirectSoundCreate8(LPCGUID lpcGuidDevice, LPDIRECTSOUND8* ppDS8, LPUNKNOWN pUnkOuter);
HRESULT DirectSoundCaptureCreate8(LPCGUID lpcGuidDevice, LPDIRECTSOUNDCAPTURE8* ppDSC8,
                                  LPUNKNOWN pUnkOuter);

// Both call the callback synchronously on the calling thread, once per device in the backend's
// order, until the callback returns FALSE.
HRESULT DirectSoundEnumerateW(LPDSENUMCALLBACKW lpDSEnumCallback, LPVOID lpContext);
HRESULT DirectSoundCaptureEnumerateW(LPDSENUMCALLBACKW lpDSEnumCallback, LPVOID lpContext);
