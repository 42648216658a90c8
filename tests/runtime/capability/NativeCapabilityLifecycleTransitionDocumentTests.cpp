// The lifecycle transition document: built from a response and the installed-record documents
// around it, classified by the transition policy, sealed, encoded and strictly decoded.
#include "ContractDocumentFixture.hpp"
#include "runtime/capability/NativeCapabilityLifecycleTransitionDocument.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix {
namespace {

namespace Adapter = NativeCapabilityLifecycleContractAdapter;
using Err = NativeCapabilityLifecycleContractAdapterError;
using JSON = nlohmann::json;
using Transition = NativeCapabilityLifecycleTransitionDocument;
using Installed = NativeCapabilityInstalledRecordDocument;

// The tests take `record`, `evidence` and `install` from the base as one first install of
// skill.alpha and copy them before changing anything, so the originals can serve as the before
// side of an update.
class CapabilityTransitionTest : public test::ContractDocumentTest {
  protected:
    // A same-trust update of the installed capability to new content, as its response would be,
    // with the documents before and after it.
    struct Update {
        // The three members describe one change and have to agree: `response.record` is the same
        // updated record that `after` is built from, and `before` comes from the untouched fixture
        // record. A test that alters one of them alone gets a mismatch, not another update.
        NativeCapabilityLifecycleResponse response;
        Installed before;
        Installed after;
    };

    // `status` reaches only the response, and `channel` only the updated trust tuple. Passing
    // "stable" gives a tuple equal to the fixture's, so the update counts as same-trust; "preview"
    // makes the two tuples differ in that one field.
    Update update(const std::string& status, const std::string& channel) const {
        Update made;
        made.before = Adapter::installedRecord(record, evidence);
        auto updated = record;
        updated.contentDigest = kE;
        updated.trustTuple.updateChannel = channel;
        // kC is the content digest of the fixture's record, so the chain reads kC before and kE
        // after.
        updated.previousContentDigest = kC;
        updated.revision = 2;
        // Computed after the other fields are set, since it is taken from the updated record. A
        // field changed below this line would leave the digest describing an older state.
        updated.recordDigest = NativeCapabilityLifecycleRuntime::recordDigest(updated);
        auto updatedEvidence = evidence;
        // The evidence moves to kE together with the record; the copy keeps the fixture's evidence
        // valid for the before side.
        updatedEvidence.installReceipt.subjectDigestAfter = kE;
        updatedEvidence.rollbackReceipt = NativeCapabilityContractRollbackReceipt::make("receipt.rollback.point", kE);
        made.after = Adapter::installedRecord(updated, updatedEvidence);
        made.response = install;
        made.response.action = "same_trust_update";
        made.response.status = status;
        made.response.record = updated;
        const std::string key = "update.skill.alpha.002";
        // The id is derived from the same four values the receipt carries: action, key, and the
        // record digests before and after. Both argument lists must stay equal, or the id no
        // longer belongs to its receipt.
        made.response.receipt =
            NativeCapabilityReceipt::make(NativeCapabilityLifecycleRuntime::receiptID(
                                              "same_trust_update", key, record.recordDigest, updated.recordDigest),
                                          "same_trust_update", key, record.recordDigest, updated.recordDigest);
        return made;
    }
};

// A first install: no before side anywhere, the install policy, no postflight, and a request
// digest over the envelope {"action","after","idempotency_key","uop"}.
TEST_F(CapabilityTransitionTest, FirstInstall) {
    const Installed after = Adapter::installedRecord(record, evidence);
    const Transition document = Adapter::transition(install, std::nullopt, after, true);
    // A fixed value, so a change in how the id comes about fails here. The later comparison of the
    // receipt's id with the transition's id would still pass if both changed together.
    EXPECT_EQ(document.transitionID, "receipt.8a17a4d4462d285cdbbdc293");
    EXPECT_EQ(document.executionClass, "explicit_user_decision");
    EXPECT_EQ(document.userInteraction, "confirmation");
    EXPECT_EQ(document.postflightStatus, "not_run");
    EXPECT_EQ(document.capabilityID, "skill.alpha");
    EXPECT_EQ(document.family, "skill");
    EXPECT_EQ(document.idempotencyKey, "install.skill.alpha.001");
    // Two different digests stand for the after side. This one belongs to the installed-record
    // document, while the receipt's `subjectDigestAfter` below is the digest of the runtime record
    // itself.
    EXPECT_EQ(document.afterRecordDigest, after.recordDigest);
    EXPECT_EQ(document.contentDigestAfter, kC);
    EXPECT_EQ(document.exactTrustTupleAfter, after.exactTrustTuple);
    EXPECT_EQ(document.uopRootCorrelationID, "uop.root.alpha");
    EXPECT_TRUE(document.explicitUserConfirmed);
    EXPECT_FALSE(document.firstInstallCompletedBefore);
    EXPECT_FALSE(document.sameTrustVerified);
    EXPECT_FALSE(document.rollbackAvailable);
    EXPECT_EQ(document.receipt.receiptID, document.transitionID);
    EXPECT_EQ(document.receipt.subjectDigestAfter, record.recordDigest);
    EXPECT_TRUE(document.receipt.recordedBeforeMutation);

    // Built by hand from the expected parts, so the request digest is checked against an
    // independent input and not against the document's own fields.
    const RequestEnvelope envelope{"install", "install.skill.alpha.001", std::nullopt, after.recordDigest,
                                   "uop.handle.capability_lifecycle"};
    // Pins the exact text: keys in alphabetical order, no white space, and no "before" key at all
    // when that side is absent. Any of these changing would change the request digest too.
    EXPECT_EQ(Adapter::canonicalData(envelope.toJSON()),
              "{\"action\":\"install\",\"after\":\"" + after.recordDigest +
                  "\",\"idempotency_key\":\"install.skill.alpha.001\",\"uop\":\"uop.handle.capability_lifecycle\"}");
    EXPECT_EQ(document.receipt.requestDigest, Adapter::digest(envelope.toJSON()));

    const std::string bytes = Adapter::encode(document);
    EXPECT_EQ(Adapter::encode(document), bytes);
    // A search of the whole text is enough because none of the values here contains "null"; it
    // shows that absent parts are left out and not written as null.
    EXPECT_EQ(bytes.find("null"), std::string::npos);
    const JSON json = JSON::parse(bytes);
    for (const char* absent : {"before_record_digest", "exact_trust_tuple_before", "content_digest_before"}) {
        EXPECT_FALSE(json.contains(absent)) << absent;
    }
    EXPECT_FALSE(json.at("receipt").contains("subject_digest_before"));
    EXPECT_FALSE(json.at("receipt").contains("rollback_record_digest"));
    // A false flag is still written. Only optional parts without a value disappear, so a reader
    // can tell "no" from "not applicable".
    EXPECT_EQ(json.at("first_install_completed_before"), false);
    EXPECT_EQ(json.at("same_trust_verified"), false);
    // The seal is taken over the unsigned form, which the test computes again from the document in
    // memory and compares with the encoded value.
    EXPECT_EQ(json.at("transition_digest"), Adapter::digest(document.unsignedJSON()));
    EXPECT_EQ(Adapter::decodeTransition(bytes), document);
}

// Same-trust updates: verified only for equal tuples; the postflight follows the response status.
TEST_F(CapabilityTransitionTest, SameTrustUpdate) {
    const auto applied = update("applied_local_only", "stable");
    // Confirmation is passed as false, yet the document is built: this action needs no user
    // interaction.
    const auto document = Adapter::transition(applied.response, applied.before, applied.after, false);
    EXPECT_EQ(document.executionClass, "automatic_same_trust_bounded");
    EXPECT_EQ(document.userInteraction, "none");
    EXPECT_TRUE(document.sameTrustVerified);
    EXPECT_EQ(document.postflightStatus, "passed");
    EXPECT_TRUE(document.firstInstallCompletedBefore);
    EXPECT_TRUE(document.rollbackAvailable);
    // The before side has two digests as well. `beforeRecordDigest` and the receipt's rollback
    // digest name the installed-record document, and `subjectDigestBefore` names the runtime
    // record.
    EXPECT_EQ(document.beforeRecordDigest, applied.before.recordDigest);
    EXPECT_EQ(document.receipt.rollbackRecordDigest, applied.before.recordDigest);
    EXPECT_EQ(document.receipt.subjectDigestBefore, record.recordDigest);
    EXPECT_EQ(document.contentDigestBefore, kC);
    EXPECT_EQ(document.contentDigestAfter, kE);
    // With both sides present the envelope carries "before" as well, so the request digest covers
    // the state the update started from.
    const RequestEnvelope envelope{"same_trust_update", "update.skill.alpha.002", applied.before.recordDigest,
                                   applied.after.recordDigest, "uop.handle.capability_lifecycle"};
    EXPECT_EQ(document.receipt.requestDigest, Adapter::digest(envelope.toJSON()));
    EXPECT_EQ(Adapter::decodeTransition(Adapter::encode(document)), document);

    // Only the status differs from the first update, so the change from "passed" to "failed" comes
    // from the status alone.
    const auto rolledBack = update("rolled_back_after_failed_postflight", "stable");
    EXPECT_EQ(Adapter::transition(rolledBack.response, rolledBack.before, rolledBack.after, false).postflightStatus,
              "failed");
    // Unequal tuples are not an error. The transition is still built, with "stable" before and
    // "preview" after, and merely says that the trust was not verified.
    const auto otherChannel = update("applied_local_only", "preview");
    EXPECT_FALSE(
        Adapter::transition(otherChannel.response, otherChannel.before, otherChannel.after, false).sameTrustVerified);
    // Without a before document nothing is verified.
    EXPECT_FALSE(Adapter::transition(applied.response, std::nullopt, applied.after, false).sameTrustVerified);
}

// The policy of each action, whatever the caller says about confirmation; another action, a
// response without receipt or for another capability is no evidence for the document.
TEST_F(CapabilityTransitionTest, PolicyAndEvidence) {
    const Installed after = Adapter::installedRecord(record, evidence);
    struct Row {
        const char* action;
        const char* executionClass;
        const char* userInteraction;
    };
    for (const Row row :
         {Row{"install", "explicit_user_decision", "confirmation"},
          Row{"retire", "explicit_user_decision", "confirmation"},
          Row{"uninstall", "explicit_user_decision", "confirmation"},
          Row{"readiness_check", "automatic_local_validation", "none"},
          Row{"same_trust_update", "automatic_same_trust_bounded", "none"},
          Row{"activate", "user_initiated_local", "button"}, Row{"pause", "user_initiated_local", "button"},
          Row{"resume", "user_initiated_local", "button"}}) {
        // Execution class and interaction must come out the same for both values; only
        // `explicitUserConfirmed` follows the argument.
        for (const bool confirmed : {false, true}) {
            SCOPED_TRACE(std::string(row.action) + (confirmed ? " confirmed" : ""));
            auto response = install;
            // Only the response's action is replaced. The receipt inside is still the one from the
            // install, so the policy is seen to follow the response's action and not the receipt.
            response.action = row.action;
            // The same document stands on both sides, which gives each action a before side and
            // keeps the rows different in nothing but the action.
            const auto document = Adapter::transition(response, after, after, confirmed);
            EXPECT_EQ(document.executionClass, row.executionClass);
            EXPECT_EQ(document.userInteraction, row.userInteraction);
            EXPECT_EQ(document.explicitUserConfirmed, confirmed);
            // The install response's status is not a rollback, so the update row reads "passed";
            // the other actions read "not_run" whatever the status.
            EXPECT_EQ(document.postflightStatus, std::string(row.action) == "same_trust_update" ? "passed" : "not_run");
        }
    }

    using Change = std::function<void(NativeCapabilityLifecycleResponse&)>;
    // Each row breaks the match between the response and the `after` document, or the evidence
    // itself. "Install" with a capital is refused because action names are compared exactly.
    const std::vector<std::pair<const char*, Change>> mismatches{
        {"improvement action", [](auto& r) { r.action = "apply_improvement"; }},
        {"unknown action", [](auto& r) { r.action = "Install"; }},
        {"no receipt", [](auto& r) { r.receipt.reset(); }},
        {"other id", [](auto& r) { r.record.id = "skill.beta"; }},
        {"other family", [](auto& r) { r.record.family = "tool"; }},
    };
    for (const auto& [label, change] : mismatches) {
        SCOPED_TRACE(label);
        auto response = install;
        change(response);
        EXPECT_THROW_CASE((void)Adapter::transition(response, std::nullopt, after, true), Err::evidenceMismatch);
    }

    // Here action and capability agree, so the evidence check is passed and the refusal comes from
    // the rules on the document's own values, with a different error.
    const std::vector<std::pair<const char*, Change>> invalid{
        {"receipt not recorded first", [](auto& r) { r.receipt->recordedBeforeMutation = false; }},
        {"idempotency key too short", [](auto& r) { r.receipt->idempotencyKey = "k1"; }},
        {"receipt id with a slash", [](auto& r) { r.receipt->receiptID = "receipt/1"; }},
    };
    for (const auto& [label, change] : invalid) {
        SCOPED_TRACE(label);
        auto response = install;
        change(response);
        EXPECT_THROW_CASE((void)Adapter::transition(response, std::nullopt, after, true), Err::invalidDocument);
    }
    // Both sides are changed to "plugin" so that the families agree. With only one changed, the
    // result would be `evidenceMismatch` and the rule on families would not be reached.
    auto plugin = after;
    plugin.capability.family = "plugin";
    auto response = install;
    response.record.family = "plugin";
    EXPECT_THROW_CASE((void)Adapter::transition(response, std::nullopt, plugin, true), Err::invalidDocument);
}

// Decoding checks keys first, then fields, then the rules and the seal.
TEST_F(CapabilityTransitionTest, StrictDecoding) {
    const auto applied = update("applied_local_only", "stable");
    const std::string bytes =
        Adapter::encode(Adapter::transition(applied.response, applied.before, applied.after, false));
    const JSON good = JSON::parse(bytes);
    // Each call starts again from `good`, so edits do not add up between rows. The seal is not
    // renewed after an edit, so an edit that breaks no rule still ends in `digestMismatch`.
    const auto edited = [&](const std::function<void(JSON&)>& edit) {
        JSON json = good;
        edit(json);
        return json.dump();
    };
    // Gives an id of exactly `length` characters that starts with a letter: `idOf(3)` is "t11".
    // The length must be at least 1, since `length - 1` is unsigned.
    const auto idOf = [](std::size_t length) { return "t" + std::string(length - 1, '1'); };

    struct Row {
        const char* label;
        std::function<void(JSON&)> edit;
        Err expected;
    };
    // The expected error shows how far decoding got. "failed" is an allowed post-flight value, so
    // only the seal stops it, while a receipt id that differs from the transition id breaks a rule
    // first. The length rows therefore set both ids together; otherwise they would fail for the
    // difference and not for the length.
    const std::vector<Row> rows{
        {"transition digest", [&](JSON& j) { j["transition_digest"] = kA; }, Err::digestMismatch},
        {"post-flight", [](JSON& j) { j["postflight_status"] = "failed"; }, Err::digestMismatch},
        {"before tuple null", [](JSON& j) { j["exact_trust_tuple_before"] = nullptr; }, Err::digestMismatch},
        {"receipt id differs", [](JSON& j) { j["receipt"]["receipt_id"] = "receipt.other"; }, Err::invalidDocument},
        {"receipt key differs", [](JSON& j) { j["receipt"]["idempotency_key"] = "update.other"; },
         Err::invalidDocument},
        {"request digest short", [](JSON& j) { j["receipt"]["request_digest"] = "abc"; }, Err::invalidDocument},
        {"no receipt", [](JSON& j) { j.erase("receipt"); }, Err::invalidDocument},
        {"receipt a text", [](JSON& j) { j["receipt"] = "receipt"; }, Err::invalidDocument},
        {"receipt null", [](JSON& j) { j["receipt"] = nullptr; }, Err::invalidDocument},
        {"unknown top key", [](JSON& j) { j["transitionID"] = "x"; }, Err::invalidDocument},
        {"unknown receipt key", [](JSON& j) { j["receipt"]["receiptID"] = "x"; }, Err::invalidDocument},
        {"unknown tuple key", [](JSON& j) { j["exact_trust_tuple_after"]["channel"] = "x"; }, Err::invalidDocument},
        {"tuple an array", [](JSON& j) { j["exact_trust_tuple_before"] = JSON::array(); }, Err::invalidDocument},
        {"family plugin", [](JSON& j) { j["family"] = "plugin"; }, Err::invalidDocument},
        {"flag set", [](JSON& j) { j["upstream_mutated"] = true; }, Err::invalidDocument},
        {"schema version 2", [](JSON& j) { j["schema_version"] = 2; }, Err::invalidDocument},
        {"transition id of 2", [&](JSON& j) { j["transition_id"] = j["receipt"]["receipt_id"] = idOf(2); },
         Err::invalidDocument},
        {"transition id of 129", [&](JSON& j) { j["transition_id"] = j["receipt"]["receipt_id"] = idOf(129); },
         Err::invalidDocument},
        // 3 and 128 characters pass the rules and meet the seal.
        {"transition id of 3", [&](JSON& j) { j["transition_id"] = j["receipt"]["receipt_id"] = idOf(3); },
         Err::digestMismatch},
        {"transition id of 128", [&](JSON& j) { j["transition_id"] = j["receipt"]["receipt_id"] = idOf(128); },
         Err::digestMismatch},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)Adapter::decodeTransition(edited(row.edit)), row.expected);
    }
    EXPECT_THROW_CASE((void)Adapter::decodeTransition("[" + bytes + "]"), Err::invalidDocument);
    // A missing plain value is reported by the JSON reader as `keyNotFound`, unlike a missing
    // "receipt" object, which the table above expects as `invalidDocument`.
    EXPECT_THROW_CASE((void)Adapter::decodeTransition(edited([](JSON& j) { j.erase("schema_version"); })),
                      JSONDecodingError::keyNotFound);
    EXPECT_THROW_CASE((void)Adapter::decodeTransition(edited([](JSON& j) { j["receipt"].erase("request_digest"); })),
                      JSONDecodingError::keyNotFound);
    // The text "true" is not turned into a flag; values must have the JSON type of their field.
    EXPECT_THROW_CASE((void)Adapter::decodeTransition(edited([](JSON& j) { j["same_trust_verified"] = "true"; })),
                      JSONDecodingError::typeMismatch);
    // An installed-record document is no transition.
    EXPECT_THROW_CASE((void)Adapter::decodeTransition(Adapter::encode(applied.after)), Err::invalidDocument);

    // Absent-able parts of a first install read null as absent.
    const auto first = Adapter::transition(install, std::nullopt, applied.before, true);
    // The encoded first install lacks these keys, so writing them as null adds nothing and the
    // seal still fits. In the "before tuple null" row above a real value is lost instead, and the
    // seal fails.
    JSON nulled = JSON::parse(Adapter::encode(first));
    for (const char* key : {"exact_trust_tuple_before", "before_record_digest", "content_digest_before"}) {
        nulled[key] = nullptr;
    }
    nulled["receipt"]["subject_digest_before"] = nullptr;
    nulled["receipt"]["rollback_record_digest"] = nullptr;
    EXPECT_EQ(Adapter::decodeTransition(nulled.dump()), first);
}

} // namespace
} // namespace tavrix
