// The Tavrix executable itself: start-up refusals, hand-over to a running primary, quit on SIGTERM.
#include "app/shell/TavrixApp.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "single_instance/ProcessLifetimeLock.hpp"
#include "single_instance/UnixSocketActivationChannel.hpp"
#include "support/TestSandbox.hpp"

#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <thread>
#include <unistd.h>

namespace tavrix::TavrixProcessTests {
namespace {

class TavrixProcessTest : public test::SandboxTest {
  protected:
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("LSAN_OPTIONS", "suppressions=" TAVRIX_LSAN_SUPPRESSIONS);
        return env;
    }
    // The data root the app derives from TAVRIX_TEST_DATA_ROOT=`testRoot` (the sandbox's by default).
    static std::filesystem::path dataRootFor(const std::optional<std::filesystem::path>& testRoot = std::nullopt) {
        Environment env = processEnvironment();
        if (testRoot) env[std::string(NativeRuntimeDataRoot::testEnvironmentKey)] = testRoot->string();
        return NativeRuntimeDataRoot::tavrixRoot(env);
    }
    std::filesystem::path socketPath(const std::filesystem::path& dataRoot = dataRootFor()) const {
        return sandbox.runtimeDir() / "tavrix" / UnixSocketActivationChannel::socketName(::getuid(), dataRoot);
    }
    static void start(QProcess& process, const QProcessEnvironment& env) {
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TAVRIX_APP_EXECUTABLE), {});
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    // Waits until the primary listens at `socket`.
    static void waitForEndpoint(QProcess& primary, const std::filesystem::path& socket) {
        for (int i = 0; i < 600 && !std::filesystem::exists(socket) && primary.state() == QProcess::Running; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(std::filesystem::exists(socket)) << primary.readAllStandardError().toStdString();
    }
    // A later launch on `env`'s data root: ends and reports its exit code.
    static int secondLaunch(const QProcessEnvironment& env, QByteArray* standardError = nullptr) {
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(TAVRIX_APP_EXECUTABLE), {});
        if (!second.waitForStarted(10000) || !second.waitForFinished(30000)) return -1;
        if (standardError) *standardError = second.readAllStandardError();
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }
    // A later launch with `arguments`: its exit code (-1 when it did not end normally) and output.
    static int launchWith(const QProcessEnvironment& env, const QStringList& arguments, QByteArray* standardOutput,
                          QByteArray* standardError = nullptr) {
        QProcess launch;
        launch.setProcessEnvironment(env);
        launch.start(QStringLiteral(TAVRIX_APP_EXECUTABLE), arguments);
        if (!launch.waitForStarted(10000) || !launch.waitForFinished(30000)) return -1;
        *standardOutput = launch.readAllStandardOutput();
        if (standardError) *standardError = launch.readAllStandardError();
        return launch.exitStatus() == QProcess::NormalExit ? launch.exitCode() : -1;
    }
    // Reads the primary's standard error until it holds `needle`; everything read so far.
    static QByteArray waitForError(QProcess& primary, QByteArray& seen, const QByteArray& needle) {
        for (int i = 0; i < 300 && !seen.contains(needle) && primary.state() == QProcess::Running; ++i) {
            primary.waitForReadyRead(100);
            seen += primary.readAllStandardError();
        }
        return seen;
    }
    static void quit(QProcess& primary) {
        ::kill(static_cast<pid_t>(primary.processId()), SIGTERM);
        ASSERT_TRUE(primary.waitForFinished(30000));
        EXPECT_EQ(primary.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(primary.exitCode(), 0) << primary.readAllStandardError().toStdString();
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

// --help and --version answer on standard output with success and start nothing: no display,
// lock or data root is needed (the platform variable names one that does not exist).
TEST_F(TavrixProcessTest, HelpAndVersionAnswerAndEnd) {
    auto env = environment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", ":99999");
    for (const char* option : {"--help", "-h", "--version"}) {
        SCOPED_TRACE(option);
        QByteArray output;
        QByteArray error;
        EXPECT_EQ(launchWith(env, {QString::fromLatin1(option)}, &output, &error), 0) << error.toStdString();
        if (QByteArray(option) == "--version") {
            EXPECT_TRUE(output.startsWith("Tavrix ")) << output.toStdString();
        } else {
            EXPECT_TRUE(output.startsWith("Usage: ")) << output.toStdString();
            EXPECT_TRUE(output.contains("Tavrix [options]")) << output.toStdString();
            EXPECT_TRUE(output.contains("--open-page <page>")) << output.toStdString();
            EXPECT_TRUE(output.contains("--open-settings <category>")) << output.toStdString();
            EXPECT_TRUE(output.contains("--version")) << output.toStdString();
        }
    }
    EXPECT_FALSE(std::filesystem::exists(sandbox.dataRoot()));
}

// An option nobody knows ends the launch with the usage on standard error and status 2, before
// any display or data root is needed.
TEST_F(TavrixProcessTest, UnknownOptionPrintsUsageAndEnds) {
    auto env = environment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", ":99999");
    for (const char* option : {"--bogus", "--open-pages=orient"}) {
        SCOPED_TRACE(option);
        QByteArray output;
        QByteArray error;
        EXPECT_EQ(launchWith(env, {QString::fromLatin1(option)}, &output, &error), 2);
        EXPECT_TRUE(output.isEmpty());
        EXPECT_TRUE(error.startsWith("Tavrix: unknown option " + QByteArray(option) + "\n")) << error.toStdString();
        EXPECT_TRUE(error.contains("Usage: ")) << error.toStdString();
    }
    EXPECT_FALSE(std::filesystem::exists(sandbox.dataRoot()));
}

// With the data home outside the home folder (and no test data root), a normal start keeps
// everything in the data home: nothing appears under ~/.local/share/Tavrix.
TEST_F(TavrixProcessTest, NothingOutsideTheDataHome) {
    const auto dataHome = test::makeDirectory(sandbox.work() / "data-home");
    auto env = environment();
    env.remove(QString::fromUtf8(NativeRuntimeDataRoot::testEnvironmentKey.data()));
    env.insert("XDG_DATA_HOME", QString::fromStdString(dataHome.string()));
    QProcess primary;
    start(primary, env);
    const auto observation = dataHome / "Tavrix" / "observations" / "bootstrap-observation.json";
    for (int i = 0; i < 600 && !std::filesystem::exists(observation) && primary.state() == QProcess::Running; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(std::filesystem::exists(observation)) << primary.readAllStandardError().toStdString();
    quit(primary);
    EXPECT_TRUE(std::filesystem::exists(dataHome / "Tavrix" / "SingleInstance"));
    EXPECT_FALSE(std::filesystem::exists(sandbox.home() / ".local" / "share" / "Tavrix"));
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
    waitForEndpoint(primary, socketPath());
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

// Primaries on two data roots share one runtime folder: each listens on its own endpoint, a later
// launch on either root reaches its own primary, and quitting one leaves the other's endpoint.
TEST_F(TavrixProcessTest, TwoDataRootsKeepTheirOwnEndpoints) {
    const auto otherRoot = test::makeDirectory(sandbox.work() / "second-root");
    QProcessEnvironment otherEnv = environment();
    otherEnv.insert(QString::fromUtf8(NativeRuntimeDataRoot::testEnvironmentKey.data()),
                    QString::fromStdString(otherRoot.string()));
    const auto socketA = socketPath();
    const auto socketB = socketPath(dataRootFor(otherRoot));
    ASSERT_NE(socketA, socketB);

    QProcess primaryA;
    start(primaryA, environment());
    waitForEndpoint(primaryA, socketA);
    QProcess primaryB;
    start(primaryB, otherEnv);
    waitForEndpoint(primaryB, socketB);
    EXPECT_TRUE(std::filesystem::is_socket(socketA));

    EXPECT_EQ(secondLaunch(environment()), 0);
    EXPECT_EQ(secondLaunch(otherEnv), 0);
    EXPECT_EQ(primaryA.state(), QProcess::Running);
    EXPECT_EQ(primaryB.state(), QProcess::Running);

    quit(primaryB);
    EXPECT_FALSE(std::filesystem::exists(socketB));
    EXPECT_TRUE(std::filesystem::is_socket(socketA));
    EXPECT_EQ(secondLaunch(environment()), 0);
    quit(primaryA);
    EXPECT_FALSE(std::filesystem::exists(socketA));
}

// Intent options reach the running primary: the launch prints the acceptance with the
// primary's request id and ends with success, and the primary records the request; a value
// outside the list stops the launch before anything is sent.
TEST_F(TavrixProcessTest, IntentOptionsReachThePrimary) {
    QProcess primary;
    start(primary, environment());
    waitForEndpoint(primary, socketPath());
    QByteArray seen;

    const QByteArray accepted = "요청을 접수했습니다. 화면 표시 완료는 앱에서 별도로 확인합니다. 요청 ID: request-";
    const struct {
        const char* label;
        QStringList arguments;
        QByteArray line;
    } cases[] = {
        {"page", {"--open-page", "orient"}, R"({"request":"workspace","value":"orient"})"},
        {"settings default", {"--open-settings"}, R"({"request":"settings","value":"aiServices"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QByteArray output;
        QByteArray errors;
        EXPECT_EQ(launchWith(environment(), c.arguments, &output, &errors), 0) << errors.toStdString();
        ASSERT_TRUE(output.startsWith(accepted)) << output.toStdString();
        const QByteArray requestID = output.mid(output.indexOf("request-")).trimmed();
        EXPECT_EQ(requestID.size(), 44);
        // Until the Studio is on screen the request waits, accepted.
        waitForError(primary, seen, requestID + " queued pending " + c.line);
        EXPECT_TRUE(seen.contains(requestID + " queued pending " + c.line)) << seen.toStdString();
    }

    QByteArray output;
    QByteArray errors;
    const int refused = launchWith(environment(), {"--open-page", "settings"}, &output, &errors);
    EXPECT_NE(refused, 0);
    EXPECT_NE(refused, -1);
    EXPECT_TRUE(output.isEmpty());
    EXPECT_TRUE(errors.contains("unknown page \"settings\"")) << errors.toStdString();
    quit(primary);
    seen += primary.readAllStandardError();
    EXPECT_EQ(seen.count("intent receipt"), 2) << seen.toStdString();
}

// Without a primary, a launch with an intent becomes the primary and submits it to itself.
TEST_F(TavrixProcessTest, IntentWithoutPrimarySubmitsToItself) {
    QProcess primary;
    primary.setProcessEnvironment(environment());
    primary.start(QStringLiteral(TAVRIX_APP_EXECUTABLE), {"--open-page", "knowledge"});
    ASSERT_TRUE(primary.waitForStarted(10000));
    waitForEndpoint(primary, socketPath());
    QByteArray seen;
    waitForError(primary, seen, "queued pending {\"request\":\"workspace\",\"value\":\"knowledge\"}");
    EXPECT_TRUE(seen.contains("intent receipt 1 request-")) << seen.toStdString();
    quit(primary);
    EXPECT_TRUE(primary.readAllStandardOutput().startsWith("요청을 접수했습니다."));
}

// A second launch whose activation reaches nobody (the lock is held by a process that does not
// listen) stops with the fixed message and a failure status.
TEST_F(TavrixProcessTest, UndeliveredHandOverFails) {
    auto held = ProcessLifetimeLock::acquire(dataRootFor() / "SingleInstance");
    ASSERT_EQ(held.kind, ProcessLifetimeLockAcquisition::Kind::primary);
    QByteArray standardError;
    const int exitCode = secondLaunch(environment(), &standardError);
    EXPECT_NE(exitCode, 0);
    EXPECT_NE(exitCode, -1) << "ended abnormally";
    EXPECT_TRUE(standardError.contains(TavrixApp::handOverFailedMessage.data())) << standardError.toStdString();
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
}

} // namespace
} // namespace tavrix::TavrixProcessTests
