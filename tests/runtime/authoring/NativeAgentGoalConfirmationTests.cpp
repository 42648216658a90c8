// The goal gate: preview windows and contents, the confirmation checks in their order, replays
// and reused keys, receipt verification, the ledger's damaged and linked files, faults in a
// write and two processes confirming at once.
#include "AuthoringFixtures.hpp"
#include "GoalFixtures.hpp"
#include "fakes/FakeClock.hpp"
#include "runtime/authoring/NativeAgentGoalConfirmationRuntime.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/KillLoop.hpp"
#include "support/LedgerBound.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using namespace test::authoring;
using namespace std::chrono_literals;
using GoalRuntime = NativeAgentGoalConfirmationRuntime;
using GoalFailure = NativeAgentGoalConfirmationError;

class GoalConfirmation : public test::SandboxTest {
  protected:
    fs::path root() const { return sandbox.work() / "data"; }
    fs::path ledgerFile() const { return root() / GoalRuntime::ledgerFileName; }
    GoalRuntime runtime() const { return GoalRuntime(root()); }
    NativeAgentDefinitionDraftRuntime drafts() const { return NativeAgentDefinitionDraftRuntime(root(), clock); }

    // "agent.draft" at revision 3, its last input `last`.
    void draftAtRevisionThree(const NativeAgentDefinitionDraftInput& last = emptyDraft()) const {
        (void)drafts().createDraft(emptyDraft());
        (void)drafts().replaceDraft("agent.draft", 1, emptyDraft());
        (void)drafts().replaceDraft("agent.draft", 2, last);
    }

    void expectNoGoalTemporary() const {
        for (const auto& entry : fs::directory_iterator(root())) {
            EXPECT_EQ(entry.path().filename().string().find(".native-agent-goal-confirmations-"), std::string::npos)
                << entry.path();
        }
    }

    test::FakeClock clock{januaryNoon()};
};

// The window is truncated to whole seconds and must lie in 1...1800; it is checked before the
// draft is read, so an unknown draft with a bad window is previewExpired too.
TEST_F(GoalConfirmation, PreviewWindow) {
    draftAtRevisionThree();
    const WallTime now = januaryNoon();
    struct Row {
        const char* label;
        WallTime expiresAt;
        std::int64_t ttl; // 0: previewExpired
    };
    for (const Row& row :
         {Row{"0.9 s", now + 900ms, 0}, Row{"1 s", now + 1s, 1}, Row{"1800.7 s", now + 1800s + 700ms, 1800},
          Row{"1801 s", now + 1801s, 0}, Row{"before now", now - 5s, 0}}) {
        SCOPED_TRACE(row.label);
        if (row.ttl == 0) {
            EXPECT_THROW_CASE((void)runtime().previewGoalContract("agent.draft", row.expiresAt, now),
                              GoalFailure::previewExpired);
            EXPECT_THROW_CASE((void)runtime().previewGoalContract("agent.unknown", row.expiresAt, now),
                              GoalFailure::previewExpired);
        } else {
            EXPECT_EQ(runtime().previewGoalContract("agent.draft", row.expiresAt, now).previewTTLSeconds, row.ttl);
        }
    }
    EXPECT_THROW_CASE((void)runtime().previewGoalContract("agent.unknown", now + 60s, now),
                      NativeAgentDefinitionDraftRuntimeError::draftNotFound);
    EXPECT_FALSE(fs::exists(ledgerFile()));
}

// The preview of revision 3: its id, states, times, one empty success criterion and its digests.
TEST_F(GoalConfirmation, PreviewContents) {
    auto last = emptyDraft();
    last.displayName = "Log helper";
    last.ownerHandle = "owner.alpha";
    last.goal = "Summarise logs";
    draftAtRevisionThree(last);
    const auto current = drafts().currentDraft("agent.draft");
    const auto p = runtime().previewGoalContract("agent.draft", januaryNoon() + 600s, januaryNoon());
    EXPECT_EQ(p.schema, "tavrix.agent_goal_confirmation.v1");
    EXPECT_EQ(p.operation, "preview_goal_contract");
    EXPECT_EQ(p.status, "goal_previewed");
    EXPECT_EQ(p.previewID, "goal-preview-agent.draft-3");
    EXPECT_EQ(p.revision, 3);
    EXPECT_EQ(p.draftDigest, current.revisionDigest);
    EXPECT_EQ(p.displayName, "Log helper");
    EXPECT_EQ(p.successCriteria, std::vector<std::string>{""});
    EXPECT_EQ(p.generatedAt, "2025-01-31T12:00:00Z");
    EXPECT_EQ(p.expiresAt, "2025-01-31T12:10:00Z");
    EXPECT_TRUE(p.explicitUserConfirmationRequired);
    EXPECT_TRUE(p.noEffect.allFalse());
    EXPECT_EQ(p.goalContractDigest, "be85d2bc421ba817e7f6e22236bc216370065d69e91637f585daee40844af689");
    nlohmann::json json = p;
    EXPECT_EQ(json.size(), 18u);
    EXPECT_EQ(json["no_effect"].size(), 11u);
    EXPECT_EQ(json.get<NativeAgentGoalContractPreview>(), p);
    json.erase("preview_digest");
    EXPECT_EQ(p.previewDigest, PlatformJSON::compactSortedSHA256(json));
    EXPECT_FALSE(fs::exists(ledgerFile()));
}

// The goal contract digest over {"goal","owner_handle","success_criteria"}.
TEST(GoalContractDigest, KnownValues) {
    EXPECT_EQ(GoalRuntime::goalContractDigest("owner.alpha", "Summarise logs", {"One summary"}),
              "de101845c69027e979a50e29f7c568118a735d419d362fb96f78de00f12b9997");
    EXPECT_EQ(GoalRuntime::goalContractDigest("owner.alpha", "Summarise logs", {""}),
              "be85d2bc421ba817e7f6e22236bc216370065d69e91637f585daee40844af689");
}

// Document times: whole seconds with "Z" or an hours-and-minutes offset, nothing else.
TEST(GoalTimestamp, Shapes) {
    for (auto [label, text, parses] : {std::tuple{"utc", "2025-01-31T12:00:00Z", true},
                                       {"offset", "2025-01-31T21:00:00+09:00", true},
                                       {"negative offset", "2025-01-31T07:00:00-05:00", true},
                                       {"fraction", "2025-01-31T12:00:00.5Z", false},
                                       {"no zone", "2025-01-31T12:00:00", false},
                                       {"short offset", "2025-01-31T12:00:00+09", false},
                                       {"space", "2025-01-31 12:00:00Z", false},
                                       {"month 13", "2025-13-31T12:00:00Z", false},
                                       {"empty", "", false}}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(GoalRuntime::parseTimestamp(text).has_value(), parses);
    }
    EXPECT_EQ(GoalRuntime::parseTimestamp("2025-01-31T21:00:00+09:00"), januaryNoon());
}

// A confirmation: the receipt's fixed values, its id from the request digest, the ledger's three
// maps, and the identical request replayed with the same receipt and the same bytes.
TEST_F(GoalConfirmation, ConfirmAndReplay) {
    (void)drafts().createDraft(completeDraft());
    const auto preview = noonPreview(root(), "agent.draft");
    const auto request = confirmationOf(preview);
    const auto receipt = runtime().confirmGoalContract(request);
    EXPECT_EQ(receipt.status, "goal_bound");
    EXPECT_EQ(receipt.event, "agent.goal_bound");
    EXPECT_EQ(receipt.stateBefore, "goal_previewed");
    EXPECT_EQ(receipt.stateAfter, "goal_bound");
    EXPECT_FALSE(receipt.receiptReplayed);
    EXPECT_EQ(receipt.requestDigest, GoalRuntime::requestDigest(request));
    EXPECT_EQ(receipt.requestDigest, PlatformJSON::compactSortedSHA256(nlohmann::json(request)));
    EXPECT_EQ(receipt.receiptID, "goal-bound-" + receipt.requestDigest.substr(0, 24));
    EXPECT_EQ(receipt.ownerHandle, "owner.team");
    EXPECT_EQ(receipt.confirmedAt, "2025-01-31T12:05:00Z");
    EXPECT_TRUE(GoalRuntime::verifyReceipt(receipt));
    EXPECT_EQ(nlohmann::json(receipt).size(), 20u);
    EXPECT_EQ(test::fileMode(ledgerFile()), 0600u);
    EXPECT_EQ(test::fileMode(root() / GoalRuntime::lockFileName), 0600u);

    const std::string bytes = test::readFile(ledgerFile());
    const auto json = nlohmann::json::parse(bytes);
    EXPECT_EQ(PlatformJSON::compactSorted(json), bytes);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"goalContracts", "receipts", "requestDigests"}));
    EXPECT_EQ(json["goalContracts"]["goal-preview-agent.draft-1"], receipt.receiptID);
    EXPECT_EQ(json["requestDigests"]["confirm.key"], receipt.requestDigest);

    // Replayed after the preview expired and after the draft moved on.
    (void)drafts().replaceDraft("agent.draft", 1, completeDraft());
    EXPECT_EQ(runtime().confirmGoalContract(request), receipt);
    EXPECT_EQ(test::readFile(ledgerFile()), bytes);
}

// A key comes back with another request, or a confirmed preview under a new key: replayConflict,
// and the ledger keeps its bytes. An empty key or correlation id is accepted.
TEST_F(GoalConfirmation, ReusedKeysAndPreviews) {
    (void)drafts().createDraft(completeDraft());
    const auto preview = noonPreview(root(), "agent.draft");
    (void)runtime().confirmGoalContract(confirmationOf(preview));
    const std::string bytes = test::readFile(ledgerFile());

    auto otherCorrelation = confirmationOf(preview);
    otherCorrelation.correlationID = "corr.two";
    EXPECT_THROW_CASE((void)runtime().confirmGoalContract(otherCorrelation), GoalFailure::replayConflict);
    EXPECT_THROW_CASE(
        (void)runtime().confirmGoalContract(confirmationOf(preview, "confirm.key", "2025-01-31T12:06:00Z")),
        GoalFailure::replayConflict);
    EXPECT_THROW_CASE((void)runtime().confirmGoalContract(confirmationOf(preview, "confirm.other")),
                      GoalFailure::replayConflict);
    // The checks run before the preview's earlier confirmation is looked at.
    EXPECT_THROW_CASE(
        (void)runtime().confirmGoalContract(confirmationOf(preview, "confirm.late", "2025-01-31T12:30:00Z")),
        GoalFailure::invalidRequest);
    EXPECT_EQ(test::readFile(ledgerFile()), bytes);

    (void)drafts().createDraft(completeDraft("agent.second"));
    auto empty = confirmationOf(noonPreview(root(), "agent.second"), "");
    empty.correlationID = "";
    EXPECT_TRUE(GoalRuntime::verifyReceipt(runtime().confirmGoalContract(empty)));
}

// The first-confirmation checks in their order, each row breaking one thing.
TEST_F(GoalConfirmation, FirstConfirmationChecks) {
    (void)drafts().createDraft(completeDraft());
    const auto preview = noonPreview(root(), "agent.draft");
    const auto resigned = [](NativeAgentGoalContractPreview p) {
        p.previewDigest = GoalRuntime::previewDigest(p);
        return p;
    };
    struct Row {
        const char* label;
        std::function<void(NativeAgentGoalConfirmationRequest&)> change;
        GoalFailure expected;
    };
    const std::vector<Row> rows{
        {"not confirmed, and expired too",
         [](auto& r) {
             r.explicitUserConfirmed = false;
             r.confirmedAt = "2025-01-31T13:00:00Z";
         },
         GoalFailure::confirmationRequired},
        {"operation", [](auto& r) { r.operation = "preview_goal_contract"; }, GoalFailure::confirmationRequired},
        {"execution class", [](auto& r) { r.executionClass = "automatic"; }, GoalFailure::confirmationRequired},
        {"confirmed at not a date", [](auto& r) { r.confirmedAt = "noon"; }, GoalFailure::invalidRequest},
        {"fractional confirmation", [](auto& r) { r.confirmedAt = "2025-01-31T12:05:00.5Z"; },
         GoalFailure::invalidRequest},
        {"confirmed at expiry", [](auto& r) { r.confirmedAt = "2025-01-31T12:30:00Z"; }, GoalFailure::invalidRequest},
        {"confirmed before issue", [](auto& r) { r.confirmedAt = "2025-01-31T11:59:59Z"; },
         GoalFailure::invalidRequest},
        {"window not the texts' distance",
         [&](auto& r) {
             r.preview.previewTTLSeconds = 1799;
             r.preview = resigned(r.preview);
             r.expectedPreviewDigest = r.preview.previewDigest;
         },
         GoalFailure::invalidRequest},
        {"no-effect flag",
         [&](auto& r) {
             r.preview.noEffect.networkCalled = true;
             r.preview = resigned(r.preview);
             r.expectedPreviewDigest = r.preview.previewDigest;
         },
         GoalFailure::invalidRequest},
        {"goal changed, digest kept", [](auto& r) { r.preview.goal = "Other"; }, GoalFailure::invalidRequest},
        {"goal changed, old expected digest",
         [&](auto& r) {
             r.preview.goal = "Other";
             r.preview = resigned(r.preview);
         },
         GoalFailure::invalidRequest},
        {"expected contract digest", [](auto& r) { r.expectedGoalContractDigest = std::string(64, '0'); },
         GoalFailure::invalidRequest},
        {"expected owner", [](auto& r) { r.expectedOwnerHandle = "owner.other"; }, GoalFailure::ownerMismatch},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        auto request = confirmationOf(preview, std::string("key.") + row.label);
        row.change(request);
        EXPECT_THROW_CASE((void)runtime().confirmGoalContract(request), row.expected);
    }
    // The draft runtime's own error passes unchanged.
    auto unknown = confirmationOf(preview, "key.unknown");
    unknown.preview.draftID = "agent.unknown";
    unknown.preview = resigned(unknown.preview);
    unknown.expectedPreviewDigest = unknown.preview.previewDigest;
    EXPECT_THROW_CASE((void)runtime().confirmGoalContract(unknown),
                      NativeAgentDefinitionDraftRuntimeError::draftNotFound);
    EXPECT_FALSE(fs::exists(ledgerFile()));

    // Confirmed exactly when it was issued: accepted.
    EXPECT_NO_THROW((void)runtime().confirmGoalContract(confirmationOf(preview, "key.at.issue", preview.generatedAt)));
}

// Issued at 10.4 s and ending at 20.3 s past a minute: a window of 9 s but texts 10 s apart, so
// the preview is issued and its confirmation refused.
TEST_F(GoalConfirmation, FractionalTimesPreviewButDoNotConfirm) {
    (void)drafts().createDraft(completeDraft());
    const WallTime now = januaryNoon() + 10s + 400ms;
    const auto p = runtime().previewGoalContract("agent.draft", januaryNoon() + 20s + 300ms, now);
    EXPECT_EQ(p.previewTTLSeconds, 9);
    EXPECT_THROW_CASE((void)runtime().confirmGoalContract(confirmationOf(p, "k", "2025-01-31T12:00:15Z")),
                      GoalFailure::invalidRequest);
}

// The draft moved on between preview and confirmation, or changed owner under the same preview.
TEST_F(GoalConfirmation, StaleDraft) {
    (void)drafts().createDraft(completeDraft());
    const auto preview = noonPreview(root(), "agent.draft");
    (void)drafts().replaceDraft("agent.draft", 1, completeDraft());
    EXPECT_THROW_CASE((void)runtime().confirmGoalContract(confirmationOf(preview)), GoalFailure::staleDraft);
    EXPECT_FALSE(fs::exists(ledgerFile()));
}

// A receipt verifies only untouched, not replayed and with every flag false.
TEST_F(GoalConfirmation, VerifyReceipt) {
    (void)drafts().createDraft(completeDraft());
    const auto receipt = boundGoal(root(), "agent.draft");
    ASSERT_TRUE(GoalRuntime::verifyReceipt(receipt));
    const std::vector<std::pair<const char*, std::function<void(NativeAgentGoalConfirmationReceipt&)>>> rows{
        {"replayed", [](auto& r) { r.receiptReplayed = true; }},
        {"flag", [](auto& r) { r.noEffect.sidecarRemovable = true; }},
        {"revision", [](auto& r) { r.revision = 4; }},
        {"owner", [](auto& r) { r.ownerHandle = "owner.other"; }},
        {"state", [](auto& r) { r.stateAfter = "goal_previewed"; }},
    };
    for (const auto& [label, change] : rows) {
        SCOPED_TRACE(label);
        auto changed = receipt;
        change(changed);
        EXPECT_FALSE(GoalRuntime::verifyReceipt(changed));
        changed.confirmationDigest = GoalRuntime::confirmationDigest(changed);
        EXPECT_EQ(GoalRuntime::verifyReceipt(changed),
                  std::string(label) == "revision" || std::string(label) == "owner");
    }
}

// Damaged, linked or planted ledgers make every confirmation fail and stay as they were; a stored
// receipt that no longer verifies makes its replay a conflict.
TEST_F(GoalConfirmation, DamagedLedgers) {
    (void)drafts().createDraft(completeDraft());
    const std::string deeplyNested = R"({"goalContracts":{},"receipts":{},"requestDigests":{"k":)" +
                                     std::string(100000, '[') + std::string(100000, ']') + "}}";
    const auto preview = noonPreview(root(), "agent.draft");
    for (auto [label, content] :
         {std::pair{"empty object", "{}"},
          {"not JSON", "{"},
          {"empty", ""},
          {"no goalContracts", R"({"receipts":{},"requestDigests":{}})"},
          {"receipt missing a key", R"({"goalContracts":{},"receipts":{"k":{}},"requestDigests":{}})"},
          {"digest not text", R"({"goalContracts":{},"receipts":{},"requestDigests":{"k":1}})"},
          {"nested 100,000 deep", deeplyNested.c_str()}}) {
        SCOPED_TRACE(label);
        test::writeFile(ledgerFile(), content);
        EXPECT_THROW_CASE((void)runtime().confirmGoalContract(confirmationOf(preview)), GoalFailure::durabilityFailure);
        EXPECT_EQ(test::readFile(ledgerFile()), content);
    }

    fs::remove(ledgerFile());
    const auto request = confirmationOf(preview);
    (void)runtime().confirmGoalContract(request);
    auto json = nlohmann::json::parse(test::readFile(ledgerFile()));
    json["receipts"]["confirm.key"]["owner_handle"] = "owner.other";
    test::writeFile(ledgerFile(), PlatformJSON::compactSorted(json));
    EXPECT_THROW_CASE((void)runtime().confirmGoalContract(request), GoalFailure::replayConflict);

    const fs::path elsewhere = sandbox.work() / "elsewhere.json";
    fs::rename(ledgerFile(), elsewhere);
    fs::create_symlink(elsewhere, ledgerFile());
    EXPECT_THROW_CASE((void)runtime().confirmGoalContract(request), GoalFailure::unsafeFilesystem);
    fs::remove(ledgerFile());
    fs::create_hard_link(elsewhere, ledgerFile());
    EXPECT_THROW_CASE((void)runtime().confirmGoalContract(request), GoalFailure::unsafeFilesystem);
    fs::remove(ledgerFile());
    fs::create_directory(ledgerFile());
    EXPECT_THROW_CASE((void)runtime().confirmGoalContract(request), GoalFailure::unsafeFilesystem);
}

// A ledger that is a hard link to an outside file, another user's, 3 GiB or a FIFO is refused by
// a replay and by a new confirmation with the gate's own case, and stays as it was.
TEST_F(GoalConfirmation, PlantedLedgersAreRefused) {
    (void)drafts().createDraft(completeDraft());
    (void)drafts().createDraft(completeDraft("agent.second"));
    const auto replay = confirmationOf(noonPreview(root(), "agent.draft"));
    (void)runtime().confirmGoalContract(replay);
    const auto fresh = confirmationOf(noonPreview(root(), "agent.second"), "confirm.planted");
    const std::string valid = test::readFile(ledgerFile());
    for (const test::PlantRow& row : test::plantRows()) {
        SCOPED_TRACE(row.label);
        if (test::leftOutUnlessRoot(row)) continue;
        const auto refused =
            row.plant == test::Plant::sparse3GiB ? GoalFailure::durabilityFailure : GoalFailure::unsafeFilesystem;
        const auto watched = test::plant(row.plant, ledgerFile(), sandbox.work() / "outside", valid);
        const test::FileSnapshot before = test::snapshotOf(watched);
        EXPECT_THROW_CASE((void)runtime().confirmGoalContract(replay), refused);
        EXPECT_THROW_CASE((void)runtime().confirmGoalContract(fresh), refused);
        EXPECT_EQ(test::snapshotOf(watched), before);
        expectNoGoalTemporary();
    }
}

// The rewritten ledger holds exactly what its records hold: unknown keys at any level go, a
// revision written as 1.0 comes back as 1, and the stored receipt still replays.
TEST_F(GoalConfirmation, RewriteKeepsOnlyTheRecords) {
    (void)drafts().createDraft(completeDraft());
    (void)drafts().createDraft(completeDraft("agent.second"));
    const auto request = confirmationOf(noonPreview(root(), "agent.draft"));
    const auto receipt = runtime().confirmGoalContract(request);
    const std::string clean = test::readFile(ledgerFile());
    auto planted = nlohmann::json::parse(clean);
    planted["extra"] = 1;
    planted["receipts"]["confirm.key"]["note"] = "x";
    planted["receipts"]["confirm.key"]["no_effect"]["other_flag"] = true;
    planted["receipts"]["confirm.key"]["revision"] = 1.0;
    test::writeFile(ledgerFile(), planted.dump());
    EXPECT_EQ(runtime().confirmGoalContract(request), receipt);
    EXPECT_EQ(test::readFile(ledgerFile()), clean);

    test::writeFile(ledgerFile(), planted.dump());
    const auto second =
        runtime().confirmGoalContract(confirmationOf(noonPreview(root(), "agent.second"), "confirm.two"));
    auto expected = nlohmann::json::parse(clean);
    expected["receipts"]["confirm.two"] = second;
    expected["requestDigests"]["confirm.two"] = second.requestDigest;
    expected["goalContracts"][second.previewID] = second.receiptID;
    EXPECT_EQ(test::readFile(ledgerFile()), PlatformJSON::compactSorted(expected));
}

// A failing system call in a confirmation gives a typed error and leaves no temporary; before the
// rename the old ledger stays, after it the new one is in place and replays.
TEST_F(GoalConfirmation, FaultsKeepTheOldLedger) {
    if (test::leftOutWithoutFaultHook()) return;
    (void)drafts().createDraft(completeDraft());
    (void)drafts().createDraft(completeDraft("agent.second"));
    (void)boundGoal(root(), "agent.draft");
    const std::string before = test::readFile(ledgerFile());
    const auto request = confirmationOf(noonPreview(root(), "agent.second"), "confirm.fault");
    forEachGateFault<GoalFailure>([&] { (void)runtime().confirmGoalContract(request); },
                                  [&](bool threw) {
                                      expectNoGoalTemporary();
                                      if (threw && test::readFile(ledgerFile()) != before) {
                                          EXPECT_NO_THROW(
                                              (void)runtime().confirmGoalContract(request)); // published: a replay
                                      }
                                      test::writeFile(ledgerFile(), before);
                                  });
    EXPECT_NE(test::readFile(ledgerFile()), before);
}

// A confirmer killed at any system call leaves the old ledger or the new one, never a mix, and
// the next call finds neither lock held and leaves no temporary.
TEST_F(GoalConfirmation, KilledConfirmerLeavesOldOrNewLedger) {
    (void)drafts().createDraft(completeDraft());
    (void)drafts().createDraft(completeDraft("agent.second"));
    (void)boundGoal(root(), "agent.draft");
    const std::string before = test::readFile(ledgerFile());
    const auto request = confirmationOf(noonPreview(root(), "agent.second"), "confirm.killed");
    bool sawNew = false;
    const int kills = test::forEachKilledCall(
        [&] { test::writeFile(ledgerFile(), before); }, [&] { (void)runtime().confirmGoalContract(request); },
        [&] {
            const auto json = nlohmann::json::parse(test::readFile(ledgerFile()));
            EXPECT_TRUE(json["receipts"].size() == 1u || json["receipts"].size() == 2u);
            sawNew = sawNew || json["receipts"].contains("confirm.killed");
            // The next call succeeds and takes away the killed writer's temporary.
            EXPECT_NO_THROW((void)runtime().confirmGoalContract(request));
            expectNoGoalTemporary();
        });
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 0);
        EXPECT_TRUE(sawNew);
    }
}

// Two processes confirming 50 previews each under new keys keep all 100 receipts, and each
// replays in a process that saw none of them.
TEST_F(GoalConfirmation, TwoProcessesKeepEveryReceipt) {
    constexpr int perProcess = 200;
    std::vector<NativeAgentGoalConfirmationRequest> requests[2];
    for (int process = 0; process < 2; ++process) {
        for (int i = 0; i < perProcess; ++i) {
            const std::string id = "agent.p" + std::to_string(process) + "." + std::to_string(i);
            (void)drafts().createDraft(emptyDraft(id));
            requests[process].push_back(confirmationOf(noonPreview(root(), id), "key." + id));
        }
    }
    EXPECT_TRUE(test::runProcessesTogether(2, [&](int process) {
        for (const auto& request : requests[process])
            (void)runtime().confirmGoalContract(request);
        return 0;
    }));
    const auto json = nlohmann::json::parse(test::readFile(ledgerFile()));
    EXPECT_EQ(json["receipts"].size(), 2u * perProcess);
    EXPECT_EQ(json["requestDigests"].size(), 2u * perProcess);
    EXPECT_EQ(json["goalContracts"].size(), 2u * perProcess);
    const auto fresh = runtime();
    for (const auto& ofProcess : requests) {
        for (const auto& request : ofProcess)
            EXPECT_EQ(fresh.confirmGoalContract(request).status, "goal_bound");
    }
    EXPECT_EQ(nlohmann::json::parse(test::readFile(ledgerFile())), json); // every one was a replay
}

// Confirmations fill a ledger up to the bound, and it reads back whole; the one that would pass it
// is refused with durabilityFailure and the ledger's bytes unchanged. The default bound is 256 MiB:
// a file one byte larger is refused before it is read.
TEST_F(GoalConfirmation, WritesStopAtTheLedgerBound) {
    constexpr std::size_t bound = 32 * 1024;
    const GoalRuntime bounded(root(), bound);
    std::vector<NativeAgentGoalConfirmationRequest> requests;
    std::vector<NativeAgentGoalConfirmationReceipt> receipts;
    const auto confirmNext = [&](int i) {
        char id[16];
        std::snprintf(id, sizeof id, "agent.b%03d", i); // one width: every receipt is as long
        (void)drafts().createDraft(emptyDraft(id));
        const auto request = confirmationOf(noonPreview(root(), id), std::string("key.") + id);
        receipts.push_back(bounded.confirmGoalContract(request));
        requests.push_back(request);
    };
    const int taken = test::writeUntilRefused(ledgerFile(), bound, GoalFailure::durabilityFailure, confirmNext);
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(taken));
    expectNoGoalTemporary();
    test::readBackEach(ledgerFile(), requests.size(),
                       [&](std::size_t i) { EXPECT_EQ(bounded.confirmGoalContract(requests[i]), receipts[i]); });

    EXPECT_EQ(runtime().ledgerBound(), GoalRuntime::maximumLedgerBytes);
    EXPECT_EQ(GoalRuntime::maximumLedgerBytes, std::size_t{256} * 1024 * 1024);
    fs::resize_file(ledgerFile(), GoalRuntime::maximumLedgerBytes + 1); // sparse
    EXPECT_THROW_CASE((void)runtime().confirmGoalContract(requests.front()), GoalFailure::durabilityFailure);
    EXPECT_EQ(fs::file_size(ledgerFile()), GoalRuntime::maximumLedgerBytes + 1);
}

} // namespace
} // namespace tavrix
