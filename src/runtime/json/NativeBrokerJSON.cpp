#include "json/NativeBrokerJSON.hpp"

#include "json/JSONLexing.hpp"
#include "json/JSONStringDecoding.hpp"
#include "json/NativeHandoffJSON.hpp"
#include "json/NativeJSONSetting.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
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
            if (escaped) escaped = false;
            else if (byte == '\\') escaped = true;
            else if (byte == '"') inString = false;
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
    if (token[i] == '0') ++i;
    else while (i < n && isDigit(byte(i))) ++i;
    if (i < n && token[i] == '.') {
        isReal = true;
        ++i;
        if (i >= n || !isDigit(byte(i))) return false;
        while (i < n && isDigit(byte(i))) ++i;
    }
    if (i < n && (token[i] == 'e' || token[i] == 'E')) {
        isReal = true;
        ++i;
        if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
        if (i >= n || !isDigit(byte(i))) return false;
        while (i < n && isDigit(byte(i))) ++i;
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
        if (exp.ec != std::errc()) exponent = token[i + 1] == '-' ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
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
            if (escaped) escaped = false;
            else if (byte == '\\') escaped = true;
            else if (byte == '"') inString = false;
            continue;
        }
        if (byte == '"') {
            inString = true;
            continue;
        }
        if (!isDigit(byte) && byte != '-') continue;
        std::size_t end = i;
        while (end < document.size() && isNumberByte(document[end])) ++end;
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

// Canonical text written straight into a buffer whose size is its capacity, with room made
// before each piece instead of checked per byte.
class Output {
public:
    explicit Output(std::string& buffer) : buffer_(buffer) {
        if (buffer_.size() < initialSize) buffer_.resize(initialSize);
        cursor_ = buffer_.data();
        limit_ = cursor_ + buffer_.size();
    }

    // At least `size` bytes of room at the returned cursor.
    [[gnu::always_inline]] char* room(std::size_t size) {
        if (static_cast<std::size_t>(limit_ - cursor_) < size) grow(size);
        return cursor_;
    }
    void advance(char* to) noexcept { cursor_ = to; }
    void put(char c) { *room(1) = c, ++cursor_; }

    [[nodiscard]] std::size_t size() const noexcept { return static_cast<std::size_t>(cursor_ - buffer_.data()); }

private:
    static constexpr std::size_t initialSize = 4096;

    [[gnu::noinline]] void grow(std::size_t size) {
        const std::size_t used = this->size();
        buffer_.resize(std::max(2 * buffer_.size(), used + size));
        cursor_ = buffer_.data() + used;
        limit_ = buffer_.data() + buffer_.size();
    }

    std::string& buffer_;
    char* cursor_ = nullptr;
    char* limit_ = nullptr;
};

char* writeLiteral(char* out, std::string_view text) noexcept {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

[[gnu::always_inline]] inline char* writeInteger(char* out, std::int64_t value) noexcept {
    return std::to_chars(out, out + 24, value).ptr;
}

// The powers of ten a double holds exactly.
constexpr auto exactPowersOfTen = [] {
    std::array<double, 23> powers{};
    double power = 1;
    for (double& entry : powers) entry = power, power *= 10;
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
    const double rounded = std::nearbyint(product);
    const double back = k >= 0 ? rounded / exactPowersOfTen[static_cast<std::size_t>(k)]
                               : rounded * exactPowersOfTen[static_cast<std::size_t>(-k)];
    if (back != value) return false;
    auto mantissa = static_cast<std::uint64_t>(rounded);
    exponent = (mantissa >= 1'000'000'000'000'000 ? 15 : 14) - k;
    // Trailing zeros off (fifteen at most), halving the count tried each time.
    for (const std::uint64_t power : {100'000'000ULL, 10'000ULL, 100ULL, 10ULL}) {
        if (mantissa % power == 0) mantissa /= power;
    }
    n = static_cast<std::size_t>(std::to_chars(digits, digits + 16, mantissa).ptr - digits);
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
        while (n > 1 && digits[n - 1] == '0') --n;
        const char* expFirst = k + 1;
        const bool negativeExponent = *expFirst == '-';
        if (*expFirst == '+' || *expFirst == '-') ++expFirst;
        for (; expFirst < last; ++expFirst) exponent = exponent * 10 + (*expFirst - '0');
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
        char* const end = NativeHandoffJSON::writeEscaped(out.room(NativeHandoffJSON::escapedRoom(slice) + 1),
                                                          text.substr(0, slice));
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
    case Value::Kind::array: writeCanonical(out, value); return;
    case Value::Kind::string: writeQuoted(out, *value.string()); return;
    case Value::Kind::integer: out.advance(writeInteger(out.room(numberRoom), *value.integer())); return;
    case Value::Kind::real: {
        char* const end = writePythonFloat(out.room(numberRoom), *value.real());
        if (end == nullptr) fail(Invalid::number);
        out.advance(end);
        return;
    }
    case Value::Kind::boolean: out.advance(writeLiteral(out.room(5), *value.boolean() ? "true" : "false")); return;
    case Value::Kind::null: out.advance(writeLiteral(out.room(4), "null")); return;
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
    default: writeNested(out, value); return;
    }
}

bool keyLess(const Value::Member& a, const Value::Member& b) noexcept { return a.first < b.first; }

// Sorts the members by key unless they come sorted (canonical text always does), checking
// order and uniqueness with one comparison per neighbour; false for a repeated key.
bool inKeyOrder(Value::Object& members) {
    for (std::size_t k = 1; k < members.size(); ++k) {
        const int order = members[k - 1].first.compare(members[k].first);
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
        // The stacks are the thread's own and reused across documents; a throw from an
        // allocation leaves them as they were found.
        const Truncate keep{members(), elements()};
        skipBlanks();
        if (p_ >= end_ || *p_ != '{') return refuse(Failure::json);
        Value top = value(0);
        if (failure_ != Failure::none) return std::nullopt;
        skipBlanks();
        if (p_ != end_) return refuse(Failure::json);
        return top;
    }

    [[nodiscard]] Failure failure() const noexcept { return failure_; }

private:
    struct Truncate {
        std::vector<Value::Member>& members;
        std::vector<Value>& elements;
        std::size_t memberCount = members.size();
        std::size_t elementCount = elements.size();
        ~Truncate() {
            members.erase(members.begin() + static_cast<std::ptrdiff_t>(memberCount), members.end());
            elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(elementCount), elements.end());
        }
    };

    static std::vector<Value::Member>& members() {
        thread_local std::vector<Value::Member> stack;
        return stack;
    }

    static std::vector<Value>& elements() {
        thread_local std::vector<Value> stack;
        return stack;
    }

    // Notes the first refusal; the value returned with it is never used.
    std::nullopt_t refuse(Failure failure) noexcept {
        if (failure_ == Failure::none) failure_ = failure;
        return std::nullopt;
    }

    Value refused(Failure failure) noexcept {
        refuse(failure);
        return Value();
    }

    void skipBlanks() noexcept {
        while (p_ < end_ && JSONLexing::isBlank(*p_)) ++p_;
    }

    // The value at the cursor; after a refusal, an unused null.
    Value value(int depth) {
        if (p_ < end_ && *p_ == '{') return object(depth + 1);
        if (p_ < end_ && *p_ == '[') return array(depth + 1);
        Value scalar;
        scalarInto(scalar);
        return scalar;
    }

    [[nodiscard]] bool startsContainer() const noexcept { return p_ < end_ && (*p_ == '{' || *p_ == '['); }

    // A string, number or literal at the cursor into the null `into`; after a refusal it
    // stays null.
    void scalarInto(Value& into) {
        if (p_ >= end_) return void(refuse(Failure::json));
        switch (*p_) {
        case '"': {
            std::string_view content;
            bool escaped = false;
            if (!stringToken(content, escaped)) return;
            if (!escaped) return void(into.storage_.emplace<std::string>(content));
            auto decoded = JSONStringDecoding::decode(content);
            if (!decoded) return void(refuse(Failure::json));
            into.storage_.emplace<std::string>(std::move(*decoded));
            return;
        }
        case 't':
            if (literal("true")) into.storage_.emplace<bool>(true);
            return;
        case 'f':
            if (literal("false")) into.storage_.emplace<bool>(false);
            return;
        case 'n': literal("null"); return;
        default: numberInto(into); return;
        }
    }

    bool literal(std::string_view word) noexcept {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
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

    Value object(int depth) {
        if (depth > maximumDepth) return refused(Failure::json);
        ++p_;
        skipBlanks();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return Value(Value::FromObject{}, Value::Object{});
        }
        auto& stack = members();
        const std::size_t base = stack.size();
        bool closed = false;
        while (!closed) {
            std::string_view content;
            bool escaped = false;
            if (p_ >= end_ || *p_ != '"') return refused(Failure::json);
            if (!stringToken(content, escaped)) return Value();
            std::optional<std::string> decoded;
            if (escaped && !(decoded = JSONStringDecoding::decode(content))) return refused(Failure::json);
            skipBlanks();
            if (p_ >= end_ || *p_ != ':') return refused(Failure::json);
            ++p_;
            skipBlanks();
            if (startsContainer()) {
                // Built whole before it joins the stack, whose storage building it may move.
                Value nested = value(depth);
                if (decoded) stack.emplace_back(std::move(*decoded), std::move(nested));
                else stack.emplace_back(std::string(content), std::move(nested));
            } else {
                // A scalar is built in place.
                if (decoded) stack.emplace_back(std::move(*decoded), Value());
                else stack.emplace_back(std::piecewise_construct, std::tuple(content), std::tuple());
                scalarInto(stack.back().second);
            }
            if (failure_ != Failure::none || !next('}', closed)) return Value();
        }
        const auto first = stack.begin() + static_cast<std::ptrdiff_t>(base);
        Value::Object list(std::make_move_iterator(first), std::make_move_iterator(stack.end()));
        stack.erase(first, stack.end());
        if (!inKeyOrder(list)) return refused(Failure::json);
        return Value(Value::FromObject{}, std::move(list));
    }

    Value array(int depth) {
        if (depth > maximumDepth) return refused(Failure::json);
        ++p_;
        skipBlanks();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return Value(Value::Array{});
        }
        auto& stack = elements();
        const std::size_t base = stack.size();
        bool closed = false;
        while (!closed) {
            if (startsContainer()) {
                Value nested = value(depth);
                stack.push_back(std::move(nested));
            } else {
                scalarInto(stack.emplace_back());
            }
            if (failure_ != Failure::none || !next(']', closed)) return Value();
        }
        const auto first = stack.begin() + static_cast<std::ptrdiff_t>(base);
        Value::Array list(std::make_move_iterator(first), std::make_move_iterator(stack.end()));
        stack.erase(first, stack.end());
        return Value(std::move(list));
    }

    // The number at the cursor into the null `into`.
    void numberInto(Value& into) {
        // Most numbers are short integers: up to eighteen digits fit an int64 as they are read.
        {
            const char* q = p_;
            const bool negative = q < end_ && *q == '-';
            q += negative ? 1 : 0;
            const char* const digits = q;
            std::int64_t magnitude = 0;
            while (q < end_ && q - digits < 18 && JSONLexing::isDigit(*q)) magnitude = magnitude * 10 + (*q++ - '0');
            const auto count = q - digits;
            const bool ends = q == end_ || (*q != '.' && *q != 'e' && *q != 'E' && !JSONLexing::isDigit(*q));
            if (count > 0 && ends && (*digits != '0' || count == 1)) {
                p_ = q;
                into.storage_.emplace<std::int64_t>(negative ? -magnitude : magnitude);
                return;
            }
        }
        bool integer = false;
        const std::size_t length = JSONLexing::number(p_, end_, &integer);
        // Zero is a grammar fault or a real beyond the double range: the strict check words
        // the first and leaves the second to this parser's `number`.
        if (length == 0) return void(refuse(Failure::number));
        const std::string_view token(p_, length);
        p_ += length;
        if (integer) {
            std::int64_t parsed = 0;
            const auto result = std::from_chars(token.data(), token.data() + token.size(), parsed);
            if (result.ec != std::errc()) return void(refuse(Failure::number));
            into.storage_.emplace<std::int64_t>(parsed);
            return;
        }
        const auto real = readReal(token);
        if (!real || !std::isfinite(*real)) return void(refuse(Failure::number));
        into.storage_.emplace<double>(*real);
    }

    // From the opening quote to just past the closing one: the raw content between the
    // quotes, and whether it holds an escape (each one checked here).
    bool stringToken(std::string_view& content, bool& escaped) {
        ++p_;
        const std::size_t length = JSONLexing::stringContent(p_, end_, escaped);
        if (length == JSONLexing::refusedString) return refuse(Failure::json), false;
        content = std::string_view(p_, length);
        p_ += length + 1;
        return true;
    }

    const char* p_;
    const char* end_;
    Failure failure_ = Failure::none;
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
    case Kind::string: return *string() == *other.string();
    case Kind::boolean: return *boolean() == *other.boolean();
    case Kind::null: return true;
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
    case Kind::real: return false; // non-finite reals equal nothing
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

// Writes the canonical text of `value` into the thread's reused buffer and hands the
// written bytes to `take`. The buffer keeps a small record's capacity for the next one; a
// large text's buffer is handed over whole (`take` may move it) or let go.
constexpr std::size_t keptCapacity = 64 * 1024;

template <class Take>
auto withCanonicalText(const Value& value, Take take) {
    thread_local std::string buffer;
    struct Release {
        std::string& buffer;
        ~Release() {
            if (buffer.capacity() > keptCapacity) std::string().swap(buffer);
        }
    } release{buffer};
    Output out(buffer);
    writeCanonical(out, value);
    return take(buffer, out.size());
}

} // namespace

std::string canonicalText(const Value& value) {
    return withCanonicalText(value, [](std::string& buffer, std::size_t size) {
        // A large text leaves with the buffer itself instead of a copy.
        if (buffer.size() > keptCapacity) {
            buffer.resize(size);
            return std::exchange(buffer, std::string());
        }
        return std::string(buffer.data(), size);
    });
}

Bytes canonical(const Value& value) {
    return withCanonicalText(value, [](const std::string& buffer, std::size_t size) {
        const auto* first = reinterpret_cast<const std::uint8_t*>(buffer.data());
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
