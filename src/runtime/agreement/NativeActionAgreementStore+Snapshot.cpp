// The derived status of a validated record and its read view with the Markdown review text.
// Nothing here is stored: the status follows the record on every read.
#include "runtime/agreement/NativeActionAgreementStore+Rules.hpp"
#include "runtime/agreement/NativeActionAgreementStore.hpp"

#include <algorithm>

namespace tavrix {

namespace {

// An empty list gives an empty text, and {"a", "b"} gives "a, b". The separator depends on the
// text so far and not on the index.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

std::string quotedCode(const std::string& text) { return "`" + text + "`"; }

// The record's value for the spec member, or an empty text.
std::string textMember(const NativeActionAgreementRules::Json& spec, std::string_view key) {
    using namespace NativeActionAgreementRules;
    // An absent or non-string member fails the record with the key in the word, such as "spec
    // title"; no empty text takes its place.
    const std::string* text = stringOf(find(spec, key));
    if (text == nullptr) failAgreementRecord("spec " + std::string(key));
    return *text;
}

// A list member of the spec as texts, in stored order.
std::vector<std::string> strings(const NativeActionAgreementRules::Json& spec, std::string_view key) {
    using namespace NativeActionAgreementRules;
    // Fails with the bare key, such as "risks", both when the list is missing and when one entry
    // in it is not a string.
    const Json* list = find(spec, key);
    if (list == nullptr || !list->is_array()) failAgreementRecord(std::string(key));
    std::vector<std::string> out;
    out.reserve(list->size());
    for (const Json& entry : *list) {
        if (!entry.is_string()) failAgreementRecord(std::string(key));
        out.push_back(entry.get<std::string>());
    }
    return out;
}

// Renders from the view alone and never looks at the record, so snapshot() has to fill each field
// used here, the status and both summaries included, before calling it.
std::string markdown(const NativeActionAgreementSnapshot& view) {
    const NativeActionAgreementSpec& spec = view.spec;
    std::string out;
    // The line feed goes in front of each line, so the text ends without one. After "# T",
    // line("") gives "# T\n" and the next call adds "\n- proposal: ...", which leaves one blank
    // line between them.
    auto line = [&out](const std::string& text) {
        if (!out.empty()) out.push_back('\n');
        out += text;
    };
    out = "# " + spec.title;
    line("");
    line("- proposal: " + quotedCode(view.proposalID));
    line("- revision: " + std::to_string(view.revision));
    line("- status: **" + view.status + "**");
    line("- digest: " + quotedCode(view.proposalDigest));
    line("- record hash: " + quotedCode(view.recordHash));
    line("- binding: " + view.bindingSummary);
    line("- execution: " + view.executionSummary);
    line("");
    line("## 제안");
    line("");
    line("- 필요: " + spec.need);
    line("- 목표: " + spec.goal);
    line("- owner: " + quotedCode(spec.owner));
    line("- 자원: " + joined(spec.resources));
    line("- 허용 효과: " + spec.allowedEffect);
    line("- 대안: " + joined(spec.alternatives));
    // Constraints may be empty in a valid spec, the other lists may not, so only this one has a
    // replacement word.
    line("- 제약: " + (spec.constraints.empty() ? std::string("없음") : joined(spec.constraints)));
    line("- 위험: " + joined(spec.risks));
    line("- 복구: " + spec.rollback);
    line("- 성공 기준: " + joined(spec.successCriteria));
    line("");
    line("## 참여자");
    for (const auto& participant : view.participants) {
        line("- " + quotedCode(participant.id) + " (" + participant.role + ")");
    }
    line("");
    line("## 의견");
    if (view.feedback.empty()) line("- 없음");
    for (const auto& row : view.feedback) {
        // A row reads, for example, "- r2 `u1` comment: text [ref]", where r2 is the revision the
        // feedback was given on. Rows of earlier revisions are listed as well.
        line("- r" + std::to_string(row.revision) + " " + quotedCode(row.actor) + " " + row.kind + ": " + row.note +
             " [" + row.sourceRef + "]");
    }
    line("");
    line("## 결정");
    if (view.decisions.empty()) line("- 없음");
    for (const auto& row : view.decisions) {
        line("- r" + std::to_string(row.revision) + " " + quotedCode(row.actor) + ": " + row.decision + " \u2014 " +
             row.note);
    }
    return out;
}

} // namespace

// Returns the first rule that applies: execution, open change request, reject, hold, full
// agreement, untouched proposal, and negotiating for the rest. The order is the rule: moving a
// test changes the status of records that meet two of them. The digest must be the current one of
// the same record.
std::string NativeActionAgreementStore::status(const Record& record, const std::string& digest,
                                               const std::vector<std::string>& participantIDs) {
    using namespace NativeActionAgreementRules;
    const Record& execution = member(record, "execution", "execution");
    // Once execution is set, feedback and decisions no longer influence the status.
    if (!execution.is_null()) {
        const std::string* state = execution.is_object() ? stringOf(find(execution, "status")) : nullptr;
        if (state == nullptr) failAgreementRecord("execution");
        // A stored "executing" tells that a run began but not how it ended, so it is shown as
        // blocked; "completed", "failed" and "unknown" pass through as they are.
        return *state == "executing" ? "blocked_execution_uncertain" : *state;
    }
    const Record& feedback = member(record, "feedback", "feedback");
    if (!feedback.is_array()) failAgreementRecord("feedback");
    const Record& decisions = member(record, "decisions", "decisions");
    if (!decisions.is_object()) failAgreementRecord("decisions");
    const std::optional<std::int64_t> revision = integerOf(find(record, "revision"));

    // Requests on earlier revisions are ignored, since both digest and revision must match the
    // current proposal. The test that revision holds a value is needed because two empty optionals
    // compare equal.
    const bool changesRequested = std::any_of(feedback.begin(), feedback.end(), [&](const Record& row) {
        if (!row.is_object()) return false;
        const std::string* kind = stringOf(find(row, "kind"));
        const std::string* rowDigest = stringOf(find(row, "proposal_digest"));
        return kind != nullptr && *kind == "request_changes" && rowDigest != nullptr && *rowDigest == digest &&
               revision && integerOf(find(row, "revision")) == revision;
    });
    if (changesRequested) return "changes_requested";
    // Looks at the word alone and not at the digest. That is enough in a validated record, where a
    // decision on any other digest or revision is refused as stale.
    auto anyDecision = [&](std::string_view value) {
        return std::any_of(decisions.begin(), decisions.end(), [&](const Record& entry) {
            const std::string* decision = entry.is_object() ? stringOf(find(entry, "decision")) : nullptr;
            return decision != nullptr && *decision == value;
        });
    };
    // One reject outweighs everything after it: with one agree, one hold and one reject the result
    // is "rejected", and without the reject it is "held".
    if (anyDecision("reject")) return "rejected";
    if (anyDecision("hold")) return "held";
    // Each listed participant has to agree, reviewers included. If the user agreed and the owner
    // has no row yet, this is false and the status becomes "negotiating". An empty id list would
    // count as agreement; snapshot() can't pass one because participants() fails on an empty list.
    const bool allAgree = std::all_of(participantIDs.begin(), participantIDs.end(), [&](const std::string& id) {
        const Record* entry = find(decisions, id);
        if (entry == nullptr || !entry->is_object()) return false;
        const std::string* decision = stringOf(find(*entry, "decision"));
        const std::string* entryDigest = stringOf(find(*entry, "proposal_digest"));
        return decision != nullptr && *decision == "agree" && entryDigest != nullptr && *entryDigest == digest;
    });
    if (allAgree) return "agreed";
    // Only an untouched first revision is "proposed". A single comment on it, or a second revision
    // without any feedback, already gives "negotiating".
    if (revision == 1 && feedback.empty() && decisions.empty()) return "proposed";
    return "negotiating";
}

// Expects a record that passed validate(). It tests the presence and type of what it reads but
// does not repeat the checks of hashes, limits or the history chain.
NativeActionAgreementSnapshot NativeActionAgreementStore::snapshot(const Record& record) {
    using namespace NativeActionAgreementRules;
    if (!record.is_object()) failAgreementRecord("record");
    const Record* specMember = find(record, "spec");
    if (specMember == nullptr || !specMember->is_object()) failAgreementRecord("spec");
    const Record& spec = *specMember;
    const std::string* proposalID = stringOf(find(record, "proposal_id"));
    const std::string* recordHash = stringOf(find(record, "record_hash"));
    const std::optional<std::int64_t> revision = integerOf(find(record, "revision"));
    if (proposalID == nullptr || recordHash == nullptr || !revision) failAgreementRecord("identity");

    NativeActionAgreementSnapshot view;
    view.proposalID = *proposalID;
    view.revision = *revision;
    // Computed from the record, as the digest is not one of its top-level members, while the
    // record hash below is copied as stored.
    view.proposalDigest = proposalDigest(record);
    view.recordHash = *recordHash;

    // Collected in the same pass as the view's participants, because status() needs the ids of all
    // roles to judge full agreement.
    std::vector<std::string> participantIDs;
    for (const Participant& participant : participants(spec)) {
        view.participants.push_back({participant.id, participant.role});
        participantIDs.push_back(participant.id);
        if (participant.role == "user") view.userIDs.push_back(participant.id);
    }
    // Taken from the proposal id; validateSpec() holds the spec's action_id equal to it.
    view.spec.actionID = *proposalID;
    view.spec.title = textMember(spec, "title");
    view.spec.need = textMember(spec, "need");
    view.spec.goal = textMember(spec, "goal");
    view.spec.owner = textMember(spec, "owner");
    // The spec has room for one user, so the first listed is taken, which is the one
    // normalizedSpec() writes. Further users appear in userIDs.
    view.spec.userID = view.userIDs.empty() ? std::string() : view.userIDs.front();
    view.spec.resources = strings(spec, "resources");
    view.spec.allowedEffect = textMember(spec, "allowed_effect");
    view.spec.alternatives = strings(spec, "alternatives");
    view.spec.constraints = strings(spec, "constraints");
    view.spec.risks = strings(spec, "risks");
    view.spec.rollback = textMember(spec, "rollback");
    view.spec.successCriteria = strings(spec, "success_criteria");

    view.status = status(record, view.proposalDigest, participantIDs);

    auto text = [](const Record& object, std::string_view key, const char* part) {
        const std::string* value = stringOf(find(object, key));
        if (value == nullptr) failAgreementRecord(part);
        return *value;
    };
    auto integer = [](const Record& object, std::string_view key, const char* part) {
        const std::optional<std::int64_t> value = integerOf(find(object, key));
        if (!value) failAgreementRecord(part);
        return *value;
    };
    for (const Record& row : member(record, "feedback", "feedback")) {
        if (!row.is_object()) failAgreementRecord("feedback");
        view.feedback.push_back({text(row, "actor", "feedback"), text(row, "kind", "feedback"),
                                 text(row, "note", "feedback"), text(row, "source_ref", "feedback"),
                                 integer(row, "revision", "feedback")});
    }
    for (const auto& [actor, entry] : member(record, "decisions", "decisions").items()) {
        if (!entry.is_object()) failAgreementRecord("decision");
        view.decisions.push_back({text(entry, "actor", "decision"), text(entry, "decision", "decision"),
                                  text(entry, "note", "decision"), integer(entry, "revision", "decision")});
    }
    // Sorts by the bytes of the actor id, so "B" comes before "a". This keeps the promised order
    // without leaning on how the JSON object orders its keys.
    std::stable_sort(view.decisions.begin(), view.decisions.end(),
                     [](const auto& a, const auto& b) { return a.actor < b.actor; });

    // A null binding reads as "unbound". A bound one reads, for example, "bound_read_only;
    // permission_id=p1; scope_signature=s1", with "unknown" for a value that is not a string.
    const Record& binding = member(record, "binding", "binding");
    if (binding.is_object()) {
        const std::string* permission = stringOf(find(binding, "permission_id"));
        const std::string* signature = stringOf(find(binding, "permission_scope_signature"));
        view.bindingSummary = "bound_read_only; permission_id=" + (permission ? *permission : std::string("unknown")) +
                              "; scope_signature=" + (signature ? *signature : std::string("unknown"));
    } else {
        view.bindingSummary = "unbound";
    }
    // Shows the stored word unchanged, so a running action reads "executing" here while the status
    // says "blocked_execution_uncertain".
    const Record& execution = member(record, "execution", "execution");
    if (execution.is_null()) {
        view.executionSummary = "not_started";
    } else {
        const std::string* state = execution.is_object() ? stringOf(find(execution, "status")) : nullptr;
        view.executionSummary = state != nullptr ? *state : "invalid";
    }
    // Has to stay last, since the text is made from the fields filled above.
    view.markdown = markdown(view);
    return view;
}

} // namespace tavrix
