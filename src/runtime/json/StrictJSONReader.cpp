/*
 * Pulls values out of JSON text one at a time, so a record can be decoded without building a tree.
 * The caller opens a container, loops on nextKey() or nextElement() until it ends, reads exactly
 * one value per turn, and calls finish() last. All calls share one cursor and a stack of open
 * containers, which holds the expected closer and whether a comma is due. A syntax error ends in
 * malformed(), and value() hands a whole subtree to the strict scan and the tree builder.
 */
#include "runtime/json/StrictJSONReader.hpp"

#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONLexing.hpp"
#include "runtime/json/JSONStringDecoding.hpp"
#include "runtime/json/ScannedJSONDocument.hpp"
#include "runtime/json/StrictJSONScan.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace tavrix {

namespace lex = JSONLexing;

StrictJSONReader::StrictJSONReader(std::string_view text, std::size_t maximumDepth)
    : p_(text.data()), end_(text.data() + text.size()), maximumDepth_(maximumDepth) {
    // Refuses a leading byte-order mark by its first byte, which cannot start any JSON value
    // either. The reader keeps pointers into `text`, so the text must outlive it.
    if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) malformed();
}

void StrictJSONReader::malformed() { fail(StrictJSONReaderError::malformed); }

void StrictJSONReader::skipBlanks() noexcept {
    while (p_ < end_ && lex::isBlank(*p_))
        ++p_;
}

// Skips blanks but leaves the token in place. Only the first byte is judged: "tru" is reported as
// a boolean and refused later by boolean().
StrictJSONReader::Kind StrictJSONReader::peek() {
    skipBlanks();
    if (p_ >= end_) malformed();
    switch (*p_) {
    case '{':
        return Kind::object;
    case '[':
        return Kind::array;
    case '"':
        return Kind::string;
    case 't':
    case 'f':
        return Kind::boolean;
    case 'n':
        return Kind::null;
    default:
        if (*p_ == '-' || lex::isDigit(*p_)) return Kind::number;
        malformed();
    }
}

void StrictJSONReader::open(char opener, char closer) {
    skipBlanks();
    // The depth is tested before the push, so levels_ never holds more than maximumDepth_ entries;
    // value() relies on that for its subtraction.
    if (p_ >= end_ || *p_ != opener || levels_.size() >= maximumDepth_) malformed();
    ++p_;
    levels_.push_back(Level{closer, true});
}

// Steps to the next member or closes the container. For [1,2] the first call consumes nothing and
// returns true, the second takes the comma, and the third takes the bracket, pops the level and
// returns false.
bool StrictJSONReader::advance(char closer) {
    if (levels_.empty() || levels_.back().closer != closer) malformed();
    skipBlanks();
    if (p_ >= end_) malformed();
    Level& level = levels_.back();
    if (*p_ == closer) {
        ++p_;
        // `level` refers to the entry removed here and must not be used after this.
        levels_.pop_back();
        return false;
    }
    if (level.first) {
        level.first = false;
        return true;
    }
    if (*p_ != ',') malformed();
    ++p_;
    skipBlanks();
    return true;
}

void StrictJSONReader::beginObject() { open('{', '}'); }
void StrictJSONReader::beginArray() { open('[', ']'); }

std::optional<std::string_view> StrictJSONReader::nextKey() {
    // After a comma advance() does not look for a closer, so for {"a":1,} the quote test in
    // scanString is what refuses the "}".
    if (!advance('}')) return std::nullopt;
    const auto raw = scanString(key_, false);
    // The key is a view into the text, or into key_ when it had escapes. A later escaped key
    // overwrites key_, also one in a nested object, so a caller that keeps a key must copy it.
    const std::string_view key = raw ? *raw : std::string_view(key_);
    skipBlanks();
    if (p_ >= end_ || *p_ != ':') malformed();
    ++p_;
    skipBlanks();
    return key;
}

bool StrictJSONReader::nextElement() {
    if (!advance(']')) return false;
    skipBlanks();
    if (p_ < end_ && *p_ == ']') malformed(); // "[1,]"
    return true;
}

// Returns a view of the text when the string has no escape, and fills `decoded` only if
// `copyPlain` is set. With an escape it returns nothing and the result is in `decoded`.
std::optional<std::string_view> StrictJSONReader::scanString(std::string& decoded, bool copyPlain) {
    if (p_ >= end_ || *p_ != '"') malformed();
    ++p_;
    const char* const start = p_;
    const char* run = p_;
    std::string* const target = &decoded;
    bool escaped = false;
    while (true) {
        p_ += lex::plainRun(p_, end_);
        if (p_ >= end_) malformed();
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            if (!escaped) {
                const std::string_view content(start, static_cast<std::size_t>(p_ - start));
                if (copyPlain) decoded.assign(content);
                ++p_;
                return content;
            }
            target->append(run, static_cast<std::size_t>(p_ - run));
            ++p_;
            return std::nullopt;
        }
        if (c == '\\') {
            if (!escaped) {
                escaped = true;
                target->clear();
            }
            // Flushes the bytes since the last escape. For a\nb this appends "a", the escape adds
            // a line feed, `run` moves to "b", and the closing quote appends that.
            target->append(run, static_cast<std::size_t>(p_ - run));
            char32_t scalar = 0;
            const std::size_t length =
                JSONStringDecoding::escape(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), &scalar);
            if (length == 0) malformed();
            if (scalar < 0x80)
                target->push_back(static_cast<char>(scalar));
            else
                target->append(unicode::encode(scalar));
            p_ += length;
            run = p_;
            continue;
        }
        if (c < 0x20) malformed();
        // Checks a multi-byte character and steps over it. Its bytes stay part of the pending run
        // and are copied with it.
        const std::size_t length = lex::utf8Length(p_, end_);
        if (length == 0) malformed();
        p_ += length;
    }
}

void StrictJSONReader::readString(std::string& out) {
    skipBlanks();
    (void)scanString(out, true);
}

std::string StrictJSONReader::string() {
    std::string out;
    readString(out);
    return out;
}

StrictJSONReader::Number StrictJSONReader::number() {
    skipBlanks();
    bool integer = false;
    const std::size_t length = lex::number(p_, end_, &integer);
    if (length == 0) malformed();
    const Number result{std::string_view(p_, length), integer};
    p_ += length;
    return result;
}

bool StrictJSONReader::boolean() {
    skipBlanks();
    const auto rest = std::string_view(p_, static_cast<std::size_t>(end_ - p_));
    if (rest.starts_with("true")) {
        p_ += 4;
        return true;
    }
    if (rest.starts_with("false")) {
        p_ += 5;
        return false;
    }
    malformed();
}

bool StrictJSONReader::skipNull() {
    skipBlanks();
    if (std::string_view(p_, static_cast<std::size_t>(end_ - p_)).starts_with("null")) {
        p_ += 4;
        return true;
    }
    // Nothing but blanks has been consumed, so the caller can go on to read a value of another
    // kind.
    return false;
}

nlohmann::json StrictJSONReader::value() {
    (void)peek(); // a value must start here (the scan would pass a byte-order mark)
    const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
    // The subtree may use only the depth that is left: with a maximum of 4 and one container open,
    // it may nest 3 deep.
    const auto scanned = StrictJSONScan::scanPrefix(rest, maximumDepth_ - levels_.size());
    if (!scanned.syntaxValid || scanned.firstDuplicate) malformed();
    const std::string_view text = rest.substr(0, scanned.length);
    p_ += scanned.length;
    // The scan has checked every byte: the document is built from the tokens as they stand.
    if (auto built = ScannedJSONDocument::build(text)) return std::move(*built);
    // Reached when the builder gives up on a number that underflows, such as 1e-400. With
    // exceptions off, a failure shows as a discarded document.
    auto document = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) malformed();
    return document;
}

void StrictJSONReader::finish() {
    skipBlanks();
    // Refuses both a container left open and text after the last value.
    if (!levels_.empty() || p_ != end_) malformed();
}

std::optional<std::int64_t> StrictJSONReader::int64(const Number& number) {
    if (!number.integer) return std::nullopt;
    std::int64_t value = 0;
    const char* end = number.token.data() + number.token.size();
    const auto result = std::from_chars(number.token.data(), end, value);
    // The whole token must be used and fit: 9223372036854775808 gives nothing.
    if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
    return value;
}

double StrictJSONReader::toDouble(const Number& number) {
    const char* begin = number.token.data();
    const char* end = begin + number.token.size();
    if (number.integer) {
        std::int64_t whole = 0;
        if (const auto result = std::from_chars(begin, end, whole); result.ec == std::errc() && result.ptr == end) {
            return static_cast<double>(whole);
        }
        // Positive integers above the signed range get a second try as uint64; a negative one
        // cannot fit there and goes straight to the double.
        if (*begin != '-') {
            std::uint64_t positive = 0;
            if (const auto result = std::from_chars(begin, end, positive);
                result.ec == std::errc() && result.ptr == end) {
                return static_cast<double>(positive);
            }
        }
    }
    double value = 0;
    if (const auto result = std::from_chars(begin, end, value); result.ec == std::errc() && result.ptr == end) {
        return value;
    }
    // Left for tokens out of from_chars' range. strtod needs a terminated string, which a view
    // into the text is not, hence the copy. It still gives a value then: 1e400 becomes infinity.
    const std::string token(number.token);
    return std::strtod(token.c_str(), nullptr);
}

} // namespace tavrix
