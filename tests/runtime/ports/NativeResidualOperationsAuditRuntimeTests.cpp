// Residual operations audit: relations and cycles, handles, the drain, quarantine words and the
// correlation table.
#include "runtime/ports/NativeResidualOperationsAuditRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using AuditError = NativeResidualOperationsAuditError;
using Integrity = NativeResidualCorrelationIntegrity;
const NativeResidualOperationsAuditRuntime audit;

// The defaults give a reference that passes; revision and verified are spelled out only where a
// test needs a refusal.
NativeResidualVerifiedReference ref(const std::string& id, std::int64_t revision = 1, bool verified = true) {
    return {id, revision, verified};
}

// The last member is the relation's own verification flag, separate from the flags of its two
// references.
NativeResidualRelation edge(const std::string& from, const std::string& to) { return {ref(from), ref(to), true}; }

// Cycles are refused, diamonds are not; references are checked before cycles.
TEST(NativeResidualOperationsAuditRuntime, Relations) {
    const NativeResidualOperationsAuditReceipt projected{
        "relations_projected_verified_refs_only", {}, false, false, false};
    EXPECT_EQ(audit.projectRelations({}), projected);
    // Here c is reached twice, directly from a and through b. A walk that took any node seen
    // before for a cycle would wrongly refuse this.
    EXPECT_EQ(audit.projectRelations({edge("a", "b"), edge("a", "c"), edge("b", "c")}), projected);
    EXPECT_THROW_CASE((void)audit.projectRelations({edge("a", "a")}), AuditError::dependencyCycle);
    EXPECT_THROW_CASE((void)audit.projectRelations({edge("a", "b"), edge("b", "a")}), AuditError::dependencyCycle);
    // The cycle cannot be reached from x, the first node listed, so the walk has to start again
    // from nodes it has not yet visited.
    EXPECT_THROW_CASE((void)audit.projectRelations({edge("x", "y"), edge("a", "b"), edge("b", "c"), edge("c", "a")}),
                      AuditError::dependencyCycle);

    // The first relation is already a cycle, yet the revision of 0 in the second one decides the
    // error. The references of the whole list are therefore checked before any cycle is reported.
    EXPECT_THROW_CASE((void)audit.projectRelations({edge("a", "a"), {ref("a", 0), ref("b"), true}}),
                      AuditError::unverifiedReference);
    EXPECT_THROW_CASE((void)audit.projectRelations({{ref("a"), ref("b", 1, false), true}}),
                      AuditError::unverifiedReference);
    // Two verified references are not enough when the relation itself is unverified.
    EXPECT_THROW_CASE((void)audit.projectRelations({{ref("a"), ref("b"), false}}), AuditError::unverifiedReference);

    // A long chain is walked without exhausting the stack.
    std::vector<NativeResidualRelation> chain;
    // This makes 100000 relations over the nodes n0 to n100000, a depth at which one recursive
    // call per node could overflow the stack.
    for (int i = 0; i < 100000; ++i) {
        chain.push_back(edge("n" + std::to_string(i), "n" + std::to_string(i + 1)));
    }
    EXPECT_EQ(audit.projectRelations(chain).status, "relations_projected_verified_refs_only");
    // One relation back to n0 turns the whole chain into a cycle, so detection is tested at the
    // same depth.
    chain.push_back(edge("n100000", "n0"));
    EXPECT_THROW_CASE((void)audit.projectRelations(chain), AuditError::dependencyCycle);
}

// Handles count user-perceived characters and allow letters, numbers and ". _ - : @".
TEST(NativeResidualOperationsAuditRuntime, Handles) {
    const struct {
        const char* label;
        std::string handle;
        bool passes;
    } rows[] = {
        {"128 characters", std::string(128, 'a'), true},
        {"129 characters", std::string(129, 'a'), false},
        {"Hangul", "작업-1", true},
        {"128 Hangul syllables",
         [] {
             // Each syllable takes three bytes in UTF-8, so the handle has 384 bytes but 128
             // characters. A limit counted in bytes would refuse it.
             std::string s;
             for (int i = 0; i < 128; ++i)
                 s += "가";
             return s;
         }(),
         true},
        {"joined by punctuation", "a.b_c-d:e@f1", true},
        {"hash sign", "a#b", false},
        {"blank", "a b", false},
        {"empty", "", false},
        {"slash", "a/b", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.passes) {
            EXPECT_NO_THROW((void)audit.projectDrain(true, {{row.handle, false}}));
        } else {
            // Tasks and references follow the same handle rule, but each operation reports a
            // refusal with its own error.
            EXPECT_THROW_CASE((void)audit.projectDrain(true, {{row.handle, false}}), AuditError::invalidTask);
            EXPECT_THROW_CASE((void)audit.projectRelations({{ref(row.handle), ref("b"), true}}),
                              AuditError::unverifiedReference);
        }
    }
}

// The drain lists the tasks that are not terminal, in order, only with admission blocked.
TEST(NativeResidualOperationsAuditRuntime, Drain) {
    // Admission is required even when there are no tasks to list.
    EXPECT_THROW_CASE((void)audit.projectDrain(false, {}), AuditError::admissionNotBlocked);
    // t2 is terminal and drops out; the other two keep their order and gain the prefix "task:".
    EXPECT_EQ(audit.projectDrain(true, {{"t1", false}, {"t2", true}, {"t3", false}}),
              (NativeResidualOperationsAuditReceipt{
                  "drain_projected_no_effect", {"task:t1", "task:t3"}, false, false, false}));
    // The same handle may appear twice, and a list of terminal tasks leaves nothing remaining.
    EXPECT_EQ(audit.projectDrain(true, {{"t1", true}, {"t1", true}}).remainingTaskHandles, std::vector<std::string>{});
}

// Quarantine words are exact; a release needs revalidation.
TEST(NativeResidualOperationsAuditRuntime, Quarantine) {
    EXPECT_EQ(audit.projectQuarantine("quarantine", false).status, "quarantined");
    EXPECT_EQ(audit.projectQuarantine("revalidate", true).status, "revalidated_quarantine_ready");
    // A failed revalidation is an ordinary result that keeps the quarantine, whereas a release
    // without revalidation throws.
    EXPECT_EQ(audit.projectQuarantine("revalidate", false).status, "revalidation_failed_quarantine_preserved");
    EXPECT_EQ(audit.projectQuarantine("release", true).status, "released_inactive");
    EXPECT_THROW_CASE((void)audit.projectQuarantine("release", false), AuditError::releaseRequiresRevalidation);
    // The flag is true in this call and the next, so the word alone causes the refusal. Unknown
    // words share the error of an unvalidated release.
    EXPECT_THROW_CASE((void)audit.projectQuarantine("Release", true), AuditError::releaseRequiresRevalidation);
    EXPECT_THROW_CASE((void)audit.projectQuarantine("delete", true), AuditError::releaseRequiresRevalidation);
}

// Correlation rows: terminal, unique, strictly rising.
TEST(NativeResidualOperationsAuditRuntime, CorrelationIntegrity) {
    // The three ids are derived from n, so rows with different numbers share none of them, and a
    // test can break one rule at a time.
    const auto row = [](int n, std::int64_t sequence, bool terminal = true) {
        const std::string id = std::to_string(n);
        return NativeResidualCorrelationRow{"e" + id, "i" + id, "r" + id, sequence, terminal};
    };
    EXPECT_EQ(audit.correlationIntegrity({}), Integrity::valid);
    EXPECT_EQ(audit.correlationIntegrity({row(1, 1), row(2, 2), row(3, 3)}), Integrity::valid);
    // An equal sequence is already corrupt; the next one has to be greater.
    EXPECT_EQ(audit.correlationIntegrity({row(1, 1), row(2, 1)}), Integrity::corrupt);
    EXPECT_EQ(audit.correlationIntegrity({row(1, 1), row(2, 2, false)}), Integrity::orphan);
    // Sequences start at 1, so 0 is corrupt even in a single row.
    EXPECT_EQ(audit.correlationIntegrity({row(1, 0)}), Integrity::corrupt);
    NativeResidualCorrelationRow repeatedRun = row(2, 1);
    // This row repeats the run id and also the sequence 1 of the row before it. The answer is
    // duplicate, so repeated ids are reported ahead of a sequence that does not rise.
    repeatedRun.runID = "r1";
    EXPECT_EQ(audit.correlationIntegrity({row(1, 1), repeatedRun}), Integrity::duplicate);
    NativeResidualCorrelationRow badEvent = row(2, 2);
    // The sequence rises properly here, so the forbidden character in the event id alone makes the
    // table corrupt.
    badEvent.eventID = "e#";
    EXPECT_EQ(audit.correlationIntegrity({row(1, 1), badEvent}), Integrity::corrupt);

    for (const auto value : {Integrity::valid, Integrity::duplicate, Integrity::corrupt, Integrity::orphan}) {
        // Each value must survive the way to its text and back; the lookup below is
        // case-sensitive.
        EXPECT_EQ(correlationIntegrity(rawValue(value)), value);
    }
    EXPECT_EQ(correlationIntegrity("Valid"), std::nullopt);
}

} // namespace
} // namespace tavrix
