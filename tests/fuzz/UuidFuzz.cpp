// UUID texts: one that parses is the 8-4-4-4-12 form, and both written forms parse back to the
// same bytes (parse -> write -> parse -> write, byte-identical), the lower-case one equal to
// the input lower-cased.
#include "FuzzSupport.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto uuid = tavrix::Uuid::parse(input);
    if (!uuid) return 0;
    fuzz::require(input.size() == 36, "a UUID text of another length parses");
    const std::string lower = uuid->lowercaseString();
    fuzz::require(lower == tavrix::unicode::asciiLowercased(input), "the lower-case form differs from the input");
    for (const std::string& text : {lower, uuid->uppercaseString()}) {
        const auto again = tavrix::Uuid::parse(text);
        fuzz::require(again && *again == *uuid, "a written UUID reads back otherwise");
        fuzz::require(again->lowercaseString() == lower, "writing again changes the text");
    }
    return 0;
}
