/*
 * Turns the review records into JSON, reads a request back, maps roles and states to their raw
 * texts and checks a request's form and limits. The review runtime validates a request first, then
 * hashes its toJSON for the journal reservation and the authorization context's toJSON for the
 * grant. Key names and value forms written here are therefore part of those digests, and changing
 * one changes the digest of an otherwise equal record.
 */
#include "runtime/drumo/NativeDrumoPellixReviewRequest.hpp"

#include "runtime/drumo/NativeDrumoModelBytes.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/JSONEncoding.hpp"

#include <array>
#include <utility>

namespace tavrix {
namespace {

// These texts go into the context and event JSON and also into the runtime's task ids: workflow
// "wf-1" gives "wf-1.pattern_analyst". Renaming one changes digests and task ids together.
constexpr std::array<std::pair<NativeDrumoPellixReviewRole, std::string_view>, 2> kRoles{{
    {NativeDrumoPellixReviewRole::analyst, "pattern_analyst"},
    {NativeDrumoPellixReviewRole::reviewer, "evidence_reviewer"},
}};

// The count is spelled out, so a new state needs an entry and a larger number here; the compiler
// does not notice a state that is left out.
constexpr std::array<std::pair<NativeDrumoPellixReviewState, std::string_view>, 10> kDrumoPellixReviewRequestStates{{
    {NativeDrumoPellixReviewState::idle, "idle"},
    {NativeDrumoPellixReviewState::analystRunning, "analystRunning"},
    {NativeDrumoPellixReviewState::analystFinished, "analystFinished"},
    {NativeDrumoPellixReviewState::reviewerRunning, "reviewerRunning"},
    {NativeDrumoPellixReviewState::succeeded, "succeeded"},
    {NativeDrumoPellixReviewState::failed, "failed"},
    {NativeDrumoPellixReviewState::timedOut, "timedOut"},
    {NativeDrumoPellixReviewState::cancelled, "cancelled"},
    {NativeDrumoPellixReviewState::blocked, "blocked"},
    {NativeDrumoPellixReviewState::terminationUnconfirmed, "terminationUnconfirmed"},
}};

// Searches the table in order. A value with no entry gives empty text instead of an error, so a
// forgotten entry would show up as "" in the JSON.
template <class E, std::size_t N>
std::string_view rawOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [entry, raw] : table) {
        if (entry == value) return raw;
    }
    return {};
}

// The reverse search, exact and case-sensitive: "timedOut" is found, "timedout" gives no value. A
// miss is reported as nullopt, so it cannot be mistaken for a real case.
template <class E, std::size_t N>
std::optional<E> caseOf(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view raw) {
    for (const auto& [entry, text] : table) {
        if (text == raw) return entry;
    }
    return std::nullopt;
}

// Both ends count as inside: with a maximum of 240, the values 1 and 240 pass while 0, -5 and 241
// do not.
bool drumoPellixReviewRequestLimitWithin(std::int64_t value, std::int64_t maximum) {
    return value >= 1 && value <= maximum;
}

[[noreturn]] void drumoPellixReviewRequestInvalid() {
    throw Error<NativeDrumoPellixReviewError>(NativeDrumoPellixReviewError::invalidRequest);
}

} // namespace

std::string_view rawValue(NativeDrumoPellixReviewRole role) { return rawOf(kRoles, role); }
std::string_view rawValue(NativeDrumoPellixReviewState state) { return rawOf(kDrumoPellixReviewRequestStates, state); }

template <>
std::optional<NativeDrumoPellixReviewRole> fromRawValue(std::string_view raw) {
    return caseOf(kRoles, raw);
}
template <>
std::optional<NativeDrumoPellixReviewState> fromRawValue(std::string_view raw) {
    return caseOf(kDrumoPellixReviewRequestStates, raw);
}

// validID alone would accept 1 to 128 bytes; the size tests narrow that to 3...96. "a1" is too
// short, "a:1" passes.
bool isValidPellixReference(std::string_view text) noexcept {
    return text.size() >= 3 && text.size() <= 96 && NativeDrumoModelBytes::validID(text);
}

// Looks at the values only and never at the disk, so a working directory that does not exist can
// still pass. Each broken rule gives the same error, which does not tell the caller which field
// was at fault.
void NativeDrumoPellixReviewRequest::validate() const {
    if (!isValidPellixReference(workflowID)) drumoPellixReviewRequestInvalid();
    if (!NativeDrumoModelBytes::isStandardAbsolutePath(workingDirectory)) drumoPellixReviewRequestInvalid();
    for (const auto* digest : {&corpusReceiptSHA256, &sourceExcerptSHA256, &codeSnapshotSHA256}) {
        if (!NativeDrumoModelBytes::validSHA256(*digest)) drumoPellixReviewRequestInvalid();
    }
    // Sizes are bytes, not characters: 32,768 bytes hold 16,384 characters of two UTF-8 bytes
    // each.
    if (analystPrompt.empty() || analystPrompt.size() > maximumAnalystPromptBytes) drumoPellixReviewRequestInvalid();
    if (reviewerInstruction.empty() || reviewerInstruction.size() > maximumReviewerInstructionBytes)
        drumoPellixReviewRequestInvalid();
    if (!drumoPellixReviewRequestLimitWithin(limits.timeoutSeconds, maximumTimeoutSeconds) ||
        !drumoPellixReviewRequestLimitWithin(limits.stdoutLimitBytes, maximumOutputBytes) ||
        !drumoPellixReviewRequestLimitWithin(limits.stderrLimitBytes, maximumOutputBytes)) {
        drumoPellixReviewRequestInvalid();
    }
}

// The runtime hashes this form both for the reservation and for requestDigest in the authorization
// context, so the two digests agree as long as both go through here.
nlohmann::json NativeDrumoPellixReviewRequest::toJSON() const {
    return {{"workflowID", workflowID},
            {"workingDirectory", NativeDrumoModelBytes::encodeURL(workingDirectory)},
            {"corpusReceiptSHA256", corpusReceiptSHA256},
            {"sourceExcerptSHA256", sourceExcerptSHA256},
            {"codeSnapshotSHA256", codeSnapshotSHA256},
            {"analystPrompt", analystPrompt},
            {"reviewerInstruction", reviewerInstruction},
            {"limits", limits.toJSON()}};
}

// Reads the fields without calling validate, so a decoded request may still break the limits; the
// runtime's begin checks it before use.
NativeDrumoPellixReviewRequest NativeDrumoPellixReviewRequest::fromJSON(const nlohmann::json& json) {
    using namespace JSONDecoding;
    const auto& fields = object(json);
    NativeDrumoPellixReviewRequest request;
    request.workflowID = requiredString(fields, "workflowID");
    request.workingDirectory =
        NativeDrumoModelBytes::decodeURL(required(fields, "workingDirectory"), "workingDirectory");
    request.corpusReceiptSHA256 = requiredString(fields, "corpusReceiptSHA256");
    request.sourceExcerptSHA256 = requiredString(fields, "sourceExcerptSHA256");
    request.codeSnapshotSHA256 = requiredString(fields, "codeSnapshotSHA256");
    request.analystPrompt = requiredString(fields, "analystPrompt");
    request.reviewerInstruction = requiredString(fields, "reviewerInstruction");
    request.limits = NativeTaskExecutionLimits::fromJSON(required(fields, "limits"));
    return request;
}

nlohmann::json NativeDrumoPellixAuthorizationContext::toJSON() const {
    nlohmann::json out{{"actionID", actionID},
                       {"permissionID", permissionID},
                       {"workflowID", workflowID},
                       {"role", rawValue(role)},
                       {"provider", rawValue(provider)},
                       {"model", rawValue(model)},
                       {"requestDigest", requestDigest},
                       {"promptSHA256", promptSHA256},
                       {"workingDirectory", NativeDrumoModelBytes::encodeURL(workingDirectory)},
                       {"arguments", arguments},
                       {"corpusReceiptSHA256", corpusReceiptSHA256},
                       {"sourceExcerptSHA256", sourceExcerptSHA256},
                       {"codeSnapshotSHA256", codeSnapshotSHA256}};
    // The runtime sets this for the reviewer, whose prompt carries the analyst's output. The
    // analyst's context has no such key at all, not a null one.
    json::putOptional(out, "priorOutputSHA256", priorOutputSHA256);
    return out;
}

// Which optional keys appear depends on the step. A "start_reserved" event has the context digest
// and reference but no process receipt, "process_started" has all of them, and the event for a
// finished process has the receipt without the context digest or reference.
nlohmann::json NativeDrumoPellixReviewEvent::toJSON() const {
    nlohmann::json out{{"workflowID", workflowID},
                       {"state", rawValue(state)},
                       {"phase", phase},
                       {"requestedProvider", rawValue(requestedProvider)},
                       {"requestedModel", rawValue(requestedModel)}};
    if (role) out["role"] = rawValue(*role);
    json::putOptional(out, "contextDigest", contextDigest);
    json::putOptional(out, "authorizationReference", authorizationReference);
    if (processReceipt) out["processReceipt"] = processReceipt->toJSON();
    json::putOptional(out, "argumentsSHA256", argumentsSHA256);
    return out;
}

} // namespace tavrix
