// The dashboard runtime over a recording fake page host and fake commands: native events,
// bridge messages, the observation read, state loads and the command flows.
#include "dashboard/DashboardRuntime.hpp"

#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tavrix::DashboardRuntimeTests {
namespace {

namespace fs = std::filesystem;

// Stands in for the web page and only records what the runtime asks of it. It never emits
// loadFinished by itself, so a flow that waits for a page load stays open until a test sets url
// and emits the signal.
class RecordingHost : public DashboardPageHost {
public:
    void loadFile(const QString& path, const QString& folder) override { loads.push_back({path, folder}); }
    void reload() override { ++reloads; }
    QUrl currentURL() const override { return url; }
    void evaluateScript(const QString& text) override { scripts.push_back(text); }

    // The event object of a script.
    QJsonObject event(std::size_t index) const {
        const QString script = scripts.at(index);
        // 19 is the length of "receiveNativeEvent(", so start falls on the opening brace of the
        // JSON. The script also names the function in its typeof check, but without the
        // parenthesis, so the first match is the call itself.
        const auto start = script.indexOf(QStringLiteral("receiveNativeEvent(")) + 19;
        // Searching from the end keeps a ");" inside a message text from cutting the JSON short.
        const auto end = script.lastIndexOf(QStringLiteral(");"));
        return QJsonDocument::fromJson(script.mid(start, end - start).toUtf8()).object();
    }
    // With no script recorded the index wraps to the largest size_t and at() throws, so the test
    // fails instead of reading a stray element.
    QJsonObject last() const { return event(scripts.size() - 1); }

    std::vector<std::pair<QString, QString>> loads;
    int reloads = 0;
    QUrl url;
    std::vector<QString> scripts;
};

// Runs the event loop until the condition holds, for at most 500 rounds of at least 5 ms each, so
// about 2.5 seconds or more. It gives up without reporting anything, so the caller has to check
// the awaited state afterwards.
void settle(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
}

// Builds a bridge message as the page would post it. Values may be of the wrong type on purpose,
// and a repeated key keeps its last value.
QJsonObject message(std::initializer_list<std::pair<QString, QJsonValue>> members) {
    QJsonObject object;
    for (const auto& [key, value] : members)
        object.insert(key, value);
    return object;
}

// Gives each test a checkout of its own in the sandbox, paths resolved from it, and commands that
// start no process. The runtime is a local of each test, so it is destroyed before the host it
// points to.
class DashboardRuntimeTest : public test::SandboxTest {
protected:
    DashboardRuntimeTest() {
        // canonical() needs an existing path, so it is applied to the work folder and the still
        // missing "checkout" is appended after it. With links resolved, the paths compared later
        // have one spelling.
        root = fs::canonical(sandbox.work()) / "checkout";
        for (const char* marker : {"scripts/generate_tavrix_master_dashboard.py", "mcp/run_mcp.sh", "semantic/root_paths.py"})
            test::writeFile(root / marker, "#");
        paths = AppPaths::resolve(root.string(), std::nullopt, false, sandbox.dataRoot());
        // Notes the mode and source it was given, then refuses, so a test can check both the
        // arguments the runtime chose and how it reports the refusal.
        commands.launchSession = [this](const std::string& mode, const std::optional<std::string>&,
                                        const std::optional<std::string>& source) -> CommandResult {
            launched = mode + "|" + source.value_or("");
            throw CommandRunnerFailure::unsupportedManagedOperation("legacy_control_plane_not_owned");
        };
        commands.agentMessage = [](const std::string&, const std::optional<std::string>&) -> CommandResult {
            throw CommandRunnerFailure::unsupportedManagedOperation("legacy_control_plane_not_owned");
        };
        // Succeeds at once and puts the operation id in the arguments, so the command line the
        // runtime reports shows which operation ran.
        commands.managedOperation = [](const std::string& id, const CancellationToken&) {
            return CommandResult{"/fake/python3", {"-I", "-B", id}, 0, "ok", ""};
        };
    }

    std::unique_ptr<DashboardRuntime> make(DashboardRuntime::ObservationReader reader = nullptr) {
        // A reader that throws is enough for tests that do not look at the observation; the read
        // then ends as a failure.
        if (!reader)
            reader = []() -> NativeDashboardObservation { throw std::runtime_error("none"); };
        auto runtime = std::make_unique<DashboardRuntime>(paths, DashboardRuntime::Options{reader, commands, nullptr});
        runtime->setPageHost(&host);
        // Construction starts an observation read by itself. Waiting for it here keeps its result
        // from arriving in the middle of a test's own steps.
        settle([&] { return !runtime->ownedObservationLoading(); });
        return runtime;
    }

    // The operations text is spliced in unquoted, so it must be a whole JSON array. Without a
    // completion argument an existing completion file is left as it is. The runtime sees the new
    // files only after loadState().
    void writeSurface(const std::string& operations, const std::optional<std::string>& completion = std::nullopt) {
        test::writeFile(paths.operationsSummaryJSON,
                        R"({"pages":[{"id":"a","label_ko":"가","label_en":"A","path":"site/a.html"}],"managed_operations":)" +
                            operations + "}");
        test::writeFile(paths.applyReadyJSON, R"({"status":"ready","applyable_actions":[]})");
        if (completion)
            test::writeFile(paths.completionStateJSON, *completion);
    }

    fs::path root;
    AppPaths paths;
    DashboardCommands commands;
    RecordingHost host;
    // The last launch as "mode|source", with nothing after the bar when no source was given.
    std::string launched;
};

TEST_F(DashboardRuntimeTest, NativeEventScriptAndConnectedEvent) {
    auto runtime = make();
    runtime->webViewDidFinishNavigation();
    ASSERT_EQ(host.scripts.size(), 1u);
    const QString script = host.scripts[0];
    EXPECT_TRUE(script.startsWith(QStringLiteral(
        "if (window.MorlennControlPlaneApp && typeof window.MorlennControlPlaneApp.receiveNativeEvent === \"function\") {\n"
        "  window.MorlennControlPlaneApp.receiveNativeEvent({")));
    EXPECT_TRUE(script.endsWith(QStringLiteral(");\n}")));
    const QJsonObject event = host.event(0);
    EXPECT_EQ(event.value("type").toString(), "status");
    EXPECT_EQ(event.value("ko").toString(),
              QStringLiteral("독립 앱이 연결되었습니다. 여기서 renderer 재실행과 bounded apply를 기존 CLI로 요청할 수 있습니다."));
    EXPECT_EQ(event.value("locale").toString(), "ko");
    // The default of true makes a missing key fail here: the event must carry an explicit false.
    // The channel and page path below are different, and are left out altogether when there is
    // none.
    EXPECT_FALSE(event.value("busy").toBool(true));
    EXPECT_FALSE(event.value("reload").toBool(true));
    EXPECT_FALSE(event.contains("channel"));
    EXPECT_FALSE(event.contains("pagePath"));

    // The page path appears only once a state with pages is loaded; the relative "site/a.html" is
    // then sent as an absolute path under the checkout.
    writeSurface("[]");
    runtime->loadState();
    runtime->sendNativeEvent("k", "e", true, QStringLiteral("agent"), true);
    EXPECT_EQ(host.last().value("channel").toString(), "agent");
    EXPECT_EQ(host.last().value("pagePath").toString(), QString::fromStdString((root / "site/a.html").string()));
}

TEST_F(DashboardRuntimeTest, BridgeMessagesAndLocale) {
    auto runtime = make();
    runtime->handleBridgeMessage(message({{"type", "set-locale"}, {"locale", "en"}}));
    ASSERT_EQ(host.scripts.size(), 1u);
    EXPECT_EQ(host.last().value("en").toString(), "Language switched to English.");
    EXPECT_EQ(host.last().value("locale").toString(), "en");
    EXPECT_EQ(runtime->statusLine(), "Ready");
    // None of these may send an event: the locale already set, an unsupported locale, a bare
    // string, an object without a type, a type that is not a string, and an unknown type.
    for (const QJsonValue& ignored :
         {QJsonValue(message({{"type", "set-locale"}, {"locale", "en"}})), QJsonValue(message({{"type", "set-locale"}, {"locale", "fr"}})),
          QJsonValue(QStringLiteral("run-refresh")), QJsonValue(message({{"locale", "ko"}})),
          QJsonValue(message({{"type", 3}})), QJsonValue(message({{"type", "unknown"}}))})
        runtime->handleBridgeMessage(ignored);
    EXPECT_EQ(host.scripts.size(), 1u);
    EXPECT_FALSE(runtime->isBusy());
    runtime->handleBridgeMessage(message({{"type", "reload-page"}}));
    EXPECT_EQ(host.reloads, 1);
    EXPECT_EQ(runtime->statusLine(), "Reload refreshed page");
}

// Refreshes asked for while a read is running are merged into one further read. The first read is
// held open, three refreshes are made, and the total must be two reads, not four.
TEST_F(DashboardRuntimeTest, ObservationRefreshesCoalesceDuringOneRead) {
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> reads{0};
    auto runtime = std::make_unique<DashboardRuntime>(
        paths, DashboardRuntime::Options{[&]() -> NativeDashboardObservation {
                                             const int n = ++reads;
                                             // Only the first read waits; the follow-up runs
                                             // straight through, so releasing once is enough.
                                             if (n == 1) {
                                                 std::unique_lock lock(mutex);
                                                 cv.wait(lock, [&] { return release; });
                                             }
                                             throw std::runtime_error("read " + std::to_string(n));
                                         },
                                         commands, nullptr});
    // The refreshes count as overlapping only if the first read has already begun, so its start is
    // awaited before they are made.
    settle([&] { return reads.load() == 1; });
    EXPECT_TRUE(runtime->ownedObservationLoading());
    for (int i = 0; i < 3; ++i)
        runtime->refreshOwnedObservation();
    QCoreApplication::processEvents();
    int published = 0;
    QObject::connect(runtime.get(), &DashboardRuntime::ownedObservationChanged, [&] { ++published; });
    {
        // Setting the flag under the mutex keeps the reader from missing the wake-up between its
        // check and its sleep.
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    settle([&] { return reads.load() == 2 && !runtime->ownedObservationLoading(); });
    // Leaves time for an unwanted third read or second signal to show up before the counts are
    // checked.
    QTest::qWait(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(reads.load(), 2);
    EXPECT_EQ(published, 1);
    // The failure is a fixed code; the text of the exception, such as "read 2", does not reach it.
    EXPECT_EQ(runtime->ownedObservationFailure(), QStringLiteral("owned_observation_unavailable"));
    EXPECT_FALSE(runtime->ownedObservation());
}

TEST_F(DashboardRuntimeTest, StateLoadFigures) {
    auto runtime = make();
    // The disabled operation comes first, so choosing "on" shows that the selection is not simply
    // the first entry. No completion file exists yet, which gives the judgment "missing", zero
    // must items and no should figure.
    writeSurface(R"([{"id":"off","enabled":false,"native_supported":true},{"id":"on","enabled":true,"native_supported":true}])");
    runtime->loadState();
    EXPECT_EQ(runtime->completionJudgment(), "missing");
    EXPECT_EQ(runtime->completionMustPassed(), 0);
    EXPECT_FALSE(runtime->completionShouldPassed());
    EXPECT_EQ(runtime->selectedPageID(), "a");
    EXPECT_EQ(runtime->selectedManagedOperationID(), QStringLiteral("on"));

    // A blocker state of "none" counts as 0 and the three queued entries as 3. The empty operation
    // list also clears the earlier selection of "on".
    writeSurface("[]", R"({"judgment":"fail","blocker_state":"none","failed_must_queue":["x","y","z"]})");
    runtime->loadState();
    EXPECT_EQ(runtime->completionBlockerCount(), 0);
    EXPECT_EQ(runtime->completionFailedMustCount(), 3);
    EXPECT_FALSE(runtime->selectedManagedOperationID());

    // With no pages left, the earlier selection "a" gives way to the fallback id "interactive".
    test::writeFile(paths.operationsSummaryJSON, R"({"pages":[]})");
    runtime->loadState();
    EXPECT_EQ(runtime->selectedPageID(), "interactive");
}

// Each flow here ends in a refusal, and after each one the runtime must be free again, or the next
// request would be dropped as busy.
TEST_F(DashboardRuntimeTest, RefusedFlows) {
    auto runtime = make();
    // The mode "restart" and the empty source are not passed on: the command receives "auto" and
    // "app-shell-agent-console". That source reports on the agent channel, while "terminal" below
    // reports on the session channel.
    runtime->handleBridgeMessage(message({{"type", "launch-session"}, {"mode", "restart"}, {"source", ""}}));
    EXPECT_EQ(host.last().value("channel").toString(), "agent");
    settle([&] { return !runtime->isBusy(); });
    EXPECT_EQ(launched, "auto|app-shell-agent-console");
    EXPECT_EQ(runtime->statusDetail(), "Unsupported managed operation: legacy_control_plane_not_owned");
    runtime->handleBridgeMessage(message({{"type", "launch-session"}, {"source", "terminal"}}));
    settle([&] { return !runtime->isBusy(); });
    EXPECT_EQ(host.last().value("channel").toString(), "session");
    // The failure detail is not translated, so switching the language must leave it unchanged.
    runtime->setLocale(DashboardLocale::en);
    EXPECT_EQ(runtime->statusDetail(), "Unsupported managed operation: legacy_control_plane_not_owned");
    runtime->setLocale(DashboardLocale::ko);

    runtime->handleBridgeMessage(message({{"type", "run-refresh"}}));
    // The command line is set as soon as the request is taken, before the refusal comes back.
    EXPECT_EQ(runtime->lastCommand(), QStringLiteral("python3 ") + QString::fromStdString(paths.rendererScript.string()));
    settle([&] { return !runtime->isBusy(); });
    EXPECT_EQ(runtime->statusDetail(), "Unsupported managed operation: legacy_html_renderer_not_owned");

    // Text of only spaces and line breaks counts as empty. It is answered by exactly one event and
    // never makes the runtime busy.
    const auto before = host.scripts.size();
    runtime->handleBridgeMessage(message({{"type", "agent-message"}, {"message", " \n "}}));
    ASSERT_EQ(host.scripts.size(), before + 1);
    EXPECT_EQ(host.last().value("ko").toString(), QStringLiteral("agent handoff로 남길 메시지가 비어 있습니다."));
    EXPECT_EQ(host.last().value("en").toString(), "The agent handoff message is empty.");
    EXPECT_FALSE(runtime->isBusy());

    // "half" has neither native support nor a reason, so it gets the general text. "why" has only
    // an English reason, which then serves as the Korean text too.
    writeSurface(R"([{"id":"half","enabled":true},{"id":"why","enabled":true,"blocked_reason_en":"Blocked."}])");
    runtime->loadState();
    runtime->handleBridgeMessage(message({{"type", "run-managed-operation"}}));
    EXPECT_EQ(host.last().value("ko").toString(), QStringLiteral("선택한 관리 명령을 찾지 못했습니다."));
    // Ids are matched by exact case, so "HALF" is not found although "half" exists.
    runtime->handleBridgeMessage(message({{"type", "run-managed-operation"}, {"commandId", "HALF"}}));
    EXPECT_EQ(host.last().value("ko").toString(), QStringLiteral("선택한 관리 명령을 찾지 못했습니다."));
    runtime->handleBridgeMessage(message({{"type", "run-managed-operation"}, {"commandId", "half"}}));
    EXPECT_EQ(host.last().value("ko").toString(), QStringLiteral("이 관리 명령은 현재 allowlist에서 실행할 수 없습니다."));
    EXPECT_EQ(host.last().value("en").toString(), "This management command cannot run from the current allowlist.");
    runtime->handleBridgeMessage(message({{"type", "run-managed-operation"}, {"commandId", "why"}}));
    EXPECT_EQ(host.last().value("ko").toString(), "Blocked.");
    EXPECT_FALSE(runtime->isBusy());
}

// After a successful operation the runtime loads the page again and stays busy until the host
// reports that load finished, so the reload event reaches the new page.
TEST_F(DashboardRuntimeTest, ManagedOperationReloadsAndStaysBusyUntilThePageLoads) {
    auto runtime = make();
    writeSurface(R"([{"id":"app-shell-release-verifier","enabled":true,"native_supported":true,"rerender_after":true}])");
    runtime->loadState();
    runtime->handleBridgeMessage(message({{"type", "run-managed-operation"}, {"commandId", "app-shell-release-verifier"}}));
    EXPECT_TRUE(runtime->isBusy());
    const auto sent = host.scripts.size();
    runtime->handleBridgeMessage(message({{"type", "run-managed-operation"}, {"commandId", "app-shell-release-verifier"}}));
    EXPECT_EQ(host.scripts.size(), sent) << "a second request while busy is dropped";
    settle([&] { return !host.loads.empty(); });
    ASSERT_EQ(host.loads.size(), 1u);
    EXPECT_EQ(host.loads[0].second, QString::fromStdString(paths.surfaceDir.string()));
    EXPECT_TRUE(runtime->isBusy());
    EXPECT_EQ(runtime->lastCommand(), "/fake/python3 -I -B app-shell-release-verifier");
    // The host has to show the requested page before it signals, as a real one would. Busy ends
    // within the emit itself, so no settle() is needed.
    host.url = QUrl::fromLocalFile(host.loads[0].first);
    emit host.loadFinished();
    EXPECT_FALSE(runtime->isBusy());
    EXPECT_TRUE(host.last().value("reload").toBool());
    EXPECT_EQ(host.last().value("channel").toString(), "operation");
}

// Without a host no loadFinished can ever arrive, so the operation has to end the busy state
// without waiting for one.
TEST_F(DashboardRuntimeTest, ReloadWithoutAPageHostEndsBusy) {
    auto runtime = make();
    runtime->setPageHost(nullptr);
    writeSurface(R"([{"id":"runtime-health-check","enabled":true,"native_supported":true}])");
    runtime->loadState();
    runtime->runManagedOperation(QStringLiteral("runtime-health-check"));
    EXPECT_TRUE(runtime->isBusy());
    settle([&] { return !runtime->isBusy(); });
    // settle() may have given up, so the state is checked once more.
    EXPECT_FALSE(runtime->isBusy());
}

// Destroying the runtime must end a running process rather than wait for it.
TEST_F(DashboardRuntimeTest, QuitStopsARunningOperation) {
    // exec replaces the shell with sleep, so there is a single process to stop and no child left
    // behind by it.
    test::writeFile(root / ".venv/bin/python3", "#!/bin/sh\nexec /bin/sleep 30\n", 0700);
    commands = {};
    auto runtime = std::make_unique<DashboardRuntime>(
        paths, DashboardRuntime::Options{[]() -> NativeDashboardObservation { throw std::runtime_error("none"); },
                                         std::nullopt, nullptr});
    writeSurface(R"([{"id":"runtime-health-check","enabled":true,"native_supported":true}])");
    runtime->loadState();
    runtime->runManagedOperation(QStringLiteral("runtime-health-check"));
    ASSERT_TRUE(runtime->isBusy());
    // Gives the process time to start, so that the reset meets a running operation and not one
    // still queued.
    QTest::qWait(200);
    runtime.reset();
    // The sleep would last 30 seconds, so a pool that empties within 2 shows that the operation
    // was cut short.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(2000));
}

} // namespace
} // namespace tavrix::DashboardRuntimeTests
