#pragma once
// The document of a JSON text the strict scan has accepted (StrictJSONScan: syntax valid, no
// repeated key), built in one more pass. Where nlohmann-json's reader checks every byte again
// and takes the text a character at a time, this pass takes plain runs of a string, a number's
// token or an object's member whole, since nothing in them can be wrong; an object's members
// go in at the end of its map when they come in key order, as canonical documents hold them.
// The document is the one nlohmann-json's reader makes of the same text, value for value and
// type for type: a string with its escapes decoded, an integer without fraction or exponent a
// number_unsigned when it is not negative and fits 64 bits, a number_integer when it is negative
// and fits, any other number a number_float (correctly rounded), a leading byte-order mark
// skipped. The one text it does not take is a number whose value underflows the double range
// (the scan accepts it, and that reader makes it the nearest double the C library gives): it
// answers nothing then, and the caller reads the text with nlohmann-json's reader.
// Recursive, one level per container: the scan's depth bound is the bound here. Stateless.

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace tavrix::ScannedJSONDocument {

// The document of `text`, which StrictJSONScan::scan accepted without a repeated key (or that
// scanPrefix accepted, cut at the length it gave); nothing for a number that underflows.
[[nodiscard]] std::optional<nlohmann::json> build(std::string_view text);

} // namespace tavrix::ScannedJSONDocument
