#pragma once
// The one writer of the platform JSON forms, used for digests of plans, scopes and
// records and for pretty files meant to be read by people:
//   compactSorted: no blanks, object keys sorted by UTF-8 bytes, "/" left as is
//                  (or written "\/" when asked);
//   prettySorted:  two-space indent, `"key" : value`, keys sorted, "/" written "\/"
//                  (or left as is when asked).
// Strings: \" \\ \b \f \n \r \t, other controls as \u00xx, everything else raw.
// Numbers: integers in decimal; a finite double that is a whole number below 1e15
// in magnitude is written without a fraction ("2"), any other finite double in its
// shortest round-trip form ("0.1", "1e+16"); negative zero is "-0.0". NaN and infinities are refused
// (invalidNumber), and so is a value nested deeper than `maximumDepth` arrays and objects
// (tooDeep): the writer recurses once per level, and a bound keeps it on the stack.

#include "runtime/foundation/Error.hpp"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace tavrix {

TAVRIX_ERROR_CASES(PlatformJSONError, invalidNumber, tooDeep)

namespace PlatformJSON {

enum class Slash { unescaped, escaped };

// The deepest nesting the writer takes: a top-level array or object is depth 1. Readers of
// outside JSON bound their depth at or below this, so whatever they accept can be written.
inline constexpr std::size_t maximumDepth = 512;

[[nodiscard]] std::string compactSorted(const nlohmann::json& value, Slash slash = Slash::unescaped);
// sha256Hex of compactSorted(value, slash), without holding the whole text.
[[nodiscard]] std::string compactSortedSHA256(const nlohmann::json& value, Slash slash = Slash::unescaped);
[[nodiscard]] std::string prettySorted(const nlohmann::json& value, Slash slash = Slash::escaped);
// Appends `value` to `out` as prettySorted writes it `level` containers deep inside a larger
// value (its lines after the first indented for that depth), for writers that put a pretty
// document together from pieces.
void appendPrettySorted(std::string& out, const nlohmann::json& value, std::size_t level, Slash slash = Slash::escaped);
// The JSON string literal for `text` (quotes included) in the writer's escaping.
[[nodiscard]] std::string quoted(std::string_view text, Slash slash = Slash::unescaped);
// Appends that literal to `out`, for encoders that write a fixed layout of their own.
void appendQuoted(std::string& out, std::string_view text, Slash slash = Slash::unescaped);
// The writer's form of one finite double.
[[nodiscard]] std::string formatDouble(double value);

} // namespace PlatformJSON
} // namespace tavrix
