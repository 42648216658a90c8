/*
 * Exercises the bundle rules by building one valid bundle for each lifecycle state, then breaking
 * one property at a time and checking which error case comes back. The builders chain: the
 * exported and delete-requested bundles start from an active one, and the tombstoned bundle starts
 * from the delete-requested one, so a change to an early builder reaches the later ones. Receipts
 * are made from the tombstoned bundle, checked alone and then against that bundle. JSON round
 * trips and refused decodes cover the path from stored text back to a bundle.
 */
#include "ProvenanceTesting.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/provenance/NativeUOPBundle.hpp"
#include "runtime/provenance/NativeUOPCanonical.hpp"
#include "support/TestSandbox.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

using UOPBundleFailure = NativeUnifiedObservableProvenanceError;

const NativeUOPSafeHandleRegistry& uopBundleRegistry() { return NativeUOPSafeHandleRegistry::standard(); }

// The count sets the chain length. Builders that read records.back() need at least one record, so
// they ask for 2; 0 gives a bundle without records, whose header can be tested alone.
NativeUOPBundle uopBundleActive(int records) {
    NativeUOPBundle bundle("root-1", "retention.local_30d");
    bundle.records = test::provenanceSignedChain(records);
    return bundle;
}

NativeUOPBundle uopBundleExported() {
    NativeUOPBundle bundle = uopBundleActive(2);
    bundle.lifecycle.state = "exported";
    // The authorization is tied to the chain by carrying the digest of its last record, so it has
    // to be built after the records are in place.
    bundle.lifecycle.export_authorization = NativeUOPExportAuthorization(
        "export.local_user_authorized", "2025-01-02T04:00:00Z", bundle.records.back().record_digest);
    return bundle;
}

NativeUOPBundle uopBundleDeleteRequested() {
    NativeUOPBundle bundle = uopBundleActive(2);
    bundle.lifecycle.state = "delete_requested";
    // The records stay in the bundle at this stage. The request is also kept when the tombstoned
    // bundle is built on top of this one, because the deletion receipt needs it.
    bundle.lifecycle.delete_request = NativeUOPDeleteRequest("delete.local_user_requested", "2025-01-02T04:00:00Z");
    return bundle;
}

NativeUOPBundle uopBundleTombstoned() {
    NativeUOPBundle bundle = uopBundleDeleteRequested();
    // The tombstone takes the last record's digest as its anchor and 2 as the deleted count. Both
    // describe the chain, so this must run before the records are cleared; back() on an empty
    // vector is undefined.
    NativeUOPTombstone tombstone("tombstone.local_delete_complete", "2025-01-03T00:00:00Z", 2,
                                 bundle.records.back().record_digest, "");
    // The digest covers the other tombstone fields but not itself, so it can be computed from the
    // tombstone it is then stored in. Any later change to a covered field needs a new digest.
    tombstone.tombstone_digest = NativeUOPCanonical::tombstoneDigest(tombstone);
    bundle.records.clear();
    bundle.lifecycle.state = "tombstoned";
    // A tombstoned bundle must change its retention handle as well as its state; keeping the
    // 30-day handle is one of the failing cases below.
    bundle.lifecycle.retention_policy_handle = "retention.tombstone_365d";
    bundle.lifecycle.tombstone = tombstone;
    return bundle;
}

// Dereferences both the delete request and the tombstone, so the bundle passed in must hold both.
// Of the builders here only uopBundleTombstoned gives such a bundle.
NativeUOPDeletionReceipt uopBundleReceipt(const NativeUOPBundle& bundle) {
    return NativeUOPCanonical::makeReceipt(bundle.root_correlation_id, *bundle.lifecycle.delete_request,
                                           *bundle.lifecycle.tombstone);
}

TEST(NativeUOPBundle, AFreshBundleIsActiveWithNullLifecycleDocuments) {
    const NativeUOPBundle bundle("root-1", "retention.local_30d");
    EXPECT_EQ(NativeUOPCanonical::encode(bundle), test::provenanceFreshBundleBytes);
    EXPECT_NO_THROW(NativeUOPBundleRules::verifyBundle(bundle, uopBundleRegistry()));
    // Decoding the fixed text must give back an equal bundle, so the stored form is pinned in both
    // directions and not just on writing.
    EXPECT_EQ(nlohmann::json::parse(test::provenanceFreshBundleBytes).get<NativeUOPBundle>(), bundle);
    for (const auto& valid :
         {uopBundleActive(2), uopBundleExported(), uopBundleDeleteRequested(), uopBundleTombstoned()}) {
        // The state is streamed into the failure message because the loop variable alone would not
        // tell which of the four bundles was refused.
        EXPECT_NO_THROW(NativeUOPBundleRules::verifyBundle(valid, uopBundleRegistry())) << valid.lifecycle.state;
        const nlohmann::json json = valid;
        EXPECT_EQ(json.get<NativeUOPBundle>(), valid);
    }
}

TEST(NativeUOPBundle, EveryBrokenRuleHasItsCase) {
    // Two error cases divide the rules. Header fields, the retention handle lookup and the records
    // report an integrity failure; a state that disagrees with the documents, records or retention
    // it requires reports a lifecycle violation.
    const auto integrity = UOPBundleFailure::integrityFailure;
    const auto lifecycle = UOPBundleFailure::lifecycleViolation;
    const struct {
        const char* name;
        // Each case builds its own bundle when it runs, so a change made for one case cannot leak
        // into the next.
        std::function<NativeUOPBundle()> make;
        UOPBundleFailure expected;
    } cases[] = {
        {"ledger profile as schema",
         [] {
             auto b = uopBundleActive(1);
             b.schema = "tavrix.unified_observable_provenance.ledger.v1";
             return b;
         },
         integrity},
        {"version 2",
         [] {
             auto b = uopBundleActive(1);
             b.schema_version = 2;
             return b;
         },
         integrity},
        {"bad root",
         [] {
             auto b = uopBundleActive(0);
             // The leading dot breaks the identifier rule. The bundle has no records, so none of
             // them can disagree with the changed root and cause the failure instead.
             b.root_correlation_id = ".root";
             return b;
         },
         integrity},
        {"unknown retention",
         [] {
             auto b = uopBundleActive(1);
             // The handle is not registered, which counts as an integrity failure. A registered
             // handle used in the wrong state is a lifecycle violation, as the tombstone retention
             // case shows.
             b.lifecycle.retention_policy_handle = "retention.forever";
             return b;
         },
         integrity},
        {"broken record",
         [] {
             auto b = uopBundleActive(2);
             b.records[0].sequence = 2;
             return b;
         },
         integrity},
        {"unknown state",
         [] {
             auto b = uopBundleActive(1);
             b.lifecycle.state = "archived";
             return b;
         },
         lifecycle},
        {"active with an export",
         [] {
             auto b = uopBundleExported();
             // The export authorization itself is still valid; it is refused because an active
             // bundle may not carry one.
             b.lifecycle.state = "active";
             return b;
         },
         lifecycle},
        {"exported with another digest",
         [] {
             auto b = uopBundleExported();
             // 64 hex characters have the right shape for a digest, so the case depends on the
             // comparison with the last record's digest and not on a format check.
             b.lifecycle.export_authorization->export_digest = std::string(64, 'f');
             return b;
         },
         lifecycle},
        {"exported without records",
         [] {
             auto b = uopBundleExported();
             b.records.clear();
             return b;
         },
         lifecycle},
        {"delete requested with an export",
         [] {
             auto b = uopBundleDeleteRequested();
             // This authorization comes from a bundle that passes on its own, which leaves its
             // presence beside a delete request as the broken rule.
             b.lifecycle.export_authorization = uopBundleExported().lifecycle.export_authorization;
             return b;
         },
         lifecycle},
        {"delete requested without records",
         [] {
             auto b = uopBundleDeleteRequested();
             b.records.clear();
             return b;
         },
         lifecycle},
        {"tombstoned with a record",
         [] {
             auto b = uopBundleTombstoned();
             b.records = test::provenanceSignedChain(1);
             return b;
         },
         lifecycle},
        {"tombstoned with local retention",
         [] {
             auto b = uopBundleTombstoned();
             b.lifecycle.retention_policy_handle = "retention.local_30d";
             return b;
         },
         lifecycle},
        {"tombstoned with count 0",
         [] {
             auto b = uopBundleTombstoned();
             b.lifecycle.tombstone->deleted_record_count = 0;
             // The tombstone is sealed again after the count changes. Without this the stale
             // digest would also be wrong, and the case would no longer single out the zero count.
             b.lifecycle.tombstone->tombstone_digest = NativeUOPCanonical::tombstoneDigest(*b.lifecycle.tombstone);
             return b;
         },
         lifecycle},
        {"anchor equals tombstone digest",
         [] {
             auto b = uopBundleTombstoned();
             b.lifecycle.tombstone->tombstone_anchor_digest = b.lifecycle.tombstone->tombstone_digest;
             return b;
         },
         lifecycle},
        {"wrong tombstone digest",
         [] {
             auto b = uopBundleTombstoned();
             // Well formed but not the hash of the tombstone's fields, so the verifier has to
             // recompute the digest to notice.
             b.lifecycle.tombstone->tombstone_digest = std::string(64, 'c');
             return b;
         },
         lifecycle},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_THROW_CASE(NativeUOPBundleRules::verifyBundle(item.make(), uopBundleRegistry()), item.expected);
    }
}

TEST(NativeUOPBundle, RawContentCannotBeDecoded) {
    nlohmann::json json = uopBundleExported();
    // The flag is refused while decoding, before any verifier runs, so a bundle claiming raw
    // content never becomes an object.
    json["lifecycle"]["export_authorization"]["raw_content_included"] = true;
    EXPECT_THROW_CASE((void)json.get<NativeUOPBundle>(), UOPBundleFailure::integrityFailure);
}

TEST(NativeUOPBundle, ReceiptRulesAndMatch) {
    const NativeUOPBundle bundle = uopBundleTombstoned();
    const NativeUOPDeletionReceipt receipt = uopBundleReceipt(bundle);
    EXPECT_NO_THROW(NativeUOPBundleRules::verifyReceipt(receipt));
    EXPECT_NO_THROW(NativeUOPBundleRules::verifyReceiptMatches(receipt, bundle));

    NativeUOPDeletionReceipt version = receipt;
    version.schema_version = 2;
    // Sealing the changed receipt again keeps its digest right, leaving the schema version as the
    // only thing wrong.
    version.receipt_digest = NativeUOPCanonical::receiptDigest(version);
    EXPECT_THROW_CASE(NativeUOPBundleRules::verifyReceipt(version), UOPBundleFailure::integrityFailure);

    NativeUOPDeletionReceipt unsealed = receipt;
    // The count goes from 2 to 3 and the old digest stays, so recomputing the digest exposes the
    // edit.
    unsealed.deleted_record_count = 3;
    EXPECT_THROW_CASE(NativeUOPBundleRules::verifyReceipt(unsealed), UOPBundleFailure::integrityFailure);

    // A receipt that is sound on its own but tells another deletion.
    NativeUOPDeletionReceipt later = receipt;
    later.tombstone_created_at = "2025-01-03T00:00:01Z";
    later.receipt_digest = NativeUOPCanonical::receiptDigest(later);
    EXPECT_NO_THROW(NativeUOPBundleRules::verifyReceipt(later));
    // The receipt's tombstone time is one second later than the bundle's. Its own digest is right,
    // so only the comparison with the bundle can tell them apart.
    EXPECT_THROW_CASE(NativeUOPBundleRules::verifyReceiptMatches(later, bundle), UOPBundleFailure::integrityFailure);

    nlohmann::json missing = receipt;
    missing.erase("tombstone_digest");
    // An absent required key is a decoding error, not a provenance error, so callers have to
    // expect both kinds.
    EXPECT_THROW((void)missing.get<NativeUOPDeletionReceipt>(), Error<JSONDecodingError>);
}

} // namespace
} // namespace tavrix
