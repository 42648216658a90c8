#include "app/kit/QuitBound.hpp"
#include "runtime/catalog/NativeAgentSkillRuntime.hpp"
#include "runtime/dictionary/AgentDictionaryLedgerFile.hpp"
#include "runtime/evidence/NativeEvidenceTaskOperatingRuntime.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/ProcessQuit.hpp"
#include "runtime/observation/NativeObservationLearningRuntime.hpp"
#include "runtime/tools/NativeToolLifecycleStore.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/TestSandbox.hpp"
#include "support/tools/ToolLifecycleTestValues.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tavrix::QuitBoundTests {
namespace {

namespace fs = std::filesystem;

constexpr const char* childRootKey = "TAVRIX_QUIT_BOUND_CHILD_ROOT";

// One store whose writer waits for its lock file: where the lock lives below the data root (a
// folder when `folder`), and the call of the store that waits for it.
struct Row {
    const char* name;
    fs::path lockFile;
    std::function<void(const fs::path& root)> call;
    bool folder = false;
    // How the wait ends: cancelled, or (a store whose bounded wait ends with the quit) busy.
    const char* ending = "cancelled";
};

NativeObservationLearningRequest observationRecord() {
    NativeObservationLearningRequest request;
    request.operation = "situation.collect";
    request.execution_class = "automatic_same_trust_bounded";
    request.idempotency_key = "quit-bound-0001";
    request.correlation_id = "corr-1";
    request.payload_digest = std::string(64, 'a');
    return request;
}

std::vector<Row> rows() {
    const auto plainLockWait = [](fs::path folder, std::string name) {
        return [folder = std::move(folder), name = std::move(name)](const fs::path& root) {
            const UniqueFd directory(::open((root / folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            (void)LockFile::acquire(directory.get(), name, SecureDirectoryError::missingLeaf);
        };
    };
    return {
        {"tool lifecycle", fs::path("tool-lifecycle") / NativeToolLifecycleStore::lockFileName,
         [](const fs::path& root) {
             (void)NativeToolLifecycleStore(root).persist(test::approvedRevision(), "token", true);
         },
         false, "busy"},
        {"evidence", fs::path("evidence") / NativeEvidenceTaskOperatingRuntime::lockFileName,
         plainLockWait("evidence", std::string(NativeEvidenceTaskOperatingRuntime::lockFileName))},
        {"agent skills", fs::path("skills") / NativeAgentSkillRuntime::lockFileName,
         plainLockWait("skills", std::string(NativeAgentSkillRuntime::lockFileName))},
        {"dictionary ledger",
         fs::path("dictionary") / ("ledger.json" + std::string(AgentDictionaryLedgerFile::lockSuffix)),
         plainLockWait("dictionary", "ledger.json" + std::string(AgentDictionaryLedgerFile::lockSuffix))},
        // The observation writer locks its state folder itself.
        {"observation learning", fs::path("state"),
         [](const fs::path& root) {
             (void)NativeObservationLearningRuntime(root / "state").request(observationRecord());
         },
         true},
    };
}

// The child: one worker per store waits for the store's lock (held by another process); the
// application then quits. Each worker says how its wait ended; the process ends as the app's
// entry does.
void runChild(const fs::path& root) {
    QuitBound::install(*QCoreApplication::instance());
    const auto all = rows();
    QThreadPool workers;
    workers.setMaxThreadCount(static_cast<int>(all.size()));
    std::atomic<int> started{0};
    std::mutex output;
    for (const auto& row : all) {
        workers.start([&, row] {
            ++started;
            const char* ended = "returned";
            try {
                row.call(root);
            } catch (const Error<CancellationError>&) {
                ended = "cancelled";
            } catch (const TypedError& error) {
                ended = error.caseName() == "busy" ? "busy" : "failed";
            } catch (...) {
                ended = "failed";
            }
            const std::lock_guard lock(output);
            std::printf("%s: %s\n", row.name, ended);
            std::fflush(stdout);
        });
    }
    while (started.load() < static_cast<int>(all.size()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QTimer::singleShot(0, [] {
        std::printf("quitting\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    (void)QCoreApplication::exec();
    if (!QuitBound::drain(workers) || QuitBound::cutShort()) std::_Exit(EXIT_FAILURE);
}

// With the lock of every one of these stores held by another process and a worker waiting for
// each, quitting ends every wait (with the cancellation error, or the store's busy case) and the process within the
// quit's bound, without its watch having to end it.
TEST(QuitBoundTest, QuitEndsEveryStoresLockWaitAndTheProcess) {
    if (const char* child = std::getenv(childRootKey)) {
        runChild(child);
        return;
    }
    test::TestSandbox sandbox;
    const fs::path root = sandbox.work() / "data";
    std::vector<std::unique_ptr<test::LockHeldElsewhere>> holders;
    for (const auto& row : rows()) {
        const fs::path folder = row.folder ? root / row.lockFile : (root / row.lockFile).parent_path();
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
        holders.push_back(std::make_unique<test::LockHeldElsewhere>(root / row.lockFile));
        ASSERT_TRUE(holders.back()->held()) << row.name;
    }

    // The child ends through the quit's bound, not main's return: its sandboxes go with this.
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
                  {QStringLiteral("--gtest_filter=QuitBoundTest.QuitEndsEveryStoresLockWaitAndTheProcess")});
    ASSERT_TRUE(process.waitForStarted(30000));
    QByteArray out;
    while (!out.contains("quitting\n") && process.state() == QProcess::Running) {
        if (process.waitForReadyRead(60000)) out += process.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("quitting\n")) << out.toStdString();
    QElapsedTimer clock;
    clock.start();
    const bool ended = process.waitForFinished(static_cast<int>(ProcessQuit::bound.count()));
    const qint64 elapsed = clock.elapsed();
    if (!ended) {
        process.kill();
        process.waitForFinished(10000);
    }
    out += process.readAllStandardOutput();
    const QByteArray errors = process.readAllStandardError();
    EXPECT_TRUE(ended) << "still running after " << elapsed << " ms";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0) << out.toStdString() << errors.toStdString();
    for (const auto& row : rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(out.contains(QByteArray(row.name) + ": " + row.ending + "\n")) << out.toStdString();
    }
    EXPECT_FALSE(errors.contains("work still pending")) << errors.toStdString();
}

constexpr const char* refusalChildKey = "TAVRIX_QUIT_BOUND_REFUSAL_CHILD";

// A window that refuses to close until told otherwise, as one asking a question first does.
class RefusingWindow final : public QWidget {
  public:
    bool refuse = true;

  protected:
    void closeEvent(QCloseEvent* event) override {
        if (refuse) event->ignore();
    }
};

// The child: the application is asked to quit while a window refuses to close, so the quit does
// not happen; the event loop turns on, and the application then ends its loop without a Quit
// event. It says how the quit's books begin.
void runRefusalChild() {
    QuitBound::install(*QCoreApplication::instance());
    RefusingWindow window;
    window.show();
    bool refused = false;
    QTimer::singleShot(0, [&] {
        QCoreApplication::quit();
        // The loop still turns: the quit was refused.
        refused = window.isVisible();
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(0, [&] {
                window.refuse = false;
                QCoreApplication::exit(0);
            });
        });
    });
    (void)QCoreApplication::exec();
    const QuitBound::Account account = QuitBound::account();
    std::printf("refused %d begun %d from-answer %d\n", refused ? 1 : 0, account.begun ? 1 : 0,
                account.fromAnswer ? 1 : 0);
    std::fflush(stdout);
    std::_Exit(EXIT_SUCCESS);
}

// A quit a window refuses is no answer: the bound of a later end of the event loop that no Quit
// event asked for runs from that end, not from the refused request.
TEST(QuitBoundTest, ARefusedQuitStartsNoClock) {
    if (std::getenv(refusalChildKey) != nullptr) runRefusalChild();
    // The child ends by _Exit, not main's return: its sandboxes go with this.
    const test::ChildTemporaryFolder childTemporary;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LSAN_OPTIONS", "suppressions=" TAVRIX_LSAN_SUPPRESSIONS);
    env.insert(refusalChildKey, QStringLiteral("1"));
    env.insert("TMPDIR", QString::fromStdString(childTemporary.path().string()));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=QuitBoundTest.ARefusedQuitStartsNoClock")});
    ASSERT_TRUE(process.waitForStarted(30000));
    // A guard against a hang, not a verdict.
    const bool ended = process.waitForFinished(60000);
    if (!ended) process.kill();
    const QByteArray out = process.readAllStandardOutput();
    ASSERT_TRUE(ended) << out.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << out.toStdString() << process.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains("refused 1 begun 1 from-answer 0\n")) << out.toStdString();
}

} // namespace
} // namespace tavrix::QuitBoundTests
