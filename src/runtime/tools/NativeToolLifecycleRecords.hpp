#pragma once
// The records of a tool's lifecycle: the tool's contract (NativeToolLifecycleSpec), the plan, the
// receipt of one use, the improvement with its optional proposal, the approved revision preview,
// the stored revision the approved revision ledger keeps, and the routing packet for an agent and
// skill review; with the lifecycle digests and the lifecycle's errors.
//
// Records are immutable values. Only the tool spec's `make` checks anything (invalidSpec);
// every other `make` sets the fixed words of its record and cannot fail. Equality is field by
// field, texts comparing as canonically equivalent Unicode, lists element by element in order.
//
// JSON: one object per record, keys exactly the field names; an absent optional is left out.
// Reading wants every non-optional key with its JSON type (an integer a whole number within 64
// bits) and ignores unknown keys; a missing key or a null reads as an absent optional. Reading
// checks no value (words, patterns, bounds, digests): the operations that rely on them do.
// A document that does not fit throws JSONDecodingError.
//
// Digests: 64 lower-case hex digits of SHA-256. The tool digest over the tool spec's compact
// JSON with sorted keys and "/" unescaped; the map digest over a request or output map written the
// same way (the empty map: "{}"); the approval token digest over the token's bytes as given.

#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeToolLifecycleError, invalidSpec, invalidReceipts, approvalRequired, persistenceConflict,
                   invalidStoredRevision, invalidRoute)

// A tool request or a handler's output: field name to text.
using NativeToolLifecycleMap = std::map<std::string, std::string>;

// The tool's contract.
struct NativeToolLifecycleSpec {
    static constexpr std::size_t maximumPurposeCharacters = 240;

    std::string toolID;
    std::int64_t revision = 0;
    std::string purpose;
    std::string operation;
    std::vector<std::string> inputFields;
    std::vector<std::string> outputFields;
    std::int64_t maxAttempts = 0;

    // The checking constructor; invalidSpec unless: `toolID` matches ^[A-Za-z0-9][A-Za-z0-9_-]{0,63}$;
    // `revision` >= 1; `purpose` holds at most 240 user-perceived characters as given and is not
    // blank (it is stored trimmed of white space and line breaks); `operation` is "inspect",
    // "transform" or "validate"; each field list is valid UTF-8, not empty, without blank or
    // canonically equal names (stored unchanged, sorted by their composed scalars); `maxAttempts`
    // 1 to 3.
    [[nodiscard]] static NativeToolLifecycleSpec make(std::string toolID, std::int64_t revision,
                                                      std::string_view purpose, std::string operation,
                                                      std::vector<std::string> inputFields,
                                                      std::vector<std::string> outputFields, std::int64_t maxAttempts);

    bool operator==(const NativeToolLifecycleSpec& other) const;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeToolLifecycleSpec fromJSON(const nlohmann::json& json);
};

// What a lifecycle step did; the runtime sets only registeredHandlerExecuted, and only in the
// receipt of a use whose handler ran.
struct NativeToolLifecycleBoundary {
    bool registeredHandlerExecuted = false;
    bool generatedCodeExecuted = false;
    bool providerCalled = false;
    bool networkCalled = false;
    bool hostMCPConfigurationChanged = false;
    bool globalSettingsChanged = false;
    bool filesWritten = false;

    bool operator==(const NativeToolLifecycleBoundary&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeToolLifecycleBoundary fromJSON(const nlohmann::json& json);
};

struct NativeToolLifecyclePlan {
    static constexpr std::string_view schemaValue = "tavrix.tool_lifecycle_plan.v1";
    static constexpr std::string_view nextAuthorityValue = "registered_handler_and_bounded_request_required";

    std::string schema{schemaValue};
    std::string status; // "ready" or "unavailable"
    NativeToolLifecycleSpec tool;
    std::string toolDigest;
    bool registeredHandler = false;
    NativeToolLifecycleBoundary executionBoundary;
    std::string nextAuthority{nextAuthorityValue};

    [[nodiscard]] static NativeToolLifecyclePlan make(std::string status, NativeToolLifecycleSpec tool,
                                                      std::string toolDigest, bool registeredHandler,
                                                      NativeToolLifecycleBoundary executionBoundary);

    bool operator==(const NativeToolLifecyclePlan& other) const;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeToolLifecyclePlan fromJSON(const nlohmann::json& json);
};

struct NativeToolLifecycleReceipt {
    static constexpr std::string_view schemaValue = "tavrix.tool_lifecycle_receipt.v1";

    std::string schema{schemaValue};
    std::string status; // "succeeded", "failed" or "refused"
    std::optional<std::string> reason;
    std::string toolID;
    std::string toolDigest;
    std::optional<std::string> requestDigest;
    std::optional<std::string> outputDigest;
    NativeToolLifecycleBoundary boundary;

    [[nodiscard]] static NativeToolLifecycleReceipt make(std::string status, std::optional<std::string> reason,
                                                         std::string toolID, std::string toolDigest,
                                                         std::optional<std::string> requestDigest,
                                                         std::optional<std::string> outputDigest,
                                                         NativeToolLifecycleBoundary boundary);

    bool operator==(const NativeToolLifecycleReceipt& other) const;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeToolLifecycleReceipt fromJSON(const nlohmann::json& json);
};

// A proposed change of a tool's contract; its identifier is also the approval token applying it.
struct NativeToolLifecycleProposal {
    std::string proposalID;
    std::string toolID;
    std::string kind;   // "clarify_input_contract" or "clarify_input_and_source_contract"
    std::string reason; // "observed_non_success_receipt" or "held_source_route_or_non_success_receipt"
    bool requiresExplicitApproval = true;

    [[nodiscard]] static NativeToolLifecycleProposal make(std::string proposalID, std::string toolID, std::string kind,
                                                          std::string reason);

    bool operator==(const NativeToolLifecycleProposal& other) const;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeToolLifecycleProposal fromJSON(const nlohmann::json& json);
};

// The outcome of a source-routing assessment of the tool request, supplied by the caller.
struct NativeToolLifecycleSourceHoldEvidence {
    std::string route;
    bool clarificationRequired = false;
    std::string promotion;
    std::int64_t externalToolsCalled = 0;
    std::int64_t ledgerWrites = 0;

    bool operator==(const NativeToolLifecycleSourceHoldEvidence& other) const;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeToolLifecycleSourceHoldEvidence fromJSON(const nlohmann::json& json);
};

struct NativeToolLifecycleImprovement {
    static constexpr std::string_view schemaValue = "tavrix.tool_lifecycle_improvement.v1";

    std::string schema{schemaValue};
    std::string status; // "proposal_ready" or "no_change"
    std::string toolID;
    std::int64_t observedReceiptCount = 0;
    std::int64_t nonSuccessCount = 0;
    std::optional<NativeToolLifecycleProposal> proposal;
    NativeToolLifecycleBoundary boundary;

    [[nodiscard]] static NativeToolLifecycleImprovement
    make(std::string status, std::string toolID, std::int64_t observedReceiptCount, std::int64_t nonSuccessCount,
         std::optional<NativeToolLifecycleProposal> proposal, NativeToolLifecycleBoundary boundary);

    bool operator==(const NativeToolLifecycleImprovement& other) const;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeToolLifecycleImprovement fromJSON(const nlohmann::json& json);
};

// An approved revision preview.
struct NativeToolLifecycleRevision {
    static constexpr std::string_view schemaValue = "tavrix.tool_lifecycle_revision.v1";
    static constexpr std::string_view statusValue = "approved_revision_preview";
    static constexpr std::string_view nextAuthorityValue = "owner_may_persist_after_separate_review";

    std::string schema{schemaValue};
    std::string status{statusValue};
    std::string priorToolDigest;
    NativeToolLifecycleSpec revisedTool;
    std::string revisedToolDigest;
    bool sourceOrHostMutated = false;
    std::string nextAuthority{nextAuthorityValue};

    [[nodiscard]] static NativeToolLifecycleRevision
    make(std::string priorToolDigest, NativeToolLifecycleSpec revisedTool, std::string revisedToolDigest);

    bool operator==(const NativeToolLifecycleRevision& other) const;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeToolLifecycleRevision fromJSON(const nlohmann::json& json);
};

// One entry of the approved tool revision ledger.
struct NativeToolLifecycleStoredRevision {
    static constexpr std::string_view schemaValue = "tavrix.tool_lifecycle_stored_revision.v1";
    static constexpr std::string_view storageValue = "local_data_only";

    std::string schema{schemaValue};
    NativeToolLifecycleRevision revision;
    std::string approvalTokenDigest;
    std::string storage{storageValue};
    bool sourceOrHostMutated = false;
    bool registeredHandlerChanged = false;

    [[nodiscard]] static NativeToolLifecycleStoredRevision make(NativeToolLifecycleRevision revision,
                                                                std::string approvalTokenDigest);

    bool operator==(const NativeToolLifecycleStoredRevision& other) const;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeToolLifecycleStoredRevision fromJSON(const nlohmann::json& json);
};

struct NativeToolLifecycleAgentSkillRoute {
    static constexpr std::string_view agentActionValue = "review_improvement_evidence";
    static constexpr std::string_view skillActionValue = "verify_bounded_tool_contract";
    static constexpr std::string_view routeStateValue = "candidate_only";

    std::string agentID;
    std::string skillID;
    std::string agentAction{agentActionValue};
    std::string skillAction{skillActionValue};
    std::string routeState{routeStateValue};
    bool separateAuthorityRequired = true;

    [[nodiscard]] static NativeToolLifecycleAgentSkillRoute make(std::string agentID, std::string skillID);

    bool operator==(const NativeToolLifecycleAgentSkillRoute& other) const;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeToolLifecycleAgentSkillRoute fromJSON(const nlohmann::json& json);
};

// What routing did: nothing, in every packet the runtime makes.
struct NativeToolLifecycleRoutingBoundary {
    bool agentCreated = false;
    bool skillInstalled = false;
    bool handlerRegistered = false;
    bool filesWritten = false;
    bool providerCalled = false;
    bool networkCalled = false;
    bool hostMCPConfigurationChanged = false;

    bool operator==(const NativeToolLifecycleRoutingBoundary&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeToolLifecycleRoutingBoundary fromJSON(const nlohmann::json& json);
};

// A stored revision routed to an agent and skill review.
struct NativeToolLifecycleRoutingPacket {
    static constexpr std::string_view schemaValue = "tavrix.tool_lifecycle_agent_skill_route.v1";
    static constexpr std::string_view statusValue = "candidate_route_ready";

    std::string schema{schemaValue};
    std::string status{statusValue};
    std::string toolID;
    std::int64_t revision = 0;
    std::string sourceRevisionDigest;
    NativeToolLifecycleAgentSkillRoute route;
    std::vector<std::string> requiredEvidence;
    NativeToolLifecycleRoutingBoundary boundary;

    [[nodiscard]] static NativeToolLifecycleRoutingPacket make(std::string toolID, std::int64_t revision,
                                                               std::string sourceRevisionDigest,
                                                               NativeToolLifecycleAgentSkillRoute route,
                                                               std::vector<std::string> requiredEvidence,
                                                               NativeToolLifecycleRoutingBoundary boundary);

    // The text the reviewing agent receives: four fixed Korean header lines, each ended by a line
    // feed, then the packet as compact JSON with sorted keys and "/" written "\/", no final break.
    [[nodiscard]] std::string reviewRequest() const;

    bool operator==(const NativeToolLifecycleRoutingPacket& other) const;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeToolLifecycleRoutingPacket fromJSON(const nlohmann::json& json);
};

namespace NativeToolLifecycleDigest {
[[nodiscard]] std::string tool(const NativeToolLifecycleSpec& spec);
[[nodiscard]] std::string map(const NativeToolLifecycleMap& map);
[[nodiscard]] std::string approvalToken(std::string_view token);
} // namespace NativeToolLifecycleDigest

namespace NativeToolLifecycleText {
// Canonically equivalent texts (byte-equal ones without normalising; invalid UTF-8 by its bytes).
[[nodiscard]] bool same(std::string_view a, std::string_view b);
// The key texts sort by: the composed form (invalid UTF-8: its bytes), whose bytes order as its scalars.
[[nodiscard]] std::string sortKey(std::string_view text);
} // namespace NativeToolLifecycleText

} // namespace tavrix
