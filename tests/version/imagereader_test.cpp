#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/version/imagereader.h"
#include "tests/version/version_fixture.h"

namespace {

using ferrotone::version::ByteSource;

// A file's bytes followed by a hole of zeros up to `size`, as a sparse copy of it would read.
// Counts the bytes read and remembers the furthest one.
class PaddedSource : public ByteSource {
public:
    PaddedSource(const std::vector<unsigned char>& bytes, std::uint64_t size)
        : m_bytes(bytes), m_size(size) {}

    std::uint64_t Size() const override { return m_size; }
    bool Read(std::uint64_t offset, void* dst, std::size_t n) override {
        if (offset > m_size || n > m_size - offset)
            return false;
        m_bytesRead += n;
        m_end = std::max(m_end, offset + n);
        auto* out = static_cast<unsigned char*>(dst);
        const std::size_t inFile =
            offset < m_bytes.size() ? std::min<std::size_t>(n, m_bytes.size() - offset) : 0;
        if (inFile)
            std::memcpy(out, m_bytes.data() + offset, inFile);
        std::memset(out + inFile, 0, n - inFile);
        return true;
    }

    std::uint64_t BytesRead() const { return m_bytesRead; }
    std::uint64_t End() const { return m_end; }

private:
    const std::vector<unsigned char>& m_bytes;
    std::uint64_t m_size;
    std::uint64_t m_bytesRead = 0;
    std::uint64_t m_end = 0;
};

// The version resource as it lies in the file: the root node "VS_VERSION_INFO", wLength bytes.
std::vector<unsigned char> VersionResourceIn(const std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> key;
    for (char16_t c : std::u16string(u"VS_VERSION_INFO"))
        key.insert(key.end(), {static_cast<unsigned char>(c), 0});
    const auto it = std::search(bytes.begin(), bytes.end(), key.begin(), key.end());
    if (it == bytes.end() || it - bytes.begin() < 6)
        return {};
    const auto root = it - 6;
    const std::size_t length = root[0] | (root[1] << 8);
    return {root, root + static_cast<std::ptrdiff_t>(length)};
}

// Only the headers that lead to the version resource, and the resource, are read: a file padded to
// 64 GiB gives the same resource, nothing past the end of the original is read, and the bytes read
// stay within the resource and an allowance for headers far below the file's size.
TEST(ImageReaderTest, ReadsOnlyTheHeadersAndTheVersionResource) {
    constexpr std::uint64_t kPadded = std::uint64_t{64} << 30;
    struct Case {
        std::string file;
        std::uint64_t headerAllowance; // bytes read besides the version resource itself
    };
    const Case cases[] = {
        // DOS, COFF and optional headers, section table, three directory levels, data entry.
        {fixtures::Path("several_translations.dll").string(), 512},
        {fixtures::Path("standard_eight.dll").string(), 512},
        // ELF header, section headers and names, then the resource block's entry headers up to
        // the version resource, at most 1 KiB each: less than the block, whose icons alone would
        // not fit in the allowance.
        {FERROTONE_EXE, 24 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto bytes = fixtures::ReadFile(c.file);
        const auto expected = VersionResourceIn(bytes);
        ASSERT_GT(expected.size(), 100u);
        ASSERT_LT(expected.size() + c.headerAllowance, bytes.size());

        PaddedSource src(bytes, kPadded);
        const auto got = ferrotone::version::ReadVersionResource(src);
        ASSERT_TRUE(got);
        // The resource's data may be padded past the root node's length.
        ASSERT_GE(got->size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got->begin()));
        EXPECT_LE(src.End(), bytes.size());
        EXPECT_LE(src.BytesRead(), got->size() + c.headerAllowance);
    }
}

} // namespace
