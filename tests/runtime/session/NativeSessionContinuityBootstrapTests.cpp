// The start-up bootstrap: admission, the two roads, restore outcomes, stale tasks, final states,
// checks, receipts, reproducibility, and a bootstrap failing at every system call.
#include "runtime/json/PlatformJSON.hpp"
#include "support/FaultLoop.hpp"
#include "support/session/SessionContinuityTesting.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using JSON = nlohmann::json;
using Failure = NativeSessionContinuityBootstrapError;
using Runtime = NativeSessionContinuityBootstrapRuntime;
using State = NativeBootstrapState;
using Event = NativeProvenanceEvent;

constexpr const char* corr = "bootstrap:0d6c2a4e-8f51-4b8e-9a77-1c3f5e2d9b10";

class BootstrapTest : public test::SessionContinuityTest {
  protected:
    void plantSnapshot(NativeSessionSnapshot snapshot) {
        snapshot.integrity_digest = Runtime::unsignedDigest(snapshot);
        fs::create_directories(root);
        test::writeFile(snapshotPath(), PlatformJSON::compactSorted(JSON(snapshot)));
    }
};

// All facts good and no snapshot: every identifier in its drawing order, the full trace, the
// safe default saved, two receipts, and no temporary file.
TEST_F(BootstrapTest, FirstStartOpensTheSafeDefault) {
    const auto result = runtime.bootstrap(corr, goodReadiness());
    EXPECT_EQ(result.session_id, "session-1");
    EXPECT_EQ(result.previous_session_id, std::nullopt);
    const std::vector<State> trace{State::cold_start,          State::authority_acquired, State::snapshot_validated,
                                   State::shell_usable_cached, State::checking,           State::ready};
    EXPECT_EQ(result.state_trace, trace);
    EXPECT_EQ(result.final_state, State::ready);
    EXPECT_EQ(result.restore_status, "safe_default");
    EXPECT_EQ(result.restored_snapshot, std::nullopt);
    EXPECT_EQ(result.resume_receipt.receipt_id, "resume-4");
    EXPECT_EQ(result.resume_receipt.restore_state, "missing");
    EXPECT_EQ(result.resume_receipt.reason_code, "snapshot_missing");
    EXPECT_EQ(result.resume_receipt.snapshot_digest, std::nullopt);

    const auto& report = result.bootstrap_report;
    EXPECT_EQ(report.bootstrap_id, "boot-10");
    EXPECT_EQ(report.platform, "linux");
    EXPECT_EQ(report.state_trace, trace);
    ASSERT_EQ(report.checks.size(), 5u);
    const std::vector<std::pair<std::string, std::string>> checks{{"data-5", "local_data_writable"},
                                                                  {"ledger-6", "ledger_integrity"},
                                                                  {"sdk-7", "sdk_authority"},
                                                                  {"provider-8", "provider_detection"},
                                                                  {"update-9", "update_check"}};
    for (std::size_t i = 0; i < checks.size(); ++i) {
        SCOPED_TRACE(checks[i].first);
        EXPECT_EQ(report.checks[i].check_id, checks[i].first);
        EXPECT_EQ(report.checks[i].kind, checks[i].second);
        EXPECT_EQ(report.checks[i].status, "passed");
        EXPECT_EQ(report.checks[i].blocking, i == 0);
        EXPECT_EQ(report.checks[i].observed_at, test::fixedNow);
    }

    ASSERT_EQ(result.receipts.size(), 2u);
    EXPECT_EQ(result.provenance_records, result.receipts);
    const auto& opened = result.receipts[0];
    EXPECT_EQ(opened.record_id, "provenance-11");
    EXPECT_EQ(opened.event_type, Event::sessionOpened);
    EXPECT_EQ(opened.evidence_refs, std::vector<std::string>{"resume-4"});
    EXPECT_EQ(opened.decision_summary.claim, "safe_default_scene_opened");
    EXPECT_EQ(opened.decision_summary.selected_action, "open_safe_default");
    EXPECT_EQ(opened.decision_summary.uncertainty, "provider_detection_is_not_provider_effect");
    EXPECT_EQ(opened.parent_session_id, std::nullopt);
    const auto& completed = result.receipts[1];
    EXPECT_EQ(completed.record_id, "provenance-13");
    EXPECT_EQ(completed.event_type, Event::bootstrapCompleted);
    EXPECT_EQ(completed.evidence_refs, std::vector<std::string>{"boot-10"});
    EXPECT_EQ(completed.decision_summary.selected_action, "ready");
    EXPECT_EQ(completed.decision_summary.outcome, "state_ready");
    EXPECT_EQ(completed.decision_summary.uncertainty, "none");
    EXPECT_EQ(runtime.listReceipts(), result.receipts);

    const std::string stored = test::readFile(snapshotPath());
    EXPECT_NE(stored.find(R"("scene":"today")"), std::string::npos) << stored;
    EXPECT_NE(stored.find(R"("local_scene_id":"safe-default")"), std::string::npos) << stored;
    EXPECT_EQ(stored, PlatformJSON::compactSorted(JSON(result.session_snapshot)));
    EXPECT_EQ(result.session_index.last_snapshot_id, "session-1");
    EXPECT_EQ(result.session_index.last_snapshot_digest, result.session_snapshot.integrity_digest);
    EXPECT_EQ(names(), (std::set<std::string>{"session-continuity-snapshot.json", "session-continuity-index.json",
                                              "decision-provenance-ledger.jsonl", ".session-continuity.lock"}));
}

// Admission: the correlation id and the platform are checked before anything is touched.
TEST_F(BootstrapTest, AdmissionRefusesBeforeTouchingAnything) {
    const std::pair<std::string, std::string> refused[] = {
        {std::string(129, 'a'), "linux"},
        {"", "linux"},
        {".x", "linux"},
        {"-x", "linux"},
        {"a b", "linux"},
        {"a/b", "linux"},
        {corr, "MacOS"},
        {corr, "Linux"},
        {corr, ""},
    };
    for (const auto& [correlation, platform] : refused) {
        SCOPED_TRACE(correlation + " on " + platform);
        auto readiness = goodReadiness();
        readiness.platform = platform;
        EXPECT_THROW_CASE((void)runtime.bootstrap(correlation, readiness), Failure::invalidReceipt);
        EXPECT_FALSE(fs::exists(root));
        EXPECT_EQ(*counter, 0);
    }
    for (const char* platform : {"macos", "windows", "source_contract_fixture", "linux"}) {
        SCOPED_TRACE(platform);
        auto readiness = goodReadiness();
        readiness.platform = platform;
        EXPECT_EQ(runtime.bootstrap(std::string(128, 'a'), readiness).bootstrap_report.platform, platform);
    }
}

// Without authority the snapshot is not read or written; the root is made and both receipts land.
TEST_F(BootstrapTest, AuthorityUnavailableIsBlockedWithoutSnapshot) {
    plantSnapshot(snapshotWith({"t1"}));
    const std::string before = test::readFile(snapshotPath());
    auto readiness = goodReadiness();
    readiness.authority_available = false;
    const auto result = runtime.bootstrap(corr, readiness);
    EXPECT_EQ(result.state_trace, (std::vector<State>{State::cold_start, State::blocked}));
    EXPECT_EQ(result.restore_status, "safe_default");
    EXPECT_EQ(result.resume_receipt.restore_state, "missing");
    EXPECT_EQ(result.resume_receipt.reason_code, "authority_unavailable");
    EXPECT_EQ(result.previous_session_id, std::nullopt);
    EXPECT_EQ(test::readFile(snapshotPath()), before);
    EXPECT_FALSE(fs::exists(indexPath()));
    ASSERT_EQ(result.receipts.size(), 2u);
    EXPECT_EQ(result.receipts[0].event_type, Event::sessionOpened);
    EXPECT_EQ(result.receipts[1].evidence_refs, std::vector<std::string>{result.bootstrap_report.bootstrap_id});
    EXPECT_EQ(result.receipts[1].decision_summary.selected_action, "blocked");
    EXPECT_EQ(result.receipts[1].decision_summary.outcome, "state_blocked");
    EXPECT_EQ(runtime.listReceipts().size(), 2u);

    fs::remove_all(root);
    EXPECT_NO_THROW((void)runtime.bootstrap(corr, readiness));
    EXPECT_EQ(names(), (std::set<std::string>{"decision-provenance-ledger.jsonl", ".session-continuity.lock"}));
}

// The final state comes from the readiness alone, first match winning.
TEST_F(BootstrapTest, FinalStateFromReadiness) {
    using Change = std::function<void(NativeBootstrapReadiness&)>;
    const std::tuple<const char*, Change, State, std::string> rows[] = {
        {"not writable",
         [](auto& r) {
             r.local_data_writable = false;
             r.update_check_status = "failed";
         },
         State::blocked, "failed"},
        {"ledger unverified", [](auto& r) { r.ledger_integrity_verified = false; }, State::degraded, "passed"},
        {"sdk unverified", [](auto& r) { r.sdk_authority_verified = false; }, State::degraded, "passed"},
        {"update unavailable", [](auto& r) { r.update_check_status = "unavailable"; }, State::degraded, "unavailable"},
        {"update failed", [](auto& r) { r.update_check_status = "failed"; }, State::degraded, "failed"},
        {"update deferred", [](auto& r) { r.update_check_status = "deferred"; }, State::ready, "deferred"},
        {"update unknown", [](auto& r) { r.update_check_status = "Passed"; }, State::ready, "failed"},
        {"no provider", [](auto& r) { r.provider_detected = false; }, State::ready, "passed"},
    };
    for (const auto& [label, change, expected, updateStatus] : rows) {
        SCOPED_TRACE(label);
        auto readiness = goodReadiness();
        change(readiness);
        const auto result = runtime.bootstrap(corr, readiness);
        EXPECT_EQ(result.final_state, expected);
        EXPECT_EQ(result.state_trace.size(), 6u);
        EXPECT_EQ(result.state_trace.back(), expected);
        EXPECT_EQ(result.bootstrap_report.terminal_state, expected);
        EXPECT_EQ(result.bootstrap_report.checks[0].status, readiness.local_data_writable ? "passed" : "failed");
        EXPECT_EQ(result.bootstrap_report.checks[3].status, readiness.provider_detected ? "passed" : "deferred");
        EXPECT_EQ(result.bootstrap_report.checks[4].status, updateStatus);
        EXPECT_EQ(result.receipts[0].decision_summary.uncertainty,
                  readiness.provider_detected ? "provider_detection_is_not_provider_effect" : "provider_not_detected");
        EXPECT_EQ(result.receipts[1].decision_summary.uncertainty,
                  readiness.update_check_status == "deferred" ? "update_check_deferred" : "none");
    }
}

// A blocked run with authority saves nothing: the next start restores the last saved snapshot.
TEST_F(BootstrapTest, BlockedRunSavesNothing) {
    const auto first = runtime.bootstrap(corr, goodReadiness());
    const std::string saved = test::readFile(snapshotPath());
    auto readiness = goodReadiness();
    readiness.local_data_writable = false;
    const auto blocked = runtime.bootstrap(corr, readiness);
    EXPECT_EQ(blocked.final_state, State::blocked);
    EXPECT_EQ(test::readFile(snapshotPath()), saved);
    EXPECT_EQ(blocked.previous_session_id, first.session_id);
    EXPECT_EQ(blocked.session_index.last_snapshot_id, blocked.session_id);
    EXPECT_EQ(runtime.bootstrap(corr, goodReadiness()).previous_session_id, first.session_id);
    EXPECT_EQ(runtime.listReceipts().size(), 6u);
}

// Restore outcomes turn into restore statuses, reasons and events; a bad snapshot is replaced.
TEST_F(BootstrapTest, RestoreOutcomes) {
    auto good = snapshotWith({"t1"});
    good.integrity_digest = Runtime::unsignedDigest(good);
    std::string upper = good.integrity_digest;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto legacy = [&] {
        auto s = good;
        s.integrity_digest = Runtime::legacyUnsignedDigest(s);
        return s;
    }();
    const auto withJSON = [&](auto change) {
        JSON copy = good;
        change(copy);
        return PlatformJSON::compactSorted(copy);
    };
    const std::tuple<const char*, std::string, std::string, std::string, Event> rows[] = {
        {"future version", withJSON([](JSON& j) { j["schema_version"] = 2; }), "snapshot_future_schema_safe_default",
         "snapshot_future_schema", Event::snapshotRejected},
        {"wrong digest", withJSON([](JSON& j) { j["integrity_digest"] = std::string(64, '0'); }),
         "snapshot_corrupt_safe_default", "snapshot_digest_mismatch", Event::snapshotRejected},
        {"upper-case digest", withJSON([&](JSON& j) { j["integrity_digest"] = upper; }),
         "snapshot_corrupt_safe_default", "snapshot_digest_mismatch", Event::snapshotRejected},
        {"not JSON", "{", "snapshot_corrupt_safe_default", "snapshot_digest_mismatch", Event::snapshotRejected},
        {"valid", PlatformJSON::compactSorted(JSON(good)), "restored", "snapshot_valid", Event::sessionRestored},
        {"legacy signature", PlatformJSON::compactSorted(JSON(legacy)), "restored", "snapshot_valid",
         Event::sessionRestored},
    };
    for (const auto& [label, text, status, reason, event] : rows) {
        SCOPED_TRACE(label);
        fs::remove_all(root);
        fs::create_directories(root);
        test::writeFile(snapshotPath(), text);
        auto readiness = goodReadiness();
        readiness.available_task_ids = {"t1"};
        const auto result = runtime.bootstrap(corr, readiness);
        EXPECT_EQ(result.restore_status, status);
        EXPECT_EQ(result.resume_receipt.reason_code, reason);
        EXPECT_EQ(result.receipts[0].event_type, event);
        EXPECT_EQ(runtime.restoreSnapshot(), result.session_snapshot);
        if (status == "restored") {
            EXPECT_EQ(result.previous_session_id, "session-old");
            EXPECT_EQ(result.receipts[0].parent_session_id, "session-old");
            EXPECT_EQ(result.resume_receipt.snapshot_digest, good.integrity_digest);
            EXPECT_EQ(result.restored_snapshot->integrity_digest, good.integrity_digest);
            EXPECT_EQ(result.session_snapshot.scene, "studio");
            EXPECT_EQ(result.session_snapshot.selection_id, "sel-1");
            EXPECT_EQ(result.session_snapshot.last_event_cursor, 12);
            EXPECT_EQ(result.receipts[0].decision_summary.claim, "last_valid_scene_restored");
        } else {
            EXPECT_EQ(result.previous_session_id, std::nullopt);
            EXPECT_EQ(result.session_snapshot.scene, "today");
            EXPECT_EQ(result.session_snapshot.local_scene_id, "safe-default");
        }
    }
}

// Restored tasks no longer available are reported sorted, kept in the session, and named in the
// completion receipt after the bootstrap id.
TEST_F(BootstrapTest, StaleTasksAreDetachedButKept) {
    auto stored = snapshotWith({"t1", "t2", "t3"});
    stored.integrity_digest = Runtime::unsignedDigest(stored);
    JSON unsorted = stored;
    unsorted["active_task_ids"] = {"t2", "t1", "t3"};
    fs::create_directories(root);
    test::writeFile(snapshotPath(), PlatformJSON::compactSorted(unsorted));
    auto readiness = goodReadiness();
    readiness.available_task_ids = {"t3"};
    const auto result = runtime.bootstrap(corr, readiness);
    EXPECT_EQ(result.stale_detached_task_ids, (std::vector<std::string>{"t1", "t2"}));
    EXPECT_EQ(result.restore_status, "restored");
    EXPECT_EQ(result.resume_receipt.restore_state, "stale_detached");
    EXPECT_EQ(result.resume_receipt.reason_code, "task_detached");
    EXPECT_EQ(result.receipts[0].event_type, Event::sessionRestored);
    EXPECT_EQ(result.receipts[1].evidence_refs,
              (std::vector<std::string>{result.bootstrap_report.bootstrap_id, "t1", "t2"}));
    EXPECT_EQ(result.session_snapshot.active_task_ids, (std::vector<std::string>{"t1", "t2", "t3"}));
    EXPECT_EQ(runtime.restoreSnapshot()->active_task_ids, (std::vector<std::string>{"t1", "t2", "t3"}));
}

// Two starts in a row chain their sessions; the same inputs over the same files give the same result.
TEST_F(BootstrapTest, SessionsChainAndResultsReproduce) {
    const auto first = runtime.bootstrap(corr, goodReadiness());
    const auto second = runtime.bootstrap(corr, goodReadiness());
    EXPECT_EQ(second.previous_session_id, first.session_id);
    EXPECT_EQ(second.receipts[0].parent_session_id, first.session_id);
    EXPECT_EQ(runtime.listReceipts().size(), 4u);

    test::TestSandbox other;
    const fs::path otherRoot = other.work() / "data" / "Tavrix";
    const auto fresh = [&] {
        auto count = std::make_shared<int>(0);
        return Runtime(
            otherRoot, [] { return std::string(test::fixedNow); }, [count] { return std::to_string(++*count); });
    };
    const auto a = fresh().bootstrap(corr, goodReadiness());
    fs::remove_all(otherRoot);
    const auto b = fresh().bootstrap(corr, goodReadiness());
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, first);
}

// A bootstrap failing at any system call reports a typed error and leaves files that the next
// start reads: a snapshot that restores or none, a ledger that lists.
TEST_F(BootstrapTest, FailingAtEachCallLeavesReadableFiles) {
    const auto first = runtime.bootstrap(corr, goodReadiness());
    const std::string snapshot = test::readFile(snapshotPath());
    const std::string index = test::readFile(indexPath());
    const std::string ledger = test::readFile(ledgerPath());
    test::forEachInjectedFault<Failure>(
        {Failure::unsafeFilesystem, Failure::durabilityFailure, Failure::snapshotCorrupt},
        [&] { (void)runtime.bootstrap(corr, goodReadiness()); },
        [&](bool) {
            // A run that did not throw met its fault in the restore, which only selects the safe default.
            const auto restored = runtime.restoreSnapshot();
            EXPECT_TRUE(restored);
            const auto listed = runtime.listReceipts();
            EXPECT_GE(listed.size(), 2u);
            EXPECT_LE(listed.size(), 4u);
            EXPECT_EQ(listed.front(), first.receipts.front());
            for (const auto& name : names())
                EXPECT_FALSE(name.ends_with(".tmp")) << name;
            test::writeFile(snapshotPath(), snapshot);
            test::writeFile(indexPath(), index);
            test::writeFile(ledgerPath(), ledger);
        });
}

} // namespace
} // namespace tavrix
