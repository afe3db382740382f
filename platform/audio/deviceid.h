// Device identifiers for a sound server's devices: a name-based (version 5) UUID of the device's
// server name. Server names are stable across connections and restarts while indexes are not, so
// the identifier a device list copied at start-up still finds the same device later. Every backend
// derives its identifiers here.
#pragma once

#include <string_view>

#include "platform/wintypes.h"

namespace ferrotone::audio {

enum class DeviceKind { Sink, Source };

// The kind is part of the hashed name: a sink's identifier handed to a capture creation names no
// source, even where a source of the same name exists.
GUID DeviceGuidFromName(DeviceKind kind, std::string_view serverName);

} // namespace ferrotone::audio
