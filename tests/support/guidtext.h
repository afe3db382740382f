// A GUID in the usual text form (8-4-4-4-12 lower-case hex digits), for comparing identifiers in
// tests and for readable failure messages.
#pragma once

#include <cstdio>
#include <string>

#include "platform/wintypes.h"

inline std::string GuidText(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}
