/*
 * Pins the exact bytes that digests are computed over, since one changed byte gives a different
 * SHA-256 and would invalidate stored chains. Fixed literals cover a small golden document, a
 * record and a tombstone, while a receipt is hashed again from its JSON without the digest field.
 * The last test compares the direct byte writer with the general JSON encoder, so the two routes
 * to the same text cannot drift apart unnoticed.
 */
#include "ProvenanceTesting.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/provenance/NativeUOPBundle.hpp"
#include "runtime/provenance/NativeUOPCanonical.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

using test::provenanceSignedChain;

TEST(NativeUOPCanonical, GoldenBytesAreSortedCompactAndUnescaped) {
    const std::string golden = NativeUOPCanonical::canonicalGoldenBytes();
    EXPECT_EQ(golden, "{\"enabled\":false,\"label\":\"\xED\x8C\x90\xEB\x8B\xA8\",\"sequence\":1,"
                      "\"values\":[\"\xCE\xB1\",\"/not-a-path-token\"]}");
    // The size is in UTF-8 bytes, not characters: the two label characters take 3 bytes each and
    // the Greek letter takes 2, so 78 characters make 83 bytes.
    EXPECT_EQ(golden.size(), 83u);
    EXPECT_EQ(NativeUOPCanonical::canonicalGoldenDigest(), NativeUOPCanonical::canonicalGoldenSHA256);
    EXPECT_EQ(sha256Hex(golden), NativeUOPCanonical::canonicalGoldenSHA256);
    // Any other writing of the same document fails the self-test.
    for (const std::string& other :
         {std::string(R"({"enabled":false,"label":"\ud310\ub2e8","sequence":1,)"
                      R"("values":["\u03b1","/not-a-path-token"]})"),
          std::string("{\"enabled\":false,\"label\":\"\xED\x8C\x90\xEB\x8B\xA8\",\"sequence\":1,"
                      "\"values\":[\"\xCE\xB1\",\"\\/not-a-path-token\"]}"),
          std::string("{\"enabled\":0,\"label\":\"\xED\x8C\x90\xEB\x8B\xA8\",\"sequence\":1,"
                      "\"values\":[\"\xCE\xB1\",\"/not-a-path-token\"]}")}) {
        EXPECT_NE(sha256Hex(other), NativeUOPCanonical::canonicalGoldenSHA256);
    }
}

TEST(NativeUOPCanonical, RecordBytesWriteNullsAndLeaveTheDigestOut) {
    NativeUOPRecord record = provenanceSignedChain(1).front();
    EXPECT_EQ(record.record_digest, test::provenanceFirstRecordDigest);
    const std::string bytes = NativeUOPCanonical::canonicalBytes(record);
    // Keys are in sorted order, and a missing previous digest or uncertainty handle is written as
    // null instead of being dropped. Leaving such a key out would change the bytes and so the
    // digest.
    EXPECT_EQ(bytes, R"({"event_type":"session.opened","evidence_digest_refs":[],"occurred_at":"2025-01-02T03:04:05Z",)"
                     R"("previous_record_digest":null,"privacy":{"credentials_stored":false,)"
                     R"("environment_or_secret_stored":false,"filesystem_paths_stored":false,)"
                     R"("hidden_reasoning_stored":false,"raw_output_stored":false,"raw_prompt_stored":false,)"
                     R"("raw_transcript_stored":false},"record_id":"record-1","root_correlation_id":"root-1",)"
                     R"("safe_summary":{"alternative_handles":[],"claim_handle":"claim.bootstrap_started",)"
                     R"("constraint_handles":["constraint.no_raw_content"],"outcome_handle":"outcome.shell_usable",)"
                     R"("selected_action_handle":"action.open_safe_default","uncertainty_handle":null},"sequence":1})");
    NativeUOPRecord other = record;
    // Replacing the stored digest leaves the bytes unchanged, because a record's digest is not
    // part of its own input. This is what lets a record be signed in place.
    other.record_digest = std::string(64, '0');
    EXPECT_EQ(NativeUOPCanonical::canonicalBytes(other), bytes);

    other.record_id = "record-9";
    EXPECT_NE(NativeUOPCanonical::recordDigest(other), record.record_digest);

    // List order is part of the signed content. The same two digests in the opposite order give
    // another record digest, so the references must not be sorted or regrouped after signing.
    NativeUOPRecord ordered = record;
    ordered.evidence_digest_refs = {std::string(64, 'a'), std::string(64, 'b')};
    NativeUOPRecord reversed = record;
    reversed.evidence_digest_refs = {std::string(64, 'b'), std::string(64, 'a')};
    EXPECT_NE(NativeUOPCanonical::recordDigest(ordered), NativeUOPCanonical::recordDigest(reversed));
}

TEST(NativeUOPCanonical, ReceiptSealsTheTombstone) {
    const auto records = provenanceSignedChain(2);
    NativeUOPTombstone tombstone("tombstone.local_delete_complete", "2025-01-03T00:00:00Z", 2,
                                 records.back().record_digest, "");
    tombstone.tombstone_digest = NativeUOPCanonical::tombstoneDigest(tombstone);
    // The expected hash is built from a literal, which shows the tombstone digest input: time,
    // count, anchor and handle in key order, with the digest field itself left out.
    EXPECT_EQ(tombstone.tombstone_digest,
              sha256Hex(R"({"created_at":"2025-01-03T00:00:00Z","deleted_record_count":2,"tombstone_anchor_digest":")" +
                        records.back().record_digest + R"(","tombstone_handle":"tombstone.local_delete_complete"})"));
    const NativeUOPDeleteRequest request("delete.local_user_requested", "2025-01-02T04:00:00Z");
    const NativeUOPDeletionReceipt receipt = NativeUOPCanonical::makeReceipt("root-1", request, tombstone);
    EXPECT_EQ(receipt.schema, "tavrix.unified_observable_provenance.deletion_receipt.v1");
    EXPECT_EQ(receipt.schema_version, 1);
    // The receipt repeats the tombstone's anchor as the last record digest, so it still names the
    // end of the deleted chain once the records are gone.
    EXPECT_EQ(receipt.last_record_digest, tombstone.tombstone_anchor_digest);
    EXPECT_EQ(receipt.deleted_record_count, 2);
    EXPECT_EQ(receipt.receipt_digest, NativeUOPCanonical::receiptDigest(receipt));
    EXPECT_NO_THROW(NativeUOPBundleRules::verifyReceipt(receipt));
    nlohmann::json unsignedReceipt = receipt;
    unsignedReceipt.erase("receipt_digest");
    // Removing receipt_digest from the JSON and hashing the rest must give that same digest, so
    // the receipt can be checked from its JSON form.
    EXPECT_EQ(receipt.receipt_digest, sha256Hex(NativeUOPCanonical::encode(unsignedReceipt)));
}

TEST(NativeUOPCanonical, DirectBytesAreTheWritersBytes) {
    NativeUOPBundle bundle("root-1", "retention.local_30d");
    bundle.records = provenanceSignedChain(3);
    // The records are changed without being signed again, which is fine here because only bytes
    // are compared and no verifier runs. The values fill the optional handle and the lists that
    // may otherwise be null or empty.
    bundle.records[1].safe_summary.uncertainty_handle = "uncertainty.none";
    bundle.records[1].safe_summary.alternative_handles = {"action.record_decision", "action.request_delete"};
    bundle.records[1].evidence_digest_refs = {std::string(64, 'a'), std::string(64, 'b')};
    // Texts that need escapes or carry non-ASCII and slashes are written as the writer writes them.
    bundle.records[2].occurred_at = "a\"b\\c/d\n\x01\xED\x8C\x90";
    // This is 2^53 + 1, the first positive integer a double cannot hold. A writer that went
    // through floating point would print 9007199254740992 and fail the comparison.
    bundle.records[2].sequence = 9'007'199'254'740'993;
    for (const auto& record : bundle.records) {
        EXPECT_EQ(NativeUOPCanonical::canonicalBytes(record),
                  NativeUOPCanonical::encode(NativeUOPRecords::unsignedJSON(record)));
    }
    // Neither lifecycle carries an export, delete or tombstone document, so this covers the bytes
    // written when those are absent. The state is only text to the writer, so "exported" without
    // an authorization still encodes.
    for (const auto& lifecycle : {NativeUOPLifecycle("active", "retention.local_30d"),
                                  NativeUOPLifecycle("exported", "retention.tombstone_365d")}) {
        bundle.lifecycle = lifecycle;
        EXPECT_EQ(NativeUOPCanonical::bundleBytes(bundle), NativeUOPCanonical::encode(bundle));
    }
    bundle.lifecycle.export_authorization =
        NativeUOPExportAuthorization("export.local_user_authorized", "2025-01-02T04:00:00Z", std::string(64, 'c'));
    // Clearing the records covers the empty list together with a lifecycle document that is
    // present.
    bundle.records.clear();
    EXPECT_EQ(NativeUOPCanonical::bundleBytes(bundle), NativeUOPCanonical::encode(bundle));
}

} // namespace
} // namespace tavrix
