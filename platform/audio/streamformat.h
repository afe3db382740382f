// The one audio format the program relays in: both rings run it, the buffer size counts its
// frames, and the sound-server backends serve it and no other, so nothing is converted on the way.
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

// Whether a ring creation asks for that format (the fields that follow from these agree, which
// the creation checks before).
constexpr bool IsRelayFormat(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels == kRelayChannels &&
           f.nSamplesPerSec == kRelayFrameRate && f.wBitsPerSample == kRelayBitsPerSample;
}
