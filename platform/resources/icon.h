// Icon groups and their images (device-independent bitmaps with an AND mask), decoded to pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/wintypes.h"

namespace ferrotone::res {

struct IconGroupEntry {
    int width = 0; // 0 in the directory means 256
    int height = 0;
    int colorCount = 0;
    int planes = 0;
    int bitCount = 0;
    DWORD bytesInRes = 0;
    WORD id = 0; // the RT_ICON resource holding the image
};

struct IconImage {
    int width = 0;
    int height = 0;
    int bitCount = 0;
    std::vector<std::uint32_t>
        argb; // width * height pixels, top row first, 0xAARRGGBB unpremultiplied
};

// The directory of an RT_GROUP_ICON resource; nullopt when it is malformed.
std::optional<std::vector<IconGroupEntry>> ParseIconGroup(std::span<const BYTE> data);

// Decodes one RT_ICON image: a BITMAPINFOHEADER DIB of 1, 4, 8, 24 or 32 bits per pixel, double
// height (colour bits, then the AND mask). nullopt for anything malformed or truncated.
std::optional<IconImage> DecodeIconImage(std::span<const BYTE> data);

// Every image of the group with that id in the running executable's resources, in directory order.
std::vector<IconImage> LoadIconGroupImages(WORD groupId);

} // namespace ferrotone::res
