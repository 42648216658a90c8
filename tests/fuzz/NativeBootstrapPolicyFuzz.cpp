// The control-plane policy documents the bootstrap observation reads: the safe-object reader
// never fails, and an object it accepts, written compact and sorted, reads back (when the
// written form is within the limit) and writes the same bytes again. The activation check,
// given the text as the activation beside the fixed ownership document, never fails and
// answers only one of the two modes.
#include "FuzzSupport.hpp"
#include "runtime/bootstrap/NativeBootstrapObservationReader.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cstdint>
#include <string>

namespace {

namespace Reader = tavrix::NativeBootstrapObservationReader;
namespace fuzz = tavrix::fuzz;

std::string written(const nlohmann::json& object) {
    try {
        return tavrix::PlatformJSON::compactSorted(object);
    } catch (...) {
        fuzz::expectRefusal({tavrix::PlatformJSONError::invalidNumber});
        return {};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tavrix::ByteView bytes(data, size);
    if (const auto object = Reader::safeObject(bytes)) {
        const std::string first = written(*object);
        if (!first.empty() && first.size() <= Reader::maximumPolicyBytes) {
            const auto again = Reader::safeObject(tavrix::asBytes(first));
            fuzz::require(again.has_value(), "the written form of an accepted object is refused");
            fuzz::require(written(*again) == first, "writing the object again changed its bytes");
        }
    }
    static const std::string ownership = tavrix::PlatformJSON::compactSorted(Reader::fixedOwnershipDocument());
    if (const auto mode = Reader::validatedActivation(bytes, tavrix::asBytes(ownership))) {
        fuzz::require(*mode == "connected" || *mode == "keep_detached", "the activation named another mode");
    }
    return 0;
}
