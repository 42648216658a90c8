#include "app/shell/AppDelegate.hpp"
#include "app/shell/TavrixSessionContinuityController.hpp"
#include "fakes/FakeSessionContinuityRuntime.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Regex.hpp"
#include "support/LeftOutRows.hpp"
#include "support/TestSandbox.hpp"

#include <QApplication>
#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tavrix::SessionContinuityControllerTests {
namespace {

namespace fs = std::filesystem;
using test::FakeSessionContinuityRuntime;
using test::RecordedClose;

constexpr const char* ledgerName = "decision-provenance-ledger.jsonl";
constexpr const char* lockName = ".session-continuity.lock";
constexpr std::int64_t now = 1767225600;

class SessionContinuityControllerTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        root = test::makeDirectory(sandbox.home() / ".local" / "share" / "Tavrix");
        runtime = std::make_shared<FakeSessionContinuityRuntime>(root);
    }

    std::shared_ptr<TavrixSessionContinuityController> makeController() {
        TavrixSessionContinuityController::Options options;
        options.runtime = runtime;
        options.epochSeconds = [] { return now; };
        options.log = [this](const std::string& line) { logLines.push_back(line); };
        return std::make_shared<TavrixSessionContinuityController>(std::move(options));
    }

    [[nodiscard]] std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root;
    std::shared_ptr<FakeSessionContinuityRuntime> runtime;
    std::vector<std::string> logLines;
    const std::string moved = std::string(ledgerName) + ".corrupt_" + std::to_string(now);
};

// The correlation id is "bootstrap:" and a lower-case UUID, the same for every call.
TEST_F(SessionContinuityControllerTest, UsesOneCorrelationIdForItsLife) {
    auto controller = makeController();
    EXPECT_TRUE(matchesAnchored("^bootstrap:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$",
                                controller->correlationID()))
        << controller->correlationID();
    ASSERT_TRUE(controller->bootstrap({}).has_value());
    ASSERT_TRUE(controller->bootstrap({}).has_value());
    controller->closeSession();
    EXPECT_EQ(runtime->bootstrapCorrelations,
              (std::vector<std::string>{controller->correlationID(), controller->correlationID()}));
    ASSERT_EQ(runtime->closes.size(), 1u);
    EXPECT_EQ(runtime->closes[0].correlationID, controller->correlationID());
}

// A readable ledger: listed once, the bootstrap's result is returned and its session remembered;
// the readiness reaches the runtime unchanged.
TEST_F(SessionContinuityControllerTest, BootstrapsAfterAReadableLedger) {
    test::writeFile(root / ledgerName, "receipt\nreceipt\n");
    auto controller = makeController();
    ShellBootstrapReadiness readiness;
    readiness.authority_available = true;
    readiness.platform = "linux";
    const auto result = controller->bootstrap(readiness);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->session_id, "session-1");
    EXPECT_EQ(runtime->listCalls, 1);
    EXPECT_EQ(runtime->readinesses, std::vector<ShellBootstrapReadiness>{readiness});
    EXPECT_EQ(controller->sessionID(), "session-1");
    EXPECT_EQ(controller->previousSessionID(), std::nullopt);
    EXPECT_TRUE(logLines.empty());
    EXPECT_EQ(test::readFile(root / ledgerName), "receipt\nreceipt\n");

    // A second bootstrap replaces what is remembered.
    ASSERT_TRUE(controller->bootstrap(readiness).has_value());
    EXPECT_EQ(controller->sessionID(), "session-2");
    EXPECT_EQ(controller->previousSessionID(), "session-1");
}

// A ledger with a malformed line is moved aside under ".corrupt_<seconds>", an empty ledger
// (0600) takes its place, and the bootstrap goes on.
TEST_F(SessionContinuityControllerTest, MovesADamagedLedgerAsideAndStarts) {
    test::writeFile(root / ledgerName, "receipt\n{broken\n");
    auto controller = makeController();
    const auto result = controller->bootstrap({});
    ASSERT_TRUE(result.has_value());
    // The recovery holds the runtime's writers' lock, whose file stays.
    EXPECT_EQ(folderNames(), (std::vector<std::string>{lockName, ledgerName, moved}));
    EXPECT_EQ(test::readFile(root / moved), "receipt\n{broken\n");
    EXPECT_EQ(test::readFile(root / ledgerName), "");
    EXPECT_EQ(test::fileMode(root / ledgerName), 0600u);
    EXPECT_EQ(runtime->listCalls, 2);
    EXPECT_EQ(logLines, (std::vector<std::string>{
                            "[Tavrix] ledger corrupt, attempting recovery: snapshotCorrupt",
                            "[Tavrix] ledger recovery successful: moved to " + (root / moved).string(),
                        }));
}

// A failing first read while no ledger exists moves nothing; the second read decides.
TEST_F(SessionContinuityControllerTest, FailingReadWithoutLedgerTriesOnceMore) {
    struct Row {
        const char* label;
        int failures;
        bool answers;
    };
    for (const Row& row : {Row{"second read passes", 1, true}, Row{"second read fails", 2, false}}) {
        SCOPED_TRACE(row.label);
        logLines.clear();
        runtime->listCalls = 0;
        runtime->listFailures = row.failures;
        auto controller = makeController();
        EXPECT_EQ(controller->bootstrap({}).has_value(), row.answers);
        EXPECT_EQ(runtime->listCalls, 2);
        EXPECT_TRUE(folderNames().empty());
        std::vector<std::string> expected{"[Tavrix] ledger corrupt, attempting recovery: snapshotCorrupt"};
        if (!row.answers) expected.push_back("[Tavrix] session continuity safe default: snapshotCorrupt");
        EXPECT_EQ(logLines, expected);
        EXPECT_EQ(controller->sessionID().has_value(), row.answers);
    }
}

// Two recoveries within one second: the second move would overwrite the first moved ledger, so
// it fails, is logged, the damaged ledger stays in place and the bootstrap answers nothing.
TEST_F(SessionContinuityControllerTest, SecondRecoveryInTheSameSecondFails) {
    test::writeFile(root / ledgerName, "first damage\n");
    ASSERT_TRUE(makeController()->bootstrap({}).has_value());
    test::writeFile(root / ledgerName, "second damage\n");
    logLines.clear();
    runtime->bootstrapCorrelations.clear();

    EXPECT_EQ(makeController()->bootstrap({}), std::nullopt);
    EXPECT_EQ(test::readFile(root / moved), "first damage\n");
    EXPECT_EQ(test::readFile(root / ledgerName), "second damage\n");
    ASSERT_EQ(logLines.size(), 3u);
    EXPECT_EQ(logLines[0], "[Tavrix] ledger corrupt, attempting recovery: snapshotCorrupt");
    EXPECT_EQ(logLines[1].rfind("[Tavrix] ledger recovery failed: " + moved + ": ", 0), 0u) << logLines[1];
    EXPECT_EQ(logLines[2], "[Tavrix] session continuity safe default: snapshotCorrupt");
    EXPECT_TRUE(runtime->bootstrapCorrelations.empty());
}

// A ledger name that is a link: only the name is moved aside; what it points to is never read or written.
TEST_F(SessionContinuityControllerTest, LinkedLedgerTargetIsNeverTouched) {
    test::writeFile(sandbox.work() / "elsewhere", "outside\n");
    fs::create_symlink(sandbox.work() / "elsewhere", root / ledgerName);
    runtime->listFailures = 2;
    EXPECT_EQ(makeController()->bootstrap({}), std::nullopt);
    EXPECT_EQ(test::readFile(sandbox.work() / "elsewhere"), "outside\n");
}

// Whichever system call of the recovery fails, the damaged bytes survive under one of the two
// names and nothing else is left in the folder but the fresh empty ledger and the writers' lock
// file (no temporary).
TEST_F(SessionContinuityControllerTest, RecoveryFaultsNeverLoseTheDamagedLedger) {
    if (test::leftOutWithoutFaultHook()) return;
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        for (const auto& entry : fs::directory_iterator(root))
            fs::remove(entry.path());
        test::writeFile(root / ledgerName, "damaged\n");
        logLines.clear();
        auto controller = makeController();
        bool fired = false;
        {
            fault::Scope scope(nth, EIO);
            (void)controller->bootstrap({});
            fired = fault::fired();
        }
        const auto names = folderNames();
        const bool movedAway = fs::exists(root / moved);
        if (movedAway) {
            EXPECT_EQ(test::readFile(root / moved), "damaged\n");
        } else {
            EXPECT_EQ(test::readFile(root / ledgerName), "damaged\n");
        }
        for (const auto& name : names) {
            EXPECT_TRUE(name == ledgerName || name == moved || name == lockName) << name;
        }
        if (!fired) {
            EXPECT_TRUE(movedAway);
            EXPECT_EQ(test::readFile(root / ledgerName), "");
            break;
        }
    }
}

// A failing bootstrap is logged and answered with nothing; nothing is remembered, so a close
// does nothing.
TEST_F(SessionContinuityControllerTest, FailingBootstrapAnswersNothing) {
    runtime->bootstrapError = "unsafeFilesystem";
    auto controller = makeController();
    EXPECT_EQ(controller->bootstrap({}), std::nullopt);
    EXPECT_EQ(logLines, std::vector<std::string>{"[Tavrix] session continuity safe default: unsafeFilesystem"});
    EXPECT_EQ(controller->sessionID(), std::nullopt);
    controller->closeSession();
    EXPECT_TRUE(runtime->closes.empty());
}

// Close before any bootstrap does nothing and logs nothing; after one, two closes write one
// receipt for the session with its parent and the outcome "closed".
TEST_F(SessionContinuityControllerTest, ClosesTheOpenedSessionOnce) {
    auto early = makeController();
    early->closeSession();
    EXPECT_TRUE(runtime->closes.empty());
    EXPECT_TRUE(logLines.empty());

    auto controller = makeController();
    ASSERT_TRUE(controller->bootstrap({}).has_value());
    ASSERT_TRUE(controller->bootstrap({}).has_value());
    controller->closeSession();
    controller->closeSession();
    EXPECT_EQ(runtime->closes,
              (std::vector<RecordedClose>{{"session-2", "session-1", controller->correlationID(), "closed"}}));
}

// Quitting during start-up: a bootstrap that finishes after the close (it was still running on
// its worker) closes the session it opened before it returns and remembers nothing, so no
// session is left open behind the quit; a close after that writes nothing more.
TEST_F(SessionContinuityControllerTest, BootstrapAfterTheCloseClosesItsSession) {
    auto controller = makeController();
    controller->closeSession();
    const auto late = controller->bootstrap({});
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(runtime->closes,
              (std::vector<RecordedClose>{{"session-1", std::nullopt, controller->correlationID(), "closed"}}));
    EXPECT_EQ(controller->sessionID(), std::nullopt);
    controller->closeSession();
    EXPECT_EQ(runtime->closes.size(), 1u);

    // The same after a session was open and closed: the later one is closed too.
    auto other = makeController();
    ASSERT_TRUE(other->bootstrap({}).has_value());
    other->closeSession();
    ASSERT_TRUE(other->bootstrap({}).has_value());
    EXPECT_EQ(runtime->closes.size(), 3u);
    EXPECT_EQ(runtime->closes.back().sessionID, "session-3");
}

// A close that fails is logged once and never retried.
TEST_F(SessionContinuityControllerTest, FailedCloseIsLoggedAndNotRetried) {
    runtime->closeError = "invalidReceipt";
    auto controller = makeController();
    ASSERT_TRUE(controller->bootstrap({}).has_value());
    controller->closeSession();
    controller->closeSession();
    EXPECT_EQ(runtime->closes.size(), 1u);
    EXPECT_EQ(logLines, std::vector<std::string>{"[Tavrix] session close receipt skipped: invalidReceipt"});
}

// The delegate's quit steps reach the real controller: asked to terminate and then terminating,
// the session is closed once.
TEST_F(SessionContinuityControllerTest, DelegateQuitStepsCloseTheSessionOnce) {
    auto controller = makeController();
    ASSERT_TRUE(controller->bootstrap({}).has_value());
    AppDelegate::Options options;
    options.collaborators.sessionController = controller;
    AppDelegate delegate(std::move(options));
    delegate.applicationShouldTerminate();
    delegate.applicationWillTerminate();
    EXPECT_EQ(runtime->closes,
              (std::vector<RecordedClose>{{"session-1", std::nullopt, controller->correlationID(), "closed"}}));
}

} // namespace
} // namespace tavrix::SessionContinuityControllerTests
