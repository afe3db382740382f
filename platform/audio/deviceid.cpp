#include "platform/audio/deviceid.h"

#include <uuid/uuid.h>

#include <string>

namespace ferrotone::audio {
namespace {

// Ferrotone's own namespace for device names; any fixed value would do, as long as it never
// changes, or every identifier a user's list holds would stop resolving.
const uuid_t kNamespace = {0x6b, 0x3f, 0x0e, 0x52, 0x9a, 0x41, 0x4c, 0x1d,
                           0xb7, 0x25, 0x58, 0xe0, 0x13, 0xc6, 0x7a, 0x94};

} // namespace

GUID DeviceGuidFromName(DeviceKind kind, std::string_view serverName) {
    std::string name = kind == DeviceKind::Sink ? "sink:" : "source:";
    name += serverName;
    uuid_t u;
    uuid_generate_sha1(u, kNamespace, name.data(), name.size());
    // A UUID's fields are big-endian in its bytes; a GUID holds the first three as numbers.
    GUID g{};
    g.Data1 = std::uint32_t{u[0]} << 24 | std::uint32_t{u[1]} << 16 | std::uint32_t{u[2]} << 8 |
              std::uint32_t{u[3]};
    g.Data2 = static_cast<std::uint16_t>(u[4] << 8 | u[5]);
    g.Data3 = static_cast<std::uint16_t>(u[6] << 8 | u[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = u[8 + i];
    return g;
}

} // namespace ferrotone::audio
