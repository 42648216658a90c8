#pragma once
// The lexical pieces of standard JSON (RFC 8259) shared by the strict scanner, the strict pull
// reader and the platform writer, so that every one of them draws the same lines: blanks,
// bytes a string holds as they are, UTF-8 sequences and the number grammar. Runs of plain
// bytes are skipped eight at a time. Stateless.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "json/JSONStringDecoding.hpp"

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

// How many bytes at the start of [p, end) are plain string bytes.
inline std::size_t plainRun(const char* p, const char* end) noexcept {
    using namespace detail;
    const char* q = p;
#if defined(__SSE2__)
    // The position of the first byte that ends the run comes straight from the chunk's mask,
    // so short strings (most keys) cost one chunk and no byte loop.
    while (end - q >= 16) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        // Signed: bytes from 0x80 up are negative, below 0x20 like the control characters.
        const __m128i stop = _mm_or_si128(_mm_cmplt_epi8(c, _mm_set1_epi8(0x20)),
                                          _mm_or_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('"')),
                                                       _mm_cmpeq_epi8(c, _mm_set1_epi8('\\'))));
        const int mask = _mm_movemask_epi8(stop);
        if (mask != 0) return static_cast<std::size_t>(q - p) + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        q += 16;
    }
#else
    while (end - q >= 16) {
        const Chunk c = load(q);
        // Unsigned: bytes from 0x80 up compare above 0x7F.
        if (any((c < 0x20) | (c > 0x7F) | (c == '"') | (c == '\\'))) break;
        q += 16;
    }
#endif
    while (q < end && isPlainStringByte(static_cast<unsigned char>(*q))) ++q;
    return static_cast<std::size_t>(q - p);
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

// Length of the well-formed UTF-8 sequence at p (whose first byte is >= 0x80), or 0.
std::size_t utf8Length(const char* p, const char* end) noexcept;

// Length of the JSON number token at p, or 0 when the grammar refuses it or its value would
// not be a finite double (an underflow to zero is accepted). `integer` is set when the token
// has neither fraction nor exponent.
std::size_t number(const char* p, const char* end, bool* integer = nullptr) noexcept;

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
