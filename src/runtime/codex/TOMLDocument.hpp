#pragma once
// A strict reader of TOML 1.0 documents, used to check another tool's configuration file (Codex's
// config.toml) after an edit spliced into its text: the edit is kept only when the whole file
// still reads as TOML and holds what was written.
//
// Read: UTF-8 text (a byte-order mark is refused), lines ended by LF or CR LF; comments; key/value
// pairs with bare, quoted and dotted keys; [table] and [[array of tables]] headers; basic and
// literal strings, one-line and multi-line; integers (decimal, 0x, 0o, 0b, with "_" between
// digits, within 64 bits); floats (with inf and nan); booleans; offset and local date-times,
// local dates and local times (checked against the calendar); arrays (values of any kinds,
// over several lines, a trailing comma allowed); inline tables (on one line, no trailing comma).
// Refused as the TOML rules refuse them: a key defined twice, a table defined twice by a header,
// a table defined by a header and extended by dotted keys in a later section, or the other way,
// anything added to an inline table or a static array after it was written, a header over a
// value that is not a table. Bounded: at most maximumBytes of text and maximumDepth levels of
// nesting (tables, arrays and inline tables together). Stateless; safe to call from any thread.

#include "runtime/foundation/Error.hpp"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrix {

// syntax: the text is not TOML; duplicateKey: a key, table or array of tables defined in a way
// the rules refuse; tooLarge: more than maximumBytes; tooDeep: more than maximumDepth levels.
TAVRIX_ERROR_CASES(TOMLDocumentError, syntax, duplicateKey, tooLarge, tooDeep)

// Every refusal of the reader: the case and where the reader stopped, the line and the column
// (from 1, the column in characters; both 0 for a text refused whole, a too large one) and what
// it found there (English). what() is "line 3, column 7: expected a value".
class TOMLDocumentFailure : public Error<TOMLDocumentError> {
  public:
    TOMLDocumentFailure(TOMLDocumentError error, std::size_t line, std::size_t column, std::string reason);

    [[nodiscard]] std::size_t line() const noexcept { return line_; }
    [[nodiscard]] std::size_t column() const noexcept { return column_; }
    [[nodiscard]] const std::string& reason() const noexcept { return reason_; }

  private:
    std::size_t line_;
    std::size_t column_;
    std::string reason_;
};

// One value of a document. A table keeps its members in the order they were first written.
struct TOMLValue {
    enum class Kind { string, integer, floating, boolean, dateTime, array, table };

    Kind kind = Kind::table;
    // A string's decoded text; the source text of an integer, float, boolean or date-time.
    std::string text;
    // An array's elements, or a table's member values (parallel to `keys`).
    std::vector<TOMLValue> items;
    std::vector<std::string> keys;

    // The member of a table for `key`, or null (also for a value that is not a table).
    [[nodiscard]] const TOMLValue* member(std::string_view key) const;
};

namespace TOMLDocument {

inline constexpr std::size_t maximumBytes = 64U * 1024U * 1024U;
inline constexpr std::size_t maximumDepth = 64;

// The root table of `text`; throws TOMLDocumentFailure.
[[nodiscard]] TOMLValue parse(std::string_view text);

// The root tables of the first `prefix` bytes of `whole` and of all of it, reading the prefix
// once: a text with lines added after it is checked without reading it twice. Throws
// TOMLDocumentFailure for the prefix as parse does; the whole text's refusal is its `whole`.
struct Prefixed {
    TOMLValue prefix;
    std::variant<TOMLValue, TOMLDocumentFailure> whole;
};
[[nodiscard]] Prefixed parsePrefixed(std::string_view whole, std::size_t prefix);

// The value at the key path below `root`, or null.
[[nodiscard]] const TOMLValue* find(const TOMLValue& root, std::initializer_list<std::string_view> path);

} // namespace TOMLDocument
} // namespace tavrix
