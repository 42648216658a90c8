/*
 * Decides from the host and the file extension how a configuration file will be read, then parses
 * the new content that way and turns the first problem into a line, a column and a reason. JSON
 * goes through a streaming parse that builds no document, with checks before and after it for
 * input the library would let through; TOML goes through the app's own parser. contentFault
 * returns the problem as a value, and requireReadableContent turns it into an exception for
 * callers that must stop. No state is kept between calls.
 */
#include "runtime/hostconfig/NativeHostConfigurationFormat.hpp"

#include "runtime/codex/TOMLDocument.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONLexing.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace tavrix::NativeHostConfigurationTransaction {

namespace {

using nlohmann::json;

// Reads the whole text and keeps nothing but how deep it nests and where the reader stopped.
class ContentReading {
  public:
    // Returning true tells the parser to go on. Values and keys are accepted unseen, since only
    // whether the text parses matters here.
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(json::number_integer_t) { return true; }
    bool number_unsigned(json::number_unsigned_t) { return true; }
    bool number_float(json::number_float_t, const json::string_t&) { return true; }
    bool string(json::string_t&) { return true; }
    bool binary(json::binary_t&) { return true; }
    bool key(json::string_t&) { return true; }
    bool start_object(std::size_t) { return enter(); }
    bool end_object() { return leave(); }
    bool start_array(std::size_t) { return enter(); }
    bool end_array() { return leave(); }
    // Called by the library on a syntax error or a number out of range. Returning false ends the
    // parse, with the position and message left for the caller.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
        position_ = position;
        message_ = error.what();
        return false;
    }

    [[nodiscard]] bool tooDeep() const { return tooDeep_; }
    // The byte count at which the reader stopped, the failing byte included.
    [[nodiscard]] std::size_t position() const { return position_; }
    [[nodiscard]] const std::string& message() const { return message_; }

  private:
    // Exactly maximumJSONDepth levels pass and the next bracket stops the parse. A stop from here
    // does not go through parse_error, so position_ stays 0 and message_ empty; tooDeep_ is the
    // only sign of it.
    bool enter() {
        if (++depth_ > maximumJSONDepth) {
            tooDeep_ = true;
            return false;
        }
        return true;
    }
    // Cannot go below zero: the parser reports an end only for an object or array whose start it
    // has reported.
    bool leave() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    bool tooDeep_ = false;
    std::size_t position_ = 0;
    std::string message_;
};

// What the library says went wrong, without its prefix and position: "[json.exception.
// parse_error.101] parse error at line 1, column 20: syntax error while parsing object key -
// unexpected end of input; expected string literal" gives the part after "column 20: ".
std::string contentReaderReason(const std::string& message) {
    // Messages without a column, such as "[json.exception.out_of_range.406] number overflow
    // parsing '1e999'", lose only the bracketed prefix. One with neither mark is returned whole.
    const auto column = message.find("column ");
    const auto colon = column == std::string::npos ? std::string::npos : message.find(": ", column);
    if (colon != std::string::npos) return message.substr(colon + 2);
    const auto bracket = message.find("] ");
    return bracket == std::string::npos ? message : message.substr(bracket + 2);
}

// The offset of the bracket that opens level `maximumJSONDepth` + 1, outside strings and comments.
std::size_t contentTooDeepAt(std::string_view text, bool comments) {
    // Runs only after the parse has stopped for depth, to find the offset that stop did not
    // record. For 513 opening brackets in a row the count passes 512 at the last one, so the
    // result is 512.
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // Steps over the escaped character, so that in "a\"[" the inner quote does not end
                // the string and the bracket is not counted.
                if (text[i] == '\\') ++i;
            }
        } else if (comments && c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n')
                ++i;
        } else if (comments && c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            const auto end = text.find("*/", i + 2);
            // Left on the closing slash, which the loop's own increment then passes; an unclosed
            // comment runs to the end of the text.
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else if (c == '[' || c == '{') {
            if (++depth > maximumJSONDepth) return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return text.size();
}

ContentFault contentFaultAt(std::string_view format, std::string_view text, std::size_t offset, std::string reason) {
    const auto at = JSONLexing::textPosition(text, offset);
    return ContentFault{std::string(format), at.line, at.column, std::move(reason)};
}

std::optional<ContentFault> jsonContentFault(std::string_view text, bool comments) {
    const std::string_view format = comments ? "JSON with comments" : "JSON";
    // Tested first because the library skips a leading byte-order mark without reporting it.
    if (text.starts_with("\xEF\xBB\xBF"))
        return contentFaultAt(format, text, 0, "a byte-order mark before the JSON text");
    ContentReading reading;
    // The last two arguments refuse anything but white space after the value and choose whether
    // comments are skipped. An empty text fails too, since JSON needs a value.
    if (!json::sax_parse(text.begin(), text.end(), &reading, json::input_format_t::json, true, comments)) {
        if (reading.tooDeep()) {
            return contentFaultAt(format, text, contentTooDeepAt(text, comments),
                                  "nested deeper than " + std::to_string(maximumJSONDepth) + " levels");
        }
        const std::size_t position = reading.position();
        // Turns a count of bytes read into a zero-based offset: a stop after 20 bytes points at
        // offset 19. The test for 0 keeps the unsigned subtraction from wrapping.
        return contentFaultAt(format, text, position == 0 ? 0 : position - 1, contentReaderReason(reading.message()));
    }
    // The library takes a NUL byte between tokens as the end of input, so a text can parse while
    // whatever follows the NUL goes unread.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return contentFaultAt(format, text, nul, "a NUL byte");
    }
    return std::nullopt;
}

std::optional<ContentFault> tomlContentFault(std::string_view text) {
    try {
        (void)TOMLDocument::parse(text);
        // Only the parser's own failure becomes a fault; any other exception passes through to the
        // caller.
        return std::nullopt;
    } catch (const TOMLDocumentFailure& failure) {
        return ContentFault{"TOML", failure.line(), failure.column(), failure.reason()};
    }
}

} // namespace

// The host matters only for ".json": "settings.JSON" gives jsonWithComments for "gemini" and json
// for any other host. The host ID itself is compared exactly, letter case included.
ContentFormat contentFormat(std::string_view hostID, const Path& targetURL) {
    const std::string extension = unicode::asciiLowercased(targetURL.extension().native());
    if (extension == ".toml") return ContentFormat::toml;
    if (extension == ".json") return hostID == "gemini" ? ContentFormat::jsonWithComments : ContentFormat::json;
    return ContentFormat::unchecked;
}

std::optional<ContentFault> contentFault(ContentFormat format, ByteView content) {
    // A view over the caller's bytes, not a copy; a returned fault owns its strings and may
    // outlive them.
    const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    switch (format) {
    case ContentFormat::json:
        return jsonContentFault(text, false);
    case ContentFormat::jsonWithComments:
        return jsonContentFault(text, true);
    case ContentFormat::toml:
        return tomlContentFault(text);
    case ContentFormat::unchecked:
        break;
    }
    return std::nullopt;
}

void requireReadableContent(std::string_view hostID, const Path& targetURL, ByteView content) {
    if (auto fault = contentFault(contentFormat(hostID, targetURL), content)) {
        throw Failure::invalidContent(std::move(*fault));
    }
}

} // namespace tavrix::NativeHostConfigurationTransaction
