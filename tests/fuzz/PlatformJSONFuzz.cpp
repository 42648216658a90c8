// The platform writer's compact form is a fixed point: parse -> write -> parse -> write gives the same bytes.
#include "runtime/json/PlatformJSON.hpp"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return 0;
    std::string first;
    try {
        first = tavrix::PlatformJSON::compactSorted(value);
    } catch (const std::exception&) {
        return 0; // numbers the writer refuses
    }
    const auto again = nlohmann::json::parse(first, nullptr, false);
    if (again.is_discarded() || tavrix::PlatformJSON::compactSorted(again) != first) std::abort();
    return 0;
}
