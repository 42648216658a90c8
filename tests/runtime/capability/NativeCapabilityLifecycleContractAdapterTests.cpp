// The installed-record document: projection of a lifecycle record with its contract evidence,
// the validity rules in their groups, canonical encoding, strict decoding, and the contract
// receipts it carries.
#include "ContractDocumentFixture.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/StrictJSONReader.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix {
namespace {

namespace Adapter = NativeCapabilityLifecycleContractAdapter;
using Err = NativeCapabilityLifecycleContractAdapterError;
using JSON = nlohmann::json;
using Document = NativeCapabilityInstalledRecordDocument;

// Holds the base fixture's record and evidence, which the tests change together because the
// document's state rules compare one with the other. What activate() writes stays in these members
// for the rest of the test.
class CapabilityInstalledRecordTest : public test::ContractDocumentTest {
  protected:
    // The install record, active on one passed check, with the receipt of its activation.
    void activate() {
        // The three changes belong together. With the state "active" but no passed check, or no
        // activation receipt, the projection throws evidenceMismatch, as the rows of ValidityRules
        // show.
        record.availabilityState = "active";
        record.readinessChecks = {{"check.files", true, kE}};
        // The receipt carries kB while the check carries kE, and the projection still accepts the
        // pair, so the two digests need not be equal.
        evidence.activationReceipt = NativeCapabilityContractActivationReceipt::make("receipt.activation", kB);
    }
};

// The top-level keys in the order the text writes them.
std::vector<std::string> keysInOrder(const std::string& canonical) {
    std::vector<std::string> keys;
    // ordered_json keeps keys as they stand in the text. The plain JSON alias sorts them while
    // parsing, so with it the order checks would pass whatever order the encoder wrote.
    const auto parsed = nlohmann::ordered_json::parse(canonical);
    // items() refers to the parsed value rather than owning it, so the value needs the named
    // variable above to outlive the loop.
    for (const auto& [key, value] : parsed.items())
        keys.push_back(key);
    return keys;
}

// A fresh install projects to a sealed document without the absent-able receipts; it encodes to
// the same bytes every time, with "record_digest" in its sorted place, and decodes back equal.
TEST_F(CapabilityInstalledRecordTest, FreshInstallProjectsAndRoundTrips) {
    EXPECT_EQ(install.receipt->receiptID, "receipt.8a17a4d4462d285cdbbdc293");
    const Document document = Adapter::installedRecord(record, evidence);
    EXPECT_EQ(document.schema, "tavrix.capability_lifecycle.installed_record.v1");
    EXPECT_EQ(document.canonicalProfile, "tavrix.canonical_json.sha256.v1");
    EXPECT_EQ(document.capability.id, "skill.alpha");
    EXPECT_EQ(document.exactTrustTuple.updateChannel, "stable");
    // The digest is computed over unsignedJSON(), not over the encoded text. It also differs from
    // the lifecycle record's own recordDigest, so neither can stand in for the other.
    EXPECT_EQ(document.recordDigest, Adapter::digest(document.unsignedJSON()));
    EXPECT_NE(document.recordDigest, record.recordDigest);

    const std::string bytes = Adapter::encode(document);
    EXPECT_EQ(Adapter::encode(document), bytes);
    const JSON json = JSON::parse(bytes);
    // This count holds for a fresh install without activation, previous digest or rollback. Each
    // of those would add a key, so a new document field has to change this number.
    EXPECT_EQ(json.size(), 24u);
    for (const char* absent : {"activation_receipt", "previous_content_digest", "rollback_receipt"}) {
        EXPECT_FALSE(json.contains(absent)) << absent;
    }
    // An empty list is written as [] and not left out, because decoding refuses a document whose
    // "readiness_checks" key is missing.
    EXPECT_EQ(json.at("readiness_checks"), JSON::array());
    EXPECT_EQ(json.at("source_binding"), (JSON{{"provenance_handle", "prov.alpha"}, {"source_digest", kA}}));
    EXPECT_EQ(json.at("schema_version"), 1);
    const auto keys = keysInOrder(bytes);
    // Gives a key's position, or keys.size() when it is absent. A missing key cannot make both
    // position checks below pass, since no present key can stand after keys.size().
    const auto at = [&](const std::string& key) { return std::find(keys.begin(), keys.end(), key) - keys.begin(); };
    // By byte order "readiness_checks" comes before "record_digest", and "revision" follows. If
    // the digest were appended after the other fields were written, it would stand last and fail
    // here.
    EXPECT_EQ(at("record_digest"), at("readiness_checks") + 1);
    EXPECT_EQ(at("revision"), at("record_digest") + 1);
    // Searches the whole text, so nested objects are covered too. It relies on no fixture value
    // containing the letters "null".
    EXPECT_EQ(bytes.find("null"), std::string::npos);
    EXPECT_EQ(Adapter::decodeInstalledRecord(bytes), document);

    // With an activation receipt it is the first key.
    activate();
    const std::string active = Adapter::encode(Adapter::installedRecord(record, evidence));
    EXPECT_EQ(keysInOrder(active).front(), "activation_receipt");
    // Compares bytes, not documents, so a field lost by both decoding and equality would still
    // show up here.
    EXPECT_EQ(Adapter::encode(Adapter::decodeInstalledRecord(active)), active);
}

// Each rule of the document, reached through the projection: which group refuses what.
TEST_F(CapabilityInstalledRecordTest, ValidityRules) {
    using Change = std::function<void(NativeCapabilityLifecycleRecord&, NativeCapabilityContractEvidence&)>;
    // Fixes the receipt id so that rows differ only in the digest they claim was restored.
    const auto rollbackTo = [](const std::string& restored) {
        return NativeCapabilityContractRollbackReceipt::make("receipt.rollback", restored);
    };
    // Builds checks with distinct ids and alternating results: even indexes pass and odd ones
    // fail, so 32 checks give 16 of each. The rows using it set the state to "ready", which
    // accepts failed checks.
    const auto checks = [&](std::size_t count) {
        std::vector<NativeCapabilityReadinessCheck> made;
        for (std::size_t i = 0; i < count; ++i)
            made.push_back({"check." + std::to_string(i), i % 2 == 0, kE});
        return made;
    };
    // An empty expected value means the projection must succeed and the document must survive
    // encoding and decoding. Otherwise it names the one error the projection must throw.
    struct Row {
        const char* label;
        Change change;
        std::optional<Err> expected;
    };
    // Each row is a change to an already active record with one passed check and an activation
    // receipt, prepared by the loop below. A row that leaves "active" for "inactive" must
    // therefore also drop the receipt if it is to be accepted.
    const std::vector<Row> rows{
        {"active on a passed check", [](auto&, auto&) {}, std::nullopt},
        {"active on its only check failed", [](auto& r, auto&) { r.readinessChecks[0].passed = false; },
         Err::evidenceMismatch},
        {"active without checks", [](auto& r, auto&) { r.readinessChecks.clear(); }, Err::evidenceMismatch},
        {"active without activation receipt", [](auto&, auto& e) { e.activationReceipt.reset(); },
         Err::evidenceMismatch},
        {"active but retired", [](auto& r, auto&) { r.packageState = "retired"; }, Err::evidenceMismatch},
        {"inactive with activation receipt", [](auto& r, auto&) { r.availabilityState = "inactive"; },
         Err::evidenceMismatch},
        {"ready with activation receipt", [](auto& r, auto&) { r.availabilityState = "ready"; }, std::nullopt},
        {"paused with activation receipt", [](auto& r, auto&) { r.availabilityState = "paused"; }, std::nullopt},
        {"inactive with failed checks",
         [](auto& r, auto& e) {
             // Dropping the receipt is what makes this row valid: the row above that only switches
             // to "inactive" is refused. The failed check does no harm, since only "active" is
             // shown to need a passed one.
             r.availabilityState = "inactive";
             r.readinessChecks[0].passed = false;
             e.activationReceipt.reset();
         },
         std::nullopt},
        {"previous digest without rollback receipt", [&](auto& r, auto&) { r.previousContentDigest = kB; },
         Err::evidenceMismatch},
        {"rollback receipt without previous digest", [&](auto&, auto& e) { e.rollbackReceipt = rollbackTo(kC); },
         Err::evidenceMismatch},
        {"rollback pair",
         [&](auto& r, auto& e) {
             // The restored digest is not matched against the previous one: previous kB with
             // restored kC is accepted.
             r.previousContentDigest = kB;
             e.rollbackReceipt = rollbackTo(kC);
         },
         std::nullopt},
        {"rollback restoring another digest",
         [&](auto& r, auto& e) {
             // Here the receipt names the previous digest kB itself as restored, and the pair is
             // refused. Together with the row above, this shows that having both parts present is
             // not enough.
             r.previousContentDigest = kB;
             e.rollbackReceipt = rollbackTo(kB);
         },
         Err::evidenceMismatch},
        {"uninstalled and paused",
         [](auto& r, auto&) {
             // A paused record with an activation receipt is accepted elsewhere in this table, so
             // the refusal comes from combining it with "uninstalled".
             r.packageState = "uninstalled";
             r.availabilityState = "paused";
         },
         Err::evidenceMismatch},
        {"uninstalled and inactive",
         [](auto& r, auto& e) {
             // The passed check may stay on an uninstalled record. The receipt must go, because
             // "inactive" refuses it whatever the package state.
             r.packageState = "uninstalled";
             r.availabilityState = "inactive";
             e.activationReceipt.reset();
         },
         std::nullopt},
        {"install receipt for other content", [&](auto&, auto& e) { e.installReceipt.subjectDigestAfter = kB; },
         Err::invalidDocument},
        {"install receipt not recorded first", [](auto&, auto& e) { e.installReceipt.recordedBeforeMutation = false; },
         Err::invalidDocument},
        {"32 checks",
         [&](auto& r, auto& e) {
             r.availabilityState = "ready";
             // The largest accepted number of checks. The next row has one more and is refused,
             // which fixes the limit from both sides.
             r.readinessChecks = checks(32);
             (void)e;
         },
         std::nullopt},
        {"33 checks",
         [&](auto& r, auto&) {
             r.availabilityState = "ready";
             // Too many checks break the form of the document, hence invalidDocument and not
             // evidenceMismatch.
             r.readinessChecks = checks(33);
         },
         Err::invalidDocument},
        {"check id too short", [](auto& r, auto&) { r.readinessChecks[0].checkID = "ab"; }, Err::invalidDocument},
        {"check digest upper case", [](auto& r, auto&) { r.readinessChecks[0].evidenceDigest = std::string(64, 'E'); },
         Err::invalidDocument},
        {"revision 0", [](auto& r, auto&) { r.revision = 0; }, Err::invalidDocument},
        {"no explicit first install", [](auto& r, auto&) { r.explicitFirstInstall = false; }, Err::invalidDocument},
        {"family plugin", [](auto& r, auto&) { r.family = "plugin"; }, Err::invalidDocument},
        {"channel beta", [](auto& r, auto&) { r.trustTuple.updateChannel = "beta"; }, Err::invalidDocument},
        {"task state unknown", [](auto& r, auto&) { r.taskState = "sleeping"; }, Err::invalidDocument},
        {"empty provenance handle", [](auto&, auto& e) { e.sourceBinding.provenanceHandle.clear(); },
         Err::invalidDocument},
        {"source digest short", [](auto&, auto& e) { e.sourceBinding.sourceDigest = "abc"; }, Err::invalidDocument},
        {"correlation id with a space", [](auto& r, auto&) { r.uopRootCorrelationID = "uop root"; },
         Err::invalidDocument},
        // Forms are judged before states: a broken form wins over a state mismatch.
        {"family plugin and uninstalled paused",
         [](auto& r, auto&) {
             // The record breaks two rules at once. "uninstalled" with "paused" alone gives
             // evidenceMismatch, so getting invalidDocument here proves that the family was judged
             // first.
             r.family = "plugin";
             r.packageState = "uninstalled";
             r.availabilityState = "paused";
         },
         Err::invalidDocument},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Fresh copies for each row, so no change carries over into the next one.
        auto changedRecord = record;
        auto changedEvidence = evidence;
        // Repeats what activate() does, but on the copies, since activate() writes to the
        // fixture's own members. It must come before row.change, or it would overwrite the state
        // and checks the row sets.
        changedRecord.availabilityState = "active";
        changedRecord.readinessChecks = {{"check.files", true, kE}};
        changedEvidence.activationReceipt = NativeCapabilityContractActivationReceipt::make("receipt.activation", kB);
        row.change(changedRecord, changedEvidence);
        if (row.expected) {
            EXPECT_THROW_CASE((void)Adapter::installedRecord(changedRecord, changedEvidence), *row.expected);
        } else {
            const auto document = Adapter::installedRecord(changedRecord, changedEvidence);
            // Accepted rows also go through encode and the strict decoder, which shows that both
            // apply the same rules as the projection.
            EXPECT_EQ(Adapter::decodeInstalledRecord(Adapter::encode(document)), document);
        }
    }

    using Flag = bool NativeCapabilityLifecycleRecord::*;
    // Pointers to members let one loop set each flag by itself, so a rule that missed one of them
    // could not hide behind another. A further flag with the same rule has to be added to this
    // list.
    for (const Flag flag :
         {&NativeCapabilityLifecycleRecord::legacySidecarFallback, &NativeCapabilityLifecycleRecord::networkCalled,
          &NativeCapabilityLifecycleRecord::credentialAccessed, &NativeCapabilityLifecycleRecord::nativeHostSlotWritten,
          &NativeCapabilityLifecycleRecord::providerAdapterCreated,
          &NativeCapabilityLifecycleRecord::upstreamMutated}) {
        // Copied inside the loop so that only one flag is true at a time.
        auto flagged = record;
        flagged.*flag = true;
        EXPECT_THROW_CASE((void)Adapter::installedRecord(flagged, evidence), Err::invalidDocument);
    }

    // A document changed after sealing is refused by encode: first its rules, then its digest.
    auto document = Adapter::installedRecord(record, evidence);
    // "healthy" is an allowed value, so the rules still hold and only the stored digest no longer
    // fits the contents.
    document.healthState = "healthy";
    EXPECT_THROW_CASE((void)Adapter::encode(document), Err::digestMismatch);
    // Now both the revision and the digest are wrong. The error changes to invalidDocument, which
    // shows that encode applies the rules before it compares digests.
    document.revision = -1;
    EXPECT_THROW_CASE((void)Adapter::encode(document), Err::invalidDocument);
}

// A record check is written with the status its flag gives, in the record's order.
TEST_F(CapabilityInstalledRecordTest, ReadinessCheckStatusFromFlag) {
    record.availabilityState = "ready";
    // The ids are in descending order on purpose: an encoder that sorted checks by id would swap
    // them and fail below. The differing digests also show that each one stays with its check.
    record.readinessChecks = {{"check.b", false, kE}, {"check.a", true, kB}};
    const auto document = Adapter::installedRecord(record, evidence);
    ASSERT_EQ(document.readinessChecks.size(), 2u);
    EXPECT_EQ(document.readinessChecks[0], (NativeCapabilityContractReadinessCheck{"check.b", "failed", kE}));
    EXPECT_EQ(document.readinessChecks[1], (NativeCapabilityContractReadinessCheck{"check.a", "passed", kB}));
    // The text carries a "status" word and no "passed" flag. Decoding refuses a check that has a
    // "passed" key.
    EXPECT_EQ(JSON::parse(Adapter::encode(document)).at("readiness_checks").at(0),
              (JSON{{"check_id", "check.b"}, {"evidence_digest", kE}, {"status", "failed"}}));
}

// Decoding: unknown or misplaced keys are the document's own refusal, missing or mistyped fields
// the decoder's, bytes that are no JSON document the parser's, and edits that keep every other
// rule a digest mismatch.
TEST_F(CapabilityInstalledRecordTest, StrictDecoding) {
    // The edits below reach into the first readiness check and the activation receipt, so both
    // must exist in the encoded document.
    activate();
    const std::string bytes = Adapter::encode(Adapter::installedRecord(record, evidence));
    const JSON good = JSON::parse(bytes);
    // Edits a copy of the good document and leaves "record_digest" as it was. A change that breaks
    // no rule therefore ends as digestMismatch, while a broken rule is reported earlier although
    // the digest is stale as well.
    const auto edited = [&](const std::function<void(JSON&)>& edit) {
        JSON json = good;
        edit(json);
        return json.dump();
    };

    struct Row {
        const char* label;
        std::function<void(JSON&)> edit;
        Err expected;
    };
    // The rows show the order of judgement. Changing "revision" to 2 passes the rules and fails on
    // the digest, 0 fails on the rule, and removing the activation receipt of an active record
    // fails as evidenceMismatch before the digest is compared.
    const std::vector<Row> rows{
        {"camel-case top key", [](JSON& j) { j["schemaVersion"] = 1; }, Err::invalidDocument},
        {"unknown top key", [](JSON& j) { j["note"] = "x"; }, Err::invalidDocument},
        {"unknown key in capability", [](JSON& j) { j["capability"]["name"] = "alpha"; }, Err::invalidDocument},
        {"camel key in trust tuple", [](JSON& j) { j["exact_trust_tuple"]["publisherID"] = "x"; },
         Err::invalidDocument},
        {"unknown key in a check", [](JSON& j) { j["readiness_checks"][0]["passed"] = true; }, Err::invalidDocument},
        {"idempotency key in activation receipt",
         [](JSON& j) { j["activation_receipt"]["idempotency_key"] = "k.activate"; }, Err::invalidDocument},
        {"capability missing", [](JSON& j) { j.erase("capability"); }, Err::invalidDocument},
        {"source binding a text", [](JSON& j) { j["source_binding"] = "prov.alpha"; }, Err::invalidDocument},
        {"rollback receipt an array", [](JSON& j) { j["rollback_receipt"] = JSON::array(); }, Err::invalidDocument},
        {"checks missing", [](JSON& j) { j.erase("readiness_checks"); }, Err::invalidDocument},
        {"checks an object", [](JSON& j) { j["readiness_checks"] = JSON::object(); }, Err::invalidDocument},
        {"check a text", [](JSON& j) { j["readiness_checks"][0] = "check.files"; }, Err::invalidDocument},
        {"only the record digest", [&](JSON& j) { j["record_digest"] = kD; }, Err::digestMismatch},
        {"version", [](JSON& j) { j["capability"]["version"] = "1.0.1"; }, Err::digestMismatch},
        {"health state", [](JSON& j) { j["health_state"] = "healthy"; }, Err::digestMismatch},
        {"provenance handle", [](JSON& j) { j["source_binding"]["provenance_handle"] = "prov.beta"; },
         Err::digestMismatch},
        {"activation receipt id", [](JSON& j) { j["activation_receipt"]["receipt_id"] = "receipt.other"; },
         Err::digestMismatch},
        {"revision", [](JSON& j) { j["revision"] = 2; }, Err::digestMismatch},
        {"revision 0", [](JSON& j) { j["revision"] = 0; }, Err::invalidDocument},
        {"active without receipt", [](JSON& j) { j.erase("activation_receipt"); }, Err::evidenceMismatch},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)Adapter::decodeInstalledRecord(edited(row.edit)), row.expected);
    }
    // An array is well-formed JSON, so the document refuses it. A bare text or number, tested
    // further down, is already refused by the parser.
    EXPECT_THROW_CASE((void)Adapter::decodeInstalledRecord("[" + bytes + "]"), Err::invalidDocument);

    // Absent-able fields read null as absent.
    record.availabilityState = "ready";
    // Projected before the receipt is dropped, so this document still has it. "ready" is used
    // because it is valid with and without the receipt, which "active" is not.
    const auto ready = Adapter::installedRecord(record, evidence);
    evidence.activationReceipt.reset();
    const auto withoutActivation = Adapter::installedRecord(record, evidence);
    JSON nulled = JSON::parse(Adapter::encode(withoutActivation));
    // The encoder leaves such keys out, but the decoder accepts an explicit null for them. The
    // stored digest still matches, so nulls read this way do not count towards it.
    nulled["activation_receipt"] = nullptr;
    nulled["rollback_receipt"] = nullptr;
    nulled["previous_content_digest"] = nullptr;
    EXPECT_EQ(Adapter::decodeInstalledRecord(nulled.dump()), withoutActivation);
    // The two documents come from the same record and differ in the receipt, so equality and the
    // digest must take it into account. Otherwise the comparison above would prove little.
    EXPECT_NE(ready, withoutActivation);

    // Missing and mistyped fields: the decoder's own error.
    EXPECT_THROW_CASE((void)Adapter::decodeInstalledRecord(edited([](JSON& j) { j.erase("revision"); })),
                      JSONDecodingError::keyNotFound);
    // The text "1" is not converted to a number.
    EXPECT_THROW_CASE((void)Adapter::decodeInstalledRecord(edited([](JSON& j) { j["revision"] = "1"; })),
                      JSONDecodingError::typeMismatch);
    // Fields inside a receipt are required too, and give the same error as a missing top-level
    // field.
    EXPECT_THROW_CASE((void)Adapter::decodeInstalledRecord(
                          edited([](JSON& j) { j["install_receipt"].erase("subject_digest_after"); })),
                      JSONDecodingError::keyNotFound);
    EXPECT_THROW_CASE((void)Adapter::decodeInstalledRecord(
                          edited([](JSON& j) { j["install_receipt"]["recorded_before_mutation"] = "true"; })),
                      JSONDecodingError::typeMismatch);
    // Zero does not count as false: flags must be JSON booleans.
    EXPECT_THROW_CASE((void)Adapter::decodeInstalledRecord(edited([](JSON& j) { j["network_called"] = 0; })),
                      JSONDecodingError::typeMismatch);
    // A required field set to null has its own error, distinct from a missing key and from a wrong
    // type. Only the absent-able fields treat null as absence.
    EXPECT_THROW_CASE((void)Adapter::decodeInstalledRecord(edited([](JSON& j) { j["revision"] = nullptr; })),
                      JSONDecodingError::valueNotFound);

    // Bytes that are no JSON document: the parser's own error.
    for (const std::string& text : {std::string("not json"), std::string("\"text\""), std::string("42"), bytes + "x",
                                    std::string(bytes).insert(1, "\"schema\":\"x\",")}) {
        // Some of these texts hold the whole document, so the trace shows just the start. Shorter
        // texts are shown in full, as substr stops at the end.
        SCOPED_TRACE(text.substr(0, 40));
        // The last two texts are a complete document followed by a stray "x", and one with a
        // second "schema" key placed right after the opening brace. nlohmann's own parser would
        // silently keep one of the duplicates, so the strict reader has to refuse them itself.
        EXPECT_THROW_CASE((void)Adapter::decodeInstalledRecord(text), StrictJSONReaderError::malformed);
    }
    std::string deep = bytes;
    // Adds a balanced value nested 100000 arrays deep under an unknown key. The error is malformed
    // and not invalidDocument, so the parser stops at the depth before any key is judged. A reader
    // recursing without a limit could exhaust the stack here.
    deep.insert(1, "\"note\":" + std::string(100000, '[') + std::string(100000, ']') + ",");
    EXPECT_THROW_CASE((void)Adapter::decodeInstalledRecord(deep), StrictJSONReaderError::malformed);
}

// Only the makers set the fixed texts and the flag; the receipts encode exactly their own keys,
// and a decoded receipt keeps what its JSON says.
TEST(CapabilityContractReceipts, MakersAndJSON) {
    const std::string c(64, 'c');
    const auto install =
        NativeCapabilityContractInstallReceipt::make("receipt.8a17a4d4462d285cdbbdc293", "install.skill.alpha.001", c);
    // Comparing whole objects catches extra keys as well as missing ones, which matters because
    // decoding refuses unknown keys.
    EXPECT_EQ(install.toJSON(), (JSON{{"action", "install"},
                                      {"idempotency_key", "install.skill.alpha.001"},
                                      {"receipt_id", "receipt.8a17a4d4462d285cdbbdc293"},
                                      {"recorded_before_mutation", true},
                                      {"subject_digest_after", c}}));
    const auto activation = NativeCapabilityContractActivationReceipt::make("receipt.activation", c);
    EXPECT_EQ(activation.action, "activate");
    EXPECT_TRUE(activation.recordedBeforeMutation);
    const auto rollback = NativeCapabilityContractRollbackReceipt::make("receipt.rollback", c);
    EXPECT_EQ(rollback.action, "rollback");
    EXPECT_TRUE(rollback.recordedBeforeMutation);
    // The rollback receipt names its digest "restored_content_digest", where the install receipt
    // has "subject_digest_after". It also has no idempotency key.
    EXPECT_EQ(rollback.toJSON(), (JSON{{"action", "rollback"},
                                       {"receipt_id", "receipt.rollback"},
                                       {"recorded_before_mutation", true},
                                       {"restored_content_digest", c}}));

    // An action that is not "activate", a false flag and a digest of one letter: a receipt the
    // maker would not produce.
    const JSON odd = {
        {"receipt_id", "r"}, {"action", "pause"}, {"recorded_before_mutation", false}, {"readiness_digest", "x"}};
    // Reading a receipt on its own does not judge the values. If it put back the fixed action or
    // flag, altered input would be hidden from the rules applied to the whole document.
    const auto decoded = NativeCapabilityContractActivationReceipt::fromJSON(odd);
    EXPECT_EQ(decoded.action, "pause");
    EXPECT_FALSE(decoded.recordedBeforeMutation);
    EXPECT_EQ(decoded.toJSON(), odd);

    const NativeCapabilityContractEvidence plain{NativeCapabilitySourceBinding("prov.alpha", c), install, std::nullopt,
                                                 std::nullopt};
    auto withRollback = plain;
    withRollback.rollbackReceipt = rollback;
    // A receipt that is present on one side only must make the evidence unequal.
    EXPECT_NE(plain, withRollback);
    // Built again from separate parts, so equality has to compare values and not identity.
    EXPECT_EQ(plain,
              (NativeCapabilityContractEvidence{NativeCapabilitySourceBinding("prov.alpha", c),
                                                NativeCapabilityContractInstallReceipt::make(
                                                    "receipt.8a17a4d4462d285cdbbdc293", "install.skill.alpha.001", c),
                                                std::nullopt, std::nullopt}));
}

// The request envelope of a first install has no "before" key.
TEST(CapabilityContractRequestEnvelope, FirstInstallKeys) {
    const RequestEnvelope envelope{"install", "install.skill.alpha.001", std::nullopt, std::string(64, 'f'),
                                   "uop.handle.capability_lifecycle"};
    // Compared as literal text to fix the form the digest depends on: sorted keys, no spaces, and
    // no "before" key at all instead of a null.
    EXPECT_EQ(Adapter::canonicalData(envelope.toJSON()),
              "{\"action\":\"install\",\"after\":\"" + std::string(64, 'f') +
                  "\",\"idempotency_key\":\"install.skill.alpha.001\",\"uop\":\"uop.handle.capability_lifecycle\"}");
    auto withBefore = envelope;
    withBefore.before = std::string(64, 'e');
    // Once set, "before" takes its sorted place between "after" and "idempotency_key", although it
    // is assigned last.
    EXPECT_EQ(keysInOrder(Adapter::canonicalData(withBefore.toJSON())),
              (std::vector<std::string>{"action", "after", "before", "idempotency_key", "uop"}));
    // The earlier digest is part of what is hashed, so a first install and a replacement with
    // otherwise equal fields get different digests.
    EXPECT_NE(Adapter::digest(withBefore.toJSON()), Adapter::digest(envelope.toJSON()));
}

} // namespace
} // namespace tavrix
