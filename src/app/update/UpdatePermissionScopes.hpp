#pragma once
// The three update permissions and the exact scope each is granted for. A scope document
// (schema "tavrix.update_permission_scope.v1") names the origin, channel, signing keys, publisher,
// resources and effect; only its digest (SHA-256 of its compact sorted JSON) is recorded by the
// policy runtime. A grant stands while the recorded digest equals the one this build computes.
// "platform" is the document value "macos" that the policy ledger and the manifest speak.
//
// The walks call the policy runtime (file locks) and the prompts (which wait for the person):
// run them on a worker, never on the GUI thread.

#include "app/update/UpdateConfiguration.hpp"
#include "app/update/UpdatePrompts.hpp"

#include <QString>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

class NativeUpdatePolicyRuntime;

namespace UpdatePermissions {

inline constexpr std::array<std::string_view, 3> requiredPermissions{"updates.check", "updates.download",
                                                                     "updates.apply"};

// Error 10 for a permission outside the three.
[[nodiscard]] nlohmann::json permissionScope(std::string_view permissionID, const UpdateConfiguration& configuration);
[[nodiscard]] std::string permissionScopeDigest(std::string_view permissionID,
                                                const UpdateConfiguration& configuration);
// "update-" + the label lower-cased, characters outside a-z 0-9 . _ - as "-", + ".00000000".
[[nodiscard]] std::string nativeKey(std::string_view label);
[[nodiscard]] QString approvalTitle(const QString& label);
[[nodiscard]] QString approvalText(const QString& effect);
[[nodiscard]] QString label(std::string_view permissionID);

[[nodiscard]] bool approve(UpdatePrompts& prompts, std::string_view permissionID, std::string_view effect);
// Records the grant; error 17 when the answer does not confirm exactly this permission and scope.
void grant(const NativeUpdatePolicyRuntime& policy, std::string_view permissionID, const std::string& scopeSignature);
// Asks for every missing permission in order; true when all three are active for this scope.
[[nodiscard]] bool ensureRequiredPermissions(const NativeUpdatePolicyRuntime& policy,
                                             const std::optional<UpdateConfiguration>& configuration,
                                             UpdatePrompts& prompts);
// Never asks.
[[nodiscard]] bool allPermissionsActive(const NativeUpdatePolicyRuntime& policy,
                                        const std::optional<UpdateConfiguration>& configuration);

} // namespace UpdatePermissions
} // namespace tavrix
