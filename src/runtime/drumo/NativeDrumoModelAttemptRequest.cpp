/*
 * Converts the attempt states, requests, contexts, receipts and events to JSON and back. The types
 * nest: an event may carry a receipt, which holds a binding and a process receipt, and a context
 * holds a request with its own binding. The file journal hashes the JSON of events when it writes
 * and again after decoding, so the two directions must agree exactly on keys and values. Decoding
 * checks form; whether the values fit together is judged elsewhere, for events by the journal.
 */
#include "runtime/drumo/NativeDrumoModelAttemptRequest.hpp"

#include "runtime/drumo/NativeDrumoModelBytes.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/JSONEncoding.hpp"

#include <array>
#include <utility>

namespace tavrix {
namespace {

// One table serves both directions, so a state and its text can't drift apart. The texts end up in
// stored rows and their digests: changing one makes existing records that use it unreadable. A new
// state needs an entry here and a larger array size.
constexpr std::array<std::pair<NativeDrumoModelAttemptState, std::string_view>, 9> kDrumoModelAttemptRequestStates{{
    {NativeDrumoModelAttemptState::idle, "idle"},
    {NativeDrumoModelAttemptState::reserved, "reserved"},
    {NativeDrumoModelAttemptState::running, "running"},
    {NativeDrumoModelAttemptState::succeeded, "succeeded"},
    {NativeDrumoModelAttemptState::failed, "failed"},
    {NativeDrumoModelAttemptState::cancelled, "cancelled"},
    {NativeDrumoModelAttemptState::timedOut, "timedOut"},
    {NativeDrumoModelAttemptState::blocked, "blocked"},
    {NativeDrumoModelAttemptState::terminationUnconfirmed, "terminationUnconfirmed"},
}};

} // namespace

// A state without a table entry gives an empty view rather than an error, and no entry has an
// empty text, so that value can't be decoded again.
std::string_view rawValue(NativeDrumoModelAttemptState state) {
    for (const auto& [entry, raw] : kDrumoModelAttemptRequestStates) {
        if (entry == state) return raw;
    }
    return {};
}

// The match is exact, including case: "timedOut" is found, while "timedout" gives nullopt.
template <>
std::optional<NativeDrumoModelAttemptState> fromRawValue(std::string_view raw) {
    for (const auto& [entry, text] : kDrumoModelAttemptRequestStates) {
        if (text == raw) return entry;
    }
    return std::nullopt;
}

// Derives the attempt ID from five fields, so equal bindings give the same ID in another process
// too. requestedModel and promptSHA256 are left out: two bindings that differ just in the prompt
// share an ID, and it takes the request digest to tell them apart. The journal compares this value
// with the stored attemptID before it accepts a success, so a change to the keys or the prefix
// would invalidate stored successes.
std::string NativeDrumoModelBinding::reservationID() const {
    const nlohmann::json identity{
        {"runID", runID}, {"taskID", taskID}, {"attempt", attempt}, {"target", target}, {"role", rawValue(role)}};
    return "drumo-" + NativeDrumoModelBytes::digest(identity);
}

// Uses snake_case keys and all seven fields, unlike the camelCase identity hashed in
// reservationID(). The two forms are separate, and changing one doesn't change the other.
nlohmann::json NativeDrumoModelBinding::toJSON() const {
    return {{"run_id", runID},
            {"task_id", taskID},
            {"attempt", attempt},
            {"target", target},
            {"role", rawValue(role)},
            {"requested_model", rawValue(requestedModel)},
            {"prompt_sha256", promptSHA256}};
}

// The attempt number is taken as any 64-bit integer, with no range check at this point.
NativeDrumoModelBinding NativeDrumoModelBinding::fromJSON(const nlohmann::json& json) {
    using namespace JSONDecoding;
    const auto& fields = object(json);
    NativeDrumoModelBinding binding;
    binding.runID = requiredString(fields, "run_id");
    binding.taskID = requiredString(fields, "task_id");
    binding.attempt = requiredInt64(fields, "attempt");
    binding.target = requiredString(fields, "target");
    binding.role = requiredRawValue<NativeDrumoPellixReviewRole>(fields, "role");
    binding.requestedModel = requiredRawValue<NativeTaskExecutionModel>(fields, "requested_model");
    binding.promptSHA256 = requiredString(fields, "prompt_sha256");
    return binding;
}

// Covers the prompt text itself besides the digests of the other inputs, so the JSON grows with
// the prompt.
nlohmann::json NativeDrumoModelAttemptRequest::toJSON() const {
    nlohmann::json out{{"binding", binding.toJSON()},
                       {"prompt", prompt},
                       {"workingDirectory", NativeDrumoModelBytes::encodeURL(workingDirectory)},
                       {"corpusReceiptSHA256", corpusReceiptSHA256},
                       {"sourceExcerptSHA256", sourceExcerptSHA256},
                       {"codeSnapshotSHA256", codeSnapshotSHA256},
                       {"executionProfileSHA256", executionProfileSHA256},
                       {"limits", limits.toJSON()}};
    // priorOutputSHA256 is the one field that may be unset, so it is added apart from the fixed
    // list and read back with optionalString.
    json::putOptional(out, "priorOutputSHA256", priorOutputSHA256);
    return out;
}

NativeDrumoModelAttemptRequest NativeDrumoModelAttemptRequest::fromJSON(const nlohmann::json& json) {
    using namespace JSONDecoding;
    const auto& fields = object(json);
    NativeDrumoModelAttemptRequest request;
    request.binding = NativeDrumoModelBinding::fromJSON(required(fields, "binding"));
    request.prompt = requiredString(fields, "prompt");
    // The directory travels in the form made by encodeURL, not as a plain path, so both directions
    // have to go through the matching helper.
    request.workingDirectory =
        NativeDrumoModelBytes::decodeURL(required(fields, "workingDirectory"), "workingDirectory");
    request.corpusReceiptSHA256 = requiredString(fields, "corpusReceiptSHA256");
    request.sourceExcerptSHA256 = requiredString(fields, "sourceExcerptSHA256");
    request.codeSnapshotSHA256 = requiredString(fields, "codeSnapshotSHA256");
    request.executionProfileSHA256 = requiredString(fields, "executionProfileSHA256");
    request.priorOutputSHA256 = optionalString(fields, "priorOutputSHA256");
    request.limits = NativeTaskExecutionLimits::fromJSON(required(fields, "limits"));
    return request;
}

// Embeds the full request next to requestDigest. Neither direction compares the two, so a decoded
// context isn't proof that they match.
nlohmann::json NativeDrumoModelAttemptContext::toJSON() const {
    return {{"actionID", actionID},           {"permissionID", permissionID}, {"attemptID", attemptID},
            {"requestDigest", requestDigest}, {"request", request.toJSON()},  {"arguments", arguments}};
}

NativeDrumoModelAttemptContext NativeDrumoModelAttemptContext::fromJSON(const nlohmann::json& json) {
    using namespace JSONDecoding;
    const auto& fields = object(json);
    NativeDrumoModelAttemptContext context;
    context.actionID = requiredString(fields, "actionID");
    context.permissionID = requiredString(fields, "permissionID");
    context.attemptID = requiredString(fields, "attemptID");
    context.requestDigest = requiredString(fields, "requestDigest");
    context.request = NativeDrumoModelAttemptRequest::fromJSON(required(fields, "request"));
    context.arguments = strings(required(fields, "arguments"), "arguments");
    return context;
}

// Carries a full copy of the process receipt rather than a reference. The journal requires that
// copy to equal the one stored directly in the event, so both must survive encoding and decoding
// alike.
nlohmann::json NativeDrumoModelAttemptReceipt::toJSON() const {
    return {{"binding", binding.toJSON()},
            {"attemptID", attemptID},
            {"contextDigest", contextDigest},
            {"authorizationReference", authorizationReference},
            {"observationReference", observationReference},
            {"observedModel", observedModel},
            {"rawOutputSHA256", rawOutputSHA256},
            {"outputSHA256", outputSHA256},
            {"processReceipt", processReceipt.toJSON()},
            {"verifiedAt", NativeDrumoModelBytes::encodeDate(verifiedAt)}};
}

NativeDrumoModelAttemptReceipt NativeDrumoModelAttemptReceipt::fromJSON(const nlohmann::json& json) {
    using namespace JSONDecoding;
    const auto& fields = object(json);
    NativeDrumoModelAttemptReceipt receipt;
    receipt.binding = NativeDrumoModelBinding::fromJSON(required(fields, "binding"));
    receipt.attemptID = requiredString(fields, "attemptID");
    receipt.contextDigest = requiredString(fields, "contextDigest");
    receipt.authorizationReference = requiredString(fields, "authorizationReference");
    receipt.observationReference = requiredString(fields, "observationReference");
    receipt.observedModel = requiredString(fields, "observedModel");
    receipt.rawOutputSHA256 = requiredString(fields, "rawOutputSHA256");
    receipt.outputSHA256 = requiredString(fields, "outputSHA256");
    receipt.processReceipt = NativeTaskExecutionReceipt::fromJSON(required(fields, "processReceipt"));
    // Dates lose precision finer than a microsecond when stored; the journal floors this one
    // before hashing so that the decoded value gives the same digest.
    receipt.verifiedAt = NativeDrumoModelBytes::decodeDate(required(fields, "verifiedAt"), "verifiedAt");
    return receipt;
}

// This form goes straight into the journal's row digest, so even an added key with a constant
// value would make stored rows fail their check.
nlohmann::json NativeDrumoModelAttemptEvent::toJSON() const {
    nlohmann::json out{{"attemptID", attemptID},
                       {"requestDigest", requestDigest},
                       {"state", rawValue(state)},
                       {"phase", phase},
                       {"timestamp", NativeDrumoModelBytes::encodeDate(timestamp)}};
    // An unset receipt leaves its key out instead of writing null. A reserved event, for instance,
    // normally has just the five keys above, and its digest is taken over exactly those.
    if (processReceipt) out["processReceipt"] = processReceipt->toJSON();
    if (verifiedReceipt) out["verifiedReceipt"] = verifiedReceipt->toJSON();
    return out;
}

// Accepts combinations that make no sense together, such as succeeded without receipts; the
// journal's evidenceHolds is what refuses them.
NativeDrumoModelAttemptEvent NativeDrumoModelAttemptEvent::fromJSON(const nlohmann::json& json) {
    using namespace JSONDecoding;
    const auto& fields = object(json);
    NativeDrumoModelAttemptEvent event;
    event.attemptID = requiredString(fields, "attemptID");
    event.requestDigest = requiredString(fields, "requestDigest");
    event.state = requiredRawValue<NativeDrumoModelAttemptState>(fields, "state");
    event.phase = requiredString(fields, "phase");
    event.timestamp = NativeDrumoModelBytes::decodeDate(required(fields, "timestamp"), "timestamp");
    // Leaves the member unset when the field is absent, which keeps "no receipt" distinct from an
    // empty one and lets toJSON() omit the key again. A receipt that is present but malformed is
    // handed to its own decoder, not skipped.
    if (const auto* receipt = optional(fields, "processReceipt")) {
        event.processReceipt = NativeTaskExecutionReceipt::fromJSON(*receipt);
    }
    if (const auto* receipt = optional(fields, "verifiedReceipt")) {
        event.verifiedReceipt = NativeDrumoModelAttemptReceipt::fromJSON(*receipt);
    }
    return event;
}

} // namespace tavrix
