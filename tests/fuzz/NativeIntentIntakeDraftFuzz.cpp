// A stored intent intake draft read from JSON (as documents that embed drafts read it):
//  - the reader refuses only with JSONDecodingError;
//  - a draft read, written, read again is equal and writes the same bytes (parse -> write ->
//    parse -> write).
#include "FuzzSupport.hpp"
#include "runtime/intake/NativeIntentIntakeRuntime.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace {

using namespace tavrix;

std::optional<NativeIntentIntakeDraft> read(const nlohmann::json& document) {
    try {
        return NativeIntentIntakeDraft::fromJSON(document);
    } catch (...) {
        fuzz::expectRefusal({JSONDecodingError::keyNotFound, JSONDecodingError::valueNotFound,
                             JSONDecodingError::typeMismatch, JSONDecodingError::dataCorrupted});
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (document.is_discarded()) return 0;
    const auto draft = read(document);
    if (!draft) return 0;
    const std::string once = PlatformJSON::compactSorted(draft->toJSON());
    const auto again = read(nlohmann::json::parse(once));
    fuzz::require(again.has_value() && *again == *draft, "the draft changed when written and read again");
    fuzz::require(PlatformJSON::compactSorted(again->toJSON()) == once, "the draft is not written the same twice");
    return 0;
}
