#pragma once
// A direct reader for the decision ledger's entries in the plain form this system writes, so a
// runtime that has never seen the ledger can read thousands of entries without building a JSON
// document for each. It reads an entry's text straight into an Entry and gives up, building
// nothing, on anything it is not sure to read exactly as the general reader does:
//   - a string with an escape, a control character or a byte above 0x7F;
//   - a duplicated member the entry reader uses, or a used member of a type other than expected
//     (including null where a value is required);
//   - a response carrying "route", "provider", "completion" or "providers" (not null);
//   - a number that is not JSON or not finite as a double, nesting deeper than 16 levels.
// Members the general reader ignores are checked for JSON form and skipped; numbers read as the
// general reader reads them (an integer text as the nearest double to the integer, "-0" as 0).
// Where it gives up, the caller reads the same text with the general reader, which gives the
// entry or the decoding error. Stateless.

#include "runtime/rpd/NativeRPDLLMRuntime.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavrix::NativeRPDLedgerScanner {

// Reads the entry whose text starts at `text[at]` (blanks before it allowed) into `out`, a
// default-constructed entry. True
// with `at` moved just past the entry's closing brace; false with `at` as it was and `out` in no
// particular state.
[[nodiscard]] bool entry(std::string_view text, std::size_t& at, NativeRPDLLMRuntime::Entry& out);

// Blanks as JSON counts them: space, tab, line feed, carriage return.
[[nodiscard]] std::size_t skipBlanks(std::string_view text, std::size_t at) noexcept;

} // namespace tavrix::NativeRPDLedgerScanner
