// Artifact verification requests read from outside bytes, verified against a scratch root that
// holds "a.json" (42) and "b.json" ("x"):
//  - a request is refused only with the verification's own cases or the typed errors of the
//    readers and the acceptance contract beneath it;
//  - an accepted request's receipt, written with ISO 8601 dates, read and written again, gives
//    the same bytes, and its status agrees with its checks.
#include "FuzzSupport.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/workflow/NativeArtifactVerificationRuntime.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace {

using namespace tavrix;
using Receipt = NativeArtifactVerificationReceipt;

std::optional<Receipt> verify(ByteView bytes) {
    const auto& folder = fuzz::FuzzFolder::shared();
    try {
        return NativeArtifactVerificationRuntime::verifyRequest(bytes, folder.path());
    } catch (const Error<NativeArtifactVerificationError>&) {
    } catch (const Error<NativeAgentAcceptanceError>& error) {
        fuzz::require(error.code() == NativeAgentAcceptanceError::invalidCriteria,
                      "request refused with an observation case");
    } catch (const Error<NativeHandoffJSONInvalid>&) {
    } catch (const Error<NativeJSONSettingError>&) {
    } catch (const Error<JSONDecodingError>&) {
    } catch (const std::exception& other) {
        fuzz::broken(std::string("unexpected exception: ") + other.what());
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = fuzz::FuzzFolder::shared();
    folder.write("a.json", "42");
    folder.write("b.json", "\"x\"");
    const auto receipt = verify(ByteView(data, size));
    if (!receipt) return 0;
    const auto has = [&](std::string_view status) {
        return std::any_of(receipt->checks.begin(), receipt->checks.end(),
                           [&](const auto& check) { return check.status == status; });
    };
    fuzz::require(receipt->status == (has("fail")      ? "fail"
                                      : has("unknown") ? "unknown"
                                                       : "pass"),
                  "the receipt's status does not follow its checks");
    const auto form = Receipt::DateForm::iso8601Seconds;
    const auto once = PlatformJSON::compactSorted(receipt->toJSON(form));
    const auto again = Receipt::fromJSON(nlohmann::json::parse(once), form);
    fuzz::require(PlatformJSON::compactSorted(again.toJSON(form)) == once, "the receipt changed when read and written");
    return 0;
}
