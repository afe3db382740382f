// What dialog data exchange reads out of a control's text: the parsing, apart from the controls.
#pragma once

#include <optional>
#include <string_view>

namespace ferrotone {

// Reads text as the C library's "%d" does: white space, an optional sign, ASCII digits, whatever
// follows ignored. No digit, no number. The C library leaves an out-of-range number undefined;
// here it saturates at INT_MIN or INT_MAX, so a huge buffer size stays huge (and positive or
// negative as typed).
std::optional<int> ScanInt(std::u16string_view text);

} // namespace ferrotone
