/*
 * Turns a device's kind and server name into a version 5 UUID. It hashes, with SHA-1, a fixed
 * namespace followed by a kind prefix and the name. It then stamps in the version and variant bits
 * and lays the first 16 hash bytes out as a GUID. Sha1 takes bytes through any number of Update
 * calls; Finish then pads the message and returns the digest, once per object.
 */
#include "platform/audio/pulse/deviceguid.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace ferrotone::audio::pulse {
namespace {

// SHA-1 as version 5 UUIDs define them (RFC 4122 section 4.3). Only a dozen names go through it per
// enumeration, so plainness wins over speed.
class Sha1 {
public:
    void Update(const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            m_block[m_fill++] = p[i];
            if (m_fill == 64)
                Compress();
        }
        m_bits += std::uint64_t{n} * 8u;
    }

    std::array<std::uint8_t, 20> Finish() {
        // The length is read before padding because each padding Update also adds to m_bits.
        const std::uint64_t bits = m_bits;
        const std::uint8_t pad = 0x80;
        Update(&pad, 1);
        const std::uint8_t zero = 0;
        // Zeros fill the block to 56 bytes, leaving 8 for the length. A 40-byte message pads
        // within one block. With a 60-byte message, the 0x80 lands past 56, so the zeros run
        // through a Compress, which resets m_fill, into a second block.
        while (m_fill != 56)
            Update(&zero, 1);
        std::uint8_t length[8];
        // The bit count is stored big-endian, most significant byte first.
        for (int i = 0; i < 8; ++i)
            length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        Update(length, 8);
        std::array<std::uint8_t, 20> out{};
        // Each of the five state words is written big-endian, giving the 20 digest bytes.
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 4; ++j)
                out[4 * i + j] = static_cast<std::uint8_t>(m_h[i] >> (24 - 8 * j));
        return out;
    }

private:
    // Called only with 1, 5 and 30, so neither shift reaches 32.
    static std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

    void Compress() {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i)
            w[i] = std::uint32_t{m_block[4 * i]} << 24 | std::uint32_t{m_block[4 * i + 1]} << 16 |
                   std::uint32_t{m_block[4 * i + 2]} << 8 | std::uint32_t{m_block[4 * i + 3]};
        for (int i = 16; i < 80; ++i)
            w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t t = Rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = Rotl(b, 30);
            b = a;
            a = t;
        }
        m_h[0] += a;
        m_h[1] += b;
        m_h[2] += c;
        m_h[3] += d;
        m_h[4] += e;
        // Compress runs only on a full block; resetting the fill lets Update and Finish's padding
        // continue into the next block.
        m_fill = 0;
    }

    std::uint32_t m_h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::uint8_t m_block[64] = {};
    std::size_t m_fill = 0;
    std::uint64_t m_bits = 0;
};

// Ferrotone's own namespace for device names; any fixed value would do, as long as it never
// changes, or every identifier a user's list holds would stop resolving.
constexpr std::uint8_t kNamespace[16] = {0x6b, 0x3f, 0x0e, 0x52, 0x9a, 0x41, 0x4c, 0x1d,
                                         0xb7, 0x25, 0x58, 0xe0, 0x13, 0xc6, 0x7a, 0x94};

} // namespace

GUID DeviceGuidFromName(DeviceKind kind, std::string_view serverName) {
    const std::string name =
        std::string(kind == DeviceKind::Sink ? "sink:" : "source:") + std::string(serverName);
    Sha1 sha;
    sha.Update(kNamespace, sizeof kNamespace);
    sha.Update(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    std::array<std::uint8_t, 20> h = sha.Finish();
    // The top nibble of byte 6 becomes 5, so 0xA7 becomes 0x57. Byte 8 keeps its low 6 bits under
    // the bits 10, so 0xFF becomes 0xBF. Bytes 16 to 19 of the hash go unused.
    h[6] = static_cast<std::uint8_t>((h[6] & 0x0F) | 0x50); // version 5
    h[8] = static_cast<std::uint8_t>((h[8] & 0x3F) | 0x80); // RFC 4122 variant
    GUID g{};
    // Data1 to Data3 are assembled big-endian from the hash bytes and Data4 is copied as is, so
    // the result does not depend on the machine's byte order.
    g.Data1 = std::uint32_t{h[0]} << 24 | std::uint32_t{h[1]} << 16 | std::uint32_t{h[2]} << 8 |
              std::uint32_t{h[3]};
    g.Data2 = static_cast<std::uint16_t>(h[4] << 8 | h[5]);
    g.Data3 = static_cast<std::uint16_t>(h[6] << 8 | h[7]);
    std::memcpy(g.Data4, &h[8], 8);
    return g;
}

} // namespace ferrotone::audio::pulse
