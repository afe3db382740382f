// A virtual audio backend for tests: devices that exist only in memory, rings whose positions a
// test moves by hand (or a clock of the backend's own moves in real time), and a way to make any
// single call fail or wait.
//
// Manual mode is the default: nothing moves until a test calls VirtualRing::Advance, so every
// notification happens at a point the test chose. StartClock adds the free-running mode, where a
// backend thread advances every running ring at its device's rate, so two devices can run on
// clocks that differ as real ones do.
//
// The backend keeps the contract of platform/audio/audiobackend.h, on the rings every backend
// shares (platform/audio/ring). The backend object must outlive
// every object created through it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audiobackend.h"
#include "platform/audio/ring/ringinterface.h"
#include "platform/audio/ring/ringnotifications.h"
#include "platform/audio/ring/ringstore.h"

namespace ferrotone::audio {

struct VirtualDevice {
    std::optional<GUID> guid; // none: reported without an identifier, like a default-device entry
    std::u16string description;
    std::u16string module = u"virtual";
    DWORD maxRingBytes = DSBSIZE_MAX;
    double bytesPerSecond = 176400.0; // the free-running clock of this device's rings
};

// Every call the backend counts, logs and can fail or hold.
enum class VirtualCall {
    EnumeratePlayback,
    EnumerateCapture,
    CreatePlaybackDevice,
    CreateCaptureDevice,
    SetCooperativeLevel,
    CreateSoundBuffer,
    CreateCaptureBuffer,
    QueryPlaybackBuffer8,
    QueryCaptureBuffer8,
    QueryPlaybackNotify,
    QueryCaptureNotify,
    SetPlaybackPositions,
    SetCapturePositions,
    Play,
    StartCapture,
    StopPlayback,
    StopCapture,
    LockPlayback,
    UnlockPlayback,
    LockCapture,
    UnlockCapture,
    ReleasePlaybackDevice,
    ReleaseCaptureDevice,
    ReleasePlaybackBuffer,
    ReleaseCaptureBuffer,
    ReleaseNotify,
};
constexpr std::size_t kVirtualCallKinds = static_cast<std::size_t>(VirtualCall::ReleaseNotify) + 1;

// One logged call. arg1/arg2: Lock offset and bytes; Play and Start flags; the cooperative level;
// a ring creation's dwBufferBytes; a positions set-up's count; the references left by a Release.
struct VirtualCallRecord {
    VirtualCall call;
    HRESULT result;
    DWORD arg1;
    DWORD arg2;
};

// A description as a ring creation received it, with the format copied out.
struct VirtualRingDescription {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    WAVEFORMATEX format;
    GUID guid3DAlgorithm; // playback rings
    DWORD dwFXCount;      // capture rings
    bool fxDescNull;      // capture rings
};

// A device object as created: which configured device, and what was set on it.
struct VirtualDeviceOpen {
    bool capture;
    std::size_t deviceIndex;
    HWND hwnd = nullptr;
    DWORD cooperativeLevel = 0;
};

class VirtualAudio;

// The test's view of one ring. Safe to use from any thread while the backend lives.
class VirtualRing {
public:
    bool IsCapture() const { return m_capture; }
    DWORD Size() const { return m_store.Size(); }
    std::size_t DeviceIndex() const { return m_deviceIndex; }
    const VirtualRingDescription& Description() const { return m_desc; }

    DWORD Position() const { return m_position.load(); }
    bool IsRunning() const { return m_running.load(); }
    bool IsLost() const;
    bool IsReleased() const; // the last reference to the ring is gone
    DWORD RunFlags() const;
    std::vector<DSBPOSITIONNOTIFY> Notifications() const;
    std::vector<BYTE> Contents() const;

    // Moves the position by n bytes as a running ring would, setting the events of every offset
    // passed. A capture ring records capture (n bytes) or, when null, the backend's capture source;
    // a playback ring appends what it plays to played when given. Bytes that are locked are
    // skipped, not touched. False, and nothing moves, when the ring is not running.
    bool Advance(std::size_t n, const BYTE* capture = nullptr, std::vector<BYTE>* played = nullptr);

    // The device goes away: the ring stops by itself, as a lost device's does.
    void Lose();
    // In free-running mode, lose the device once the ring has moved this many bytes in total.
    void LoseAfter(std::uint64_t totalBytes);

    std::uint64_t TotalAdvanced() const;
    std::uint64_t SkippedBytes() const; // bytes the position passed while they were locked
    // Times the position moved through a block whose previous end was still signalled, not yet
    // handled: whoever waits on the ring had fallen behind by the rest of a ring, so data may
    // have been overwritten unread (capture) or replayed unwritten (playback).
    std::uint64_t Overruns() const;
    // Block ends signalled while another block end of the ring was still unhandled: whoever waits
    // was more than a block behind.
    std::uint64_t LateNotifications() const;
    std::vector<DWORD> LockOffsets() const; // offsets of the successful locks, in order
    std::vector<BYTE> Written() const;      // bytes unlocked into a playback ring, if recorded
    std::vector<BYTE> Played() const;       // bytes the clock played, if recorded

private:
    friend class VirtualAudio;
    template <class Interface, class Self> friend class RingInterface;
    struct Calls;

    VirtualRing(VirtualAudio& backend, bool capture, std::size_t deviceIndex,
                const VirtualRingDescription& desc, double bytesPerSecond);
    const Calls& CallsOf() const;

    // The ring's operations as its objects hand them on; each is a logged call of the backend's.
    HRESULT Cursors(LPDWORD pdwPosition, LPDWORD pdwCursor) const;
    HRESULT Lock(DWORD dwOffset, DWORD dwBytes, LPVOID* ppv1, LPDWORD pcb1, LPVOID* ppv2,
                 LPDWORD pcb2, DWORD dwFlags);
    HRESULT Unlock(LPVOID pv1, DWORD cb1, LPVOID pv2, DWORD cb2);
    HRESULT Run(DWORD dwFlags);
    HRESULT Stop();
    HRESULT SetNotificationPositions(DWORD dwCount, LPCDSBPOSITIONNOTIFY pPositions);

    // Under the backend's lock.
    void AdvanceLocked(std::size_t n, const BYTE* capture, std::vector<BYTE>* played);
    // One linear piece of the ring from the position on: recorded or played, the bytes skipped
    // counted, the position moved and the events passed set.
    void MoveLocked(DWORD cbBytes, const BYTE* capture, std::uint64_t streamOffset,
                    std::vector<BYTE>* played);
    void StopLocked();
    void LoseLocked();

    VirtualAudio& m_backend;
    const bool m_capture;
    const std::size_t m_deviceIndex;
    const VirtualRingDescription m_desc;
    const double m_bytesPerSecond;

    std::atomic<DWORD> m_position{0};
    std::atomic<bool> m_running{false};
    // The rest is guarded by the backend's mutex.
    RingStore m_store;
    RingNotifications m_notifications;
    std::vector<BYTE> m_scratch; // a ring's worth, for what a piece records or plays
    std::vector<DWORD> m_lockOffsets;
    std::vector<BYTE> m_written;
    std::vector<BYTE> m_played;
    DWORD m_runFlags = 0;
    bool m_lost = false;
    bool m_released = false;
    std::uint64_t m_totalAdvanced = 0;
    std::uint64_t m_skipped = 0;
    std::uint64_t m_overruns = 0;
    std::uint64_t m_late = 0;
    std::uint64_t m_loseAfter = 0;
    std::chrono::steady_clock::time_point m_runSince;
    std::uint64_t m_advancedSinceRun = 0;
};

class VirtualAudio final : public IAudioBackend {
public:
    using CaptureSource = std::function<void(std::uint64_t streamOffset, BYTE* dst, std::size_t n)>;
    using Observer = std::function<void(const VirtualCallRecord&)>;

    VirtualAudio();
    ~VirtualAudio() override;
    VirtualAudio(const VirtualAudio&) = delete;
    VirtualAudio& operator=(const VirtualAudio&) = delete;

    // The devices that the enumerations report, in this order; a creation on no identifier opens
    // the first of its direction. By default one of each, both without an identifier.
    void SetPlaybackDevices(std::vector<VirtualDevice> devices);
    void SetCaptureDevices(std::vector<VirtualDevice> devices);

    // The next nSucceedFirst calls of that kind succeed, the one after fails with hr (any non-zero
    // value, success codes included) and has no other effect; then the fault is gone.
    void FailCall(VirtualCall call, unsigned nSucceedFirst = 0, HRESULT hr = DSERR_GENERIC);
    // The next call of that kind waits on entry until ReleaseHeldCall, so a test can hold another
    // thread at a chosen point (inside a lock, say, by holding the Unlock).
    void HoldCall(VirtualCall call);
    bool WaitUntilHeld(std::chrono::milliseconds timeout);
    void ReleaseHeldCall();

    // Free-running mode: a backend thread advances every running ring at its device's rate,
    // looking every tick. StopClock, or the destructor, ends it.
    void StartClock(std::chrono::microseconds tick);
    void StopClock();

    // Where capture rings take their bytes; by default CountingFrames.
    void SetCaptureSource(CaptureSource source);
    // Whether playback rings keep what is unlocked into them and what the clock plays.
    void RecordPlayback(bool record);
    // Called on the calling thread after every logged call, outside the backend's lock.
    void SetObserver(Observer observer);

    std::vector<VirtualCallRecord> Calls() const;
    std::size_t CallCount(VirtualCall call) const;
    void ClearCalls();

    std::vector<std::shared_ptr<VirtualRing>> Rings() const; // in creation order
    std::shared_ptr<VirtualRing> LastRing(bool capture) const;
    std::vector<VirtualDeviceOpen> DeviceOpens() const;
    std::size_t LiveObjects() const { return m_liveObjects.load(); }

    // The default capture source: frame f carries the 32-bit little-endian value f + 1 in its
    // four bytes, so any stretch of the stream says where it came from and silence never occurs.
    static void CountingFrames(std::uint64_t streamOffset, BYTE* dst, std::size_t n);

    HRESULT CreatePlaybackDevice(LPCGUID lpcGuidDevice, LPDIRECTSOUND8* ppDS8) override;
    HRESULT CreateCaptureDevice(LPCGUID lpcGuidDevice, LPDIRECTSOUNDCAPTURE8* ppDSC8) override;
    HRESULT EnumeratePlaybackDevices(LPDSENUMCALLBACKW cb, LPVOID ctx) override;
    HRESULT EnumerateCaptureDevices(LPDSENUMCALLBACKW cb, LPVOID ctx) override;

private:
    friend class VirtualRing;
    class Object;
    class Notify;
    template <class Interface> class Buffer;
    template <class Interface> class Device;
    class SoundDevice;

    struct Fault {
        bool armed = false;
        unsigned succeedFirst = 0;
        HRESULT hr = DS_OK;
    };

    std::unique_lock<std::mutex> Enter(VirtualCall call);
    HRESULT TakeFault(VirtualCall call);
    void Finish(std::unique_lock<std::mutex>& lock, VirtualCall call, HRESULT hr, DWORD arg1 = 0,
                DWORD arg2 = 0);
    HRESULT Enumerate(VirtualCall call, const std::vector<VirtualDevice>& devices,
                      LPDSENUMCALLBACKW cb, LPVOID ctx);
    template <class Device, class Out>
    HRESULT CreateDevice(VirtualCall call, bool capture, LPCGUID pGuid, Out** ppOut);
    void ClockThread(std::chrono::microseconds tick);

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<VirtualDevice> m_playbackDevices;
    std::vector<VirtualDevice> m_captureDevices;
    Fault m_faults[kVirtualCallKinds];
    bool m_holds[kVirtualCallKinds] = {};
    unsigned m_heldNow = 0;
    std::uint64_t m_releaseGeneration = 0;
    std::vector<VirtualCallRecord> m_calls;
    std::vector<std::shared_ptr<VirtualRing>> m_rings;
    std::vector<std::shared_ptr<VirtualDeviceOpen>> m_opens;
    CaptureSource m_captureSource;
    bool m_recordPlayback = false;
    std::shared_ptr<const Observer> m_observer;
    std::atomic<std::size_t> m_liveObjects{0};

    std::thread m_clock;
    bool m_clockStop = false;
};

} // namespace ferrotone::audio
