#pragma once
// Carries a tool through its bounded lifecycle: plan a tool spec, use it through the one
// registered handler ("normalize_text") and record a receipt that holds only digests, read
// receipts (and source-hold evidence) into an improvement proposal, turn an approved proposal
// into a revision preview, and route a stored revision to an agent and skill review.
//
// Stateless and pure: no file, process, provider, network or setting is touched, and any thread
// may call anything. The handler runs at most once per use; `maxAttempts` is not consulted.
// `use` never throws: a tool without a handler or a request that does not fit is a refused
// receipt, an output that does not fit a failed one. A revision at the largest 64-bit value has
// no next revision: both proposals and the apply refuse it with invalidSpec, the route with
// invalidRoute; the number is never wrapped.

#include "runtime/tools/NativeToolLifecycleRecords.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::NativeToolLifecycleRuntime {

inline constexpr std::string_view registeredToolID = "normalize_text";
inline constexpr std::string_view handlerInputKey = "text";
inline constexpr std::string_view handlerOutputKey = "normalized";
// What every review of a routed revision must establish, in this order.
inline constexpr std::array<std::string_view, 3> requiredEvidence{"approved_revision_metadata_is_local_only",
                                                                  "agent_and_skill_binding_is_not_claimed",
                                                                  "separate_execution_authority_required"};

// "ready" with a registered handler exactly for "normalize_text"; the tool spec is not checked.
[[nodiscard]] NativeToolLifecyclePlan plan(const NativeToolLifecycleSpec& spec);

// Refused ("tool_handler_not_registered", "request_fields_do_not_match_tool_spec") without
// digests of the request or output; otherwise the handler runs once and the receipt is
// "succeeded", or "failed" ("handler_output_does_not_match_tool_spec", the output withheld: its
// digest is the empty map's) when the output keys are not the tool spec's `outputFields`.
[[nodiscard]] NativeToolLifecycleReceipt use(const NativeToolLifecycleSpec& spec,
                                             const NativeToolLifecycleMap& request);

// A proposal "<toolID>-r<revision + 1>-input-contract" when any receipt did not succeed;
// invalidReceipts for no receipts.
[[nodiscard]] NativeToolLifecycleImprovement
proposeImprovement(const NativeToolLifecycleSpec& spec, const std::vector<NativeToolLifecycleReceipt>& receipts);
// A proposal "<toolID>-r<revision + 1>-source-and-input-contract" when any receipt did not succeed
// or the evidence holds the source; invalidReceipts for no receipts.
[[nodiscard]] NativeToolLifecycleImprovement proposeImprovement(const NativeToolLifecycleSpec& spec,
                                                                const std::vector<NativeToolLifecycleReceipt>& receipts,
                                                                const NativeToolLifecycleSourceHoldEvidence& evidence);

// The revision preview for the next revision number; approvalRequired unless the proposal is for
// this tool and the token is exactly its identifier, invalidSpec when the revised tool spec
// breaks a rule.
[[nodiscard]] NativeToolLifecycleRevision applyImprovement(const NativeToolLifecycleSpec& spec,
                                                           const std::optional<NativeToolLifecycleProposal>& proposal,
                                                           const std::optional<std::string>& approvalToken);

// A candidate review packet for a stored revision tested against the plan of the tool spec it
// revised; invalidRoute when any check fails (identifiers, fixed words, handler, tool, revision
// number, digests).
[[nodiscard]] NativeToolLifecycleRoutingPacket routeApprovedRevision(const NativeToolLifecycleStoredRevision& stored,
                                                                     const NativeToolLifecyclePlan& basedOn,
                                                                     std::string_view agentID,
                                                                     std::string_view skillID);

// The registered handler's text rule: white space and line breaks trimmed at both ends, then
// lower-cased with the full Unicode mapping, independent of any locale.
[[nodiscard]] std::string normalizedText(std::string_view text);

} // namespace tavrix::NativeToolLifecycleRuntime
