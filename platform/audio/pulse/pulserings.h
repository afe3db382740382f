// The ring objects of the PulseAudio backend: what the caller holds for a ring, in either
// direction, with the stream behind it. Internal.
#pragma once

#include <memory>

#include "platform/audio/pulse/ringstream.h"

namespace ferrotone::audio::pulse {

// Both take over the stream; null when out of memory. A playback ring offers IDirectSoundNotify
// only when asked to (DSBCAPS_CTRLPOSITIONNOTIFY); a capture ring always does.
IDirectSoundBuffer* NewPlaybackRing(std::unique_ptr<RingStream> stream, bool notify);
IDirectSoundCaptureBuffer* NewCaptureRing(std::unique_ptr<RingStream> stream);
bool RingInfoOf(IUnknown* pRing, PulseRingInfo* pInfo);

} // namespace ferrotone::audio::pulse
