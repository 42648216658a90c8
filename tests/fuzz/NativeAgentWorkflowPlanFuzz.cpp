// A workflow plan document read strictly (both reader switches off, and the draft reader):
//  - the reader refuses only with the typed errors of the plan, its contracts, the reviewed
//    intake, the source binding and the JSON readers beneath them;
//  - a plan read, written back as a document (roles in their stored form, which uses the
//    plan's role keys) and read again is equal, and writes the same bytes twice.
#include "FuzzSupport.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/workflow/NativeAgentWorkflowPlan.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace {

using namespace tavrix;

std::optional<NativeAgentWorkflowPlan> read(ByteView bytes, bool drafts) {
    try {
        return NativeAgentWorkflowPlan::decode(bytes, drafts, drafts);
    } catch (const Error<NativeAgentWorkflowError>& error) {
        const auto code = error.code();
        fuzz::require(code == NativeAgentWorkflowError::invalidRole ||
                          code == NativeAgentWorkflowError::invalidReviewedIntake ||
                          code == NativeAgentWorkflowError::staleReviewedIntake,
                      "plan refused with an unexpected workflow case");
    } catch (const Error<NativeAgentRiskError>& error) {
        fuzz::require(error.code() == NativeAgentRiskError::invalidPolicy,
                      "plan refused with a risk case other than invalidPolicy");
    } catch (const Error<NativeAgentAcceptanceError>& error) {
        fuzz::require(error.code() == NativeAgentAcceptanceError::invalidCriteria,
                      "plan refused with an observation case");
    } catch (const Error<NativeIntentIntakeError>& error) {
        fuzz::require(error.code() == NativeIntentIntakeError::invalidRequest, "plan refused with an intake case");
    } catch (const Error<NativeHandoffJSONInvalid>&) {
    } catch (const Error<NativeJSONSettingError>& error) {
        fuzz::require(error.code() == NativeJSONSettingError::invalid, "plan refused with a settings file case");
    } catch (const Error<JSONDecodingError>&) {
    } catch (const Error<NativeSkillSourceError>& error) {
        fuzz::require(error.code() == NativeSkillSourceError::invalidBinding, "plan refused with a skill source case");
    } catch (const std::exception& other) {
        fuzz::broken(std::string("unexpected exception: ") + other.what());
    }
    return std::nullopt;
}

std::string write(const NativeAgentWorkflowPlan& plan) {
    auto roles = nlohmann::json::array();
    for (const auto& role : plan.roles)
        roles.push_back(role.toJSON());
    nlohmann::json document = {
        {"schema", NativeAgentWorkflowPlan::schema}, {"runID", plan.runID}, {"goal", plan.goal}, {"roles", roles}};
    if (plan.reviewedIntake) document["reviewedIntake"] = plan.reviewedIntake->toJSON();
    return PlatformJSON::compactSorted(document);
}

void roundTrip(ByteView bytes, bool drafts) {
    const auto plan = read(bytes, drafts);
    if (!plan) return;
    const std::string once = write(*plan);
    // Filled-in digests and a different escaping may push a written plan over the size limit.
    if (once.size() > NativeAgentWorkflowPlan::maximumBytes) return;
    const auto again = read(asBytes(once), drafts);
    fuzz::require(again.has_value() && *again == *plan, "the plan changed when written and read again");
    fuzz::require(write(*again) == once, "the plan is not written the same twice");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView bytes(data, size);
    roundTrip(bytes, false);
    roundTrip(bytes, true);
    return 0;
}
