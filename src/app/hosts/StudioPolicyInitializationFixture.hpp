#pragma once
// The built-in self-test of the operating contract's placement, driven through a controller as a
// person would: refresh, preview "connected" and cancel, a cancelled and a wrong approval, the
// approval of the shown digest, its read-back and a repeated approval, checking after each step
// that only the approval wrote. Each step is taken when the previous one's result has landed;
// the folder checks and file reads run on the worker pool, so the GUI thread never waits.

#include "app/base/Outcome.hpp"
#include "runtime/foundation/Error.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

namespace tavrix {

class StudioPolicyInitializationController;

TAVRIX_ERROR_CASES(StudioPolicyInitializationFixtureFailure, unsafeRoot, failedInvariant)

namespace StudioPolicyInitializationFixture {

inline constexpr std::string_view schema = "tavrix.policy_initialization_fixture.v1";
inline constexpr std::string_view mode = "connected";

// Called with the thirteen-member report, or what stopped the self-test.
using Completion = std::function<void(Outcome<nlohmann::json>)>;

// `controller.root()` must be `dataRoot`/"Tavrix", not yet existing, and `dataRoot` a real 0700
// folder reached through no link (else unsafeRoot, before anything is read); a step that does
// not show the expected state: failedInvariant; unreadable attributes of the data root or
// contract files: the file-system error unchanged. Returns at once; `completion` is called once
// on the GUI thread, unless the controller goes away first. Stops at the first failure and
// never removes what earlier steps placed.
void exercise(StudioPolicyInitializationController& controller, const std::filesystem::path& dataRoot,
              Completion completion);
// The report written when the self-test fails.
[[nodiscard]] nlohmann::json failureReport(std::string_view description);
// The error's text, for the failure report.
[[nodiscard]] std::string describe(const std::exception_ptr& error);

} // namespace StudioPolicyInitializationFixture

} // namespace tavrix
