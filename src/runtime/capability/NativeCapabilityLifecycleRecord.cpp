/*
 * Converts capability lifecycle records, their receipts, readiness checks, improvement evidence
 * and the store that holds them to and from JSON. The toJSON and fromJSON methods go through an
 * nlohmann tree, the canonical methods append sorted text to one string shared by nested Writers,
 * and decode pulls a store from text through a Decoder without building a tree of it. The routes
 * share nothing but the member names, so a new member has to be added to each route its type has:
 * at its sorted place in the canonical writer, and on the right side of the required count in the
 * Decoder. Both ways of writing leave an empty optional out instead of writing null.
 */
#include "runtime/capability/NativeCapabilityLifecycleRecord.hpp"

#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <algorithm>
#include <array>

namespace tavrix {

namespace {

using JSON = nlohmann::json;
namespace D = JSONDecoding;

// Indexed by the numeric value of NativeCapabilityImprovementState, so the order here has to
// follow the enumerators: "approved" at index 3 is the text of the state whose value is 3.
// Reordering either side alone changes the meaning of stored text without a compile error.
constexpr std::array<std::string_view, 6> improvementTexts{"none",     "candidate", "previewed",
                                                           "approved", "applied",   "rolled_back"};

// An empty optional adds no key at all. For string members this plain function wins over the
// template below, which could not work for them because std::string has no toJSON.
void capabilityLifecycleRecordPutOptional(JSON& object, const char* key, const std::optional<std::string>& value) {
    if (value) object[key] = *value;
}

// Same rule for optional members that are objects themselves, such as a receipt: the nested toJSON
// runs only when a value is there.
template <class T>
void capabilityLifecycleRecordPutOptional(JSON& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = value->toJSON();
}

// Reads an optional nested object. T::fromJSON still applies its own rules, so a member that is
// present but incomplete is handled as an error of T, not as an absent member.
template <class T>
std::optional<T> capabilityLifecycleRecordOptionalValue(const JSON& object, std::string_view key) {
    const JSON* value = D::optional(object, key);
    if (value == nullptr) return std::nullopt;
    return T::fromJSON(*value);
}

// Turns a vector of objects into a JSON array in the same order.
template <class T>
JSON arrayOf(const std::vector<T>& values) {
    // Starting from an explicit array makes an empty vector come out as [] and not as null, which
    // valuesOf would refuse when the text is read back.
    JSON array = JSON::array();
    for (const auto& value : values)
        array.push_back(value.toJSON());
    return array;
}

// Counterpart of arrayOf. The member itself is required, so an empty list has to be given as []
// and cannot be left out.
template <class T>
std::vector<T> valuesOf(const JSON& object, std::string_view key) {
    const JSON& array = D::required(object, key);
    // Has to come before the loop: nlohmann also lets a range-for walk the values of an object, so
    // without this test an object would be taken for a list.
    if (!array.is_array()) D::corrupted(key, "Expected an array");
    std::vector<T> values;
    values.reserve(array.size());
    for (const JSON& element : array)
        values.push_back(T::fromJSON(element));
    return values;
}

// Reads a required list of strings. The key is passed twice, once to find the member and once for
// D::strings to use along with the value.
std::vector<std::string> stringsOf(const JSON& object, std::string_view key) {
    return D::strings(D::required(object, key), key);
}

// The canonical writer: members are written in the sorted order their callers give.
class Writer {
  public:
    // The constructor opens the object and the destructor closes it, so the lifetime of a Writer
    // is the extent of one JSON object. A nested Writer on the same string has to be destroyed
    // before the outer one writes its next member, otherwise the braces interleave.
    explicit Writer(std::string& out) : out_(out) { out_ += '{'; }
    ~Writer() { out_ += '}'; }
    // A copy would append a second closing brace to the same string when it is destroyed.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Writes the separating comma, the name and the colon, after which the caller must append
    // exactly one value. The comma depends on what has really been written: if activationReceipt
    // is empty in a record, availabilityState becomes the first member and gets no comma.
    void key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        out_ += '"';
        out_ += name; // every key is plain ASCII without escapes
        out_ += "\":";
    }
    // A key that comes from the data, escaped as the writer escapes strings.
    void quotedKey(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        PlatformJSON::appendQuoted(out_, name);
        out_ += ':';
    }
    void text(std::string_view name, std::string_view value) {
        key(name);
        PlatformJSON::appendQuoted(out_, value);
    }
    // Because key() is reached only when there is a value, an absent member leaves neither a name
    // nor a stray comma behind.
    void optionalText(std::string_view name, const std::optional<std::string>& value) {
        if (value) text(name, *value);
    }
    void flag(std::string_view name, bool value) {
        key(name);
        out_ += value ? "true" : "false";
    }
    void integer(std::string_view name, std::int64_t value) {
        key(name);
        out_ += std::to_string(value);
    }
    // Writes the elements in the order of the vector. Only member names are sorted, so two lists
    // with the same strings in a different order give different canonical text.
    void texts(std::string_view name, const std::vector<std::string>& values) {
        key(name);
        out_ += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) out_ += ',';
            PlatformJSON::appendQuoted(out_, values[i]);
        }
        out_ += ']';
    }
    // Appends a nested object; T has to offer appendCanonical with the output string as its only
    // necessary argument. That call opens and closes its own Writer, so the nested braces are
    // complete when it returns.
    template <class T>
    void value(std::string_view name, const T& member) {
        key(name);
        member.appendCanonical(out_);
    }
    // Overload resolution prefers this version for an optional, being the more specialised
    // template, and the call inside then lands on the version above with the plain value.
    template <class T>
    void value(std::string_view name, const std::optional<T>& member) {
        if (member) value(name, *member);
    }
    // Writes a vector of objects as an array. An empty vector still produces the key with [],
    // since the readers treat such lists as required.
    template <class T>
    void values(std::string_view name, const std::vector<T>& members) {
        key(name);
        out_ += '[';
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i > 0) out_ += ',';
            members[i].appendCanonical(out_);
        }
        out_ += ']';
    }

  private:
    // Borrowed from the caller and shared with nested Writers; it has to outlive this object
    // because the destructor still appends to it.
    std::string& out_;
    // True until the first member is written, and kept per object, so a nested object starts again
    // without a comma.
    bool first_ = true;
};

} // namespace

// The state is used as an index without a range check, so it has to be one of the six values the
// table covers. The returned view points at a string literal and stays valid for the whole run.
std::string_view text(NativeCapabilityImprovementState state) {
    return improvementTexts[static_cast<std::size_t>(state)];
}

// Inverse of text(): a linear search whose index is cast back to the enum, so "candidate" at index
// 1 gives the state with value 1. The match is exact and case-sensitive, and an unlisted name
// gives nullopt, leaving the caller to decide what that means.
std::optional<NativeCapabilityImprovementState> improvementStateNamed(std::string_view value) {
    for (std::size_t i = 0; i < improvementTexts.size(); ++i) {
        if (improvementTexts[i] == value) return static_cast<NativeCapabilityImprovementState>(i);
    }
    return std::nullopt;
}

// ---- Trust tuple ----

JSON NativeCapabilityTrustTuple::toJSON() const {
    // In nlohmann, a braced list made only of pairs that begin with a string becomes an object,
    // not an array of arrays. Each entry has to keep that shape for the result to stay an object.
    return {{"publisherID", publisherID},
            {"trustDomain", trustDomain},
            {"authorityScope", authorityScope},
            {"updateChannel", updateChannel}};
}

// All four members are required; further members in the object are ignored, since only these names
// are looked up.
NativeCapabilityTrustTuple NativeCapabilityTrustTuple::fromJSON(const JSON& value) {
    const JSON& object = D::object(value);
    // The values are matched to the fields by position, not by name. All of them are strings, so a
    // changed field order in the struct would still compile and quietly swap them.
    return {D::requiredString(object, "publisherID"), D::requiredString(object, "trustDomain"),
            D::requiredString(object, "authorityScope"), D::requiredString(object, "updateChannel")};
}

// Lists the members alphabetically, unlike toJSON, where the order of the initialiser has no
// effect because nlohmann's default object type sorts its keys.
void NativeCapabilityTrustTuple::appendCanonical(std::string& out) const {
    Writer w(out);
    w.text("authorityScope", authorityScope);
    w.text("publisherID", publisherID);
    w.text("trustDomain", trustDomain);
    w.text("updateChannel", updateChannel);
}

// ---- Receipt ----

NativeCapabilityReceipt NativeCapabilityReceipt::make(std::string receiptID, std::string action,
                                                      std::string idempotencyKey,
                                                      std::optional<std::string> beforeDigest,
                                                      std::string afterDigest) {
    // Also filled by position, in the order receiptID, action, idempotencyKey, beforeDigest,
    // afterDigest, recordedBeforeMutation. The last is always true here, so a receipt with false
    // can come from input but not from make().
    return {std::move(receiptID),    std::move(action),      std::move(idempotencyKey),
            std::move(beforeDigest), std::move(afterDigest), true};
}

JSON NativeCapabilityReceipt::toJSON() const {
    JSON object = {{"receiptID", receiptID},
                   {"action", action},
                   {"idempotencyKey", idempotencyKey},
                   {"afterDigest", afterDigest},
                   {"recordedBeforeMutation", recordedBeforeMutation}};
    // Added afterwards because an initialiser list cannot leave an entry out; a receipt with
    // nothing before it simply has no beforeDigest key.
    capabilityLifecycleRecordPutOptional(object, "beforeDigest", beforeDigest);
    return object;
}

NativeCapabilityReceipt NativeCapabilityReceipt::fromJSON(const JSON& value) {
    const JSON& object = D::object(value);
    NativeCapabilityReceipt receipt;
    receipt.receiptID = D::requiredString(object, "receiptID");
    receipt.action = D::requiredString(object, "action");
    receipt.idempotencyKey = D::requiredString(object, "idempotencyKey");
    receipt.beforeDigest = D::optionalString(object, "beforeDigest");
    receipt.afterDigest = D::requiredString(object, "afterDigest");
    // Taken from the input as it stands; a false value is accepted and kept, not treated as an
    // error.
    receipt.recordedBeforeMutation = D::requiredBoolean(object, "recordedBeforeMutation");
    return receipt;
}

// The names are compared letter by letter, which puts "action" before "afterDigest" and
// "receiptID" before "recordedBeforeMutation".
void NativeCapabilityReceipt::appendCanonical(std::string& out) const {
    Writer w(out);
    w.text("action", action);
    w.text("afterDigest", afterDigest);
    w.optionalText("beforeDigest", beforeDigest);
    w.text("idempotencyKey", idempotencyKey);
    w.text("receiptID", receiptID);
    w.flag("recordedBeforeMutation", recordedBeforeMutation);
}

// ---- Readiness check ----

JSON NativeCapabilityReadinessCheck::toJSON() const {
    return {{"checkID", checkID}, {"passed", passed}, {"evidenceDigest", evidenceDigest}};
}

NativeCapabilityReadinessCheck NativeCapabilityReadinessCheck::fromJSON(const JSON& value) {
    const JSON& object = D::object(value);
    return {D::requiredString(object, "checkID"), D::requiredBoolean(object, "passed"),
            D::requiredString(object, "evidenceDigest")};
}

void NativeCapabilityReadinessCheck::appendCanonical(std::string& out) const {
    Writer w(out);
    w.text("checkID", checkID);
    w.text("evidenceDigest", evidenceDigest);
    w.flag("passed", passed);
}

// ---- Improvement evidence and the preview envelope ----

JSON NativeCapabilityImprovementEvidence::toJSON() const {
    // The five members that every piece of evidence has, with the two handle lists turned into
    // arrays by nlohmann. The other six are optional and are added one at a time below.
    JSON object = {{"feedbackHandles", feedbackHandles},
                   {"feedbackDigest", feedbackDigest},
                   {"baseVersion", baseVersion},
                   {"baseContentDigest", baseContentDigest},
                   {"evidenceHandles", evidenceHandles}};
    capabilityLifecycleRecordPutOptional(object, "candidateVersion", candidateVersion);
    capabilityLifecycleRecordPutOptional(object, "candidateContentDigest", candidateContentDigest);
    capabilityLifecycleRecordPutOptional(object, "diffHandle", diffHandle);
    capabilityLifecycleRecordPutOptional(object, "diffDigest", diffDigest);
    capabilityLifecycleRecordPutOptional(object, "previewDigest", previewDigest);
    capabilityLifecycleRecordPutOptional(object, "approvalReceipt", approvalReceipt);
    return object;
}

// Only the feedback, the base version and the evidence handles have to be present. Candidate,
// diff, preview and approval members may each be missing independently; no rule linking them, such
// as an approval needing a preview, is applied here.
NativeCapabilityImprovementEvidence NativeCapabilityImprovementEvidence::fromJSON(const JSON& value) {
    const JSON& object = D::object(value);
    NativeCapabilityImprovementEvidence evidence;
    evidence.feedbackHandles = stringsOf(object, "feedbackHandles");
    evidence.feedbackDigest = D::requiredString(object, "feedbackDigest");
    evidence.baseVersion = D::requiredString(object, "baseVersion");
    evidence.baseContentDigest = D::requiredString(object, "baseContentDigest");
    evidence.candidateVersion = D::optionalString(object, "candidateVersion");
    evidence.candidateContentDigest = D::optionalString(object, "candidateContentDigest");
    evidence.diffHandle = D::optionalString(object, "diffHandle");
    evidence.diffDigest = D::optionalString(object, "diffDigest");
    evidence.evidenceHandles = stringsOf(object, "evidenceHandles");
    evidence.previewDigest = D::optionalString(object, "previewDigest");
    evidence.approvalReceipt =
        capabilityLifecycleRecordOptionalValue<NativeCapabilityReceipt>(object, "approvalReceipt");
    return evidence;
}

void NativeCapabilityImprovementEvidence::appendCanonical(std::string& out) const {
    Writer w(out);
    // The Writer overload for optionals skips this member when no approval is held, in which case
    // baseContentDigest opens the object.
    w.value("approvalReceipt", approvalReceipt);
    w.text("baseContentDigest", baseContentDigest);
    w.text("baseVersion", baseVersion);
    w.optionalText("candidateContentDigest", candidateContentDigest);
    w.optionalText("candidateVersion", candidateVersion);
    w.optionalText("diffDigest", diffDigest);
    w.optionalText("diffHandle", diffHandle);
    w.texts("evidenceHandles", evidenceHandles);
    w.text("feedbackDigest", feedbackDigest);
    w.texts("feedbackHandles", feedbackHandles);
    w.optionalText("previewDigest", previewDigest);
}

// Nothing is left out here: the object has the same ten keys for each envelope, and the trust
// tuple is nested as an object of its own.
JSON ImprovementPreviewEnvelope::toJSON() const {
    return {{"capabilityID", capabilityID},
            {"baseVersion", baseVersion},
            {"baseContentDigest", baseContentDigest},
            {"candidateVersion", candidateVersion},
            {"candidateContentDigest", candidateContentDigest},
            {"trustTuple", trustTuple.toJSON()},
            {"feedbackDigest", feedbackDigest},
            {"diffHandle", diffHandle},
            {"diffDigest", diffDigest},
            {"evidenceHandles", evidenceHandles}};
}

// ---- Record ----

JSON NativeCapabilityLifecycleRecord::unsignedJSON() const {
    // Everything except recordDigest, which toJSON adds on top. The set of members matches what
    // appendCanonical writes with withDigest set to false, and the two have to be kept in step.
    JSON object = {{"id", id},
                   {"family", family},
                   {"version", version},
                   {"contentDigest", contentDigest},
                   {"trustTuple", trustTuple.toJSON()},
                   {"definitionState", definitionState},
                   {"packageState", packageState},
                   {"availabilityState", availabilityState},
                   {"taskState", taskState},
                   {"healthState", healthState},
                   {"improvementState", improvementState},
                   {"explicitFirstInstall", explicitFirstInstall},
                   {"readinessChecks", arrayOf(readinessChecks)},
                   {"uopRootCorrelationID", uopRootCorrelationID},
                   {"uopRootDigest", uopRootDigest},
                   {"revision", revision},
                   {"legacySidecarFallback", legacySidecarFallback},
                   {"networkCalled", networkCalled},
                   {"credentialAccessed", credentialAccessed},
                   {"nativeHostSlotWritten", nativeHostSlotWritten},
                   {"providerAdapterCreated", providerAdapterCreated},
                   {"upstreamMutated", upstreamMutated}};
    // These four are absent from a record that has no such evidence, receipt or earlier digest,
    // which also makes the unsigned form differ from one in which they are set.
    capabilityLifecycleRecordPutOptional(object, "improvementEvidence", improvementEvidence);
    capabilityLifecycleRecordPutOptional(object, "activationReceipt", activationReceipt);
    capabilityLifecycleRecordPutOptional(object, "previousContentDigest", previousContentDigest);
    capabilityLifecycleRecordPutOptional(object, "rollbackReceipt", rollbackReceipt);
    return object;
}

JSON NativeCapabilityLifecycleRecord::toJSON() const {
    // Building on unsignedJSON keeps the signed and unsigned forms from drifting apart: a member
    // added there shows up in both.
    JSON object = unsignedJSON();
    object["recordDigest"] = recordDigest;
    return object;
}

// Rebuilds a record from a tree. The recordDigest is read like any other string and is not
// compared with the rest of the record, so a caller that relies on it has to do that comparison
// itself.
NativeCapabilityLifecycleRecord NativeCapabilityLifecycleRecord::fromJSON(const JSON& value) {
    const JSON& object = D::object(value);
    NativeCapabilityLifecycleRecord record;
    record.id = D::requiredString(object, "id");
    record.family = D::requiredString(object, "family");
    record.version = D::requiredString(object, "version");
    record.contentDigest = D::requiredString(object, "contentDigest");
    record.trustTuple = NativeCapabilityTrustTuple::fromJSON(D::required(object, "trustTuple"));
    record.definitionState = D::requiredString(object, "definitionState");
    record.packageState = D::requiredString(object, "packageState");
    record.availabilityState = D::requiredString(object, "availabilityState");
    record.taskState = D::requiredString(object, "taskState");
    record.healthState = D::requiredString(object, "healthState");
    // The states stay plain strings in a record. They are not looked up in the table of
    // improvement texts here, so use improvementStateNamed when the enum is needed.
    record.improvementState = D::requiredString(object, "improvementState");
    record.improvementEvidence =
        capabilityLifecycleRecordOptionalValue<NativeCapabilityImprovementEvidence>(object, "improvementEvidence");
    record.explicitFirstInstall = D::requiredBoolean(object, "explicitFirstInstall");
    record.readinessChecks = valuesOf<NativeCapabilityReadinessCheck>(object, "readinessChecks");
    record.activationReceipt =
        capabilityLifecycleRecordOptionalValue<NativeCapabilityReceipt>(object, "activationReceipt");
    record.previousContentDigest = D::optionalString(object, "previousContentDigest");
    record.rollbackReceipt = capabilityLifecycleRecordOptionalValue<NativeCapabilityReceipt>(object, "rollbackReceipt");
    record.uopRootCorrelationID = D::requiredString(object, "uopRootCorrelationID");
    record.uopRootDigest = D::requiredString(object, "uopRootDigest");
    record.revision = D::requiredInt64(object, "revision");
    record.recordDigest = D::requiredString(object, "recordDigest");
    record.legacySidecarFallback = D::requiredBoolean(object, "legacySidecarFallback");
    record.networkCalled = D::requiredBoolean(object, "networkCalled");
    record.credentialAccessed = D::requiredBoolean(object, "credentialAccessed");
    record.nativeHostSlotWritten = D::requiredBoolean(object, "nativeHostSlotWritten");
    record.providerAdapterCreated = D::requiredBoolean(object, "providerAdapterCreated");
    record.upstreamMutated = D::requiredBoolean(object, "upstreamMutated");
    return record;
}

// Appends the record as one object with sorted keys and no spaces. The order is fixed by the
// sequence of calls and nothing checks it at run time, so a new member has to be inserted at its
// alphabetical place. The same record then always gives the same bytes.
void NativeCapabilityLifecycleRecord::appendCanonical(std::string& out, bool withDigest) const {
    Writer w(out);
    w.value("activationReceipt", activationReceipt);
    w.text("availabilityState", availabilityState);
    w.text("contentDigest", contentDigest);
    w.flag("credentialAccessed", credentialAccessed);
    w.text("definitionState", definitionState);
    w.flag("explicitFirstInstall", explicitFirstInstall);
    w.text("family", family);
    w.text("healthState", healthState);
    w.text("id", id);
    w.value("improvementEvidence", improvementEvidence);
    w.text("improvementState", improvementState);
    w.flag("legacySidecarFallback", legacySidecarFallback);
    w.flag("nativeHostSlotWritten", nativeHostSlotWritten);
    w.flag("networkCalled", networkCalled);
    w.text("packageState", packageState);
    w.optionalText("previousContentDigest", previousContentDigest);
    w.flag("providerAdapterCreated", providerAdapterCreated);
    w.values("readinessChecks", readinessChecks);
    // The one member that depends on the flag. It sits between readinessChecks and revision
    // because that is its sorted place, so both forms agree in everything else.
    if (withDigest) w.text("recordDigest", recordDigest);
    w.integer("revision", revision);
    w.value("rollbackReceipt", rollbackReceipt);
    w.text("taskState", taskState);
    w.value("trustTuple", trustTuple);
    w.text("uopRootCorrelationID", uopRootCorrelationID);
    w.text("uopRootDigest", uopRootDigest);
    w.flag("upstreamMutated", upstreamMutated);
    w.text("version", version);
}

// ---- Response and store ----

JSON NativeCapabilityLifecycleResponse::toJSON() const {
    // The record is embedded with its digest, since toJSON and not unsignedJSON is used. The
    // receipt is left out when the response has none.
    JSON object = {{"schema", schema},          {"action", action},       {"status", status},
                   {"record", record.toJSON()}, {"uopHandle", uopHandle}, {"uopDigest", uopDigest}};
    capabilityLifecycleRecordPutOptional(object, "receipt", receipt);
    return object;
}

JSON NativeCapabilityLifecycleStore::toJSON() const {
    // An explicit object makes an empty set of snapshots come out as {}; a null would fail the
    // is_object test in fromJSON.
    JSON snapshots = JSON::object();
    for (const auto& [key, record] : rollbackSnapshots)
        snapshots[key] = record.toJSON();
    return {
        {"records", arrayOf(records)}, {"receipts", arrayOf(receipts)}, {"rollbackSnapshots", std::move(snapshots)}};
}

NativeCapabilityLifecycleStore NativeCapabilityLifecycleStore::fromJSON(const JSON& value) {
    const JSON& object = D::object(value);
    NativeCapabilityLifecycleStore store;
    store.records = valuesOf<NativeCapabilityLifecycleRecord>(object, "records");
    store.receipts = valuesOf<NativeCapabilityReceipt>(object, "receipts");
    const JSON& snapshots = D::required(object, "rollbackSnapshots");
    // Checked by hand because items() would also iterate over an array, handing out the indexes
    // "0", "1" and so on as snapshot keys.
    if (!snapshots.is_object()) D::corrupted("rollbackSnapshots", "Expected an object");
    for (const auto& [key, record] : snapshots.items()) {
        // A parsed nlohmann object holds a key at most once, so emplace does not meet a key that
        // is already in the map. The key is not compared with the id inside the record.
        store.rollbackSnapshots.emplace(key, NativeCapabilityLifecycleRecord::fromJSON(record));
    }
    return store;
}

// Builds the text of the whole store; an empty one gives
// {"receipts":[],"records":[],"rollbackSnapshots":{}}. The expectedBytes argument only sizes the
// buffer: a wrong guess costs reallocations or spare memory but never changes the result.
std::string NativeCapabilityLifecycleStore::canonicalText(std::size_t expectedBytes) const {
    std::string out;
    out.reserve(expectedBytes);
    {
        // The extra block destroys this Writer, and so appends the final brace, before the string
        // is returned. Without it the brace would be written only after the return value had been
        // set up.
        Writer w(out);
        w.values("receipts", receipts);
        w.key("records");
        out += '[';
        // Written out by hand, unlike the receipts, in order to pass true and so keep each
        // record's digest in the text.
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (i > 0) out += ',';
            records[i].appendCanonical(out, true);
        }
        out += ']';
        w.key("rollbackSnapshots");
        {
            // A second Writer on the same string forms the nested object. Its block ends before w
            // is closed, which puts the two closing braces in the right order.
            Writer snapshots(out);
            // Snapshots appear in the iteration order of the map, so the sorted form of this part
            // rests on the container and not on the Writer.
            for (const auto& [key, record] : rollbackSnapshots) {
                snapshots.quotedKey(key);
                record.appendCanonical(out, true);
            }
        }
    }
    return out;
}

// ---- Reading straight from text ----

namespace {

using Kind = StrictJSONReader::Kind;

// Reads the values of this file from a pull reader. Required members are counted by bit; a known
// key met twice, a missing required member or a value of the wrong kind is dataCorrupted.
class Decoder {
  public:
    // Only a reference is kept, so the reader has to outlive the Decoder. All methods move that
    // one reader forward, which means each value is read exactly once and in the order of the
    // text.
    explicit Decoder(StrictJSONReader& reader) : reader_(reader) {}

    // Does not return, which lets the callers go on without an else branch, for example when
    // integer() dereferences its result.
    [[noreturn]] static void corrupt() { fail(JSONDecodingError::dataCorrupted); }

    // Looks at the next value without consuming it. It comes before each typed read so that a
    // wrong kind ends as dataCorrupted; a null in place of a required string fails here too.
    void expect(Kind kind) {
        if (reader_.peek() != kind) corrupt();
    }
    std::string string() {
        expect(Kind::string);
        return reader_.string();
    }
    // An explicit null counts the same as a missing member. Since neither way of writing emits
    // null for an empty optional, such input is not reproduced when the store is written again.
    std::optional<std::string> optionalString() {
        if (reader_.skipNull()) return std::nullopt;
        return string();
    }
    bool boolean() {
        expect(Kind::boolean);
        return reader_.boolean();
    }
    std::int64_t integer() {
        expect(Kind::number);
        // The number is converted from its token, and one that has no int64 form according to the
        // reader is refused, not rounded or clipped.
        const auto value = StrictJSONReader::int64(reader_.number());
        if (!value) corrupt();
        return *value;
    }
    std::vector<std::string> strings() {
        expect(Kind::array);
        reader_.beginArray();
        std::vector<std::string> values;
        while (reader_.nextElement())
            values.push_back(string());
        return values;
    }
    // Wraps any of the object readers so that null becomes nullopt. The read callback runs only
    // for a real value, and its return type decides the type of the optional.
    template <class Read>
    auto optional(Read read) -> std::optional<decltype(read())> {
        if (reader_.skipNull()) return std::nullopt;
        return read();
    }
    // The callback has to consume exactly one element each time, because nextElement expects the
    // reader to stand just after the previous one.
    template <class Read>
    auto array(Read read) -> std::vector<decltype(read())> {
        expect(Kind::array);
        reader_.beginArray();
        std::vector<decltype(read())> values;
        while (reader_.nextElement())
            values.push_back(read());
        return values;
    }
    // Calls `member(index)` positioned at the value of each key of `keys`; skips other keys. All
    // keys up to `required` (exclusive) must be present.
    template <std::size_t N, class Member>
    void object(const std::array<std::string_view, N>& keys, std::size_t required, Member member) {
        expect(Kind::object);
        reader_.beginObject();
        // A fresh tracker for each call, so nested objects count their own members. The position
        // of a name in keys is both its identity and its status: with required at 5, indexes 0 to
        // 4 must be met and later ones may be missing.
        StrictJSONReader::Members<N> seen(keys, required);
        while (const auto key = reader_.nextKey()) {
            const auto met = seen.see(*key);
            // An unknown key is tolerated, but its value still has to be read, otherwise the
            // reader would not be standing at the next key. The repeat test below is not reached
            // for such keys.
            if (met.index == seen.other) {
                (void)reader_.value();
                continue;
            }
            // Tested before member() is called, so a second value cannot overwrite the first one.
            if (met.again) corrupt();
            member(met.index);
        }
        // Can be decided only after the closing brace, because members may come in any order.
        if (!seen.complete()) corrupt();
    }
    NativeCapabilityTrustTuple trust() {
        static constexpr std::array<std::string_view, 4> keys{"publisherID", "trustDomain", "authorityScope",
                                                              "updateChannel"};
        NativeCapabilityTrustTuple value;
        // The index picks the target from the pointer table, so that table has to list the fields
        // in the same order as keys. It stays below 4 because object() has already dropped unknown
        // names.
        object(keys, 4, [&](std::size_t i) {
            std::string* fields[] = {&value.publisherID, &value.trustDomain, &value.authorityScope,
                                     &value.updateChannel};
            *fields[i] = string();
        });
        return value;
    }

    NativeCapabilityReceipt receipt() {
        // The optional beforeDigest comes last on purpose: the first five names are the required
        // ones. This order differs from the field order used in make(), and the case numbers below
        // follow this one.
        static constexpr std::array<std::string_view, 6> keys{
            "receiptID", "action", "idempotencyKey", "afterDigest", "recordedBeforeMutation", "beforeDigest"};
        NativeCapabilityReceipt value;
        object(keys, 5, [&](std::size_t i) {
            switch (i) {
            case 0:
                value.receiptID = string();
                break;
            case 1:
                value.action = string();
                break;
            case 2:
                value.idempotencyKey = string();
                break;
            case 3:
                value.afterDigest = string();
                break;
            case 4:
                value.recordedBeforeMutation = boolean();
                break;
            // Since object() passes on only indexes of known keys, this branch stands for index 5
            // alone. A seventh name would land here as well unless it got a case of its own.
            default:
                value.beforeDigest = optionalString();
                break;
            }
        });
        return value;
    }

    NativeCapabilityReadinessCheck check() {
        static constexpr std::array<std::string_view, 3> keys{"checkID", "passed", "evidenceDigest"};
        NativeCapabilityReadinessCheck value;
        // All three members are required, so the default branch is evidenceDigest and not an
        // optional one.
        object(keys, 3, [&](std::size_t i) {
            switch (i) {
            case 0:
                value.checkID = string();
                break;
            case 1:
                value.passed = boolean();
                break;
            default:
                value.evidenceDigest = string();
                break;
            }
        });
        return value;
    }

    NativeCapabilityImprovementEvidence evidence() {
        static constexpr std::array<std::string_view, 11> keys{
            "feedbackHandles",  "feedbackDigest",         "baseVersion", "baseContentDigest", "evidenceHandles",
            "candidateVersion", "candidateContentDigest", "diffHandle",  "diffDigest",        "previewDigest",
            "approvalReceipt"};
        NativeCapabilityImprovementEvidence value;
        // Indexes 0 to 4 are required, 5 to 10 optional. That is why evidenceHandles stands before
        // candidateVersion in the list although fromJSON reads it later.
        object(keys, 5, [&](std::size_t i) {
            switch (i) {
            case 0:
                value.feedbackHandles = strings();
                break;
            case 1:
                value.feedbackDigest = string();
                break;
            case 2:
                value.baseVersion = string();
                break;
            case 3:
                value.baseContentDigest = string();
                break;
            case 4:
                value.evidenceHandles = strings();
                break;
            case 5:
                value.candidateVersion = optionalString();
                break;
            case 6:
                value.candidateContentDigest = optionalString();
                break;
            case 7:
                value.diffHandle = optionalString();
                break;
            case 8:
                value.diffDigest = optionalString();
                break;
            case 9:
                value.previewDigest = optionalString();
                break;
            default:
                // Receipts nested in optional members go through receipt() with its own required
                // members, so a present but incomplete approval makes the whole decode fail.
                value.approvalReceipt = optional([&] { return receipt(); });
                break;
            }
        });
        return value;
    }

    NativeCapabilityLifecycleRecord record() {
        // The 23 required names come first, at indexes 0 to 22, followed by the four optional
        // ones. Moving a name means changing its case number too, and moving it across that border
        // changes whether it is required.
        static constexpr std::array<std::string_view, 27> keys{"id",
                                                               "family",
                                                               "version",
                                                               "contentDigest",
                                                               "trustTuple",
                                                               "definitionState",
                                                               "packageState",
                                                               "availabilityState",
                                                               "taskState",
                                                               "healthState",
                                                               "improvementState",
                                                               "explicitFirstInstall",
                                                               "readinessChecks",
                                                               "uopRootCorrelationID",
                                                               "uopRootDigest",
                                                               "revision",
                                                               "recordDigest",
                                                               "legacySidecarFallback",
                                                               "networkCalled",
                                                               "credentialAccessed",
                                                               "nativeHostSlotWritten",
                                                               "providerAdapterCreated",
                                                               "upstreamMutated",
                                                               "improvementEvidence",
                                                               "activationReceipt",
                                                               "previousContentDigest",
                                                               "rollbackReceipt"};
        NativeCapabilityLifecycleRecord r;
        // The required set equals what fromJSON demands, recordDigest included. Lowering the count
        // by one would make upstreamMutated at index 22 optional, and its field would then keep
        // whatever the struct starts with.
        object(keys, 23, [&](std::size_t i) {
            switch (i) {
            case 0:
                r.id = string();
                break;
            case 1:
                r.family = string();
                break;
            case 2:
                r.version = string();
                break;
            case 3:
                r.contentDigest = string();
                break;
            case 4:
                r.trustTuple = trust();
                break;
            case 5:
                r.definitionState = string();
                break;
            case 6:
                r.packageState = string();
                break;
            case 7:
                r.availabilityState = string();
                break;
            case 8:
                r.taskState = string();
                break;
            case 9:
                r.healthState = string();
                break;
            case 10:
                r.improvementState = string();
                break;
            case 11:
                r.explicitFirstInstall = boolean();
                break;
            case 12:
                // Order and repeats are kept: two checks with the same checkID both end up in the
                // vector.
                r.readinessChecks = array([&] { return check(); });
                break;
            case 13:
                r.uopRootCorrelationID = string();
                break;
            case 14:
                r.uopRootDigest = string();
                break;
            case 15:
                r.revision = integer();
                break;
            case 16:
                r.recordDigest = string();
                break;
            case 17:
                r.legacySidecarFallback = boolean();
                break;
            case 18:
                r.networkCalled = boolean();
                break;
            case 19:
                r.credentialAccessed = boolean();
                break;
            case 20:
                r.nativeHostSlotWritten = boolean();
                break;
            case 21:
                r.providerAdapterCreated = boolean();
                break;
            case 22:
                r.upstreamMutated = boolean();
                break;
            case 23:
                r.improvementEvidence = optional([&] { return evidence(); });
                break;
            case 24:
                r.activationReceipt = optional([&] { return receipt(); });
                break;
            case 25:
                r.previousContentDigest = optionalString();
                break;
            // Index 26, rollbackReceipt, the last of the optional members.
            default:
                r.rollbackReceipt = optional([&] { return receipt(); });
                break;
            }
        });
        return r;
    }

    NativeCapabilityLifecycleStore store() {
        static constexpr std::array<std::string_view, 3> keys{"records", "receipts", "rollbackSnapshots"};
        NativeCapabilityLifecycleStore value;
        // The three collections are required even when empty, and may come in any order in the
        // text.
        object(keys, 3, [&](std::size_t i) {
            switch (i) {
            case 0:
                value.records = array([&] { return record(); });
                break;
            case 1:
                value.receipts = array([&] { return receipt(); });
                break;
            default:
                // Handled without object() because the keys here are data and not a fixed list of
                // names, so there is nothing to count and no key to skip.
                expect(Kind::object);
                reader_.beginObject();
                while (const auto key = reader_.nextKey()) {
                    // Copied into a string of its own before record() moves the reader on, as the
                    // map needs to own its key anyway.
                    std::string name(*key);
                    // Without this test emplace would silently keep the first of two equal keys
                    // and drop the second, after reading it.
                    if (value.rollbackSnapshots.contains(name)) corrupt();
                    // The order in which the two arguments are evaluated does not matter:
                    // std::move only casts, and the name is taken over inside emplace, after
                    // record() has returned.
                    value.rollbackSnapshots.emplace(std::move(name), record());
                }
                break;
            }
        });
        return value;
    }

  private:
    StrictJSONReader& reader_;
};

} // namespace

// Reads a store straight from text, with maximumDepth handed to the reader. The result owns its
// strings, so the text may be released afterwards.
NativeCapabilityLifecycleStore NativeCapabilityLifecycleStore::decode(std::string_view text, std::size_t maximumDepth) {
    StrictJSONReader reader(text, maximumDepth);
    Decoder decoder(reader);
    NativeCapabilityLifecycleStore store = decoder.store();
    // Comes after the store's closing brace has been read, so the reader can deal with whatever
    // follows it. The store is returned only if this call returns normally.
    reader.finish();
    return store;
}

} // namespace tavrix
