// The visualization readers of stored bytes, fed the same bytes as a widget packet and as a
// receipt ledger line: each refuses only with corruptRecord, and what it accepts, written in the
// canonical form, reads as the same record, whose canonical form is then the same bytes.
#include "FuzzSupport.hpp"
#include "runtime/visualization/NativeVisualizationDocuments.hpp"

#include <cstdint>
#include <string>

namespace {

namespace fuzz = tavrix::fuzz;
namespace VJ = tavrix::NativeVisualizationJSON;
using tavrix::NativeVisualizationError;

template <class Decode>
void roundTrip(std::string_view input, Decode decode, std::string_view what) {
    decltype(decode(input)) first;
    try {
        first = decode(input);
    } catch (...) {
        fuzz::expectRefusal<NativeVisualizationError>({NativeVisualizationError::corruptRecord});
        return;
    }
    const std::string text = VJ::canonical(VJ::toJSON(first));
    const auto second = decode(text);
    fuzz::require(second == first, std::string(what) + " written back reads differently");
    fuzz::require(VJ::canonical(VJ::toJSON(second)) == text, std::string(what) + " written again changed its bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    roundTrip(
        input, [](std::string_view text) { return VJ::decodeWidget(text); }, "a widget packet");
    roundTrip(
        input, [](std::string_view text) { return VJ::decodeReceiptRecord(text); }, "a receipt line");
    return 0;
}
