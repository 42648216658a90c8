// File URLs as records store them: a text that decodes gives an absolute path whose encoding
// decodes to the same path, and that encoding is a fixed point (decode -> encode -> decode ->
// encode, byte-identical).
#include "FuzzSupport.hpp"
#include "runtime/foundation/FileURL.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fuzz = tavrix::fuzz;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto path = tavrix::FileURL::decode(input);
    if (!path) return 0;
    fuzz::require(path->is_absolute(), "a decoded path is not absolute");
    const std::string first = tavrix::FileURL::encode(*path);
    const auto again = tavrix::FileURL::decode(first);
    fuzz::require(again.has_value(), "an encoded path does not decode");
    fuzz::require(*again == *path, "an encoded path decodes otherwise");
    fuzz::require(tavrix::FileURL::encode(*again) == first, "encoding again changes the text");
    return 0;
}
