#pragma once
// The first N user-perceived characters (extended grapheme clusters) of a UTF-8 text.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrix::unicode {

// The text cut after `count` grapheme clusters (the whole text when it has no more);
// invalid UTF-8 comes back unchanged.
[[nodiscard]] std::string graphemePrefix(std::string_view text, std::size_t count);

} // namespace tavrix::unicode
