// The one audio format of a relay: both rings run it, and the buffer size counts its frames.
#pragma once

#include "platform/audio/dsound.h"

constexpr DWORD kRelayFrameRate = 44100;
constexpr WORD kRelayChannels = 2;
constexpr WORD kRelayBitsPerSample = 16;
constexpr DWORD kRelayFrameBytes = kRelayChannels * kRelayBitsPerSample / 8;

// The format as both ring creations are given it.
constexpr WAVEFORMATEX RelayFormat() {
    return WAVEFORMATEX{WAVE_FORMAT_PCM,
                        kRelayChannels,
                        kRelayFrameRate,
                        kRelayFrameRate * kRelayFrameBytes,
                        static_cast<WORD>(kRelayFrameBytes),
                        kRelayBitsPerSample,
                        0};
}
