// A value a person typed for an acceptance criterion, parsed into the canonical JSON value:
//  - the parser refuses only with invalidObservation or the strict object reader's errors;
//  - a parsed value written canonically and parsed again is equal and writes the same bytes.
#include "FuzzSupport.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/workflow/NativeAgentAcceptanceContract.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace {

using namespace tavrix;

std::optional<NativeCanonicalJSON> parse(std::string_view text) {
    try {
        return NativeAgentAcceptanceContract::parseSubmittedValue(text);
    } catch (const Error<NativeAgentAcceptanceError>& error) {
        fuzz::require(error.code() == NativeAgentAcceptanceError::invalidObservation, "refused with invalidCriteria");
    } catch (const Error<NativeHandoffJSONInvalid>&) {
    } catch (const Error<NativeJSONSettingError>& error) {
        fuzz::require(error.code() == NativeJSONSettingError::invalid, "refused with a settings file case");
    } catch (const Error<JSONDecodingError>&) {
    } catch (const std::exception& other) {
        fuzz::broken(std::string("unexpected exception: ") + other.what());
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = parse(text);
    if (!value) return 0;
    const std::string once = NativeHandoffJSON::render(value->toJSON());
    const auto again = parse(once);
    fuzz::require(again.has_value() && *again == *value, "the value changed when written and parsed again");
    fuzz::require(NativeHandoffJSON::render(again->toJSON()) == once, "the value is not written the same twice");
    return 0;
}
