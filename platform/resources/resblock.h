// The compiled resource block (the .res format GNU windres writes): a run of entries, each a header
// naming the resource's type, name and language, then its data. The executable carries one such
// block in its .rsrc section; this reader serves both the running program (from memory) and other
// files (through platform/version).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace ferrotone::res {

// A resource type or name: an ordinal, or a string.
struct ResId {
    bool isOrdinal = true;
    WORD ordinal = 0;
    std::u16string name;

    static ResId Ordinal(WORD n) { return ResId{true, n, {}}; }
    // From a Windows-style LPCWSTR that is either MAKEINTRESOURCEW(n) or a string ("#123" is the
    // ordinal 123, as FindResource reads it).
    static ResId FromPointer(LPCWSTR p);
};

// Letter case in resource names, resource types and version-information keys is not significant,
// as on Windows: names compare after folding ASCII letters to upper case. Other characters compare
// exactly.
bool NamesEqual(std::u16string_view a, std::u16string_view b);
bool IdsEqual(const ResId& a, const ResId& b);

struct Entry {
    ResId type;
    ResId name;
    WORD language = 0;
    std::span<const BYTE> data;
};

// Header fields of one entry, as found at some offset of a block.
struct EntryHeader {
    DWORD dataSize = 0;
    DWORD headerSize = 0;
    ResId type;
    ResId name;
    WORD language = 0;
};

// Parses the header that starts at the beginning of `bytes` (which may extend past it). Fails on
// anything that does not fit inside `bytes` or inside the stated header size.
std::optional<EntryHeader> ParseEntryHeader(std::span<const BYTE> bytes);

// Offset of the entry after one whose header starts at `offset`, or nullopt when it would not
// advance or would overflow.
std::optional<std::uint64_t> NextEntryOffset(std::uint64_t offset, const EntryHeader& header);

// All well-formed entries of a block, in order, up to the first malformed or truncated one.
// The leading empty entry of the format (type and name 0, no data) is left out.
std::vector<Entry> ParseBlock(std::span<const BYTE> block);

// The entry with that type and name, in that language if one is given, else the first of any
// language.
const Entry* FindEntry(const std::vector<Entry>& entries, const ResId& type, const ResId& name,
                       std::optional<WORD> language = std::nullopt);

// The block embedded in the running executable, empty if it carries none.
std::span<const BYTE> EmbeddedBlock();
// Its entries, parsed once.
const std::vector<Entry>& EmbeddedEntries();

inline WORD ReadU16(const BYTE* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}
inline DWORD ReadU32(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
           (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

} // namespace ferrotone::res
