#include "json/NativeBrokerJSON.hpp"

#include "json/JSONLexing.hpp"
#include "json/JSONStringDecoding.hpp"
#include "json/NativeHandoffJSON.hpp"
#include "json/NativeJSONSetting.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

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

void appendInteger(std::string& out, std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

[[gnu::flatten]] void appendPythonFloat(std::string& out, double value) {
    if (!std::isfinite(value)) fail(Invalid::number);
    if (std::signbit(value)) out.push_back('-');
    if (value == 0) {
        out += "0.0";
        return;
    }
    // Shortest round-trip digits in the form d[.ddd]e±x.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = text.find('e');
    char digits[24];
    std::size_t n = 0;
    for (std::size_t k = 0; k < e; ++k) {
        if (text[k] != '.') digits[n++] = text[k];
    }
    while (n > 1 && digits[n - 1] == '0') --n;
    int exponent = 0;
    const char* expFirst = text.data() + e + 1;
    if (*expFirst == '+') ++expFirst;
    (void)std::from_chars(expFirst, text.data() + text.size(), exponent);
    const int m = exponent + 1; // |value| = 0.d1...dn * 10^m
    const int count = static_cast<int>(n);
    if (m >= -3 && m <= 16) {
        if (m <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-m), '0');
            out.append(digits, n);
        } else if (m < count) {
            out.append(digits, static_cast<std::size_t>(m));
            out.push_back('.');
            out.append(digits + m, n - static_cast<std::size_t>(m));
        } else {
            out.append(digits, n);
            out.append(static_cast<std::size_t>(m - count), '0');
            out += ".0";
        }
        return;
    }
    out.push_back(digits[0]);
    if (n > 1) {
        out.push_back('.');
        out.append(digits + 1, n - 1);
    }
    out.push_back('e');
    const int shown = m - 1;
    out.push_back(shown < 0 ? '-' : '+');
    const int magnitude = shown < 0 ? -shown : shown;
    if (magnitude < 10) out.push_back('0');
    appendInteger(out, magnitude);
}

[[gnu::flatten]] void appendCanonical(std::string& out, const Value& value) {
    switch (value.kind()) {
    case Value::Kind::object: {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : *value.objectMembers()) {
            if (!first) out.push_back(',');
            first = false;
            if (!NativeHandoffJSON::appendQuoted(out, key)) fail(Invalid::json);
            out.push_back(':');
            appendCanonical(out, member);
        }
        out.push_back('}');
        return;
    }
    case Value::Kind::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& element : *value.array()) {
            if (!first) out.push_back(',');
            first = false;
            appendCanonical(out, element);
        }
        out.push_back(']');
        return;
    }
    case Value::Kind::string:
        if (!NativeHandoffJSON::appendQuoted(out, *value.string())) fail(Invalid::json);
        return;
    case Value::Kind::integer: appendInteger(out, *value.integer()); return;
    case Value::Kind::real: appendPythonFloat(out, *value.real()); return;
    case Value::Kind::boolean: out += *value.boolean() ? "true" : "false"; return;
    case Value::Kind::null: out += "null"; return;
    }
}

bool keyLess(const Value::Member& a, const Value::Member& b) noexcept { return a.first < b.first; }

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
        if (p_ >= end_) return refused(Failure::json);
        switch (*p_) {
        case '{': return object(depth + 1);
        case '[': return array(depth + 1);
        case '"': {
            std::string_view content;
            bool escaped = false;
            if (!stringToken(content, escaped)) return Value();
            if (!escaped) return Value(std::string(content));
            auto decoded = JSONStringDecoding::decode(content);
            if (!decoded) return refused(Failure::json);
            return Value(std::move(*decoded));
        }
        case 't': return literal("true") ? Value(true) : Value();
        case 'f': return literal("false") ? Value(false) : Value();
        case 'n': literal("null"); return Value();
        default: return number();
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
            auto key = escaped ? JSONStringDecoding::decode(content) : std::optional<std::string>(std::in_place, content);
            if (!key) return refused(Failure::json);
            skipBlanks();
            if (p_ >= end_ || *p_ != ':') return refused(Failure::json);
            ++p_;
            skipBlanks();
            stack.emplace_back(std::move(*key), value(depth));
            if (failure_ != Failure::none || !next('}', closed)) return Value();
        }
        const auto first = stack.begin() + static_cast<std::ptrdiff_t>(base);
        Value::Object list(std::make_move_iterator(first), std::make_move_iterator(stack.end()));
        stack.erase(first, stack.end());
        if (!std::is_sorted(list.begin(), list.end(), keyLess)) std::sort(list.begin(), list.end(), keyLess);
        for (std::size_t k = 1; k < list.size(); ++k) {
            if (list[k - 1].first == list[k].first) return refused(Failure::json);
        }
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
            stack.push_back(value(depth));
            if (failure_ != Failure::none || !next(']', closed)) return Value();
        }
        const auto first = stack.begin() + static_cast<std::ptrdiff_t>(base);
        Value::Array list(std::make_move_iterator(first), std::make_move_iterator(stack.end()));
        stack.erase(first, stack.end());
        return Value(std::move(list));
    }

    Value number() {
        bool integer = false;
        const std::size_t length = JSONLexing::number(p_, end_, &integer);
        // Zero is a grammar fault or a real beyond the double range: the strict check words
        // the first and leaves the second to this parser's `number`.
        if (length == 0) return refused(Failure::number);
        const std::string_view token(p_, length);
        p_ += length;
        if (integer) {
            std::int64_t parsed = 0;
            const auto result = std::from_chars(token.data(), token.data() + token.size(), parsed);
            if (result.ec != std::errc()) return refused(Failure::number);
            return Value(static_cast<long long>(parsed));
        }
        const auto real = readReal(token);
        if (!real || !std::isfinite(*real)) return refused(Failure::number);
        return Value(*real);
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
    // Canonical input arrives sorted already.
    if (!std::is_sorted(members.begin(), members.end(), keyLess)) std::sort(members.begin(), members.end(), keyLess);
    for (std::size_t k = 1; k < members.size(); ++k) {
        if (members[k - 1].first == members[k].first) fail(Invalid::json);
    }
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

std::string canonicalText(const Value& value) {
    // Small records are written into the thread's reused buffer and copied out once, which
    // saves the string's repeated growth; a large text leaves with the buffer itself.
    constexpr std::size_t keptCapacity = 64 * 1024;
    thread_local std::string buffer;
    buffer.clear();
    appendCanonical(buffer, value);
    if (buffer.size() > keptCapacity) return std::exchange(buffer, std::string());
    return std::string(buffer);
}

Bytes canonical(const Value& value) {
    const std::string text = canonicalText(value);
    return Bytes(text.begin(), text.end());
}

std::string pythonFloat(double value) {
    std::string out;
    appendPythonFloat(out, value);
    return out;
}

} // namespace tavrix::NativeBrokerJSON
