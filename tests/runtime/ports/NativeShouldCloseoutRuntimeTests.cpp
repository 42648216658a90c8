// Closeout projections: each decision word for its inputs, and the redacted audit bundle.
#include "runtime/ports/NativeShouldCloseoutRuntime.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tavrix {
namespace {

namespace Closeout = NativeShouldCloseoutRuntime;
// Has the shape of a SHA-256 in hex, 64 lower-case digits, which is the form the accepted calls
// below need.
const std::string digest(64, 'a');

// Drafts clone only from a lower-case digest with both identifiers; handoffs need both
// permissions and a request digest equal to the bound one.
TEST(NativeShouldCloseoutRuntime, CloneAndHandoff) {
    EXPECT_EQ(Closeout::cloneDraft("draft-1", digest, "draft-2"), "independent_draft_identity_and_digest_stripped");
    // Upper-case A is a hex digit too, so this is refused for its case alone.
    EXPECT_EQ(Closeout::cloneDraft("draft-1", std::string(64, 'A'), "draft-2"), "rejected");
    EXPECT_EQ(Closeout::cloneDraft("draft-1", digest, ""), "rejected");
    EXPECT_EQ(Closeout::cloneDraft("", digest, "draft-2"), "rejected");
    // The added line feed makes 65 characters. A pattern match that tolerates a final line end
    // would wrongly accept it.
    EXPECT_EQ(Closeout::cloneDraft("draft-1", digest + "\n", "draft-2"), "rejected");

    EXPECT_EQ(Closeout::handoff(true, true, digest, digest), "accepted");
    // Equal values are not enough: "same" matches itself but does not have the form of a digest.
    EXPECT_EQ(Closeout::handoff(true, true, "same", "same"), "rejected_source_control_preserved");
    EXPECT_EQ(Closeout::handoff(true, false, digest, digest), "rejected_source_control_preserved");
    // Both digests are well formed here, so only their difference causes the refusal.
    EXPECT_EQ(Closeout::handoff(true, true, digest, std::string(64, 'b')), "rejected_source_control_preserved");
    EXPECT_FALSE(Closeout::sidecarRemovable);
    EXPECT_TRUE(Closeout::sourceControlPreserved);
}

// Alerts need a measured ratio within 0..1 over a named window.
TEST(NativeShouldCloseoutRuntime, Alert) {
    // Both ends of the range are accepted: 0/1 is 0 and 1/1 is 1. Next, 2/1 lies above the range,
    // and 0/0 has no ratio at all.
    EXPECT_EQ(Closeout::alert(0, 1, "w"), "candidate_only");
    EXPECT_EQ(Closeout::alert(1, 1, "w"), "candidate_only");
    EXPECT_EQ(Closeout::alert(2, 1, "w"), "insufficient_measurement");
    EXPECT_EQ(Closeout::alert(0, 0, "w"), "insufficient_measurement");
    EXPECT_EQ(Closeout::alert(-1, 1, "w"), "insufficient_measurement");
    EXPECT_EQ(Closeout::alert(0, 1, ""), "insufficient_measurement");
}

// Update policy: the first matching rule decides.
TEST(NativeShouldCloseoutRuntime, UpdatePolicy) {
    // The order of the rules shows where a row breaks several. Without a decision the answer is
    // user_decision_required, even for an unknown action or for counts of -1. Negative numbers and
    // unknown actions come out as invalid_policy. The bound applies to retry alone: 3 of 3 is
    // reached and 2 of 3 is not, while disable at 5 of 1 still passes.
    const struct {
        const char* action;
        bool decision;
        std::int64_t count;
        std::int64_t limit;
        const char* expected;
    } rows[] = {
        {"retry", true, 0, 0, "retry_bound_reached"},
        {"retry", true, 3, 3, "retry_bound_reached"},
        {"retry", true, 2, 3, "policy_projected"},
        {"Retry", true, 2, 3, "invalid_policy"},
        {"pin", true, 0, 0, "policy_projected"},
        {"disable", true, 5, 1, "policy_projected"},
        {"retry", false, -1, -1, "user_decision_required"},
        {"other", false, 0, 0, "user_decision_required"},
        {"retry", true, -1, 3, "invalid_policy"},
        {"pin", true, 0, -1, "invalid_policy"},
        {"upgrade", true, 0, 1, "invalid_policy"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.action) + " " + std::to_string(row.count) + "/" + std::to_string(row.limit));
        EXPECT_EQ(Closeout::updatePolicy(row.action, row.decision, row.count, row.limit), row.expected);
    }
}

// Adapter updates go ahead only when all three hold; retention is exact and case-sensitive.
TEST(NativeShouldCloseoutRuntime, AdapterAndRetention) {
    EXPECT_EQ(Closeout::adapterUpdate(true, true, true), "transaction_projected");
    EXPECT_EQ(Closeout::adapterUpdate(true, false, true), "held_existing_adapter");
    EXPECT_EQ(Closeout::adapterUpdate(false, true, true), "held_existing_adapter");
    // Only the first row names its type, which fixes the type of the list for the rest. Retain is
    // the fallback: an empty, unlisted or differently cased word keeps the record rather than
    // expiring or redacting it.
    for (const auto& [classification, expected] : {std::pair{"unknown", "retain"},
                                                   {"legal", "retain"},
                                                   {"sensitive", "redact"},
                                                   {"Sensitive", "retain"},
                                                   {"expired", "expire"},
                                                   {"", "retain"},
                                                   {"public", "retain"}}) {
        SCOPED_TRACE(classification);
        EXPECT_EQ(Closeout::retention(classification), expected);
    }
}

// Without confirmation nothing is projected; with it, records keep their identifier and a safe
// handle, never the raw payload.
TEST(NativeShouldCloseoutRuntime, RedactedAuditBundle) {
    // One record for each outcome under confirmation. The first has no identifier and is dropped
    // although it has a handle; r1 has no handle and r2 an empty one, so both show "redacted"; r3
    // keeps its handle. The raw values are distinct, so a leaked one would break the comparison.
    const std::vector<NativeShouldAuditRecord> records = {
        {"", "handle-0", "raw-0"},
        {"r1", std::nullopt, "raw-1"},
        {"r2", "", std::nullopt},
        {"r3", "handle-3", "raw-3"},
    };
    EXPECT_EQ(Closeout::redactedAuditBundle(records, false),
              (NativeShouldAuditBundleProjection{{}, false, false, "user_decision_required"}));
    // The whole projection is compared, so the order of the records and the two false flags are
    // pinned as well.
    EXPECT_EQ(
        Closeout::redactedAuditBundle(records, true),
        (NativeShouldAuditBundleProjection{
            {{"r1", "redacted"}, {"r2", "redacted"}, {"r3", "handle-3"}}, false, false, "redacted_bundle_projected"}));
    // With confirmation an empty list still yields a projected bundle: the status reports the
    // user's decision, not whether there was anything to include.
    EXPECT_EQ(Closeout::redactedAuditBundle({}, true),
              (NativeShouldAuditBundleProjection{{}, false, false, "redacted_bundle_projected"}));
}

} // namespace
} // namespace tavrix
