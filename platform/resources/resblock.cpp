/*
 * Reads the compiled resource block into a list of entries, and looks entries up by type, name and
 * language. ParseBlock walks the block from offset 0. At each offset it calls ParseEntryHeader,
 * then NextEntryOffset to step to the 4-aligned start of the next entry. Each Entry's data is a
 * span into the block, so the block must outlive the list. EmbeddedEntries parses the block the
 * linker places between two symbols once, on first use, and every later call shares that list.
 */
#include "platform/resources/resblock.h"

extern "C" {
// Defined by the assembled resource block; weak so that programs without resources still link.
extern const unsigned char ferrotone_rsrc_begin[] __attribute__((weak));
extern const unsigned char ferrotone_rsrc_end[] __attribute__((weak));
}

namespace ferrotone::res {

namespace {

char16_t Fold(char16_t c) {
    // Only ASCII a-z are folded; every other character, accented letters included, is left as it
    // is.
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

// Reads a type or name field at `pos`; advances `pos` past it. `end` bounds the read.
bool ReadId(std::span<const BYTE> b, std::size_t& pos, std::size_t end, ResId& out) {
    if (pos + 2 > end)
        return false;
    // A field starting with 0xFFFF holds an ordinal in the next WORD; anything else is a
    // NUL-terminated UTF-16 name.
    if (ReadU16(&b[pos]) == 0xFFFF) {
        if (pos + 4 > end)
            return false;
        out = ResId::Ordinal(ReadU16(&b[pos + 2]));
        pos += 4;
        return true;
    }
    // out is reset before a name is read, so a reused ResId keeps no earlier ordinal or
    // characters.
    out.isOrdinal = false;
    out.ordinal = 0;
    out.name.clear();
    for (;;) {
        if (pos + 2 > end)
            return false;
        const WORD c = ReadU16(&b[pos]);
        pos += 2;
        if (c == 0)
            return true;
        out.name.push_back(static_cast<char16_t>(c));
    }
}

} // namespace

ResId ResId::FromPointer(LPCWSTR p) {
    // A pointer whose value fits in the low WORD (MAKEINTRESOURCEW) carries the ordinal itself.
    if (IS_INTRESOURCE(p))
        return Ordinal(static_cast<WORD>(reinterpret_cast<UINT_PTR>(p)));
    std::u16string s(p);
    // A "#" form becomes an ordinal only if every following character is a digit and the value
    // stays at or below 0xFFFF; e.g. "#70000", "#12a" and "#" alone stay names, "#" included.
    if (s.size() > 1 && s[0] == u'#') {
        unsigned value = 0;
        bool digits = true;
        for (std::size_t i = 1; i < s.size() && digits; ++i) {
            digits = s[i] >= u'0' && s[i] <= u'9';
            value = value * 10 + (s[i] - u'0');
            digits = digits && value <= 0xFFFF;
        }
        if (digits)
            return Ordinal(static_cast<WORD>(value));
    }
    return ResId{false, 0, std::move(s)};
}

bool NamesEqual(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i]))
            return false;
    return true;
}

bool IdsEqual(const ResId& a, const ResId& b) {
    if (a.isOrdinal != b.isOrdinal)
        return false;
    return a.isOrdinal ? a.ordinal == b.ordinal : NamesEqual(a.name, b.name);
}

std::optional<EntryHeader> ParseEntryHeader(std::span<const BYTE> b) {
    if (b.size() < 8)
        return std::nullopt;
    EntryHeader h;
    h.dataSize = ReadU32(&b[0]);
    h.headerSize = ReadU32(&b[4]);
    // The smallest header: sizes, two ordinals, and the 16 bytes of version, flags and language.
    if (h.headerSize < 32 || h.headerSize > b.size())
        return std::nullopt;
    const std::size_t end = h.headerSize;
    std::size_t pos = 8;
    if (!ReadId(b, pos, end, h.type) || !ReadId(b, pos, end, h.name))
        return std::nullopt;
    // The type and name fields are padded to a 4-byte boundary, counted from the header's start.
    pos = (pos + 3) & ~std::size_t{3};
    // DataVersion (4), MemoryFlags (2), LanguageId (2), Version (4), Characteristics (4).
    if (pos + 16 > end)
        return std::nullopt;
    h.language = ReadU16(&b[pos + 6]);
    return h;
}

std::optional<std::uint64_t> NextEntryOffset(std::uint64_t offset, const EntryHeader& h) {
    // Header plus data, rounded up to 4; e.g. offset 0, header 32 and data 5 give 40. The sum is
    // done in 64 bits, and any result not past offset is rejected, so every walk moves forward.
    const std::uint64_t next = (offset + h.headerSize + h.dataSize + 3) & ~std::uint64_t{3};
    if (next <= offset)
        return std::nullopt;
    return next;
}

std::vector<Entry> ParseBlock(std::span<const BYTE> block) {
    std::vector<Entry> entries;
    std::uint64_t offset = 0;
    while (offset < block.size()) {
        const auto rest = block.subspan(static_cast<std::size_t>(offset));
        const auto h = ParseEntryHeader(rest);
        // The data must fit in what remains after the header; the subtraction cannot wrap, because
        // ParseEntryHeader keeps headerSize within rest.
        if (!h || h->dataSize > rest.size() - h->headerSize)
            break;
        // The empty entry (type 0, name 0, no data) is dropped wherever it appears, but the walk
        // still steps past it.
        const bool leadingEmpty = h->type.isOrdinal && h->type.ordinal == 0 && h->name.isOrdinal &&
                                  h->name.ordinal == 0 && h->dataSize == 0;
        if (!leadingEmpty)
            entries.push_back(
                Entry{h->type, h->name, h->language, rest.subspan(h->headerSize, h->dataSize)});
        const auto next = NextEntryOffset(offset, *h);
        if (!next)
            break;
        offset = *next;
    }
    return entries;
}

const Entry* FindEntry(const std::vector<Entry>& entries, const ResId& type, const ResId& name,
                       std::optional<WORD> language) {
    // A linear scan in block order, so when no language is given the earliest matching entry wins.
    for (const Entry& e : entries) {
        if (IdsEqual(e.type, type) && IdsEqual(e.name, name) &&
            (!language || e.language == *language))
            return &e;
    }
    return nullptr;
}

std::span<const BYTE> EmbeddedBlock() {
    const unsigned char* begin = ferrotone_rsrc_begin;
    const unsigned char* end = ferrotone_rsrc_end;
    // The weak symbols are null when no block is linked in, which gives an empty span and so no
    // entries.
    if (begin == nullptr || end == nullptr || end < begin)
        return {};
    return {begin, static_cast<std::size_t>(end - begin)};
}

const std::vector<Entry>& EmbeddedEntries() {
    // A function-local static: it is parsed on the first call, only once even when first calls run
    // concurrently, and kept for the life of the process.
    static const std::vector<Entry> entries = ParseBlock(EmbeddedBlock());
    return entries;
}

} // namespace ferrotone::res
