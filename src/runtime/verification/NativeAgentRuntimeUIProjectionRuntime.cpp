/*
 * Turns a request about an agent's task into a receipt a user interface can show, without carrying
 * the operation out. Four identifiers are checked first; then the operation alone selects the
 * status and the resulting state, while the freshness and unsafe flags decide whether the
 * observation is shown as proven or replaced by placeholder texts. Three tables translate the
 * enums to and from text through two shared lookups. The receipt holds those enums as text, so
 * writing, reading and comparing it do not go through the tables.
 */
#include "runtime/verification/NativeAgentRuntimeUIProjectionRuntime.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <utility>

namespace tavrix {

namespace {

using AgentUIProjectionOperation = NativeAgentRuntimeUIOperation;
using Health = NativeAgentRuntimeUIHealth;
using Bootstrap = NativeAgentRuntimeUIBootstrap;

// A new operation needs a row here, a larger array size and a case in projection. Without the row,
// project would write an empty operation text and fromRawValue could not find the case.
constexpr std::array<std::pair<AgentUIProjectionOperation, std::string_view>, 8> kAgentUIProjectionOperations{{
    {AgentUIProjectionOperation::preview, "preview"},
    {AgentUIProjectionOperation::hold, "hold"},
    {AgentUIProjectionOperation::resume, "resume"},
    {AgentUIProjectionOperation::retry, "retry"},
    {AgentUIProjectionOperation::cancel, "cancel"},
    {AgentUIProjectionOperation::drain, "drain"},
    {AgentUIProjectionOperation::quarantine, "quarantine"},
    {AgentUIProjectionOperation::assess, "assess"},
}};
constexpr std::array<std::pair<Health, std::string_view>, 6> kHealths{{
    {Health::healthy, "healthy"},
    {Health::degraded, "degraded"},
    {Health::failing, "failing"},
    {Health::unobserved_insufficient, "unobserved_insufficient"},
    {Health::unobserved_stale, "unobserved_stale"},
    {Health::blocked_corrupt, "blocked_corrupt"},
}};
constexpr std::array<std::pair<Bootstrap, std::string_view>, 6> kBootstraps{{
    {Bootstrap::ready, "ready"},
    {Bootstrap::degraded, "degraded"},
    {Bootstrap::blocked, "blocked"},
    {Bootstrap::unavailable, "unavailable"},
    {Bootstrap::deferred, "deferred"},
    {Bootstrap::not_configured, "not_configured"},
}};

// Gives empty text for a value that has no row. The returned view refers to a string literal and
// so outlives the call.
template <class E, std::size_t N>
std::string_view lookupRaw(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [entry, raw] : table) {
        if (entry == value) return raw;
    }
    return {};
}

// The comparison is exact, byte for byte: "Hold" or "hold " finds nothing, while "hold" gives the
// hold case.
template <class E, std::size_t N>
std::optional<E> lookupCase(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view raw) {
    for (const auto& [entry, text] : table) {
        if (text == raw) return entry;
    }
    return std::nullopt;
}

// One leading letter or digit and 2 to 127 further characters make 3 to 128 in all, ASCII only.
// "a.1" fits; "a1" is too short and "-ab" starts wrongly.
constexpr std::string_view agentUIProjectionIdentifierPattern = "^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$";
// Written into each receipt that project makes, whatever the request holds.
constexpr std::string_view externalGapValue = "installed_runtime_provider_human";

struct AgentUIProjectedOperation {
    std::string_view status;
    std::string_view stateAfter;
};

// Depends on the operation alone. The preview status is the one without the "_no_effect" ending,
// so code that looks for that ending would miss it.
AgentUIProjectedOperation projection(AgentUIProjectionOperation operation) {
    switch (operation) {
    case AgentUIProjectionOperation::preview:
        return {"preview_projected", "preview"};
    case AgentUIProjectionOperation::hold:
        return {"hold_projected_no_effect", "held"};
    case AgentUIProjectionOperation::resume:
        return {"resume_projected_no_effect", "running"};
    case AgentUIProjectionOperation::retry:
        return {"retry_projected_no_effect", "retry_reserved"};
    case AgentUIProjectionOperation::cancel:
        return {"cancel_projected_no_effect", "cancel_requested"};
    case AgentUIProjectionOperation::drain:
        return {"drain_projected_no_effect", "paused"};
    case AgentUIProjectionOperation::quarantine:
        return {"quarantine_projected_no_effect", "quarantined"};
    case AgentUIProjectionOperation::assess:
        return {"assessment_projected_no_effect", "assessed"};
    }
    // Reached only by a value outside the named cases; the receipt would then carry empty status
    // and state.
    return {};
}

} // namespace

std::string_view rawValue(NativeAgentRuntimeUIOperation value) {
    return lookupRaw(kAgentUIProjectionOperations, value);
}
std::string_view rawValue(NativeAgentRuntimeUIHealth value) { return lookupRaw(kHealths, value); }
std::string_view rawValue(NativeAgentRuntimeUIBootstrap value) { return lookupRaw(kBootstraps, value); }

template <>
std::optional<NativeAgentRuntimeUIOperation> fromRawValue(std::string_view raw) {
    return lookupCase(kAgentUIProjectionOperations, raw);
}
// The caller has to name the enum, since the text cannot tell which is meant: "degraded" is both a
// health and a bootstrap value.
template <>
std::optional<NativeAgentRuntimeUIHealth> fromRawValue(std::string_view raw) {
    return lookupCase(kHealths, raw);
}
template <>
std::optional<NativeAgentRuntimeUIBootstrap> fromRawValue(std::string_view raw) {
    return lookupCase(kBootstraps, raw);
}

nlohmann::json NativeAgentRuntimeUINoEffect::json() const {
    return {{"processEffect", processEffect},           {"processCancelled", processCancelled},
            {"providerCalled", providerCalled},         {"updateApplied", updateApplied},
            {"credentialAccessed", credentialAccessed}, {"sidecarRemovable", sidecarRemovable}};
}

NativeAgentRuntimeUINoEffect NativeAgentRuntimeUINoEffect::fromJSON(const nlohmann::json& value) {
    (void)JSONDecoding::object(value);
    // The keys inside are not read, so an object with "processEffect" true gives the same result
    // as an empty one. The call above serves only to check that the value is an object.
    return NativeAgentRuntimeUINoEffect{};
}

nlohmann::json NativeAgentRuntimeUIProjectionReceipt::json() const {
    return {{"schema", std::string(schema)},
            {"operation", operation},
            {"status", status},
            {"stateAfter", stateAfter},
            {"agentID", agentID},
            {"taskID", taskID},
            {"correlationHandle", correlationHandle},
            {"chainHandle", chainHandle},
            {"health", health},
            {"bootstrap", bootstrap},
            {"stale", stale},
            {"progressLabel", progressLabel},
            {"safeLogHandle", safeLogHandle},
            {"evidenceClass", evidenceClass},
            {"externalGap", externalGap},
            {"noEffect", noEffect.json()}};
}

// The schema is not read. Health and bootstrap stay plain text and are not matched against the
// tables, so an unknown word is kept as it stands. The stale flag is taken from the document and
// not worked out again from the labels beside it.
NativeAgentRuntimeUIProjectionReceipt NativeAgentRuntimeUIProjectionReceipt::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativeAgentRuntimeUIProjectionReceipt receipt;
    receipt.operation = JSONDecoding::requiredString(object, "operation");
    receipt.status = JSONDecoding::requiredString(object, "status");
    receipt.stateAfter = JSONDecoding::requiredString(object, "stateAfter");
    receipt.agentID = JSONDecoding::requiredString(object, "agentID");
    receipt.taskID = JSONDecoding::requiredString(object, "taskID");
    receipt.correlationHandle = JSONDecoding::requiredString(object, "correlationHandle");
    receipt.chainHandle = JSONDecoding::requiredString(object, "chainHandle");
    receipt.health = JSONDecoding::requiredString(object, "health");
    receipt.bootstrap = JSONDecoding::requiredString(object, "bootstrap");
    receipt.stale = JSONDecoding::requiredBoolean(object, "stale");
    receipt.progressLabel = JSONDecoding::requiredString(object, "progressLabel");
    receipt.safeLogHandle = JSONDecoding::requiredString(object, "safeLogHandle");
    receipt.evidenceClass = JSONDecoding::requiredString(object, "evidenceClass");
    receipt.externalGap = JSONDecoding::requiredString(object, "externalGap");
    receipt.noEffect = NativeAgentRuntimeUINoEffect::fromJSON(JSONDecoding::required(object, "noEffect"));
    return receipt;
}

// The texts compare by canonical equivalence, so a composed and a decomposed "é" are equal. A
// field added to the receipt has to be added here and in both JSON functions, or differences in it
// go unnoticed.
bool operator==(const NativeAgentRuntimeUIProjectionReceipt& a, const NativeAgentRuntimeUIProjectionReceipt& b) {
    const auto same = [](const std::string& x, const std::string& y) { return unicode::canonicallyEqual(x, y); };
    return same(a.operation, b.operation) && same(a.status, b.status) && same(a.stateAfter, b.stateAfter) &&
           same(a.agentID, b.agentID) && same(a.taskID, b.taskID) && same(a.correlationHandle, b.correlationHandle) &&
           same(a.chainHandle, b.chainHandle) && same(a.health, b.health) && same(a.bootstrap, b.bootstrap) &&
           a.stale == b.stale && same(a.progressLabel, b.progressLabel) && same(a.safeLogHandle, b.safeLogHandle) &&
           same(a.evidenceClass, b.evidenceClass) && same(a.externalGap, b.externalGap) && a.noEffect == b.noEffect;
}

namespace NativeAgentRuntimeUIProjectionRuntime {

NativeAgentRuntimeUIProjectionReceipt project(const NativeAgentRuntimeUIProjectionRequest& request) {
    // Pointers let the four texts be checked in one loop without copying them. The error is the
    // same for each, so a caller cannot tell from it which identifier was refused.
    for (const std::string* identifier :
         {&request.agentID, &request.taskID, &request.correlationID, &request.chainID}) {
        if (!matchesAnchored(agentUIProjectionIdentifierPattern, *identifier))
            fail(NativeAgentRuntimeUIProjectionError::invalidIdentity);
    }
    // Both conditions are needed: a fresh observation marked unsafe is treated just like an old
    // one.
    const bool usable = request.sourceFresh && !request.unsafeObservation;
    // Does not look at usable: a hold on a stale source still projects "held".
    const AgentUIProjectedOperation projected = projection(request.operation);

    NativeAgentRuntimeUIProjectionReceipt receipt;
    receipt.operation = std::string(rawValue(request.operation));
    receipt.status = std::string(projected.status);
    receipt.stateAfter = std::string(projected.stateAfter);
    receipt.agentID = request.agentID;
    receipt.taskID = request.taskID;
    // The bare identifier was checked, not the handle, which can reach 12 + 128 = 140 characters.
    // A short handle such as "correlation:abc" itself fits the pattern, so passing it back as an
    // identifier would double the prefix.
    receipt.correlationHandle = "correlation:" + request.correlationID;
    receipt.chainHandle = "chain:" + request.chainID;
    // Health and bootstrap are copied even when the observation is not usable, so a receipt can
    // say "healthy" and be stale at once. Read them together with the stale flag.
    receipt.health = std::string(rawValue(request.health));
    receipt.bootstrap = std::string(rawValue(request.bootstrap));
    // This flag and the next three texts follow the same condition and have to change together.
    // Stale therefore also covers a fresh observation marked unsafe.
    receipt.stale = !usable;
    receipt.progressLabel = usable ? "runtime state observed" : "status unavailable";
    // The handle is built from the task identifier, with no log looked up: task "t-42" gives
    // "safe-log.t-42".
    receipt.safeLogHandle = usable ? "safe-log." + request.taskID : "redacted";
    receipt.evidenceClass = usable ? "proven" : "proxy";
    receipt.externalGap = std::string(externalGapValue);
    return receipt;
}

} // namespace NativeAgentRuntimeUIProjectionRuntime
} // namespace tavrix
