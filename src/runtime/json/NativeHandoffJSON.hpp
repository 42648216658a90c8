#pragma once
// The one byte form of a JSON value that the runtime hashes and compares, and strict
// readers of small JSON documents whose numbers must all be integers.
//
// Canonical bytes: object keys sorted by their UTF-8 bytes (unsigned; a prefix sorts
// first), no blanks, integers in plain decimal, strings with the short escapes
// \b \t \n \f \r \" \\, other controls below U+0020 as \u00xx, and everything else
// (the slash, U+007F, non-ASCII) written as its UTF-8 bytes. Floating-point numbers
// are refused rather than written in a form another program might spell differently.
// Strings that are not valid UTF-8 have no JSON form and are refused as `json`.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeHandoffJSONInvalid, json, unsupportedNumber)

namespace NativeHandoffJSON {

using Invalid = NativeHandoffJSONInvalid;

// The canonical UTF-8 bytes of `value`; throws `json` for a value with no JSON form
// and `unsupportedNumber` for a floating-point number or an integer beyond int64.
[[nodiscard]] Bytes canonical(const nlohmann::json& value);
// The top-level object of `document`: strict settings check first, then every number
// token must be an int64 integer (no fraction or exponent), then the platform reader.
[[nodiscard]] nlohmann::json object(const Bytes& document);

// True for a lower-case hexadecimal SHA-256 digest (64 of [0-9a-f]).
[[nodiscard]] bool isHash(std::string_view text) noexcept;
// The value as int64; nothing for an absent value (nullptr), a non-number, a boolean,
// a floating-point number or an unsigned integer above INT64_MAX.
[[nodiscard]] std::optional<std::int64_t> integer(const nlohmann::json* value) noexcept;
// True when the value is present, a boolean, and equal to `expected`.
[[nodiscard]] bool isBool(const nlohmann::json* value, bool expected) noexcept;
// True for one line of visible NFC text, not empty, at most `limit` UTF-8 bytes,
// untrimmable, with no separators other than U+0020, controls, formats, surrogates,
// private-use or unassigned scalars.
[[nodiscard]] bool text(const std::optional<std::string>& value, std::size_t limit);

// Canonical text of a value (what `canonical` returns, as text).
[[nodiscard]] std::string render(const nlohmann::json& value);
// Canonical text of an object whose member `key` is written as `memberText`, that member's
// canonical text rendered earlier (the member itself is not visited again). Any other value
// is rendered as `render` does.
[[nodiscard]] std::string renderWithMember(const nlohmann::json& value, std::string_view key,
                                           std::string_view memberText);
// Writes canonical text straight from typed values, without building a JSON tree, for
// records whose keys are fixed: each object's members must come in canonical key order.
// A key out of order, a repeated key or a string that is not valid UTF-8 throws `json`.
class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}

    Writer& beginObject();
    Writer& endObject();
    Writer& beginArray();
    Writer& endArray();
    Writer& key(std::string_view name);
    Writer& string(std::string_view text);
    Writer& integer(std::int64_t value);
    Writer& boolean(bool value);
    // A value's canonical text, written earlier by this form or by `render`.
    Writer& rendered(std::string_view text);

  private:
    struct Level {
        bool object = false;
        bool first = true;
        std::string lastKey;
    };
    void beforeValue();

    std::string& out_;
    // Levels are kept when closed so their key buffers are reused.
    std::vector<Level> levels_;
    std::size_t depth_ = 0;
    bool afterKey_ = false;
};

// `text` as a canonical JSON string literal, quotes included; throws `json` for
// text that is not valid UTF-8.
[[nodiscard]] std::string quoted(std::string_view text);
// Appends the literal to `out`; returns false (and leaves `out` as it was) when `text`
// is not valid UTF-8. Shared by the Python-compatible canonical form.
[[nodiscard]] bool appendQuoted(std::string& out, std::string_view text);
// Writing a literal into room made beforehand. Text longer than `escapeSlice` is escaped a
// slice at a time (`escapeSliceLength` bytes each), so the room made never passes six times
// a slice however long the text.
inline constexpr std::size_t escapeSlice = 64 * 1024;
// The most bytes the escaped form of `size` bytes can take: every byte as \u00xx.
constexpr std::size_t escapedRoom(std::size_t size) noexcept { return 6 * size; }
// The length of the first slice of `text`: all of it up to `escapeSlice` bytes, else about
// that many, cut where no well-formed UTF-8 sequence is split.
[[nodiscard]] std::size_t escapeSliceLength(std::string_view text) noexcept;
// Writes the escaped form of `text` (without quotes) at `out`, which has
// `escapedRoom(text.size())` bytes of room, and returns the end of what it wrote; nothing
// (and the room partly written) when `text` is not valid UTF-8.
[[nodiscard]] char* writeEscaped(char* out, std::string_view text) noexcept;

} // namespace NativeHandoffJSON
} // namespace tavrix
