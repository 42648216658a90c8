#pragma once
// Unicode helpers over utf8proc: validity, decoding, NFC, general categories,
// white space, grapheme clusters ("user-perceived characters") and UTF-16 length.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::unicode {

[[nodiscard]] bool isValidUtf8(std::string_view text) noexcept;
// The scalars of valid UTF-8 text; nothing for invalid text.
[[nodiscard]] std::optional<std::u32string> decode(std::string_view text);
[[nodiscard]] std::string encode(std::u32string_view scalars);
[[nodiscard]] std::string encode(char32_t scalar);

// Normalisation form C; nothing for invalid UTF-8.
[[nodiscard]] std::optional<std::string> nfc(std::string_view text);
// Canonically equivalent texts (equal NFC forms); byte-equal texts without normalising, and
// invalid UTF-8 by its bytes.
[[nodiscard]] bool canonicallyEqual(std::string_view a, std::string_view b);
// Lists of one length whose texts are canonically equal pair by pair.
[[nodiscard]] bool canonicallyEqualLists(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Two-letter general category ("Lu", "Cc", "Cf", "Zs", ...); "Cn" for unassigned.
[[nodiscard]] std::string_view generalCategory(char32_t scalar) noexcept;
// A letter or a number: the Alphabetic property (letters, letter numbers, the alphabetic marks
// and symbols such as circled letters) or any general category N (Nd, Nl, No).
[[nodiscard]] bool isLetterOrNumber(char32_t scalar);
// General category Cc or Cf: the platform's control-character set.
[[nodiscard]] bool isControlOrFormat(char32_t scalar) noexcept;
// The Unicode White_Space property.
[[nodiscard]] bool isWhiteSpace(char32_t scalar) noexcept;
// White space and line breaks as the platform's trimming set counts them
// (categories Zs, Zl, Zp, U+0009-U+000D and U+0085).
[[nodiscard]] bool isWhiteSpaceOrNewline(char32_t scalar) noexcept;
[[nodiscard]] bool isLineBreak(char32_t scalar) noexcept;
// Removes white space and line breaks from both ends (invalid UTF-8 comes back unchanged).
[[nodiscard]] std::string trimWhiteSpaceAndNewlines(std::string_view text);
// True when the text is empty or only white space and line breaks.
[[nodiscard]] bool isBlank(std::string_view text);

// Extended grapheme clusters; nothing for invalid UTF-8.
[[nodiscard]] std::optional<std::size_t> graphemeCount(std::string_view text);
// The first scalar of each extended grapheme cluster, in order (one per user-perceived
// character); nothing for invalid UTF-8.
[[nodiscard]] std::optional<std::u32string> graphemeLeadScalars(std::string_view text);
// Length in UTF-16 code units; nothing for invalid UTF-8.
[[nodiscard]] std::optional<std::size_t> utf16Length(std::string_view text);
// Simple per-scalar lower-casing (ASCII and beyond); invalid UTF-8 comes back unchanged.
[[nodiscard]] std::string lowercased(std::string_view text);
// ASCII-only lower-casing, for names compared byte-wise.
[[nodiscard]] std::string asciiLowercased(std::string_view text);

// The length in bytes of the line break starting at `p` in valid UTF-8 text (LF, CR, CRLF, VT,
// FF, U+0085, U+2028, U+2029), or 0: the breaks a ledger listing splits at "with any line ending".
[[nodiscard]] std::size_t lineBreakLength(const char* p, const char* end) noexcept;
// True when the text holds one of those breaks.
[[nodiscard]] bool holdsLineBreak(std::string_view text) noexcept;
// Calls `line` with each non-empty piece between line breaks, in order, until it returns false.
template <class F>
void forEachLine(std::string_view text, F&& line) {
    const char* const end = text.data() + text.size();
    const char* start = text.data();
    for (const char* p = start; p < end;) {
        const std::size_t length = lineBreakLength(p, end);
        if (length == 0) {
            ++p;
            continue;
        }
        if (p > start && !line(std::string_view(start, static_cast<std::size_t>(p - start)))) return;
        p += length;
        start = p;
    }
    if (end > start) (void)line(std::string_view(start, static_cast<std::size_t>(end - start)));
}
// The non-empty pieces of the text between line breaks, in order.
[[nodiscard]] std::vector<std::string_view> lines(std::string_view text);

} // namespace tavrix::unicode
