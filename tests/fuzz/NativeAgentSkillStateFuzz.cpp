// The catalog's state file: bytes are either refused with the decoder's own errors (or
// invalidRequest for a subject that is neither a skill nor an agent), or give a state that,
// written back in the compact sorted form, reads back as the same state and writes the same bytes.
#include "FuzzSupport.hpp"
#include "runtime/catalog/NativeAgentSkillRuntime.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace {

using tavrix::NativeAgentSkillError;
using State = tavrix::NativeAgentSkillRuntime::State;
namespace fuzz = tavrix::fuzz;

std::optional<State> decoded(const std::string& bytes) {
    try {
        return State::decode(tavrix::asBytes(bytes));
    } catch (const tavrix::Error<NativeAgentSkillError>& error) {
        fuzz::require(error.code() == NativeAgentSkillError::invalidRequest, "refused with an unexpected catalog case");
    } catch (...) {
        fuzz::expectRefusal({tavrix::JSONDecodingError::typeMismatch, tavrix::JSONDecodingError::keyNotFound,
                             tavrix::JSONDecodingError::valueNotFound, tavrix::JSONDecodingError::dataCorrupted});
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto first = decoded(input);
    if (!first) return 0;
    const std::string written = tavrix::PlatformJSON::compactSorted(first->toJSON());
    const auto second = decoded(written);
    fuzz::require(second.has_value(), "a written state is refused");
    fuzz::require(*second == *first, "a written state reads back differently");
    fuzz::require(tavrix::PlatformJSON::compactSorted(second->toJSON()) == written,
                  "a state writes differently the second time");
    return 0;
}
