// The quit's last records, in the application as its entry builds it: the continuity session
// opened at start, the Studio store with a local model server, the workspace menus, the quit's
// bound. Each row quits in a process of its own, by the menu's "종료", by Ctrl+Q or by the
// window's close, idle or while a run waits for the model server.
#include "app/base/TavrixUserDefaults.hpp"
#include "app/kit/QuitBound.hpp"
#include "app/shell/NativeSessionContinuityRuntimeAdapter.hpp"
#include "app/shell/TavrixApp.hpp"
#include "app/shell/TavrixPrimaryWindow.hpp"
#include "app/shell/TavrixSessionContinuityController.hpp"
#include "app/shell/TavrixWorkspaceCommands.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/support/FastTaskCoordinator.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "fakes/FakeHTTPServer.hpp"
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/foundation/ProcessQuit.hpp"
#include "runtime/session/NativeSessionContinuityBootstrapRuntime.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/TestSandbox.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QtTest/qtestspontaneevent.h>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrix::QuitRecordsTests {
namespace {

namespace fs = std::filesystem;

constexpr const char* childRootKey = "TAVRIX_QUIT_RECORDS_CHILD_ROOT";
constexpr const char* childRowKey = "TAVRIX_QUIT_RECORDS_CHILD_ROW";

enum class Entry { menu, key, closeButton };

struct Row {
    const char* name;
    Entry entry;
    bool midRun;     // a run waits for the model server when the quit comes
    bool ledgerHeld; // another process holds the continuity ledger's lock during the quit
    // Another process holds the Studio session file's lock from before a send that is answered
    // at once until after the quit: the answer is shown and its save waits when the quit comes.
    bool sessionHeld = false;
};

const Row rows[] = {
    {"menu_idle", Entry::menu, false, false},         {"key_idle", Entry::key, false, false},
    {"close_idle", Entry::closeButton, false, false}, {"menu_midRun", Entry::menu, true, false},
    {"key_midRun", Entry::key, true, false},          {"close_midRun", Entry::closeButton, true, false},
    {"menu_ledgerHeld", Entry::menu, false, true},    {"key_sessionHeld", Entry::key, false, false, true},
};

fs::path continuityRoot(const fs::path& root) { return root / "continuity"; }
fs::path studioRoot(const fs::path& root) { return root / "studio"; }

// A model server that answers at once.
struct AnsweringModelServer {
    test::FakeHTTPServer server;

    AnsweringModelServer() {
        server.server.Get("/api/tags", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"models":[{"name":"qwen2.5:7b"}]})", "application/json");
        });
        server.server.Post("/api/chat", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"message":{"role":"assistant","content":"the answer"}})", "application/json");
        });
        server.start();
        (void)NativeStudioLocalLLMContractStore().saveConfigured(NativeStudioLocalLLMServiceContract::make(
            server.base(), NativeStudioLocalLLMServiceKind::ollama, std::nullopt, "qwen2.5:7b", 30, 256, 0.2,
            NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt));
    }
};

// A model server whose chat answer waits until the process ends.
struct HeldModelServer {
    test::FakeHTTPServer server;
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;

    HeldModelServer() {
        server.server.Get("/api/tags", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"models":[{"name":"qwen2.5:7b"}]})", "application/json");
        });
        server.server.Post("/api/chat", [this](const httplib::Request&, httplib::Response&) {
            std::unique_lock held(mutex);
            asked = true;
            changed.notify_all();
            changed.wait(held, [] { return false; });
        });
        server.start();
        (void)NativeStudioLocalLLMContractStore().saveConfigured(NativeStudioLocalLLMServiceContract::make(
            server.base(), NativeStudioLocalLLMServiceKind::ollama, std::nullopt, "qwen2.5:7b", 30, 256, 0.2,
            NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt));
    }
};

void say(const std::string& line) { std::cout << line << std::endl; }

// The child: the application as its entry builds it; it says its session's id and "ready", waits
// for a line on its standard input, says "quitting" and quits by the row's entry. It ends as the
// entry's main does.
[[noreturn]] void runChild(const fs::path& root, const Row& row) {
    QuitBound::install(*QCoreApplication::instance());
    TavrixSessionContinuityController::Options sessionOptions;
    sessionOptions.runtime = std::make_shared<NativeSessionContinuityRuntimeAdapter>(continuityRoot(root));
    auto session = std::make_shared<TavrixSessionContinuityController>(std::move(sessionOptions));
    ShellBootstrapReadiness readiness;
    readiness.authority_available = true;
    readiness.local_data_writable = true;
    readiness.ledger_integrity_verified = true;
    readiness.platform = "linux";
    const auto opened = session->bootstrap(readiness);
    if (!opened) {
        say("no session");
        std::_Exit(EXIT_FAILURE);
    }

    TavrixUserDefaults defaults(root / "config");
    TavrixStudioStore::Collaborators collaborators;
    collaborators.taskCoordinator =
        test::fastTaskCoordinator(std::make_shared<NativeSystemTaskExecutionProcessDriver>(std::vector<fs::path>{}));
    collaborators.hostInspection = [] { return std::vector<NativeHostIntegrationRow>{}; };
    TavrixStudioStore store(std::make_shared<NativeStudioSessionStore>(studioRoot(root)), defaults, false,
                            std::move(collaborators));
    if (!test::settle(store)) std::_Exit(EXIT_FAILURE);

    TavrixApp::Options options;
    options.environment = processEnvironment();
    options.collaborators.sessionController = session;
    options.installMenus = [&store](QMainWindow& window) {
        TavrixWorkspaceCommands::install(*window.menuBar(), store);
    };
    TavrixApp app(std::move(options));
    if (app.launch() != TavrixApp::LaunchOutcome::run) std::_Exit(EXIT_FAILURE);
    app.start();
    TavrixPrimaryWindow* window = app.primaryWindow();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window)) std::_Exit(EXIT_FAILURE);

    std::unique_ptr<HeldModelServer> model;
    if (row.midRun) {
        model = std::make_unique<HeldModelServer>();
        store.setCommittedRoute(StudioModelRoute::localQwen);
        if (!store.submitPrompt("Work on it")) std::_Exit(EXIT_FAILURE);
        const bool asked = test::settleUntil(
            [&] {
                const std::lock_guard held(model->mutex);
                return model->asked;
            },
            std::chrono::seconds(60));
        if (!asked || !store.execution().isExecuting()) std::_Exit(EXIT_FAILURE);
        say("task " + store.history().savedTasks().front().id);
    }
    std::unique_ptr<AnsweringModelServer> answering;
    if (row.sessionHeld) answering = std::make_unique<AnsweringModelServer>();
    say("session " + opened->session_id);
    say("ready");
    std::string go;
    std::getline(std::cin, go);
    if (row.sessionHeld) {
        // Sent with the session file's lock held elsewhere: the answer shows while its save waits.
        store.setCommittedRoute(StudioModelRoute::localQwen);
        if (!store.submitPrompt("Work on it")) std::_Exit(EXIT_FAILURE);
        const bool shown = test::settleUntil(
            [&] {
                return !store.execution().isExecuting() &&
                       store.history().sessionIssue() == StudioSessionHistory::saveWaitingIssue &&
                       store.turns().size() == 2 && store.turns().back().text == "the answer";
            },
            std::chrono::seconds(60));
        if (!shown) std::_Exit(EXIT_FAILURE);
        say("answered " + store.history().savedTasks().front().id);
    }

    QTimer::singleShot(0, window, [window, &row] {
        say("quitting");
        QAction* quit = nullptr;
        for (QAction* menu : window->menuBar()->actions())
            if (menu->menu() != nullptr && menu->menu()->objectName() == "tavrix.menu.application")
                quit = menu->menu()->actions().back();
        switch (row.entry) {
        case Entry::menu:
            quit->trigger();
            break;
        case Entry::key:
            QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
            break;
        case Entry::closeButton: {
            QCloseEvent close;
            QSpontaneKeyEvent::setSpontaneous(&close);
            QApplication::sendEvent(window->windowHandle(), &close);
            break;
        }
        }
        // A run under way is asked about first (the close button asks one turn later).
        QTimer::singleShot(0, window, [window] {
            if (auto* box = window->findChild<QMessageBox*>(QStringLiteral("tavrix.quit.confirm"))) {
                for (auto* button : box->buttons())
                    if (button->text() == QStringLiteral("중단하고 종료")) button->click();
            }
        });
    });
    (void)QApplication::exec();
    // As the entry's main ends.
    defaults.finishWrites();
    (void)QuitBound::drain(*QThreadPool::globalInstance());
    // The quit's own bookkeeping, on the bound's clock.
    const QuitBound::Account account = QuitBound::account();
    const auto ms = [](std::chrono::milliseconds value) { return std::to_string(value.count()); };
    say(std::string("quit books: from-answer ") + (account.fromAnswer ? "1" : "0") + " stopped " +
        ms(account.stopWorkEnded) + " recorded " + ms(account.lastRecordsEnded) + " share " +
        ms(account.lastRecordsShare) + " end " + ms(QuitBound::sinceAnswer()) + " watch " + ms(account.watchAt));
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(EXIT_SUCCESS);
}

class QuitRecordsTest : public ::testing::TestWithParam<Row> {};

// Whichever entry quits, idle or mid-run (the run held by the model server), the continuity
// ledger's last receipt is the close of the session the start opened, a stopped run's end is
// journalled, and the process ends within the quit's bound on its own (its watch never has to end
// it). The bound's own bookkeeping says so: its clock runs from the answer (the Quit event), the
// stopping and the last records share it and end before the watch is due, and so does the whole
// quit. With the ledger's lock held by another process the quit is still bounded, and the log
// names the receipt it skipped.
TEST_P(QuitRecordsTest, LastRecordsAreWrittenWithinTheBound) {
    const Row& row = GetParam();
    if (const char* child = std::getenv(childRootKey)) runChild(child, row);
    test::TestSandbox sandbox;
    const fs::path root = sandbox.work() / "data";
    fs::create_directories(root);
    fs::permissions(root, fs::perms::owner_all);

    // The child quits through the program's quit path, or is killed: its sandboxes go with this.
    const test::ChildTemporaryFolder childTemporary;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LSAN_OPTIONS", "suppressions=" TAVRIX_LSAN_SUPPRESSIONS);
    env.insert(childRootKey, QString::fromStdString(root.string()));
    env.insert("TMPDIR", QString::fromStdString(childTemporary.path().string()));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=QuitRecords/QuitRecordsTest.LastRecordsAreWrittenWithinTheBound/") +
                   QString::fromLatin1(row.name)});
    ASSERT_TRUE(process.waitForStarted(30000));
    QByteArray out;
    const auto readUntil = [&](const QByteArray& line) {
        while (!out.contains(line) && process.state() == QProcess::Running) {
            if (process.waitForReadyRead(60000)) out += process.readAllStandardOutput();
        }
        return out.contains(line);
    };
    ASSERT_TRUE(readUntil("ready\n")) << out.toStdString() << process.readAllStandardError().toStdString();
    const auto valueOf = [&out](const std::string& key) {
        const std::string text = out.toStdString();
        const auto at = text.find(key + " ");
        if (at == std::string::npos) return std::string();
        const auto from = at + key.size() + 1;
        return text.substr(from, text.find('\n', from) - from);
    };
    const std::string sessionID = valueOf("session");
    ASSERT_FALSE(sessionID.empty()) << out.toStdString();

    std::unique_ptr<test::LockHeldElsewhere> holder;
    if (row.ledgerHeld) {
        holder = std::make_unique<test::LockHeldElsewhere>(continuityRoot(root) /
                                                           NativeSessionContinuityBootstrapRuntime::lockFileName);
        ASSERT_TRUE(holder->held());
    }
    if (row.sessionHeld) {
        fs::create_directories(studioRoot(root));
        holder = std::make_unique<test::LockHeldElsewhere>(studioRoot(root) / NativeStudioSessionStore::lockFileName);
        ASSERT_TRUE(holder->held());
    }
    process.write("go\n");
    ASSERT_TRUE(readUntil("quitting\n")) << out.toStdString();
    // A guard against a hang, not a verdict: the bound's books below say whether it held.
    const bool ended = process.waitForFinished(60000);
    if (!ended) {
        process.kill();
        process.waitForFinished(10000);
    }
    holder.reset();
    out += process.readAllStandardOutput();
    const QByteArray errors = process.readAllStandardError();
    const std::string log = out.toStdString() + errors.toStdString();
    ASSERT_TRUE(ended) << log;
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << log;
    EXPECT_FALSE(errors.contains("work still pending")) << log;
    // "from-answer 1 stopped <ms> recorded <ms> share <ms> end <ms> watch <ms>", all on the bound's clock.
    std::map<std::string, long long> books;
    {
        std::istringstream line(valueOf("quit books:"));
        std::string key;
        long long value = 0;
        while (line >> key >> value)
            books[key] = value;
    }
    ASSERT_EQ(books.size(), 6U) << log;
    EXPECT_EQ(books["from-answer"], 1) << "the bound's clock did not start at the answer: " << log;
    EXPECT_LE(books["stopped"], books["recorded"]) << log;
    EXPECT_LT(books["recorded"], books["watch"]) << "the steps ran past the watch: " << log;
    EXPECT_LT(books["end"], books["watch"]) << "the quit ran past the watch: " << log;

    const auto receipts = NativeSessionContinuityBootstrapRuntime(continuityRoot(root)).listReceipts();
    ASSERT_FALSE(receipts.empty());
    if (row.ledgerHeld) {
        EXPECT_NE(receipts.back().event_type, NativeProvenanceEvent::sessionClosed);
        EXPECT_NE(log.find("session close receipt skipped: writersBusy"), std::string::npos) << log;
    } else {
        EXPECT_EQ(receipts.back().event_type, NativeProvenanceEvent::sessionClosed) << log;
        EXPECT_EQ(receipts.back().session_id, sessionID);
        EXPECT_EQ(log.find("session close receipt skipped"), std::string::npos) << log;
    }
    if (row.sessionHeld) {
        // The answer the quit could not save, as the next start reads it: the run from its start
        // record, the answer from its journal.
        const NativeStudioSessionStore studio(studioRoot(root));
        const auto next = StudioSessionHistory::mergeCompletions(
            studio.recoverableCompletions(),
            NativeStudioSessionStore::withRunStarts(studio.load(), studio.recoverableStarts()).records);
        ASSERT_EQ(next.size(), 1u) << log;
        EXPECT_EQ(next.front().id, valueOf("answered"));
        EXPECT_EQ(next.front().state, "succeeded") << log;
        EXPECT_EQ(next.front().response, "the answer") << log;
    }
    if (row.midRun) {
        // The stopped run's end, journalled or saved already, as the next start reads it.
        const NativeStudioSessionStore studio(studioRoot(root));
        const auto next =
            StudioSessionHistory::mergeCompletions(studio.recoverableCompletions(), studio.load().records);
        ASSERT_EQ(next.size(), 1u) << log;
        EXPECT_EQ(next.front().id, valueOf("task"));
        EXPECT_NE(next.front().state, "running") << log;
    }
}

INSTANTIATE_TEST_SUITE_P(QuitRecords, QuitRecordsTest, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& named) { return std::string(named.param.name); });

} // namespace
} // namespace tavrix::QuitRecordsTests
