/*
 * Turns observations into digest-chained records held in one JSON document, which is read, checked
 * and rewritten whole for each new record. record() and status() both run inside
 * withExclusiveLock(), which hands them a descriptor of the root folder; load() parses and
 * verifies the document through it and save() replaces it. No ledger data is cached between calls,
 * so the file is the shared state and each call costs time in proportion to its size. validate()
 * guards both directions, checking a new observation before the lock is taken and each stored one
 * again during load(). Digests are computed over encode(), so changing its keys or values makes
 * ledgers already written fail verification.
 */
#include "runtime/observation/NativeHumanUIDogfoodRuntime.hpp"

#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/JSONEncoding.hpp"
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace tavrix {

namespace {

using DogfoodError = NativeHumanUIDogfoodError;
using HumanUIDogfoodRuntime = NativeHumanUIDogfoodRuntime;
using Record = NativeHumanUIDogfoodLedgerRecord;

// The ledger is an object of records of flat observations: a few levels deep.
constexpr std::size_t kLedgerDepth = 8;

[[noreturn]] void fail(DogfoodError error) { throw Error<DogfoodError>(error); }

// Compiles each distinct pattern once and keeps it for the life of the process. The patterns are a
// handful of literals in this file, so a linear search is enough and nothing is evicted; passing
// patterns built at run time would make the cache grow without bound.
bool matches(std::string_view pattern, std::string_view text) {
    static std::mutex cacheLock;
    static std::vector<std::pair<std::string, std::shared_ptr<Regex>>> cache;
    std::shared_ptr<Regex> regex;
    {
        const std::lock_guard<std::mutex> guard(cacheLock);
        for (const auto& [source, compiled] : cache) {
            if (source == pattern) regex = compiled;
        }
        if (!regex) {
            regex = std::make_shared<Regex>(pattern);
            cache.emplace_back(std::string(pattern), regex);
        }
    }
    // Matching happens after the mutex is released, so a slow match holds up no other thread. The
    // shared_ptr copy keeps the regex alive on its own, even if the vector reallocates meanwhile.
    return regex->matchesWhole(text);
}

// The pattern fixes the form before the parser sees the text: capital T and Z, whole seconds, and
// one to nine fractional digits if there is a point. An offset such as +02:00 therefore gives
// nullopt, while a well-formed text with an impossible month is left for iso8601::parse to judge.
std::optional<WallTime> parseTimestamp(std::string_view text) {
    if (!matches(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d{1,9})?Z$)", text)) return std::nullopt;
    return iso8601::parse(text);
}

// Builds the JSON that record_digest covers, which is the whole record except record_digest
// itself. record() hashes it when writing and verify() when reading, so both must come through
// here. The previous digest is part of the input, so a changed record also breaks the link held by
// the one after it.
nlohmann::json recordDigestInput(const NativeHumanUIDogfoodObservation& observation,
                                 const std::string& observationDigest, const std::optional<std::string>& previous) {
    nlohmann::json input = {{"schema", HumanUIDogfoodRuntime::ledgerRecordSchema},
                            {"observation", observation.encode()},
                            {"observation_digest", observationDigest}};
    json::putOptional(input, "previous_record_digest", previous);
    return input;
}

// The defaults describe an empty ledger that already carries the store schema, so a root without a
// file yields a value that save() can write as it stands.
struct Ledger {
    std::string schema{HumanUIDogfoodRuntime::ledgerStoreSchema};
    std::vector<Record> records;
};

// Walks the chain from oldest to newest and throws at the first record that fails. A stored
// observation that breaks validate() surfaces with that function's own error codes; the other
// checks report corruptLedger.
void verify(const std::vector<Record>& records) {
    std::set<std::string, std::less<>> seen;
    const std::string* previous = nullptr;
    for (const Record& record : records) {
        HumanUIDogfoodRuntime::validate(record.observation);
        if (record.schema != HumanUIDogfoodRuntime::ledgerRecordSchema) fail(DogfoodError::corruptLedger);
        // record() either replays or refuses a known id, so two records with one id cannot be its
        // work.
        if (!seen.insert(record.observation.observation_id).second) fail(DogfoodError::corruptLedger);
        // The digest is recomputed from the decoded observation, not from the bytes in the file,
        // so a decode followed by an encode must give back the same JSON.
        if (PlatformJSON::compactSortedSHA256(record.observation.encode()) != record.observation_digest)
            fail(DogfoodError::corruptLedger);
        // The first record must have no link, and each later one must name exactly its
        // predecessor's digest. If B is cut out of A, B, C, then C still names B's digest while
        // previous points at A's, and the check fails. An absent link compares unequal to any
        // string, so it fails too.
        if (previous == nullptr ? record.previous_record_digest.has_value()
                                : record.previous_record_digest != *previous) {
            fail(DogfoodError::corruptLedger);
        }
        if (PlatformJSON::compactSortedSHA256(
                recordDigestInput(record.observation, record.observation_digest, record.previous_record_digest)) !=
            record.record_digest) {
            fail(DogfoodError::corruptLedger);
        }
        if (!isSha256Hex(record.observation_digest) || !isSha256Hex(record.record_digest)) {
            fail(DogfoodError::corruptLedger);
        }
        // Points into the caller's vector, which is const and not resized during the walk, so no
        // digest is copied.
        previous = &record.record_digest;
    }
}

// Gives the ledger only after its schema, structure and whole chain have passed, so callers may
// use the last record_digest as the link for a new record. The caller must hold the store's lock.
Ledger load(int root) {
    UniqueFd file;
    try {
        file = SecureDirectory::openExistingRegularLeaf(std::string(HumanUIDogfoodRuntime::ledgerFileName), root,
                                                        DogfoodError::unsafeFilesystem);
    } catch (const Error<SecureDirectoryError>&) {
        // An Error<SecureDirectoryError> from the open counts as no ledger yet; an error carrying
        // a DogfoodError code is not caught here and reaches the caller.
        return {};
    }
    // The check is made on the open descriptor, not on the name, so the file that was checked is
    // the file that gets read.
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), DogfoodError::unsafeFilesystem);
    // The whole document is held in memory; the bound is 256 * 1024 * 1024 = 268435456 bytes.
    const Bytes bytes = SecureDirectory::readBounded(file.get(), HumanUIDogfoodRuntime::maximumLedgerBytes,
                                                     DogfoodError::durabilityFailure, DogfoodError::durabilityFailure);
    file.reset();
    Ledger ledger;
    try {
        const nlohmann::json document = OutsideJSON::parse(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), kLedgerDepth);
        // A text that does not parse comes back as a discarded value instead of an exception. The
        // error thrown here is an Error<DogfoodError>, so the handler below, which turns missing
        // or mistyped fields into the same code, does not catch it.
        if (document.is_discarded()) fail(DogfoodError::corruptLedger);
        const nlohmann::json& object = JSONDecoding::object(document);
        ledger.schema = JSONDecoding::requiredString(object, "schema");
        const nlohmann::json& records = JSONDecoding::required(object, "records");
        if (!records.is_array()) fail(DogfoodError::corruptLedger);
        for (const nlohmann::json& record : records)
            ledger.records.push_back(Record::decode(record));
    } catch (const Error<JSONDecodingError>&) {
        fail(DogfoodError::corruptLedger);
    }
    if (ledger.schema != HumanUIDogfoodRuntime::ledgerStoreSchema) fail(DogfoodError::corruptLedger);
    verify(ledger.records);
    return ledger;
}

// The sweep and the atomic replace share this one name pattern; if they differed, the sweep would
// miss what a killed writer left behind.
constexpr TemporaryPrefix humanUIDogfoodTemporaries{".native-human-ui-dogfood-", ".tmp"};

// Writes all records, not just the new one, so the cost of an append grows with the ledger. It
// must run under the store's lock, because the sweep would otherwise delete the temporary another
// writer is still using.
void save(const Ledger& ledger, int root) {
    nlohmann::json records = nlohmann::json::array();
    for (const Record& record : ledger.records)
        records.push_back(record.encode());
    const std::string bytes = PlatformJSON::compactSorted({{"schema", ledger.schema}, {"records", std::move(records)}});
    // Under the store's lock no other writer's temporary exists: any of the pattern a killed one left.
    (void)NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(root, humanUIDogfoodTemporaries);
    // An absent name is fine, as on the first write; what is refused is anything but a regular
    // file at the ledger's name.
    SecureDirectory::requireAbsentOrRegularLeaf(std::string(HumanUIDogfoodRuntime::ledgerFileName), root,
                                                DogfoodError::unsafeFilesystem);
    // The new text goes to a temporary in the same folder and then takes over the name, so a
    // process killed midway leaves the old ledger readable.
    SecureDirectory::atomicReplace(asBytes(bytes), std::string(HumanUIDogfoodRuntime::ledgerFileName),
                                   humanUIDogfoodTemporaries, root, DogfoodError::unsafeFilesystem,
                                   DogfoodError::durabilityFailure);
}

// Runs the body with a descriptor of the root while the lock file is held. The body should reach
// files through that descriptor and not through the path, and it must return a value. If it
// throws, destructors still release the lock first and close the root afterwards.
template <class Body>
auto withExclusiveLock(const std::filesystem::path& rootPath, Body&& body) {
    const UniqueFd root = SecureDirectory::openRoot(rootPath, true, 0700, DogfoodError::unsafeFilesystem);
    const FileLock lock =
        LockFile::acquire(root.get(), std::string(HumanUIDogfoodRuntime::lockFileName), DogfoodError::unsafeFilesystem);
    auto result = body(root.get());
    // If the folder was moved or swapped while the body ran, its result describes a folder that is
    // no longer at the path, so the call fails even when the body has already saved.
    if (!SecureDirectory::matchesRoot(rootPath, root.get())) fail(DogfoodError::unsafeFilesystem);
    return result;
}

// The id is the first 32 of the 64 hex digits of the record digest, so a replay returns the same
// id and digests as the first answer and differs only in replayed. The closing true is
// recorded_before_response; it holds because the callers pass a record that was loaded from the
// ledger or has just been saved.
NativeHumanUIDogfoodReceipt receiptFor(const Record& record, bool replayed) {
    return {"receipt." + record.record_digest.substr(0, 32),
            record.observation.observation_id,
            record.observation_digest,
            record.record_digest,
            replayed,
            true};
}

} // namespace

// Records

nlohmann::json NativeHumanUIDogfoodObservation::encode() const {
    // This object is both the stored form and the input of observation_digest, so a renamed, added
    // or dropped key changes the digest of each observation. The order of the entries does not
    // matter, as the hash is taken over sorted keys.
    return {{"schema", schema},
            {"observation_id", observation_id},
            {"consent", consent},
            {"participant_alias", participant_alias},
            {"platform", platform},
            {"app_build", app_build},
            {"task_id", task_id},
            {"started_at", started_at},
            {"finished_at", finished_at},
            {"observed_at", observed_at},
            {"completed_without_help", completed_without_help},
            {"first_action_correct", first_action_correct},
            {"status_question_asked", status_question_asked},
            {"status_understood", status_understood},
            {"recovery_attempted", recovery_attempted},
            {"recovery_succeeded", recovery_succeeded},
            {"decision_trial", decision_trial},
            {"decision_consequence_explained", decision_consequence_explained},
            {"keyboard_only_attempted", keyboard_only_attempted},
            {"keyboard_only_completed", keyboard_only_completed},
            {"critical_error", critical_error}};
}

NativeHumanUIDogfoodObservation NativeHumanUIDogfoodObservation::decode(const nlohmann::json& value) {
    const nlohmann::json& o = JSONDecoding::object(value);
    using JSONDecoding::requiredBoolean;
    using JSONDecoding::requiredString;
    // The values are matched to members by position, so this list must follow the declaration
    // order in the struct. Swapping two neighbours of the same type would compile and silently
    // exchange their values.
    return {requiredString(o, "schema"),
            requiredString(o, "observation_id"),
            requiredBoolean(o, "consent"),
            requiredString(o, "participant_alias"),
            requiredString(o, "platform"),
            requiredString(o, "app_build"),
            requiredString(o, "task_id"),
            requiredString(o, "started_at"),
            requiredString(o, "finished_at"),
            requiredString(o, "observed_at"),
            requiredBoolean(o, "completed_without_help"),
            requiredBoolean(o, "first_action_correct"),
            requiredBoolean(o, "status_question_asked"),
            requiredBoolean(o, "status_understood"),
            requiredBoolean(o, "recovery_attempted"),
            requiredBoolean(o, "recovery_succeeded"),
            requiredBoolean(o, "decision_trial"),
            requiredBoolean(o, "decision_consequence_explained"),
            requiredBoolean(o, "keyboard_only_attempted"),
            requiredBoolean(o, "keyboard_only_completed"),
            requiredBoolean(o, "critical_error")};
}

nlohmann::json NativeHumanUIDogfoodLedgerRecord::encode() const {
    nlohmann::json out = {
        {"schema", schema}, {"observation", observation.encode()}, {"observation_digest", observation_digest}};
    // The first record of a ledger has no previous digest; verify() decides whether a missing one
    // is allowed at its place.
    json::putOptional(out, "previous_record_digest", previous_record_digest);
    out["record_digest"] = record_digest;
    return out;
}

NativeHumanUIDogfoodLedgerRecord NativeHumanUIDogfoodLedgerRecord::decode(const nlohmann::json& value) {
    const nlohmann::json& o = JSONDecoding::object(value);
    // Decoding checks only presence and type. The digests and the link are judged later by
    // verify(), which needs the neighbouring records to do so.
    return {JSONDecoding::requiredString(o, "schema"),
            NativeHumanUIDogfoodObservation::decode(JSONDecoding::required(o, "observation")),
            JSONDecoding::requiredString(o, "observation_digest"),
            JSONDecoding::optionalString(o, "previous_record_digest"),
            JSONDecoding::requiredString(o, "record_digest")};
}

nlohmann::json NativeHumanUIDogfoodReceipt::encode() const {
    return {{"receipt_id", receipt_id},
            {"observation_id", observation_id},
            {"observation_digest", observation_digest},
            {"record_digest", record_digest},
            {"replayed", replayed},
            {"recorded_before_response", recorded_before_response}};
}

NativeHumanUIDogfoodReceipt NativeHumanUIDogfoodReceipt::decode(const nlohmann::json& value) {
    const nlohmann::json& o = JSONDecoding::object(value);
    return {JSONDecoding::requiredString(o, "receipt_id"),
            JSONDecoding::requiredString(o, "observation_id"),
            JSONDecoding::requiredString(o, "observation_digest"),
            JSONDecoding::requiredString(o, "record_digest"),
            JSONDecoding::requiredBoolean(o, "replayed"),
            JSONDecoding::requiredBoolean(o, "recorded_before_response")};
}

// No code here sets these flags, so status() reports the false defaults of the struct.
nlohmann::json NativeHumanUIDogfoodEffects::encode() const {
    return {{"network_called", network_called},     {"credential_accessed", credential_accessed},
            {"provider_called", provider_called},   {"process_started", process_started},
            {"upstream_mutated", upstream_mutated}, {"legacy_sidecar_fallback", legacy_sidecar_fallback}};
}

NativeHumanUIDogfoodEffects NativeHumanUIDogfoodEffects::decode(const nlohmann::json& value) {
    const nlohmann::json& o = JSONDecoding::object(value);
    return {JSONDecoding::requiredBoolean(o, "network_called"),
            JSONDecoding::requiredBoolean(o, "credential_accessed"),
            JSONDecoding::requiredBoolean(o, "provider_called"),
            JSONDecoding::requiredBoolean(o, "process_started"),
            JSONDecoding::requiredBoolean(o, "upstream_mutated"),
            JSONDecoding::requiredBoolean(o, "legacy_sidecar_fallback")};
}

nlohmann::json NativeHumanUIDogfoodClaimBoundary::encode() const {
    return {{"usability_pass", usability_pass}, {"human_outcome", human_outcome}};
}

NativeHumanUIDogfoodClaimBoundary NativeHumanUIDogfoodClaimBoundary::decode(const nlohmann::json& value) {
    const nlohmann::json& o = JSONDecoding::object(value);
    return {JSONDecoding::requiredBoolean(o, "usability_pass"), JSONDecoding::requiredString(o, "human_outcome")};
}

// The minimums are written next to the counts, so a reader of the JSON can check
// minimum_evidence_reached without knowing the limits.
nlohmann::json NativeHumanUIDogfoodStatus::encode() const {
    nlohmann::json out = {{"schema", schema},
                          {"participants_observed", participants_observed},
                          {"attempts_observed", attempts_observed},
                          {"minimum_participants", minimum_participants},
                          {"minimum_attempts", minimum_attempts},
                          {"minimum_evidence_reached", minimum_evidence_reached},
                          {"usability_pass", usability_pass},
                          {"claim_boundary", claim_boundary.encode()},
                          {"effects", effects.encode()},
                          {"integrity", integrity}};
    json::putOptional(out, "last_record_digest", last_record_digest);
    return out;
}

NativeHumanUIDogfoodStatus NativeHumanUIDogfoodStatus::decode(const nlohmann::json& value) {
    const nlohmann::json& o = JSONDecoding::object(value);
    NativeHumanUIDogfoodStatus status;
    // The schema text is taken as found and not compared with statusSchema.
    status.schema = JSONDecoding::requiredString(o, "schema");
    status.participants_observed = JSONDecoding::requiredInt64(o, "participants_observed");
    status.attempts_observed = JSONDecoding::requiredInt64(o, "attempts_observed");
    status.minimum_participants = JSONDecoding::requiredInt64(o, "minimum_participants");
    status.minimum_attempts = JSONDecoding::requiredInt64(o, "minimum_attempts");
    status.minimum_evidence_reached = JSONDecoding::requiredBoolean(o, "minimum_evidence_reached");
    status.usability_pass = JSONDecoding::requiredBoolean(o, "usability_pass");
    status.claim_boundary = NativeHumanUIDogfoodClaimBoundary::decode(JSONDecoding::required(o, "claim_boundary"));
    status.effects = NativeHumanUIDogfoodEffects::decode(JSONDecoding::required(o, "effects"));
    status.integrity = JSONDecoding::requiredString(o, "integrity");
    status.last_record_digest = JSONDecoding::optionalString(o, "last_record_digest");
    return status;
}

// NativeHumanUIDogfoodRuntime

NativeHumanUIDogfoodRuntime::NativeHumanUIDogfoodRuntime(std::optional<std::filesystem::path> dataRoot)
    : root_(dataRoot ? std::move(*dataRoot) : NativeRuntimeDataRoot::userTavrixRoot() / "native-human-ui-dogfood") {}

// Throws at the first broken rule and returns nothing on success. Since verify() applies the same
// rules to stored records, tightening a rule makes older ledgers that break it unreadable.
void NativeHumanUIDogfoodRuntime::validate(const NativeHumanUIDogfoodObservation& o) {
    if (!o.consent) fail(DogfoodError::explicitConsentRequired);
    const auto check = [](bool passes) {
        if (!passes) fail(DogfoodError::invalidObservation);
    };
    check(o.schema == observationSchema);
    // The prefix is followed by 16 to 64 lowercase letters or digits, so 15 are too few.
    check(matches("^hciobs_[a-z0-9]{16,64}$", o.observation_id));
    check(matches("^p-[a-z0-9]{4,24}$", o.participant_alias));
    check(o.platform == "macos");
    check(matches("^[A-Za-z0-9][A-Za-z0-9._+-]{0,63}$", o.app_build));
    // Accepts HCI-01 to HCI-09; HCI-00 and HCI-10 fail.
    check(matches("^HCI-0[1-9]$", o.task_id));
    const std::optional<WallTime> started = parseTimestamp(o.started_at);
    const std::optional<WallTime> finished = parseTimestamp(o.finished_at);
    const std::optional<WallTime> observed = parseTimestamp(o.observed_at);
    // Must come before the next check, which dereferences all three values.
    check(started && finished && observed);
    // Equal instants pass, so a trial may finish and be observed at the moment it started.
    check(*started <= *finished && *finished <= *observed);
    // Each of these four pairs says that a result needs its attempt: the check fails only when the
    // first flag is true and the second false. An attempt without success passes.
    check(!o.status_understood || o.status_question_asked);
    check(!o.recovery_succeeded || o.recovery_attempted);
    check(!o.decision_consequence_explained || o.decision_trial);
    check(!o.keyboard_only_completed || o.keyboard_only_attempted);
}

NativeHumanUIDogfoodReceipt
NativeHumanUIDogfoodRuntime::record(const NativeHumanUIDogfoodObservation& observation) const {
    validate(observation);
    return withExclusiveLock(root_, [&](int root) {
        Ledger ledger = load(root);
        const std::string observationDigest = PlatformJSON::compactSortedSHA256(observation.encode());
        for (const Record& stored : ledger.records) {
            // The observation id serves as the idempotency key. verify() has ruled out duplicates,
            // so at most one stored record gets past this line, and it settles the call by a
            // replay or a conflict.
            if (stored.observation.observation_id != observation.observation_id) continue;
            if (stored.observation_digest == observationDigest && stored.observation == observation) {
                return receiptFor(stored, true);
            }
            // The same id with different content is refused before anything is written, so the
            // stored record stands.
            fail(DogfoodError::idempotencyConflict);
        }
        std::optional<std::string> previous;
        if (!ledger.records.empty()) previous = ledger.records.back().record_digest;
        // record_digest starts empty because it is computed from the other fields just below.
        Record record{std::string(ledgerRecordSchema), observation, observationDigest, previous, {}};
        record.record_digest =
            PlatformJSON::compactSortedSHA256(recordDigestInput(observation, observationDigest, previous));
        ledger.records.push_back(record);
        save(ledger, root);
        // Reached only when save() returned without throwing, so a receipt is not given for a
        // record that failed to be written.
        return receiptFor(record, false);
    });
}

NativeHumanUIDogfoodStatus NativeHumanUIDogfoodRuntime::status() const {
    return withExclusiveLock(root_, [&](int root) {
        const Ledger ledger = load(root);
        // A set counts each alias once however many attempts it has. Nine records from each of
        // three aliases give 3 participants and 27 attempts, which is just enough; 27 records from
        // two aliases are not.
        std::set<std::string, std::less<>> participants;
        for (const Record& record : ledger.records)
            participants.insert(record.observation.participant_alias);
        NativeHumanUIDogfoodStatus status;
        status.participants_observed = static_cast<std::int64_t>(participants.size());
        status.attempts_observed = static_cast<std::int64_t>(ledger.records.size());
        // The literals repeat the struct's defaults for minimum_participants and minimum_attempts,
        // so they must be changed together or the status would contradict itself.
        status.minimum_evidence_reached = status.participants_observed >= 3 && status.attempts_observed >= 27;
        // Stays unset for an empty ledger. The integrity default of "verified" holds here because
        // load() throws when the chain does not check out.
        if (!ledger.records.empty()) status.last_record_digest = ledger.records.back().record_digest;
        return status;
    });
}

} // namespace tavrix
