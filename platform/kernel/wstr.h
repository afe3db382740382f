// Conversions between the program's UTF-16 strings and the UTF-8 byte strings of Linux.
#pragma once

#include <string>
#include <string_view>

#include "platform/wintypes.h"

namespace ferrotone {

// File names on Linux are byte strings that need not be UTF-8. Bytes that are not part of valid
// UTF-8 map to the lone surrogates U+DC80..U+DCFF and back, so any path survives the round trip.
std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);

// Length of a NUL-terminated wide string.
std::size_t WideLength(const WCHAR* s);

} // namespace ferrotone
