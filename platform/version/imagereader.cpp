/*
 * Finds the version resource in a file seen through a ByteSource: either an ELF file with a .rsrc
 * section holding a .res block, or a PE image. ReadVersionResource tries the ELF path first.
 * There, FindElfResourceSection reads the section headers to locate the block, and
 * VersionFromResBlock walks the block's entry headers. When no such section is found, it opens the
 * file as PE and descends the three-level resource directory. Every read goes through
 * ByteSource::Read with an explicit offset and length, and fails rather than run past the end, so
 * a truncated file gives nullopt.
 */
#include "platform/version/imagereader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/resources/resblock.h"

namespace ferrotone::version {

using res::ReadU16;
using res::ReadU32;

bool MemorySource::Read(std::uint64_t offset, void* dst, std::size_t n) {
    // The offset is checked first and n then against what remains, so offset + n is never formed
    // and cannot wrap.
    if (offset > m_bytes.size() || n > m_bytes.size() - offset)
        return false;
    // memcpy is skipped when n is 0, so dst is not touched.
    if (n)
        std::memcpy(dst, m_bytes.data() + offset, n);
    return true;
}

namespace {

class FileSource : public ByteSource {
public:
    FileSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
    // The source owns the descriptor and closes it when destroyed, which is why copying is
    // disabled.
    ~FileSource() override { ::close(m_fd); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t Size() const override { return m_size; }
    bool Read(std::uint64_t offset, void* dst, std::size_t n) override {
        if (offset > m_size || n > m_size - offset)
            return false;
        auto* out = static_cast<char*>(dst);
        while (n > 0) {
            // pread may return fewer bytes than asked, so the loop resumes where it stopped. EINTR
            // retries, and 0 (end of file) or any other error fails the read.
            const ssize_t got = ::pread(m_fd, out, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            out += got;
            offset += static_cast<std::uint64_t>(got);
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int m_fd;
    std::uint64_t m_size;
};

std::uint64_t ReadU64(const BYTE* p) {
    return static_cast<std::uint64_t>(ReadU32(p)) |
           (static_cast<std::uint64_t>(ReadU32(p + 4)) << 32);
}

// ---- ELF ----------------------------------------------------------------------------------

struct Elf {
    bool is64 = false;
    bool bigEndian = false;
    WORD U16(const BYTE* p) const {
        // e_ident[5] sets the byte order, and every multi-byte ELF field is read through these
        // helpers.
        return bigEndian ? static_cast<WORD>((p[0] << 8) | p[1]) : ReadU16(p);
    }
    DWORD U32(const BYTE* p) const {
        return bigEndian ? (static_cast<DWORD>(p[0]) << 24) | (static_cast<DWORD>(p[1]) << 16) |
                               (static_cast<DWORD>(p[2]) << 8) | p[3]
                         : ReadU32(p);
    }
    std::uint64_t U64(const BYTE* p) const {
        return bigEndian ? (static_cast<std::uint64_t>(U32(p)) << 32) | U32(p + 4) : ReadU64(p);
    }
    // Addresses and offsets are 8 bytes in ELF64 and 4 bytes in ELF32.
    std::uint64_t Addr(const BYTE* p) const { return is64 ? U64(p) : U32(p); }
};

struct Section {
    DWORD name = 0;
    DWORD type = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// SHT_NOBITS sections take no bytes in the file, so their offsets cannot be read.
constexpr DWORD kShtNobits = 8;

bool ReadSection(ByteSource& src, const Elf& elf, std::uint64_t shoff, std::size_t entsize,
                 std::uint64_t index, Section& s) {
    BYTE sh[64];
    // Guards shoff + index * entsize against 64-bit overflow before the read; entsize is already
    // known to be at least 40.
    if (index > (UINT64_MAX - shoff) / entsize ||
        !src.Read(shoff + index * entsize, sh, elf.is64 ? 64 : 40))
        return false;
    s.name = elf.U32(sh);
    s.type = elf.U32(sh + 4);
    // sh_offset and sh_size sit at offsets 24 and 32 of a 64-bit header, and at 16 and 20 of a
    // 32-bit one.
    s.offset = elf.is64 ? elf.U64(sh + 24) : elf.U32(sh + 16);
    s.size = elf.is64 ? elf.U64(sh + 32) : elf.U32(sh + 20);
    return true;
}

// The resource block's section: offset and size within the file.
std::optional<Section> FindElfResourceSection(ByteSource& src) {
    BYTE eh[64];
    if (!src.Read(0, eh, 16) || std::memcmp(eh,
                                            "\x7F"
                                            "ELF",
                                            4) != 0)
        return std::nullopt;
    Elf elf;
    // e_ident[4] is the class (1 for 32-bit, 2 for 64-bit) and e_ident[5] the encoding (1
    // little-endian, 2 big-endian); any other value is rejected.
    if (eh[4] != 1 && eh[4] != 2)
        return std::nullopt;
    if (eh[5] != 1 && eh[5] != 2)
        return std::nullopt;
    elf.is64 = eh[4] == 2;
    elf.bigEndian = eh[5] == 2;
    // The whole header is re-read once its class gives its size.
    if (!src.Read(0, eh, elf.is64 ? 64 : 52))
        return std::nullopt;
    const std::uint64_t shoff = elf.is64 ? elf.U64(eh + 40) : elf.U32(eh + 32);
    const std::size_t entsize = elf.U16(eh + (elf.is64 ? 58 : 46));
    std::uint64_t shnum = elf.U16(eh + (elf.is64 ? 60 : 48));
    std::uint64_t shstrndx = elf.U16(eh + (elf.is64 ? 62 : 50));
    // A header entry smaller than the fields ReadSection reads would make those fields overlap the
    // next header.
    if (shoff == 0 || entsize < (elf.is64 ? 64u : 40u))
        return std::nullopt;
    // Counts that do not fit the header live in section 0.
    if (shnum == 0 || shstrndx == 0xFFFF) {
        Section zero;
        if (!ReadSection(src, elf, shoff, entsize, 0, zero))
            return std::nullopt;
        // e.g. a file with 70000 sections stores 0 in e_shnum, and 70000 in section 0's sh_size.
        if (shnum == 0)
            shnum = zero.size;
        if (shstrndx == 0xFFFF) {
            BYTE sh[64];
            if (!src.Read(shoff, sh, elf.is64 ? 64 : 40))
                return std::nullopt;
            shstrndx = elf.U32(sh + (elf.is64 ? 44 : 28)); // sh_link
        }
    }
    // Every section header must lie inside the file, which also bounds the loop below.
    if (shnum > src.Size() / entsize || shstrndx >= shnum)
        return std::nullopt;
    Section strtab;
    if (!ReadSection(src, elf, shoff, entsize, shstrndx, strtab) || strtab.type == kShtNobits)
        return std::nullopt;
    static constexpr char kName[] = ".rsrc";
    for (std::uint64_t i = 1; i < shnum; ++i) {
        Section s;
        if (!ReadSection(src, elf, shoff, entsize, i, s))
            return std::nullopt;
        // Names are compared with their terminating NUL, so ".rsrcx" does not match. A name that
        // starts too close to the table's end to hold six bytes is passed over.
        if (s.type == kShtNobits || s.name >= strtab.size || strtab.size - s.name < sizeof kName)
            continue;
        char name[sizeof kName];
        if (!src.Read(strtab.offset + s.name, name, sizeof kName))
            continue;
        if (std::memcmp(name, kName, sizeof kName) != 0)
            continue;
        // The first section with the matching name must lie inside the file; a bad one ends the
        // search instead of trying later sections.
        if (s.offset > src.Size() || s.size > src.Size() - s.offset)
            return std::nullopt;
        return s;
    }
    return std::nullopt;
}

// Walks the .res entries of [begin, begin + size), reading only their headers, and returns the
// version resource's data.
std::optional<std::vector<BYTE>> VersionFromResBlock(ByteSource& src, std::uint64_t begin,
                                                     std::uint64_t size) {
    // Each header is read into a fixed buffer; a longer header fails to parse and ends the walk.
    constexpr std::size_t kMaxHeader = 1024; // two names of a few hundred characters at most
    std::optional<std::pair<std::uint64_t, DWORD>> found; // data offset and size
    std::uint64_t pos = 0;
    while (pos < size) {
        BYTE buf[kMaxHeader];
        // Near the end of the block fewer bytes are read, and ParseEntryHeader rejects any header
        // that does not fit in them.
        const std::size_t avail =
            static_cast<std::size_t>(std::min<std::uint64_t>(kMaxHeader, size - pos));
        if (!src.Read(begin + pos, buf, avail))
            return std::nullopt;
        const auto h = res::ParseEntryHeader(std::span<const BYTE>(buf, avail));
        // The same data bound as in ParseBlock, taken here against the block's size rather than a
        // span.
        if (!h || h->dataSize > size - pos - h->headerSize)
            break;
        // Type 16 is RT_VERSION. The first version entry is kept, but one named 1 replaces it and
        // ends the walk; e.g. version entries named 2 then 1 give the data of 1.
        if (h->type.isOrdinal && h->type.ordinal == 16) {
            const bool nameOne = h->name.isOrdinal && h->name.ordinal == 1;
            if (!found || nameOne)
                found = std::make_pair(begin + pos + h->headerSize, h->dataSize);
            if (nameOne)
                break;
        }
        const auto next = res::NextEntryOffset(pos, *h);
        if (!next)
            break;
        pos = *next;
    }
    // Only the chosen entry's data is read, and only after its size has been checked.
    if (!found || found->second > kMaxVersionResource)
        return std::nullopt;
    std::vector<BYTE> data(found->second);
    if (!src.Read(found->first, data.data(), data.size()))
        return std::nullopt;
    return data;
}

// ---- PE -----------------------------------------------------------------------------------

struct PeSection {
    DWORD virtualAddress = 0;
    DWORD virtualSize = 0;
    DWORD rawSize = 0;
    DWORD rawOffset = 0;
};

class PeImage {
public:
    bool Open(ByteSource& src) {
        BYTE dos[64];
        if (!src.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
            return false;
        const DWORD peOffset = ReadU32(dos + 0x3C);
        BYTE coff[24];
        if (!src.Read(peOffset, coff, sizeof coff) || std::memcmp(coff, "PE\0\0", 4) != 0)
            return false;
        const WORD sectionCount = ReadU16(coff + 6);
        const WORD optSize = ReadU16(coff + 20);
        // The optional header follows the 4-byte signature and the 20-byte COFF header.
        const std::uint64_t optOffset = std::uint64_t{peOffset} + 24;
        BYTE opt[2];
        if (optSize < 2 || !src.Read(optOffset, opt, 2))
            return false;
        const WORD magic = ReadU16(opt);
        std::size_t dirsAt = 0;
        if (magic == 0x10B)
            dirsAt = 92; // NumberOfRvaAndSizes in PE32
        else if (magic == 0x20B)
            dirsAt = 108; // and in PE32+
        else
            return false;
        BYTE nb[4];
        if (optSize < dirsAt + 4 || !src.Read(optOffset + dirsAt, nb, 4))
            return false;
        const DWORD dirCount = ReadU32(nb);
        // The resource table is data directory 2.
        if (dirCount < 3 || optSize < dirsAt + 4 + 3 * 8)
            return false;
        BYTE dir[8];
        // Each data directory is 8 bytes (RVA, then size) after the 4-byte count, so directory 2
        // starts at dirsAt + 4 + 16.
        if (!src.Read(optOffset + dirsAt + 4 + 2 * 8, dir, 8))
            return false;
        m_resourceRva = ReadU32(dir);
        m_resourceSize = ReadU32(dir + 4);
        if (m_resourceRva == 0 || m_resourceSize == 0)
            return false;
        const std::uint64_t sectionsAt = optOffset + optSize;
        // Section headers are 40 bytes each and follow the optional header; VirtualSize,
        // VirtualAddress, SizeOfRawData and PointerToRawData sit at offsets 8, 12, 16 and 20.
        for (WORD i = 0; i < sectionCount; ++i) {
            BYTE sh[40];
            if (!src.Read(sectionsAt + 40u * i, sh, sizeof sh))
                return false;
            m_sections.push_back(
                PeSection{ReadU32(sh + 12), ReadU32(sh + 8), ReadU32(sh + 16), ReadU32(sh + 20)});
        }
        // m_src is set only on success; ReadRva and ReadResource can be used only after Open has
        // returned true.
        m_src = &src;
        return true;
    }

    // Reads n bytes at an RVA, all of which must be backed by one section's raw data.
    bool ReadRva(DWORD rva, void* dst, std::size_t n) const {
        for (const PeSection& s : m_sections) {
            if (rva < s.virtualAddress)
                continue;
            const std::uint64_t delta = rva - s.virtualAddress;
            // An RVA belongs to the first section whose extent (the larger of the virtual and raw
            // sizes) holds it; if the requested bytes run past that section's raw data, the read
            // fails.
            if (delta >= std::max(s.virtualSize, s.rawSize))
                continue;
            if (delta > s.rawSize || n > s.rawSize - delta)
                return false;
            return m_src->Read(s.rawOffset + delta, dst, n);
        }
        return false;
    }

    // Reads within the resource table, whose offsets are relative to its start.
    bool ReadResource(DWORD offset, void* dst, std::size_t n) const {
        // Keeps the read inside the size that the data directory gives for the resource table.
        if (offset > m_resourceSize || n > m_resourceSize - offset)
            return false;
        return ReadRva(m_resourceRva + offset, dst, n);
    }

private:
    ByteSource* m_src = nullptr;
    DWORD m_resourceRva = 0;
    DWORD m_resourceSize = 0;
    std::vector<PeSection> m_sections;
};

// In a resource directory at `offset`: the entry with the ordinal `id`, or (id < 0) the first
// entry of any kind. Returns its OffsetToData field.
std::optional<DWORD> DirectoryEntry(const PeImage& pe, DWORD offset, int id,
                                    bool preferOne = false) {
    BYTE hdr[16];
    if (!pe.ReadResource(offset, hdr, sizeof hdr))
        return std::nullopt;
    // The 16-byte directory header ends with the counts of named and id entries, and 8-byte
    // entries follow, the named ones first.
    const DWORD named = ReadU16(hdr + 12);
    const DWORD ids = ReadU16(hdr + 14);
    std::optional<DWORD> first;
    for (DWORD i = 0; i < named + ids; ++i) {
        BYTE e[8];
        if (!pe.ReadResource(offset + 16 + 8 * i, e, sizeof e))
            return std::nullopt;
        const DWORD name = ReadU32(e);
        const DWORD target = ReadU32(e + 4);
        // A clear high bit marks an ordinal; when it is set the field points to a string, which
        // never matches an id.
        const bool isId = (name & 0x80000000u) == 0;
        if (id >= 0) {
            if (isId && name == static_cast<DWORD>(id))
                return target;
            continue;
        }
        if (!first)
            first = target;
        // With preferOne, an entry with ordinal 1 is returned in place of the first entry;
        // otherwise the first entry is returned.
        if (preferOne && isId && name == 1)
            return target;
    }
    return id >= 0 ? std::nullopt : first;
}

std::optional<std::vector<BYTE>> VersionFromPe(ByteSource& src) {
    PeImage pe;
    if (!pe.Open(src))
        return std::nullopt;
    constexpr DWORD kSubdir = 0x80000000u;
    // Three levels, always: type, name, language. Each must point the right way.
    const auto typeDir = DirectoryEntry(pe, 0, 16);
    if (!typeDir || !(*typeDir & kSubdir))
        return std::nullopt;
    const auto nameDir = DirectoryEntry(pe, *typeDir & ~kSubdir, -1, true);
    if (!nameDir || !(*nameDir & kSubdir))
        return std::nullopt;
    // Any language is accepted; the first entry of the language directory is used.
    const auto dataEntry = DirectoryEntry(pe, *nameDir & ~kSubdir, -1);
    if (!dataEntry || (*dataEntry & kSubdir))
        return std::nullopt;
    BYTE de[16];
    if (!pe.ReadResource(*dataEntry, de, sizeof de))
        return std::nullopt;
    // The data entry holds an RVA rather than an offset into the resource table, so it is read
    // through ReadRva.
    const DWORD rva = ReadU32(de);
    const DWORD size = ReadU32(de + 4);
    if (size == 0 || size > kMaxVersionResource)
        return std::nullopt;
    std::vector<BYTE> data(size);
    if (!pe.ReadRva(rva, data.data(), size))
        return std::nullopt;
    return data;
}

} // namespace

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    // Only regular files are accepted; the size from fstat bounds every later read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FileSource>(fd, static_cast<std::uint64_t>(st.st_size));
}

std::optional<std::vector<BYTE>> ReadVersionResource(ByteSource& src) {
    // Any file without a .rsrc ELF section, non-ELF files included, falls through to PE parsing;
    // an ELF file whose section holds no version entry does not.
    if (const auto s = FindElfResourceSection(src))
        return VersionFromResBlock(src, s->offset, s->size);
    return VersionFromPe(src);
}

} // namespace ferrotone::version
