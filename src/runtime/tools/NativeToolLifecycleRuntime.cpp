/*
 * Turns each lifecycle step into a record computed from its arguments alone, so the caller carries
 * the results from one step to the next. The steps are tied together by tool digests: a plan and a
 * receipt carry the digest of the tool spec as given, a revision preview carries the digests
 * before and after, and routing compares these with the plan. Receipts from `use` feed the
 * proposals, whose identifier must come back as the token before a revision is built. Texts and
 * field names compare by canonical equivalence throughout, and revision numbers are tested against
 * the largest value before one is added.
 */
#include "runtime/tools/NativeToolLifecycleRuntime.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace tavrix::NativeToolLifecycleRuntime {

namespace {

using NativeToolLifecycleText::same;

// One to 96 ASCII characters, the first a letter or digit. Wider than the tool identifier's rule,
// which stops at 64 and has no dot.
constexpr std::string_view identifierPattern = "^[A-Za-z0-9][A-Za-z0-9._-]{0,95}$";
// Adding one to this value would be signed overflow, which is undefined behaviour, so every
// successor is computed only after comparing with it.
constexpr std::int64_t lastRevision = std::numeric_limits<std::int64_t>::max();

// Only the identifier decides: a spec with other fields or another operation still counts as
// registered, and `use` finds the mismatch later.
bool isRegistered(const NativeToolLifecycleSpec& spec) { return same(spec.toolID, registeredToolID); }

// The names as a set of texts compared by canonical equivalence.
template <class Names>
std::set<std::string> nameSet(const Names& names) {
    // Order and repeats vanish here: the names b, a, a give the same set as a, b.
    std::set<std::string> set;
    for (const auto& name : names)
        set.insert(NativeToolLifecycleText::sortKey(name));
    return set;
}

// Keys that differ in bytes but are canonically equivalent fall together, so the set can be
// smaller than the map.
std::set<std::string> keySet(const NativeToolLifecycleMap& map) {
    std::set<std::string> set;
    for (const auto& entry : map)
        set.insert(NativeToolLifecycleText::sortKey(entry.first));
    return set;
}

// Both digests stay absent and the boundary all false, which shows that the handler never ran.
NativeToolLifecycleReceipt refused(const NativeToolLifecycleSpec& spec, std::string toolDigest, std::string reason) {
    return NativeToolLifecycleReceipt::make("refused", std::move(reason), spec.toolID, std::move(toolDigest),
                                            std::nullopt, std::nullopt, NativeToolLifecycleBoundary{});
}

// Counts every status other than "succeeded", unknown words too, since a receipt read from JSON
// has unchecked values.
std::int64_t nonSuccessCount(const std::vector<NativeToolLifecycleReceipt>& receipts) {
    return std::count_if(receipts.begin(), receipts.end(),
                         [](const NativeToolLifecycleReceipt& receipt) { return !same(receipt.status, "succeeded"); });
}

// "<toolID>-r<revision + 1><suffix>"; invalidSpec when the revision has no successor.
std::string proposalID(const NativeToolLifecycleSpec& spec, std::string_view suffix) {
    // Tested before the addition below. For "normalize_text" at revision 3 with the suffix
    // "-input-contract" the result is "normalize_text-r4-input-contract".
    if (spec.revision == lastRevision) fail(NativeToolLifecycleError::invalidSpec);
    return spec.toolID + "-r" + std::to_string(spec.revision + 1) + std::string(suffix);
}

NativeToolLifecycleImprovement improvement(const NativeToolLifecycleSpec& spec,
                                           const std::vector<NativeToolLifecycleReceipt>& receipts,
                                           std::int64_t nonSuccess,
                                           std::optional<NativeToolLifecycleProposal> proposal) {
    // The status is derived from the proposal's presence, so the two cannot disagree.
    const bool ready = proposal.has_value();
    return NativeToolLifecycleImprovement::make(ready ? "proposal_ready" : "no_change", spec.toolID,
                                                static_cast<std::int64_t>(receipts.size()), nonSuccess,
                                                std::move(proposal), NativeToolLifecycleBoundary{});
}

// All conditions must hold together: one external tool call or one ledger write is enough for the
// evidence not to count as a hold.
bool sourceHeld(const NativeToolLifecycleSourceHoldEvidence& evidence) {
    return evidence.clarificationRequired && same(evidence.promotion, "hold") && evidence.externalToolsCalled == 0 &&
           evidence.ledgerWrites == 0 &&
           (same(evidence.route, "canonical_owner") || same(evidence.route, "clarification_required"));
}

} // namespace

std::string normalizedText(std::string_view text) {
    std::string trimmed = unicode::trimWhiteSpaceAndNewlines(text);
    // One scalar's full lower case is two where the simple mapping gives one ("i"): U+0130 (İ)
    // lowers to "i" U+0307, so it is written out first.
    constexpr std::string_view capitalIWithDot = "\xC4\xB0";
    // The byte search cannot match inside another character, because C4 is a lead byte in valid
    // UTF-8. Invalid text is passed on unexpanded.
    if (trimmed.find(capitalIWithDot) == std::string::npos || !unicode::isValidUtf8(trimmed)) {
        return unicode::lowercased(trimmed);
    }
    std::string expanded;
    // Each replacement turns two bytes into three, so the spare eight cover eight of them before
    // the string must grow.
    expanded.reserve(trimmed.size() + 8);
    // Copies the stretch before each match, then the replacement; the last pass appends the tail
    // and leaves. "AİB" becomes "A", "i" with U+0307, "B", and the lower-casing after the loop
    // gives "a", "i" with U+0307, "b".
    for (std::size_t at = 0;;) {
        const std::size_t found = trimmed.find(capitalIWithDot, at);
        expanded.append(trimmed, at, found == std::string::npos ? std::string::npos : found - at);
        if (found == std::string::npos) break;
        expanded += "i\xCC\x87";
        at = found + capitalIWithDot.size();
    }
    return unicode::lowercased(expanded);
}

NativeToolLifecyclePlan plan(const NativeToolLifecycleSpec& spec) {
    const bool registered = isRegistered(spec);
    return NativeToolLifecyclePlan::make(registered ? "ready" : "unavailable", spec,
                                         NativeToolLifecycleDigest::tool(spec), registered,
                                         NativeToolLifecycleBoundary{});
}

NativeToolLifecycleReceipt use(const NativeToolLifecycleSpec& spec, const NativeToolLifecycleMap& request) {
    // Taken first because refused receipts carry it too.
    std::string toolDigest = NativeToolLifecycleDigest::tool(spec);
    if (!isRegistered(spec)) return refused(spec, std::move(toolDigest), "tool_handler_not_registered");
    // The sets must be equal, so an extra field refuses the request just as a missing one does.
    // With the input field "text", a request with "text" and "locale" is refused.
    if (keySet(request) != nameSet(spec.inputFields)) {
        return refused(spec, std::move(toolDigest), "request_fields_do_not_match_tool_spec");
    }

    // The registered handler, run once.
    const auto input = request.find(std::string(handlerInputKey));
    // The request matches the spec's fields, which need not include "text"; the handler then works
    // on an empty text and its output value is empty.
    NativeToolLifecycleMap output{
        {std::string(handlerOutputKey), normalizedText(input == request.end() ? "" : input->second)}};

    std::string requestDigest = NativeToolLifecycleDigest::map(request);
    const NativeToolLifecycleBoundary ran{.registeredHandlerExecuted = true};
    // The output has exactly one key, "normalized", so this outcome depends on the spec's
    // `outputFields` and not on the request's text.
    if (keySet(output) != nameSet(spec.outputFields)) {
        return NativeToolLifecycleReceipt::make("failed", "handler_output_does_not_match_tool_spec", spec.toolID,
                                                std::move(toolDigest), std::move(requestDigest),
                                                NativeToolLifecycleDigest::map({}), ran);
    }
    return NativeToolLifecycleReceipt::make("succeeded", std::nullopt, spec.toolID, std::move(toolDigest),
                                            std::move(requestDigest), NativeToolLifecycleDigest::map(output), ran);
}

NativeToolLifecycleImprovement proposeImprovement(const NativeToolLifecycleSpec& spec,
                                                  const std::vector<NativeToolLifecycleReceipt>& receipts) {
    if (receipts.empty()) fail(NativeToolLifecycleError::invalidReceipts);
    const std::int64_t nonSuccess = nonSuccessCount(receipts);
    std::optional<NativeToolLifecycleProposal> proposal;
    // The identifier is built only when a proposal is due, so a spec at the last revision whose
    // receipts all succeeded still gets "no_change" instead of invalidSpec.
    if (nonSuccess > 0) {
        proposal = NativeToolLifecycleProposal::make(proposalID(spec, "-input-contract"), spec.toolID,
                                                     "clarify_input_contract", "observed_non_success_receipt");
    }
    return improvement(spec, receipts, nonSuccess, std::move(proposal));
}

NativeToolLifecycleImprovement proposeImprovement(const NativeToolLifecycleSpec& spec,
                                                  const std::vector<NativeToolLifecycleReceipt>& receipts,
                                                  const NativeToolLifecycleSourceHoldEvidence& evidence) {
    if (receipts.empty()) fail(NativeToolLifecycleError::invalidReceipts);
    const std::int64_t nonSuccess = nonSuccessCount(receipts);
    const bool held = sourceHeld(evidence);
    std::optional<NativeToolLifecycleProposal> proposal;
    // A hold alone is enough: the result can be "proposal_ready" with a non-success count of 0.
    // When both causes apply, the hold decides the reason.
    if (nonSuccess > 0 || held) {
        proposal = NativeToolLifecycleProposal::make(
            proposalID(spec, "-source-and-input-contract"), spec.toolID, "clarify_input_and_source_contract",
            held ? "held_source_route_or_non_success_receipt" : "observed_non_success_receipt");
    }
    return improvement(spec, receipts, nonSuccess, std::move(proposal));
}

NativeToolLifecycleRevision applyImprovement(const NativeToolLifecycleSpec& spec,
                                             const std::optional<NativeToolLifecycleProposal>& proposal,
                                             const std::optional<std::string>& approvalToken) {
    // The order matters: both optionals are tested before they are dereferenced.
    if (!proposal || !same(proposal->toolID, spec.toolID) || !approvalToken ||
        !same(*approvalToken, proposal->proposalID)) {
        fail(NativeToolLifecycleError::approvalRequired);
    }
    if (spec.revision == lastRevision) fail(NativeToolLifecycleError::invalidSpec);
    // The contract's content is carried over and the number raised by one. `make` checks every
    // rule again, which matters for a spec read from JSON, and trims the purpose.
    NativeToolLifecycleSpec revised =
        NativeToolLifecycleSpec::make(spec.toolID, spec.revision + 1, spec.purpose, spec.operation, spec.inputFields,
                                      spec.outputFields, spec.maxAttempts);
    // Computed in its own statement because `revised` is moved in the call below, where the order
    // of evaluating arguments is not fixed.
    std::string revisedDigest = NativeToolLifecycleDigest::tool(revised);
    return NativeToolLifecycleRevision::make(NativeToolLifecycleDigest::tool(spec), std::move(revised),
                                             std::move(revisedDigest));
}

NativeToolLifecycleRoutingPacket routeApprovedRevision(const NativeToolLifecycleStoredRevision& stored,
                                                       const NativeToolLifecyclePlan& basedOn, std::string_view agentID,
                                                       std::string_view skillID) {
    const auto& revision = stored.revision;
    const auto& revised = revision.revisedTool;
    // Fixed words are compared again because reading a stored revision from JSON checks no values.
    // The test against `lastRevision` must stand before the addition, which short-circuiting then
    // skips. A plan for revision 3 accepts only a revised tool at 4 whose prior digest equals the
    // plan's. The revised digest is recomputed from the tool, so a changed field no longer matches
    // it.
    const bool passes =
        matchesAnchored(identifierPattern, agentID) && matchesAnchored(identifierPattern, skillID) &&
        same(stored.schema, NativeToolLifecycleStoredRevision::schemaValue) &&
        same(stored.storage, NativeToolLifecycleStoredRevision::storageValue) && !stored.sourceOrHostMutated &&
        !stored.registeredHandlerChanged && same(revision.schema, NativeToolLifecycleRevision::schemaValue) &&
        same(revision.status, NativeToolLifecycleRevision::statusValue) && !revision.sourceOrHostMutated &&
        same(revision.nextAuthority, NativeToolLifecycleRevision::nextAuthorityValue) && basedOn.registeredHandler &&
        same(revised.toolID, basedOn.tool.toolID) && basedOn.tool.revision != lastRevision &&
        revised.revision == basedOn.tool.revision + 1 && same(revision.priorToolDigest, basedOn.toolDigest) &&
        same(NativeToolLifecycleDigest::tool(revised), revision.revisedToolDigest) &&
        isSha256Hex(stored.approvalTokenDigest);
    if (!passes) fail(NativeToolLifecycleError::invalidRoute);
    // Tool, revision and digest come from the stored record just checked against the plan; the
    // default boundary reports that routing did nothing.
    return NativeToolLifecycleRoutingPacket::make(
        revised.toolID, revised.revision, revision.revisedToolDigest,
        NativeToolLifecycleAgentSkillRoute::make(std::string(agentID), std::string(skillID)),
        std::vector<std::string>(requiredEvidence.begin(), requiredEvidence.end()),
        NativeToolLifecycleRoutingBoundary{});
}

} // namespace tavrix::NativeToolLifecycleRuntime
