// The relay engine: the state and operations that the main window carries for a relay.
//
// CFerrotoneDlg derives from this class after CDialog, so the engine's members come first among
// the window's own, in this order. The window supplies what a start needs from its controls
// through the Relay* hooks.
#pragma once

#include <atomic>
#include <chrono>

#include "engine/owningref.h"
#include "platform/afx/core/afxcoll.h"
#include "platform/audio/dsound.h"
#include "platform/audio/streamformat.h"

enum class RelayDirection { Capture, Playback };

class CRelayEngine {
public:
    // Each ring has an event at the end of each of its blocks and one for its stop; the event
    // list holds the playback ring's, then the capture ring's, each with its stop event last.
    static constexpr DWORD kBlocksPerRing = 4;
    static constexpr DWORD kEventsPerRing = kBlocksPerRing + 1;
    static constexpr DWORD kEventCount = 2 * kEventsPerRing;
    static constexpr DWORD kPlaybackFirstEvent = 0;
    static constexpr DWORD kCaptureFirstEvent = kEventsPerRing;
    static constexpr DWORD kPlaybackStopEvent = kPlaybackFirstEvent + kBlocksPerRing;
    static constexpr DWORD kCaptureStopEvent = kCaptureFirstEvent + kBlocksPerRing;

    // Captured blocks waiting for playback. Two devices never share a clock exactly, so when the
    // capture device runs faster the queue would grow for as long as the relay runs, and with it
    // the delay. With equal clocks the queue holds at most one or two blocks at a playback block
    // end; a relay thread that wakes late serves the block ends in the order they came, and a
    // backend that delivers in bursts moves at most part of one ring (three blocks) at once
    // before notifications would coalesce. A whole ring's worth of
    // queued blocks is therefore never reached by jitter, and drift is shed long before it by the
    // rule below; past it the oldest block is dropped all the same, so that nothing can make the
    // queue, and the delay, grow without end.
    static constexpr INT_PTR kMaxQueuedBlocks = 4;
    // With equal clocks a block waits in the queue less than a block: from its capture block end
    // to the next playback block end. When at every playback block end for a whole window the
    // oldest block has waited longer than a block and a margin, and a newer one is queued behind
    // it, the queue holds a block of delay that nothing takes back any more: a capture block end
    // that came late once and was made up for by playing a block again, or a capture device that
    // runs faster. The oldest block is then dropped, which gives that delay back and leaves the
    // next block at least the margin in hand. Jitter never lasts a whole window.
    static constexpr std::chrono::milliseconds kSurplusWindow{1000};
    static constexpr std::chrono::milliseconds kSurplusMargin{2};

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
    // The clock the relay thread measures how long blocks wait with.
    virtual std::chrono::steady_clock::time_point RelayNow() const {
        return std::chrono::steady_clock::now();
    }

    COwningRef<IDirectSoundCapture8> m_pCapture;
    COwningRef<IDirectSoundCaptureBuffer8> m_pCaptureBuffer;
    DWORD m_dwBlockBytes = 0;
    COwningRef<IDirectSound8> m_pSound;
    COwningRef<IDirectSoundBuffer8> m_pSoundBuffer;
    CArray<void*, void*> m_arrEvents;
    std::atomic<bool> m_bRelayRunning{false};

private:
    class BlockQueue;
    bool OpenPlayback(WAVEFORMATEX& wfx, DWORD dwRingBytes, COwningRef<IDirectSoundBuffer>& pFirst);
    bool OpenCapture(WAVEFORMATEX& wfx, DWORD dwRingBytes,
                     COwningRef<IDirectSoundCaptureBuffer>& pFirst);
    template <class First, class Ring>
    bool TakeNotifyingRing(First* pFirst, REFIID riid, COwningRef<Ring>& ring);
    bool AppendRingEvents(DSBPOSITIONNOTIFY (&positions)[kEventsPerRing]);
    bool StartThreadAndRings();
    DWORD FirstPendingInRingOrder(DWORD dwFirstEvent, DWORD dwExpected) const;
    // How many of the ring's block ends are pending.
    DWORD PendingCount(DWORD dwFirstEvent) const;
    bool CaptureEndCameFirst(DWORD dwPlaybackBlock, DWORD dwCaptureBlock) const;
    void QueueCapturedBlock(BlockQueue& queue, DWORD dwBlock);
    void WriteQueuedBlock(BlockQueue& queue, DWORD dwBlock);
};

static_assert(sizeof(std::atomic<bool>) == 1 && std::atomic<bool>::is_always_lock_free);
