#include "engine/relayengine.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "engine/autodeleteptrlist.h"
#include "platform/afx/core/afxmsg.h"
#include "platform/afx/core/afxthread.h"
#include "platform/kernel/event.h"

namespace {

constexpr const WCHAR* kMsgSoundCreate = u"DirectSoundオブジェクトの作成に失敗しました。";
constexpr const WCHAR* kMsgSoundBuffer = u"DirectSoundセカンダリバッファの作成に失敗しました。";
constexpr const WCHAR* kMsgCaptureCreate =
    u"DirectSoundキャプチャオブジェクトの作成に失敗しました。";
constexpr const WCHAR* kMsgCaptureBuffer = u"DirectSoundキャプチャバッファの作成に失敗しました。";

bool Fail(const WCHAR* pszMessage) {
    AfxMessageBox(pszMessage, MB_OK | MB_ICONEXCLAMATION);
    return false;
}

// The ring size for a buffer size in frames: four blocks of four-byte frames. A size that does not
// fit in 32 bits saturates, so that it reaches the ring creation as a size no device serves
// instead of wrapping round to a small one that it would.
DWORD RingBytesFor(int nBufferSize) {
    const std::uint64_t bytes = std::uint64_t{static_cast<DWORD>(nBufferSize)} * kRelayFrameBytes *
                                CRelayEngine::kBlocksPerRing;
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(bytes);
}

// A query whose result must hold: a failed result or a null interface both fail. Whatever the
// backend stored is kept in the holder, so that the caller's clean-up releases it.
template <class T> bool QueryInto(IUnknown* pFrom, REFIID riid, COwningRef<T>& into) {
    LPVOID pv = nullptr;
    const HRESULT hr = pFrom->QueryInterface(riid, &pv);
    into.Attach(static_cast<T*>(pv));
    return hr == DS_OK && into.Get() != nullptr;
}

} // namespace

// The captured blocks waiting for playback, oldest first, each with the time its capture block end
// was handled, and the watch for a lasting surplus.
class CRelayEngine::BlockQueue {
public:
    using Clock = std::chrono::steady_clock;

    explicit BlockQueue(Clock::duration surplusWait) : m_surplusWait(surplusWait) {}

    INT_PTR Count() const { return m_blocks.GetCount(); }
    // Takes the block on success; out of memory the caller keeps it.
    bool Add(BYTE* pBlock, Clock::time_point arrived) {
        try {
            m_blocks.AddTail(pBlock);
        } catch (const std::bad_alloc&) {
            return false;
        }
        m_arrived[(m_head + m_blocks.GetCount() - 1) % kMaxQueuedBlocks] = arrived;
        return true;
    }
    BYTE* TakeOldest() {
        m_head = (m_head + 1) % kMaxQueuedBlocks;
        return m_blocks.RemoveHead();
    }
    void DropOldest() { delete[] TakeOldest(); }

    // At a playback block end, before the oldest block is taken: drops it when the window that
    // ends now found a surplus at every block end.
    void WatchSurplus(Clock::time_point now) {
        if (!m_windowOpen) {
            m_windowOpen = true;
            m_windowStart = now;
            m_surplusThroughout = true;
        }
        const bool surplus = m_blocks.GetCount() >= 2 && now - m_arrived[m_head] > m_surplusWait;
        m_surplusThroughout = m_surplusThroughout && surplus;
        if (now - m_windowStart < kSurplusWindow)
            return;
        if (m_surplusThroughout)
            DropOldest();
        m_windowStart = now;
        m_surplusThroughout = true;
    }

private:
    CAutoDeletePtrList<BYTE*, BYTE*> m_blocks;
    Clock::time_point m_arrived[kMaxQueuedBlocks];
    INT_PTR m_head = 0; // m_arrived's entry of the oldest block
    const Clock::duration m_surplusWait;
    bool m_windowOpen = false;
    Clock::time_point m_windowStart{};
    bool m_surplusThroughout = true;
};

bool CRelayEngine::AppendRingEvents(DSBPOSITIONNOTIFY (&positions)[kEventsPerRing]) {
    for (DWORD j = 0; j < kEventsPerRing; ++j) {
        // A handle that could not be created is never appended: the list holds only what
        // StopRelay can close, and no null handle reaches the position set-up or the wait.
        HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (hEvent == nullptr)
            return false;
        try {
            m_arrEvents.Add(hEvent);
        } catch (const std::bad_alloc&) {
            CloseHandle(hEvent);
            return false;
        }
        positions[j].dwOffset =
            j < kBlocksPerRing ? (j + 1) * m_dwBlockBytes - 1 : DSBPN_OFFSETSTOP;
        positions[j].hEventNotify = hEvent;
    }
    return true;
}

bool CRelayEngine::StartRelay() {
    if (!RelayDataExchange())
        return false;
    LPCGUID pGuid = nullptr;
    if (!RelaySelectedDevice(RelayDirection::Capture, &pGuid))
        return false;
    if (!RelaySelectedDevice(RelayDirection::Playback, &pGuid))
        return false;

    WAVEFORMATEX wfx = RelayFormat();
    const int nBufferSize = RelayBufferSize();
    m_dwBlockBytes = static_cast<DWORD>(nBufferSize) * kRelayFrameBytes;
    const DWORD dwRingBytes = RingBytesFor(nBufferSize);

    // Playback side, events included, before the capture device is opened. The first interfaces
    // of both rings are held until both rings run.
    COwningRef<IDirectSoundBuffer> pFirstPlayback;
    if (!OpenPlayback(wfx, dwRingBytes, pFirstPlayback))
        return false;
    COwningRef<IDirectSoundCaptureBuffer> pFirstCapture;
    if (!OpenCapture(wfx, dwRingBytes, pFirstCapture))
        return false;
    if (!StartThreadAndRings())
        return false;

    pFirstCapture.Release();
    pFirstPlayback.Release();
    return true;
}

bool CRelayEngine::OpenPlayback(WAVEFORMATEX& wfx, DWORD dwRingBytes,
                                COwningRef<IDirectSoundBuffer>& pFirst) {
    LPCGUID pGuid = nullptr;
    if (!RelaySelectedDevice(RelayDirection::Playback, &pGuid))
        return false;
    if (DirectSoundCreate8(pGuid, m_pSound.Receive(), nullptr) != DS_OK)
        return Fail(kMsgSoundCreate);
    m_pSound->SetCooperativeLevel(RelayWindow(), DSSCL_PRIORITY);

    DSBUFFERDESC dsbd{};
    dsbd.dwSize = sizeof(DSBUFFERDESC);
    dsbd.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS;
    dsbd.dwBufferBytes = dwRingBytes;
    dsbd.dwReserved = 0;
    dsbd.lpwfxFormat = &wfx;
    dsbd.guid3DAlgorithm = GUID_NULL;
    if (m_pSound->CreateSoundBuffer(&dsbd, pFirst.Receive(), nullptr) != DS_OK)
        return Fail(kMsgSoundBuffer);
    return TakeNotifyingRing(pFirst.Get(), IID_IDirectSoundBuffer8, m_pSoundBuffer);
}

bool CRelayEngine::OpenCapture(WAVEFORMATEX& wfx, DWORD dwRingBytes,
                               COwningRef<IDirectSoundCaptureBuffer>& pFirst) {
    LPCGUID pGuid = nullptr;
    if (!RelaySelectedDevice(RelayDirection::Capture, &pGuid))
        return false;
    if (DirectSoundCaptureCreate8(pGuid, m_pCapture.Receive(), nullptr) != DS_OK)
        return Fail(kMsgCaptureCreate);

    DSCBUFFERDESC dscbd{};
    dscbd.dwSize = sizeof(DSCBUFFERDESC);
    dscbd.dwFlags = 0;
    dscbd.dwBufferBytes = dwRingBytes;
    dscbd.dwReserved = 0;
    dscbd.lpwfxFormat = &wfx;
    dscbd.dwFXCount = 0;
    dscbd.lpDSCFXDesc = nullptr;
    if (m_pCapture->CreateCaptureBuffer(&dscbd, pFirst.Receive(), nullptr) != DS_OK)
        return Fail(kMsgCaptureBuffer);
    return TakeNotifyingRing(pFirst.Get(), IID_IDirectSoundCaptureBuffer8, m_pCaptureBuffer);
}

// The ring's version-8 interface into its member, and its five events into the event list and
// onto the ring. Without the version-8 interface there is nothing to query next or to relay with.
template <class First, class Ring>
bool CRelayEngine::TakeNotifyingRing(First* pFirst, REFIID riid, COwningRef<Ring>& ring) {
    if (!QueryInto(pFirst, riid, ring))
        return false;
    COwningRef<IDirectSoundNotify> pNotify;
    if (!QueryInto(ring.Get(), IID_IDirectSoundNotify, pNotify))
        return false;
    DSBPOSITIONNOTIFY positions[kEventsPerRing];
    if (!AppendRingEvents(positions))
        return false;
    return pNotify->SetNotificationPositions(kEventsPerRing, positions) == DS_OK;
}

bool CRelayEngine::StartThreadAndRings() {
    // The flag goes up here, before the thread exists, and the thread lowers it as its last act.
    // Raised by the thread alone it would still read false while a thread that has not yet been
    // scheduled is about to use the rings and the events, and a StopRelay that came at once would
    // release them under it. Until the thread exists nobody else writes the flag.
    m_bRelayRunning.store(true);
    if (AfxBeginThread(RelayThreadProc, this) == nullptr) {
        m_bRelayRunning.store(false);
        return false;
    }
    // A ring that does not run relays nothing; reporting a running relay would be a lie. The
    // thread is already waiting, and the StopRelay that follows a failed start stops both rings,
    // which ends it.
    if (m_pSoundBuffer->Play(0, 0, DSBPLAY_LOOPING) != DS_OK)
        return false;
    return m_pCaptureBuffer->Start(DSCBSTART_LOOPING) == DS_OK;
}

void CRelayEngine::StopRelay() {
    if (m_pCaptureBuffer)
        m_pCaptureBuffer->Stop();
    if (m_pSoundBuffer)
        m_pSoundBuffer->Stop();
    while (m_bRelayRunning.load())
        Sleep(RelayStopPollMs());

    m_pCaptureBuffer.Release();
    m_pCapture.Release();
    m_pSoundBuffer.Release();
    m_pSound.Release();
    for (INT_PTR i = 0; i < m_arrEvents.GetSize(); ++i)
        CloseHandle(m_arrEvents[i]);
    m_arrEvents.RemoveAll();
}

UINT CRelayEngine::RelayThreadProc(LPVOID pParam) {
    CRelayEngine* pEngine = static_cast<CRelayEngine*>(pParam);
    pEngine->m_bRelayRunning.store(true);
    pEngine->RelayLoop();
    pEngine->m_bRelayRunning.store(false);
    return 0;
}

void CRelayEngine::RelayLoop() {
    const auto block =
        std::chrono::duration_cast<BlockQueue::Clock::duration>(std::chrono::duration<double>(
            static_cast<double>(m_dwBlockBytes) / (kRelayFrameRate * kRelayFrameBytes)));
    BlockQueue queue(block + kSurplusMargin);
    // The block of each ring whose end comes next.
    DWORD dwNextPlayback = 0;
    DWORD dwNextCapture = 0;
    for (;;) {
        const DWORD dwResult = WaitForMultipleObjects(static_cast<DWORD>(m_arrEvents.GetSize()),
                                                      m_arrEvents.GetData(), FALSE, INFINITE);
        // A failed wait, or a value that names none of the ten events, ends the relay like a
        // stop: waiting again would most likely fail again at once and spin, and such a value
        // must not index the list or a ring.
        if (dwResult >= WAIT_OBJECT_0 + kEventCount)
            break;
        DWORD dwIndex = dwResult - WAIT_OBJECT_0;
        if (dwIndex == kPlaybackStopEvent || dwIndex == kCaptureStopEvent)
            break;
        bool bCapture = dwIndex >= kCaptureFirstEvent;
        // A capture block end pending beside a playback one (the relay thread was late for both)
        // goes first when it came first, and always after a pause of more than a block (two
        // playback block ends pending: the whole process stood still, and both rings caught up
        // at once when it went on). The playback block end would otherwise find nothing queued
        // and play the ring's past again, and the captured block would wait a block longer, as
        // delay, until the surplus is dropped.
        const DWORD dwPlayback = FirstPendingInRingOrder(kPlaybackFirstEvent, dwNextPlayback);
        const DWORD dwCaptured = FirstPendingInRingOrder(kCaptureFirstEvent, dwNextCapture);
        if (dwPlayback < kBlocksPerRing && dwCaptured < kBlocksPerRing)
            bCapture = PendingCount(kPlaybackFirstEvent) >= 2 ||
                       CaptureEndCameFirst(dwPlayback, dwCaptured);
        const DWORD dwFirst = bCapture ? kCaptureFirstEvent : kPlaybackFirstEvent;
        DWORD& dwNext = bCapture ? dwNextCapture : dwNextPlayback;
        // The event the wait offered is pending, so one of its ring's is found, unless another
        // thread reset it meanwhile: then the offered one is served.
        const DWORD dwPending = bCapture ? dwCaptured : dwPlayback;
        if (dwPending < kBlocksPerRing)
            dwIndex = dwFirst + dwPending;
        if (bCapture)
            QueueCapturedBlock(queue, dwIndex - dwFirst);
        else
            WriteQueuedBlock(queue, (dwIndex + 2) % kBlocksPerRing);
        ResetEvent(m_arrEvents[dwIndex]);
        dwNext = (dwIndex - dwFirst + 1) % kBlocksPerRing;
    }
}

// Two block ends of one ring pending together (the relay thread was late, or the server moved the
// ring by more than a block at once) are served in the order the ring passed them, not in the
// order of their events: at the ring's end the wait would offer block 0 before block 3, and the
// blocks would be queued, or written, the wrong way round. So of a ring's pending block ends the
// first from the block expected next goes first; kBlocksPerRing when none is pending.
DWORD CRelayEngine::FirstPendingInRingOrder(DWORD dwFirstEvent, DWORD dwExpected) const {
    for (DWORD i = 0; i < kBlocksPerRing; ++i) {
        const DWORD k = (dwExpected + i) % kBlocksPerRing;
        if (WaitForSingleObject(m_arrEvents[dwFirstEvent + k], 0) == WAIT_OBJECT_0)
            return k;
    }
    return kBlocksPerRing;
}

DWORD CRelayEngine::PendingCount(DWORD dwFirstEvent) const {
    DWORD n = 0;
    for (DWORD k = 0; k < kBlocksPerRing; ++k)
        if (WaitForSingleObject(m_arrEvents[dwFirstEvent + k], 0) == WAIT_OBJECT_0)
            ++n;
    return n;
}

// Which of the two block ends came first, judged by how far each ring's position has moved beyond
// it. When they came together, or a position cannot be read, the playback one (the lower event)
// goes first, as the wait offers it.
bool CRelayEngine::CaptureEndCameFirst(DWORD dwPlaybackBlock, DWORD dwCaptureBlock) const {
    DWORD dwPlay = 0, dwRead = 0;
    if (m_pSoundBuffer->GetCurrentPosition(&dwPlay, nullptr) != DS_OK ||
        m_pCaptureBuffer->GetCurrentPosition(nullptr, &dwRead) != DS_OK)
        return false;
    const DWORD dwRing = kBlocksPerRing * m_dwBlockBytes;
    const auto since = [&](DWORD dwPosition, DWORD dwBlock) {
        const DWORD dwEnd = (dwBlock + 1) % kBlocksPerRing * m_dwBlockBytes;
        return (dwPosition % dwRing + dwRing - dwEnd) % dwRing;
    };
    return since(dwRead, dwCaptureBlock) > since(dwPlay, dwPlaybackBlock);
}

void CRelayEngine::QueueCapturedBlock(BlockQueue& queue, DWORD dwBlock) {
    const DWORD B = m_dwBlockBytes;
    LPVOID pv1 = nullptr, pv2 = nullptr;
    DWORD cb1 = 0, cb2 = 0;
    if (m_pCaptureBuffer->Lock(dwBlock * B, B, &pv1, &cb1, &pv2, &cb2, 0) != DS_OK)
        return;
    // A full queue means capture has drifted a whole ring ahead of playback: the oldest block
    // goes unplayed so that the delay stops growing.
    if (queue.Count() >= kMaxQueuedBlocks)
        queue.DropOldest();
    // Out of memory the block is dropped like one whose lock failed; the relay goes on.
    std::unique_ptr<BYTE[]> pBlock(new (std::nothrow) BYTE[B]);
    if (pBlock) {
        std::memcpy(pBlock.get(), pv1, B);
        if (queue.Add(pBlock.get(), RelayNow()))
            pBlock.release();
    }
    m_pCaptureBuffer->Unlock(pv1, cb1, pv2, cb2);
}

void CRelayEngine::WriteQueuedBlock(BlockQueue& queue, DWORD dwBlock) {
    queue.WatchSurplus(RelayNow());
    // With nothing queued the block keeps what it holds and plays it again.
    if (queue.Count() == 0)
        return;
    const std::unique_ptr<BYTE[]> pBlock(queue.TakeOldest());
    const DWORD B = m_dwBlockBytes;
    LPVOID pv1 = nullptr, pv2 = nullptr;
    DWORD cb1 = 0, cb2 = 0;
    if (m_pSoundBuffer->Lock(dwBlock * B, B, &pv1, &cb1, &pv2, &cb2, 0) != DS_OK)
        return;
    std::memcpy(pv1, pBlock.get(), B);
    m_pSoundBuffer->Unlock(pv1, cb1, pv2, cb2);
}
