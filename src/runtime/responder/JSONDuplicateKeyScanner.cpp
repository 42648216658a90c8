/*
 * Walks the text with one shared cursor, position_, which every method moves forward past what it
 * has read. value looks at the first byte and hands over to stringToken, array or object, and the
 * last two call value again for their contents. A repeated name only sets a flag and the walk goes
 * on, so the flag is conclusive once value has returned. value stops right behind the value; a
 * caller that wants to rule out trailing text has to call skipWhitespace and then atEnd.
 */
#include "runtime/responder/JSONDuplicateKeyScanner.hpp"

#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONLexing.hpp"
#include "runtime/responder/NativeProjectResponderApplicationError.hpp"

#include <optional>
#include <set>
#include <string>

namespace tavrix {

namespace {

[[noreturn]] void jsonDuplicateKeyScannerRefuse() {
    fail(NativeProjectResponderApplicationError::invalidStructuredAnswer);
}

bool isJSONWhitespace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The string a whole token (quotes included) stands for, by the standard grammar.
std::optional<std::string> decodeName(std::string_view token) {
    // The range leaves out the opening quote but keeps the closing one, where the lexer has to
    // stop. Requiring a length of token.size() - 2 makes sure that it stopped at the same quote as
    // stringToken.
    const char* begin = token.data() + 1;
    const char* end = token.data() + token.size();
    bool escaped = false;
    const std::size_t length = JSONLexing::stringContent(begin, end, escaped);
    if (length == JSONLexing::refusedString || length != token.size() - 2) return std::nullopt;
    return JSONStringDecoding::decode(std::string_view(begin, length));
}

} // namespace

void JSONDuplicateKeyScanner::skipWhitespace() noexcept {
    while (!atEnd() && isJSONWhitespace(bytes_[position_]))
        ++position_;
}

void JSONDuplicateKeyScanner::value() { value(0); }

// `depth` is the number of containers already open around this value.
void JSONDuplicateKeyScanner::value(std::size_t depth) {
    skipWhitespace();
    if (atEnd()) jsonDuplicateKeyScannerRefuse();
    const char c = bytes_[position_];
    if (c == '"') {
        (void)stringToken();
    } else if (c == '[') {
        array(depth + 1);
    } else if (c == '{') {
        object(depth + 1);
    } else {
        // Takes everything up to a delimiter, which may be nothing: in [,] no byte is taken at the
        // comma, but array then consumes it, so the walk still advances.
        while (!atEnd()) {
            const char b = bytes_[position_];
            if (isJSONWhitespace(b) || b == ',' || b == ']' || b == '}') break;
            ++position_;
        }
    }
}

void JSONDuplicateKeyScanner::array(std::size_t depth) {
    // The outermost container has depth 1, so 128 nested containers pass and the 129th is refused.
    if (depth > maximumDepth) jsonDuplicateKeyScannerRefuse();
    ++position_;
    skipWhitespace();
    if (!atEnd() && bytes_[position_] == ']') {
        ++position_;
        return;
    }
    while (true) {
        value(depth);
        skipWhitespace();
        if (atEnd()) jsonDuplicateKeyScannerRefuse();
        const char c = bytes_[position_++];
        if (c == ']') return;
        if (c != ',') jsonDuplicateKeyScannerRefuse();
    }
}

void JSONDuplicateKeyScanner::object(std::size_t depth) {
    if (depth > maximumDepth) jsonDuplicateKeyScannerRefuse();
    ++position_;
    skipWhitespace();
    if (!atEnd() && bytes_[position_] == '}') {
        ++position_;
        return;
    }
    // Local to this call, which gives each nested object its own set. "é" written as U+00E9 and as
    // "e" plus U+0301 has one NFC form and counts as a repeat.
    std::set<std::string> names; // NFC forms
    while (true) {
        if (atEnd() || bytes_[position_] != '"') jsonDuplicateKeyScannerRefuse();
        const auto name = decodeName(stringToken());
        if (!name) jsonDuplicateKeyScannerRefuse();
        const auto normalised = unicode::nfc(*name);
        if (!normalised) jsonDuplicateKeyScannerRefuse();
        if (!names.insert(*normalised).second) duplicateKeyFound_ = true;
        skipWhitespace();
        if (atEnd() || bytes_[position_] != ':') jsonDuplicateKeyScannerRefuse();
        ++position_;
        value(depth);
        skipWhitespace();
        if (atEnd()) jsonDuplicateKeyScannerRefuse();
        const char c = bytes_[position_++];
        if (c == '}') return;
        if (c != ',') jsonDuplicateKeyScannerRefuse();
        // Brings the cursor to the next name for the test at the top of the loop, which also
        // refuses {"a":1,} because "}" is no quote.
        skipWhitespace();
        if (atEnd()) jsonDuplicateKeyScannerRefuse();
    }
}

// Returns the token with both quotes, as a view into the scanned text.
std::string_view JSONDuplicateKeyScanner::stringToken() {
    if (atEnd() || bytes_[position_] != '"') jsonDuplicateKeyScannerRefuse();
    const std::size_t start = position_++;
    while (true) {
        if (atEnd()) jsonDuplicateKeyScannerRefuse();
        const char c = bytes_[position_];
        if (c == '\\') {
            if (position_ + 1 >= bytes_.size()) jsonDuplicateKeyScannerRefuse();
            // Skips the escaped byte unseen, so an escaped quote doesn't end the token: "a\"b" is
            // returned as all 6 bytes.
            position_ += 2;
            continue;
        }
        ++position_;
        if (c == '"') return bytes_.substr(start, position_ - start);
    }
}

} // namespace tavrix
