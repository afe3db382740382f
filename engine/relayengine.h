// The relay engine: the state and operations that the main window carries for a relay.
//
// CFerrotoneDlg derives from this class after CDialog, so the engine's members come first among
// the window's own, in this order. The window supplies what a start needs from its controls
// through the Relay* hooks.
#pragma once

#include <atomic>

#include "engine/dsound.h"
#include "engine/owningref.h"
#include "platform/afx/core/afxcoll.h"

enum class RelayDirection { Capture, Playback };

class CRelayEngine {
public:
    // The event list holds the playback ring's five events, then the capture ring's.
    static constexpr DWORD kEventsPerRing = 5;
    static constexpr DWORD kEventCount = 2 * kEventsPerRing;
    static constexpr DWORD kPlaybackStopEvent = 4;
    static constexpr DWORD kCaptureStopEvent = 9;
    static constexpr DWORD kBlocksPerRing = 4;

    // Captured blocks waiting for playback. Two devices never share a clock exactly, so when the
    // capture device runs faster the queue would grow for as long as the relay runs, and with it
    // the delay. With equal clocks the queue holds at most one or two blocks at a playback block
    // end; a relay thread that wakes late serves the playback events first and so lowers the
    // depth rather than raising it, and a backend that delivers in bursts moves at most part of
    // one ring (three blocks) at once before notifications would coalesce. A whole ring's worth of
    // queued blocks is therefore never reached by jitter, only by drift; past it the oldest block
    // is dropped, which caps the added delay at one ring, the same as the rings' own latency.
    static constexpr INT_PTR kMaxQueuedBlocks = 4;

    CRelayEngine() = default;
    // Releases whatever references are still held. The window runs StopRelay before it is
    // destroyed; no relay thread may be running by then.
    virtual ~CRelayEngine() = default;
    CRelayEngine(const CRelayEngine&) = delete;
    CRelayEngine& operator=(const CRelayEngine&) = delete;

    // Builds a relay. False when any step fails; what was created by then stays in the members
    // for StopRelay, which the caller runs next.
    bool StartRelay();
    // Stops the relay and releases all it holds. Valid in every state, and repeatable.
    void StopRelay();

    static UINT RelayThreadProc(LPVOID pParam);
    void RelayLoop();

protected:
    // The window's data exchange from its controls, with validation (UpdateData(TRUE)).
    virtual BOOL RelayDataExchange() = 0;
    // The selected entry of that direction's device list: true and its identifier (null for the
    // default device), or false when nothing is selected.
    virtual bool RelaySelectedDevice(RelayDirection direction, LPCGUID* ppGuid) = 0;
    // The buffer size in frames, as the data exchange left it.
    virtual int RelayBufferSize() const = 0;
    // The main window, for the playback device's cooperative level.
    virtual HWND RelayWindow() const = 0;
    // How long StopRelay sleeps between looks at the running flag.
    virtual DWORD RelayStopPollMs() const { return 100; }

    COwningRef<IDirectSoundCapture8> m_pCapture;
    COwningRef<IDirectSoundCaptureBuffer8> m_pCaptureBuffer;
    DWORD m_dwBlockBytes = 0;
    COwningRef<IDirectSound8> m_pSound;
    COwningRef<IDirectSoundBuffer8> m_pSoundBuffer;
    CArray<void*, void*> m_arrEvents;
    std::atomic<bool> m_bRelayRunning{false};

private:
    bool AppendRingEvents(DSBPOSITIONNOTIFY (&positions)[kEventsPerRing]);
    void QueueCapturedBlock(CList<BYTE*, BYTE*>& queue, DWORD dwBlock);
    void WriteQueuedBlock(CList<BYTE*, BYTE*>& queue, DWORD dwBlock);
};

static_assert(sizeof(std::atomic<bool>) == 1 && std::atomic<bool>::is_always_lock_free);
