#pragma once
// Text pieces the dictionary's scans share: compatibility composition, per-scalar lower-casing,
// user-perceived characters (extended grapheme clusters) and the word class.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::dictionarytext {

// NFKC of the text as scalars; invalid UTF-8 gives nothing.
[[nodiscard]] std::u32string compatibilityScalars(std::string_view text);
// Each scalar lower-cased on its own (the count of scalars stays).
[[nodiscard]] std::u32string lowerScalars(std::u32string_view scalars);
[[nodiscard]] bool startsWith(std::u32string_view text, std::u32string_view prefix) noexcept;
[[nodiscard]] std::size_t characterCount(std::u32string_view scalars);
// The text without its first `count` characters (empty when it has no more).
[[nodiscard]] std::u32string_view dropCharacters(std::u32string_view scalars, std::size_t count);
// Calls `body` with each character in order.
template <class F>
void forEachCharacter(std::u32string_view scalars, F&& body);
// General category L, M or N: what a prompt scan keeps inside a word.
[[nodiscard]] bool isWordScalar(char32_t scalar) noexcept;

// Decodes the scalar at byte `index` of valid UTF-8 text into `scalar`; returns its length in bytes.
[[nodiscard]] std::size_t scalarAt(std::string_view text, std::size_t index, char32_t& scalar) noexcept;

// Valid UTF-8 text without white space and line breaks at both ends (a view into it).
[[nodiscard]] std::string_view trimmedText(std::string_view text) noexcept;

// The length in scalars of the character that starts at `index`.
[[nodiscard]] std::size_t characterLength(std::u32string_view scalars, std::size_t index);

template <class F>
void forEachCharacter(std::u32string_view scalars, F&& body) {
    for (std::size_t index = 0; index < scalars.size();) {
        const std::size_t length = characterLength(scalars, index);
        body(scalars.substr(index, length));
        index += length;
    }
}

} // namespace tavrix::dictionarytext
