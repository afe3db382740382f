#include "platform/resources/icon.h"

#include "platform/resources/resblock.h"

namespace ferrotone::res {

std::optional<std::vector<IconGroupEntry>> ParseIconGroup(std::span<const BYTE> d) {
    if (d.size() < 6 || ReadU16(&d[0]) != 0 || ReadU16(&d[2]) != 1)
        return std::nullopt;
    const std::size_t count = ReadU16(&d[4]);
    if (d.size() < 6 + 14 * count)
        return std::nullopt;
    std::vector<IconGroupEntry> out;
    for (std::size_t i = 0; i < count; ++i) {
        const BYTE* e = &d[6 + 14 * i];
        IconGroupEntry g;
        g.width = e[0] ? e[0] : 256;
        g.height = e[1] ? e[1] : 256;
        g.colorCount = e[2];
        g.planes = ReadU16(e + 4);
        g.bitCount = ReadU16(e + 6);
        g.bytesInRes = ReadU32(e + 8);
        g.id = ReadU16(e + 12);
        out.push_back(g);
    }
    return out;
}

std::optional<IconImage> DecodeIconImage(std::span<const BYTE> d) {
    if (d.size() < 40 || ReadU32(&d[0]) < 40)
        return std::nullopt;
    const std::size_t headerSize = ReadU32(&d[0]);
    const auto width = static_cast<std::int32_t>(ReadU32(&d[4]));
    const auto doubleHeight = static_cast<std::int32_t>(ReadU32(&d[8]));
    const int bpp = ReadU16(&d[14]);
    const DWORD compression = ReadU32(&d[16]);
    const DWORD clrUsed = ReadU32(&d[32]);
    if (width <= 0 || width > 256 || doubleHeight <= 0 || doubleHeight % 2 != 0 ||
        doubleHeight / 2 > 256 || compression != 0)
        return std::nullopt;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        return std::nullopt;
    const int height = doubleHeight / 2;
    const std::size_t paletteCount = bpp <= 8 ? (clrUsed ? clrUsed : (1u << bpp)) : 0;
    if (paletteCount > 256 || headerSize > d.size())
        return std::nullopt;
    const std::size_t paletteOffset = headerSize;
    const std::size_t xorOffset = paletteOffset + 4 * paletteCount;
    const std::size_t xorStride = ((static_cast<std::size_t>(width) * bpp + 31) / 32) * 4;
    const std::size_t andStride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
    const std::size_t andOffset = xorOffset + xorStride * height;
    const std::size_t end = andOffset + andStride * height;
    if (end > d.size())
        return std::nullopt;

    IconImage img;
    img.width = width;
    img.height = height;
    img.bitCount = bpp;
    img.argb.resize(static_cast<std::size_t>(width) * height);
    bool anyAlpha = false;
    for (int y = 0; y < height; ++y) {
        const BYTE* row = &d[xorOffset + xorStride * (height - 1 - y)];
        const BYTE* mask = &d[andOffset + andStride * (height - 1 - y)];
        for (int x = 0; x < width; ++x) {
            std::uint32_t rgb = 0;
            std::uint32_t alpha = 0xFF;
            if (bpp == 32) {
                const BYTE* p = row + 4 * x;
                rgb = (static_cast<std::uint32_t>(p[2]) << 16) | (p[1] << 8) | p[0];
                alpha = p[3];
                anyAlpha = anyAlpha || alpha != 0;
            } else if (bpp == 24) {
                const BYTE* p = row + 3 * x;
                rgb = (static_cast<std::uint32_t>(p[2]) << 16) | (p[1] << 8) | p[0];
            } else {
                const int perByte = 8 / bpp;
                const int shift = 8 - bpp * (x % perByte + 1);
                const std::size_t index = (row[x / perByte] >> shift) & ((1u << bpp) - 1);
                if (index >= paletteCount)
                    return std::nullopt;
                const BYTE* q = &d[paletteOffset + 4 * index];
                rgb = (static_cast<std::uint32_t>(q[2]) << 16) | (q[1] << 8) | q[0];
            }
            const bool transparent = (mask[x / 8] >> (7 - x % 8)) & 1;
            if (bpp != 32 && transparent)
                alpha = 0;
            img.argb[static_cast<std::size_t>(y) * width + x] = (alpha << 24) | rgb;
        }
    }
    // A 32-bit image whose alpha is all zero relies on its mask, as older icons do.
    if (bpp == 32 && !anyAlpha) {
        for (int y = 0; y < height; ++y) {
            const BYTE* mask = &d[andOffset + andStride * (height - 1 - y)];
            for (int x = 0; x < width; ++x) {
                const bool transparent = (mask[x / 8] >> (7 - x % 8)) & 1;
                auto& px = img.argb[static_cast<std::size_t>(y) * width + x];
                px = (transparent ? 0u : 0xFF000000u) | (px & 0xFFFFFFu);
            }
        }
    }
    return img;
}

std::vector<IconImage> LoadIconGroupImages(WORD groupId) {
    std::vector<IconImage> out;
    const auto& entries = EmbeddedEntries();
    const Entry* group = FindEntry(entries, ResId::Ordinal(14), ResId::Ordinal(groupId));
    if (group == nullptr)
        return out;
    const auto dir = ParseIconGroup(group->data);
    if (!dir)
        return out;
    for (const IconGroupEntry& g : *dir) {
        const Entry* image =
            FindEntry(entries, ResId::Ordinal(3), ResId::Ordinal(g.id), group->language);
        if (image == nullptr)
            continue;
        if (auto decoded = DecodeIconImage(image->data))
            out.push_back(std::move(*decoded));
    }
    return out;
}

} // namespace ferrotone::res
