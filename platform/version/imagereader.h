// Finds the version resource of an executable without reading the whole file: the .rsrc section of
// an ELF file that carries our resource block, or the resource directory of a Windows PE file.
// Every offset and length is checked against what has been read; anything that does not add up is
// "no version resource".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace ferrotone::version {

// Random access to the bytes of a file or of a memory image.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Reads exactly n bytes at offset; false if they are not all there.
    virtual bool Read(std::uint64_t offset, void* dst, std::size_t n) = 0;
};

class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::span<const BYTE> bytes) : m_bytes(bytes) {}
    std::uint64_t Size() const override { return m_bytes.size(); }
    bool Read(std::uint64_t offset, void* dst, std::size_t n) override;

private:
    std::span<const BYTE> m_bytes;
};

// A regular file opened read-only; null when it cannot be opened or is not a regular file.
std::unique_ptr<ByteSource> OpenFileSource(const std::string& path);

// Version resources never exceed this: their length field is 16 bits.
constexpr std::size_t kMaxVersionResource = 0xFFFF;

// The bytes of the file's version resource (type 16; name 1 if present, else the first name; its
// first language), or nullopt.
std::optional<std::vector<BYTE>> ReadVersionResource(ByteSource& src);

} // namespace ferrotone::version
