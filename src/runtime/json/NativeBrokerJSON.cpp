#include "json/NativeBrokerJSON.hpp"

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

bool isBlank(std::uint8_t byte) noexcept { return byte == '\t' || byte == '\n' || byte == '\r' || byte == ' '; }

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

void appendPythonFloat(std::string& out, double value) {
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

void appendCanonical(std::string& out, const Value& value) {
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

// Reads one value at a time over text the strict settings check accepted; it still
// checks every structural step itself and never reads past the end.
class Parser {
public:
    explicit Parser(const Bytes& document) noexcept : data_(document.data()), size_(document.size()) {}

    Value document() {
        Value top = value();
        whitespace();
        if (index_ != size_) fail(Invalid::json);
        return top;
    }

private:
    Value value() {
        whitespace();
        if (index_ >= size_) fail(Invalid::json);
        switch (data_[index_]) {
        case 'n': literal("null"); return Value(nullptr);
        case 't': literal("true"); return Value(true);
        case 'f': literal("false"); return Value(false);
        case '{': return object();
        case '[': return array();
        case '"': return Value(string());
        default: return number();
        }
    }

    Value object() {
        ++index_;
        whitespace();
        if (index_ < size_ && data_[index_] == '}') {
            ++index_;
            return Value(Value::FromObject{}, Value::Object{});
        }
        // Members collect on a stack shared by all levels, then move into an exact-size list.
        const std::size_t base = members_.size();
        while (true) {
            std::string key = string();
            whitespace();
            if (index_ >= size_ || data_[index_] != ':') fail(Invalid::json);
            ++index_;
            Value member = value();
            members_.emplace_back(std::move(key), std::move(member));
            whitespace();
            if (index_ >= size_) fail(Invalid::json);
            if (data_[index_] == ',') {
                ++index_;
                whitespace();
                continue;
            }
            if (data_[index_] == '}') {
                ++index_;
                break;
            }
            fail(Invalid::json);
        }
        const auto first = members_.begin() + static_cast<std::ptrdiff_t>(base);
        Value::Object members(std::make_move_iterator(first), std::make_move_iterator(members_.end()));
        members_.erase(first, members_.end());
        return Value::object(std::move(members));
    }

    Value array() {
        ++index_;
        whitespace();
        if (index_ < size_ && data_[index_] == ']') {
            ++index_;
            return Value(Value::Array{});
        }
        const std::size_t base = elements_.size();
        elements_.push_back(value());
        while (true) {
            whitespace();
            if (index_ >= size_) fail(Invalid::json);
            if (data_[index_] == ',') {
                ++index_;
                elements_.push_back(value());
                continue;
            }
            if (data_[index_] == ']') {
                ++index_;
                break;
            }
            fail(Invalid::json);
        }
        const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(base);
        Value::Array elements(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
        elements_.erase(first, elements_.end());
        return Value(std::move(elements));
    }

    Value number() {
        const std::size_t start = index_;
        while (index_ < size_) {
            const std::uint8_t byte = data_[index_];
            if (isBlank(byte) || byte == ',' || byte == ']' || byte == '}') break;
            ++index_;
        }
        const std::string_view token(reinterpret_cast<const char*>(data_) + start, index_ - start);
        bool isReal = false;
        if (!isJSONNumber(token, isReal)) fail(Invalid::number);
        if (isReal) {
            const auto real = readReal(token);
            if (!real || !std::isfinite(*real)) fail(Invalid::number);
            return Value(*real);
        }
        std::int64_t integer = 0;
        const auto parsed = std::from_chars(token.data(), token.data() + token.size(), integer);
        if (parsed.ec != std::errc() || parsed.ptr != token.data() + token.size()) fail(Invalid::number);
        return Value(static_cast<long long>(integer));
    }

    void literal(std::string_view word) {
        if (size_ - index_ < word.size() ||
            std::string_view(reinterpret_cast<const char*>(data_) + index_, word.size()) != word) {
            fail(Invalid::json);
        }
        index_ += word.size();
    }

    void whitespace() noexcept {
        while (index_ < size_ && isBlank(data_[index_])) ++index_;
    }

    // The string token at the index, decoded. Raw bytes were checked as UTF-8 by the
    // strict settings check; escapes are decoded here, surrogates only in valid pairs.
    std::string string() {
        if (index_ >= size_ || data_[index_] != '"') fail(Invalid::json);
        const std::size_t start = index_ + 1;
        std::size_t i = start;
        while (true) {
            if (i >= size_) fail(Invalid::json);
            const std::uint8_t byte = data_[i];
            if (byte == '"') break;
            if (byte < 0x20) fail(Invalid::json);
            if (byte == '\\') {
                if (i + 1 >= size_) fail(Invalid::json);
                i += 2;
            } else {
                ++i;
            }
        }
        index_ = i + 1;
        auto decoded = JSONStringDecoding::decode(std::string_view(reinterpret_cast<const char*>(data_) + start, i - start));
        if (!decoded) fail(Invalid::json);
        return std::move(*decoded);
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t index_ = 0;
    std::vector<Value::Member> members_;
    std::vector<Value> elements_;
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
    return Parser(document).document();
}

std::string canonicalText(const Value& value) {
    std::string out;
    appendCanonical(out, value);
    return out;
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
