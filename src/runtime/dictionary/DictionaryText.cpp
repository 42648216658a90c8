/*
 * Turns UTF-8 into normalized scalars and walks text by scalar or by user-perceived character,
 * leaving the Unicode tables to utf8proc. The character functions all rest on characterLength, so
 * counting and dropping agree on where a character ends. trimmedText works on bytes through
 * scalarAt and needs no normalization first. No state is kept between calls.
 */
#include "runtime/dictionary/DictionaryText.hpp"

#include "runtime/foundation/Unicode.hpp"

#include <cstdlib>
#include <utf8proc.h>

namespace tavrix::dictionarytext {

std::u32string compatibilityScalars(std::string_view text) {
    utf8proc_uint8_t* result = nullptr;
    // utf8proc_map allocates the result itself and reports failure as a negative length. The size
    // is passed explicitly, so a NUL inside the text does not end it.
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                     &result, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPAT | UTF8PROC_COMPOSE));
    std::optional<std::u32string> scalars;
    if (length >= 0) {
        scalars =
            unicode::decode(std::string_view(reinterpret_cast<const char*>(result), static_cast<std::size_t>(length)));
    }
    // The buffer must outlive the decoding above. After a failure it is still null, which free
    // accepts.
    std::free(result);
    return scalars.value_or(std::u32string());
}

std::u32string lowerScalars(std::u32string_view scalars) {
    std::u32string lowered(scalars);
    for (char32_t& c : lowered)
        c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
    return lowered;
}

std::size_t scalarAt(std::string_view text, std::size_t index, char32_t& scalar) noexcept {
    utf8proc_int32_t decoded = 0;
    const utf8proc_ssize_t length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + index),
                                                     static_cast<utf8proc_ssize_t>(text.size() - index), &decoded);
    // An undecodable byte, or an index at the end, still reports length 1, so a loop that adds the
    // length keeps moving.
    if (length <= 0) {
        scalar = 0xFFFD;
        return 1;
    }
    scalar = static_cast<char32_t>(decoded);
    return static_cast<std::size_t>(length);
}

std::string_view trimmedText(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t scalar = 0;
        const std::size_t length = scalarAt(text, begin, scalar);
        if (!unicode::isWhiteSpaceOrNewline(scalar)) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        // Steps back over continuation bytes to the lead byte. For U+3000, bytes E3 80 80, start
        // moves back two bytes to E3 and the whole scalar is tested.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        char32_t scalar = 0;
        (void)scalarAt(text, start, scalar);
        if (!unicode::isWhiteSpaceOrNewline(scalar)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool startsWith(std::u32string_view text, std::u32string_view prefix) noexcept { return text.starts_with(prefix); }

std::size_t characterLength(std::u32string_view scalars, std::size_t index) {
    if (index >= scalars.size()) return 0;
    // The state carries over from pair to pair. Without it four regional indicators would join
    // into one character instead of two flags.
    utf8proc_int32_t state = 0;
    std::size_t end = index + 1;
    while (end < scalars.size() &&
           !utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(scalars[end - 1]),
                                             static_cast<utf8proc_int32_t>(scalars[end]), &state)) {
        ++end;
    }
    return end - index;
}

std::size_t characterCount(std::u32string_view scalars) {
    std::size_t count = 0;
    forEachCharacter(scalars, [&](std::u32string_view) { ++count; });
    return count;
}

std::u32string_view dropCharacters(std::u32string_view scalars, std::size_t count) {
    std::size_t index = 0;
    for (std::size_t dropped = 0; dropped < count && index < scalars.size(); ++dropped) {
        index += characterLength(scalars, index);
    }
    // A count past the end leaves index equal to the size, where substr gives an empty view rather
    // than throwing.
    return scalars.substr(index);
}

bool isWordScalar(char32_t scalar) noexcept {
    // Relies on utf8proc numbering the letter, mark and number categories in one unbroken run from
    // LU to NO.
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(scalar));
    return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_NO;
}

} // namespace tavrix::dictionarytext
