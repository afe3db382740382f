// Fuzz target for the icon reader: the directory of an icon group and the decoding of one icon
// image, whichever of the two the input reads as.
#include <cstddef>
#include <cstdint>

#include "platform/resources/icon.h"
#include "platform/resources/resblock.h"
#include "tests/fuzz/fuzz_check.h"

using ferrotone::fuzz::Check;
using ferrotone::fuzz::Use;
using namespace ferrotone::res;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const BYTE> bytes(data, size);
    if (const auto group = ParseIconGroup(bytes)) {
        Check(size >= 6 && group->size() == ReadU16(data + 4),
              "a directory that reads has as many entries as it counts");
        for (const IconGroupEntry& g : *group) {
            Check(g.width >= 1 && g.width <= 256 && g.height >= 1 && g.height <= 256,
                  "directory sizes are 1 to 256");
            Use(g.id);
        }
    }
    if (const auto image = DecodeIconImage(bytes)) {
        Check(image->width >= 1 && image->width <= 256 && image->height >= 1 &&
                  image->height <= 256,
              "image sizes are 1 to 256");
        Check(image->argb.size() ==
                  static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->height),
              "one pixel for each of width times height");
        if (!image->argb.empty())
            Use(image->argb.back());
    }
    return 0;
}
