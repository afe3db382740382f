// Fuzz target for the resource-block reader: the walk over a block's entries and the lookup of an
// entry by type, name and language.
#include <cstddef>
#include <cstdint>

#include "platform/resources/resblock.h"
#include "tests/fuzz/fuzz_check.h"

using ferrotone::fuzz::Check;
using ferrotone::fuzz::Use;
using namespace ferrotone::res;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const BYTE> block(data, size);
    const std::vector<Entry> entries = ParseBlock(block);
    for (const Entry& e : entries) {
        Check(e.data.data() >= block.data() &&
                  e.data.size() <=
                      static_cast<std::size_t>(block.data() + block.size() - e.data.data()),
              "an entry's data lies inside its block");
        // The first entry found by an entry's own type, name and language is one that has them.
        const Entry* found = FindEntry(entries, e.type, e.name, e.language);
        Check(found != nullptr && found <= &e && IdsEqual(found->type, e.type) &&
                  IdsEqual(found->name, e.name) && found->language == e.language,
              "an entry is found by its own type, name and language");
        // A string name passed as a pointer names the same resource, unless it reads as "#n".
        if (!e.name.isOrdinal) {
            const ResId back = ResId::FromPointer(e.name.name.c_str());
            Check(back.isOrdinal || IdsEqual(back, e.name), "a name read back from a pointer");
        }
        if (!e.data.empty())
            Use(e.data.back());
    }
    return 0;
}
