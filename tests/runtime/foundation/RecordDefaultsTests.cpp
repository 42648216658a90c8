// Fixed starting values of runtime records and runtimes: a type made without explicit
// arguments (or with only those it cannot do without) states its schema id, its negative
// claims and its claim boundary, and a runtime starts from an empty state. Records whose
// fixed values are constants of the type keep them when decoded from edited input.
//
// One row per type; a type that lands later adds its row here.
#include "runtime/bootstrap/NativeBootstrapObservationStore.hpp"
#include "runtime/bootstrap/NativeBootstrapPersistenceState.hpp"
#include "runtime/broker/NativePrivacySession.hpp"
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/broker/NativeTaskControlRuntime.hpp"
#include "runtime/broker/NativeTaskExecutionApprovalAuthorityRuntime.hpp"
#include "runtime/broker/NativeTaskExecutionBrokerRuntime.hpp"
#include "runtime/broker/NativeTaskExecutionPolicyPreparationRuntime.hpp"
#include "runtime/controlplane/NativeControlPlaneInitialization.hpp"
#include "runtime/foundation/NativeImplementationTag.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/studio/NativeStudioTaskCoordinator.hpp"
#include "runtime/studio/NativeStudioTaskRecord.hpp"
#include "runtime/transfer/NativeManualTransferBundle.hpp"
#include "support/TestSandbox.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {
namespace {

// Pairs each type's label with a check that builds the type and compares its starting values, and
// keeps all the pairs in one table that feeds two tests. One test runs every check under a trace
// naming its row; the other runs none and compares the labels of subsystems 1 and 2 with a
// hand-written set. Rows that need a process driver or a finished task get them from the two
// helpers ahead of the table. The implementation tag test stands apart and uses neither. Labels
// are views of string literals, so they stay valid for the whole run.
struct DefaultsRow {
    std::string_view type;
    int subsystem;
    std::function<void()> check;
};

// Each call makes a new driver with an empty path list, so no two rows share one. The rows that
// take it only read the state their object starts with.
std::shared_ptr<NativeTaskExecutionProcessDriver> idleDriver() {
    return std::make_shared<NativeSystemTaskExecutionProcessDriver>(std::vector<std::filesystem::path>{});
}

// Goes from created through running to succeeded, taking the record that each transition returns.
// The 64 letters "a" have the form of a SHA-256 hex digest without being the digest of any real
// result.
NativeTaskControlRecord finishedTask() {
    auto record = NativeTaskControlRuntime::create("task-001", NativeTaskControlPolicy{600, 1});
    record = NativeTaskControlRuntime::transition(record, NativeTaskControlState::running);
    return NativeTaskControlRuntime::transition(record, NativeTaskControlState::succeeded, std::string(64, 'a'));
}

// Built once, on the first call, and shared by reference. The checks capture nothing and build
// their objects only when run, so reading the labels alone constructs none of the listed types.
const std::vector<DefaultsRow>& defaultsTable() {
    static const std::vector<DefaultsRow> rows{
        {"NativeBootstrapObservationStore", 1,
         [] {
             const NativeBootstrapObservationStore store("/nonexistent-observations");
             EXPECT_EQ(store.name, "bootstrap-observation.json");
         }},
        {"NativeBootstrapPersistenceState", 1,
         [] {
             const NativeBootstrapPersistenceState state;
             // The Korean text means "not saved yet" and agrees with the empty lastSavedAt below.
             // The comparison is exact, so rewording the message means changing this row too.
             EXPECT_EQ(state.message, "아직 저장하지 않음");
             EXPECT_FALSE(state.lastSavedAt.has_value());
         }},
        {"NativeManualTransfer.Receipt", 1,
         [] {
             const NativeManualTransfer::Receipt receipt;
             EXPECT_EQ(receipt.status, "verified_local_copy");
             EXPECT_FALSE(receipt.networkCalled);
             EXPECT_FALSE(receipt.sourceMutated);
         }},
        {"NativeControlPlaneInitialization.Inspection", 1,
         [] {
             const NativeControlPlaneInitialization::Inspection inspection;
             // Both fields start with words for "not done", so an inspection that nobody filled in
             // does not read as a success.
             EXPECT_EQ(inspection.hostReceipt, "not_collected");
             EXPECT_EQ(inspection.providerOutcome, "not_evaluated");
         }},
        {"NativeControlPlaneInitialization.Receipt", 1,
         [] {
             const NativeControlPlaneInitialization::Receipt receipt;
             EXPECT_FALSE(receipt.hostChanged);
             EXPECT_FALSE(receipt.providerDispatched);
         }},
        {"NativeTaskExecutionBrokerRuntime", 2,
         [] {
             const NativeTaskExecutionBrokerRuntime broker(idleDriver());
             EXPECT_TRUE(broker.entries().empty());
             EXPECT_TRUE(broker.idempotency().empty());
         }},
        {"NativeTaskExecutionApprovalAuthorityRuntime", 2,
         [] {
             const NativeTaskExecutionApprovalAuthorityRuntime authority;
             EXPECT_EQ(authority.ledgerName(), "approval-ledger.json");
             EXPECT_TRUE(authority.pending().empty());
         }},
        {"NativePrivacySession", 2,
         [] {
             const NativePrivacySession session({}, 1000, 60);
             EXPECT_EQ(session.usedChars(), 0);
             EXPECT_FALSE(session.closed());
             EXPECT_TRUE(session.valueToToken().empty());
             EXPECT_TRUE(session.tokenToValue().empty());
         }},
        {"NativeTaskExecutionPolicyPreparationRuntime", 2,
         [] {
             // Declared before the preparation runtime built on it, so it is destroyed after it.
             NativeTaskExecutionBrokerRuntime broker(idleDriver());
             const NativeTaskExecutionPolicyPreparationRuntime preparation(broker);
             EXPECT_EQ(preparation.preparationCount(), 0u);
         }},
        {"NativeTaskAssessmentReceipt", 2,
         [] {
             const NativeTaskAssessmentReceipt made;
             EXPECT_FALSE(made.resultRewritten);
             EXPECT_FALSE(made.sidecarRemovable);

             nlohmann::json edited =
                 NativeTaskControlRuntime::assess(finishedTask(), "approved", "reason.ok", "key-001");
             // The edit sets the opposite of the fixed value; with false, a decoder that did read
             // the field would pass as well. Indexing also adds the key if it is absent, so the
             // edit takes effect either way.
             edited["resultRewritten"] = true;
             edited["sidecarRemovable"] = true;
             const auto decoded = edited.get<NativeTaskAssessmentReceipt>();
             EXPECT_FALSE(decoded.resultRewritten);
             EXPECT_FALSE(decoded.sidecarRemovable);
             // Encoding again shows that the key is written out as false. If it were left out,
             // indexing would give null, which is not equal to false, and the check would fail.
             EXPECT_EQ(nlohmann::json(decoded)["resultRewritten"], false);
             EXPECT_EQ(nlohmann::json(decoded)["sidecarRemovable"], false);
         }},
        {"NativeTaskSafeProjection", 2,
         [] {
             const NativeTaskSafeProjection made;
             EXPECT_FALSE(made.sidecarRemovable);

             nlohmann::json edited = NativeTaskControlRuntime::project(finishedTask(), true);
             edited["sidecarRemovable"] = true;
             const auto decoded = edited.get<NativeTaskSafeProjection>();
             EXPECT_FALSE(decoded.sidecarRemovable);
             EXPECT_EQ(nlohmann::json(decoded)["sidecarRemovable"], false);
         }},
        {"NativeStudioTaskCoordinator", 4,
         [] {
             // Two of the arguments are null, so construction and unresolvedTaskIDs must work
             // without them.
             const NativeStudioTaskCoordinator coordinator(
                 nullptr, idleDriver(), NativePrivacyPolicyStore(), NativeStudioLocalLLMContractStore(), nullptr,
                 NativeStudioAttemptReservationStore(), {}, NativeTaskExecutionLimits{120, 16384, 16384}, 1, 1);
             EXPECT_TRUE(coordinator.unresolvedTaskIDs().empty());
         }},
        {"NativeStudioTaskRecord", 4,
         [] {
             const NativeStudioTaskRecord record;
             EXPECT_FALSE(record.localReceipt.has_value());
             EXPECT_FALSE(record.tokenUsage.has_value());
             EXPECT_FALSE(record.receipt.has_value());
         }},
    };
    return rows;
}

// Every listed type starts from its fixed defaults, and decoding never overrides a fixed value.
TEST(RecordDefaults, EveryTypeStartsFromItsFixedDefaults) {
    for (const auto& row : defaultsTable()) {
        // The trace lasts for one iteration and marks any failure inside the check, for example
        // "NativePrivacySession (subsystem 2)". A failed expectation lets later rows run, but an
        // exception leaving a check ends the loop.
        SCOPED_TRACE(std::string(row.type) + " (subsystem " + std::to_string(row.subsystem) + ")");
        row.check();
    }
}

// The table has a row for every type of the runtime foundation and the broker that has
// fixed defaults, and for no other type of those two subsystems.
TEST(RecordDefaults, CoversEveryFoundationAndBrokerType) {
    // Kept by hand, apart from the table: five names of subsystem 1, then six of subsystem 2.
    // Adding, removing or renaming such a row fails the test until this list follows.
    const std::set<std::string_view> expected{"NativeBootstrapObservationStore",
                                              "NativeBootstrapPersistenceState",
                                              "NativeManualTransfer.Receipt",
                                              "NativeControlPlaneInitialization.Inspection",
                                              "NativeControlPlaneInitialization.Receipt",
                                              "NativeTaskExecutionBrokerRuntime",
                                              "NativeTaskExecutionApprovalAuthorityRuntime",
                                              "NativePrivacySession",
                                              "NativeTaskExecutionPolicyPreparationRuntime",
                                              "NativeTaskAssessmentReceipt",
                                              "NativeTaskSafeProjection"};
    std::set<std::string_view> listed;
    for (const auto& row : defaultsTable()) {
        // Rows of subsystem 4 are passed over, so adding one there needs no change to the expected
        // set.
        if (row.subsystem <= 2) {
            // A set drops duplicates silently, so the result of the insert is what reveals a type
            // listed twice.
            EXPECT_TRUE(listed.insert(row.type).second) << "listed twice: " << row.type;
        }
    }
    // Both sides are sorted sets, so the order of the rows in the table does not matter.
    EXPECT_EQ(listed, expected);
}

// The implementation tag is one short lower-case snake_case token and never looks like a
// privacy token.
TEST(RecordDefaults, NativeImplementationTagIsOneShortSnakeCaseToken) {
    const std::string tag(nativeImplementationTag);
    // "a1_b2" matches; "_a", "a_", "a__b" and "A" do not, nor does a tag with a line feed at its
    // end.
    EXPECT_TRUE(matchesAnchored("^[a-z][a-z0-9]*(_[a-z0-9]+)*$", tag)) << tag;
    // The pattern sets no limit on length, so it is checked here: 32 characters pass, 33 fail.
    EXPECT_LE(tag.size(), 32u);
    // Searched for anywhere in the tag, not just at its start: "x_tavrix_1" fits the pattern but
    // fails here, while "tavrix" alone passes.
    EXPECT_EQ(tag.find("tavrix_"), std::string::npos);
}

} // namespace
} // namespace tavrix
