/*
 * Ties a reviewed intake draft to the exact plan it was attached to, and refuses the pair once
 * either side no longer fits. Both ways of building a record, from parts in make and from stored
 * JSON in fromJSON, end in validateStructure, so what they return has passed the rules that need
 * no plan. validate runs those rules again and then compares the record with a live run id, goal
 * and roles, recomputing the digest through contentSHA256. A malformed record and a sound one
 * whose plan has moved on therefore fail with different errors.
 */
#include "runtime/workflow/NativeAgentWorkflowReviewedIntake.hpp"

#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace tavrix {

namespace {

using WorkflowError = NativeAgentWorkflowError;
namespace Intake = NativeIntentIntakeRuntime;

[[noreturn]] void agentWorkflowReviewedIntakeInvalid() { fail(WorkflowError::invalidReviewedIntake); }

// Every key of `value` (when it is an object) lies in `allowed`.
void requireKeys(const nlohmann::json& value, const std::vector<std::string_view>& allowed) {
    if (!value.is_object()) return; // the typed reading reports the wrong type
    for (const auto& [key, member] : value.items()) {
        // Names alone are compared here. A missing key passes and is left to the required reads in
        // fromJSON.
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) agentWorkflowReviewedIntakeInvalid();
    }
}

// The field text rule: untrimmed, at most 4000 characters, no control below U+0020 but
// tab, line feed and carriage return.
bool fieldText(std::string_view text, bool nonEmpty) {
    // Text that trimming would change is refused, not repaired: "ship it " fails where "ship it"
    // passes. Validation thus leaves the stored bytes as they were.
    if (unicode::trimWhiteSpaceAndNewlines(text) != text) return false;
    return Intake::validText(text, !nonEmpty);
}

// The shape is tested before the calendar. 2024-01-02T03:04:05Z has exactly 20 characters with the
// T at index 10, so fractions of a second (2024-01-02T03:04:05.5Z has 22) and numeric offsets are
// refused whatever the parser accepts. The length test also guards the indexing after it.
bool utcSecond(std::string_view text) {
    if (text.size() != 20 || text.back() != 'Z' || text[10] != 'T') return false;
    return iso8601::parse(text).has_value();
}

// An empty list passes unless the caller requires spans. A span must cover at least one position,
// so 0 to 1 passes and 5 to 5 fails, and it may end at 32768 but not beyond.
bool validSpans(const std::vector<NativeIntentSourceSpan>& spans, bool required) {
    if (spans.size() > Intake::maximumSpans || (required && spans.empty())) return false;
    return std::all_of(spans.begin(), spans.end(),
                       [](const auto& span) { return 0 <= span.start && span.start < span.end && span.end <= 32'768; });
}

bool validList(const std::vector<std::string>& entries, std::size_t minimum) {
    if (entries.size() < minimum || entries.size() > Intake::maximumListItems) return false;
    std::set<std::string> seen;
    for (const auto& entry : entries) {
        // Duplicates are found in composed form: an é stored as one code point and one stored as e
        // plus a combining accent count as the same entry. Text that cannot be normalised is
        // compared by its raw bytes.
        if (!seen.insert(unicode::nfc(entry).value_or(entry)).second) return false;
    }
    return std::all_of(entries.begin(), entries.end(), [](const auto& entry) { return fieldText(entry, true); });
}

} // namespace

NativeAgentWorkflowReviewedIntake
NativeAgentWorkflowReviewedIntake::make(NativeIntentIntakeDraft intake, std::optional<std::string> sessionID,
                                        std::optional<std::int64_t> baseDraftRevision, std::string baseDraftSHA256,
                                        std::string planContentSHA256, std::optional<NativeScopeDraft> fileScope) {
    NativeAgentWorkflowReviewedIntake out;
    out.intake = std::move(intake);
    out.sessionID = std::move(sessionID);
    out.baseDraftRevision = baseDraftRevision;
    out.baseDraftSHA256 = std::move(baseDraftSHA256);
    out.planContentSHA256 = std::move(planContentSHA256);
    out.fileScope = std::move(fileScope);
    // A failure here throws before the return, so the caller gets no half-checked record.
    out.validateStructure();
    return out;
}

void NativeAgentWorkflowReviewedIntake::validateStructure() const {
    // The file scope is judged before everything else, so a record with several defects reports
    // the scope's failure first.
    if (fileScope) {
        if (!fileScope->fileAccess) agentWorkflowReviewedIntakeInvalid();
        // The scope is rebuilt from its own inputs and this intake and then compared as a whole,
        // which refuses a scope that was edited after its derivation or that belongs to another
        // intake. The test above must come first, since this call dereferences fileAccess.
        const auto computed = Intake::scope(intake, fileScope->projectRoot, fileScope->allow, fileScope->deny,
                                            fileScope->fileAccess->readSet, fileScope->fileAccess->writeSet);
        if (!(computed == *fileScope)) agentWorkflowReviewedIntakeInvalid();
    }
    if (schema != schemaValue) agentWorkflowReviewedIntakeInvalid();
    // Stored records are held to these flags as well: JSON that claims instructionIsGrant or
    // executionStarted is refused at load and not carried into a workflow.
    if (intake.schema != NativeIntentIntakeDraft::schemaValue ||
        intake.status != NativeIntentIntakeDraft::draftCandidate || intake.authority != "none" ||
        intake.instructionIsGrant || intake.rawRequestPersisted || intake.planningStarted || intake.executionStarted) {
        agentWorkflowReviewedIntakeInvalid();
    }
    // One open field or one unanswered question is enough to refuse, because the intake would then
    // not be settled.
    if (!intake.unresolvedFields.empty() || !intake.clarifyingQuestions.empty()) agentWorkflowReviewedIntakeInvalid();
    if (!Intake::validIdentifier(intake.requestID) || !Intake::validIdentifier(intake.projectID))
        agentWorkflowReviewedIntakeInvalid();
    if (sessionID && !Intake::validIdentifier(*sessionID)) agentWorkflowReviewedIntakeInvalid();
    // An absent revision passes and 0 is the lowest one accepted. Excluding the maximum means that
    // adding one to an accepted revision cannot overflow.
    if (baseDraftRevision &&
        (*baseDraftRevision < 0 || *baseDraftRevision == std::numeric_limits<std::int64_t>::max())) {
        agentWorkflowReviewedIntakeInvalid();
    }
    if (!NativeHandoffJSON::isHash(intake.sourceRequestSHA256) || !NativeHandoffJSON::isHash(baseDraftSHA256) ||
        !NativeHandoffJSON::isHash(planContentSHA256)) {
        agentWorkflowReviewedIntakeInvalid();
    }
    if (!utcSecond(intake.createdAt)) agentWorkflowReviewedIntakeInvalid();
    const auto& candidate = intake.candidate;
    if (!fieldText(candidate.goal, true)) agentWorkflowReviewedIntakeInvalid();
    if (!fieldText(candidate.target, false) || !fieldText(candidate.successSignal, false))
        agentWorkflowReviewedIntakeInvalid();
    if (!validList(candidate.deliverables, 1) || !validList(candidate.prohibitedActions, 0))
        agentWorkflowReviewedIntakeInvalid();
    const auto& spans = intake.sourceSpans;
    // Goal and deliverables must have content, so their spans are mandatory. The other fields need
    // spans just when they hold something: an empty target without spans passes, a filled one
    // without spans fails.
    if (!validSpans(spans.goal, true) || !validSpans(spans.deliverables, true) ||
        !validSpans(spans.target, !candidate.target.empty()) ||
        !validSpans(spans.prohibitedActions, !candidate.prohibitedActions.empty()) ||
        !validSpans(spans.successSignal, !candidate.successSignal.empty())) {
        agentWorkflowReviewedIntakeInvalid();
    }
}

void NativeAgentWorkflowReviewedIntake::validate(std::string_view runID, std::string_view goal,
                                                 const std::vector<NativeAgentWorkflowRole>& roles) const {
    // Structure comes first, so a broken record is reported as invalid and not as stale.
    validateStructure();
    const auto same = [](std::string_view a, std::string_view b) {
        return a == b || unicode::nfc(a).value_or(std::string(a)) == unicode::nfc(b).value_or(std::string(b));
    };
    // The goal is compared on its own because the digest is computed from the plan's goal: a
    // matching digest says nothing about the goal inside the intake. That comparison ignores
    // differences of Unicode composition.
    if (!same(intake.candidate.goal, goal) || contentSHA256(runID, goal, roles) != planContentSHA256) {
        fail(WorkflowError::staleReviewedIntake);
    }
}

std::string NativeAgentWorkflowReviewedIntake::contentSHA256(std::string_view runID, std::string_view goal,
                                                             std::vector<NativeAgentWorkflowRole> roles) {
    // Sorting makes the digest independent of the order in which the plan lists its roles: b, a
    // and a, b hash alike. Roles with equal ids keep their given order, and the lists inside a
    // role are not sorted. The parameter is taken by value so that the caller's vector stays
    // untouched.
    std::stable_sort(roles.begin(), roles.end(),
                     [](const auto& left, const auto& right) { return left.id < right.id; });
    auto encoded = nlohmann::json::array();
    for (const auto& role : roles)
        encoded.push_back(role.toJSON());
    const nlohmann::json content = {
        {"schema", planSchema}, {"runID", runID}, {"goal", goal}, {"roles", std::move(encoded)}};
    return sha256Hex(NativeHandoffJSON::render(content));
}

nlohmann::json NativeAgentWorkflowReviewedIntake::toJSON() const {
    nlohmann::json out = {{"schema", schema},
                          {"intake", intake.toJSON()},
                          {"baseDraftSHA256", baseDraftSHA256},
                          {"planContentSHA256", planContentSHA256}};
    if (sessionID) out["sessionID"] = *sessionID;
    if (baseDraftRevision) out["baseDraftRevision"] = *baseDraftRevision;
    if (fileScope) out["fileScope"] = fileScope->toJSON();
    return out;
}

NativeAgentWorkflowReviewedIntake NativeAgentWorkflowReviewedIntake::fromJSON(const nlohmann::json& json) {
    const auto& object = JSONDecoding::object(json);
    requireKeys(object, {"schema", "intake", "sessionID", "baseDraftRevision", "baseDraftSHA256", "planContentSHA256",
                         "fileScope"});
    const auto& intake = JSONDecoding::object(JSONDecoding::required(object, "intake"));
    requireKeys(intake, {"schema", "status", "requestID", "projectID", "sourceRequestSHA256", "candidate",
                         "sourceSpans", "unresolvedFields", "clarifyingQuestions", "createdAt", "authority",
                         "instructionIsGrant", "rawRequestPersisted", "planningStarted", "executionStarted"});
    // One key list serves both objects, as each candidate field has its own span list under the
    // same name.
    const std::vector<std::string_view> candidateKeys{"goal", "deliverables", "target", "prohibitedActions",
                                                      "successSignal"};
    requireKeys(JSONDecoding::object(JSONDecoding::required(intake, "candidate")), candidateKeys);
    const auto& spans = JSONDecoding::object(JSONDecoding::required(intake, "sourceSpans"));
    requireKeys(spans, candidateKeys);
    for (const auto& [field, list] : spans.items()) {
        // Looping over a JSON value that is no array would still run, over an object's members or
        // once over a number, so the type is settled first.
        if (!list.is_array()) fail(JSONDecodingError::typeMismatch, field + ": Expected an array");
        for (const auto& span : list)
            requireKeys(JSONDecoding::object(span), {"start", "end"});
    }

    NativeAgentWorkflowReviewedIntake out;
    // The stored schema replaces the default, so that validateStructure can refuse a foreign one
    // instead of it being quietly relabelled.
    out.schema = JSONDecoding::requiredString(object, "schema");
    out.intake = NativeIntentIntakeDraft::fromJSON(intake);
    out.sessionID = JSONDecoding::optionalString(object, "sessionID");
    if (const auto* revision = JSONDecoding::optional(object, "baseDraftRevision")) {
        out.baseDraftRevision = JSONDecoding::int64(*revision, "baseDraftRevision");
    }
    out.baseDraftSHA256 = JSONDecoding::requiredString(object, "baseDraftSHA256");
    out.planContentSHA256 = JSONDecoding::requiredString(object, "planContentSHA256");
    // An explicit null counts as contained, so it goes to the object reading below and is not
    // taken for an absent scope.
    if (object.contains("fileScope")) {
        const auto& scope = JSONDecoding::object(object.at("fileScope"));
        requireKeys(scope, {"status", "projectRoot", "allow", "deny", "authority", "fileIOStarted", "fileAccess"});
        requireKeys(JSONDecoding::object(JSONDecoding::required(scope, "fileAccess")),
                    {"schema", "readSet", "writeSet"});
        out.fileScope = NativeScopeDraft::fromJSON(scope);
    }
    out.validateStructure();
    return out;
}

} // namespace tavrix
