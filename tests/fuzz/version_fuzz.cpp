// Fuzz target for everything that reads resource bytes: the ELF and PE walkers that find a version
// resource, the version-tree lookup, and the resource-block, dialog-template and icon parsers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/resources/dlgtemplate.h"
#include "platform/resources/icon.h"
#include "platform/resources/resblock.h"
#include "platform/version/imagereader.h"
#include "platform/version/winver.h"
#include "tests/fuzz/fuzz_check.h"

using ferrotone::fuzz::Use;

namespace {

// Looks up what CVersion looks up, and reads each text up to its NUL within the buffer.
void QueryVersionBlock(std::span<const BYTE> resource) {
    std::vector<BYTE> buffer(ferrotone::version::VersionBufferSize(resource.size()));
    if (!ferrotone::version::FillVersionBuffer(resource, buffer))
        return;
    LPVOID p = nullptr;
    UINT len = 0;
    if (VerQueryValueW(buffer.data(), u"\\", &p, &len) && p)
        Use(static_cast<const BYTE*>(p)[len ? len - 1 : 0]);
    if (!VerQueryValueW(buffer.data(), u"\\VarFileInfo\\Translation", &p, &len) || !p || len < 4)
        return;
    const auto* t = static_cast<const BYTE*>(p);
    const char16_t hex[] = u"0123456789abcdef";
    std::u16string key = u"\\StringFileInfo\\";
    for (int i : {1, 0, 3, 2})
        for (int shift : {4, 0})
            key.push_back(hex[(t[i] >> shift) & 15]);
    for (const char16_t* name : {u"\\FileVersion", u"\\LegalCopyright", u"\\OriginalFileName"}) {
        if (!VerQueryValueW(buffer.data(), (key + name).c_str(), &p, &len) || !p)
            continue;
        for (const BYTE* c = static_cast<const BYTE*>(p); c + 1 < buffer.data() + buffer.size();
             c += 2) {
            if (c[0] == 0 && c[1] == 0)
                break;
            Use(c[0]);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const BYTE> bytes(data, size);

    ferrotone::version::MemorySource src(bytes);
    if (const auto resource = ferrotone::version::ReadVersionResource(src))
        QueryVersionBlock(*resource);
    // The input itself as a version resource,
    if (size <= ferrotone::version::kMaxVersionResource)
        QueryVersionBlock(bytes);
    // and as a resource block, each entry as a dialog template, an icon group and an icon image.
    for (const auto& e : ferrotone::res::ParseBlock(bytes)) {
        if (const auto t = ferrotone::res::ParseDialogTemplate(e.data))
            Use(t->items.size());
        if (const auto g = ferrotone::res::ParseIconGroup(e.data))
            Use(g->size());
        if (const auto i = ferrotone::res::DecodeIconImage(e.data))
            Use(i->argb.size());
    }
    return 0;
}
