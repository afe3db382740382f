// Fuzz target for the dialog-template reader: an extended template with its font and items, and
// the predefined class of each item.
#include <cstddef>
#include <cstdint>

#include "platform/resources/dlgtemplate.h"
#include "tests/fuzz/fuzz_check.h"

using ferrotone::fuzz::Check;
using ferrotone::fuzz::Use;
using namespace ferrotone::res;

namespace {

// The item count sits after the version, signature, help id, extended style and style.
constexpr std::size_t kItemCountAt = 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto t = ParseDialogTemplate(std::span<const BYTE>(data, size));
    if (!t)
        return 0;
    Check(size >= kItemCountAt + 2 && t->items.size() == ReadU16(data + kItemCountAt),
          "a template that reads has as many items as its header counts");
    for (const DialogItem& item : t->items) {
        if (const auto cls = PredefinedClass(item))
            Use(static_cast<WORD>(*cls));
        Use(item.extra.size() + item.title.name.size());
    }
    return 0;
}
