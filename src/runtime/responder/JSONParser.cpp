/*
 * Parses by recursive descent: parseValue picks a method by the first byte, and parseObject and
 * parseArray call it again for their contents. All of them share the cursor position_, which only
 * moves forward, and leave it just behind what they have read. Alongside it, inPlaceLevel_ follows
 * how far the current value matches the path set by leavingInPlace, which must therefore be called
 * before parse. The first fault ends the parse through failWith, and no partial tree is returned.
 */
#include "runtime/responder/JSONParser.hpp"

#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONLexing.hpp"
#include "runtime/json/JSONStringDecoding.hpp"
#include "runtime/responder/NativeProjectResponderVerificationError.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

namespace tavrix {

namespace {

bool jsonParserIsJSONWhitespace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool jsonParserIsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

} // namespace

void JSONParser::failWith(const char* code) { fail(NativeProjectResponderVerificationError::invalidContract, code); }

JSONValue JSONParser::parse() {
    JSONValue value = parseValue(0);
    skipWhitespace();
    if (!atEnd()) failWith("invalid_json_trailing_data");
    return value;
}

void JSONParser::skipWhitespace() noexcept {
    while (!atEnd() && jsonParserIsJSONWhitespace(peek()))
        ++position_;
}

void JSONParser::expect(char c) {
    if (atEnd() || peek() != c) failWith("invalid_json_delimiter");
    ++position_;
}

// The optional counterpart of expect: a different byte or the end of the text leaves the cursor
// where it is.
bool JSONParser::consumeIf(char c) noexcept {
    if (atEnd() || peek() != c) return false;
    ++position_;
    return true;
}

void JSONParser::consume(std::string_view literal) {
    // substr stops at the end of the data, so a cut-off "tru" compares unequal instead of reading
    // past it. Text glued to a literal, as in "truex", is left for the caller to refuse.
    if (data_.substr(position_, literal.size()) != literal) failWith("invalid_json_literal");
    position_ += literal.size();
}

JSONValue JSONParser::parseValue(std::size_t depth) {
    // Counts the containers around the value: one inside 128 is accepted, one inside 129 is
    // refused. This bounds the recursion.
    if (depth > maximumDepth) failWith("json_nesting_limit");
    skipWhitespace();
    if (atEnd()) failWith("invalid_json_eof");
    const char c = peek();
    if (c == '"') {
        // True once every name of the path has matched. offPath is the largest size_t and so
        // equals no real path length.
        const bool inPlace = inPlaceFound_ != nullptr && inPlaceLevel_ == inPlacePath_.size();
        return JSONValue{parseString(inPlace ? inPlaceFound_ : nullptr)};
    }
    if (c == '-' || jsonParserIsDigit(c)) return parseInteger();
    if (c == '[') return parseArray(depth + 1);
    if (c == '{') return parseObject(depth + 1);
    if (c == 't') {
        consume("true");
        return JSONValue{true};
    }
    if (c == 'f') {
        consume("false");
        return JSONValue{false};
    }
    if (c == 'n') {
        consume("null");
        return JSONValue{JSONValue::Null{}};
    }
    failWith("invalid_json_token");
}

JSONValue JSONParser::parseObject(std::size_t depth) {
    ++position_;
    skipWhitespace();
    JSONValue::Object members;
    if (consumeIf('}')) return JSONValue{std::move(members)};
    std::set<std::string> names; // NFC forms
    // How many path names lead to this object. For the path a, b it is 0 in the top-level object
    // and 1 in the object under "a"; the string under "b" is then parsed at level 2, the length of
    // the path.
    const std::size_t level = inPlaceLevel_;
    while (true) {
        skipWhitespace();
        if (atEnd() || peek() != '"') failWith("json_object_key_required");
        std::string name = parseString();
        // The decoded name is valid UTF-8, so it always has an NFC form.
        if (!names.insert(unicode::nfc(name).value_or(name)).second) failWith("duplicate_json_key");
        skipWhitespace();
        expect(':');
        // The bound is tested first because it guards the index; it also rules out offPath. Names
        // on the path are compared byte for byte, without NFC.
        const bool onPath = level < inPlacePath_.size() && name == inPlacePath_[level];
        inPlaceLevel_ = onPath ? level + 1 : offPath;
        JSONValue value = parseValue(depth);
        // Restored before the next member, which is matched against the same path name.
        inPlaceLevel_ = level;
        members.push_back({std::move(name), std::move(value)});
        skipWhitespace();
        if (consumeIf('}')) return JSONValue{std::move(members)};
        expect(',');
    }
}

JSONValue JSONParser::parseArray(std::size_t depth) {
    ++position_;
    skipWhitespace();
    JSONValue::Array elements;
    if (consumeIf(']')) return JSONValue{std::move(elements)};
    // Elements are on no member path.
    const std::size_t level = std::exchange(inPlaceLevel_, offPath);
    while (true) {
        // After a trailing comma this meets "]" and fails with invalid_json_token.
        elements.push_back(parseValue(depth));
        skipWhitespace();
        if (consumeIf(']')) {
            inPlaceLevel_ = level;
            return JSONValue{std::move(elements)};
        }
        expect(',');
    }
}

namespace {

// True when none of the eight bytes at `p` is a quotation mark, a backslash or below 0x20
// (a word-wide test).
bool plainWord(const char* p) {
    // Subtracting 0x20 from each byte sets its top bit when the byte was smaller: 0x1F becomes
    // 0xFF, 0x20 becomes 0. Masking with ~word drops bytes from 0x80 up, so UTF-8 sequences count
    // as plain. The XOR turns a quote or backslash into a zero byte, which the same trick finds. A
    // borrow can disturb a neighbouring byte only when a lower one has already matched, so the
    // answer for the whole word is exact.
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::uint64_t word = 0;
    // memcpy permits any alignment; the caller must make sure that eight bytes are readable.
    std::memcpy(&word, p, sizeof word);
    const auto holdsZeroByte = [](std::uint64_t x) { return ((x - ones) & ~x & highs) != 0; };
    const bool holdsControl = ((word - ones * 0x20) & ~word & highs) != 0;
    return !holdsControl && !holdsZeroByte(word ^ (ones * '"')) && !holdsZeroByte(word ^ (ones * '\\'));
}

} // namespace

std::string JSONParser::parseString(std::optional<std::string_view>* inPlace) {
    expect('"');
    const std::size_t contentStart = position_;
    // A well-formed string (escapes, UTF-8 and control bytes checked in one pass) is taken as it
    // stands when it holds no escape, and decoded otherwise; a faulty one goes through the byte
    // loop below, which names the fault.
    bool escaped = false;
    const char* const begin = data_.data() + position_;
    const std::size_t length = JSONLexing::stringContent(begin, data_.data() + data_.size(), escaped);
    if (length != JSONLexing::refusedString) {
        // Moves past the content and its closing quote.
        position_ += length + 1;
        if (!escaped) {
            // Without an escape the raw bytes are already the text: they are copied, or for the
            // in-place value only viewed, with an empty string returned for the tree.
            if (inPlace == nullptr) return std::string(begin, length);
            *inPlace = std::string_view(begin, length);
            return {};
        }
        auto decoded = JSONStringDecoding::decode(std::string_view(begin, length));
        if (!decoded || !unicode::isValidUtf8(*decoded)) failWith("invalid_json_string");
        return std::move(*decoded);
    }
    bool escaping = false;
    while (true) {
        // Eight plain bytes at a time: none a quotation mark, a backslash or a control byte.
        if (!escaping && data_.size() - position_ >= 8 && plainWord(data_.data() + position_)) {
            position_ += 8;
            continue;
        }
        if (atEnd()) failWith("unterminated_json_string");
        const auto byte = static_cast<unsigned char>(data_[position_++]);
        if (escaping) {
            escaping = false;
        } else if (byte == '\\') {
            escaping = true;
        } else if (byte == '"') {
            break;
        } else if (byte <= 0x1F) {
            failWith("invalid_json_control_character");
        }
    }
    // position_ is one past the closing quote, hence the - 1. For "ab" at offset 0, contentStart
    // is 1 and position_ is 4, which gives 2 bytes.
    auto decoded = JSONStringDecoding::decode(data_.substr(contentStart, position_ - 1 - contentStart));
    if (!decoded || !unicode::isValidUtf8(*decoded)) failWith("invalid_json_string");
    return std::move(*decoded);
}

// Checks the number grammar by hand and converts afterwards. Without a fraction or exponent the
// result is an integer, whatever allowsNumberLiterals_ says.
JSONValue JSONParser::parseInteger() {
    const std::size_t start = position_;
    if (peek() == '-') ++position_;
    if (atEnd()) failWith("invalid_json_number");
    // A leading zero stands alone: for 012 this reads 0 and leaves "12", which the caller then
    // refuses as a wrong delimiter or as trailing data.
    if (peek() == '0') {
        ++position_;
    } else if (peek() >= '1' && peek() <= '9') {
        while (!atEnd() && jsonParserIsDigit(peek()))
            ++position_;
    } else {
        failWith("invalid_json_number");
    }
    if (atEnd() || (peek() != '.' && peek() != 'e' && peek() != 'E')) {
        std::int64_t value = 0;
        const char* first = data_.data() + start;
        const char* last = data_.data() + position_;
        const auto [end, error] = std::from_chars(first, last, value);
        // 9223372036854775807 still fits; one more is reported here with its own code.
        if (error == std::errc::result_out_of_range) failWith("json_integer_out_of_range");
        if (error != std::errc() || end != last) failWith("invalid_json_number");
        return JSONValue{value};
    }
    if (!allowsNumberLiterals_) failWith("non_integer_json_number_unsupported");
    if (consumeIf('.')) {
        // At least one digit must follow the point, so "1." is refused; the exponent below has the
        // same rule for "1e" and "1e+".
        if (atEnd() || !jsonParserIsDigit(peek())) failWith("invalid_json_number");
        while (!atEnd() && jsonParserIsDigit(peek()))
            ++position_;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
        ++position_;
        if (!atEnd() && (peek() == '+' || peek() == '-')) ++position_;
        if (atEnd() || !jsonParserIsDigit(peek())) failWith("invalid_json_number");
        while (!atEnd() && jsonParserIsDigit(peek()))
            ++position_;
    }
    std::string text(data_.substr(start, position_ - start));
    double converted = 0;
    // The converted value is used only as a check, which refuses numbers too large for a double,
    // such as 1e400. The tree gets the text, so 1.10 keeps its final zero.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), converted);
    if (error != std::errc() || end != text.data() + text.size()) failWith("invalid_json_number");
    return JSONValue{JSONValue::NumberLiteral{std::move(text)}};
}

} // namespace tavrix
