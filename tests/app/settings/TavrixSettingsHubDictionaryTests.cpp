// The settings hub's agent dictionary actions, over a small canonical document and a ledger in
// the sandbox: what a load publishes, the drift switch, the definition check, acceptance,
// rejection, the legacy preview, and a store that never opened.
#include "app/kit/QuitBound.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"
#include "app/settings/UpdateCheckController.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "runtime/dictionary/AgentDictionaryStore.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/TestSandbox.hpp"
#include "support/dictionary/DictionaryFixtures.hpp"

#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace tavrix::TavrixSettingsHubDictionaryTests {
namespace {

namespace fs = std::filesystem;

class DictionaryHubController final : public UpdateCheckController {
  public:
    [[nodiscard]] QString statusText() const override { return {}; }
    [[nodiscard]] bool isBusy() const override { return false; }
    void checkForUpdatesWithPermissions() override {}
};

class TavrixSettingsHubDictionaryTest : public test::SandboxTest {
  protected:
    fs::path canonicalFile() const { return sandbox.work() / "agent-dictionary.json"; }
    fs::path ledgerFile() const {
        return test::makeDirectory(sandbox.work() / "ledger") / "agent-dictionary-ledger.json";
    }

    // A hub over the sandbox's dictionary (none when `openable` is false), after its initial loads.
    std::unique_ptr<TavrixSettingsHubManager> makeDictionaryHub(bool openable = true) {
        TavrixSettingsHubManager::Arguments arguments;
        arguments.hostHome = test::makeDirectory(sandbox.work() / "host");
        arguments.modelSettingsURL = test::makeDirectory(sandbox.work() / "project/state") / "model-settings.json";
        if (openable) arguments.dictionaryCanonicalURL = canonicalFile();
        arguments.dictionaryLedgerURL = ledgerFile();
        TavrixSettingsHubManager::Services services;
        services.updateController = &controller;
        services.dictionaryBundleCandidates = std::vector<fs::path>{sandbox.work() / "no-bundle"};
        auto hub = std::make_unique<TavrixSettingsHubManager>(std::move(arguments), std::move(services));
        EXPECT_TRUE(finishDictionaryOperation(*hub, "refreshOpenAIConnectionStatus"));
        return hub;
    }

    // Turns the event loop until the named operation's result has landed.
    static bool finishDictionaryOperation(TavrixSettingsHubManager& hub, const QString& name) {
        QSignalSpy finished(&hub, &TavrixSettingsHubManager::operationFinished);
        while (finished.wait(5000)) {
            for (const auto& arguments : finished) {
                if (arguments.front().toString() == name) return true;
            }
        }
        return false;
    }

    void SetUp() override { test::writeJSON(canonicalFile(), test::standardCanonical()); }

    DictionaryHubController controller;
};

// No ledger: every canonical entry is in use and nothing is a candidate.
TEST_F(TavrixSettingsHubDictionaryTest, LoadPublishesCountsListsAndLine) {
    auto hub = makeDictionaryHub();
    EXPECT_EQ(hub->customDictionaryEntriesCount(), 2);
    EXPECT_EQ(hub->canonicalDictionaryEntriesCount(), 2);
    EXPECT_EQ(hub->localDictionaryCandidatesCount(), 0);
    EXPECT_EQ(hub->dictionaryFeedback(), "사전 2개를 같은 정본에서 읽었습니다.");
    EXPECT_EQ(hub->coreVerbs().size(), 7);
    EXPECT_EQ(hub->factIntentRoutes(), (QStringList{"의미", "맥락", "순서", "조건", "근거"}));
    EXPECT_EQ(hub->decisionIntentRoutes(), (QStringList{"목적", "선택", "중요도", "자신감"}));
    EXPECT_TRUE(hub->semanticDriftDetectionActive());
    ASSERT_EQ(hub->dictionaryEntries().size(), 2u);
    EXPECT_EQ(hub->dictionaryStatusCounts(), (TavrixSettingsHubManager::CountMap{{"accepted", 2}}));
    EXPECT_FALSE(fs::exists(ledgerFile()));
}

// A rejected record hides its canonical entry but still counts as a candidate.
TEST_F(TavrixSettingsHubDictionaryTest, RejectedCandidateHidesItsEntry) {
    auto rejected = test::dictionaryEntry("core.broker", "broker", {"alias"});
    rejected["status"] = "rejected";
    test::writeJSON(ledgerFile(), test::ledgerDocument({rejected}));
    auto hub = makeDictionaryHub();
    EXPECT_EQ(hub->customDictionaryEntriesCount(), 1);
    EXPECT_EQ(hub->canonicalDictionaryEntriesCount(), 2);
    EXPECT_EQ(hub->localDictionaryCandidatesCount(), 1);
    EXPECT_EQ(hub->dictionaryFeedback(), "사전 1개를 같은 정본에서 읽었습니다.");
}

// The check follows the ledger's flag and names conflicting terms in order.
TEST_F(TavrixSettingsHubDictionaryTest, DefinitionCheck) {
    auto canonical = test::standardCanonical();
    canonical["entries"][1]["disallowed_meanings"] = {"free pass"};
    test::writeJSON(canonicalFile(), canonical);
    struct Case {
        const char* name;
        bool drift;
        const char* input;
        const char* result;
    };
    const Case cases[] = {
        {"off, empty input", false, "", "검사 꺼짐"},
        {"off, conflicting input", false, "agent is an autonomous controller.", "검사 꺼짐"},
        {"on, empty input", true, "", "등록된 잘못된 정의와 일치 없음"},
        {"on, allowed meaning", true, "agent is a delegated runner", "등록된 잘못된 정의와 일치 없음"},
        {"on, two conflicts", true, "agent is an autonomous controller\nbroker is a free pass",
         "정의 충돌: agent, broker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ledger = test::ledgerDocument(nlohmann::json::array());
        ledger["semantic_drift_detection_active"] = c.drift;
        test::writeJSON(ledgerFile(), ledger);
        auto hub = makeDictionaryHub();
        // The switch's property is not what the check reads.
        hub->assignSemanticDriftDetectionActive(!c.drift);
        hub->setDictionaryDefinitionInput(QString::fromUtf8(c.input));
        hub->checkDictionaryDefinition();
        ASSERT_TRUE(finishDictionaryOperation(*hub, "checkDictionaryDefinition"));
        EXPECT_EQ(hub->dictionaryConflictResult(), QString::fromUtf8(c.result));
    }
}

// The switch's new position is written to the ledger and read back.
TEST_F(TavrixSettingsHubDictionaryTest, DriftSwitchWritesTheLedger) {
    auto hub = makeDictionaryHub();
    hub->setSemanticDriftDetectionActive(false);
    EXPECT_TRUE(hub->semanticDriftDetectionActive()); // the property waits for the ledger
    ASSERT_TRUE(finishDictionaryOperation(*hub, "setSemanticDriftDetectionActive"));
    EXPECT_FALSE(hub->semanticDriftDetectionActive());
    EXPECT_EQ(hub->dictionaryFeedback(), "등록된 잘못된 정의 검사 설정을 저장하고 다시 읽었습니다.");
    EXPECT_FALSE(nlohmann::json::parse(test::readFile(ledgerFile()))["semantic_drift_detection_active"].get<bool>());
}

// A ledger that cannot be written puts the switch back where the ledger holds it.
TEST_F(TavrixSettingsHubDictionaryTest, UnwritableLedgerPutsTheSwitchBack) {
    auto hub = makeDictionaryHub();
    test::makeDirectory(ledgerFile().string() + ".lock"); // the lock cannot be a folder
    hub->assignSemanticDriftDetectionActive(false);
    QSignalSpy changed(hub.get(), &TavrixSettingsHubManager::semanticDriftDetectionActiveChanged);
    hub->setSemanticDriftDetectionActive(false);
    ASSERT_TRUE(finishDictionaryOperation(*hub, "setSemanticDriftDetectionActive"));
    EXPECT_TRUE(hub->semanticDriftDetectionActive());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(hub->dictionaryFeedback().startsWith("사전 검사 설정 저장 실패: "))
        << hub->dictionaryFeedback().toStdString();
    EXPECT_GT(hub->dictionaryFeedback().size(), QStringLiteral("사전 검사 설정 저장 실패: ").size());
    EXPECT_FALSE(fs::exists(ledgerFile()));
}

// Closing the hub while another process holds the ledger's lock does not wait for the rejection on
// its worker: the hub is gone while the worker still waits, the loop turns, and the rejection ends
// busy or lands once the lock frees, the ledger readable either way.
TEST_F(TavrixSettingsHubDictionaryTest, ClosingWhileTheLedgerIsLockedElsewhere) {
    auto hub = makeDictionaryHub();
    test::LockHeldElsewhere holder(fs::path(ledgerFile().string() + ".lock"));
    ASSERT_TRUE(holder.held());
    hub->rejectDictionaryCandidate(QStringLiteral("core.broker"));
    hub.reset();
    EXPECT_EQ(QuitBound::handedOverRunning(), 1);
    EXPECT_TRUE(test::eventLoopTurns());
    holder.release();
    ASSERT_TRUE(QTest::qWaitFor([] { return QuitBound::handedOverRunning() == 0; }, 30000));
    EXPECT_NO_THROW((void)AgentDictionaryStore(canonicalFile(), ledgerFile()).ledger());
}

// Acceptance and rejection go through the store and reload; an unknown id changes nothing.
TEST_F(TavrixSettingsHubDictionaryTest, AcceptAndReject) {
    auto hub = makeDictionaryHub();
    hub->rejectDictionaryCandidate(QStringLiteral("core.broker"));
    ASSERT_TRUE(finishDictionaryOperation(*hub, "rejectDictionaryCandidate"));
    EXPECT_EQ(hub->dictionaryFeedback(), "검토 후보가 원장에서 반려 및 삭제되었습니다.");
    EXPECT_EQ(hub->customDictionaryEntriesCount(), 1);
    EXPECT_EQ(hub->localDictionaryCandidatesCount(), 1);

    hub->acceptDictionaryCandidate(QStringLiteral("core.agent"));
    ASSERT_TRUE(finishDictionaryOperation(*hub, "acceptDictionaryCandidate"));
    EXPECT_EQ(hub->dictionaryFeedback(), "용어 'agent'이(가) 공식 정본 단어사전에 승인·채택되었습니다.");

    const std::string ledger = test::readFile(ledgerFile());
    hub->acceptDictionaryCandidate(QStringLiteral("core.none"));
    ASSERT_TRUE(finishDictionaryOperation(*hub, "acceptDictionaryCandidate"));
    EXPECT_TRUE(hub->dictionaryFeedback().startsWith("승인 실패: ")) << hub->dictionaryFeedback().toStdString();
    hub->rejectDictionaryCandidate(QStringLiteral("core.none"));
    ASSERT_TRUE(finishDictionaryOperation(*hub, "rejectDictionaryCandidate"));
    EXPECT_TRUE(hub->dictionaryFeedback().startsWith("반려 실패: ")) << hub->dictionaryFeedback().toStdString();
    EXPECT_EQ(test::readFile(ledgerFile()), ledger);
}

// The preview counts a legacy file's candidates and keeps none; the path is taken as typed.
TEST_F(TavrixSettingsHubDictionaryTest, LegacyPreview) {
    auto hub = makeDictionaryHub();
    const fs::path work = sandbox.work();
    test::writeJSON(test::makeDirectory(work / "~") / "legacy.json",
                    nlohmann::json::array({test::dictionaryEntry("legacy.one", "one")}));
    test::writeJSON(work / "legacy.json", nlohmann::json::array({test::dictionaryEntry("legacy.one", "one"),
                                                                 test::dictionaryEntry("legacy.two", "two")}));
    const fs::path previous = fs::current_path();
    fs::current_path(work);
    struct Case {
        const char* path;
        const char* line; // a prefix for failures
    };
    const Case cases[] = {
        {"", "기존 원장 읽기 실패: "},
        {"~/legacy.json", "기존 JSON에서 후보 1개를 읽었습니다. 자동 병합하거나 저장하지 않았습니다."},
        {"legacy.json", "기존 JSON에서 후보 2개를 읽었습니다. 자동 병합하거나 저장하지 않았습니다."},
        {"missing.json", "기존 원장 읽기 실패: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        hub->setLegacyDictionaryPath(QString::fromUtf8(c.path));
        hub->previewLegacyDictionary();
        ASSERT_TRUE(finishDictionaryOperation(*hub, "previewLegacyDictionary"));
        EXPECT_TRUE(hub->dictionaryFeedback().startsWith(QString::fromUtf8(c.line)))
            << hub->dictionaryFeedback().toStdString();
    }
    fs::current_path(previous);
    EXPECT_EQ(hub->customDictionaryEntriesCount(), 2);
    EXPECT_FALSE(fs::exists(ledgerFile()));
}

// A store that never opened: every action says so and nothing else changes.
TEST_F(TavrixSettingsHubDictionaryTest, UnopenedStoreRefusesEveryAction) {
    auto hub = makeDictionaryHub(false);
    const QString opening = hub->dictionaryFeedback();
    EXPECT_TRUE(opening.startsWith("사전 로드 실패: ")) << opening.toStdString();
    hub->loadAgentDictionary();
    ASSERT_TRUE(finishDictionaryOperation(*hub, "loadAgentDictionary"));
    EXPECT_EQ(hub->dictionaryFeedback(), opening);

    hub->checkDictionaryDefinition();
    ASSERT_TRUE(finishDictionaryOperation(*hub, "checkDictionaryDefinition"));
    EXPECT_EQ(hub->dictionaryConflictResult(), "검사 실패: 사전이 로드되지 않았습니다.");
    struct Case {
        const char* operation;
        std::function<void(TavrixSettingsHubManager&)> run;
        const char* line;
    };
    const Case cases[] = {
        {"rejectDictionaryCandidate", [](auto& h) { h.rejectDictionaryCandidate(QStringLiteral("core.agent")); },
         "반려 실패: 사전이 로드되지 않았습니다."},
        {"acceptDictionaryCandidate", [](auto& h) { h.acceptDictionaryCandidate(QStringLiteral("core.agent")); },
         "승인 실패: 사전이 로드되지 않았습니다."},
        {"setSemanticDriftDetectionActive", [](auto& h) { h.setSemanticDriftDetectionActive(false); },
         "사전 검사 설정 저장 실패: 사전이 로드되지 않았습니다."},
        {"previewLegacyDictionary", [](auto& h) { h.previewLegacyDictionary(); },
         "기존 원장 읽기 실패: 사전이 로드되지 않았습니다."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        c.run(*hub);
        ASSERT_TRUE(finishDictionaryOperation(*hub, QString::fromLatin1(c.operation)));
        EXPECT_EQ(hub->dictionaryFeedback(), QString::fromUtf8(c.line));
    }
    EXPECT_TRUE(hub->semanticDriftDetectionActive());
    EXPECT_EQ(hub->canonicalDictionaryEntriesCount(), 0);
    EXPECT_EQ(hub->customDictionaryEntriesCount(), 0);
    EXPECT_TRUE(hub->dictionaryEntries().empty());
    EXPECT_FALSE(fs::exists(ledgerFile()));
}

} // namespace
} // namespace tavrix::TavrixSettingsHubDictionaryTests
