#pragma once
// One fast pass over a JSON text that answers what the strict settings check asks, without
// building any value: is it standard JSON (RFC 8259, the grammar nlohmann-json's strict reader
// accepts: a leading UTF-8 byte-order mark skipped, blanks only after the value, valid UTF-8
// and escapes in strings, surrogate escapes only in pairs, no number beyond the double range,
// nesting within `maximumDepth`), is the top-level value an object, and which object key is
// the first (in text order) to repeat an earlier key of its object (keys compared decoded).
//
// A text this pass refuses may still be handed to the reader to word the error; the pass never
// accepts a text the reader refuses. Stateless; no allocation for texts without escaped keys
// apart from one reused key list.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::StrictJSONScan {

struct Duplicate {
    std::size_t offset = 0; // where the repeated key's token starts
    std::string key;        // decoded
};

struct Result {
    bool syntaxValid = false;
    bool topLevelIsObject = false;
    bool startsWithByteOrderMark = false;
    std::optional<Duplicate> firstDuplicate; // only meaningful when syntaxValid
    std::size_t length = 0;                  // where the value ends (scanPrefix), when syntaxValid
};

[[nodiscard]] Result scan(std::string_view text, std::size_t maximumDepth);
// The same for the value at the start of `text`, which anything may follow.
[[nodiscard]] Result scanPrefix(std::string_view text, std::size_t maximumDepth);

} // namespace tavrix::StrictJSONScan
