// Building and changing records: the spec object from a proposal as entered, the hash-chained
// history append, the seal, the role checks and the recording of a decision. They work on the
// caller's copy of the record; the store writes only what was sealed and validated.
#include "runtime/agreement/NativeActionAgreementStore+Rules.hpp"
#include "runtime/agreement/NativeActionAgreementStore.hpp"

namespace tavrix {

namespace {

using NativeActionAgreementCanonical::normalizedText;

// A list member: at most 128 entries (and at least one when `nonempty`), each normalised with
// the member name and its index as the field ("risks[2]").
NativeActionAgreementRules::Json texts(const std::vector<std::string>& entries, const std::string& name,
                                       bool nonempty) {
    using namespace NativeActionAgreementRules;
    // The size is tested before any entry is normalised, so a list of 200 entries fails with the
    // bare member name and not with the index of some entry in it.
    if (entries.size() > NativeActionAgreementStore::maximumListEntries || (nonempty && entries.empty())) {
        failAgreementInput(name);
    }
    Json out = Json::array();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out.push_back(normalizedText(entries[i], name + "[" + std::to_string(i) + "]", false));
    }
    return out;
}

// Gives a reference into the caller's record, so what is assigned through it changes that record.
// The lookup must come first because operator[] on a non-const JSON object adds a missing key as
// null, which would turn a damaged record into one with an extra empty member.
NativeActionAgreementRules::Json& mutableMember(NativeActionAgreementRules::Json& object, const char* key,
                                                const char* word) {
    if (!object.is_object() || !object.contains(key)) failAgreementRecord(word);
    return object[key];
}

} // namespace

// Builds the spec object with exactly the members in specFields, since validateSpec() refuses both
// a missing and an extra one. A new spec member therefore has to be added here, in the name tables
// of the rules header and in snapshot() together.
NativeActionAgreementStore::Record NativeActionAgreementStore::normalizedSpec(const NativeActionAgreementSpec& spec) {
    const std::string actionID = normalizedText(spec.actionID, "action_id", true);
    const std::string owner = normalizedText(spec.owner, "owner", true);
    const std::string userID = normalizedText(spec.userID, "userID", true);
    // Compared after normalisation, so two spellings that normalise to the same id count as the
    // same person. participants() refuses a repeated id, so such a spec could not pass validation
    // either.
    if (owner == userID) failAgreementInput("owner and user must differ");
    Record object = Record::object();
    object["action_id"] = actionID;
    object["title"] = normalizedText(spec.title, "title", false);
    object["need"] = normalizedText(spec.need, "need", false);
    object["goal"] = normalizedText(spec.goal, "goal", false);
    object["owner"] = owner;
    // The user row comes first and the owner is stored twice, here and as the owner member;
    // validateSpec() demands a row with that id and the role "owner".
    object["participants"] =
        Record::array({Record{{"id", userID}, {"role", "user"}}, Record{{"id", owner}, {"role", "owner"}}});
    object["resources"] = texts(spec.resources, "resources", true);
    object["allowed_effect"] = normalizedText(spec.allowedEffect, "allowed_effect", false);
    object["alternatives"] = texts(spec.alternatives, "alternatives", true);
    // The one list that may be empty; validateSpec() makes the same exception and the review text
    // prints a word in its place.
    object["constraints"] = texts(spec.constraints, "constraints", false);
    object["risks"] = texts(spec.risks, "risks", true);
    object["rollback"] = normalizedText(spec.rollback, "rollback", false);
    object["success_criteria"] = texts(spec.successCriteria, "success_criteria", true);
    return object;
}

// Adds one entry whose hash covers its own content and the hash of the entry before it. Call it
// after the record change it describes has been worked out, and seal the record afterwards,
// because the record hash covers the history too.
void NativeActionAgreementStore::appendHistory(Record& record, const std::string& actor, const std::string& operation,
                                               Record details) const {
    using namespace NativeActionAgreementRules;
    Record& history = mutableMember(record, "history", "history");
    if (!history.is_array()) failAgreementRecord("history");
    // validate() accepts a history of exactly maximumHistory entries, so the append is refused
    // once that size is reached. It is reported as an input failure because the record itself is
    // still sound.
    if (history.size() >= maximumHistory) failAgreementInput("history limit");
    // Stays null for the first entry, which is what validate() expects at the head of the chain.
    Record previousHash = nullptr;
    if (!history.empty() && history.back().is_object()) {
        if (const Record* last = find(history.back(), "event_hash")) previousHash = *last;
    }
    Record entry = Record::object();
    // Counts from 1 without gaps: with two entries stored, the new one gets sequence 3. validate()
    // compares this number with the position in the array.
    entry["sequence"] = static_cast<std::int64_t>(history.size()) + 1;
    entry["at"] = now();
    entry["actor"] = actor;
    entry["operation"] = operation;
    entry["details"] = std::move(details);
    entry["previous_hash"] = std::move(previousHash);
    // The right side is evaluated before the key is inserted on the left, so the digest covers the
    // entry without event_hash. validate() recomputes it the same way with digestWithout(). A
    // member added after this line would break the hash.
    entry["event_hash"] = NativeActionAgreementCanonical::digest(entry);
    history.push_back(std::move(entry));
}

// Makes the final encoding, with record_hash computed over the encoding that lacks it, the same
// content validate() hashes through encodedWithout(). Any change to the record after this call
// makes the hash wrong, so sealing has to be the last edit.
std::string NativeActionAgreementStore::seal(Record& record,
                                             const std::map<std::string, std::string, std::less<>>& known) {
    if (!record.is_object()) failAgreementRecord("record");
    std::string bytes = NativeActionAgreementCanonical::encodedSettingText(
        record, "record_hash",
        [](std::string_view unsealed) { return NativeActionAgreementCanonical::digestOfEncoded(unsealed); }, known);
    // The file is the encoding and one line feed, and must fit the read limit.
    if (bytes.size() + 1 > maximumRecordBytes) failAgreementInput("record size");
    return bytes;
}

// Checks that the actor is listed in the spec, in any role, and returns the normalised id. Callers
// should go on with the returned id, since the raw text may differ from the stored key. A broken
// spec is a record failure, an unlisted actor an input failure.
std::string NativeActionAgreementStore::requireParticipant(const Record& record, const std::string& actor) {
    using namespace NativeActionAgreementRules;
    std::string id = normalizedText(actor, "actor", true);
    const Record* spec = record.is_object() ? find(record, "spec") : nullptr;
    if (spec == nullptr || !spec->is_object()) failAgreementRecord("spec");
    const std::vector<Participant> members = participants(*spec);
    if (std::none_of(members.begin(), members.end(), [&](const Participant& p) { return p.id == id; })) {
        failAgreementInput("actor");
    }
    return id;
}

// The call to requireParticipant() has to come first: it proves that spec exists, and reading a
// missing key through operator[] on a const object is undefined. Ids are unique in the list, so
// the owner's id can't also match a user row.
std::string NativeActionAgreementStore::requireUser(const Record& record, const std::string& actor) {
    std::string id = requireParticipant(record, actor);
    const std::vector<Participant> members = participants(record["spec"]);
    if (std::none_of(members.begin(), members.end(),
                     [&](const Participant& p) { return p.id == id && p.role == "user"; })) {
        failAgreementInput("user actor required");
    }
    return id;
}

std::string NativeActionAgreementStore::requireOwner(const Record& record, const std::string& actor) {
    std::string id = requireParticipant(record, actor);
    const std::vector<Participant> members = participants(record["spec"]);
    if (std::none_of(members.begin(), members.end(),
                     [&](const Participant& p) { return p.id == id && p.role == "owner"; })) {
        failAgreementInput("owner actor required");
    }
    return id;
}

// Puts one actor's decision in place and logs it in the history. It does not look up actorID in
// the participants; validate() later refuses a decision under an unlisted id. The snapshot must be
// of this same record, because its digest and revision are copied into the row and validate()
// compares them with the record's own.
void NativeActionAgreementStore::recordDecision(Record& record, const NativeActionAgreementSnapshot& snapshot,
                                                const std::string& actorID, const std::string& decision,
                                                const std::string& note, const std::string& sourceRef) const {
    using namespace NativeActionAgreementRules;
    if (!mutableMember(record, "execution", "execution").is_null()) failAgreementInput("execution already started");
    if (!among(decision, decisionValues)) failAgreementInput("decision");
    const Record& feedback = mutableMember(record, "feedback", "feedback");
    if (!feedback.is_array()) failAgreementRecord("feedback");
    // Only a request against the current proposal blocks: one made at revision 2 stops decisions
    // at revision 2 and no longer counts at revision 3. Rows without a readable kind, digest or
    // revision don't match.
    const bool openRequest = std::any_of(feedback.begin(), feedback.end(), [&](const Record& row) {
        if (!row.is_object()) return false;
        const std::string* kind = stringOf(find(row, "kind"));
        const std::string* digest = stringOf(find(row, "proposal_digest"));
        return kind != nullptr && *kind == "request_changes" && integerOf(find(row, "revision")) == snapshot.revision &&
               digest != nullptr && *digest == snapshot.proposalDigest;
    });
    if (openRequest) failAgreementInput("revision required after request_changes");
    Record& decisions = mutableMember(record, "decisions", "decisions");
    if (!decisions.is_object()) failAgreementRecord("decisions");
    // Copied before the slot is overwritten. Each actor has one slot, so an "agree" that replaces
    // a "hold" leaves the old row only in the history details; for a first decision this stays
    // null.
    Record prior = nullptr;
    if (const Record* existing = find(decisions, actorID)) prior = *existing;
    Record entry = Record::object();
    entry["actor"] = actorID;
    entry["decision"] = decision;
    entry["note"] = normalizedText(note, "note", false);
    entry["source_ref"] = normalizedText(sourceRef, "source_ref", false);
    entry["proposal_digest"] = snapshot.proposalDigest;
    entry["revision"] = snapshot.revision;
    entry["at"] = now();
    // Assigned as a copy because the next statement moves entry into the history details. The
    // texts were normalised above, so a bad note fails before the record is touched.
    decisions[actorID] = entry;
    appendHistory(record, actorID, "decide",
                  Record{{"decision_row", std::move(entry)}, {"prior_decision", std::move(prior)}});
}

// Read anew at each call, so a decision row and the history entry that logs it may carry slightly
// different times.
std::string NativeActionAgreementStore::now() const { return iso8601::format(clock_->now(), true); }

} // namespace tavrix
