/*
 * Turns an icon group's directory and its images into ARGB pixels. ParseIconGroup reads the
 * group's 14-byte directory records. LoadIconGroupImages looks up each record's id as an RT_ICON
 * entry of the group's language in the embedded block, and passes that entry's bytes to
 * DecodeIconImage. Decoding first has LayoutOf compute and bound every offset, then Pixel reads
 * each pixel from the bottom-up rows, so no later read can leave the span.
 */
#include "platform/resources/icon.h"

#include "platform/resources/resblock.h"

namespace ferrotone::res {

std::optional<std::vector<IconGroupEntry>> ParseIconGroup(std::span<const BYTE> d) {
    // The 6-byte header is a reserved zero, then type 1 (icon), then the entry count.
    if (d.size() < 6 || ReadU16(&d[0]) != 0 || ReadU16(&d[2]) != 1)
        return std::nullopt;
    const std::size_t count = ReadU16(&d[4]);
    // Each record is 14 bytes; e.g. a count of 3 needs at least 6 + 42 = 48 bytes. The count is at
    // most 65535, so the product stays small.
    if (d.size() < 6 + 14 * count)
        return std::nullopt;
    std::vector<IconGroupEntry> out;
    for (std::size_t i = 0; i < count; ++i) {
        const BYTE* e = &d[6 + 14 * i];
        IconGroupEntry g;
        g.width = e[0] ? e[0] : 256;
        g.height = e[1] ? e[1] : 256;
        g.colorCount = e[2];
        // Byte 3 of the record is skipped; planes, bit count, byte size and id follow at offsets
        // 4, 6, 8 and 12.
        g.planes = ReadU16(e + 4);
        g.bitCount = ReadU16(e + 6);
        g.bytesInRes = ReadU32(e + 8);
        g.id = ReadU16(e + 12);
        out.push_back(g);
    }
    return out;
}

namespace {

// Where an icon image's parts lie: its header, palette, colour rows and mask rows (both bottom
// row first), all checked to lie within the image's bytes.
struct IconLayout {
    int width, height, bpp;
    std::size_t paletteOffset, paletteCount;
    std::size_t xorOffset, xorStride;
    std::size_t andOffset, andStride;
};

std::optional<IconLayout> LayoutOf(std::span<const BYTE> d) {
    // The stated header size must cover the 40 bytes of fields read below; a larger header only
    // moves the palette further on.
    if (d.size() < 40 || ReadU32(&d[0]) < 40)
        return std::nullopt;
    const std::size_t headerSize = ReadU32(&d[0]);
    const auto width = static_cast<std::int32_t>(ReadU32(&d[4]));
    const auto doubleHeight = static_cast<std::int32_t>(ReadU32(&d[8]));
    const int bpp = ReadU16(&d[14]);
    const DWORD compression = ReadU32(&d[16]);
    const DWORD clrUsed = ReadU32(&d[32]);
    // The stored height covers the colour rows and the mask rows together, so it must be even;
    // e.g. 64 means 32 rows of each. Only compression 0 is accepted, and each dimension is capped
    // at 256.
    if (width <= 0 || width > 256 || doubleHeight <= 0 || doubleHeight % 2 != 0 ||
        doubleHeight / 2 > 256 || compression != 0)
        return std::nullopt;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        return std::nullopt;
    IconLayout l{};
    l.width = width;
    l.height = doubleHeight / 2;
    l.bpp = bpp;
    // Paletted images use clrUsed entries, or 2^bpp entries when clrUsed is 0; e.g. 4 bpp with
    // clrUsed 0 gives 16 entries of 4 bytes each.
    l.paletteCount = bpp <= 8 ? (clrUsed ? clrUsed : (1u << bpp)) : 0;
    if (l.paletteCount > 256 || headerSize > d.size())
        return std::nullopt;
    l.paletteOffset = headerSize;
    l.xorOffset = l.paletteOffset + 4 * l.paletteCount;
    // Rows are padded to 4 bytes. Width 20 at 4 bpp is 80 bits, rounded up to 96, so the stride is
    // 12 bytes; the 1-bit mask of that width takes 4 bytes.
    l.xorStride = ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4;
    l.andStride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
    l.andOffset = l.xorOffset + l.xorStride * l.height;
    // The mask ends after the palette and the colour rows, so this one check bounds every palette,
    // colour and mask read that follows.
    if (l.andOffset + l.andStride * l.height > d.size())
        return std::nullopt;
    return l;
}

std::uint32_t Rgb(const BYTE* bgr) {
    // Stored order is blue, green, red; the result is 0x00RRGGBB.
    return (static_cast<std::uint32_t>(bgr[2]) << 16) | (bgr[1] << 8) | bgr[0];
}

bool Masked(const BYTE* maskRow, int x) {
    // Mask bits run most significant first: pixel 10 is bit 5 of byte 1. A set bit means
    // transparent.
    return (maskRow[x / 8] >> (7 - x % 8)) & 1;
}

// One pixel as ARGB from its colour row; none for a palette index beyond the palette. A 32-bit
// pixel carries its own alpha; the others take theirs from the mask.
std::optional<std::uint32_t> Pixel(std::span<const BYTE> d, const IconLayout& l, const BYTE* row,
                                   const BYTE* mask, int x) {
    if (l.bpp == 32)
        return (static_cast<std::uint32_t>(row[4 * x + 3]) << 24) | Rgb(row + 4 * x);
    std::uint32_t rgb = 0;
    if (l.bpp == 24) {
        rgb = Rgb(row + 3 * x);
    } else {
        // Pixels pack from the high bits: at 4 bpp, pixel 3 is in byte 1 with shift 8 - 4*2 = 0,
        // i.e. the low nibble.
        const int perByte = 8 / l.bpp;
        const int shift = 8 - l.bpp * (x % perByte + 1);
        const std::size_t index = (row[x / perByte] >> shift) & ((1u << l.bpp) - 1);
        // clrUsed may declare fewer entries than the index width allows, so an index can point
        // past the palette.
        if (index >= l.paletteCount)
            return std::nullopt;
        rgb = Rgb(&d[l.paletteOffset + 4 * index]);
    }
    // A set mask bit gives alpha 0; a clear one gives 0xFF.
    return (Masked(mask, x) ? 0u : 0xFF000000u) | rgb;
}

} // namespace

std::optional<IconImage> DecodeIconImage(std::span<const BYTE> d) {
    const std::optional<IconLayout> layout = LayoutOf(d);
    if (!layout)
        return std::nullopt;
    const IconLayout& l = *layout;
    IconImage img;
    img.width = l.width;
    img.height = l.height;
    img.bitCount = l.bpp;
    img.argb.resize(static_cast<std::size_t>(l.width) * l.height);
    bool anyAlpha = false;
    for (int y = 0; y < l.height; ++y) {
        // Output row y comes from stored row height-1-y, because the image stores the bottom row
        // first.
        const BYTE* row = &d[l.xorOffset + l.xorStride * (l.height - 1 - y)];
        const BYTE* mask = &d[l.andOffset + l.andStride * (l.height - 1 - y)];
        for (int x = 0; x < l.width; ++x) {
            const std::optional<std::uint32_t> px = Pixel(d, l, row, mask, x);
            if (!px)
                return std::nullopt;
            // Records whether any pixel came out with nonzero alpha; the fallback below uses this
            // only for 32-bit images.
            anyAlpha = anyAlpha || (*px >> 24) != 0;
            img.argb[static_cast<std::size_t>(y) * l.width + x] = *px;
        }
    }
    // A 32-bit image whose alpha is all zero relies on its mask, as older icons do.
    if (l.bpp == 32 && !anyAlpha) {
        for (int y = 0; y < l.height; ++y) {
            const BYTE* mask = &d[l.andOffset + l.andStride * (l.height - 1 - y)];
            for (int x = 0; x < l.width; ++x) {
                auto& px = img.argb[static_cast<std::size_t>(y) * l.width + x];
                // Keeps the colour and replaces the all-zero alpha with 0 or 0xFF, taken from the
                // mask.
                px = (Masked(mask, x) ? 0u : 0xFF000000u) | (px & 0xFFFFFFu);
            }
        }
    }
    return img;
}

std::vector<IconImage> LoadIconGroupImages(WORD groupId) {
    std::vector<IconImage> out;
    const auto& entries = EmbeddedEntries();
    // Type 14 is RT_GROUP_ICON; the first group with this id is taken, whatever its language.
    const Entry* group = FindEntry(entries, ResId::Ordinal(14), ResId::Ordinal(groupId));
    if (group == nullptr)
        return out;
    const auto dir = ParseIconGroup(group->data);
    if (!dir)
        return out;
    for (const IconGroupEntry& g : *dir) {
        // Type 3 is RT_ICON; the image is looked up only in the group's language.
        const Entry* image =
            FindEntry(entries, ResId::Ordinal(3), ResId::Ordinal(g.id), group->language);
        // Missing and undecodable images are skipped, so the result can hold fewer images than the
        // directory lists, or none.
        if (image == nullptr)
            continue;
        if (auto decoded = DecodeIconImage(image->data))
            out.push_back(std::move(*decoded));
    }
    return out;
}

} // namespace ferrotone::res
