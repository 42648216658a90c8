/*
 * Checks the record rules from the smallest part to the whole: timestamps, identifiers and
 * digests, then the handles in a summary, then JSON decoding, and last a chain of linked records.
 * Each record's digest covers its own fields and the digest of the record before it, so a test
 * that edits a record has to sign and link again in chain order to keep the chain valid. The
 * table-driven tests start every case from a fresh sample, which keeps cases independent.
 */
#include "ProvenanceTesting.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/provenance/NativeUOPRecord.hpp"
#include "support/TestSandbox.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using UOPRecordFailure = NativeUnifiedObservableProvenanceError;
using test::provenanceSampleSummary;
using test::provenanceSignedChain;

const NativeUOPSafeHandleRegistry& uopRecordRegistry() { return NativeUOPSafeHandleRegistry::standard(); }

TEST(NativeUOPRecordRules, TimestampsTakeWholeSecondsAndAZone) {
    // The refused texts each miss one part of the format: fractional seconds, no seconds, a space
    // for the T, month 13, no zone, a trailing newline, and no text at all. Month 13 has the right
    // shape, so a check of digit positions alone would not do.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"2025-01-02T03:04:05Z", true},      {"2025-01-02T03:04:05+09:00", true},
        {"2025-01-02T03:04:05-05:00", true}, {"2025-01-02T03:04:05.123Z", false},
        {"2025-01-02T03:04Z", false},        {"2025-01-02 03:04:05Z", false},
        {"2025-13-02T03:04:05Z", false},     {"2025-01-02T03:04:05", false},
        {"2025-01-02T03:04:05Z\n", false},   {"", false},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(NativeUOPRules::isTimestamp(item.text), item.valid) << item.text;
    }
}

TEST(NativeUOPRecordRules, IdentifiersAndDigests) {
    EXPECT_TRUE(NativeUOPRules::isIdentifier("a"));
    EXPECT_TRUE(NativeUOPRules::isIdentifier(std::string(128, 'r')));
    // The length limit is inclusive: 128 characters pass and 129 fail.
    EXPECT_FALSE(NativeUOPRules::isIdentifier(std::string(129, 'r')));
    // Dots and dashes are allowed inside an identifier but not as its first character, as the
    // accepted root:1.a_b-c below shows. A slash is refused even in the middle.
    EXPECT_FALSE(NativeUOPRules::isIdentifier(".root"));
    EXPECT_FALSE(NativeUOPRules::isIdentifier("-root"));
    EXPECT_FALSE(NativeUOPRules::isIdentifier("root/1"));
    EXPECT_TRUE(NativeUOPRules::isIdentifier("root:1.a_b-c"));
    EXPECT_TRUE(isSha256Hex(std::string(64, 'a')));
    // Only lower-case hex counts. Digests are compared as text, so allowing upper case would give
    // one hash two spellings.
    EXPECT_FALSE(isSha256Hex(std::string(64, 'A')));
    EXPECT_FALSE(isSha256Hex(std::string(63, 'a')));
    EXPECT_TRUE(NativeUOPRules::isEventType("tombstone.created"));
    // Event types form a closed set. This one looks like the registered names and is still
    // refused.
    EXPECT_FALSE(NativeUOPRules::isEventType("session.closed"));
}

TEST(NativeUOPRecordRegistry, ChecksEveryHandleAndTheListBounds) {
    // The list cases repeat one registered handle, so they test the length limits alone: 8
    // alternatives and 16 constraints pass, one more of either fails. Repeated handles are
    // accepted.
    const std::string action = "action.record_decision";
    const std::string constraint = "constraint.no_credentials";
    const struct {
        const char* name;
        // Each change edits the sample summary in place, and the untouched sample runs as the
        // first case, so a refusal further down can be put down to the edit. A handle must be
        // registered for the field it sits in: a known claim is refused as an action, and a known
        // handle with a trailing space does not match.
        std::function<void(NativeUOPSafeSummary&)> change;
        bool accepted;
    } cases[] = {
        {"sample", [](NativeUOPSafeSummary&) {}, true},
        {"registered uncertainty", [](NativeUOPSafeSummary& s) { s.uncertainty_handle = "uncertainty.none"; }, true},
        {"unknown uncertainty", [](NativeUOPSafeSummary& s) { s.uncertainty_handle = "uncertainty.unknown"; }, false},
        {"8 alternatives", [&](NativeUOPSafeSummary& s) { s.alternative_handles.assign(8, action); }, true},
        {"9 alternatives", [&](NativeUOPSafeSummary& s) { s.alternative_handles.assign(9, action); }, false},
        {"16 constraints", [&](NativeUOPSafeSummary& s) { s.constraint_handles.assign(16, constraint); }, true},
        {"17 constraints", [&](NativeUOPSafeSummary& s) { s.constraint_handles.assign(17, constraint); }, false},
        {"claim as action", [](NativeUOPSafeSummary& s) { s.selected_action_handle = "claim.bootstrap_started"; },
         false},
        {"unknown claim", [](NativeUOPSafeSummary& s) { s.claim_handle = "claim.other"; }, false},
        {"alternative outside actions", [](NativeUOPSafeSummary& s) { s.alternative_handles = {"outcome.tombstoned"}; },
         false},
        {"unknown constraint", [](NativeUOPSafeSummary& s) { s.constraint_handles = {"constraint.none"}; }, false},
        {"unknown outcome", [](NativeUOPSafeSummary& s) { s.outcome_handle = "outcome.other"; }, false},
        {"handle prefix only", [](NativeUOPSafeSummary& s) { s.outcome_handle = "outcome.shell_usable "; }, false},
    };
    for (const auto& item : cases) {
        NativeUOPSafeSummary summary = provenanceSampleSummary();
        item.change(summary);
        EXPECT_EQ(uopRecordRegistry().summary(summary), item.accepted) << item.name;
    }
    // Comparing addresses shows that standard() hands out one shared registry, not a new one for
    // each call.
    EXPECT_EQ(&NativeUOPSafeHandleRegistry::standard(), &uopRecordRegistry());
}

TEST(NativeUOPRecordDecoding, RefusesATruePrivacyFlagAndDropsUnknownKeys) {
    const NativeUOPRecord record = provenanceSignedChain(1).front();
    nlohmann::json json = record;
    EXPECT_TRUE(json.at("previous_record_digest").is_null());
    EXPECT_TRUE(json.at("safe_summary").at("uncertainty_handle").is_null());

    nlohmann::json extra = json;
    extra["comment"] = "ignored";
    // Unknown keys are dropped on decoding, so they are also lost if the record is written again.
    EXPECT_EQ(extra.get<NativeUOPRecord>(), record);

    nlohmann::json absent = json;
    absent.erase("previous_record_digest");
    absent["safe_summary"].erase("uncertainty_handle");
    // A missing key and an explicit null decode to the same empty value for these two optional
    // fields, although the encoder writes the null.
    EXPECT_EQ(absent.get<NativeUOPRecord>(), record);

    // Taking the flag names from the encoded record means that a flag added to the encoder is
    // tested here without a change to the list. The error is invalidRequest, unlike the integrity
    // failure that chain verification gives.
    for (const auto& flag : json.at("privacy").items()) {
        nlohmann::json leaky = json;
        leaky["privacy"][flag.key()] = true;
        EXPECT_THROW_CASE((void)leaky.get<NativeUOPRecord>(), UOPRecordFailure::invalidRequest);
    }

    nlohmann::json missing = json;
    // A missing privacy flag is an error and is not read as false, so a record cannot stay silent
    // about what it stores.
    missing["privacy"].erase("credentials_stored");
    EXPECT_THROW((void)missing.get<NativeUOPRecord>(), Error<JSONDecodingError>);
    nlohmann::json mistyped = json;
    // A number in quotes is not converted; the type has to match.
    mistyped["sequence"] = "1";
    EXPECT_THROW((void)mistyped.get<NativeUOPRecord>(), Error<JSONDecodingError>);
}

TEST(NativeUOPRecordChain, AcceptsASignedChain) {
    auto records = provenanceSignedChain(3);
    EXPECT_NO_THROW(NativeUOPRecords::verifyRecords(records, "root-1", uopRecordRegistry()));
    // Ids need only match the identifier rule, and times need not increase.
    records[1].record_id = "step.two";
    records[2].occurred_at = "2020-01-01T00:00:00+09:00";
    // Record 1 must be signed before record 2 is linked, because the link copies the new digest.
    // Record 2 is then signed last, since its own digest covers that link.
    test::provenanceResign(records, 1);
    records[2].previous_record_digest = records[1].record_digest;
    test::provenanceResign(records, 2);
    EXPECT_NO_THROW(NativeUOPRecords::verifyRecords(records, "root-1", uopRecordRegistry()));
    // An empty chain is valid here; whether records are required depends on the bundle's lifecycle
    // state.
    EXPECT_NO_THROW(NativeUOPRecords::verifyRecords({}, "root-1", uopRecordRegistry()));
}

TEST(NativeUOPRecordChain, EveryBrokenRuleIsAnIntegrityFailure) {
    const std::string evidence(64, 'e');
    const struct {
        const char* name;
        std::function<void(std::vector<NativeUOPRecord>&)> change;
        // False leaves the digests just as the change left them, for the cases where a stale or
        // malformed digest, a broken link or a wrong order is itself the subject.
        bool resign;
    } cases[] = {
        {"first with a previous digest", [](auto& r) { r[0].previous_record_digest = std::string(64, '0'); }, true},
        {"second without previous", [](auto& r) { r[1].previous_record_digest.reset(); }, true},
        {"previous off by one character",
         [](auto& r) { r[1].previous_record_digest->back() = r[1].previous_record_digest->back() == '0' ? '1' : '0'; },
         true},
        {"sequence gap", [](auto& r) { r[1].sequence = 3; }, true},
        {"swapped", [](auto& r) { std::swap(r[0], r[1]); }, false},
        {"33 evidence digests", [&](auto& r) { r[1].evidence_digest_refs.assign(33, evidence); }, true},
        {"upper-case evidence", [](auto& r) { r[1].evidence_digest_refs = {std::string(64, 'E')}; }, true},
        {"unknown event type", [](auto& r) { r[1].event_type = "session.closed"; }, true},
        {"fractional seconds", [](auto& r) { r[1].occurred_at = "2025-01-02T03:04:05.123Z"; }, true},
        {"unregistered handle", [](auto& r) { r[1].safe_summary.uncertainty_handle = "uncertainty.unknown"; }, true},
        {"other root", [](auto& r) { r[1].root_correlation_id = "root-2"; }, true},
        {"bad id", [](auto& r) { r[1].record_id = "-1"; }, true},
        {"changed without a new digest", [](auto& r) { r[1].occurred_at = "2025-01-02T03:04:06Z"; }, false},
        {"earlier record re-signed",
         [](auto& r) {
             r[0].occurred_at = "2025-01-02T03:04:06Z";
             // Record 0 is consistent again after signing, but record 1 still names its old
             // digest, so the edit shows up at the link.
             test::provenanceResign(r, 0);
         },
         false},
        {"digest not lower-case hex", [](auto& r) { r[1].record_digest = "x"; }, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Three records give the changes a first and a second record to edit and leave one more
        // after them.
        auto records = provenanceSignedChain(3);
        item.change(records);
        if (item.resign) {
            // Sign the changed record and link the next to it, so that only the rule itself breaks.
            test::provenanceResign(records, 0);
            if (records[1].previous_record_digest) {
                records[2].previous_record_digest = records[1].record_digest;
                test::provenanceResign(records, 2);
            }
        }
        // The verifier folds unknown handles, bad formats and broken links into one error case, so
        // callers cannot tell from it which rule failed; the trace name does that here.
        EXPECT_THROW_CASE(NativeUOPRecords::verifyRecords(records, "root-1", uopRecordRegistry()),
                          UOPRecordFailure::integrityFailure);
    }
}

TEST(NativeUOPRecordChain, ThirtyTwoEvidenceDigestsPass) {
    auto records = provenanceSignedChain(1);
    // The upper limit for evidence digests, matching the refused 33 above. The same digest
    // repeated 32 times is accepted, so entries need not be distinct.
    records[0].evidence_digest_refs.assign(32, std::string(64, 'a'));
    test::provenanceResign(records);
    EXPECT_NO_THROW(NativeUOPRecords::verifyRecords(records, "root-1", uopRecordRegistry()));
}

} // namespace
} // namespace tavrix
