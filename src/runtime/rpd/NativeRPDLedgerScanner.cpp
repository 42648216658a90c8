/*
 * Parses one ledger entry in a single forward pass, with no intermediate tree. A Cursor holds the
 * text and a position and supplies the token and container readers. Below it, each record type has
 * a function that hands `Cursor::object` a lambda choosing a reader by key; `entry` starts the
 * chain and `response` leads to the nested records. Every record keeps its own `seen` bits, which
 * refuse a repeated known member at once and, after the closing brace, show whether the required
 * ones came. Failure is a plain false passed up through all levels, and `entry` moves the caller's
 * position only after everything has succeeded.
 */
#include "runtime/rpd/NativeRPDLedgerScanner.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavrix::NativeRPDLedgerScanner {

namespace {

using Entry = NativeRPDLLMRuntime::Entry;

// Depth counts from 0, and a container at depth 16 is refused, so 0 to 15 may open and the
// recursion in `skip` stays bounded. The entry is at 0, its response at 1, a receipt at 2, and an
// array under an ignored receipt member at 3.
constexpr std::size_t maximumNesting = 16;

// The bytes a string is read through directly: printable ASCII but the quote and the backslash.
constexpr auto plain = [] {
    // Zero initialisation leaves bytes below 0x20 and from 0x80 up false. 0x7F is inside the loop
    // and counts as plain, which agrees with both block tests below; the three must accept the
    // same set.
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c)
        table[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return table;
}();

#if !defined(__SSE2__)
// The multiplication copies `byte` into all eight positions without carries: 0x22 gives
// 0x2222222222222222.
constexpr std::uint64_t everyByte(std::uint8_t byte) noexcept { return 0x0101010101010101ull * byte; }

// True when some byte of `word` is zero.
constexpr bool hasZeroByte(std::uint64_t word) noexcept {
    // Subtracting 1 turns a zero byte into 0xFF, and `~word` drops bytes whose high bit was set
    // beforehand. A borrow can also flag a 0x01 directly above a zero byte, but only when a zero
    // exists, so the yes or no answer stays right.
    return ((word - everyByte(0x01)) & ~word & everyByte(0x80)) != 0;
}

// True when all eight bytes of `word` are plain. Once no byte has its high bit set, adding 0x60
// to each carries into no other byte, and sets a byte's high bit exactly when it is 0x20 or more.
constexpr bool allPlain(std::uint64_t word) noexcept {
    // The high-bit test must come first, as the sum relies on it. At the edges, 0x1F + 0x60 = 0x7F
    // leaves the high bit clear, 0x20 + 0x60 = 0x80 sets it, and 0x7F + 0x60 = 0xDF still fits the
    // byte. The XOR turns a quote or backslash into zero for `hasZeroByte` to find.
    return (word & everyByte(0x80)) == 0 && ((word + everyByte(0x60)) & everyByte(0x80)) == everyByte(0x80) &&
           !hasZeroByte(word ^ everyByte('"')) && !hasZeroByte(word ^ everyByte('\\'));
}
#endif

// The end of the run of plain bytes starting at `data[at]`, at most `size`.
std::size_t plainRun(const char* data, std::size_t at, std::size_t size) noexcept {
#if defined(__SSE2__)
    // Sixteen bytes at a time: a quote, a backslash, or a byte below 0x20 or above 0x7F (both
    // below 0x20 as signed bytes) ends the run.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    // A block is loaded only when 16 whole bytes remain, so no read passes `size`; a shorter tail
    // goes to the byte loop.
    while (at + 16 <= size) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                          _mm_cmplt_epi8(bytes, space));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        // Bit i of the mask stands for byte i, so the lowest set bit is the first stop: a quote in
        // the fourth byte gives mask bit 3 and returns `at + 3`. The zero test is needed because
        // `__builtin_ctz(0)` is undefined.
        if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(mask));
        at += 16;
    }
#else
    // Eight bytes at a time while all are plain.
    while (at + 8 <= size) {
        std::uint64_t word = 0;
        // memcpy reads the word at any alignment.
        std::memcpy(&word, data + at, sizeof word);
        // The word test tells only that a stop is somewhere inside. The byte loop then finds the
        // exact place, so the machine's byte order does not matter.
        if (!allPlain(word)) break;
        at += 8;
    }
#endif
    // The cast keeps the index within 0 to 255 where char is signed; a byte such as 0xC3 would
    // otherwise index below the table.
    while (at < size && plain[static_cast<unsigned char>(data[at])])
        ++at;
    return at;
}

bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Marks `bit` in `seen`; false when it was marked already (a duplicated member).
bool once(std::uint32_t& seen, std::uint32_t bit) noexcept {
    // The bits belong to one record, so each key there needs a bit of its own; two keys sharing
    // one would make the second look like a duplicate.
    if ((seen & bit) != 0) return false;
    seen |= bit;
    return true;
}

// Every reader returns false to give up; the position is then of no further use.
class Cursor {
  public:
    // The text is viewed, not copied, and must outlive the cursor and every view `string` hands
    // out.
    Cursor(std::string_view text, std::size_t at) noexcept : text_(text), at_(at) {}

    [[nodiscard]] std::size_t at() const noexcept { return at_; }

    // Blanks are passed even when `c` does not follow. That is harmless between tokens and lets
    // `take(',')` fail and `take('}')` then try the same spot.
    bool take(char c) noexcept {
        at_ = skipBlanks(text_, at_);
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // A string without escapes, of printable ASCII only; `out` views its contents.
    bool string(std::string_view& out) noexcept {
        if (!take('"')) return false;
        const std::size_t start = at_;
        const char* const data = text_.data();
        // The run stops at a quote, a backslash, another refused byte or the end, and only the
        // quote is accepted, so an escape gives up here. For `"ab"` at 0, `start` is 1, the run
        // ends at 3, the view has 2 bytes and the position becomes 4.
        std::size_t at = plainRun(data, at_, text_.size());
        if (at == text_.size() || data[at] != '"') return false;
        out = text_.substr(start, at - start);
        at_ = at + 1;
        return true;
    }

    bool null() noexcept {
        at_ = skipBlanks(text_, at_);
        // `substr` clamps its length, so a cut-off `nul` merely compares unequal. What follows the
        // word is left to the caller's next `take`: `nullx` passes here and fails there.
        if (text_.substr(at_, 4) != "null") return false;
        at_ += 4;
        return true;
    }

    // Looks without consuming, so a reader can choose between null and a value before committing
    // to either.
    bool isNext(char c) noexcept {
        at_ = skipBlanks(text_, at_);
        return at_ < text_.size() && text_[at_] == c;
    }

    // A JSON number as the general reader gives it as a double: an integer text that fits 64
    // bits as that integer converted, any other as the nearest double; refused when not finite.
    bool number(double& out) noexcept {
        at_ = skipBlanks(text_, at_);
        const std::size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-') ++at_;
        if (at_ >= text_.size() || !isDigit(text_[at_])) return false;
        // A leading zero stands alone: in `01` the 1 stays unread, and the caller's next `take` of
        // a comma or closing bracket fails on it.
        if (text_[at_] == '0') {
            ++at_;
        } else {
            while (at_ < text_.size() && isDigit(text_[at_]))
                ++at_;
        }
        // Goes by spelling, not value: `1.0` and `1e2` are whole numbers but take the double path.
        bool integer = true;
        if (at_ < text_.size() && text_[at_] == '.') {
            integer = false;
            ++at_;
            if (!digits()) return false;
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            integer = false;
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            if (!digits()) return false;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + at_;
        // A minus sign selects the signed type and anything else the unsigned one, covering -2^63
        // to 2^64 - 1. An integer that overflows does not fail here: 18446744073709551616 is one
        // too large for 64 bits and falls through to the double conversion. `-0` becomes integer 0
        // and so loses its sign.
        if (integer) {
            if (*first == '-') {
                std::int64_t value = 0;
                const auto [end, error] = std::from_chars(first, last, value);
                if (error == std::errc() && end == last) {
                    out = static_cast<double>(value);
                    return true;
                }
            } else {
                std::uint64_t value = 0;
                const auto [end, error] = std::from_chars(first, last, value);
                if (error == std::errc() && end == last) {
                    out = static_cast<double>(value);
                    return true;
                }
            }
        }
        double value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        // A text too large for a double, such as `1e400`, is reported as an error and refused, not
        // turned into infinity.
        if (error != std::errc() || end != last || !std::isfinite(value)) return false;
        out = value;
        return true;
    }

    // Any JSON value, checked and dropped.
    bool skip(std::size_t depth) noexcept {
        at_ = skipBlanks(text_, at_);
        if (at_ >= text_.size()) return false;
        std::string_view ignored;
        double number = 0;
        // The first character settles the kind of value. Anything unrecognised goes to the number
        // reader, which refuses it unless a minus or a digit comes first.
        switch (text_[at_]) {
        case '"':
            return string(ignored);
        case '{':
            // Only containers test the depth, so scalars inside the deepest one still pass.
            // Repeated keys are not looked for in skipped objects.
            return object(depth, [&](std::string_view) { return skip(depth + 1); });
        case '[':
            return array(depth, [&] { return skip(depth + 1); });
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            // `this->` is needed because the local `number` hides the method.
            return this->number(number);
        }
    }

    // An object: `member` gets each key and reads its value.
    template <class Member>
    bool object(std::size_t depth, Member&& member) {
        // The empty object is settled before the loop, so the loop can demand a key after every
        // comma: `{"a":1,}` fails when `string` meets the brace. `member` must consume its whole
        // value, or the following `take` fails.
        if (depth >= maximumNesting || !take('{')) return false;
        if (take('}')) return true;
        do {
            std::string_view key;
            if (!string(key) || !take(':') || !member(key)) return false;
        } while (take(','));
        return take('}');
    }

    template <class Element>
    bool array(std::size_t depth, Element&& element) {
        // Follows the same pattern as `object`, with `element` consuming one value per turn;
        // `[1,]` fails because no value follows the comma.
        if (depth >= maximumNesting || !take('[')) return false;
        if (take(']')) return true;
        do {
            if (!element()) return false;
        } while (take(','));
        return take(']');
    }

  private:
    // At least one digit is required, which refuses `1.` and `1e+`.
    bool digits() noexcept {
        const std::size_t start = at_;
        while (at_ < text_.size() && isDigit(text_[at_]))
            ++at_;
        return at_ > start;
    }

    // Does not skip blanks; `skip` has already done so when it calls this.
    bool literal(std::string_view word) noexcept {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    std::string_view text_;
    // Advances only over characters already checked to exist, so it stays within `text_.size()`;
    // the `substr` calls depend on that.
    std::size_t at_;
};

// Member readers: each marks its member seen and reads the value in the type the general
// reader requires (a required member refuses null, an optional one reads null as absent).
bool requiredString(Cursor& cursor, std::uint32_t& seen, std::uint32_t bit, std::string& out) {
    std::string_view text;
    // The duplicate check comes first, so a repeated member fails before `out` is overwritten.
    // Null fails as well, for want of an opening quote.
    if (!once(seen, bit) || !cursor.string(text)) return false;
    out.assign(text);
    return true;
}

bool optionalString(Cursor& cursor, std::uint32_t& seen, std::uint32_t bit, std::optional<std::string>& out) {
    if (!once(seen, bit)) return false;
    // No JSON value but null starts with n, so one character decides; a word such as `nope` then
    // fails in `null`.
    if (cursor.isNext('n')) {
        out.reset();
        return cursor.null();
    }
    std::string_view text;
    if (!cursor.string(text)) return false;
    out.emplace(text);
    return true;
}

bool requiredNumber(Cursor& cursor, std::uint32_t& seen, std::uint32_t bit, double& out) {
    return once(seen, bit) && cursor.number(out);
}

bool optionalNumber(Cursor& cursor, std::uint32_t& seen, std::uint32_t bit, std::optional<double>& out) {
    if (!once(seen, bit)) return false;
    if (cursor.isNext('n')) {
        out.reset();
        return cursor.null();
    }
    // Read into a local so that `out` takes a value only after the number has parsed.
    double value = 0;
    if (!cursor.number(value)) return false;
    out = value;
    return true;
}

bool optionalBoolean(Cursor& cursor, std::uint32_t& seen, std::uint32_t bit, std::optional<bool>& out) {
    if (!once(seen, bit)) return false;
    if (cursor.isNext('n')) {
        out.reset();
        return cursor.null();
    }
    if (cursor.isNext('t')) {
        out = true;
        // `skip` checks the whole word and moves past it, as only its first letter was seen. The
        // depth of 0 plays no part, since a literal opens no container.
        return cursor.skip(0);
    }
    if (cursor.isNext('f')) {
        out = false;
        return cursor.skip(0);
    }
    return false;
}

bool strings(Cursor& cursor, std::size_t depth, std::vector<std::string>& out) {
    out.clear();
    return cursor.array(depth, [&] {
        std::string_view text;
        // Elements are held to strings: a null or a number in the list fails the whole entry.
        if (!cursor.string(text)) return false;
        out.emplace_back(text);
        return true;
    });
}

// An optional record member: null is absent, anything but an object gives up.
template <class Record, class Read>
bool optionalRecord(Cursor& cursor, std::uint32_t& seen, std::uint32_t bit, std::optional<Record>& out, Read&& read) {
    if (!once(seen, bit)) return false;
    if (cursor.isNext('n')) {
        out.reset();
        return cursor.null();
    }
    // `emplace` gives `read` a fresh default record to fill in place. If `read` fails, the record
    // stays half filled.
    return read(out.emplace());
}

bool allSeen(std::uint32_t seen, std::uint32_t required) noexcept { return (seen & required) == required; }

bool receipt(Cursor& cursor, std::size_t depth, NativeRPDLLMReceipt& out) {
    std::uint32_t seen = 0;
    return cursor.object(depth, [&](std::string_view key) {
        if (key == "receipt_id") return requiredString(cursor, seen, 1, out.receipt_id);
        if (key == "operation") return requiredString(cursor, seen, 2, out.operation);
        if (key == "idempotency_key") return requiredString(cursor, seen, 4, out.idempotency_key);
        if (key == "request_digest") return requiredString(cursor, seen, 8, out.request_digest);
        // An unknown member's value sits one level below this object, hence depth + 1. The lambda
        // returns its result unchanged, so malformed ignored data still fails the entry.
        return cursor.skip(depth + 1);
    }) && allSeen(seen, 15);
}

// The bits up to 64 are the required members and add up to 127; 128 and above are optional and
// left out of the final check. A new required member must also be added to that mask.
bool decision(Cursor& cursor, std::size_t depth, NativeRPDDecision& out) {
    std::uint32_t seen = 0;
    return cursor.object(depth, [&](std::string_view key) {
        if (key == "status") return requiredString(cursor, seen, 1, out.status);
        if (key == "decision_then") return requiredString(cursor, seen, 2, out.decision_then);
        if (key == "recognition_score") return requiredNumber(cursor, seen, 4, out.recognition_score);
        if (key == "cue_score") return requiredNumber(cursor, seen, 8, out.cue_score);
        if (key == "simulation_verdict") {
            return requiredString(cursor, seen, 16, out.simulation_verdict);
        }
        if (key == "adaptation_decision") {
            return requiredString(cursor, seen, 32, out.adaptation_decision);
        }
        if (key == "simulation_reasons") {
            // `strings` takes no bit, so the duplicate check is made here.
            return once(seen, 64) && strings(cursor, depth + 1, out.simulation_reasons);
        }
        if (key == "pattern_id") return optionalString(cursor, seen, 128, out.pattern_id);
        if (key == "recognition_candidate_id") {
            return optionalString(cursor, seen, 256, out.recognition_candidate_id);
        }
        if (key == "pattern_type") return optionalString(cursor, seen, 512, out.pattern_type);
        if (key == "next_confidence_score") {
            return optionalNumber(cursor, seen, 1024, out.next_confidence_score);
        }
        return cursor.skip(depth + 1);
    }) && allSeen(seen, 127);
}

bool feedback(Cursor& cursor, std::size_t depth, NativeRPDFeedbackObservation& out) {
    std::uint32_t seen = 0;
    return cursor.object(depth, [&](std::string_view key) {
        if (key == "rpd_decision_id") return requiredString(cursor, seen, 1, out.rpd_decision_id);
        if (key == "pattern_id") return requiredString(cursor, seen, 2, out.pattern_id);
        if (key == "event") return requiredString(cursor, seen, 4, out.event);
        if (key == "recognition_score") return requiredNumber(cursor, seen, 8, out.recognition_score);
        if (key == "cue_score") return requiredNumber(cursor, seen, 16, out.cue_score);
        if (key == "feedback_signal") return requiredString(cursor, seen, 32, out.feedback_signal);
        if (key == "evidence_surface") {
            return requiredString(cursor, seen, 64, out.evidence_surface);
        }
        return cursor.skip(depth + 1);
    }) && allSeen(seen, 127);
}

// Only the first four members are required, 1 + 2 + 4 + 8 = 15. The nested records sit one level
// deeper, and each counts its members in its own `seen`, so their bits cannot collide with these.
bool response(Cursor& cursor, std::size_t depth, NativeRPDLLMResponse& out) {
    std::uint32_t seen = 0;
    return cursor.object(depth, [&](std::string_view key) {
        if (key == "operation") return requiredString(cursor, seen, 1, out.operation);
        if (key == "status") return requiredString(cursor, seen, 2, out.status);
        if (key == "idempotency_key") return requiredString(cursor, seen, 4, out.idempotency_key);
        if (key == "request_digest") return requiredString(cursor, seen, 8, out.request_digest);
        if (key == "receipt") {
            return optionalRecord(cursor, seen, 16, out.receipt,
                                  [&](NativeRPDLLMReceipt& r) { return receipt(cursor, depth + 1, r); });
        }
        if (key == "rpd_decision_id") return optionalString(cursor, seen, 32, out.rpd_decision_id);
        if (key == "decision") {
            return optionalRecord(cursor, seen, 64, out.decision,
                                  [&](NativeRPDDecision& d) { return decision(cursor, depth + 1, d); });
        }
        if (key == "feedback") {
            return optionalRecord(cursor, seen, 128, out.feedback,
                                  [&](NativeRPDFeedbackObservation& f) { return feedback(cursor, depth + 1, f); });
        }
        if (key == "external_dispatch_authorized") {
            return optionalBoolean(cursor, seen, 256, out.external_dispatch_authorized);
        }
        if (key == "provider_or_network_called") {
            return optionalBoolean(cursor, seen, 512, out.provider_or_network_called);
        }
        if (key == "route" || key == "provider" || key == "completion" || key == "providers") {
            // Read by the general reader only; a null one is absent, as there.
            const std::uint32_t bit = key == "route"        ? 1024u
                                      : key == "provider"   ? 2048u
                                      : key == "completion" ? 4096u
                                                            : 8192u;
            // Nothing is stored for these keys. The bit still makes a second null a duplicate.
            return once(seen, bit) && cursor.null();
        }
        return cursor.skip(depth + 1);
    }) && allSeen(seen, 15);
}

} // namespace

std::size_t skipBlanks(std::string_view text, std::size_t at) noexcept {
    while (at < text.size() && isBlank(text[at]))
        ++at;
    return at;
}

bool entry(std::string_view text, std::size_t& at, Entry& out) {
    // The cursor works on its own copy of the position, which is why `at` is untouched on every
    // failing path.
    Cursor cursor(text, at);
    std::uint32_t seen = 0;
    const bool read = cursor.object(0, [&](std::string_view key) {
        if (key == "operation") return requiredString(cursor, seen, 1, out.operation);
        if (key == "key") return requiredString(cursor, seen, 2, out.key);
        if (key == "digest") return requiredString(cursor, seen, 4, out.digest);
        if (key == "decision") return optionalString(cursor, seen, 8, out.decision);
        if (key == "pattern") return optionalString(cursor, seen, 16, out.pattern);
        if (key == "response") {
            return optionalRecord(cursor, seen, 32, out.response,
                                  [&](NativeRPDLLMResponse& r) { return response(cursor, 1, r); });
        }
        return cursor.skip(1);
    });
    // 7 covers operation, key and digest. Text after the closing brace is not examined; the new
    // `at` lets the caller carry on from there.
    if (!read || !allSeen(seen, 7)) return false;
    at = cursor.at();
    return true;
}

} // namespace tavrix::NativeRPDLedgerScanner
