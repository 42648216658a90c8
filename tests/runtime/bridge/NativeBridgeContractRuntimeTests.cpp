#include "fakes/FakeClock.hpp"
#include "runtime/bridge/NativeBridgeContractRuntime.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using BridgeFailure = NativeBridgeContractError;
using BridgeReport = NativeBridgeContractReport;

constexpr const char* bridgeFirstAction = "ACT_BRIDGE_NATIVE_PROVIDER_EXECUTION";

class BridgeContractTest : public test::SandboxTest {
  protected:
    fs::path bridgeData() const { return sandbox.work() / "bridge"; }
    fs::path bridgeReportsFile() const { return bridgeData() / "native-bridge-contract-reports.json"; }
    NativeBridgeContractRuntime bridgeRuntime() const { return NativeBridgeContractRuntime(bridgeData(), clock); }
    NativeBridgeContractResponse bridgeRun(const std::optional<std::string>& signature = std::nullopt) const {
        return bridgeRuntime().run(bridgeFirstAction, true, signature, false, "req-1", "corr-1");
    }
    test::FakeClock clock{*iso8601::parse("2026-03-01T09:30:00Z")};
};

// The report a run makes, with a fixed identifier.
BridgeReport bridgeStoredReport(std::string id) {
    BridgeReport report;
    report.schema = std::string(BridgeReport::currentSchema);
    report.report_id = std::move(id);
    report.action_id = bridgeFirstAction;
    report.status = "blocked";
    report.policy_decision = "blocked";
    report.reason = "native_provider_execution_adapter_unavailable";
    report.explicit_user_confirmed = true;
    report.created_at = "2026-03-01T09:30:00Z";
    report.request_id = "req-1";
    report.correlation_id = "corr-1";
    report.remember_approval_requested = false;
    report.execution_state = "blocked";
    report.postcondition_status = "not_observed_no_effect";
    report.receipt_digest = NativeBridgeContractRuntime::receiptDigest(report);
    return report;
}

std::string bridgeReportsText(const std::vector<nlohmann::json>& reports) {
    return PlatformJSON::compactSorted(nlohmann::json{{"reports", reports}});
}

// The fixed answers: two manifest cards with every flag false and no other member, an empty
// permission packet, a revoke receipt that repeats the identifier; none touches a file.
TEST_F(BridgeContractTest, FixedAnswersTouchNothing) {
    const auto runtime = bridgeRuntime();
    const auto manifest = runtime.manifest();
    EXPECT_EQ(manifest, runtime.manifest());
    EXPECT_EQ(manifest.operation, "bridge.manifest");
    EXPECT_EQ(manifest.status, "bridge_manifest_reported");
    EXPECT_EQ(manifest.claim_boundary, "local contract receipt; not provider or human outcome proof");
    ASSERT_TRUE(manifest.manifest);
    ASSERT_EQ(manifest.manifest->cards.size(), 2u);
    EXPECT_EQ(manifest.manifest->cards[0].card, "공급자 실행 준비 상태 확인");
    EXPECT_EQ(manifest.manifest->cards[1].card, "Pellix 문서 검토 실행 조건 확인");
    for (const auto& card : manifest.manifest->cards) {
        EXPECT_FALSE(card.script_exists || card.permission_persistable || card.pre_approved_append_only);
    }
    EXPECT_FALSE(manifest.permissions || manifest.reports || manifest.report || manifest.revoke);
    const auto encoded = manifest.encode();
    for (const char* key : {"permissions", "reports", "report", "revoke"})
        EXPECT_FALSE(encoded.contains(key)) << key;
    EXPECT_EQ(NativeBridgeContractResponse::fromJSON(encoded), manifest);

    const auto permissions = runtime.permissions();
    EXPECT_EQ(permissions, runtime.permissions());
    EXPECT_EQ(permissions.permissions->encode(), (nlohmann::json{{"permissions", nlohmann::json::array()},
                                                                 {"permission_state_status", "healthy"},
                                                                 {"persistence", "never"}}));

    const auto revoked = runtime.revoke("perm-1");
    EXPECT_EQ(revoked, runtime.revoke("perm-1"));
    EXPECT_EQ(revoked.status, "bridge_permission_not_found_no_effect");
    EXPECT_EQ(revoked.revoke->permission_id, "perm-1");
    EXPECT_FALSE(fs::exists(bridgeData()));

    auto withNullReport = permissions.encode();
    withNullReport["report"] = nullptr;
    EXPECT_FALSE(NativeBridgeContractResponse::fromJSON(withNullReport).report);
    EXPECT_EQ(bridgeContractOperationNamed("bridge.permissions.revoke"), NativeBridgeContractOperation::revoke);
    EXPECT_FALSE(bridgeContractOperationNamed("BRIDGE.RUN"));
}

// Argument checks come first, in their order, and open nothing.
TEST_F(BridgeContractTest, RefusedArgumentsCreateNothing) {
    const auto runtime = bridgeRuntime();
    const std::string upperSignature(64, 'A');
    EXPECT_THROW_CASE((void)runtime.run("ACT_UNKNOWN", false, std::nullopt, false, "req-1", "corr-1"),
                      BridgeFailure::unknownAction);
    EXPECT_THROW_CASE(
        (void)runtime.run("act_bridge_native_provider_execution", true, std::nullopt, false, "req-1", "corr-1"),
        BridgeFailure::unknownAction);
    EXPECT_THROW_CASE((void)runtime.run(bridgeFirstAction, false, std::nullopt, false, "req-1", "corr-1"),
                      BridgeFailure::explicitConfirmationRequired);
    EXPECT_THROW_CASE((void)runtime.run(bridgeFirstAction, true, upperSignature, false, "req-1", "corr-1"),
                      BridgeFailure::invalidIdentifier);
    EXPECT_THROW_CASE((void)runtime.run(bridgeFirstAction, true, std::nullopt, false, std::string(129, 'r'), "corr-1"),
                      BridgeFailure::invalidIdentifier);
    EXPECT_THROW_CASE((void)runtime.run(".action", true, std::nullopt, false, "req-1", "corr-1"),
                      BridgeFailure::invalidIdentifier);
    EXPECT_THROW_CASE((void)runtime.reports(0), BridgeFailure::invalidLimit);
    EXPECT_THROW_CASE((void)runtime.reports(101), BridgeFailure::invalidLimit);
    EXPECT_THROW_CASE((void)runtime.report(std::string(129, 'b')), BridgeFailure::invalidIdentifier);
    EXPECT_THROW_CASE((void)runtime.revoke("-perm"), BridgeFailure::invalidIdentifier);
    EXPECT_FALSE(fs::exists(bridgeData()));

    EXPECT_TRUE(runtime.reports(1).reports->empty());
    EXPECT_EQ(test::fileMode(bridgeData()), 0700u);
}

// The first run makes D (0700) and the reports file (0600) with one blocked report whose digest
// recomputes; a second run appends; listing is newest first.
TEST_F(BridgeContractTest, RunRecordsBlockedReports) {
    const auto first = bridgeRun();
    ASSERT_TRUE(first.report);
    EXPECT_EQ(first.status, "bridge_run_blocked");
    EXPECT_TRUE(matchesAnchored("^bridge-[0-9a-f-]{36}$", first.report->report_id));
    EXPECT_EQ(first.report->created_at, "2026-03-01T09:30:00Z");
    EXPECT_EQ(first.report->receipt_digest, NativeBridgeContractRuntime::receiptDigest(*first.report));
    EXPECT_EQ(test::fileMode(bridgeData()), 0700u);
    EXPECT_EQ(test::fileMode(bridgeReportsFile()), 0600u);
    const auto stored = nlohmann::json::parse(test::readFile(bridgeReportsFile()));
    ASSERT_EQ(stored["reports"].size(), 1u);
    EXPECT_FALSE(stored["reports"][0].contains("expected_permission_scope_signature"));
    EXPECT_EQ(test::readFile(bridgeReportsFile()), bridgeReportsText({first.report->encode()}));

    const auto second = bridgeRun(std::string(64, 'a'));
    EXPECT_NE(second.report->report_id, first.report->report_id);
    EXPECT_EQ(second.report->expected_permission_scope_signature, std::string(64, 'a'));
    const auto listed = bridgeRuntime().reports(100);
    ASSERT_EQ(listed.reports->size(), 2u);
    EXPECT_EQ((*listed.reports)[0], *second.report);
    EXPECT_EQ((*listed.reports)[1], *first.report);
    EXPECT_EQ(bridgeRuntime().report(first.report->report_id).report, first.report);
    EXPECT_THROW_CASE((void)bridgeRuntime().report("bridge-none"), BridgeFailure::unknownReport);
    EXPECT_EQ(NativeBridgeContractRuntime(sandbox.work() / "d").verbRoot(),
              sandbox.work() / "d" / "state" / "verb-ledgers");
}

// A stored report is verified on every load: the known digest is found, an edited field, a file
// that does not decode and a linked file make every listing fail.
TEST_F(BridgeContractTest, StoredReportsAreVerified) {
    const auto report = bridgeStoredReport("bridge-00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(report.receipt_digest, "d34bb3c593ee718dc17d6f55da3fa8cc913af6822d9ce57966524607241bb7d3");
    test::makeDirectory(bridgeData());
    test::writeFile(bridgeReportsFile(), bridgeReportsText({report.encode()}));
    EXPECT_EQ(bridgeRuntime().report(report.report_id).report, report);

    BridgeReport earlier;
    earlier.schema = std::string(BridgeReport::earlierSchema);
    earlier.report_id = "bridge-earlier";
    earlier.action_id = bridgeFirstAction;
    earlier.status = earlier.policy_decision = "blocked";
    earlier.reason = "native_provider_execution_adapter_unavailable";
    earlier.explicit_user_confirmed = true;
    earlier.created_at = "2026-03-01T09:30:00Z";
    earlier.receipt_digest = NativeBridgeContractRuntime::receiptDigest(earlier);
    test::writeFile(bridgeReportsFile(), bridgeReportsText({earlier.encode(), report.encode()}));
    EXPECT_EQ(bridgeRuntime().reports(5).reports->size(), 2u);

    auto edited = report.encode();
    edited["execution_state"] = "executed";
    auto signed_ = report.encode();
    signed_["expected_permission_scope_signature"] = std::string(64, 'a');
    auto otherStatus = report.encode();
    otherStatus["status"] = "allowed";
    auto noRequest = report.encode();
    noRequest.erase("request_id");
    for (const auto& [label, stored, expected] :
         {std::tuple{"edited execution state", bridgeReportsText({edited}), BridgeFailure::storedReceiptInvalid},
          {"signature added", bridgeReportsText({signed_}), BridgeFailure::storedReceiptInvalid},
          {"status", bridgeReportsText({otherStatus}), BridgeFailure::storedReceiptInvalid},
          {"no request id", bridgeReportsText({noRequest}), BridgeFailure::storedReceiptInvalid},
          {"empty", std::string(), BridgeFailure::durabilityFailure},
          {"empty object", std::string("{}"), BridgeFailure::durabilityFailure},
          {"not JSON", std::string("{\"reports\":["), BridgeFailure::durabilityFailure},
          {"nested 100,000 deep", "{\"reports\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
           BridgeFailure::durabilityFailure}}) {
        SCOPED_TRACE(label);
        test::writeFile(bridgeReportsFile(), stored);
        EXPECT_THROW_CASE((void)bridgeRuntime().reports(10), expected);
        EXPECT_THROW_CASE((void)bridgeRun(), expected);
        EXPECT_EQ(test::readFile(bridgeReportsFile()), stored);
    }

    const fs::path target = sandbox.work() / "target.json";
    test::writeFile(target, bridgeReportsText({report.encode()}));
    fs::remove(bridgeReportsFile());
    fs::create_symlink(target, bridgeReportsFile());
    EXPECT_THROW_CASE((void)bridgeRuntime().reports(10), BridgeFailure::unsafeFilesystem);
    EXPECT_THROW_CASE((void)bridgeRun(), BridgeFailure::unsafeFilesystem);
}

// A run that fails at any system call reports a typed error and leaves the old file and no
// temporary; only a failed folder flush leaves the new file in place.
TEST_F(BridgeContractTest, FailedRunKeepsTheOldFile) {
    const std::string before = bridgeReportsText({bridgeStoredReport("bridge-old").encode()});
    test::makeDirectory(bridgeData());
    test::writeFile(bridgeReportsFile(), before);
    test::forEachInjectedFault<BridgeFailure>(
        {BridgeFailure::unsafeFilesystem, BridgeFailure::durabilityFailure}, [&] { (void)bridgeRun(); },
        [&](bool threw) {
            // A failure while tidying a killed run's temporaries is ridden out.
            const auto stored = bridgeRuntime().reports(10).reports->size();
            if (!threw || test::readFile(bridgeReportsFile()) != before) {
                EXPECT_EQ(stored, 2u);
            }
            for (const auto& entry : fs::directory_iterator(bridgeData())) {
                EXPECT_FALSE(entry.path().filename().native().ends_with(".tmp")) << entry.path();
            }
            test::writeFile(bridgeReportsFile(), before);
        });
    EXPECT_EQ(bridgeRuntime().reports(10).reports->size(), 2u);
}

// One runtime remembers the file it verified or wrote and still sees every change: a report
// another runtime added is listed, an edited report (also one edited in place with its times put
// back) fails listings and runs until restored, and what it writes is the whole document's
// canonical encoding.
TEST_F(BridgeContractTest, RememberedReportsSeeEveryChange) {
    const NativeBridgeContractRuntime runtime = bridgeRuntime();
    const auto first = runtime.run(bridgeFirstAction, true, std::nullopt, false, "req-1", "corr-1");
    const auto second = bridgeRun();
    EXPECT_EQ(runtime.reports(10).reports->size(), 2u);
    const std::string stored = test::readFile(bridgeReportsFile());
    std::string edited = stored;
    edited.replace(edited.find("native_provider_execution_adapter_unavailable"), 6, "edited");
    test::writeFile(bridgeReportsFile(), edited);
    EXPECT_THROW_CASE((void)runtime.reports(10), BridgeFailure::storedReceiptInvalid);
    EXPECT_THROW_CASE((void)runtime.run(bridgeFirstAction, true, std::nullopt, false, "req-2", "corr-2"),
                      BridgeFailure::storedReceiptInvalid);
    EXPECT_EQ(test::readFile(bridgeReportsFile()), edited);
    test::writeFile(bridgeReportsFile(), stored);
    const auto third = runtime.run(bridgeFirstAction, true, std::nullopt, false, "req-3", "corr-3");
    const auto listed = bridgeRuntime().reports(10).reports;
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0], *third.report);
    EXPECT_EQ((*listed)[2], *first.report);
    std::vector<nlohmann::json> encoded;
    for (auto each = listed->rbegin(); each != listed->rend(); ++each)
        encoded.push_back(each->encode());
    EXPECT_EQ(test::readFile(bridgeReportsFile()), bridgeReportsText(encoded));
    EXPECT_EQ(runtime.report(second.report->report_id).report, second.report);
    // Edited in place, same size, its times put back: the change time tells; refused, nothing written.
    test::editInPlaceKeepingTimes(bridgeReportsFile(), "adapter_unavailable", "adapter_unavailablX");
    const std::string inPlace = test::readFile(bridgeReportsFile());
    EXPECT_THROW_CASE((void)runtime.reports(10), BridgeFailure::storedReceiptInvalid);
    EXPECT_THROW_CASE((void)runtime.run(bridgeFirstAction, true, std::nullopt, false, "req-4", "corr-4"),
                      BridgeFailure::storedReceiptInvalid);
    EXPECT_EQ(test::readFile(bridgeReportsFile()), inPlace);
}

// A run killed at any system call leaves the old file or the new one; the next run succeeds,
// takes away the killed run's temporary and every report verifies.
TEST_F(BridgeContractTest, KilledRunLeavesNoTemporary) {
    const int kills = test::forEachKilledCall(
        [&] {
            test::removeTree(bridgeData());
            (void)bridgeRun();
        },
        [&] { (void)bridgeRun(); },
        [&] {
            const auto next = bridgeRun();
            const auto stored = bridgeRuntime().reports(10).reports;
            EXPECT_GE(stored->size(), 2u);
            EXPECT_LE(stored->size(), 3u);
            EXPECT_EQ(stored->front(), *next.report);
            for (const auto& entry : fs::directory_iterator(bridgeData())) {
                EXPECT_FALSE(entry.path().filename().native().ends_with(".tmp")) << entry.path();
            }
        });
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 0);
    }
}

// Two processes making 200 runs each keep all 400 reports: a run holds the reports' lock file
// from its load until its file is in place. A run that gives up at the lock's deadline
// (durabilityFailure, nothing stored) is asked again, as a caller would.
TEST_F(BridgeContractTest, TwoProcessesKeepEveryReport) {
    (void)bridgeRun();
    fs::remove(bridgeReportsFile());
    test::runInChildProcesses(2, [&](int) {
        for (int i = 0; i < 200;) {
            try {
                (void)bridgeRun();
                ++i;
            } catch (const Error<BridgeFailure>& error) {
                if (error.code() != BridgeFailure::durabilityFailure) throw;
            }
        }
        return true;
    });
    const auto document = nlohmann::json::parse(test::readFile(bridgeReportsFile()));
    EXPECT_EQ(document["reports"].size(), 400u);
    EXPECT_EQ(bridgeRuntime().reports(100).reports->size(), 100u); // every stored report verifies
}

// A reports file that is a hard link to an outside file, another user's, 3 GiB or a FIFO is
// refused with the store's own error by listings and runs, and the planted file stays as it was.
TEST_F(BridgeContractTest, PlantedReportsFilesAreRefused) {
    (void)bridgeRun();
    const std::string valid = test::readFile(bridgeReportsFile());
    for (const test::PlantRow& row : test::plantRows()) {
        SCOPED_TRACE(row.label);
        if (test::leftOutUnlessRoot(row)) continue;
        const fs::path watched = test::plant(row.plant, bridgeReportsFile(), sandbox.work(), valid);
        const test::FileSnapshot before = test::snapshotOf(watched);
        const BridgeFailure expected =
            row.plant == test::Plant::sparse3GiB ? BridgeFailure::durabilityFailure : BridgeFailure::unsafeFilesystem;
        EXPECT_THROW_CASE((void)bridgeRuntime().reports(10), expected);
        EXPECT_THROW_CASE((void)bridgeRun(), expected);
        EXPECT_EQ(test::snapshotOf(watched), before);
        fs::remove(bridgeReportsFile());
    }
}

// With no data location the runtime keeps its files under the user's own data root, never
// under the test data root.
TEST_F(BridgeContractTest, DefaultFoldersLieUnderTheUserRoot) {
    const NativeBridgeContractRuntime runtime(std::nullopt, clock);
    const auto user = NativeRuntimeDataRoot::userTavrixRoot();
    EXPECT_EQ(runtime.root(), user / "native-bridge-contract");
    EXPECT_EQ(runtime.verbRoot(), user / "state" / "verb-ledgers");
    const char* testRoot = std::getenv("TAVRIX_TEST_DATA_ROOT");
    ASSERT_NE(testRoot, nullptr);
    EXPECT_NE(runtime.root().native().rfind(fs::path(testRoot).native(), 0), 0U);
    EXPECT_NE(runtime.root().native().rfind(fs::weakly_canonical(testRoot).native(), 0), 0U);
}

} // namespace
} // namespace tavrix
