// The dashboard runtime over a recording fake page host and fake commands: native events,
// bridge messages, the observation read, state loads and the command flows.
#include "app/dashboard/DashboardRuntime.hpp"
#include "app/shell/NativeAppRuntimeController.hpp"
#include "app/shell/SignalQuitPipe.hpp"
#include "app/shell/TavrixApp.hpp"
#include "runtime/python/NativeOwnedPythonRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <unistd.h>

namespace tavrix::DashboardRuntimeTests {
namespace {

namespace fs = std::filesystem;

// Stands in for the web view and finishes nothing by itself. A test emits loadFinished or
// loadFailed by hand, which lets it look at the runtime while a page load is still pending.
class RecordingHost : public DashboardPageHost {
  public:
    // Both arguments are kept: the page to show and the folder it may read from.
    void loadFile(const QString& path, const QString& folder) override { loads.push_back({path, folder}); }
    void reload() override { ++reloads; }
    QUrl currentURL() const override { return url; }
    void evaluateScript(const QString& text) override { scripts.push_back(text); }

    // The event object of a script.
    QJsonObject event(std::size_t index) const {
        // at() throws on a bad index. This also covers last() on an empty list, where size() - 1
        // wraps to the largest value.
        const QString script = scripts.at(index);
        // The search text includes the opening bracket, so it passes over the earlier mention in
        // the typeof guard, which has none. 19 is the length of "receiveNativeEvent(", which puts
        // start on the first character of the JSON object.
        const auto start = script.indexOf(QStringLiteral("receiveNativeEvent(")) + 19;
        // Searching from the end keeps a ");" inside a message text from cutting the JSON short.
        const auto end = script.lastIndexOf(QStringLiteral(");"));
        // Text that does not parse gives an empty object, so a missing key and a broken script
        // look alike to the checks on the result.
        return QJsonDocument::fromJson(script.mid(start, end - start).toUtf8()).object();
    }
    QJsonObject last() const { return event(scripts.size() - 1); }
    // Tests that run several cases on one host call this between them, so that the counts and
    // indexes start from zero again.
    void clear() {
        loads.clear();
        reloads = 0;
        url = QUrl();
        scripts.clear();
    }

    std::vector<std::pair<QString, QString>> loads;
    int reloads = 0;
    QUrl url;
    std::vector<QString> scripts;
};

// Runs the event loop until the condition holds or 7.5 s have passed. The result is dropped, so
// running out of time is not a failure in itself; the checks after the call have to notice it.
void settle(const std::function<bool()>& done) { (void)QTest::qWaitFor(done, 7'500); }

// Builds the object that a page would post. The values can have a wrong type, which the tests for
// ignored messages rely on.
QJsonObject message(std::initializer_list<std::pair<QString, QJsonValue>> members) {
    QJsonObject object;
    for (const auto& [key, value] : members)
        object.insert(key, value);
    return object;
}

// Gives each test its own checkout, data root and fake commands. The two refusing fakes throw the
// failure an unsupported command gives, and the managed one succeeds, so a test replaces just the
// command it is about.
class DashboardRuntimeTest : public test::SandboxTest {
  protected:
    DashboardRuntimeTest() {
        // canonical() needs an existing path, so the new folder name is added after it. A root
        // without symbolic links lets the tests compare page paths as plain strings.
        root = fs::canonical(sandbox.work()) / "checkout";
        // These files are written before the paths are resolved, so the folder already has them
        // when resolve() is given it.
        for (const char* marker :
             {"scripts/generate_tavrix_master_dashboard.py", "mcp/run_mcp.sh", "semantic/root_paths.py"})
            test::writeFile(root / marker, "#");
        paths = AppPaths::resolve(root.string(), std::nullopt, false, sandbox.dataRoot());
        commands.launchSession = [this](const std::string& mode, const std::optional<std::string>&,
                                        const std::optional<std::string>& source) -> CommandResult {
            // Records what reaches the command after the runtime has filled in its defaults; a
            // missing source is recorded as an empty text after the bar.
            launched = mode + "|" + source.value_or("");
            throw CommandRunnerFailure::unsupportedManagedOperation("legacy_control_plane_not_owned");
        };
        commands.agentMessage = [](const std::string&, const std::optional<std::string>&) -> CommandResult {
            throw CommandRunnerFailure::unsupportedManagedOperation("legacy_control_plane_not_owned");
        };
        // The arguments carry the operation's id, so the command line that the runtime shows
        // afterwards proves which operation ran.
        commands.managedOperation = [](const std::string& id, const CancellationToken&) {
            return CommandResult{"/fake/python3", {"-I", "-B", id}, 0, "ok", ""};
        };
    }

    // Builds a runtime that is attached to the recording host. The current commands are handed
    // over here, so a test that replaces one has to do so before this call.
    std::unique_ptr<DashboardRuntime> make(DashboardRuntime::ObservationReader reader = nullptr) {
        // Without a reader the observation read fails, which keeps observation data out of tests
        // that are not about it.
        if (!reader) reader = []() -> NativeDashboardObservation { throw std::runtime_error("none"); };
        auto runtime = std::make_unique<DashboardRuntime>(paths, DashboardRuntime::Options{reader, commands, nullptr});
        // The host is a member of the fixture and the runtime belongs to the test body, so the
        // runtime is gone before the host.
        runtime->setPageHost(&host);
        settle([&] { return !runtime->ownedObservationLoading(); });
        return runtime;
    }

    // Takes the operations as raw JSON, so a test can leave fields out. The page path is relative,
    // and the runtime turns it into a path under the checkout. The second file is needed as well:
    // a state load fails when it holds just "{}".
    void writeSurface(const std::string& operations) {
        test::writeFile(
            paths.operationsSummaryJSON,
            R"({"pages":[{"id":"a","label_ko":"가","label_en":"A","path":"site/a.html"}],"managed_operations":)" +
                operations + "}");
        test::writeFile(paths.applyReadyJSON, R"({"status":"ready","applyable_actions":[]})");
    }

    fs::path root;
    AppPaths paths;
    DashboardCommands commands;
    RecordingHost host;
    std::string launched;
};

TEST_F(DashboardRuntimeTest, NativeEventScriptAndConnectedEvent) {
    auto runtime = make();
    runtime->webViewDidFinishNavigation();
    // No page state has been loaded yet, so the connected event is the single script so far.
    ASSERT_EQ(host.scripts.size(), 1u);
    const QString script = host.scripts[0];
    // The guard makes the script do nothing when the page has no receiver, instead of raising an
    // error in the page.
    EXPECT_TRUE(
        script.startsWith(QStringLiteral("if (window.MorlennControlPlaneApp && typeof "
                                         "window.MorlennControlPlaneApp.receiveNativeEvent === \"function\") {\n"
                                         "  window.MorlennControlPlaneApp.receiveNativeEvent({")));
    EXPECT_TRUE(script.endsWith(QStringLiteral(");\n}")));
    const QJsonObject event = host.event(0);
    EXPECT_EQ(event.value("type").toString(), "status");
    EXPECT_EQ(event.value("ko").toString(),
              QStringLiteral(
                  "독립 앱이 연결되었습니다. 여기서 renderer 재실행과 bounded apply를 기존 CLI로 요청할 수 있습니다."));
    EXPECT_EQ(event.value("locale").toString(), "ko");
    // The default is true, so a missing key fails this check; with the usual default of false it
    // would pass unseen.
    EXPECT_FALSE(event.value("busy").toBool(true));
    EXPECT_FALSE(event.value("reload").toBool(true));
    // Optional members are left out, not sent as null or empty: no channel was given, and no page
    // is known before the first state load.
    EXPECT_FALSE(event.contains("channel"));
    EXPECT_FALSE(event.contains("pagePath"));

    writeSurface("[]");
    // The load selects page "a", and from then on events carry its absolute path.
    runtime->loadState();
    runtime->sendNativeEvent("k", "e", true, QStringLiteral("agent"), true);
    EXPECT_EQ(host.last().value("channel").toString(), "agent");
    EXPECT_EQ(host.last().value("pagePath").toString(), QString::fromStdString((root / "site/a.html").string()));
}

TEST_F(DashboardRuntimeTest, BridgeMessagesAndLocale) {
    auto runtime = make();
    runtime->handleBridgeMessage(message({{"type", "set-locale"}, {"locale", "en"}}));
    // The new locale is already in force when the event is sent, so the event that announces
    // English also has "en" as its locale.
    ASSERT_EQ(host.scripts.size(), 1u);
    EXPECT_EQ(host.last().value("en").toString(), "Language switched to English.");
    EXPECT_EQ(host.last().value("locale").toString(), "en");
    EXPECT_EQ(runtime->statusLine(), "Ready");
    // In order: the locale that is already set, a locale that does not exist, a value that is no
    // object, an object without a type, a type that is no string, and an unknown type. None of
    // them may produce an event, a busy state or a crash.
    for (const QJsonValue& ignored :
         {QJsonValue(message({{"type", "set-locale"}, {"locale", "en"}})),
          QJsonValue(message({{"type", "set-locale"}, {"locale", "fr"}})), QJsonValue(QStringLiteral("run-refresh")),
          QJsonValue(message({{"locale", "ko"}})), QJsonValue(message({{"type", 3}})),
          QJsonValue(message({{"type", "unknown"}}))})
        runtime->handleBridgeMessage(ignored);
    EXPECT_EQ(host.scripts.size(), 1u);
    EXPECT_FALSE(runtime->isBusy());
    runtime->handleBridgeMessage(message({{"type", "reload-page"}}));
    // This goes through reload() on the host and is done at once, without the busy state that a
    // rerun or an operation has.
    EXPECT_EQ(host.reloads, 1);
    EXPECT_EQ(runtime->statusLine(), "Reload refreshed page");
}

TEST_F(DashboardRuntimeTest, ObservationRefreshesCoalesceDuringOneRead) {
    // The lock, the flag and the counter are declared before the runtime and so outlive it, since
    // its reader holds references to them.
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> reads{0};
    auto runtime = std::make_unique<DashboardRuntime>(
        paths, DashboardRuntime::Options{[&]() -> NativeDashboardObservation {
                                             // The number tells the reads apart: the first is held
                                             // until the test releases it, and later ones fail at
                                             // once. Holding it works because the read is off the
                                             // test's thread, which is free to go on below.
                                             const int n = ++reads;
                                             if (n == 1) {
                                                 std::unique_lock lock(mutex);
                                                 cv.wait(lock, [&] { return release; });
                                             }
                                             throw std::runtime_error("read " + std::to_string(n));
                                         },
                                         commands, nullptr});
    settle([&] { return reads.load() == 1; });
    EXPECT_TRUE(runtime->ownedObservationLoading());
    // Three requests arrive while the first read is held. They must end in one further read, so
    // the total is 2 and not 4.
    for (int i = 0; i < 3; ++i)
        runtime->refreshOwnedObservation();
    // Gives queued work a chance to run while the first read is still held, so a read started too
    // early would be counted.
    QCoreApplication::processEvents();
    int published = 0;
    // Connected while the first read is still running, so its outcome would be counted if it were
    // published.
    QObject::connect(runtime.get(), &DashboardRuntime::ownedObservationChanged, [&] { ++published; });
    {
        // The flag changes under the lock so that the waiting read cannot miss the wake-up between
        // its test and its sleep.
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    settle([&] { return reads.load() == 2 && !runtime->ownedObservationLoading(); });
    // The condition above is already met by the second read; the extra time lets an unwanted third
    // one show itself.
    QTest::qWait(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(reads.load(), 2);
    // Two reads but one publication: the outcome of the first was overtaken by the later requests
    // and is dropped.
    EXPECT_EQ(published, 1);
    // The text is fixed. The reader's own message, "read 2", does not reach the user.
    EXPECT_EQ(runtime->ownedObservationFailure(), QStringLiteral("owned_observation_unavailable"));
    EXPECT_FALSE(runtime->ownedObservation());
}

// A load picks the first page and the first runnable operation, and falls back when they go.
TEST_F(DashboardRuntimeTest, StateLoadChoosesThePageAndTheOperation) {
    auto runtime = make();
    // The first operation is disabled, so the choice has to pass over it and land on "on"; taking
    // the first entry would give "off".
    writeSurface(
        R"([{"id":"off","enabled":false,"native_supported":true},{"id":"on","enabled":true,"native_supported":true}])");
    runtime->loadState();
    EXPECT_EQ(runtime->selectedPageID(), "a");
    EXPECT_EQ(runtime->selectedManagedOperationID(), QStringLiteral("on"));

    // The operation chosen before is no longer listed, so the choice is cleared and not kept as a
    // stale id.
    writeSurface("[]");
    runtime->loadState();
    EXPECT_FALSE(runtime->selectedManagedOperationID());

    // With no pages the selection falls back to a fixed id. The operations key is missing here
    // too, and the load still succeeds.
    test::writeFile(paths.operationsSummaryJSON, R"({"pages":[]})");
    runtime->loadState();
    EXPECT_EQ(runtime->selectedPageID(), "interactive");
}

TEST_F(DashboardRuntimeTest, RefusedFlows) {
    auto runtime = make();
    // The mode "restart" reaches the command as "auto", and the empty source is replaced by the
    // agent console's name. The source also picks the channel of the feedback: this one answers on
    // "agent", while "terminal" below answers on "session".
    runtime->handleBridgeMessage(message({{"type", "launch-session"}, {"mode", "restart"}, {"source", ""}}));
    EXPECT_EQ(host.last().value("channel").toString(), "agent");
    settle([&] { return !runtime->isBusy(); });
    EXPECT_EQ(launched, "auto|app-shell-agent-console");
    EXPECT_EQ(runtime->statusDetail(), "Unsupported managed operation: legacy_control_plane_not_owned");
    runtime->handleBridgeMessage(message({{"type", "launch-session"}, {"source", "terminal"}}));
    settle([&] { return !runtime->isBusy(); });
    EXPECT_EQ(host.last().value("channel").toString(), "session");
    // The failure's detail comes from the command and has no translation, so a change of language
    // leaves it as it was.
    runtime->setLocale(DashboardLocale::en);
    EXPECT_EQ(runtime->statusDetail(), "Unsupported managed operation: legacy_control_plane_not_owned");
    runtime->setLocale(DashboardLocale::ko);

    runtime->handleBridgeMessage(message({{"type", "run-refresh"}}));
    // The command line is shown as soon as the request is taken, before the refusal arrives
    // through the event loop.
    EXPECT_EQ(runtime->lastCommand(),
              QStringLiteral("python3 ") + QString::fromStdString(paths.rendererScript.string()));
    settle([&] { return !runtime->isBusy(); });
    EXPECT_EQ(runtime->statusDetail(), "Unsupported managed operation: legacy_html_renderer_not_owned");

    // White space counts as empty. The answer comes at once as a single event and no command is
    // started, so there is nothing to wait for.
    const auto before = host.scripts.size();
    runtime->handleBridgeMessage(message({{"type", "agent-message"}, {"message", " \n "}}));
    ASSERT_EQ(host.scripts.size(), before + 1);
    EXPECT_EQ(host.last().value("ko").toString(), QStringLiteral("agent handoff로 남길 메시지가 비어 있습니다."));
    EXPECT_EQ(host.last().value("en").toString(), "The agent handoff message is empty.");
    EXPECT_FALSE(runtime->isBusy());

    // Neither operation can run: both are enabled, but neither is marked as natively supported.
    // The second also brings a reason of its own, in English only.
    writeSurface(R"([{"id":"half","enabled":true},{"id":"why","enabled":true,"blocked_reason_en":"Blocked."}])");
    runtime->loadState();
    // With no runnable operation the load selected none, so a message without an id has nothing to
    // fall back on.
    runtime->handleBridgeMessage(message({{"type", "run-managed-operation"}}));
    EXPECT_EQ(host.last().value("ko").toString(), QStringLiteral("선택한 관리 명령을 찾지 못했습니다."));
    // Ids are compared exactly, so "HALF" does not find "half".
    runtime->handleBridgeMessage(message({{"type", "run-managed-operation"}, {"commandId", "HALF"}}));
    EXPECT_EQ(host.last().value("ko").toString(), QStringLiteral("선택한 관리 명령을 찾지 못했습니다."));
    runtime->handleBridgeMessage(message({{"type", "run-managed-operation"}, {"commandId", "half"}}));
    EXPECT_EQ(host.last().value("ko").toString(),
              QStringLiteral("이 관리 명령은 현재 allowlist에서 실행할 수 없습니다."));
    EXPECT_EQ(host.last().value("en").toString(), "This management command cannot run from the current allowlist.");
    // The operation's own reason replaces the general refusal. With no Korean reason given, the
    // English one is used for the Korean text too.
    runtime->handleBridgeMessage(message({{"type", "run-managed-operation"}, {"commandId", "why"}}));
    EXPECT_EQ(host.last().value("ko").toString(), "Blocked.");
    EXPECT_FALSE(runtime->isBusy());
}

TEST_F(DashboardRuntimeTest, ManagedOperationReloadsAndStaysBusyUntilThePageLoads) {
    auto runtime = make();
    writeSurface(
        R"([{"id":"app-shell-release-verifier","enabled":true,"native_supported":true,"rerender_after":true}])");
    runtime->loadState();
    runtime->handleBridgeMessage(
        message({{"type", "run-managed-operation"}, {"commandId", "app-shell-release-verifier"}}));
    EXPECT_TRUE(runtime->isBusy());
    // Counted after the first request's own event, so an equal count later means that the second
    // request sent nothing.
    const auto sent = host.scripts.size();
    runtime->handleBridgeMessage(
        message({{"type", "run-managed-operation"}, {"commandId", "app-shell-release-verifier"}}));
    EXPECT_EQ(host.scripts.size(), sent) << "a second request while busy is dropped";
    // The command has finished and the state is loaded again by the time the page load is asked
    // for.
    settle([&] { return !host.loads.empty(); });
    ASSERT_EQ(host.loads.size(), 1u);
    // The page lies in the project checkout: read access covers the checkout.
    EXPECT_EQ(host.loads[0].first, QString::fromStdString((root / "site/a.html").string()));
    EXPECT_EQ(host.loads[0].second, QString::fromStdString(paths.projectRoot.string()));
    // The operation is over, but busy lasts until the page reports back; otherwise a new request
    // could start while the page is being replaced.
    EXPECT_TRUE(runtime->isBusy());
    // The executable and arguments from the result, joined by spaces.
    EXPECT_EQ(runtime->lastCommand(), "/fake/python3 -I -B app-shell-release-verifier");
    // The fake does not follow its loads, so the test sets the address before it reports the load
    // as finished.
    host.url = QUrl::fromLocalFile(host.loads[0].first);
    // The signal is handled within this call, so the next line can check busy without waiting.
    Q_EMIT host.loadFinished();
    EXPECT_FALSE(runtime->isBusy());
    EXPECT_TRUE(host.last().value("reload").toBool());
    EXPECT_EQ(host.last().value("channel").toString(), "operation");
}

TEST_F(DashboardRuntimeTest, ReloadWithoutAPageHostEndsBusy) {
    auto runtime = make();
    // Detached before the operation starts, so no load signal can come to end the busy state.
    runtime->setPageHost(nullptr);
    writeSurface(R"([{"id":"runtime-health-check","enabled":true,"native_supported":true}])");
    runtime->loadState();
    runtime->runManagedOperation(QStringLiteral("runtime-health-check"));
    EXPECT_TRUE(runtime->isBusy());
    settle([&] { return !runtime->isBusy(); });
    EXPECT_FALSE(runtime->isBusy());
}

TEST_F(DashboardRuntimeTest, QuitStopsARunningOperation) {
    // exec replaces the shell, so the sleep is the very process the runtime started and no extra
    // child is left between them.
    test::writeFile(root / ".venv/bin/python3", "#!/bin/sh\nexec /bin/sleep 30\n", 0700);
    commands = {};
    // Passing no commands makes the runtime use its real ones, which start the interpreter found
    // in the checkout.
    auto runtime = std::make_unique<DashboardRuntime>(
        paths, DashboardRuntime::Options{[]() -> NativeDashboardObservation { throw std::runtime_error("none"); },
                                         std::nullopt, nullptr});
    writeSurface(R"([{"id":"runtime-health-check","enabled":true,"native_supported":true}])");
    runtime->loadState();
    runtime->runManagedOperation(QStringLiteral("runtime-health-check"));
    ASSERT_TRUE(runtime->isBusy());
    // Gives the child time to start, so that the next line meets a running process and not one
    // that is still to be launched.
    QTest::qWait(200);
    // Destroying the runtime has to stop the child. If it did not, the pool would stay occupied
    // for the 30 s of the sleep and the wait below would give up after 2 s.
    runtime.reset();
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(2000));
}

// A read that waits until the test lets it go.
class ReadGate {
  public:
    // Returns at once when the gate is already open, so it does not matter whether the test or the
    // read gets there first.
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return open_; });
    }
    // A gate stays open for good; a test that wants to hold two reads needs two gates.
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// The published loading flag is true from the first read through the coalesced one (never
// false in between, the overtaken outcome unpublished) and false once an outcome is
// published: an observation, then after a failing read none and the fixed failure text.
TEST_F(DashboardRuntimeTest, ObservationLoadingFlagSpansTheReadsItCovers) {
    // One gate for each read to be held, so the test can look at the state between the end of the
    // first read and the end of the second.
    ReadGate first;
    ReadGate second;
    std::atomic<int> reads{0};
    // Kept outside the reader so that the published value can be compared with it as a whole.
    NativeDashboardObservation observed;
    observed.projectID = "tavrix";
    observed.observationStatus = "complete";
    observed.counts = {{"error", 2}};
    auto runtime = std::make_unique<DashboardRuntime>(
        paths, DashboardRuntime::Options{[&]() -> NativeDashboardObservation {
                                             // Read 1 waits and then fails, read 2 waits and then
                                             // succeeds, and read 3 fails without waiting.
                                             const int n = ++reads;
                                             if (n == 1) first.wait();
                                             if (n == 2) {
                                                 second.wait();
                                                 return observed;
                                             }
                                             throw std::runtime_error("read " + std::to_string(n));
                                         },
                                         commands, nullptr});
    // The event loop has not run since the runtime was built, so these connections are in place
    // before the first read starts and no change of the flag is missed.
    std::vector<bool> loading;
    // Holds the flag as a listener sees it at the moment an outcome is published.
    std::vector<bool> loadingAtPublish;
    QObject::connect(runtime.get(), &DashboardRuntime::ownedObservationLoadingChanged,
                     [&] { loading.push_back(runtime->ownedObservationLoading()); });
    QObject::connect(runtime.get(), &DashboardRuntime::ownedObservationChanged,
                     [&] { loadingAtPublish.push_back(runtime->ownedObservationLoading()); });
    EXPECT_FALSE(runtime->ownedObservationLoading()) << "the first read starts from the event loop";
    settle([&] { return reads.load() == 1; });
    EXPECT_TRUE(runtime->ownedObservationLoading());
    for (int i = 0; i < 3; ++i)
        runtime->refreshOwnedObservation();
    // The three requests are handled while the first gate is still closed, so they fall within the
    // first read.
    QCoreApplication::processEvents();
    first.open();
    settle([&] { return reads.load() == 2; });
    // Time for a wrong publication or a short drop of the flag to reach the lists before they are
    // checked.
    QTest::qWait(30);
    EXPECT_TRUE(runtime->ownedObservationLoading()) << "the second read runs";
    EXPECT_TRUE(loadingAtPublish.empty()) << "the first outcome is never published";
    // A single entry: the flag was raised once and did not flicker when the second read took over
    // from the first.
    EXPECT_EQ(loading, std::vector<bool>{true});
    second.open();
    settle([&] { return !runtime->ownedObservationLoading(); });
    EXPECT_EQ(loading, (std::vector<bool>{true, false}));
    // A listener that wants to know whether reading is over has to follow the flag's own signal,
    // because the flag is still true when the outcome arrives.
    EXPECT_EQ(loadingAtPublish, std::vector<bool>{true}) << "published, then the flag clears";
    EXPECT_EQ(runtime->ownedObservation(), observed);
    EXPECT_FALSE(runtime->ownedObservationFailure());

    // Nothing is running now, so this request starts a read of its own and raises the flag again.
    runtime->refreshOwnedObservation();
    settle([&] { return reads.load() == 3 && !runtime->ownedObservationLoading(); });
    EXPECT_EQ(loading, (std::vector<bool>{true, false, true, false}));
    // The failure removes the observation that was shown before; the old one is not kept beside
    // the failure text.
    EXPECT_FALSE(runtime->ownedObservation());
    EXPECT_EQ(runtime->ownedObservationFailure(), QStringLiteral("owned_observation_unavailable"));
    EXPECT_EQ(reads.load(), 3);
}

// The renderer rerun starts no process: the project's interpreter is never run and no
// command is called; it shows the renderer command and fails with the renderer refusal.
TEST_F(DashboardRuntimeTest, RendererRerunStartsNoProcessAndFailsWithTheRefusal) {
    // The fake interpreter creates this file when it runs, so its absence at the end shows that it
    // was not started.
    const fs::path ran = sandbox.work() / "interpreter-ran";
    test::writeFile(root / "python/bin/python3", "#!/bin/sh\n: > '" + ran.string() + "'\n", 0700);
    // Counts calls of all three commands. They are replaced before make(), which hands them to the
    // runtime.
    int called = 0;
    commands.launchSession = [&](const std::string&, const std::optional<std::string>&,
                                 const std::optional<std::string>&) -> CommandResult {
        ++called;
        return {};
    };
    commands.agentMessage = [&](const std::string&, const std::optional<std::string>&) -> CommandResult {
        ++called;
        return {};
    };
    commands.managedOperation = [&](const std::string&, const CancellationToken&) -> CommandResult {
        ++called;
        return {};
    };
    auto runtime = make();
    runtime->handleBridgeMessage(message({{"type", "run-refresh"}}));
    const QString renderer = QString::fromStdString(paths.rendererScript.string());
    EXPECT_EQ(runtime->lastCommand(), QStringLiteral("python3 ") + renderer);
    // The event loop has not run since the message, so these checks see the state of a request
    // that is taken but not yet refused.
    EXPECT_TRUE(runtime->isBusy());
    EXPECT_EQ(runtime->statusLine(), QStringLiteral("대시보드 갱신 중"));
    EXPECT_EQ(runtime->statusDetail(), QStringLiteral("기존 renderer를 직접 재실행하고 있습니다."));
    // The request is announced at once, and the refusal adds the second and last event.
    ASSERT_EQ(host.scripts.size(), 1u);
    EXPECT_EQ(host.last().value("ko").toString(), QStringLiteral("독립 앱이 renderer 재실행을 요청하는 중입니다."));
    EXPECT_EQ(host.last().value("en").toString(), "The standalone app is requesting a renderer rerun.");
    EXPECT_TRUE(host.last().value("busy").toBool());
    EXPECT_FALSE(host.last().contains("channel"));

    settle([&] { return !runtime->isBusy(); });
    const QString refusal = QStringLiteral("Unsupported managed operation: legacy_html_renderer_not_owned");
    EXPECT_EQ(runtime->statusLine(), QStringLiteral("대시보드 갱신 실패"));
    EXPECT_EQ(runtime->statusDetail(), refusal);
    // The log holds just the refusal, with no command line or output in front, since no process
    // ran.
    EXPECT_EQ(runtime->logOutput(), refusal);
    EXPECT_EQ(runtime->lastCommand(), QStringLiteral("python3 ") + renderer) << "kept after the failure";
    ASSERT_EQ(host.scripts.size(), 2u);
    EXPECT_EQ(host.last().value("ko").toString(),
              QStringLiteral("renderer 재실행이 실패했습니다. 로그 패널을 확인하세요."));
    EXPECT_EQ(host.last().value("en").toString(), "The renderer rerun failed. Check the log panel.");
    EXPECT_FALSE(host.last().value("busy").toBool(true));
    // A failed rerun must not ask the page to reload.
    EXPECT_FALSE(host.last().value("reload").toBool(true));
    EXPECT_FALSE(host.last().contains("channel"));
    runtime->setLocale(DashboardLocale::en);
    // The status line is translated again when the language changes, unlike the detail below.
    EXPECT_EQ(runtime->statusLine(), "Dashboard refresh failed");
    EXPECT_EQ(runtime->statusDetail(), refusal) << "the detail is the same in both languages";
    // The refusal comes from the runtime itself, so even fakes that would succeed are not asked.
    EXPECT_EQ(called, 0);
    EXPECT_FALSE(fs::exists(ran)) << "no process was started";
}

// The release verifier runs the project's interpreter on its script: a zero exit reloads the
// state and the page and stays busy until that load ends (rerenderAfter does not refuse it);
// a non-zero exit is the failure step with the command line and output in the log.
TEST_F(DashboardRuntimeTest, ReleaseVerifierThroughTheProjectInterpreter) {
    // The interpreter reads its exit code from this file when it runs, so one script serves both
    // the passing and the failing case.
    const fs::path exitCode = sandbox.work() / "verifier-exit";
    // Prints its arguments to standard output and a word to standard error, so the log checks can
    // tell that the right script was run and that both streams were captured.
    test::writeFile(root / "python/bin/python3",
                    "#!/bin/sh\necho \"verifier $*\"\necho warned >&2\nexit $(/bin/cat '" + exitCode.string() + "')\n",
                    0700);
    writeSurface(R"([{"id":"app-shell-release-verifier","label_ko":"릴리스 검증","label_en":"Release verifier",)"
                 R"("command":"python3 scripts/verify_app_shell_release.py","enabled":true,"native_supported":true,)"
                 R"("rerender_after":true}])");
    // Asked from the same lookup that the project uses, so the expected command line does not
    // depend on a path written out here.
    const std::string interpreter = NativeOwnedPythonRuntime::executable(root).string();
    const std::string script = (root / "scripts/verify_app_shell_release.py").string();
    // What is really run: isolated mode, no bytecode files, and the script's absolute path. The
    // command named in the operation's JSON is a text for display.
    const QString commandLine = QString::fromStdString(interpreter + " -I -B " + script);
    struct Row {
        const char* label;
        int exit;
    };
    for (const Row row : {Row{"passes", 0}, Row{"fails", 3}}) {
        SCOPED_TRACE(row.label);
        // The host is shared by both cases, so the first one's loads and scripts must not count
        // for the second.
        host.clear();
        test::writeFile(exitCode, std::to_string(row.exit));
        // Built without make(), since this test needs the real commands and not the fakes.
        auto runtime = std::make_unique<DashboardRuntime>(
            paths, DashboardRuntime::Options{[]() -> NativeDashboardObservation { throw std::runtime_error("none"); },
                                             std::nullopt, nullptr});
        runtime->setPageHost(&host);
        runtime->loadState();
        runtime->handleBridgeMessage(
            message({{"type", "run-managed-operation"}, {"commandId", "app-shell-release-verifier"}}));
        ASSERT_TRUE(runtime->isBusy());
        // While the operation runs, the command text from the JSON is shown. It gives way to the
        // real command line when the run succeeds.
        EXPECT_EQ(runtime->lastCommand(), "python3 scripts/verify_app_shell_release.py");
        EXPECT_EQ(host.last().value("ko").toString(),
                  QStringLiteral("릴리스 검증 실행을 native allowlist로 보냈습니다."));
        // The number of events up to the request; the feedback must be exactly one more.
        const auto requested = host.scripts.size();
        if (row.exit == 0) {
            settle([&] { return !host.loads.empty(); });
            ASSERT_EQ(host.loads.size(), 1u);
            EXPECT_EQ(host.loads[0].first, QString::fromStdString((root / "site/a.html").string()));
            EXPECT_TRUE(runtime->isBusy()) << "busy until the page load ends";
            // The feedback asks the page to reload its data, so it is held back until the new page
            // is there to receive it.
            EXPECT_EQ(host.scripts.size(), requested) << "the feedback waits for the page";
            EXPECT_EQ(runtime->lastCommand(), commandLine);
            // A successful run has a heading before its output, whereas a failed one starts with
            // the command line.
            EXPECT_TRUE(runtime->logOutput().startsWith(QStringLiteral("managed-operation output:\n")));
            EXPECT_TRUE(
                runtime->logOutput().contains(QStringLiteral("verifier -I -B ") + QString::fromStdString(script)));
            EXPECT_EQ(runtime->statusLine(), QStringLiteral("관리 명령 실행 완료"));
            EXPECT_EQ(runtime->statusDetail(), QStringLiteral("릴리스 검증 결과를 로그에 남겼습니다."));
            host.url = QUrl::fromLocalFile(host.loads[0].first);
            Q_EMIT host.loadFinished();
            // One signal does both: it ends busy and sends the feedback that was held back.
            EXPECT_FALSE(runtime->isBusy());
            ASSERT_EQ(host.scripts.size(), requested + 1);
            EXPECT_EQ(host.last().value("en").toString(),
                      "Release verifier finished and the current surface was reloaded.");
            EXPECT_TRUE(host.last().value("reload").toBool());
            EXPECT_FALSE(host.last().value("busy").toBool(true));
        } else {
            // Busy ends with the failure itself, because no page load follows a failed run.
            settle([&] { return !runtime->isBusy(); });
            EXPECT_TRUE(host.loads.empty());
            EXPECT_EQ(runtime->statusLine(), QStringLiteral("관리 명령 실행 실패"));
            // The exit code in the text is the 3 that was written to the file, followed by the
            // command line that was run.
            EXPECT_EQ(runtime->statusDetail(), QStringLiteral("Command failed with exit code 3: ") + commandLine);
            // The command line, an empty line, then the output, in which the word from standard
            // error must appear too.
            EXPECT_TRUE(runtime->logOutput().startsWith(commandLine + QStringLiteral("\n\n")));
            EXPECT_TRUE(runtime->logOutput().contains(QStringLiteral("warned")));
            EXPECT_EQ(runtime->lastCommand(), "python3 scripts/verify_app_shell_release.py") << "the failure keeps it";
            ASSERT_EQ(host.scripts.size(), requested + 1);
            EXPECT_EQ(host.last().value("ko").toString(),
                      QStringLiteral("릴리스 검증 실행이 실패했습니다. 로그 패널을 확인하세요."));
            EXPECT_EQ(host.last().value("en").toString(), "Release verifier failed. Check the log panel.");
            EXPECT_EQ(host.last().value("channel").toString(), "operation");
        }
    }
}

// A page's diagnosis runs the start-up check again through the given action (a new check
// without the auto update) after the renderer rerun has started; without an action (a
// fixture launch) only the rerun runs.
TEST_F(DashboardRuntimeTest, DiagnosisRerunsTheStartupCheckWhenGivenOne) {
    int autoUpdates = 0;
    int sdkReads = 0;
    // Each step answers at once through its callback, so a whole check runs through without
    // waiting. Just the first two steps are counted, as they tell a re-check from a full start.
    NativeAppRuntimeController::Steps steps;
    steps.runStartupAutoUpdate = [&](NativeAppRuntimeController::Done done) {
        ++autoUpdates;
        done();
    };
    steps.fetchSDKStatus = [&](NativeAppRuntimeController::SDKStatusDone done) {
        ++sdkReads;
        done(std::nullopt);
    };
    steps.checkHostReadiness = [](NativeAppRuntimeController::HostDone done) { done({}); };
    steps.bootstrapReadiness = [](const ShellBootstrapReadiness&, NativeAppRuntimeController::BootstrapDone done) {
        done(std::nullopt);
    };
    steps.applicationSupportAvailable = [] { return true; };
    // One controller serves both cases, which is why the recorded states and the read count are
    // cleared for each of them.
    NativeAppRuntimeController controller(steps);
    std::vector<ShellBootstrapState> states;
    // Keeps each state in order, so the test can see that a re-check begins with "checking" and
    // not merely where it ends.
    QObject::connect(&controller, &NativeAppRuntimeController::stateChanged,
                     [&] { states.push_back(controller.state()); });

    for (const bool given : {true, false}) {
        SCOPED_TRACE(given ? "real launch" : "fixture launch");
        host.clear();
        sdkReads = 0;
        states.clear();
        // The third option is the re-check action. For the fixture case it is an empty function,
        // which the runtime must recognise and not call.
        auto runtime = std::make_unique<DashboardRuntime>(
            paths, DashboardRuntime::Options{[]() -> NativeDashboardObservation { throw std::runtime_error("none"); },
                                             commands,
                                             given ? std::function<void()>([&] { controller.retryStartupChecks(); })
                                                   : std::function<void()>()});
        runtime->setPageHost(&host);
        runtime->handleBridgeMessage(message({{"type", "diagnose-recover"}}));
        // Handling the message starts the rerun and no more; the re-check waits for the event
        // loop, so the rerun is under way first.
        EXPECT_EQ(sdkReads, 0) << "the re-check is started from the event loop";
        EXPECT_TRUE(runtime->isBusy());
        EXPECT_EQ(host.last().value("en").toString(), "The standalone app is requesting a renderer rerun.");
        settle([&] { return !runtime->isBusy(); });
        // The end of the rerun says nothing about the re-check, so this leaves time for a missing
        // one to arrive, or for an unwanted one to show in the fixture case.
        QTest::qWait(20);
        QCoreApplication::processEvents();
        EXPECT_EQ(runtime->statusDetail(), "Unsupported managed operation: legacy_html_renderer_not_owned");
        EXPECT_EQ(host.last().value("en").toString(), "The renderer rerun failed. Check the log panel.");
        EXPECT_EQ(sdkReads, given ? 1 : 0);
        // Not reset between the cases, so it covers both.
        EXPECT_EQ(autoUpdates, 0) << "never the auto update";
        if (given) {
            ASSERT_FALSE(states.empty());
            EXPECT_EQ(states.front(), ShellBootstrapState::checking);
            // The empty answers of the fake steps leave the controller blocked. What matters here
            // is that the check ran to its end.
            EXPECT_EQ(controller.state(), ShellBootstrapState::blocked);
        } else {
            EXPECT_TRUE(states.empty());
        }
    }
}

// The application hands the start-up re-check to the dashboard on a normal launch and nothing
// on a fixture launch.
TEST_F(DashboardRuntimeTest, TheApplicationHandsTheStartupRetryOnlyToANormalLaunch) {
    int retries = 0;
    for (const bool fixture : {false, true}) {
        SCOPED_TRACE(fixture ? "fixture launch" : "normal launch");
        TavrixApp::Options options;
        options.environment = processEnvironment();
        options.isFixtureLaunch = fixture;
        // Stands for the real re-check; the count shows that the function handed out leads to this
        // one.
        options.retryStartupChecks = [&] { ++retries; };
        TavrixApp app(std::move(options));
        const std::function<void()> retry = app.dashboardStartupRetry();
        // An empty function is how "no re-check" is expressed, and calling one would throw, so the
        // test asks before it calls.
        ASSERT_EQ(static_cast<bool>(retry), !fixture);
        if (retry) retry();
    }
    // One call, from the normal launch alone; the fixture launch had nothing to call.
    EXPECT_EQ(retries, 1);
}

// After a successful operation the busy state ends once no page load can follow: without a
// page host, without a page to select, when the page load fails, or when the state reload
// fails (then with the reload-failure event and status).
TEST_F(DashboardRuntimeTest, ASuccessfulOperationEndsBusyWhenNoPageLoadCanFollow) {
    const std::string operation = R"([{"id":"runtime-health-check","enabled":true,"native_supported":true}])";
    // Each value is a different reason why the page's finished signal will not come.
    enum class Ending { noHost, noPages, loadFails, reloadFails };
    struct Row {
        const char* label;
        Ending ending;
    };
    for (const Row row : {Row{"no page host", Ending::noHost}, Row{"no pages", Ending::noPages},
                          Row{"page load fails", Ending::loadFails}, Row{"state reload fails", Ending::reloadFails}}) {
        SCOPED_TRACE(row.label);
        // Host and files are set up afresh, because the case before may have left records behind
        // or a broken state file.
        host.clear();
        writeSurface(operation);
        // Overwrites the summary that was just written: the operation is still offered, but there
        // is no page to load afterwards.
        if (row.ending == Ending::noPages)
            test::writeFile(paths.operationsSummaryJSON, R"({"pages":[],"managed_operations":)" + operation + "}");
        // The ending is copied into the command, which stays in the fixture after this turn of the
        // loop and its row are gone.
        commands.managedOperation = [&, ending = row.ending](const std::string& id, const CancellationToken&) {
            // The file is broken while the operation runs. The first state load below has
            // succeeded by then, so it is the reload after the operation that fails.
            if (ending == Ending::reloadFails) test::writeFile(paths.applyReadyJSON, "{}");
            return CommandResult{"/fake/python3", {id}, 0, "ok", ""};
        };
        auto runtime = make();
        // make() attaches the host, so it can be detached only after that call.
        if (row.ending == Ending::noHost) runtime->setPageHost(nullptr);
        runtime->loadState();
        runtime->runManagedOperation(QStringLiteral("runtime-health-check"));
        ASSERT_TRUE(runtime->isBusy());
        // Counted after the request's own event, so that the checks below see just what the ending
        // adds.
        const auto sent = host.scripts.size();
        if (row.ending == Ending::loadFails) {
            settle([&] { return !host.loads.empty(); });
            ASSERT_EQ(host.loads.size(), 1u);
            // The load is pending here, and the failed signal is what ends busy.
            EXPECT_TRUE(runtime->isBusy());
            Q_EMIT host.loadFailed();
        }
        settle([&] { return !runtime->isBusy(); });
        EXPECT_FALSE(runtime->isBusy());
        if (row.ending == Ending::reloadFails) {
            EXPECT_EQ(runtime->statusLine(), QStringLiteral("상태 재로딩 실패"));
            // This ending is the one that sends an event, since the page that is still on show has
            // to be told that its data is old.
            ASSERT_EQ(host.scripts.size(), sent + 1);
            EXPECT_EQ(host.last().value("ko").toString(),
                      QStringLiteral("재렌더 뒤 상태 재로딩이 실패했습니다. 로그 패널을 확인하세요."));
            EXPECT_EQ(host.last().value("en").toString(), "State reload after rerender failed. Check the log panel.");
            EXPECT_EQ(host.last().value("channel").toString(), "operation");
            // The reason for the failed load goes to the log, which is where the event sends the
            // reader.
            EXPECT_FALSE(runtime->logOutput().isEmpty());
            EXPECT_EQ(runtime->selectedPageID(), "a") << "a failed reload changes no figure";
        } else {
            EXPECT_EQ(runtime->statusLine(), QStringLiteral("관리 명령 실행 완료"));
            // The success feedback belongs to a finished page load, so without one it is dropped
            // and not sent late.
            EXPECT_EQ(host.scripts.size(), sent) << "no feedback without a finished page load";
        }
        // Busy blocks new requests, so this shows that the state was really released and is not
        // just reported as free.
        runtime->runManagedOperation(QStringLiteral("runtime-health-check"));
        EXPECT_TRUE(runtime->isBusy()) << "the next request is taken";
        settle([&] { return !runtime->isBusy(); });
        // The second request starts a page load of its own, which needs its own failed signal
        // before the case is over.
        if (row.ending == Ending::loadFails) {
            Q_EMIT host.loadFailed();
            settle([&] { return !runtime->isBusy(); });
        }
    }
}

// These variables carry the folders to the second process. The presence of the first one is also
// what tells the test that it is that process.
constexpr const char* quitChildRootKey = "TAVRIX_DASHBOARD_QUIT_CHILD_ROOT";
constexpr const char* quitChildDataKey = "TAVRIX_DASHBOARD_QUIT_CHILD_DATA";

// Every file under `folder` with its bytes.
std::map<std::string, std::string> filesUnder(const fs::path& folder) {
    // Sorted by path, so two snapshots compare equal whatever order the folder is listed in.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Folders themselves are not recorded, so a new empty one would not show up as a
        // difference.
        if (!entry.is_regular_file()) continue;
        // Read as bytes, so that the comparison is exact for files that are not text.
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// The process the quit test stops: the dashboard runtime under this process's application,
// running a managed operation until SIGTERM quits the event loop; then, as the application's
// main does, it drains the shared pool before it ends.
void runQuitChild(const fs::path& projectRoot, const fs::path& dataRoot) {
    // Set up before the runtime, so that a SIGTERM during the operation becomes a normal quit of
    // the event loop. Without it the signal would end the process at once and no destructor would
    // run.
    SignalQuitPipe quitPipe;
    // A failed ASSERT returns from this function alone, and the process then ends with a failing
    // exit code that the parent sees.
    ASSERT_TRUE(quitPipe.installed());
    {
        // The inner block destroys the runtime as soon as the event loop ends, which stops the
        // operation. The order matters: draining the pool while the operation still ran would wait
        // for the whole sleep.
        DashboardRuntime runtime(
            AppPaths::resolve(projectRoot.string(), std::nullopt, false, dataRoot),
            DashboardRuntime::Options{[]() -> NativeDashboardObservation { throw std::runtime_error("none"); },
                                      std::nullopt, nullptr});
        runtime.loadState();
        runtime.runManagedOperation(QStringLiteral("runtime-health-check"));
        ASSERT_TRUE(runtime.isBusy());
        (void)QCoreApplication::exec();
    }
    // Waits without a limit, so an operation that was not stopped shows up as a process that does
    // not end within the parent's 2 s.
    QThreadPool::globalInstance()->waitForDone();
}

// Quitting the process while an operation's child runs ("sleep 30") ends the child and the
// process within 2 s, and leaves every file of the data root as it was (the runtime saves
// nothing).
TEST_F(DashboardRuntimeTest, QuitDuringAnOperationEndsTheChildAndTheProcess) {
    // The same test plays two roles. In the second process it runs the application part and
    // returns here, before it could start a third process.
    if (const char* child = std::getenv(quitChildRootKey)) {
        runQuitChild(child, std::getenv(quitChildDataKey));
        return;
    }
    // The operation's child writes its process id here, which tells the parent both that it runs
    // and which process to watch.
    const fs::path pidFile = sandbox.work() / "operation.pid";
    // The id is written to a temporary name and then moved, so the parent cannot read a
    // half-written file. exec keeps the process id, so the number recorded for the shell is that
    // of the sleep.
    test::writeFile(root / "python/bin/python3",
                    "#!/bin/sh\necho $$ > '" + pidFile.string() + ".tmp'\n/bin/mv '" + pidFile.string() + ".tmp' '" +
                        pidFile.string() + "'\nexec /bin/sleep 30\n",
                    0700);
    writeSurface(R"([{"id":"runtime-health-check","enabled":true,"native_supported":true}])");
    // Taken once the input files are written and before the second process starts, so any later
    // difference comes from that process.
    const auto before = filesUnder(sandbox.dataRoot());

    // The child ends through the quit's bound, not main's return: its sandboxes go with this.
    const test::ChildTemporaryFolder childTemporary;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets the second process run on a machine without a display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LSAN_OPTIONS", "suppressions=" TAVRIX_LSAN_SUPPRESSIONS);
    env.insert("TMPDIR", QString::fromStdString(childTemporary.path().string()));
    // The second process takes over this test's checkout and data root, where the fake interpreter
    // and the operation are already in place.
    env.insert(quitChildRootKey, QString::fromStdString(root.string()));
    env.insert(quitChildDataKey, QString::fromStdString(sandbox.dataRoot().string()));
    QProcess process;
    process.setProcessEnvironment(env);
    // Errors of the second process appear at once in this test's own output, while its standard
    // output is kept for the messages of the checks below.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Starts this same test program again with just this test. The filter repeats the test's name,
    // so the two must be changed together: with no match the second process would end without
    // writing its id.
    process.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=DashboardRuntimeTest.QuitDuringAnOperationEndsTheChildAndTheProcess")});
    ASSERT_TRUE(process.waitForStarted(10000));
    // Up to 600 turns of 50 ms, about 30 s, for a slow start; it stops early when the process has
    // already ended.
    for (int i = 0; i < 600 && !fs::exists(pidFile) && process.state() == QProcess::Running; ++i)
        QTest::qWait(50);
    ASSERT_TRUE(fs::exists(pidFile)) << process.readAllStandardOutput().toStdString();
    std::ifstream pidIn(pidFile);
    // Stays 0 if nothing can be read. The check below must stop the test then, because kill() with
    // 0 addresses the whole process group of the caller.
    pid_t operation = 0;
    pidIn >> operation;
    ASSERT_GT(operation, 0);
    // Signal 0 sends nothing and just asks whether the process exists.
    ASSERT_EQ(::kill(operation, 0), 0) << "the operation's child runs";

    QElapsedTimer clock;
    // Started right before the signal, so the time in the message covers the quit and not the
    // start-up.
    clock.start();
    // Sends SIGTERM on Unix, the signal that the second process turns into a quit.
    process.terminate();
    const bool ended = process.waitForFinished(2000);
    const qint64 elapsed = clock.elapsed();
    // Ends a hanging process by force, so that it does not outlive the test; the failure is still
    // reported below.
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
    }
    EXPECT_TRUE(ended) << "still running after " << elapsed << " ms";
    // A process that a signal ended would count as crashed, so this shows that it left through its
    // normal path.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // Also covers the checks made in the second process, whose failures give a non-zero exit code.
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardOutput().toStdString();
    bool childGone = false;
    // Up to 100 turns of 10 ms, about 1 s. A process that has ended still exists for kill() until
    // it is reaped, so a single look could come too early.
    for (int i = 0; i < 100 && !childGone; ++i) {
        // Only ESRCH means that there is no such process; another error, such as a missing
        // permission, would mean that it still exists.
        childGone = ::kill(operation, 0) != 0 && errno == ESRCH;
        if (!childGone) QTest::qWait(10);
    }
    EXPECT_TRUE(childGone) << "sleep 30 outlived the quit";
    // Keeps a failed run from leaving the sleep behind.
    if (!childGone) (void)::kill(operation, SIGKILL);
    EXPECT_EQ(filesUnder(sandbox.dataRoot()), before);
}

} // namespace
} // namespace tavrix::DashboardRuntimeTests
