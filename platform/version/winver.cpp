/*
 * Implements the Windows version-information calls over the resource bytes that
 * ReadVersionResource finds. GetFileVersionInfoSizeW and GetFileVersionInfoW each read the file
 * again through ReadResource, which records why it failed with SetLastError. GetFileVersionInfoW
 * then copies the bytes into the caller's buffer with FillVersionBuffer. VerQueryValueW works only
 * on that buffer: ReadNode decodes one node of the version tree within a byte limit, and the query
 * descends one path component at a time, with each node's end bounding its children.
 */
#include "platform/version/winver.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/kernel/module.h"
#include "platform/kernel/wstr.h"
#include "platform/resources/resblock.h"
#include "platform/version/imagereader.h"

namespace ferrotone::version {

// Rounds up to an even count and adds four bytes, which gives FillVersionBuffer room for its
// trailing zeros: 100 bytes give 104, and 101 give 106.
DWORD VersionBufferSize(std::size_t resourceBytes) {
    return static_cast<DWORD>(((resourceBytes + 1) & ~std::size_t{1}) + 4);
}

bool FillVersionBuffer(std::span<const BYTE> resource, std::span<BYTE> out) {
    // Eight bytes hold the six-byte node header plus the two zero bytes, and a resource shorter
    // than six bytes has no root header to copy.
    if (out.size() < 8 || resource.size() < 6)
        return false;
    // Even, and leaving two zero bytes at the end.
    const std::size_t n = std::min(resource.size(), out.size() - 2) & ~std::size_t{1};
    std::memcpy(out.data(), resource.data(), n);
    std::memset(out.data() + n, 0, out.size() - n);
    // When the copy was cut short, the root's wLength would reach past the copied bytes, so it is
    // rewritten little-endian as n. A 300-byte resource in a 100-byte buffer gives n = 98, and the
    // root length becomes 98.
    const WORD rootLength = res::ReadU16(out.data());
    if (rootLength > n) {
        out[0] = static_cast<BYTE>(n & 0xFF);
        out[1] = static_cast<BYTE>(n >> 8);
    }
    return true;
}

namespace {

// Each failure leaves its own last error: a missing or empty name, a file that cannot be opened,
// or no version resource long enough for a node header.
std::optional<std::vector<BYTE>> ReadResource(LPCWSTR name) {
    if (name == nullptr || name[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    auto src = OpenFileSource(WideToUtf8(name));
    if (!src) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    auto data = ReadVersionResource(*src);
    if (!data || data->size() < 6) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return std::nullopt;
    }
    return data;
}

// One node of the version tree: wLength, wValueLength, wType, the key, then the value and the
// children, each 32-bit aligned relative to the start of the block.
struct Node {
    std::size_t begin = 0;
    std::size_t end = 0; // begin + wLength, never past the parent's end
    WORD valueLength = 0;
    WORD type = 0;
    std::u16string key;
    // Offset of the value: the end of the key's NUL, rounded up to a multiple of four and clamped
    // to end.
    std::size_t valueBegin = 0;
    std::size_t valueBytes = 0; // clamped to the node
    // The value's end rounded up to four and clamped to end; it equals end when the node has no
    // children.
    std::size_t childrenBegin = 0;
};

std::size_t Align4(std::size_t v) {
    return (v + 3) & ~std::size_t{3};
}

// Returns nullopt when the header or the NUL-terminated key does not fit, and clamps the value and
// child offsets instead of refusing them. With a 15-character key at offset 0, the key ends at 6 +
// 32 = 38, the value starts at 40, and a 52-byte binary value puts the children at 92.
std::optional<Node> ReadNode(const BYTE* block, std::size_t begin, std::size_t limit) {
    if (begin + 6 > limit)
        return std::nullopt;
    Node n;
    n.begin = begin;
    const WORD length = res::ReadU16(block + begin);
    if (length < 6 || length > limit - begin)
        return std::nullopt;
    n.end = begin + length;
    n.valueLength = res::ReadU16(block + begin + 2);
    n.type = res::ReadU16(block + begin + 4);
    std::size_t pos = begin + 6;
    for (;;) {
        if (pos + 2 > n.end)
            return std::nullopt;
        const WORD c = res::ReadU16(block + pos);
        pos += 2;
        if (c == 0)
            break;
        n.key.push_back(static_cast<char16_t>(c));
    }
    n.valueBegin = std::min(Align4(pos), n.end);
    // Type 1 marks a text value, whose valueLength counts 16-bit characters, so it is doubled into
    // bytes.
    const std::size_t declared = n.type == 1 ? std::size_t{n.valueLength} * 2 : n.valueLength;
    n.valueBytes = std::min(declared, n.end - n.valueBegin);
    n.childrenBegin = std::min(Align4(n.valueBegin + n.valueBytes), n.end);
    return n;
}

} // namespace

} // namespace ferrotone::version

using namespace ferrotone::version;

// The handle is zeroed even when the call then fails.
DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle)
        *lpdwHandle = 0;
    const auto data = ReadResource(lptstrFilename);
    if (!data)
        return 0;
    return VersionBufferSize(data->size());
}

// dwHandle is ignored. A buffer smaller than the resource still succeeds with a shortened copy, as
// long as it holds at least eight bytes.
BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
    if (lpData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto data = ReadResource(lptstrFilename);
    if (!data)
        return FALSE;
    if (!FillVersionBuffer(*data, std::span<BYTE>(static_cast<BYTE*>(lpData), dwLen))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    return TRUE;
}

BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr)
        return FALSE;
    const auto* block = static_cast<const BYTE*>(pBlock);
    // The root's own wLength bounds the whole walk, which is why FillVersionBuffer clamps it to
    // the copied size.
    const WORD total = ferrotone::res::ReadU16(block);
    auto node = ReadNode(block, 0, total);
    if (!node)
        return FALSE;
    const std::u16string path(lpSubBlock);
    std::size_t pos = 0;
    for (;;) {
        // Runs of backslashes are skipped, so "", "\" and "\\" all stay at the root.
        while (pos < path.size() && path[pos] == u'\\')
            ++pos;
        if (pos >= path.size())
            break;
        const std::size_t next = std::min(path.find(u'\\', pos), path.size());
        const std::u16string_view want(path.data() + pos, next - pos);
        pos = next;
        std::optional<Node> found;
        // Siblings are scanned in order, each starting at the previous one's end rounded up to
        // four. A sibling that does not parse ends the search for this component, and the call
        // fails.
        for (std::size_t child = node->childrenBegin; child < node->end;) {
            const auto c = ReadNode(block, child, node->end);
            if (!c)
                break;
            if (ferrotone::res::NamesEqual(c->key, want)) {
                found = c;
                break;
            }
            child = Align4(c->end);
        }
        if (!found)
            return FALSE;
        node = found;
    }
    if (node->valueBytes == 0) {
        // The root without a fixed part has nothing to give.
        if (node->begin == 0)
            return FALSE;
        *lplpBuffer = nullptr;
        if (puLen)
            *puLen = 0;
        return TRUE;
    }
    *lplpBuffer = const_cast<BYTE*>(block + node->valueBegin);
    // Text values report their length in characters, binary values in bytes.
    if (puLen)
        *puLen = node->type == 1 ? static_cast<UINT>(node->valueBytes / 2)
                                 : static_cast<UINT>(node->valueBytes);
    return TRUE;
}
