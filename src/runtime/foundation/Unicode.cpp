/*
 * Validates, decodes, normalises, classifies and cuts UTF-8 text, with utf8proc supplying the
 * Unicode tables. The grapheme and UTF-16 functions first turn the text into scalars through
 * decode(), while validation, trimming, lower-casing and line splitting walk the bytes directly.
 * For invalid UTF-8, decode(), nfc() and the counting functions return no value, whereas trimming
 * and lower-casing hand the input back unchanged. The functions keep no state between calls apart
 * from one regex built on first use.
 */
#include "runtime/foundation/Unicode.hpp"

#include "runtime/foundation/Regex.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utf8proc.h>

namespace tavrix::unicode {

namespace {
const utf8proc_uint8_t* bytesOf(std::string_view text) {
    return reinterpret_cast<const utf8proc_uint8_t*>(text.data());
}

// Calls `visit` for each scalar of `text`; false as soon as the bytes are not valid UTF-8.
template <class Visit>
bool forEachScalar(std::string_view text, Visit&& visit) {
    const auto* p = bytesOf(text);
    utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(text.size());
    while (remaining > 0) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(p, remaining, &cp);
        // utf8proc_iterate returns a negative code for malformed, overlong, surrogate or truncated
        // sequences. Scalars before the bad bytes have already been visited, so a caller must
        // discard what it gathered when this returns false.
        if (n <= 0 || cp < 0) {
            return false;
        }
        visit(static_cast<char32_t>(cp));
        p += n;
        remaining -= n;
    }
    return true;
}

} // namespace

std::optional<std::u32string> decode(std::string_view text) {
    std::u32string out;
    // A scalar takes at least one byte, so the byte count is an upper bound and the string never
    // regrows.
    out.reserve(text.size());
    if (!forEachScalar(text, [&](char32_t c) { out.push_back(c); })) {
        return std::nullopt;
    }
    return out;
}

// Gives the same verdict as decode() without building a string: runs of ASCII are skipped in
// blocks, and only bytes from 0x80 up reach utf8proc.
bool isValidUtf8(std::string_view text) noexcept {
    const auto* p = bytesOf(text);
    const auto* const end = p + text.size();
    while (p < end) {
        // ASCII needs no decoding: thirty-two bytes at a time while it lasts, then eight.
        if (end - p >= 32) {
            std::uint64_t words[4];
            std::memcpy(words, p, sizeof words);
            // An ASCII byte has its top bit clear, so OR-ing the words and masking the top bit of
            // each byte tests 32 bytes at once. One byte such as 0xC3 anywhere in the block makes
            // the result non-zero and sends the loop to the smaller steps below.
            if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) == 0) {
                p += 32;
                continue;
            }
        }
        std::uint64_t word = 0;
        // memcpy makes the load valid at any alignment, and the length test comes first so that it
        // never reads past the end.
        if (end - p >= 8 && (std::memcpy(&word, p, sizeof word), (word & 0x8080808080808080ULL) == 0)) {
            p += 8;
            continue;
        }
        if (*p < 0x80) {
            ++p;
            continue;
        }
        utf8proc_int32_t cp = 0;
        // Passing the bytes that are left makes a sequence cut off by the end of the text fail
        // instead of being read beyond it.
        const utf8proc_ssize_t n = utf8proc_iterate(p, end - p, &cp);
        if (n <= 0 || cp < 0) return false;
        p += n;
    }
    return true;
}

std::string encode(char32_t scalar) {
    utf8proc_uint8_t buffer[4];
    // Writes one to four bytes and returns how many, so the buffer needs no terminator. A value
    // above U+10FFFF yields 0 and therefore an empty string.
    const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(scalar), buffer);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

std::string encode(std::u32string_view scalars) {
    std::string out;
    // Only a lower bound, exact for ASCII; other scalars take two to four bytes and may make the
    // string grow.
    out.reserve(scalars.size());
    for (char32_t c : scalars) {
        out += encode(c);
    }
    return out;
}

std::optional<std::string> nfc(std::string_view text) {
    if (!isValidUtf8(text)) {
        return std::nullopt;
    }
    utf8proc_uint8_t* result = nullptr;
    // The explicit length keeps embedded NUL bytes as part of the text. Composition joins a base
    // and its mark: "e" followed by U+0301 (65 CC 81) becomes U+00E9 (C3 A9).
    const utf8proc_ssize_t n = utf8proc_map(bytesOf(text), static_cast<utf8proc_ssize_t>(text.size()), &result,
                                            static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (n < 0) {
        return std::nullopt;
    }
    // utf8proc_map allocates the result with malloc, so it must go back through free. Taking
    // ownership before the copy releases it even if building the string throws.
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(result, &std::free);
    return std::string(reinterpret_cast<const char*>(result), static_cast<std::size_t>(n));
}

// Tests run from cheapest to dearest: equal bytes, then two ASCII texts, and only then two
// normalisations. "e" with U+0301 and the single scalar U+00E9 differ in bytes but compare equal
// here.
bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const auto isASCII = [](std::string_view text) {
        for (const char c : text) {
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        }
        return true;
    };
    // ASCII text is its own NFC form.
    if (isASCII(a) && isASCII(b)) return false;
    const auto left = nfc(a);
    const auto right = nfc(b);
    // Invalid UTF-8 on either side gives false, because byte-equal texts have already returned
    // true above.
    return left && right && *left == *right;
}

bool canonicallyEqualLists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t index = 0; index < a.size(); ++index) {
        if (!canonicallyEqual(a[index], b[index])) return false;
    }
    return true;
}

bool isLetterOrNumber(char32_t scalar) {
    if (scalar < 0x80) {
        return (scalar >= U'0' && scalar <= U'9') || (scalar >= U'a' && scalar <= U'z') ||
               (scalar >= U'A' && scalar <= U'Z');
    }
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(scalar));
    // Every letter category is Alphabetic, and every N category is a number.
    if (category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO) return true;
    if (category >= UTF8PROC_CATEGORY_ND && category <= UTF8PROC_CATEGORY_NO) return true;
    // Unassigned code points and surrogates stop here. A surrogate has no valid UTF-8 form, so it
    // must not reach the regex as encoded text.
    if (category == UTF8PROC_CATEGORY_CN || category == UTF8PROC_CATEGORY_CS) return false;
    // The rest is Alphabetic only through Other_Alphabetic (vowel signs, circled letters):
    // utf8proc has no such property, PCRE2 does.
    static const Regex alphabetic("^\\p{Alphabetic}$");
    // The pattern is anchored at both ends and the subject is exactly one scalar, so a match
    // speaks for that scalar alone.
    return alphabetic.matches(encode(scalar));
}

std::string_view generalCategory(char32_t scalar) noexcept {
    const char* name = utf8proc_category_string(static_cast<utf8proc_int32_t>(scalar));
    // The names are static strings inside utf8proc, so the returned view stays valid after the
    // call.
    return name != nullptr ? std::string_view(name) : std::string_view("Cn");
}

bool isControlOrFormat(char32_t scalar) noexcept {
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(scalar));
    return category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF;
}

// Needs no table lookup. The range ending at U+200A leaves out the zero width space U+200B, which
// is a format character.
bool isWhiteSpace(char32_t c) noexcept {
    // The White_Space property is a small fixed set.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The range starts at U+000A, so a tab is white space but not a line break. CR and LF each count
// on their own here; lineBreakLength() is what joins them into one break.
bool isLineBreak(char32_t c) noexcept { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool isWhiteSpaceOrNewline(char32_t c) noexcept {
    // These are control characters (category Cc), so the separator categories tested below would
    // miss them.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) {
        return true;
    }
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

namespace {

// The bytes of `text` from its first scalar that is not white space or a line break to the end
// of its last such scalar (empty when there is none), in one pass over the bytes and without
// decoding into a copy; nothing for invalid UTF-8. Valid UTF-8 has one encoding per scalar, so
// the cut bytes are the trimmed scalars encoded again. With `stopAtContent` the scan ends at the
// first such scalar, which answers blankness; only emptiness of the result is meaningful then.
std::optional<std::string_view> contentSpan(std::string_view text, bool stopAtContent) {
    const auto* const start = bytesOf(text);
    const auto* p = start;
    const auto* const end = p + text.size();
    // The text's size serves as "nothing found yet", since a real offset is always smaller.
    std::size_t first = text.size();
    std::size_t last = 0;
    while (p < end) {
        const std::size_t at = static_cast<std::size_t>(p - start);
        char32_t scalar = *p;
        std::size_t length = 1;
        if (scalar >= 0x80) {
            utf8proc_int32_t cp = 0;
            const utf8proc_ssize_t n = utf8proc_iterate(p, end - p, &cp);
            if (n <= 0 || cp < 0) return std::nullopt;
            scalar = static_cast<char32_t>(cp);
            length = static_cast<std::size_t>(n);
        }
        p += length;
        // In ASCII the set is U+0009-U+000D and the space.
        const bool blank =
            scalar < 0x80 ? (scalar == 0x20 || (scalar >= 0x09 && scalar <= 0x0D)) : isWhiteSpaceOrNewline(scalar);
        if (blank) continue;
        if (first == text.size()) first = at;
        // Moves forward with each non-blank scalar, so blanks between words stay inside the span.
        // For " a b\n", first is 1 and last ends at 4, which gives the three bytes "a b".
        last = at + length;
        if (stopAtContent) break;
    }
    if (first == text.size()) return std::string_view();
    return text.substr(first, last - first);
}

} // namespace

std::string trimWhiteSpaceAndNewlines(std::string_view text) {
    const std::optional<std::string_view> content = contentSpan(text, false);
    // No span means invalid UTF-8, and the text is then copied whole.
    return std::string(content ? *content : text);
}

// Blank only when every scalar is white space or a line break: invalid UTF-8 (never trimmed)
// is blank only when empty.
bool isBlank(std::string_view text) {
    if (text.empty()) return true;
    // Stopping at the first non-blank scalar leaves the bytes after it unchecked, which cannot
    // change the answer: the text is already not blank.
    const std::optional<std::string_view> content = contentSpan(text, true);
    return content && content->empty();
}

std::optional<std::u32string> graphemeLeadScalars(std::string_view text) {
    auto scalars = decode(text);
    if (!scalars) {
        return std::nullopt;
    }
    std::u32string leads;
    // The state must be carried from pair to pair because some boundaries depend on more than two
    // neighbours. Four regional indicators in a row form two flags, which a test of each pair
    // alone could not tell.
    utf8proc_int32_t state = 0;
    for (std::size_t i = 0; i < scalars->size(); ++i) {
        // The first scalar has no predecessor and always opens a cluster. For "e", U+0301, "x"
        // there is no break before the mark, so the leads are "e" and "x".
        if (i == 0 || utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>((*scalars)[i - 1]),
                                                       static_cast<utf8proc_int32_t>((*scalars)[i]), &state)) {
            leads.push_back((*scalars)[i]);
        }
    }
    return leads;
}

std::optional<std::size_t> graphemeCount(std::string_view text) {
    auto scalars = decode(text);
    if (!scalars) {
        return std::nullopt;
    }
    if (scalars->empty()) {
        return 0;
    }
    // The first scalar opens a cluster without a test, so counting starts at one and the loop at
    // the second scalar. Empty text has to return before this.
    std::size_t count = 1;
    utf8proc_int32_t state = 0;
    for (std::size_t i = 1; i < scalars->size(); ++i) {
        if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>((*scalars)[i - 1]),
                                             static_cast<utf8proc_int32_t>((*scalars)[i]), &state)) {
            ++count;
        }
    }
    return count;
}

std::optional<std::size_t> utf16Length(std::string_view text) {
    auto scalars = decode(text);
    if (!scalars) {
        return std::nullopt;
    }
    std::size_t length = 0;
    for (char32_t c : *scalars) {
        // Scalars beyond U+FFFF need a surrogate pair: "a" followed by U+1F600 has length 3.
        length += c > 0xFFFF ? 2 : 1;
    }
    return length;
}

std::string lowercased(std::string_view text) {
    // Checking the whole text first lets the loop below use each decoded length without testing
    // for errors.
    if (!isValidUtf8(text)) {
        return std::string(text);
    }
    // ASCII bytes in place; only the other scalars go through the case table.
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            const auto c = static_cast<char>(*p);
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            ++p;
            continue;
        }
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(p, end - p, &cp);
        utf8proc_uint8_t buffer[4];
        // The mapping is one scalar to one scalar, but the encoded length may change: the Kelvin
        // sign U+212A takes three bytes and its lower case "k" one. The output is therefore
        // appended, not written in place.
        const utf8proc_ssize_t written = utf8proc_encode_char(utf8proc_tolower(cp), buffer);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(written));
        p += n;
    }
    return out;
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Needs p < end, since the first byte is read without a check; later bytes are read only after a
// bounds test.
std::size_t lineBreakLength(const char* p, const char* end) noexcept {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '\n' || c == '\v' || c == '\f') return 1;
    // CRLF counts as one break of two bytes, so it does not produce an empty line between its
    // halves.
    if (c == '\r') return (p + 1 < end && p[1] == '\n') ? 2 : 1;
    // U+0085 is C2 85 in UTF-8, while U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    if (c == 0xC2 && p + 1 < end && static_cast<unsigned char>(p[1]) == 0x85) return 2;
    if (c == 0xE2 && p + 2 < end && static_cast<unsigned char>(p[1]) == 0x80 &&
        (static_cast<unsigned char>(p[2]) == 0xA8 || static_cast<unsigned char>(p[2]) == 0xA9)) {
        return 3;
    }
    return 0;
}

bool holdsLineBreak(std::string_view text) noexcept {
    const char* const end = text.data() + text.size();
    // Stepping byte by byte is enough: in valid UTF-8 the bytes that start a break never occur as
    // continuation bytes of another scalar.
    for (const char* p = text.data(); p < end; ++p) {
        if (lineBreakLength(p, end) != 0) return true;
    }
    return false;
}

// The pieces point into the caller's text, which must outlive them. "a\r\n\nb" gives "a" and "b",
// as empty pieces are dropped.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> pieces;
    forEachLine(text, [&](std::string_view piece) {
        pieces.push_back(piece);
        // Returning true asks forEachLine() to go on to the next piece.
        return true;
    });
    return pieces;
}

} // namespace tavrix::unicode
