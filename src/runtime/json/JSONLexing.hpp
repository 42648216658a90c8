#pragma once
// The lexical pieces of standard JSON (RFC 8259) shared by the strict scanner, the strict pull
// reader and the platform writer, so that every one of them draws the same lines: blanks,
// bytes a string holds as they are, UTF-8 sequences and the number grammar. Runs of plain
// bytes are skipped eight at a time. Stateless.

#include "runtime/json/JSONStringDecoding.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrix::JSONLexing {

constexpr bool isBlank(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
constexpr bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// A byte a JSON string holds as it is: printable ASCII other than '"' and '\\'.
constexpr bool isPlainStringByte(unsigned char c) noexcept { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

namespace detail {

// Sixteen bytes compared at once: GCC vector extensions, lowered to the target's SIMD
// instructions (SSE2 on x86-64, NEON on arm64).
using Chunk = unsigned char __attribute__((vector_size(16), aligned(1)));
using Mask = long long __attribute__((vector_size(16)));

inline Chunk load(const char* p) noexcept {
    Chunk chunk;
    std::memcpy(&chunk, p, sizeof chunk);
    return chunk;
}

// True when any lane of a comparison result is set.
template <class Flags>
inline bool any(Flags flags) noexcept {
    static_assert(sizeof(Flags) == sizeof(Mask));
    Mask mask;
    std::memcpy(&mask, &flags, sizeof mask);
    return (mask[0] | mask[1]) != 0;
}

} // namespace detail

// The bytes of an eight-byte word that end a plain run (controls, '"', '\\' and bytes from
// 0x80 up), each marked by its top bit. Exact per byte: no carry crosses from one byte into
// the next, so the lowest mark is the first such byte.
constexpr std::uint64_t plainStops(std::uint64_t word) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t tops = 0x8080808080808080ULL;
    constexpr std::uint64_t lows = 0x7F7F7F7F7F7F7F7FULL;
    const std::uint64_t low = word & lows;
    const std::uint64_t quote = low ^ (ones * '"');
    const std::uint64_t backslash = low ^ (ones * '\\');
    const std::uint64_t atLeastSpace = low + ones * 0x60;
    const std::uint64_t isQuote = ~((quote + lows) | quote);
    const std::uint64_t isBackslash = ~((backslash + lows) | backslash);
    return (word | ~atLeastSpace | isQuote | isBackslash) & tops;
}

namespace detail {

inline std::uint64_t load8(const char* p) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Index of the first marked byte of a non-zero mark word (little-endian byte order).
inline std::size_t firstMarked(std::uint64_t marks) noexcept {
    const int bit = std::endian::native == std::endian::little ? __builtin_ctzll(marks) : __builtin_clzll(marks);
    return static_cast<std::size_t>(bit) / 8;
}

// The marks without those of the word's first `skipped` bytes.
inline std::uint64_t marksFrom(std::uint64_t marks, std::size_t skipped) noexcept {
    if (skipped == 0) return marks;
    if constexpr (std::endian::native == std::endian::little)
        return marks & (~0ULL << (8 * skipped));
    else
        return marks & (~0ULL >> (8 * skipped));
}

} // namespace detail

// One bit per byte of the sixteen at `at` (lowest bit first) for the bytes that end a plain
// run: controls, '"', '\\' and bytes from 0x80 up.
[[gnu::always_inline]] inline unsigned chunkStops(const char* at) noexcept {
#if defined(__SSE2__)
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // Signed: bytes from 0x80 up are negative, below 0x20 like the control characters.
    const __m128i stop =
        _mm_or_si128(_mm_cmplt_epi8(c, _mm_set1_epi8(0x20)),
                     _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('"')), _mm_cmpeq_epi8(c, _mm_set1_epi8('\\'))));
    return static_cast<unsigned>(_mm_movemask_epi8(stop));
#else
    unsigned mask = 0;
    for (unsigned k = 0; k < 16; ++k) {
        if (!isPlainStringByte(static_cast<unsigned char>(at[k]))) mask |= 1u << k;
    }
    return mask;
#endif
}

// How many bytes at the start of [p, end) are plain string bytes. Reads nothing outside
// [p, end): a tail shorter than a chunk is read as a chunk ending at `end` when the range
// is long enough, with the bytes before the tail left out.
[[gnu::always_inline]] inline std::size_t plainRun(const char* p, const char* end) noexcept {
    using namespace detail;
    const char* q = p;
    const auto length = static_cast<std::size_t>(end - p);
    // The position of the first byte that ends the run comes straight from the chunk's mask.
    while (end - q >= 16) {
        const unsigned mask = chunkStops(q);
        if (mask != 0) return static_cast<std::size_t>(q - p) + static_cast<std::size_t>(__builtin_ctz(mask));
        q += 16;
    }
    if (q == end) return length;
    if (length >= 16) {
        const auto skipped = static_cast<unsigned>(16 - (end - q));
        const unsigned mask = chunkStops(end - 16) & (0xFFFFu << skipped);
        if (mask == 0) return length;
        return length - 16 + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    if (end - q >= 8) {
        const std::uint64_t marks = plainStops(load8(q));
        if (marks != 0) return static_cast<std::size_t>(q - p) + firstMarked(marks);
        q += 8;
        if (q == end) return length;
    }
    if (length >= 8) {
        const auto skipped = static_cast<std::size_t>(8 - (end - q));
        const std::uint64_t marks = marksFrom(plainStops(load8(end - 8)), skipped);
        if (marks == 0) return length;
        return length - 8 + firstMarked(marks);
    }
    if (length == 0) return 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Fewer than eight bytes, gathered into one word from loads inside the range: two
        // overlapping four-byte loads, or the first, middle and last byte. Bytes loaded twice
        // land on themselves; the word's bytes past the range are left out of the marks.
        std::uint64_t word = 0;
        if (length >= 4) {
            std::uint32_t first;
            std::uint32_t last;
            std::memcpy(&first, p, sizeof first);
            std::memcpy(&last, end - 4, sizeof last);
            word = first | (std::uint64_t{last} << (8 * (length - 4)));
        } else {
            const auto byte = [&](std::size_t k) { return std::uint64_t{static_cast<unsigned char>(p[k])} << (8 * k); };
            word = byte(0) | byte(length / 2) | byte(length - 1);
        }
        const std::uint64_t marks = plainStops(word) & ((std::uint64_t{1} << (8 * length)) - 1);
        return marks == 0 ? length : firstMarked(marks);
    } else {
        while (q < end && isPlainStringByte(static_cast<unsigned char>(*q)))
            ++q;
        return static_cast<std::size_t>(q - p);
    }
}

// How many bytes at the start of [p, end) a writer copies as they are: all but control
// characters, '"' and '\\'.
inline std::size_t verbatimRun(const char* p, const char* end) noexcept {
    using namespace detail;
    const char* q = p;
    while (end - q >= 16) {
        const Chunk c = load(q);
        if (any((c < 0x20) | (c == '"') | (c == '\\'))) break;
        q += 16;
    }
    while (q < end) {
        const auto c = static_cast<unsigned char>(*q);
        if (c < 0x20 || c == '"' || c == '\\') break;
        ++q;
    }
    return static_cast<std::size_t>(q - p);
}

// Copies fewer than sixteen bytes with at most two overlapping moves of a fixed width,
// which the compiler keeps inline where a call to memcpy of a variable size is not.
[[gnu::always_inline]] inline void copyShort(char* out, const char* from, std::size_t size) noexcept {
    const auto move = [&]<std::size_t width>(std::integral_constant<std::size_t, width>) {
        char head[width];
        char tail[width];
        std::memcpy(head, from, width);
        std::memcpy(tail, from + size - width, width);
        std::memcpy(out, head, width);
        std::memcpy(out + size - width, tail, width);
    };
    if (size >= 8)
        move(std::integral_constant<std::size_t, 8>{});
    else if (size >= 4)
        move(std::integral_constant<std::size_t, 4>{});
    else if (size >= 2)
        move(std::integral_constant<std::size_t, 2>{});
    else if (size == 1)
        *out = *from;
}

// Length of the well-formed UTF-8 sequence at p (whose first byte is >= 0x80), or 0.
[[gnu::always_inline]] inline std::size_t utf8Length(const char* p, const char* end) noexcept {
    const auto byte = [&](std::ptrdiff_t k) { return static_cast<unsigned char>(p[k]); };
    const auto continuation = [&](std::ptrdiff_t k) { return k < end - p && (byte(k) & 0xC0) == 0x80; };
    const unsigned char lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2)) return 0;
        if (lead == 0xE0 && byte(1) < 0xA0) return 0;
        if (lead == 0xED && byte(1) > 0x9F) return 0;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
        if (lead == 0xF0 && byte(1) < 0x90) return 0;
        if (lead == 0xF4 && byte(1) > 0x8F) return 0;
        return 4;
    }
    return 0;
}

// What a string writer does with each byte that ends a plain run: `escapeUTF8` checks and
// copies the sequence it starts, `escapeHex` writes it as \u00xx, and any other entry is the
// letter written after a backslash. Plain bytes have 0.
inline constexpr char escapeUTF8 = 1;
inline constexpr char escapeHex = 2;
inline constexpr auto escapeActions = [] {
    std::array<char, 256> actions{};
    for (int c = 0; c < 0x20; ++c)
        actions[c] = escapeHex;
    for (int c = 0x80; c < 0x100; ++c)
        actions[c] = escapeUTF8;
    actions['"'] = '"';
    actions['\\'] = '\\';
    actions['\b'] = 'b';
    actions['\t'] = 't';
    actions['\n'] = 'n';
    actions['\f'] = 'f';
    actions['\r'] = 'r';
    return actions;
}();

// Writes the escaped form of the byte at p, one that ends a plain run, or the UTF-8 sequence it
// starts, and moves `out` and `p` past it; false when the sequence is not well formed. The room
// at `out` holds six bytes for every byte left in [p, end).
[[gnu::always_inline]] inline bool writeEscape(char*& out, const char*& p, const char* end) noexcept {
    static constexpr char hex[] = "0123456789abcdef";
    const auto c = static_cast<unsigned char>(*p);
    const char action = escapeActions[c];
    if (action == escapeUTF8) {
        const std::size_t length = utf8Length(p, end);
        if (length == 0) return false;
        std::memcpy(out, p, 4 <= end - p ? 4 : length);
        out += length;
        p += length;
        return true;
    }
    if (action == escapeHex) {
        const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0x0F]};
        std::memcpy(out, escape, sizeof escape);
        out += sizeof escape;
    } else {
        out[0] = '\\';
        out[1] = action;
        out += 2;
    }
    ++p;
    return true;
}

// Length of the JSON number token at p, or 0 when the grammar refuses it or its value would
// not be a finite double (an underflow to zero is accepted). `integer` is set when the token
// has neither fraction nor exponent.
std::size_t number(const char* p, const char* end, bool* integer = nullptr) noexcept;

// The line and the column (from 1, the column in characters) of the byte at `offset` of `text`.
struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 1;
};
[[nodiscard]] TextPosition textPosition(std::string_view text, std::size_t offset) noexcept;

// A JSON reader's refusal of `text`, worded in Korean for a person: the line and the column
// (from 1, in characters) of the byte count `position` at which the reader stopped (as the JSON
// library reports it), and what was wrong there, read from the library's own message.
[[nodiscard]] std::string syntaxErrorText(std::string_view text, std::size_t position, std::string_view readerMessage);

// The first byte of a JSON text after a UTF-8 byte order mark and blanks, or '\0' when there is
// none: what kind of value the top level is, without reading the rest.
inline char firstSignificantByte(std::string_view text) noexcept {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    for (const char c : text) {
        if (!isBlank(c)) return c;
    }
    return '\0';
}

// What `stringContent` answers for a token that is not a well-formed string.
constexpr std::size_t refusedString = static_cast<std::size_t>(-1);

// The length of a string token's content, from p (just past the opening quote) to the closing
// quote, with every escape and UTF-8 sequence checked and control characters refused;
// `escaped` is set when the content holds an escape. `refusedString` when the token is not a
// well-formed string, an unclosed one included.
inline std::size_t stringContent(const char* p, const char* end, bool& escaped) noexcept {
    const char* q = p;
    while (true) {
        q += plainRun(q, end);
        if (q >= end) return refusedString;
        const auto c = static_cast<unsigned char>(*q);
        if (c == '"') return static_cast<std::size_t>(q - p);
        std::size_t length = 0;
        if (c == '\\') {
            length = JSONStringDecoding::escape(std::string_view(q, static_cast<std::size_t>(end - q)));
            escaped = true;
        } else if (c >= 0x80) {
            length = utf8Length(q, end);
        }
        if (length == 0) return refusedString;
        q += length;
    }
}

} // namespace tavrix::JSONLexing
