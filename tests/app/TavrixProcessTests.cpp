// The Tavrix executable itself: start-up refusals, hand-over to a running primary, quit on SIGTERM.
#include "support/TestSandbox.hpp"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <unistd.h>

namespace tavrix {
namespace {

class TavrixProcessTest : public test::SandboxTest {
protected:
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("LSAN_OPTIONS", "suppressions=" TAVRIX_LSAN_SUPPRESSIONS);
        return env;
    }
    std::filesystem::path socketPath() const {
        return sandbox.runtimeDir() / "tavrix" / ("activate-primary." + std::to_string(::getuid()));
    }
    static void start(QProcess& process, const QProcessEnvironment& env) {
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TAVRIX_APP_EXECUTABLE), {});
        ASSERT_TRUE(process.waitForStarted(10000));
    }
};

// An unsafe test data root stops the app before any window, naming the variable and the case.
TEST_F(TavrixProcessTest, UnsafeTestDataRootStops) {
    QProcess process;
    auto env = environment();
    env.insert("TAVRIX_TEST_DATA_ROOT", "relative/x");
    start(process, env);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_NE(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardError().contains("Unsafe TAVRIX_TEST_DATA_ROOT: notAbsolute"));
    EXPECT_FALSE(std::filesystem::exists(sandbox.dataRoot()));
}

// A lock that cannot be verified blocks the start with the fixed message.
TEST_F(TavrixProcessTest, UnverifiableLockBlocks) {
    test::makeDirectory(sandbox.dataRoot() / "SingleInstance");
    test::writeFile(sandbox.dataRoot() / "SingleInstance" / "tavrix.instance.lock", "", 0644);
    QProcess process;
    start(process, environment());
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_NE(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardError().contains(
        "Tavrix startup blocked: the per-user instance lock could not be verified."));
    EXPECT_EQ(test::fileMode(sandbox.dataRoot() / "SingleInstance" / "tavrix.instance.lock"), 0644u);
}

// A second launch hands over to the running primary and ends with success; the primary quits
// cleanly on SIGTERM.
TEST_F(TavrixProcessTest, SecondLaunchHandsOverAndPrimaryQuitsOnSignal) {
    QProcess primary;
    start(primary, environment());
    for (int i = 0; i < 600 && !std::filesystem::exists(socketPath()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(std::filesystem::exists(socketPath())) << primary.readAllStandardError().toStdString();
    EXPECT_EQ(test::fileMode(sandbox.runtimeDir() / "tavrix"), 0700u);

    QProcess second;
    start(second, environment());
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(primary.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(primary.processId()), SIGTERM);
    ASSERT_TRUE(primary.waitForFinished(30000));
    EXPECT_EQ(primary.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(primary.exitCode(), 0) << primary.readAllStandardError().toStdString();
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
}

} // namespace
} // namespace tavrix
