// A relay engine with the window's side played by the test, on the virtual backend.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/relayengine.h"
#include "platform/afx/core/afxmsg.h"
#include "platform/audio/virtual/virtualaudio.h"
#include "platform/kernel/event.h"

namespace ferrotone::testing {

using audio::VirtualAudio;
using audio::VirtualCall;
using audio::VirtualRing;

class TestRelay : public CRelayEngine {
public:
    using CRelayEngine::m_arrEvents;
    using CRelayEngine::m_bRelayRunning;
    using CRelayEngine::m_dwBlockBytes;
    using CRelayEngine::m_pCapture;
    using CRelayEngine::m_pCaptureBuffer;
    using CRelayEngine::m_pSound;
    using CRelayEngine::m_pSoundBuffer;

    BOOL exchangeResult = TRUE;
    int bufferSize = 2000;
    // No value: nothing selected. A value: the selected entry's identifier, null for default.
    std::optional<LPCGUID> input = LPCGUID{nullptr};
    std::optional<LPCGUID> output = LPCGUID{nullptr};
    HWND window = reinterpret_cast<HWND>(std::uintptr_t{0x5150});
    DWORD stopPollMs = 1;
    mutable std::atomic<int> stopPolls{0};
    // The relay thread's clock, in microseconds: it stands still unless the test moves it.
    std::atomic<std::int64_t> clockUs{0};

    std::vector<HANDLE> Events() const {
        return std::vector<HANDLE>(m_arrEvents.GetData(),
                                   m_arrEvents.GetData() + m_arrEvents.GetSize());
    }
    bool IsIdle() const {
        return !m_pCapture && !m_pCaptureBuffer && !m_pSound && !m_pSoundBuffer &&
               m_arrEvents.GetSize() == 0 && !m_bRelayRunning;
    }

protected:
    BOOL RelayDataExchange() override { return exchangeResult; }
    bool RelaySelectedDevice(RelayDirection direction, LPCGUID* ppGuid) override {
        const std::optional<LPCGUID>& selection =
            direction == RelayDirection::Capture ? input : output;
        if (!selection)
            return false;
        *ppGuid = *selection;
        return true;
    }
    int RelayBufferSize() const override { return bufferSize; }
    HWND RelayWindow() const override { return window; }
    DWORD RelayStopPollMs() const override {
        ++stopPolls;
        return stopPollMs;
    }
    std::chrono::steady_clock::time_point RelayNow() const override {
        return std::chrono::steady_clock::time_point(std::chrono::microseconds(clockUs.load()));
    }
};

struct ShownMessage {
    std::u16string text;
    std::u16string caption;
    UINT type;
};

// Installs the backend and a recording message box; afterwards checks that the test left no
// object, event or running relay behind.
class RelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // ThreadSanitizer starts a helper thread of its own when the process creates its first
        // thread; one made and joined here keeps it out of the tests that count the threads.
        std::thread([] {}).join();
        previousBackend = audio::SetAudioBackend(&backend);
        previousPresenter =
            SetMessageBoxPresenter([this](LPCWSTR text, LPCWSTR caption, UINT type) {
                messages.push_back({text, caption, type});
                return 1;
            });
        eventsBefore = OpenEventHandleCount();
    }
    void TearDown() override {
        relay.StopRelay();
        EXPECT_TRUE(relay.IsIdle());
        EXPECT_EQ(backend.LiveObjects(), 0u);
        EXPECT_EQ(OpenEventHandleCount(), eventsBefore);
        DisarmEventCreationFailure();
        SetMessageBoxPresenter(previousPresenter);
        audio::SetAudioBackend(previousBackend);
    }

    DWORD B() const { return relay.m_dwBlockBytes; }
    std::shared_ptr<VirtualRing> PlaybackRing() const { return backend.LastRing(false); }
    std::shared_ptr<VirtualRing> CaptureRing() const { return backend.LastRing(true); }

    // Until the relay thread has handled every block event that is signalled: it resets an event
    // as the last step of handling it.
    void WaitHandled() {
        std::vector<HANDLE> blockEvents;
        for (DWORD i : {0u, 1u, 2u, 3u, 5u, 6u, 7u, 8u})
            blockEvents.push_back(relay.m_arrEvents[i]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (int spins = 0;; ++spins) {
            if (WaitForMultipleObjects(8, blockEvents.data(), FALSE, 0) == WAIT_TIMEOUT)
                return;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "relay thread stuck";
            if (spins < 200)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    void WaitRelayEnded() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (relay.m_bRelayRunning) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "relay thread did not end";
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    // The bytes of the n-th block the capture ring records from its counting source.
    std::vector<BYTE> CapturedBlock(std::uint64_t n) const {
        std::vector<BYTE> block(B());
        VirtualAudio::CountingFrames(n * B(), block.data(), block.size());
        return block;
    }
    // One block end of the capture ring, handled.
    void CaptureBlock() {
        ASSERT_TRUE(CaptureRing()->Advance(B()));
        WaitHandled();
    }
    // One block end of the playback ring, handled; returns what the block played.
    std::vector<BYTE> PlayBlock() {
        std::vector<BYTE> played;
        EXPECT_TRUE(PlaybackRing()->Advance(B(), nullptr, &played));
        WaitHandled();
        return played;
    }
    std::vector<BYTE> PlaybackBlockContents(DWORD block) const {
        const std::vector<BYTE> all = PlaybackRing()->Contents();
        return std::vector<BYTE>(all.begin() + block * B(), all.begin() + (block + 1) * B());
    }
    std::vector<DWORD> Offsets(std::initializer_list<DWORD> blocks) const {
        std::vector<DWORD> offsets;
        for (DWORD k : blocks)
            offsets.push_back(k * B());
        return offsets;
    }

    VirtualAudio backend;
    TestRelay relay;
    std::vector<ShownMessage> messages;
    std::size_t eventsBefore = 0;
    audio::IAudioBackend* previousBackend = nullptr;
    MessageBoxPresenter previousPresenter;
};

} // namespace ferrotone::testing
