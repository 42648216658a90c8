// The acceptance check every record read or about to be written goes through, with the word of
// the first rule it breaks. Checks compare, they never repair.
#include "runtime/agreement/NativeActionAgreementStore+Rules.hpp"
#include "runtime/agreement/NativeActionAgreementStore.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <set>

namespace tavrix {

// Checks the record from the outside in and returns the same reference it was given, so the result
// lives no longer than the argument. checkedHistory is the number of leading history entries the
// caller vouches for, and justSealed says that seal() has just produced the hash. With 0 and false
// nothing is skipped.
const NativeActionAgreementStore::Record& NativeActionAgreementStore::validate(const Record& record,
                                                                               const std::string& expectedID,
                                                                               std::size_t checkedHistory,
                                                                               bool justSealed) {
    using namespace NativeActionAgreementRules;
    if (!record.is_object()) failAgreementRecord("record");
    // This comes before the reads with operator[] further down, which on a const object require
    // the key to exist.
    if (!hasExactly(record, recordFields)) failAgreementRecord("record fields");
    const std::string* schemaText = stringOf(find(record, "schema"));
    const std::string* proposalID = stringOf(find(record, "proposal_id"));
    const std::optional<std::int64_t> revision = integerOf(find(record, "revision"));
    // The id must be the one the caller asked for, so a record stored under another proposal's
    // name is refused even when its hashes are right. Revisions start at 1.
    if (schemaText == nullptr || *schemaText != schema || proposalID == nullptr || *proposalID != expectedID ||
        !revision || *revision < 1) {
        failAgreementRecord("identity");
    }

    const Record& spec = validateSpec(find(record, "spec"), expectedID);
    const std::vector<Participant> members = participants(spec);

    const Record& binding = record["binding"];
    if (!binding.is_null()) validateBinding(binding, expectedID);

    // Worked out once, after the spec and binding have been checked, and compared with each
    // decision below.
    const std::string digest = proposalDigest(record);

    const Record& feedback = record["feedback"];
    if (!feedback.is_array()) failAgreementRecord("feedback");
    if (feedback.size() > maximumFeedback) failAgreementRecord("feedback limit");
    std::int64_t position = 0;
    for (const Record& row : feedback) {
        ++position;
        if (!row.is_object()) failAgreementRecord("feedback");
        if (!hasExactly(row, feedbackFields)) failAgreementRecord("feedback fields");
        const std::string* kind = stringOf(find(row, "kind"));
        // Sequences must run 1, 2, 3 in array order. The digest is checked for its form only and
        // the revision only for being an integer, because feedback on earlier revisions stays in
        // the record and can't match the current proposal.
        if (integerOf(find(row, "sequence")) != position || kind == nullptr || !among(*kind, feedbackKinds) ||
            !integerOf(find(row, "revision")) || !validDigest(find(row, "proposal_digest")) ||
            !isNormalText(find(row, "actor"), true) || !isNormalText(find(row, "note")) ||
            !isNormalText(find(row, "source_ref")) || !isNormalText(find(row, "at"))) {
            failAgreementRecord("feedback");
        }
    }

    const Record& decisions = record["decisions"];
    if (!decisions.is_object()) failAgreementRecord("decisions");
    // A separate pass over the keys, so an unlisted actor anywhere is reported as "decision actor"
    // before any fault inside a row.
    for (const auto& item : decisions.items()) {
        const std::string& actor = item.key();
        const bool participant =
            std::any_of(members.begin(), members.end(), [&](const Participant& p) { return p.id == actor; });
        if (!participant) failAgreementRecord("decision actor");
    }
    for (const auto& [actor, entry] : decisions.items()) {
        if (!entry.is_object()) failAgreementRecord("decision");
        if (!hasExactly(entry, decisionFields)) failAgreementRecord("decision fields");
        const std::string* entryActor = stringOf(find(entry, "actor"));
        const std::string* value = stringOf(find(entry, "decision"));
        const std::string* entryDigest = stringOf(find(entry, "proposal_digest"));
        // Unlike feedback, a decision must carry the current digest and revision. Code that
        // changes the spec, binding or revision therefore has to remove the old decisions, or the
        // record fails here. The same word also covers a malformed note, time or source, and a row
        // whose actor differs from its key.
        if (entryActor == nullptr || *entryActor != actor || !isNormalText(find(entry, "actor"), true) ||
            value == nullptr || !among(*value, decisionValues) || !isNormalText(find(entry, "note")) ||
            !isNormalText(find(entry, "source_ref")) || !isNormalText(find(entry, "at")) || entryDigest == nullptr ||
            *entryDigest != digest || integerOf(find(entry, "revision")) != revision) {
            failAgreementRecord("stale decision");
        }
    }

    const Record& execution = record["execution"];
    if (!execution.is_null()) {
        // Only the status word is checked; other members of the execution object are accepted as
        // they are.
        const std::string* state = execution.is_object() ? stringOf(find(execution, "status")) : nullptr;
        if (state == nullptr || !among(*state, executionStates)) failAgreementRecord("execution");
    }

    const Record& history = record["history"];
    // An empty history is refused, so a new record needs its first entry before it can be
    // validated.
    if (!history.is_array() || history.empty() || history.size() > maximumHistory) failAgreementRecord("history");
    const Record* previous = nullptr;
    position = 0;
    for (const Record& entry : history) {
        ++position;
        if (!entry.is_object()) failAgreementRecord("history");
        // Vouched entries are not checked again but must still become previous. With
        // checkedHistory 2 and three entries, the first two pass through here and the third is
        // checked in full, its previous_hash against the second's event_hash.
        if (static_cast<std::size_t>(position) <= checkedHistory) {
            previous = &entry;
            continue;
        }
        if (!hasExactly(entry, historyFields)) failAgreementRecord("history fields");
        const Record& previousHash = entry["previous_hash"];
        // The first entry must hold null and each later one the event_hash of its neighbour, so an
        // entry that is removed, inserted or moved breaks the link.
        const bool chained = previous == nullptr ? previousHash.is_null() : previousHash == (*previous)["event_hash"];
        if (integerOf(find(entry, "sequence")) != position || !chained || !isNormalText(find(entry, "at")) ||
            !isNormalText(find(entry, "actor")) || !isNormalText(find(entry, "operation")) ||
            !entry["details"].is_object()) {
            failAgreementRecord("history chain");
        }
        const std::string* eventHash = stringOf(find(entry, "event_hash"));
        // Hashed without its own event_hash, as appendHistory() made it. Since previous_hash is
        // part of the hashed content, changing an old entry and rehashing it still breaks the link
        // in the next one.
        if (eventHash == nullptr || *eventHash != NativeActionAgreementCanonical::digestWithout(entry, "event_hash")) {
            failAgreementRecord("history hash");
        }
        previous = &entry;
    }

    // seal() has just derived the hash from this content and applied the size limit, so encoding
    // the whole record again would add nothing. The structure and history rules above still ran.
    if (justSealed) return record;
    // One encoding serves the record hash and the size: the whole record is the same bytes with
    // `,"record_hash":<its quoted value>` in its place.
    const std::string unsealed = NativeActionAgreementCanonical::encodedWithout(record, "record_hash");
    const std::string* recordHash = stringOf(find(record, "record_hash"));
    if (recordHash == nullptr || *recordHash != NativeActionAgreementCanonical::digestOfEncoded(unsealed)) {
        failAgreementRecord("record hash");
    }
    // The comma can be counted in any case because the record has nine other members, wherever the
    // key falls among them. The closing line feed is not counted, so seal() is stricter by one
    // byte.
    const std::size_t size =
        unsealed.size() + std::string_view(",\"record_hash\":").size() + PlatformJSON::quoted(*recordHash).size();
    if (size > maximumRecordBytes) failAgreementRecord("size");
    return record;
}

// Takes a pointer so that an absent spec fails with the same word as one that is not an object.
// The exact member set is tested first, and the lookups by name below depend on it.
const NativeActionAgreementStore::Record& NativeActionAgreementStore::validateSpec(const Record* spec,
                                                                                   const std::string& proposalID) {
    using namespace NativeActionAgreementRules;
    if (spec == nullptr || !spec->is_object()) failAgreementRecord("spec");
    if (!hasExactly(*spec, specFields)) failAgreementRecord("spec fields");
    const std::string* actionID = stringOf(find(*spec, "action_id"));
    if (actionID == nullptr || *actionID != proposalID) failAgreementRecord("spec action");
    for (const std::string_view name : specTexts) {
        // These two are ids that get compared with other ids, so they need the stricter identifier
        // form; the other five are plain texts.
        const bool identifier = name == "action_id" || name == "owner";
        if (!isNormalText(find(*spec, name), identifier)) failAgreementRecord("spec " + std::string(name));
    }
    for (const std::string_view name : specLists) {
        const Record& list = (*spec)[std::string(name)];
        // The same exception normalizedSpec() makes when it builds the list.
        const bool mayBeEmpty = name == "constraints";
        if (!list.is_array() || list.size() > maximumListEntries || (list.empty() && !mayBeEmpty) ||
            !std::all_of(list.begin(), list.end(), [](const Record& entry) { return isNormalText(&entry); })) {
            failAgreementRecord(std::string(name));
        }
    }
    const std::vector<Participant> members = participants(*spec);
    const std::string& owner = (*spec)["owner"].get_ref<const std::string&>();
    const bool hasUser =
        std::any_of(members.begin(), members.end(), [](const Participant& p) { return p.role == "user"; });
    // Id and role must match in the same row; the owner's id listed as "reviewer" does not count.
    // Reviewers are optional, but at least one user is required.
    const bool ownerListed = std::any_of(members.begin(), members.end(),
                                         [&](const Participant& p) { return p.id == owner && p.role == "owner"; });
    if (!hasUser || !ownerListed) failAgreementRecord("participants");
    return *spec;
}

// Reads the list and checks it on each call, so callers such as status checks and role checks can
// rely on it being non-empty with unique ids and known roles. Rows keep their stored order, which
// decides the first user in the snapshot.
std::vector<NativeActionAgreementStore::Participant> NativeActionAgreementStore::participants(const Record& spec) {
    using namespace NativeActionAgreementRules;
    const Record* list = spec.is_object() ? find(spec, "participants") : nullptr;
    if (list == nullptr || !list->is_array() || list->empty() || list->size() > maximumListEntries) {
        failAgreementRecord("participants");
    }
    std::vector<Participant> out;
    out.reserve(list->size());
    std::set<std::string, std::less<>> seen;
    for (const Record& entry : *list) {
        if (!entry.is_object()) failAgreementRecord("participant");
        if (!hasExactly(entry, participantFields)) failAgreementRecord("participant fields");
        const std::string* id = stringOf(find(entry, "id"));
        const std::string* role = stringOf(find(entry, "role"));
        // The insert stands last, so it runs only for a well-formed row. An id listed twice fails
        // even with two different roles, which is what gives each participant a single role.
        if (id == nullptr || role == nullptr || !NativeActionAgreementCanonical::isNormal(*id, true) ||
            !among(*role, roles) || !seen.insert(*id).second) {
            failAgreementRecord("participant");
        }
        out.push_back({*id, *role});
    }
    return out;
}

// Expects a binding that is not null, as validate() handles the unbound case before the call. The
// three required values must be strings and action_id must equal the proposal id; for the optional
// members only the names are checked.
void NativeActionAgreementStore::validateBinding(const Record& binding, const std::string& proposalID) {
    using namespace NativeActionAgreementRules;
    if (!binding.is_object()) failAgreementRecord("binding");
    for (const std::string_view name : bindingRequired) {
        if (!binding.contains(name)) failAgreementRecord("binding");
    }
    for (const auto& [key, value] : binding.items()) {
        if (!among(key, bindingAllowed)) failAgreementRecord("binding");
    }
    const std::string* actionID = stringOf(find(binding, "action_id"));
    if (actionID == nullptr || *actionID != proposalID || stringOf(find(binding, "permission_id")) == nullptr ||
        stringOf(find(binding, "permission_scope_signature")) == nullptr) {
        failAgreementRecord("binding");
    }
}

// Identifies what the participants agree to. Feedback, decisions, execution, history and the
// record hash are left out, so recording one decision does not make the others stale. The revision
// is included, so going from 1 to 2 changes the digest even when the spec stays the same, and so
// does adding a binding.
std::string NativeActionAgreementStore::proposalDigest(const Record& record) {
    using namespace NativeActionAgreementRules;
    if (!record.is_object()) failAgreementRecord("record");
    Record proposal = Record::object();
    for (const char* key : {"binding", "proposal_id", "revision", "schema", "spec"}) {
        // A null binding is a present value and is hashed as null; only a missing key fails.
        const Record* value = find(record, key);
        if (value == nullptr) failAgreementRecord("record fields");
        proposal[key] = *value;
    }
    return NativeActionAgreementCanonical::digest(proposal);
}

bool NativeActionAgreementStore::validDigest(const Record* value) noexcept {
    using namespace NativeActionAgreementRules;
    const std::string* text = stringOf(value);
    // The prefix "sha256:" has seven characters, and testing it first means substr(7) can't start
    // past the end of the text. Only the form is judged, not what the digest belongs to.
    return text != nullptr && text->starts_with("sha256:") && isSha256Hex(std::string_view(*text).substr(7));
}

} // namespace tavrix
