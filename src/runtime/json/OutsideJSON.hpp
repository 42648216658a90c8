#pragma once
// Reading JSON that comes from outside (a server's reply, a caller's text, a file) into a
// document. nlohmann's reader is iterative, but everything that walks the document afterwards
// (the platform writer, a copy, a comparison) recurses once per level; so the nesting depth is
// checked first, in one pass over the bytes that builds nothing, and a text nested deeper than
// the caller's bound is refused like one that is not JSON. The reader runs without exceptions:
// no text, whatever it holds (a number beyond the double range, a bad escape), escapes as
// nlohmann's own error. A text the strict scan accepts with no repeated key (every text this
// system writes) is built by ScannedJSONDocument, the same document a few times faster; the rest
// goes to nlohmann's reader. Stateless.

#include "runtime/json/PlatformJSON.hpp"

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

namespace tavrix::OutsideJSON {

// True when no array or object in `text` sits deeper than `maximumDepth` (a top-level
// container is depth 1). Brackets inside strings do not count; the text need not be JSON.
[[nodiscard]] bool withinDepth(std::string_view text, std::size_t maximumDepth) noexcept;

// The document `text` holds, or a discarded value (is_discarded()) for a text that is not
// JSON or is nested deeper than `maximumDepth`, which must not exceed the writer's own bound.
[[nodiscard]] nlohmann::json parse(std::string_view text, std::size_t maximumDepth);

// Walk the one object (forEachMember) or array (forEachElement) that `text` holds, blanks around
// it allowed, without building it: `visit` gets each member in order, as raw text, unchecked: an
// object member's key as its JSON string literal and its value, an array element's value. True
// when `text` holds a container of that kind whose own punctuation is well formed and every visit
// returned true; false at the first fault.
// A large document read member by member (each value parsed, decoded and dropped in turn) costs
// much less than one document of the whole. A caller that parses every key and value it is given
// with `parse`, passing each value the depth bound less the levels above it, accepts exactly the
// texts that one `parse` of the whole accepts.
[[nodiscard]] bool forEachMember(std::string_view text,
                                 const std::function<bool(std::string_view key, std::string_view value)>& visit);
[[nodiscard]] bool forEachElement(std::string_view text, const std::function<bool(std::string_view value)>& visit);

} // namespace tavrix::OutsideJSON
