#include "runtime/json/NativeBrokerJSON.hpp"

#include "runtime/json/JSONLexing.hpp"
#include "runtime/json/JSONStringDecoding.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/NativeJSONSetting.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <tuple>

namespace tavrix::NativeBrokerJSON {

namespace {

bool isDigit(std::uint8_t byte) noexcept { return byte >= '0' && byte <= '9'; }

// Counts container nesting outside strings; more than 64 levels is `depth`.
void requireDepthWithinLimit(const Bytes& document) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const std::uint8_t byte : document) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (byte == '\\')
                escaped = true;
            else if (byte == '"')
                inString = false;
        } else if (byte == '"') {
            inString = true;
        } else if (byte == '[' || byte == '{') {
            if (++depth > maximumDepth) fail(Invalid::depth);
        } else if (byte == ']' || byte == '}') {
            --depth;
        }
    }
}

// True for "-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?"; sets `isReal` when a
// fraction or exponent is present.
bool isJSONNumber(std::string_view token, bool& isReal) noexcept {
    std::size_t i = 0;
    const std::size_t n = token.size();
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(token[k]); };
    isReal = false;
    if (i < n && token[i] == '-') ++i;
    if (i >= n || !isDigit(byte(i))) return false;
    if (token[i] == '0')
        ++i;
    else
        while (i < n && isDigit(byte(i)))
            ++i;
    if (i < n && token[i] == '.') {
        isReal = true;
        ++i;
        if (i >= n || !isDigit(byte(i))) return false;
        while (i < n && isDigit(byte(i)))
            ++i;
    }
    if (i < n && (token[i] == 'e' || token[i] == 'E')) {
        isReal = true;
        ++i;
        if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
        if (i >= n || !isDigit(byte(i))) return false;
        while (i < n && isDigit(byte(i)))
            ++i;
    }
    return i == n;
}

// Reads a grammar-checked real token, correctly rounded. A magnitude below the
// smallest subnormal rounds to a signed zero as every JSON reader does; one above
// the largest double is not finite and gives nothing.
std::optional<double> readReal(std::string_view token) noexcept {
    double result = 0;
    const auto parsed = std::from_chars(token.data(), token.data() + token.size(), result);
    if (parsed.ec == std::errc()) return result;
    if (parsed.ec != std::errc::result_out_of_range) return std::nullopt;
    // Out of range: decide between underflow and overflow by the decimal exponent of the
    // first significant digit.
    const bool negative = token.front() == '-';
    long long exponent = 0;
    long long leading = 0; // decimal exponent contributed by the digits' position
    bool seenSignificant = false;
    bool inFraction = false;
    std::size_t i = negative ? 1 : 0;
    for (; i < token.size() && token[i] != 'e' && token[i] != 'E'; ++i) {
        if (token[i] == '.') {
            inFraction = true;
            continue;
        }
        if (!seenSignificant) {
            if (token[i] != '0') {
                seenSignificant = true;
                if (inFraction) --leading;
            } else if (inFraction) {
                --leading;
            }
        } else if (!inFraction) {
            ++leading;
        }
    }
    if (i < token.size()) {
        const char* first = token.data() + i + 1;
        if (*first == '+') ++first;
        const auto exp = std::from_chars(first, token.data() + token.size(), exponent);
        if (exp.ec != std::errc())
            exponent = token[i + 1] == '-' ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    }
    if (!seenSignificant || exponent + leading < 0) return negative ? -0.0 : 0.0;
    return std::nullopt;
}

// A copy of `document` in which every number token (outside strings) that is a JSON number
// beyond the double range is blanked to "0" and spaces, keeping every offset; nothing when
// there is none. The strict check refuses such numbers, while here they are this parser's
// `number`: the copy shows whether the text has any other fault the check must report first.
std::optional<Bytes> withOverflowingRealsBlanked(const Bytes& document) {
    std::optional<Bytes> copy;
    bool inString = false;
    bool escaped = false;
    const auto isNumberByte = [](std::uint8_t byte) {
        return isDigit(byte) || byte == '-' || byte == '+' || byte == '.' || byte == 'e' || byte == 'E';
    };
    for (std::size_t i = 0; i < document.size(); ++i) {
        const std::uint8_t byte = document[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (byte == '\\')
                escaped = true;
            else if (byte == '"')
                inString = false;
            continue;
        }
        if (byte == '"') {
            inString = true;
            continue;
        }
        if (!isDigit(byte) && byte != '-') continue;
        std::size_t end = i;
        while (end < document.size() && isNumberByte(document[end]))
            ++end;
        const std::string_view token(reinterpret_cast<const char*>(document.data()) + i, end - i);
        bool isReal = false;
        if (isJSONNumber(token, isReal) && isReal && !readReal(token)) {
            if (!copy) copy = document;
            const auto first = copy->begin() + static_cast<std::ptrdiff_t>(i);
            *first = '0';
            std::fill(first + 1, first + static_cast<std::ptrdiff_t>(end - i), static_cast<std::uint8_t>(' '));
        }
        i = end - 1;
    }
    return copy;
}

// The most bytes a number takes: "-9223372036854775808", or Python's longest repr of a
// double ("-2.2250738585072014e-308", "-0.00012345678901234567").
constexpr std::size_t numberRoom = 32;

// The thread's reused memory that canonical text is written into. Grown by `realloc`, which
// neither fills the new bytes nor, for a large block, copies the written ones.
struct Scratch {
    char* data = nullptr;
    std::size_t capacity = 0;

    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { release(); }

    void release() noexcept {
        std::free(data);
        data = nullptr;
        capacity = 0;
    }
};

// Canonical text written straight into the scratch memory, with room made before each piece
// instead of checked per byte.
class Output {
  public:
    explicit Output(Scratch& scratch) : scratch_(scratch) {
        if (scratch_.capacity < initialSize) resize(initialSize);
        cursor_ = scratch_.data;
        limit_ = cursor_ + scratch_.capacity;
    }

    // At least `size` bytes of room at the returned cursor.
    [[gnu::always_inline]] char* room(std::size_t size) {
        if (static_cast<std::size_t>(limit_ - cursor_) < size) grow(size);
        return cursor_;
    }
    void advance(char* to) noexcept { cursor_ = to; }
    void put(char c) { *room(1) = c, ++cursor_; }

    [[nodiscard]] std::size_t size() const noexcept { return static_cast<std::size_t>(cursor_ - scratch_.data); }

  private:
    static constexpr std::size_t initialSize = 4096;

    void resize(std::size_t capacity) {
        void* const moved = std::realloc(scratch_.data, capacity);
        if (moved == nullptr) throw std::bad_alloc();
        scratch_.data = static_cast<char*>(moved);
        scratch_.capacity = capacity;
    }

    [[gnu::noinline]] void grow(std::size_t size) {
        const std::size_t used = this->size();
        resize(std::max(2 * scratch_.capacity, used + size));
        cursor_ = scratch_.data + used;
        limit_ = scratch_.data + scratch_.capacity;
    }

    Scratch& scratch_;
    char* cursor_ = nullptr;
    char* limit_ = nullptr;
};

char* writeLiteral(char* out, std::string_view text) noexcept {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// "00" to "99", two digits written at a time.
constexpr auto digitPairs = [] {
    std::array<char, 200> pairs{};
    for (int k = 0; k < 100; ++k) {
        pairs[static_cast<std::size_t>(2 * k)] = static_cast<char>('0' + k / 10);
        pairs[static_cast<std::size_t>(2 * k + 1)] = static_cast<char>('0' + k % 10);
    }
    return pairs;
}();

// The decimal digits of `value`, which has at most twenty, at `out`.
[[gnu::always_inline]] inline char* writeDigits(char* out, std::uint64_t value) noexcept {
    int count = 1;
    for (std::uint64_t bound = 10; count < 20 && value >= bound; bound *= 10)
        ++count;
    char* at = out + count;
    while (value >= 100) {
        const auto pair = static_cast<std::size_t>(value % 100) * 2;
        value /= 100;
        at -= 2;
        std::memcpy(at, &digitPairs[pair], 2);
    }
    if (value >= 10) {
        std::memcpy(at - 2, &digitPairs[static_cast<std::size_t>(value) * 2], 2);
    } else {
        at[-1] = static_cast<char>('0' + value);
    }
    return out + count;
}

[[gnu::always_inline]] inline char* writeInteger(char* out, std::int64_t value) noexcept {
    if (value < 0) *out++ = '-';
    // The magnitude in unsigned arithmetic, where the most negative value has one too.
    const auto magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    return writeDigits(out, magnitude);
}

// The powers of ten a double holds exactly.
constexpr auto exactPowersOfTen = [] {
    std::array<double, 23> powers{};
    double power = 1;
    for (double& entry : powers)
        entry = power, power *= 10;
    return powers;
}();

// The shortest round-trip digits of a positive finite `value` when they are at most fifteen,
// as the general shortest algorithm gives them, without running it: `digits` (no trailing
// zero, `n` of them) and the decimal exponent of the first. False leaves the value to that
// algorithm.
//
// Scaled by 10^k so that it lies below 10^15, the value's rounding interval is narrower
// than a quarter, and the scaled product is off the exact one by less than a sixteenth: at
// most one integer m has m * 10^-k rounding back to the value, and it is the product
// rounded. Both m and 10^|k| are exact doubles, so one correctly rounded division (or
// product) tells whether m does. Any shorter decimal that rounds back is m with trailing
// zeros, so m without them is the shortest.
bool shortDigits(double value, char* digits, std::size_t& n, int& exponent) noexcept {
    // value in [2^e, 2^(e+1)) for a normal double; subnormals are left to the general path.
    const int binaryExponent = static_cast<int>((std::bit_cast<std::uint64_t>(value) >> 52) & 0x7FF) - 1023;
    if (binaryExponent == -1023) return false;
    // floor(e * log10(2)), which is floor(log10(value)) or one below it.
    const int decimalExponent = (binaryExponent * 78913) >> 18;
    int k = 14 - decimalExponent;
    const auto scaled = [&](int by) {
        return by >= 0 ? value * exactPowersOfTen[static_cast<std::size_t>(by)]
                       : value / exactPowersOfTen[static_cast<std::size_t>(-by)];
    };
    constexpr int exact = static_cast<int>(exactPowersOfTen.size()) - 1;
    if (k > exact || k < -exact) return false;
    double product = scaled(k);
    if (product >= 1e15) {
        if (--k < -exact) return false;
        product = scaled(k);
        if (product >= 1e15) return false;
    }
    // Rounded to the nearest integer, ties to even, by the addition of 2^52: the product is
    // below 2^50, so the sum's last place is one.
    constexpr double twoTo52 = 4503599627370496.0;
    const double rounded = (product + twoTo52) - twoTo52;
    const double back = k >= 0 ? rounded / exactPowersOfTen[static_cast<std::size_t>(k)]
                               : rounded * exactPowersOfTen[static_cast<std::size_t>(-k)];
    if (back != value) return false;
    auto mantissa = static_cast<std::uint64_t>(rounded);
    exponent = (mantissa >= 1'000'000'000'000'000 ? 15 : 14) - k;
    // Trailing zeros off (fifteen at most), halving the count tried each time; constant
    // divisors, which compile to multiplications.
    if (mantissa % 100'000'000 == 0) mantissa /= 100'000'000;
    if (mantissa % 10'000 == 0) mantissa /= 10'000;
    if (mantissa % 100 == 0) mantissa /= 100;
    if (mantissa % 10 == 0) mantissa /= 10;
    n = static_cast<std::size_t>(writeDigits(digits, mantissa) - digits);
    return true;
}

// Python's repr of a finite double at `out`, which has `numberRoom` bytes; nothing for
// an infinity or NaN.
char* writePythonFloat(char* out, double value) noexcept {
    if (!std::isfinite(value)) return nullptr;
    if (std::signbit(value)) *out++ = '-';
    if (value == 0) return writeLiteral(out, "0.0");
    char digits[24];
    std::size_t n = 0;
    int exponent = 0; // |value| = d1.d2...dn * 10^exponent
    if (!shortDigits(std::fabs(value), digits, n, exponent)) {
        // Shortest round-trip digits in the form d[.ddd]e±x.
        char buffer[32];
        const char* const last =
            std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific).ptr;
        const char* k = buffer;
        for (; *k != 'e'; ++k) {
            if (*k != '.') digits[n++] = *k;
        }
        while (n > 1 && digits[n - 1] == '0')
            --n;
        const char* expFirst = k + 1;
        const bool negativeExponent = *expFirst == '-';
        if (*expFirst == '+' || *expFirst == '-') ++expFirst;
        for (; expFirst < last; ++expFirst)
            exponent = exponent * 10 + (*expFirst - '0');
        if (negativeExponent) exponent = -exponent;
    }
    const int m = exponent + 1; // |value| = 0.d1...dn * 10^m
    const int count = static_cast<int>(n);
    if (m >= -3 && m <= 16) {
        if (m <= 0) {
            out = writeLiteral(out, "0.");
            std::memset(out, '0', static_cast<std::size_t>(-m));
            out += -m;
            return writeLiteral(out, {digits, n});
        }
        if (m < count) {
            out = writeLiteral(out, {digits, static_cast<std::size_t>(m)});
            *out++ = '.';
            return writeLiteral(out, {digits + m, n - static_cast<std::size_t>(m)});
        }
        out = writeLiteral(out, {digits, n});
        std::memset(out, '0', static_cast<std::size_t>(m - count));
        out += m - count;
        return writeLiteral(out, ".0");
    }
    *out++ = digits[0];
    if (n > 1) {
        *out++ = '.';
        out = writeLiteral(out, {digits + 1, n - 1});
    }
    *out++ = 'e';
    const int shown = m - 1;
    *out++ = shown < 0 ? '-' : '+';
    const int magnitude = shown < 0 ? -shown : shown;
    if (magnitude < 10) *out++ = '0';
    return writeInteger(out, magnitude);
}

// Text shorter than this is escaped a byte at a time, which costs less than the chunked
// scan's set-up for the short keys and values most records hold.
constexpr std::size_t shortText = 16;

// The escaped form of `text`, shorter than `shortText`, at `out`, which has
// `escapedRoom(text.size())` bytes of room; nothing when `text` is not valid UTF-8.
[[gnu::always_inline]] inline char* writeShortEscaped(char* out, std::string_view text) noexcept {
    const char* p = text.data();
    const char* const end = p + text.size();
    // Most keys and values need no escape: their plain start is copied whole.
    const std::size_t run = JSONLexing::plainRun(p, end);
    JSONLexing::copyShort(out, p, run);
    out += run;
    p += run;
    while (p != end) {
        if (JSONLexing::escapeActions[static_cast<unsigned char>(*p)] == 0) {
            *out++ = *p++;
        } else if (!JSONLexing::writeEscape(out, p, end)) {
            return nullptr;
        }
    }
    return out;
}

[[gnu::always_inline]] inline char* writeEscaped(char* out, std::string_view text) noexcept {
    if (text.size() < shortText) return writeShortEscaped(out, text);
    return NativeHandoffJSON::writeEscaped(out, text);
}

[[gnu::noinline]] void writeLongQuoted(Output& out, std::string_view text) {
    out.put('"');
    while (true) {
        const std::size_t slice = NativeHandoffJSON::escapeSliceLength(text);
        char* const end =
            NativeHandoffJSON::writeEscaped(out.room(NativeHandoffJSON::escapedRoom(slice) + 1), text.substr(0, slice));
        if (end == nullptr) fail(Invalid::json);
        out.advance(end);
        text.remove_prefix(slice);
        if (text.empty()) break;
    }
    out.put('"');
}

[[gnu::always_inline]] inline void writeQuoted(Output& out, std::string_view text) {
    if (text.size() >= shortText) return writeLongQuoted(out, text);
    char* at = out.room(NativeHandoffJSON::escapedRoom(text.size()) + 2);
    *at++ = '"';
    at = writeShortEscaped(at, text);
    if (at == nullptr) fail(Invalid::json);
    *at++ = '"';
    out.advance(at);
}

void writeCanonical(Output& out, const Value& value);

// A member or element: scalars are written in place, containers by the call.
[[gnu::always_inline]] inline void writeNested(Output& out, const Value& value) {
    switch (value.kind()) {
    case Value::Kind::object:
    case Value::Kind::array:
        writeCanonical(out, value);
        return;
    case Value::Kind::string:
        writeQuoted(out, *value.string());
        return;
    case Value::Kind::integer:
        out.advance(writeInteger(out.room(numberRoom), *value.integer()));
        return;
    case Value::Kind::real: {
        char* const end = writePythonFloat(out.room(numberRoom), *value.real());
        if (end == nullptr) fail(Invalid::number);
        out.advance(end);
        return;
    }
    case Value::Kind::boolean:
        out.advance(writeLiteral(out.room(5), *value.boolean() ? "true" : "false"));
        return;
    case Value::Kind::null:
        out.advance(writeLiteral(out.room(4), "null"));
        return;
    }
}

void writeCanonical(Output& out, const Value& value) {
    switch (value.kind()) {
    case Value::Kind::object: {
        const auto& members = *value.objectMembers();
        if (members.empty()) {
            out.advance(writeLiteral(out.room(2), "{}"));
            return;
        }
        char opener = '{';
        for (const auto& [key, member] : members) {
            if (key.size() <= NativeHandoffJSON::escapeSlice) {
                // The comma or brace, the quoted key and the colon in the room made once.
                char* at = out.room(NativeHandoffJSON::escapedRoom(key.size()) + 4);
                *at++ = opener;
                *at++ = '"';
                at = writeEscaped(at, key);
                if (at == nullptr) fail(Invalid::json);
                *at++ = '"';
                *at++ = ':';
                out.advance(at);
            } else {
                out.put(opener);
                writeQuoted(out, key);
                out.put(':');
            }
            opener = ',';
            writeNested(out, member);
        }
        out.put('}');
        return;
    }
    case Value::Kind::array: {
        const auto& elements = *value.array();
        if (elements.empty()) {
            out.advance(writeLiteral(out.room(2), "[]"));
            return;
        }
        char opener = '[';
        for (const auto& element : elements) {
            out.put(opener);
            opener = ',';
            writeNested(out, element);
        }
        out.put(']');
        return;
    }
    default:
        writeNested(out, value);
        return;
    }
}

bool keyLess(const Value::Member& a, const Value::Member& b) noexcept { return a.first < b.first; }

// The byte each two-character escape stands for, by the letter after the backslash; '\0' for
// any other letter, 'u' included, which the escape reader decodes or refuses.
constexpr auto shortEscapes = [] {
    std::array<char, 256> bytes{};
    bytes['"'] = '"';
    bytes['\\'] = '\\';
    bytes['/'] = '/';
    bytes['b'] = '\b';
    bytes['f'] = '\f';
    bytes['n'] = '\n';
    bytes['r'] = '\r';
    bytes['t'] = '\t';
    return bytes;
}();

// Below, at or above zero as `a` sorts before, with or after `b` by unsigned bytes. Most keys
// are short and differ early, so their bytes are compared inline rather than by a call.
int keyOrder(const std::string& a, const std::string& b) noexcept {
    const std::size_t common = std::min(a.size(), b.size());
    if (common > 16) return a.compare(b);
    for (std::size_t k = 0; k < common; ++k) {
        if (a[k] != b[k]) return static_cast<unsigned char>(a[k]) < static_cast<unsigned char>(b[k]) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Sorts the members by key unless they come sorted (canonical text always does), checking
// order and uniqueness with one comparison per neighbour; false for a repeated key.
bool inKeyOrder(Value::Object& members) {
    for (std::size_t k = 1; k < members.size(); ++k) {
        const int order = keyOrder(members[k - 1].first, members[k].first);
        if (order == 0) return false;
        if (order > 0) {
            std::sort(members.begin(), members.end(), keyLess);
            for (std::size_t j = 1; j < members.size(); ++j) {
                if (members[j - 1].first == members[j].first) return false;
            }
            return true;
        }
    }
    return true;
}

// True when all eight bytes of `word` (as loaded from memory) are decimal digits.
constexpr bool eightDigits(std::uint64_t word) noexcept {
    constexpr std::uint64_t highs = 0xF0F0F0F0F0F0F0F0ULL;
    return ((word & highs) | (((word + 0x0606060606060606ULL) & highs) >> 4)) == 0x3333333333333333ULL;
}

// The value of eight decimal digits loaded from memory on a little-endian machine, the first
// byte the most significant: pairs, then quadruples, then the whole, each step one
// multiplication.
constexpr std::uint64_t eightDigitValue(std::uint64_t word) noexcept {
    word -= 0x3030303030303030ULL;
    word = word * 10 + (word >> 8);
    const std::uint64_t low = (word & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32));
    const std::uint64_t high = ((word >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32));
    return (low + high) >> 32;
}

static_assert(eightDigits(0x3736353433323130ULL) && !eightDigits(0x3736353433323A30ULL) &&
              !eightDigits(0x373635342F323130ULL));
static_assert(eightDigitValue(0x3837363534333231ULL) == 12345678);

} // namespace

// One pass over the text that builds the value and checks everything the strict settings
// check, the depth limit and the number ranges refuse: the grammar with blanks, UTF-8 and
// escapes in strings, surrogate escapes only in pairs, a top-level object, no byte-order
// mark, nesting within `maximumDepth`, no repeated key, integers within int64 and finite
// reals. It throws nothing of its own: a refused text gives nothing, with the reason the
// range checks would give, and `parse` words the refusal the way the separate checks do.
// Small records, which every store reads, pay no second or third pass over their text.
class Parser {
  public:
    enum class Failure { none, json, number };

    explicit Parser(const Bytes& document) noexcept
        : p_(reinterpret_cast<const char*>(document.data())), end_(p_ + document.size()) {}

    std::optional<Value> document() {
        skipBlanks();
        if (p_ >= end_ || *p_ != '{') return refuse(Failure::json);
        Value top;
        objectInto(top, 1);
        if (failure_ != Failure::none) return std::nullopt;
        skipBlanks();
        if (p_ != end_) return refuse(Failure::json);
        return top;
    }

    [[nodiscard]] Failure failure() const noexcept { return failure_; }

  private:
    // Notes the first refusal; the value returned with it is never used.
    std::nullopt_t refuse(Failure failure) noexcept {
        if (failure_ == Failure::none) failure_ = failure;
        return std::nullopt;
    }

    // Canonical text has no blanks: one comparison tells most bytes apart from them.
    void skipBlanks() noexcept {
        while (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ' && JSONLexing::isBlank(*p_))
            ++p_;
    }

    // Gives the null `into` its value, made in place: a null holds nothing to destroy, where the
    // variant's own replacement would first visit its destructor. Should making the value
    // throw, `into` is made a null again, as every value the parser hands on must be whole.
    template <class T, class... Arguments>
    static void make(Value& into, Arguments&&... arguments) {
        try {
            std::construct_at(&into.storage_, std::in_place_type<T>, std::forward<Arguments>(arguments)...);
        } catch (...) {
            std::construct_at(&into.storage_, nullptr);
            throw;
        }
    }

    // Strings this short are held inside the string itself. Copied as a fixed length, which
    // compiles to two moves where a copy of any length is a call, and then cut to size, when
    // the buffer the text lies in goes on that far.
    static constexpr std::size_t shortCopy = 15;

    // True when `text`, the last one `stringText` gave, is shorter than `shortCopy` and its
    // buffer holds `shortCopy` bytes from its start.
    [[nodiscard]] bool fitsShortCopy(std::string_view text) const noexcept {
        return text.size() < shortCopy && static_cast<std::size_t>(textEnd_ - text.data()) >= shortCopy;
    }

    // The value at the cursor into the null `into`, which stays null after a refusal.
    void valueInto(Value& into, int depth) {
        if (p_ >= end_) return void(refuse(Failure::json));
        switch (*p_) {
        case '{':
            return objectInto(into, depth + 1);
        case '[':
            return arrayInto(into, depth + 1);
        case '"': {
            std::string_view text;
            if (!stringText(text)) return;
            if (fitsShortCopy(text)) {
                make<std::string>(into, text.data(), shortCopy);
                std::get<std::string>(into.storage_).erase(text.size());
                return;
            }
            make<std::string>(into, text);
            return;
        }
        case 't':
            if (literal("true")) make<bool>(into, true);
            return;
        case 'f':
            if (literal("false")) make<bool>(into, false);
            return;
        case 'n':
            literal("null");
            return;
        default:
            numberInto(into);
            return;
        }
    }

    bool literal(std::string_view word) noexcept {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
            return refuse(Failure::json), false;
        }
        p_ += word.size();
        return true;
    }

    // After a member or element: past a comma and the blanks after it (true, more follow),
    // or past `closer` (true, `closed` set).
    bool next(char closer, bool& closed) noexcept {
        skipBlanks();
        if (p_ < end_ && *p_ == ',') {
            ++p_;
            skipBlanks();
            return true;
        }
        if (p_ < end_ && *p_ == closer) {
            ++p_;
            closed = true;
            return true;
        }
        return refuse(Failure::json), false;
    }

    // How many members or elements to make room for before the first: as many as the last
    // container of the same kind and depth held, which in a list of records is the count of
    // the next one too, or a few for the first; never more than the rest of the text holds.
    [[nodiscard]] std::size_t expected(const std::array<std::uint32_t, maximumDepth + 1>& counts, int depth,
                                       std::size_t shortest) const noexcept {
        constexpr std::uint32_t first = 8;
        const std::uint32_t last = counts[static_cast<std::size_t>(depth)];
        return std::min<std::size_t>(last == 0 ? first : last, static_cast<std::size_t>(end_ - p_) / shortest);
    }

    // The container built at `depth` into `into`, its count noted for the next one. Room
    // made for a count far above the one found is given back.
    template <class List>
    static void finish(List& list, std::array<std::uint32_t, maximumDepth + 1>& counts, int depth) {
        counts[static_cast<std::size_t>(depth)] = static_cast<std::uint32_t>(list.size());
        if (list.capacity() >= 2 * list.size() + 8) list.shrink_to_fit();
    }

    void objectInto(Value& into, int depth) {
        if (depth > maximumDepth) return void(refuse(Failure::json));
        ++p_;
        skipBlanks();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return make<Value::Object>(into);
        }
        Value::Object list;
        // Shortest member: "":0 and a comma.
        list.reserve(expected(objectCounts_, depth, 5));
        bool closed = false;
        while (!closed) {
            if (p_ >= end_ || *p_ != '"') return void(refuse(Failure::json));
            std::string_view key;
            if (!stringText(key)) return;
            skipBlanks();
            if (p_ >= end_ || *p_ != ':') return void(refuse(Failure::json));
            ++p_;
            skipBlanks();
            // Built in place: nothing else holds the list while its members are read.
            if (fitsShortCopy(key)) {
                auto& member =
                    list.emplace_back(std::piecewise_construct, std::tuple(key.data(), shortCopy), std::tuple());
                member.first.erase(key.size());
                valueInto(member.second, depth);
            } else {
                auto& member = list.emplace_back(std::piecewise_construct, std::tuple(key), std::tuple());
                valueInto(member.second, depth);
            }
            if (failure_ != Failure::none || !next('}', closed)) return;
        }
        finish(list, objectCounts_, depth);
        if (!inKeyOrder(list)) return void(refuse(Failure::json));
        make<Value::Object>(into, std::move(list));
    }

    void arrayInto(Value& into, int depth) {
        if (depth > maximumDepth) return void(refuse(Failure::json));
        ++p_;
        skipBlanks();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return make<Value::Array>(into);
        }
        Value::Array list;
        // Shortest element: 0 and a comma.
        list.reserve(expected(arrayCounts_, depth, 2));
        bool closed = false;
        while (!closed) {
            valueInto(list.emplace_back(), depth);
            if (failure_ != Failure::none || !next(']', closed)) return;
        }
        finish(list, arrayCounts_, depth);
        make<Value::Array>(into, std::move(list));
    }

    // Past the runs of eight digits at `q`, each folded into `mantissa`, while `room` digits
    // more may be folded; the digits after them are left to the caller.
    [[gnu::always_inline]] const char* eightDigitRuns(const char* q, std::uint64_t& mantissa,
                                                      std::ptrdiff_t room) const noexcept {
        if constexpr (std::endian::native == std::endian::little) {
            const char* const first = q;
            while (end_ - q >= 8 && q - first + 8 <= room) {
                std::uint64_t word;
                std::memcpy(&word, q, sizeof word);
                if (!eightDigits(word)) break;
                mantissa = mantissa * 100'000'000 + eightDigitValue(word);
                q += 8;
            }
        }
        return q;
    }

    // The number at the cursor into the null `into`.
    void numberInto(Value& into) {
        const char* const start = p_;
        const char* q = p_;
        const bool negative = q < end_ && *q == '-';
        q += negative ? 1 : 0;
        const char* const digits = q;
        if (q >= end_ || !JSONLexing::isDigit(*q)) return void(refuse(Failure::number));
        // Up to nineteen digits, fraction included, are gathered as they are read.
        std::uint64_t mantissa = 0;
        if (*q == '0') {
            ++q;
        } else {
            q = eightDigitRuns(q, mantissa, 19);
            while (q < end_ && JSONLexing::isDigit(*q)) {
                if (q - digits < 19) mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q - '0');
                ++q;
            }
        }
        const auto integerDigits = q - digits;
        if (q == end_ || (*q != '.' && *q != 'e' && *q != 'E')) {
            p_ = q;
            // Up to eighteen digits fit an int64 as they are; longer ones are checked.
            if (integerDigits <= 18) {
                const auto magnitude = static_cast<std::int64_t>(mantissa);
                return make<std::int64_t>(into, negative ? -magnitude : magnitude);
            }
            std::int64_t parsed = 0;
            const auto result = std::from_chars(start, p_, parsed);
            if (result.ec != std::errc()) return void(refuse(Failure::number));
            return make<std::int64_t>(into, parsed);
        }
        std::ptrdiff_t fractionDigits = 0;
        if (*q == '.') {
            const char* const first = ++q;
            q = eightDigitRuns(q, mantissa, 19 - integerDigits);
            while (q < end_ && JSONLexing::isDigit(*q)) {
                if (q - first + integerDigits < 19) mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q - '0');
                ++q;
            }
            fractionDigits = q - first;
            if (fractionDigits == 0) return void(refuse(Failure::number));
        }
        int exponent = 0;
        bool exponentShort = true;
        if (q < end_ && (*q == 'e' || *q == 'E')) {
            ++q;
            const bool negativeExponent = q < end_ && *q == '-';
            if (q < end_ && (*q == '+' || *q == '-')) ++q;
            const char* const first = q;
            while (q < end_ && JSONLexing::isDigit(*q)) {
                if (q - first < 4) exponent = exponent * 10 + (*q - '0');
                ++q;
            }
            if (q == first) return void(refuse(Failure::number));
            exponentShort = q - first <= 4;
            if (negativeExponent) exponent = -exponent;
        }
        const std::string_view token(start, static_cast<std::size_t>(q - start));
        p_ = q;
        // A mantissa and a power of ten that doubles hold exactly give the correctly rounded
        // value in one multiplication or division.
        const std::ptrdiff_t scale = exponent - fractionDigits;
        constexpr std::uint64_t exactMantissa = std::uint64_t{1} << 53;
        constexpr int exact = static_cast<int>(exactPowersOfTen.size()) - 1;
        if (exponentShort && integerDigits + fractionDigits <= 19 && mantissa <= exactMantissa && scale >= -exact &&
            scale <= exact) {
            const auto base = static_cast<double>(mantissa);
            const double magnitude = scale >= 0 ? base * exactPowersOfTen[static_cast<std::size_t>(scale)]
                                                : base / exactPowersOfTen[static_cast<std::size_t>(-scale)];
            return make<double>(into, negative ? -magnitude : magnitude);
        }
        const auto real = readReal(token);
        if (!real || !std::isfinite(*real)) return void(refuse(Failure::number));
        make<double>(into, *real);
    }

    // From the opening quote to just past the closing one: the content, with every escape and
    // UTF-8 sequence checked and control characters refused. Content without an escape is
    // the text's own bytes; with one, it is decoded into `decoded_`, valid until the next string.
    [[gnu::always_inline]] bool stringText(std::string_view& text) {
        const char* const start = ++p_;
        const char* q = start;
        while (true) {
            q += JSONLexing::plainRun(q, end_);
            if (q >= end_) return refuse(Failure::json), false;
            const auto c = static_cast<unsigned char>(*q);
            if (c == '"') {
                text = std::string_view(start, static_cast<std::size_t>(q - start));
                textEnd_ = end_;
                p_ = q + 1;
                return true;
            }
            if (c == '\\') return escapedText(start, q, text);
            const std::size_t length = c >= 0x80 ? JSONLexing::utf8Length(q, end_) : 0;
            if (length == 0) return refuse(Failure::json), false;
            q += length;
        }
    }

    // The rest of a string from its first escape at `q`: the bytes from `start` so far as they
    // are, then each escape decoded and each run copied, a chunk at a time, into room made
    // beforehand. Kept out of line so that the common string without one stays small.
    [[gnu::noinline]] bool escapedText(const char* const start, const char* q, std::string_view& text) {
        const std::size_t before = static_cast<std::size_t>(q - start);
        char* out = decodedRoom(nullptr, before + chunk);
        std::memcpy(out, start, before);
        out += before;
        while (true) {
            const auto c = static_cast<unsigned char>(*q);
            if (c == '"') break;
            // An escape or a sequence writes at most four bytes.
            out = decodedRoom(out, 4);
            if (c == '\\') {
                const char simple = end_ - q >= 2 ? shortEscapes[static_cast<unsigned char>(q[1])] : '\0';
                if (simple != '\0') {
                    *out++ = simple;
                    q += 2;
                } else {
                    char32_t scalar = 0;
                    const std::size_t length =
                        JSONStringDecoding::escape(std::string_view(q, static_cast<std::size_t>(end_ - q)), &scalar);
                    if (length == 0) return refuse(Failure::json), false;
                    out = writeUTF8(out, scalar);
                    q += length;
                }
            } else {
                const std::size_t length = c >= 0x80 ? JSONLexing::utf8Length(q, end_) : 0;
                if (length == 0) return refuse(Failure::json), false;
                std::memcpy(out, q, length);
                out += length;
                q += length;
            }
            // The plain run that follows.
            while (true) {
                out = decodedRoom(out, chunk);
                if (end_ - q < static_cast<std::ptrdiff_t>(chunk)) {
                    const std::size_t run = JSONLexing::plainRun(q, end_);
                    JSONLexing::copyShort(out, q, run);
                    out += run;
                    q += run;
                    break;
                }
                const unsigned stops = JSONLexing::chunkStops(q);
                std::memcpy(out, q, chunk);
                const unsigned run = stops == 0 ? chunk : static_cast<unsigned>(__builtin_ctz(stops));
                out += run;
                q += run;
                if (stops != 0) break;
            }
            if (q >= end_) return refuse(Failure::json), false;
        }
        text = std::string_view(decoded_.get(), static_cast<std::size_t>(out - decoded_.get()));
        textEnd_ = decoded_.get() + decodedCapacity_;
        p_ = q + 1;
        return true;
    }

    static constexpr unsigned chunk = 16;

    // At least `size` bytes of decoding room at `out` (nothing: the start), which it returns,
    // moved when the room grows.
    char* decodedRoom(char* out, std::size_t size) {
        const std::size_t used = out == nullptr ? 0 : static_cast<std::size_t>(out - decoded_.get());
        if (decodedCapacity_ - used >= size) return decoded_.get() + used;
        const std::size_t capacity = std::max<std::size_t>({2 * decodedCapacity_, used + size, 256});
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        if (used > 0) std::memcpy(grown.get(), decoded_.get(), used);
        decoded_ = std::move(grown);
        decodedCapacity_ = capacity;
        return decoded_.get() + used;
    }

    // A scalar value from an escape (never a surrogate) in UTF-8 at `out`, which has room for
    // four bytes.
    static char* writeUTF8(char* out, char32_t scalar) noexcept {
        if (scalar < 0x80) {
            *out++ = static_cast<char>(scalar);
        } else if (scalar < 0x800) {
            *out++ = static_cast<char>(0xC0 | (scalar >> 6));
            *out++ = static_cast<char>(0x80 | (scalar & 0x3F));
        } else if (scalar < 0x10000) {
            *out++ = static_cast<char>(0xE0 | (scalar >> 12));
            *out++ = static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (scalar & 0x3F));
        } else {
            *out++ = static_cast<char>(0xF0 | (scalar >> 18));
            *out++ = static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (scalar & 0x3F));
        }
        return out;
    }

    const char* p_;
    const char* end_;
    // The end of the buffer the last string's content lies in: the text, or the decoding room.
    const char* textEnd_ = nullptr;
    Failure failure_ = Failure::none;
    // Decoded string content, reused from string to string.
    std::unique_ptr<char[]> decoded_;
    std::size_t decodedCapacity_ = 0;
    std::array<std::uint32_t, maximumDepth + 1> objectCounts_{};
    std::array<std::uint32_t, maximumDepth + 1> arrayCounts_{};
};

Value Value::object(std::vector<Member> members) {
    if (!inKeyOrder(members)) fail(Invalid::json);
    return Value(FromObject{}, std::move(members));
}

std::optional<std::int64_t> Value::integer() const noexcept {
    if (const auto* value = std::get_if<std::int64_t>(&storage_)) return *value;
    return std::nullopt;
}

std::optional<double> Value::real() const noexcept {
    if (const auto* value = std::get_if<double>(&storage_)) return *value;
    return std::nullopt;
}

std::optional<bool> Value::boolean() const noexcept {
    if (const auto* value = std::get_if<bool>(&storage_)) return *value;
    return std::nullopt;
}

const Value* Value::operator[](std::string_view key) const noexcept {
    const Object* members = objectMembers();
    if (members == nullptr) return nullptr;
    const auto found = std::lower_bound(members->begin(), members->end(), key,
                                        [](const Member& member, std::string_view k) { return member.first < k; });
    if (found == members->end() || found->first != key) return nullptr;
    return &found->second;
}

namespace {

constexpr double twoTo63 = 9223372036854775808.0;

std::strong_ordering compareIntegerWithReal(std::int64_t a, double x) noexcept {
    if (x >= twoTo63) return std::strong_ordering::less;
    if (x < -twoTo63) return std::strong_ordering::greater;
    const auto t = static_cast<std::int64_t>(std::trunc(x));
    if (a == t) {
        const auto asReal = static_cast<double>(a); // exact: a is a truncated double
        if (x > asReal) return std::strong_ordering::less;
        if (x < asReal) return std::strong_ordering::greater;
        return std::strong_ordering::equal;
    }
    return a > t ? std::strong_ordering::greater : std::strong_ordering::less;
}

std::strong_ordering reversed(std::strong_ordering order) noexcept {
    if (order == std::strong_ordering::less) return std::strong_ordering::greater;
    if (order == std::strong_ordering::greater) return std::strong_ordering::less;
    return order;
}

} // namespace

std::optional<std::strong_ordering> Value::compareNumbers(const Value& other) const noexcept {
    const auto selfInteger = integer();
    const auto selfReal = real();
    const auto otherInteger = other.integer();
    const auto otherReal = other.real();
    if (selfInteger && otherInteger) return *selfInteger <=> *otherInteger;
    if (selfReal && otherReal) {
        if (!std::isfinite(*selfReal) || !std::isfinite(*otherReal)) return std::nullopt;
        if (*selfReal < *otherReal) return std::strong_ordering::less;
        if (*selfReal > *otherReal) return std::strong_ordering::greater;
        return std::strong_ordering::equal;
    }
    if (selfInteger && otherReal) {
        if (!std::isfinite(*otherReal)) return std::nullopt;
        return compareIntegerWithReal(*selfInteger, *otherReal);
    }
    if (selfReal && otherInteger) {
        if (!std::isfinite(*selfReal)) return std::nullopt;
        return reversed(compareIntegerWithReal(*otherInteger, *selfReal));
    }
    return std::nullopt;
}

bool Value::semanticEquals(const Value& other) const noexcept {
    if (const auto order = compareNumbers(other)) return *order == std::strong_ordering::equal;
    if (kind() != other.kind()) return false;
    switch (kind()) {
    case Kind::string:
        return *string() == *other.string();
    case Kind::boolean:
        return *boolean() == *other.boolean();
    case Kind::null:
        return true;
    case Kind::array: {
        const Array& mine = *array();
        const Array& theirs = *other.array();
        if (mine.size() != theirs.size()) return false;
        for (std::size_t k = 0; k < mine.size(); ++k) {
            if (!mine[k].semanticEquals(theirs[k])) return false;
        }
        return true;
    }
    case Kind::object: {
        // Both member lists are sorted by key and unique: equal maps pair up in order.
        const Object& mine = *objectMembers();
        const Object& theirs = *other.objectMembers();
        if (mine.size() != theirs.size()) return false;
        for (std::size_t k = 0; k < mine.size(); ++k) {
            if (mine[k].first != theirs[k].first || !mine[k].second.semanticEquals(theirs[k].second)) return false;
        }
        return true;
    }
    case Kind::integer:
    case Kind::real:
        return false; // non-finite reals equal nothing
    }
    return false;
}

Value parse(const Bytes& document) {
    Parser parser(document);
    if (auto value = parser.document()) return std::move(*value);
    // Refused. The refusal is worded as the separate checks word it, in their order: the
    // depth limit before anything else, then the strict check, then the number ranges.
    requireDepthWithinLimit(document);
    try {
        NativeJSONSetting::validateObject(document);
    } catch (const Error<NativeJSONSettingError>&) {
        // A real beyond the double range is grammatical JSON that this parser refuses as
        // `number`; the text's other faults keep the strict check's errors and order.
        const auto blanked = withOverflowingRealsBlanked(document);
        if (!blanked) throw;
        NativeJSONSetting::validateObject(*blanked);
    }
    fail(parser.failure() == Parser::Failure::number ? Invalid::number : Invalid::json);
}

namespace {

// Writes the canonical text of `value` into the thread's scratch memory and hands the
// written bytes to `take`. The memory keeps a small record's room for the next one; a large
// text's is let go.
constexpr std::size_t keptCapacity = 64 * 1024;

template <class Take>
auto withCanonicalText(const Value& value, Take take) {
    thread_local Scratch scratch;
    struct Release {
        Scratch& scratch;
        ~Release() {
            if (scratch.capacity > keptCapacity) scratch.release();
        }
    } release{scratch};
    Output out(scratch);
    writeCanonical(out, value);
    return take(scratch.data, out.size());
}

} // namespace

std::string canonicalText(const Value& value) {
    return withCanonicalText(value, [](const char* text, std::size_t size) { return std::string(text, size); });
}

Bytes canonical(const Value& value) {
    return withCanonicalText(value, [](const char* text, std::size_t size) {
        const auto* first = reinterpret_cast<const std::uint8_t*>(text);
        return Bytes(first, first + size);
    });
}

std::string pythonFloat(double value) {
    char text[numberRoom];
    const char* const end = writePythonFloat(text, value);
    if (end == nullptr) fail(Invalid::number);
    return std::string(text, static_cast<std::size_t>(end - text));
}

} // namespace tavrix::NativeBrokerJSON
