// The integer-only reader and the canonical writer agree: object -> canonical -> object ->
// canonical gives the same bytes, and whatever the reader accepts has a canonical form.
#include "runtime/json/NativeHandoffJSON.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace H = tavrix::NativeHandoffJSON;
    const tavrix::Bytes document(data, data + size);
    nlohmann::json value;
    try {
        value = H::object(document);
    } catch (const std::exception&) {
        return 0; // refused input
    }
    const tavrix::Bytes first = H::canonical(value);
    const tavrix::Bytes second = H::canonical(H::object(first));
    if (first != second) std::abort();
    return 0;
}
