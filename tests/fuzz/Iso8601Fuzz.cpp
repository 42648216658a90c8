// Strict ISO 8601 times: one that parses, written with fractional seconds, parses again, and
// that text is a fixed point of parsing and writing (parse -> write -> parse -> write,
// byte-identical); the form without fractions parses too.
#include "FuzzSupport.hpp"
#include "runtime/foundation/Clock.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    namespace iso8601 = tavrix::iso8601;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto time = iso8601::parse(input);
    if (!time) return 0;
    const std::string first = iso8601::format(*time, true);
    const auto again = iso8601::parse(first);
    fuzz::require(again.has_value(), "a written time is refused: " + first);
    fuzz::require(iso8601::format(*again, true) == first, "writing again changes the text: " + first);
    const std::string whole = iso8601::format(*time, false);
    fuzz::require(iso8601::parse(whole).has_value(), "a written time without fractions is refused: " + whole);
    return 0;
}
