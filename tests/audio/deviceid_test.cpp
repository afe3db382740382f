#include "platform/audio/deviceid.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/guidtext.h"

namespace ferrotone::audio {
namespace {

// The expected values come from Python's uuid.uuid5 with the backend's namespace and the same
// names, so they check the hash against an independent implementation of the standard.
TEST(DeviceGuid, IsTheVersion5UuidOfTheKindAndName) {
    EXPECT_EQ(GuidText(DeviceGuidFromName(DeviceKind::Sink, "ferrotone_in")),
              "f0824cc7-87c5-57dd-bdaf-8979b98f22f0");
    EXPECT_EQ(GuidText(DeviceGuidFromName(DeviceKind::Source, "ferrotone_in.monitor")),
              "39a12072-41c4-531e-a4da-542c6b768330");
}

TEST(DeviceGuid, NamesThatDifferGiveDifferentIdentifiers) {
    const std::string longName(300, 'x'); // past one SHA-1 block
    const struct {
        DeviceKind kindA;
        std::string a;
        DeviceKind kindB;
        std::string b;
    } cases[] = {
        {DeviceKind::Sink, "alsa_output.pci-0000_00_1f.3.analog-stereo", DeviceKind::Sink,
         "alsa_output.pci-0000_00_1f.3.analog-stereo2"},
        {DeviceKind::Sink, "a", DeviceKind::Sink, "b"},
        {DeviceKind::Sink, "same", DeviceKind::Source, "same"},
        {DeviceKind::Sink, longName, DeviceKind::Sink, longName + "y"},
        {DeviceKind::Sink, "", DeviceKind::Source, ""},
    };
    for (const auto& c : cases)
        EXPECT_NE(GuidText(DeviceGuidFromName(c.kindA, c.a)),
                  GuidText(DeviceGuidFromName(c.kindB, c.b)))
            << c.a << " / " << c.b;
}

} // namespace
} // namespace ferrotone::audio
