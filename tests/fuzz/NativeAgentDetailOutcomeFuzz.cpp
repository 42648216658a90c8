// JSON text read as an agent detail outcome: refused only as not JSON, with the decoder's own
// cases or (for another status) invalidRequest; an accepted outcome, written in the compact
// sorted form, reads back equal and writes the same bytes.
#include "FuzzSupport.hpp"
#include "runtime/catalog/NativeAgentDetailRecords.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {
namespace fuzz = tavrix::fuzz;
using tavrix::NativeAgentDetailOutcome;

std::optional<NativeAgentDetailOutcome> decoded(std::string_view text) {
    nlohmann::json document;
    try {
        tavrix::StrictJSONReader reader(text, tavrix::NativeJSONSetting::maximumDepth);
        document = reader.value();
        reader.finish();
    } catch (...) {
        fuzz::expectRefusal({tavrix::StrictJSONReaderError::malformed});
        return std::nullopt;
    }
    try {
        return tavrix::NativeAgentDetailOutcomeJSON::decode(document);
    } catch (const tavrix::Error<tavrix::NativeAgentSkillError>& error) {
        fuzz::require(error.code() == tavrix::NativeAgentSkillError::invalidRequest, "refused with another case");
    } catch (...) {
        fuzz::expectRefusal({tavrix::JSONDecodingError::typeMismatch, tavrix::JSONDecodingError::keyNotFound,
                             tavrix::JSONDecodingError::valueNotFound, tavrix::JSONDecodingError::dataCorrupted});
    }
    return std::nullopt;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto first = decoded(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!first) return 0;
    const std::string written =
        tavrix::PlatformJSON::compactSorted(tavrix::NativeAgentDetailOutcomeJSON::encode(*first));
    const auto second = decoded(written);
    fuzz::require(second.has_value(), "a written outcome is refused");
    fuzz::require(*second == *first, "a written outcome reads back otherwise");
    fuzz::require(tavrix::PlatformJSON::compactSorted(tavrix::NativeAgentDetailOutcomeJSON::encode(*second)) == written,
                  "an outcome writes otherwise the second time");
    return 0;
}
