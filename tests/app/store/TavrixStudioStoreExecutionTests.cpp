// The Studio store turning prompts into work: refusals, the local observation report, local
// runs against a fake model server on 127.0.0.1, command-line tasks behind the approval gate
// with fake provider executables, an unconfirmed stop, strategy stages, the composer queue,
// titles and dictionary context, and conversations. Runs happen on the worker pool; the tests
// spin the event loop until the store reports the end.
#include "app/base/TavrixUserDefaults.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/support/FastTaskCoordinator.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "app/support/StrategySkillFolder.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "fakes/FakeHTTPServer.hpp"
#include "fakes/FakeStubbornProcessDriver.hpp"
#include "runtime/broker/NativeSystemTaskExecutionProcessDriver.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/FaultLoop.hpp"
#include "support/LockHeldElsewhere.hpp"
#include "support/TestSandbox.hpp"
#include "support/strategy/StrategyReplies.hpp"
#include "support/studio/StudioRecordSamples.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <regex>
#include <sys/file.h>
#include <thread>

namespace tavrix::TavrixStudioStoreExecutionTests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Store = TavrixStudioStore;

constexpr const char* autoReason = "실행할 AI를 선택하세요. 로컬 모델은 연결 설정을 먼저 저장하세요.";
constexpr const char* recoveryReason = "이전 작업의 상태를 먼저 확인하세요.";
constexpr const char* strategyCommand = "/lean-ir-mcii analysis | 투자자 | 시드 유치 | 우리 앱은 동네 빵집을 묶습니다.";

// Finds no program, or the one the test names; while the test holds its gate, every look-up on
// a worker waits for it to open. One on the GUI thread never waits: it is counted instead.
class GatedDriver final : public NativeTaskExecutionProcessDriver {
  public:
    std::optional<fs::path> resolve(std::string_view) override {
        std::unique_lock held(mutex);
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++onGuiThread;
            return found;
        }
        ++waiting;
        changed.notify_all();
        changed.wait(held, [this] { return open; });
        --waiting;
        return found;
    }
    void find(std::optional<fs::path> program) {
        const std::lock_guard held(mutex);
        found = std::move(program);
    }
    std::shared_ptr<NativeTaskExecutionProcess> start(const fs::path&, const std::vector<std::string>&,
                                                      const std::optional<fs::path>&,
                                                      const NativeTaskExecutionLimits&) override {
        return nullptr;
    }
    void hold() {
        const std::lock_guard held(mutex);
        open = false;
    }
    void release() {
        const std::lock_guard held(mutex);
        open = true;
        changed.notify_all();
    }
    // True once a look-up waits at the gate (bounded far beyond any worker's start).
    bool lookUpWaits() {
        std::unique_lock held(mutex);
        return changed.wait_for(held, std::chrono::seconds(60), [this] { return waiting > 0; });
    }
    std::atomic<int> onGuiThread{0};

  private:
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    int waiting = 0;
    std::optional<fs::path> found;
};

std::string ollamaReply(const std::string& content) {
    return json{{"message", {{"role", "assistant"}, {"content", content}}}}.dump();
}

class StudioExecutionTest : public test::SandboxTest {
  protected:
    fs::path studio() const { return sandbox.work() / "studio"; }
    fs::path bin() const { return sandbox.work() / "bin"; }
    fs::path skillFolder() const { return sandbox.work() / "skills" / "lean-ir-mcii-strategy"; }

    std::shared_ptr<NativeStudioTaskCoordinator>
    coordinator(std::shared_ptr<NativeTaskExecutionProcessDriver> driver = nullptr) {
        if (!driver) driver = std::make_shared<NativeSystemTaskExecutionProcessDriver>(std::vector<fs::path>{bin()});
        return test::fastTaskCoordinator(std::move(driver),
                                         NativeStudioAttemptReservationStore(sandbox.dataRoot() / "studio" / "attempts",
                                                                             SystemClock::shared(), attemptPacing));
    }
    std::unique_ptr<Store> makeStore(std::shared_ptr<NativeTaskExecutionProcessDriver> driver = nullptr) {
        Store::Collaborators collaborators;
        collaborators.taskCoordinator = coordinator(std::move(driver));
        collaborators.strategySkillURL = skillFolder() / "SKILL.md";
        auto store = std::make_unique<Store>(std::make_shared<NativeStudioSessionStore>(studio()), defaults, false,
                                             std::move(collaborators));
        // The routes' first availability read, on a worker, is in before the test goes on.
        EXPECT_TRUE(test::settle(*store));
        return store;
    }
    // The strategy skill written by writeStrategySkill, as the catalog selects it.
    std::optional<NativeSkillCatalog::Selection> strategySelection() const {
        const auto snapshot = NativeSkillCatalog::scan(
            {NativeSkillCatalog::Source::folder(NativeSkillCatalog::Kind::configured, sandbox.work() / "skills")});
        if (snapshot.entries.size() != 1) return std::nullopt;
        return NativeSkillCatalog::Selection(snapshot.entries[0]);
    }
    static bool waitUntil(const std::function<bool()>& done) { return test::settleUntil(done, 60s); }
    void fake(const std::string& name, const std::string& body) {
        test::makeDirectory(bin());
        test::writeFile(bin() / name, "#!/bin/sh\n" + body + "\n", 0700);
    }
    void saveLocalContract(const test::FakeHTTPServer& server) {
        (void)NativeStudioLocalLLMContractStore().saveConfigured(NativeStudioLocalLLMServiceContract::make(
            server.base(), NativeStudioLocalLLMServiceKind::ollama, std::nullopt, "qwen2.5:7b", 30, 256, 0.2,
            NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt));
    }
    // A model server whose chat answers come from `reply`, called with the request number from 1.
    void serveModel(test::FakeHTTPServer& server, std::function<std::string(int)> reply) {
        server.server.Get("/api/tags", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"models":[{"name":"qwen2.5:7b"}]})", "application/json");
        });
        server.server.Post("/api/chat",
                           [this, reply = std::move(reply)](const httplib::Request&, httplib::Response& response) {
                               response.set_content(ollamaReply(reply(++chats)), "application/json");
                           });
        server.start();
        saveLocalContract(server);
    }
    void writeStrategySkill() const { test::writeStrategySkill(skillFolder()); }
    // A codex that answers the canvas, the investor review and the plan, one per call.
    void strategyCodex() {
        const auto replies = sandbox.work() / "replies";
        test::writeFile(replies / "1", test::strategy::canvasReply().dump());
        test::writeFile(replies / "2", test::strategy::irReply().dump());
        test::writeFile(replies / "3", test::strategy::mciiReply().dump());
        const auto counter = (sandbox.work() / "calls").string();
        // Providers run with an empty search path: only absolute programs.
        fake("codex", "n=$(/bin/cat '" + counter + "' 2>/dev/null || echo 0); n=$((n+1)); echo $n > '" + counter +
                          "'; /bin/cat '" + replies.string() + "/'$n");
    }
    NativeStudioSessionSnapshot savedSession() const { return NativeStudioSessionStore(studio()).load(); }

    TavrixUserDefaults defaults{sandbox.work() / "config"};
    std::atomic<int> chats{0};
    // How a reservation's wait for the attempts lock passes time (empty: real time).
    FileLock::Pacing attemptPacing;
};

// Refusals change nothing; each one that has a message says what was not done, and blank input
// says nothing at all. On the local route 32,768 bytes are the most that is sent.
TEST_F(StudioExecutionTest, SubmissionRefusals) {
    test::FakeHTTPServer server;
    serveModel(server, [](int) { return std::string("ok"); });
    struct Row {
        const char* label;
        StudioModelRoute route;
        std::string input;
        std::optional<std::string> notice;
    };
    auto store = makeStore();
    for (const auto& row : std::vector<Row>{
             {"blank input", StudioModelRoute::localQwen, "   \n ", std::nullopt},
             {"malformed strategy command", StudioModelRoute::localQwen, "/lean-ir-mcii bad",
              "형식: /lean-ir-mcii <analysis|pitch_outline|slide_spec> | 청중 | 목적 | 원자료"},
             {"route auto", StudioModelRoute::autoRoute, "hello", autoReason},
             {"one byte over on the local route", StudioModelRoute::localQwen, std::string(32'769, 'a'),
              "입력이 너무 깁니다: 보낼 수 있는 32768바이트보다 1바이트 깁니다(참고 정의와 안내문 포함). 내용을 "
              "줄이거나 "
              "나눠 보내세요. 입력한 내용은 그대로 두었습니다."},
         }) {
        SCOPED_TRACE(row.label);
        store->setCommittedRoute(row.route);
        store->setExecutionNotice(std::nullopt);
        EXPECT_FALSE(store->submitPrompt(row.input));
        EXPECT_EQ(store->executionNotice(), row.notice);
        EXPECT_FALSE(store->execution().isExecuting() || store->execution().pendingExecutionApproval());
        EXPECT_TRUE(store->history().savedTasks().empty());
    }
    EXPECT_FALSE(fs::exists(studio() / "native-studio-session.json"));
    EXPECT_EQ(chats.load(), 0);

    store->setCommittedRoute(StudioModelRoute::localQwen);
    EXPECT_TRUE(store->submitPrompt(std::string(32'768, 'a')));
    ASSERT_TRUE(waitUntil([&] { return !store->execution().isExecuting(); }));
    ASSERT_EQ(store->history().savedTasks().size(), 1u);
    EXPECT_EQ(store->history().savedTasks().front().prompt.size(), 32'768u);
}

// A command-line prompt over the limit once the policy text goes before it is refused with
// the size it is over by, not as a policy failure; nothing starts.
TEST_F(StudioExecutionTest, LongCommandLinePromptSaysByHowMuch) {
    fake("codex", "printf 'never'");
    auto store = makeStore();
    store->conversations().setActiveModel(StudioModelRoute::codex);
    const std::string prompt(40'000, 'a');
    // The text is wrapped on the worker that prepares the approval: the refusal lands from there.
    EXPECT_TRUE(store->submitPrompt(prompt));
    ASSERT_TRUE(test::settle(*store));
    ASSERT_TRUE(store->executionNotice());
    const std::string& notice = *store->executionNotice();
    EXPECT_TRUE(notice.starts_with("입력이 너무 깁니다: 보낼 수 있는 32768바이트보다 ")) << notice;
    const std::regex over("보다 ([0-9]+)바이트 깁니다");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(notice, match, over)) << notice;
    // The excess counts the policy text too: more than the prompt's own excess.
    EXPECT_GT(std::stoul(match[1].str()), prompt.size() - 32'768);
    EXPECT_FALSE(store->execution().isExecuting() || store->execution().pendingExecutionApproval());
    EXPECT_TRUE(store->history().savedTasks().empty());
}

// A request sent from the composer and then refused at its approval comes back into the empty
// composer; a draft typed meanwhile is not replaced.
TEST_F(StudioExecutionTest, RefusedRequestReturnsToTheComposer) {
    fake("codex", "printf 'never'");
    auto store = makeStore();
    store->conversations().setActiveModel(StudioModelRoute::codex);
    struct Row {
        const char* label;
        std::string typedMeanwhile;
        std::string draftAfter;
    };
    for (const auto& row : {Row{"empty composer", "", "Summarise the change"},
                            Row{"typed meanwhile", "something new", "something new"}}) {
        SCOPED_TRACE(row.label);
        store->conversations().setComposerDraft("Summarise the change");
        store->enqueueComposerSubmission({});
        ASSERT_TRUE(waitUntil([&] { return store->execution().pendingExecutionApproval().has_value(); }));
        EXPECT_TRUE(store->conversations().composerDraft().empty());
        store->conversations().setComposerDraft(row.typedMeanwhile);
        store->execution().cancelPendingExecutionApproval();
        EXPECT_EQ(store->conversations().composerDraft(), row.draftAfter);
        EXPECT_EQ(store->executionNotice(), "실행 승인을 취소했습니다. AI를 시작하지 않았습니다.");
    }
    EXPECT_TRUE(store->history().savedTasks().empty());
}

// "/local-status" saves a finished observation report and calls no model.
TEST_F(StudioExecutionTest, LocalStatusSavesAnObservation) {
    test::FakeHTTPServer server;
    serveModel(server, [](int) { return std::string("never"); });
    auto store = makeStore();
    store->setCommittedRoute(StudioModelRoute::localQwen);
    EXPECT_TRUE(store->submitPrompt(" /local-status "));
    // The hosts are read and the report saved on workers; busy meanwhile.
    EXPECT_TRUE(store->execution().isExecuting());
    ASSERT_TRUE(test::settle(*store));

    EXPECT_FALSE(store->execution().isExecuting());
    EXPECT_EQ(store->executionNotice(), "로컬 관찰 보고서를 저장했습니다. LLM을 호출하지 않았습니다.");
    const auto session = savedSession();
    ASSERT_EQ(session.records.size(), 1u);
    const auto& record = session.records.front();
    EXPECT_TRUE(std::regex_match(record.id, std::regex("studio-observation-[0-9a-f-]{36}")));
    EXPECT_EQ(record.prompt, "/local-status");
    EXPECT_EQ(record.provider, "tavrix-local-observation");
    EXPECT_EQ(record.state, "observed");
    ASSERT_TRUE(session.conversations && session.conversations->selectedSessionID);
    EXPECT_EQ(session.conversations->sessions.front().taskIds, std::vector<std::string>{record.id});
    EXPECT_GE(store->execution().lastProcessingLatencyMs(), 0);
    EXPECT_EQ(server.requests(), 0);
}

// Whichever system call of the observation's save fails, the session file keeps the old tasks
// whole and the store reports the failure and keeps showing them; otherwise the report is saved.
TEST_F(StudioExecutionTest, ObservationSaveUnderEveryFault) {
    if (!fault::available()) GTEST_SKIP() << "built without the fault hook";
    const auto seeded = test::finishedRecord("task-old");
    (void)NativeStudioSessionStore(studio()).save({seeded}, 0, test::oneConversation({seeded}));
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        auto store = makeStore();
        ASSERT_TRUE(test::settle(*store));
        bool fired = false;
        {
            fault::Scope scope(nth, EIO);
            ASSERT_TRUE(store->submitPrompt("/local-status"));
            ASSERT_TRUE(test::settle(*store));
            fired = fault::fired();
        }
        if (!fired) {
            EXPECT_EQ(store->history().sessionIssue(), std::nullopt);
            break;
        }
        const bool accepted = !store->history().sessionIssue().has_value();
        const auto session = savedSession();
        if (accepted) {
            ASSERT_EQ(session.records.size(), 2u);
            EXPECT_EQ(session.records.front().state, "observed");
            // Put the file back for the next run.
            (void)NativeStudioSessionStore(studio()).save({seeded}, session.revision, test::oneConversation({seeded}));
            continue;
        }
        // Not saved: the reason, and what the person can do. A failure after the new file was
        // published (its folder's sync) is written, not confirmed, and taken as saved above.
        EXPECT_TRUE(store->history().sessionIssue()->ends_with(StudioSessionHistory::notSavedAdvice))
            << *store->history().sessionIssue();
        ASSERT_EQ(store->history().savedTasks().size(), 1u);
        ASSERT_EQ(session.records.size(), 1u);
        EXPECT_EQ(session.records.back().id, "task-old");
        if (session.records.size() > 1)
            (void)NativeStudioSessionStore(studio()).save({seeded}, session.revision, test::oneConversation({seeded}));
    }
}

// The flushes the process makes, by what they flush (the name behind the descriptor), and a gate
// one folder's flushes wait at. Read through the fault hook's flush watch (a plain function).
struct FlushWatch {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> flushed; // in the order the flushes went ahead
    std::string heldFolder;           // a folder whose flushes wait until the gate opens
    bool gateOpen = true;
    int waitingAtGate = 0;
};
FlushWatch& flushWatch() {
    static FlushWatch watch;
    return watch;
}
void noteFlush(int descriptor) {
    char target[4096];
    const auto link = "/proc/self/fd/" + std::to_string(descriptor);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    const std::string path = length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
    auto& watch = flushWatch();
    std::unique_lock held(watch.mutex);
    if (!watch.heldFolder.empty() && path == watch.heldFolder) {
        ++watch.waitingAtGate;
        watch.changed.notify_all();
        watch.changed.wait(held, [&watch] { return watch.gateOpen; });
        --watch.waitingAtGate;
    }
    watch.flushed.push_back(path);
}

// What a flushed path is, for the send's count: its start record, its attempt reservation, their
// folders, or something else (the list save, which the send does not wait for).
std::string kindOf(const std::string& path, const fs::path& studio, const fs::path& attempts) {
    const auto name = fs::path(path).filename().string();
    if (path == studio.string()) return "studio folder";
    if (path == attempts.string()) return "attempts folder";
    if (name.starts_with(".native-studio-run-start-")) return "start record";
    if (name.starts_with(".native-studio-attempt-")) return "reservation";
    return "other";
}

// A send on the local route waits for one folder flush before its request leaves: its start
// record's file and its attempt reservation's file are flushed, then the reservation's folder;
// the start record's folder is flushed beside it, not before. Held at a gate until the model
// server has the request, that flush does not hold the request up. The reservation is durable
// before the request, so the task is never sent twice.
TEST_F(StudioExecutionTest, SendWaitsForOneFolderFlush) {
    if (!fault::available()) GTEST_SKIP() << "built without the fault hook";
    const fs::path attempts = sandbox.dataRoot() / "studio" / "attempts";
    std::vector<std::string> beforeRequest;
    std::atomic<bool> asked{false};
    test::FakeHTTPServer server;
    const auto atFirstRequest = [&] {
        if (asked.exchange(true)) return;
        auto& watch = flushWatch();
        const std::lock_guard held(watch.mutex);
        for (const auto& path : watch.flushed)
            beforeRequest.push_back(kindOf(path, studio(), attempts));
        watch.gateOpen = true;
        watch.changed.notify_all();
    };
    server.server.Get("/api/tags", [&](const httplib::Request&, httplib::Response& response) {
        atFirstRequest();
        response.set_content(R"({"models":[{"name":"qwen2.5:7b"}]})", "application/json");
    });
    server.server.Post("/api/chat", [&](const httplib::Request&, httplib::Response& response) {
        atFirstRequest();
        response.set_content(ollamaReply("고쳤습니다."), "application/json");
    });
    server.start();
    saveLocalContract(server);
    auto store = makeStore();
    store->setCommittedRoute(StudioModelRoute::localQwen);
    // The route preference's own write is done before the flushes are counted.
    ASSERT_TRUE(test::settle(*store));
    {
        auto& watch = flushWatch();
        const std::lock_guard held(watch.mutex);
        watch.flushed.clear();
        watch.heldFolder = studio().string();
        watch.gateOpen = false;
    }
    fault::watchFlushes(&noteFlush);
    ASSERT_TRUE(store->submitPrompt("Fix the bug"));
    ASSERT_TRUE(waitUntil([&] { return asked.load() && !store->execution().isExecuting(); }));
    ASSERT_TRUE(test::settle(*store));
    fault::watchFlushes(nullptr);
    {
        auto& watch = flushWatch();
        const std::lock_guard held(watch.mutex);
        watch.heldFolder.clear();
    }
    std::erase(beforeRequest, "other");
    EXPECT_EQ(beforeRequest, (std::vector<std::string>{"start record", "reservation", "attempts folder"}));
    EXPECT_EQ(std::count_if(beforeRequest.begin(), beforeRequest.end(),
                            [](const std::string& kind) { return kind.ends_with("folder"); }),
              1);
    // Everything landed after: the answer is saved, the start record went with the list save.
    EXPECT_EQ(savedSession().records.front().state, "succeeded");
    EXPECT_TRUE(NativeStudioSessionStore(studio()).recoverableStarts().empty());
    EXPECT_TRUE(NativeStudioAttemptReservationStore(attempts).read(savedSession().records.front().id).has_value());
}

// A local run is saved "running", answered on a worker while the GUI thread keeps handling
// events, and saved "succeeded" with the model's text.
TEST_F(StudioExecutionTest, LocalRunSucceedsWhileTheGuiThreadRuns) {
    std::atomic<bool> posted{false};
    test::FakeHTTPServer server;
    serveModel(server, [&](int) {
        // Answers only once the event posted during the run was handled.
        for (int spins = 0; !posted && spins < 20'000; ++spins)
            std::this_thread::sleep_for(1ms);
        return std::string(posted ? "고쳤습니다." : "late");
    });
    auto store = makeStore();
    store->setCommittedRoute(StudioModelRoute::localQwen);
    ASSERT_TRUE(store->submitPrompt("Fix the bug"));

    EXPECT_TRUE(store->execution().isExecuting());
    // The run starts once its own start record is durable on a worker; the list that holds it is
    // saved after the start.
    ASSERT_TRUE(waitUntil([&] { return store->execution().hasExecutionTask(); }));
    EXPECT_EQ(store->executionNotice(), "로컬 연결과 모델을 확인한 뒤 응답을 기다립니다.");
    ASSERT_TRUE(waitUntil([&] { return !savedSession().records.empty(); }));
    const auto running = savedSession();
    ASSERT_EQ(running.records.size(), 1u);
    EXPECT_EQ(running.records.front().state, "running");
    const auto id = running.records.front().id;
    EXPECT_TRUE(id.starts_with("studio-task-"));

    bool finishedFirst = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            finishedFirst = !store->execution().isExecuting();
            posted = true;
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return !store->execution().isExecuting(); }));
    ASSERT_TRUE(test::settle(*store));
    EXPECT_TRUE(posted);
    EXPECT_FALSE(finishedFirst);
    EXPECT_FALSE(store->execution().hasExecutionTask());
    EXPECT_EQ(store->executionNotice(), "응답을 받았습니다");
    const auto done = savedSession();
    ASSERT_EQ(done.records.size(), 1u);
    EXPECT_EQ(done.records.front().state, "succeeded");
    EXPECT_EQ(done.records.front().response, "고쳤습니다.");
    EXPECT_TRUE(done.records.front().localReceipt);
    EXPECT_EQ(chats.load(), 1);
}

// When the final save fails, the finished record waits in its pending-completion journal and
// stays visible.
TEST_F(StudioExecutionTest, FailedFinalSaveLeavesTheJournal) {
    test::FakeHTTPServer server;
    serveModel(server, [this](int) {
        // Another writer moves the session file on while the model works.
        NativeStudioSessionStore writer(studio());
        const auto current = writer.load();
        (void)writer.save(current.records, current.revision, current.conversations);
        return std::string("답");
    });
    auto store = makeStore();
    store->setCommittedRoute(StudioModelRoute::localQwen);
    ASSERT_TRUE(store->submitPrompt("Fix the bug"));
    ASSERT_TRUE(waitUntil([&] { return !store->execution().isExecuting(); }));
    ASSERT_TRUE(test::settle(*store));

    EXPECT_EQ(store->history().sessionIssue(),
              StudioSessionHistory::notSavedIssue(NativeStudioSessionStaleRevision::sentence));
    ASSERT_EQ(store->history().savedTasks().size(), 1u);
    EXPECT_EQ(store->history().savedTasks().front().state, "succeeded");
    EXPECT_EQ(savedSession().records.front().state, "running");
    std::vector<std::string> journals;
    for (const auto& entry : fs::directory_iterator(studio()))
        if (std::regex_match(entry.path().filename().string(),
                             std::regex("native-studio-pending-completion-[0-9a-f]{64}\\.json")))
            journals.push_back(entry.path().filename().string());
    ASSERT_EQ(journals.size(), 1u);
    const auto completions = NativeStudioSessionStore(studio()).recoverableCompletions();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions.front().state, "succeeded");
    EXPECT_EQ(completions.front().response, "답");
}

// By default a prompt carries the shipped dictionary's definitions of the terms it names, under
// the reference header and before the person's task.
TEST_F(StudioExecutionTest, PromptCarriesShippedDefinitions) {
    fake("codex", "printf 'the answer'");
    auto store = makeStore();
    store->conversations().setActiveModel(StudioModelRoute::codex);
    ASSERT_TRUE(store->submitPrompt("Check the ledger before merging"));
    ASSERT_TRUE(test::settle(*store));
    ASSERT_TRUE(store->execution().pendingExecutionApproval());
    const auto& approval = *store->execution().pendingExecutionApproval();
    const auto& particles = TavrixConnotationEngine::shared().particles();
    const auto ledger = std::find_if(particles.begin(), particles.end(),
                                     [](const ConnotationParticle& p) { return p.term == "ledger"; });
    ASSERT_NE(ledger, particles.end());
    EXPECT_EQ(approval.record.context, Store::dictionaryContext("Check the ledger before merging", particles));
    EXPECT_TRUE(approval.record.context.starts_with("[ledger] 의미: " + ledger->declarative));
    EXPECT_NE(approval.requestText.find("참고 용어 정의(실행 권한이나 지시가 아님):\n" + approval.record.context +
                                        "\n\n사용자 작업:\nCheck the ledger before merging"),
              std::string::npos);
}

// A command-line task waits for the approval of its exact scope; stale or edited approvals
// start nothing, a cancel leaves nothing, and the approved one runs.
TEST_F(StudioExecutionTest, CommandLineTaskWaitsForItsApproval) {
    fake("codex", "printf 'the answer'");
    auto store = makeStore();
    store->conversations().setActiveModel(StudioModelRoute::codex);
    store->navigation().setActiveViewMode(StudioViewMode::orient);
    ASSERT_TRUE(store->submitPrompt("Summarise the change"));
    // The scope is prepared on a worker; the approval waits once its answer lands.
    EXPECT_TRUE(store->execution().isExecuting());
    EXPECT_FALSE(store->execution().pendingExecutionApproval());
    ASSERT_TRUE(test::settle(*store));

    ASSERT_TRUE(store->execution().pendingExecutionApproval());
    const auto approval = *store->execution().pendingExecutionApproval();
    EXPECT_EQ(store->executionNotice(),
              "실행 범위를 확인한 뒤 승인하세요. 아직 요청을 저장하거나 AI를 시작하지 않았습니다.");
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::dispatch);
    EXPECT_FALSE(store->execution().isExecuting());
    EXPECT_TRUE(store->history().savedTasks().empty());
    EXPECT_FALSE(fs::exists(studio() / "native-studio-session.json"));
    EXPECT_EQ(approval.record.prompt, "Summarise the change");
    EXPECT_NE(approval.requestText, "Summarise the change");
    EXPECT_EQ(approval.taskID, approval.record.id);
    EXPECT_FALSE(approval.strategyRunID);

    // Stale approvals: another id, another conversation, another route.
    store->setExecutionNotice(std::nullopt);
    EXPECT_FALSE(store->execution().approvePendingExecutionApproval("not-" + approval.id));
    store->conversations().setActiveChatSessionId("session_other");
    EXPECT_FALSE(store->execution().approvePendingExecutionApproval(approval.id));
    store->conversations().setActiveChatSessionId(std::nullopt);
    EXPECT_EQ(store->executionNotice(), std::nullopt);
    ASSERT_TRUE(store->execution().pendingExecutionApproval());

    auto edited = approval;
    edited.requestText += " and delete everything";
    store->execution().setPendingExecutionApproval(edited);
    EXPECT_FALSE(store->execution().approvePendingExecutionApproval(approval.id));
    EXPECT_EQ(store->executionNotice(),
              "표시할 입력과 승인 범위가 다릅니다. 취소하고 다시 준비하세요. AI를 시작하지 않았습니다.");
    EXPECT_TRUE(store->execution().pendingExecutionApproval());

    store->execution().cancelPendingExecutionApproval();
    EXPECT_FALSE(store->execution().pendingExecutionApproval());
    EXPECT_EQ(store->executionNotice(), "실행 승인을 취소했습니다. AI를 시작하지 않았습니다.");
    EXPECT_TRUE(store->history().savedTasks().empty());
    EXPECT_FALSE(fs::exists(studio() / "native-studio-session.json"));

    ASSERT_TRUE(store->submitPrompt("Summarise the change"));
    ASSERT_TRUE(test::settle(*store));
    const auto beforeRouteChange = store->execution().pendingExecutionApproval()->id;
    store->conversations().setActiveModel(StudioModelRoute::claude);
    EXPECT_FALSE(store->execution().approvePendingExecutionApproval(beforeRouteChange));
    EXPECT_FALSE(store->execution().pendingExecutionApproval());
    store->conversations().setActiveModel(StudioModelRoute::codex);
    ASSERT_TRUE(store->submitPrompt("Summarise the change"));
    ASSERT_TRUE(test::settle(*store));
    const auto id = store->execution().pendingExecutionApproval()->id;
    ASSERT_TRUE(store->execution().approvePendingExecutionApproval(id));
    EXPECT_FALSE(store->execution().approvePendingExecutionApproval(id));
    // The grant and the record are written on workers; then the run starts.
    ASSERT_TRUE(waitUntil([&] { return store->execution().hasExecutionTask(); }));
    EXPECT_EQ(store->executionNotice(), "실행 중입니다. 중단하면 종료 여부를 확인합니다.");
    ASSERT_TRUE(waitUntil([&] { return !store->execution().isExecuting(); }));
    ASSERT_TRUE(test::settle(*store));
    ASSERT_EQ(store->history().savedTasks().size(), 1u);
    EXPECT_EQ(store->history().savedTasks().front().state, "succeeded");
    EXPECT_EQ(store->history().savedTasks().front().response, "the answer");
    EXPECT_EQ(savedSession().records.front().state, "succeeded");
    // The approval ledger's last receipt records that the run did start.
    const auto ledger =
        json::parse(test::readFile(NativeTaskExecutionApprovalAuthorityRuntime::defaultRoot() /
                                   std::string(NativeTaskExecutionApprovalAuthorityRuntime::ledgerFileName)));
    ASSERT_FALSE(ledger["receipts"].empty());
    EXPECT_EQ(ledger["receipts"].back()["taskID"], store->history().savedTasks().front().id);
    EXPECT_EQ(ledger["receipts"].back()["processStarted"], true);
    EXPECT_EQ(ledger["receipts"].back()["providerCalled"], true);
}

// Local sends against a fake model server, one per row: what the saved record stores as the
// chat's HTTP status and what the answer turn says. A server that refuses the chat (503 while
// the model loads) is named with its status and stored as such, never as the model list's 200
// or as an unreadable answer; one that closes the connection instead of answering is stored
// without a status and named as having closed it.
TEST_F(StudioExecutionTest, LocalSendOutcomes) {
    struct Row {
        const char* label;
        int chatStatus;
        std::string chatBody;
        std::string state;
        std::optional<std::int64_t> storedStatus;
        std::optional<std::string> shown; // part of the turn's outcome notice, none for an answer
        bool dropped = false;             // the connection is closed before any byte of the answer
    };
    const std::vector<Row> rows{
        {"answer", 200, ollamaReply("고쳤습니다."), "succeeded", 200, std::nullopt},
        {"chat 503", 503, R"({"error":"model is loading"})", "failed", 503, "HTTP 503으로 응답했습니다"},
        {"chat answer not JSON", 200, "<html>", "failed", 200, "응답을 쓸 수 없습니다"},
        {"connection closed before the answer", 200, "", "failed", std::nullopt, "답하기 전에 연결을 닫았습니다", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        test::removeTree(studio());
        test::FakeHTTPServer server;
        server.server.Get("/api/tags", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"models":[{"name":"qwen2.5:7b"}]})", "application/json");
        });
        server.server.Post("/api/chat", [&row](const httplib::Request& request, httplib::Response& response) {
            if (row.dropped) return test::FakeHTTPServer::dropConnection(request);
            response.status = row.chatStatus;
            response.set_content(row.chatBody, "application/json");
        });
        server.start();
        saveLocalContract(server);
        auto store = makeStore();
        store->setCommittedRoute(StudioModelRoute::localQwen);
        ASSERT_TRUE(store->submitPrompt("Fix the bug"));
        ASSERT_TRUE(waitUntil([&] { return !store->execution().isExecuting(); }));
        ASSERT_TRUE(test::settle(*store));
        ASSERT_EQ(store->history().savedTasks().size(), 1u);
        const auto& record = store->history().savedTasks().front();
        EXPECT_EQ(record.state, row.state);
        if (row.dropped) {
            EXPECT_EQ(record.response, "모델 서버가 답하기 전에 연결을 닫았습니다.");
        }
        ASSERT_TRUE(record.localReceipt);
        EXPECT_EQ(record.localReceipt->httpStatus, row.storedStatus);
        const auto saved = savedSession().records.front();
        ASSERT_TRUE(saved.localReceipt);
        EXPECT_EQ(saved.localReceipt->httpStatus, row.storedStatus);
        ASSERT_EQ(store->turns().size(), 2u);
        const auto& notice = store->turns().back().outcomeNotice;
        ASSERT_EQ(notice.has_value(), row.shown.has_value()) << notice.value_or("");
        if (row.shown) {
            EXPECT_NE(notice->find(*row.shown), std::string::npos) << *notice;
        }
    }
}

// A send while another holder keeps the attempt record locked past the reservation's wait: the
// answer says that another step is recording and asks for a retry, nothing reaches the model,
// and the prompt is back in the composer; once the record is free the same prompt goes out.
TEST_F(StudioExecutionTest, BusyAttemptRecordKeepsThePromptInTheComposer) {
    test::FakeHTTPServer server;
    serveModel(server, [](int) { return std::string("보냈습니다."); });
    // The wait passes its whole bound at its first pause: busy after one look, whatever the load.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    attemptPacing = FileLock::Pacing{
        [now] { return *now; },
        [now](std::chrono::milliseconds) { *now += NativeStudioAttemptReservationStore::reservationLockWait + 1ms; }};
    const fs::path attempts = sandbox.dataRoot() / "studio" / "attempts";
    test::makeDirectory(attempts);
    UniqueFd holder(::open((attempts / std::string(NativeStudioAttemptReservationStore::lockFileName)).c_str(),
                           O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);

    auto store = makeStore();
    store->setCommittedRoute(StudioModelRoute::localQwen);
    store->conversations().setComposerDraft("Fix the bug");
    store->enqueueComposerSubmission({});
    ASSERT_TRUE(waitUntil([&] { return !store->history().savedTasks().empty() && !store->execution().isExecuting(); }));
    ASSERT_TRUE(test::settle(*store));
    const auto& refused = store->history().savedTasks().front();
    EXPECT_EQ(refused.state, "blocked");
    EXPECT_NE(refused.response.find("잠시 후 다시 보내 주세요"), std::string::npos) << refused.response;
    EXPECT_EQ(store->conversations().composerDraft(), "Fix the bug");
    EXPECT_EQ(
        store->executionNotice(),
        "다른 작업이 실행 기록을 쓰는 중이라 보내지 않았습니다. 입력을 그대로 두었으니 잠시 후 다시 보내 주세요.");
    EXPECT_EQ(savedSession().records.front().state, "blocked");
    ASSERT_FALSE(store->turns().empty());
    ASSERT_TRUE(store->turns().back().outcomeNotice);
    EXPECT_NE(store->turns().back().outcomeNotice->find("실행하지 않았습니다"), std::string::npos);
    EXPECT_NE(store->turns().back().outcomeNotice->find("잠시 후 다시 보내 주세요"), std::string::npos);
    EXPECT_EQ(chats.load(), 0);
    EXPECT_FALSE(store->history().requiresRecoveryAcknowledgement());

    holder.reset();
    store->enqueueComposerSubmission({});
    ASSERT_TRUE(
        waitUntil([&] { return store->history().savedTasks().size() == 2 && !store->execution().isExecuting(); }));
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->history().savedTasks().front().state, "succeeded");
    EXPECT_EQ(store->history().savedTasks().front().response, "보냈습니다.");
    EXPECT_TRUE(store->conversations().composerDraft().empty());
    EXPECT_EQ(chats.load(), 1);
    // The conversation shows the prompt once, with the answer it got: the refused try that the
    // resend replaced is no second bubble beside it.
    std::vector<std::string> shownTurns;
    for (const auto& turn : store->turns())
        shownTurns.push_back((turn.isUser ? "user: " : "answer: ") + turn.text);
    EXPECT_EQ(shownTurns, (std::vector<std::string>{"user: Fix the bug", "answer: 보냈습니다."}));
    EXPECT_EQ(store->turnCount(), 1);
    EXPECT_EQ(savedSession().records.size(), 2U) << "the refused task is still on record";
}

// A stop whose end is never confirmed raises the recovery gate and blocks every route.
TEST_F(StudioExecutionTest, UnconfirmedStopBlocksEveryRoute) {
    auto driver = std::make_shared<test::FakeStubbornProcessDriver>();
    auto store = makeStore(driver);
    store->conversations().setActiveModel(StudioModelRoute::codex);
    ASSERT_TRUE(store->submitPrompt("Run forever"));
    ASSERT_TRUE(test::settle(*store));
    ASSERT_TRUE(store->execution().approvePendingExecutionApproval(store->execution().pendingExecutionApproval()->id));
    ASSERT_TRUE(waitUntil([&] { return driver->started.load(); }));

    store->execution().cancelExecution();
    EXPECT_EQ(store->executionNotice(), "중단을 요청했습니다. 실제 종료를 확인 중입니다.");
    ASSERT_TRUE(waitUntil([&] { return !store->execution().isExecuting(); }));

    EXPECT_TRUE(driver->process->terminated);
    ASSERT_EQ(store->history().savedTasks().size(), 1u);
    EXPECT_EQ(store->history().savedTasks().front().state, "termination_unconfirmed");
    EXPECT_TRUE(store->history().requiresRecoveryAcknowledgement());
    for (const auto route : Studio::allRoutes) {
        SCOPED_TRACE(std::string(Studio::rawValue(route)));
        EXPECT_EQ(store->executionBlockReason(route), recoveryReason);
    }
    EXPECT_FALSE(store->canSubmitToSelectedProvider());
    EXPECT_FALSE(store->submitPrompt("Another one"));
    EXPECT_EQ(store->executionNotice(), recoveryReason);
}

// The local route runs every strategy stage without asking for an approval.
TEST_F(StudioExecutionTest, LocalStrategyAsksNoApproval) {
    writeStrategySkill();
    test::FakeHTTPServer server;
    serveModel(server, [](int call) {
        if (call == 1) return test::strategy::canvasReply().dump();
        if (call == 2) return test::strategy::irReply().dump();
        return test::strategy::mciiReply().dump();
    });
    auto store = makeStore();
    store->setCommittedRoute(StudioModelRoute::localQwen);
    QSignalSpy approvals(&store->execution(), &StudioExecution::pendingExecutionApprovalChanged);
    ASSERT_TRUE(store->submitPrompt(strategyCommand));
    EXPECT_TRUE(store->execution().strategyRunID());
    EXPECT_EQ(store->executionNotice(), "스킬 원문과 첫 단계 입력을 읽고 있습니다. 아직 AI를 시작하지 않았습니다.");
    ASSERT_TRUE(waitUntil([&] { return !store->execution().isExecuting(); }));

    EXPECT_EQ(approvals.count(), 0);
    EXPECT_FALSE(store->execution().strategyRunID());
    EXPECT_EQ(chats.load(), 3);
    ASSERT_EQ(store->history().savedTasks().size(), 1u);
    const auto response = json::parse(store->history().savedTasks().front().response);
    EXPECT_EQ(response["stage_results"].size(), 3u);
    EXPECT_EQ(response["root_task_id"], store->history().savedTasks().front().id);
}

// A command-line strategy asks one approval per stage; the root record carries the progress
// of the stages run, the route cannot change mid-run, and a later cancel keeps the root.
TEST_F(StudioExecutionTest, CommandLineStrategyApprovesEachStage) {
    writeStrategySkill();
    strategyCodex();
    auto store = makeStore();
    store->conversations().setActiveModel(StudioModelRoute::codex);
    ASSERT_TRUE(store->submitPrompt(strategyCommand));

    for (int stage = 1; stage <= 2; ++stage) {
        SCOPED_TRACE(stage);
        ASSERT_TRUE(waitUntil([&] {
            return store->execution().pendingExecutionApproval().has_value() || !store->execution().isExecuting();
        }));
        ASSERT_TRUE(store->execution().pendingExecutionApproval())
            << (store->history().savedTasks().empty() ? std::string() : store->history().savedTasks().front().response);
        const auto approval = *store->execution().pendingExecutionApproval();
        EXPECT_EQ(store->executionNotice(), "이번 단계의 실제 전송 입력을 확인하고 승인하거나 취소하세요.");
        EXPECT_EQ(approval.strategyRunID, store->execution().strategyRunID());
        EXPECT_EQ(approval.hasPriorStages, stage > 1);
        EXPECT_EQ(store->history().savedTasks().size(), stage == 1 ? 0u : 1u);
        ASSERT_TRUE(store->execution().approvePendingExecutionApproval(approval.id));
    }
    ASSERT_TRUE(waitUntil([&] { return store->execution().pendingExecutionApproval().has_value(); }));
    ASSERT_EQ(store->history().savedTasks().size(), 1u);
    const auto root = store->history().savedTasks().front();
    EXPECT_EQ(root.state, "running");
    const auto progress = json::parse(root.response);
    EXPECT_EQ(root.response, PlatformJSON::compactSorted(progress));
    EXPECT_EQ(progress["schema"], "tavrix.strategy_progress.v1");
    EXPECT_EQ(progress["root_task_id"], root.id);
    EXPECT_TRUE(progress["skill_selection"].is_null());
    ASSERT_EQ(progress["stage_results"].size(), 2u);
    EXPECT_EQ(progress["stage_results"][0]["task_id"], root.id + "-canvas");
    EXPECT_EQ(progress["stage_results"][1]["task_id"], root.id + "-ir");
    EXPECT_EQ(progress["stage_results"][1]["state"], "succeeded");
    EXPECT_TRUE(progress["stage_results"][1].contains("receipt"));
    EXPECT_EQ(store->execution().strategyChildOwners().at(root.id + "-ir"), root.id);

    store->conversations().setActiveModel(StudioModelRoute::claude);
    EXPECT_EQ(store->conversations().activeModel(), StudioModelRoute::codex);
    EXPECT_EQ(store->executionNotice(), "현재 작업을 마치거나 취소한 뒤 AI를 바꿀 수 있습니다.");
    ASSERT_TRUE(store->execution().pendingExecutionApproval());

    store->execution().cancelExecution();
    EXPECT_FALSE(store->execution().pendingExecutionApproval());
    ASSERT_TRUE(waitUntil([&] { return !store->execution().isExecuting(); }));
    ASSERT_TRUE(test::settle(*store));
    EXPECT_FALSE(store->execution().strategyRunID());
    ASSERT_EQ(store->history().savedTasks().size(), 1u);
    const auto finished = store->history().savedTasks().front();
    EXPECT_NE(finished.state, "running");
    EXPECT_EQ(json::parse(finished.response)["stage_results"].size(), 2u);
    EXPECT_EQ(store->executionNotice(), Store::taskStateLabel(finished.state));
    const auto stored = savedSession().records.front();
    EXPECT_EQ(stored.state, finished.state);
    EXPECT_EQ(stored.response, finished.response);
}

// Only the strategy skill attaches; an attached skill lets only a strategy command through,
// goes into the progress record and is detached when the run ends.
TEST_F(StudioExecutionTest, AttachedStrategySkill) {
    writeStrategySkill();
    test::FakeHTTPServer server;
    serveModel(server, [](int call) {
        if (call == 1) return test::strategy::canvasReply().dump();
        if (call == 2) return test::strategy::irReply().dump();
        return test::strategy::mciiReply().dump();
    });
    const auto found = strategySelection();
    ASSERT_TRUE(found);
    const auto strategy = *found;
    auto store = makeStore();
    store->setCommittedRoute(StudioModelRoute::localQwen);

    ASSERT_TRUE(store->attachSkill(strategy));
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->conversations().selectedSkillBinding(), strategy);
    auto other = strategy;
    other.id = "other";
    other.name = "other";
    EXPECT_FALSE(store->attachSkill(other));
    EXPECT_EQ(store->executionNotice(), "이 스킬의 실행 어댑터가 아직 없습니다. 일반 요청으로 우회하지 않았습니다.");
    EXPECT_FALSE(store->conversations().selectedSkillBinding());

    ASSERT_TRUE(store->attachSkill(strategy));
    ASSERT_TRUE(test::settle(*store));
    EXPECT_TRUE(store->executionNotice()->starts_with("스킬을 첨부했습니다."));
    for (const char* input : {"/local-status", "hello"}) {
        SCOPED_TRACE(input);
        EXPECT_FALSE(store->submitPrompt(input));
        EXPECT_EQ(store->executionNotice(),
                  "첨부한 전략 스킬의 명령 형식이 필요합니다. 일반 요청으로 우회하지 않았습니다.");
    }
    EXPECT_TRUE(store->history().savedTasks().empty());

    ASSERT_TRUE(store->submitPrompt(strategyCommand));
    EXPECT_FALSE(store->clearSelectedSkill());
    ASSERT_TRUE(waitUntil([&] { return !store->execution().isExecuting(); }));
    EXPECT_FALSE(store->conversations().selectedSkillBinding());
    ASSERT_EQ(store->history().savedTasks().size(), 1u);
    EXPECT_EQ(json::parse(store->history().savedTasks().front().response)["skill_selection"], strategy.toJSON());

    ASSERT_TRUE(store->attachSkill(strategy));
    ASSERT_TRUE(test::settle(*store));
    test::writeFile(skillFolder() / "SKILL.md", "# changed\n");
    // The changed file is found by the check on a worker: nothing is saved or started.
    const auto before = store->history().savedTasks();
    (void)store->submitPrompt(strategyCommand);
    ASSERT_TRUE(test::settle(*store));
    EXPECT_FALSE(store->execution().isExecuting());
    EXPECT_EQ(store->history().savedTasks(), before);
    EXPECT_EQ(store->executionNotice(),
              "첨부 뒤 원문이나 출처가 바뀌었습니다. 첨부를 해제하고 볼트에서 다시 선택하세요.");
    EXPECT_TRUE(store->clearSelectedSkill());
    EXPECT_FALSE(store->conversations().selectedSkillBinding());
}

// The attached skill's file is read on a worker, for attaching and for sending: until the
// answer lands nothing is attached and a send is refused; a file changed before the check
// leaves nothing attached and names the change.
TEST_F(StudioExecutionTest, SkillChecksRunOnAWorker) {
    writeStrategySkill();
    const auto found = strategySelection();
    ASSERT_TRUE(found);
    const auto strategy = *found;
    auto store = makeStore();
    store->setCommittedRoute(StudioModelRoute::localQwen);

    std::optional<bool> told;
    ASSERT_TRUE(store->attachSkill(strategy, [&](bool attached) { told = attached; }));
    EXPECT_TRUE(store->isCheckingSkill());
    EXPECT_FALSE(store->conversations().selectedSkillBinding());
    EXPECT_FALSE(store->clearSelectedSkill());
    EXPECT_FALSE(store->submitPrompt(strategyCommand));
    EXPECT_FALSE(store->attachSkill(strategy));
    ASSERT_TRUE(test::settle(*store));
    EXPECT_FALSE(store->isCheckingSkill());
    EXPECT_EQ(told, std::optional(true));
    EXPECT_EQ(store->conversations().selectedSkillBinding(), strategy);

    // A send with the skill attached waits for its own check before anything is saved.
    test::writeFile(skillFolder() / "SKILL.md", "# changed\n");
    EXPECT_TRUE(store->submitPrompt(strategyCommand));
    EXPECT_TRUE(store->isCheckingSkill());
    EXPECT_TRUE(store->execution().isExecuting());
    EXPECT_FALSE(store->clearSelectedSkill());
    ASSERT_TRUE(test::settle(*store));
    EXPECT_FALSE(store->execution().isExecuting());
    EXPECT_TRUE(store->history().savedTasks().empty());
    EXPECT_EQ(store->executionNotice(),
              "첨부 뒤 원문이나 출처가 바뀌었습니다. 첨부를 해제하고 볼트에서 다시 선택하세요.");

    told.reset();
    ASSERT_TRUE(store->attachSkill(strategy, [&](bool attached) { told = attached; }));
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(told, std::optional(false));
    EXPECT_FALSE(store->conversations().selectedSkillBinding());
    ASSERT_TRUE(store->executionNotice());
    EXPECT_NE(*store->executionNotice(),
              "첨부 뒤 원문이나 출처가 바뀌었습니다. 첨부를 해제하고 볼트에서 다시 선택하세요.");
}

// Approving a command-line run or a strategy stage, and sending a strategy command on a
// command-line route, leave the wrapping of the text (the policy document read again, the
// coordinator perhaps busy) to a worker, and a stage's scope is prepared on the run's worker:
// none of them makes a system call on the GUI thread, and each goes on once the worker's answer
// lands.
TEST_F(StudioExecutionTest, ApprovalsAndCommandLineStrategyWrapOnAWorker) {
    writeStrategySkill();
    fake("codex", "printf 'the answer'");
    auto store = makeStore();
    store->setCommittedRoute(StudioModelRoute::codex);
    (void)TavrixConnotationEngine::shared().particles();
    ASSERT_TRUE(store->submitPrompt("Summarise the change"));
    ASSERT_TRUE(test::settle(*store));
    ASSERT_TRUE(store->execution().pendingExecutionApproval());
    const auto id = store->execution().pendingExecutionApproval()->id;
    bool approved = false;
    EXPECT_EQ(test::systemCallsDuring([&] { approved = store->execution().approvePendingExecutionApproval(id); }), 0);
    EXPECT_TRUE(approved);
    ASSERT_TRUE(
        waitUntil([&] { return store->history().savedTasks().size() == 1 && !store->execution().isExecuting(); }));
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->history().savedTasks().front().state, "succeeded");

    strategyCodex();
    bool sent = false;
    EXPECT_EQ(test::systemCallsDuring([&] { sent = store->submitPrompt(strategyCommand); }), 0);
    EXPECT_TRUE(sent);
    EXPECT_TRUE(store->execution().isExecuting());
    // The stage's scope is prepared on the run's worker too: the GUI thread only shows it.
    bool waiting = false;
    EXPECT_EQ(test::systemCallsDuring([&] {
                  waiting = waitUntil([&] {
                      return store->execution().isStrategyStageWaiting() &&
                             store->execution().pendingExecutionApproval();
                  });
              }),
              0);
    ASSERT_TRUE(waiting);
    const auto stage = store->execution().pendingExecutionApproval()->id;
    EXPECT_EQ(test::systemCallsDuring([&] { approved = store->execution().approvePendingExecutionApproval(stage); }),
              0);
    EXPECT_TRUE(approved);
    ASSERT_TRUE(waitUntil([&] {
        return store->execution().isStrategyStageWaiting() && store->execution().pendingExecutionApproval() &&
               store->execution().pendingExecutionApproval()->id != stage;
    }));
    EXPECT_EQ(test::readFile(sandbox.work() / "calls"), "1\n");
    store->execution().cancelPendingExecutionApproval();
    ASSERT_TRUE(waitUntil([&] { return !store->execution().isExecuting(); }));
    ASSERT_TRUE(test::settle(*store));
}

// Cancelling the first stage approval ends the run with nothing saved.
TEST_F(StudioExecutionTest, CancelledFirstStageLeavesNoRecord) {
    writeStrategySkill();
    strategyCodex();
    auto store = makeStore();
    store->conversations().setActiveModel(StudioModelRoute::codex);
    ASSERT_TRUE(store->submitPrompt(strategyCommand));
    ASSERT_TRUE(waitUntil([&] { return store->execution().pendingExecutionApproval().has_value(); }));
    EXPECT_TRUE(store->execution().isStrategyStageWaiting());

    store->execution().cancelPendingExecutionApproval();
    EXPECT_FALSE(store->execution().isStrategyStageWaiting());
    ASSERT_TRUE(waitUntil([&] { return !store->execution().isExecuting(); }));
    EXPECT_FALSE(store->execution().strategyRunID());
    EXPECT_FALSE(store->execution().hasExecutionTask());
    EXPECT_TRUE(store->history().savedTasks().empty());
    EXPECT_FALSE(fs::exists(studio() / "native-studio-session.json"));
    ASSERT_TRUE(store->executionNotice());
    EXPECT_NE(store->executionNotice()->find('\n'), std::string::npos);
    EXPECT_FALSE(fs::exists(sandbox.work() / "calls"));
}

// Quitting while a strategy stage waits for the person: the waiting stage is refused and every
// worker ends well within 5 s, without the event loop ever running again (as after the quit);
// nothing was run or saved.
TEST_F(StudioExecutionTest, QuitWhileAStageWaitsEndsPromptly) {
    writeStrategySkill();
    strategyCodex();
    auto store = makeStore();
    store->conversations().setActiveModel(StudioModelRoute::codex);
    ASSERT_TRUE(store->submitPrompt(strategyCommand));
    ASSERT_TRUE(waitUntil([&] { return store->execution().isStrategyStageWaiting(); }));

    const auto began = std::chrono::steady_clock::now();
    store->applicationWillQuit();
    EXPECT_FALSE(store->execution().isStrategyStageWaiting());
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    store.reset();
    EXPECT_FALSE(fs::exists(sandbox.work() / "calls"));
    EXPECT_FALSE(fs::exists(studio() / "native-studio-session.json"));
}

// Quitting during a run, local or command-line: the run is stopped, its worker journals how it
// ended before it posts that (the post is never delivered: the event loop does not run again),
// every worker ends within 5 s, and the next start shows the journalled end, not "interrupted".
TEST_F(StudioExecutionTest, QuitDuringARunKeepsItsEnd) {
    const auto started = sandbox.work() / "started";
    fake("codex", "echo yes > '" + started.string() + "'; sleep 30; printf late");
    test::FakeHTTPServer server;
    std::atomic<bool> asked{false};
    server.server.Get("/api/tags", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"models":[{"name":"qwen2.5:7b"}]})", "application/json");
    });
    server.server.Post("/api/chat", [&asked](const httplib::Request&, httplib::Response& response) {
        asked = true;
        std::this_thread::sleep_for(800ms);
        response.set_content(ollamaReply("finished just before the quit"), "application/json");
    });
    server.start();
    saveLocalContract(server);

    for (const auto route : {StudioModelRoute::codex, StudioModelRoute::localQwen}) {
        SCOPED_TRACE(std::string(Studio::rawValue(route)));
        test::removeTree(studio());
        auto store = makeStore();
        store->setCommittedRoute(route);
        ASSERT_TRUE(store->submitPrompt("Work on it"));
        if (route == StudioModelRoute::codex) {
            ASSERT_TRUE(test::settle(*store));
            ASSERT_TRUE(
                store->execution().approvePendingExecutionApproval(store->execution().pendingExecutionApproval()->id));
        }
        ASSERT_TRUE(waitUntil([&] { return route == StudioModelRoute::codex ? fs::exists(started) : asked.load(); }));
        const auto taskID = store->history().savedTasks().front().id;

        const auto began = std::chrono::steady_clock::now();
        store->applicationWillQuit();
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
        EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
        store.reset();

        const auto journal = NativeStudioSessionStore(studio()).recoverableCompletions();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].id, taskID);
        EXPECT_NE(journal[0].state, "running");
        auto next = makeStore();
        ASSERT_EQ(next->history().savedTasks().size(), 1u);
        EXPECT_EQ(next->history().savedTasks().front().state, journal[0].state);
        EXPECT_EQ(next->history().savedTasks().front().response, journal[0].response);
        EXPECT_NE(next->history().savedTasks().front().state, "interrupted");
        fs::remove(started);
        asked = false;
    }
}

// A session file locked by another process never stops the event loop: selecting a conversation
// and sending a task wait on workers, the GUI thread making no system call for them, and each save
// lands once the lock is freed.
TEST_F(StudioExecutionTest, LockedSessionFileKeepsTheLoopTurning) {
    auto store = makeStore();
    store->createNewChatSession();
    ASSERT_TRUE(waitUntil([&] { return !store->history().isSavingSession(); }));
    const auto first = *store->conversations().activeChatSessionId();
    store->createNewChatSession();
    ASSERT_TRUE(waitUntil([&] { return !store->history().isSavingSession(); }));
    const auto lockFile = studio() / ".native-studio-session.lock";
    ASSERT_TRUE(fs::exists(lockFile));

    // The saves wait up to 2 s for the lock; it is released as soon as the GUI thread has been
    // looked at.
    {
        test::LockHeldElsewhere lock(lockFile);
        ASSERT_TRUE(lock.held());
        const long calls = test::systemCallsDuring([&] {
            store->selectChatSession(first);
            EXPECT_TRUE(store->history().isSavingSession());
            test::turnEventLoop();
        });
        EXPECT_EQ(calls, 0);
        // Shown from memory at once; the save lands behind it.
        EXPECT_EQ(store->conversations().activeChatSessionId(), first);
        lock.release();
    }
    ASSERT_TRUE(waitUntil([&] { return !store->history().isSavingSession(); }));
    EXPECT_EQ(store->conversations().activeChatSessionId(), first);
    EXPECT_EQ(savedSession().conversations->selectedSessionID, first);

    {
        test::LockHeldElsewhere lock(lockFile);
        ASSERT_TRUE(lock.held());
        bool submitted = false;
        const long calls = test::systemCallsDuring([&] {
            submitted = store->submitPrompt("/local-status");
            test::turnEventLoop();
        });
        ASSERT_TRUE(submitted);
        EXPECT_EQ(calls, 0);
        lock.release();
    }
    ASSERT_TRUE(waitUntil([&] { return !store->execution().isExecuting() && !store->history().isSavingSession(); }));
    EXPECT_EQ(store->history().sessionIssue(), std::nullopt);
    ASSERT_EQ(store->history().savedTasks().size(), 1u);
    EXPECT_EQ(savedSession().records.size(), 1u);
}

// A local send while another process holds the session file's lock (as a list save holds it)
// starts at once: its start record has a lock of its own. When the start record's own lock is
// held past its wait, nothing runs and the prompt goes back into the emptied composer beside the
// sentence that says why.
TEST_F(StudioExecutionTest, LocalSendBesideAHeldSessionFileStartsAndKeepsItsPromptWhenItsStartFails) {
    test::FakeHTTPServer server;
    serveModel(server, [](int) { return std::string("고쳤습니다."); });
    auto store = makeStore();
    store->setCommittedRoute(StudioModelRoute::localQwen);
    store->createNewChatSession();
    ASSERT_TRUE(test::settle(*store));
    {
        test::LockHeldElsewhere session(studio() / ".native-studio-session.lock");
        ASSERT_TRUE(session.held());
        store->conversations().setComposerDraft("Sent while the list is held");
        store->enqueueComposerSubmission({});
        // The run starts and answers with the session file still held; only its list save waits.
        ASSERT_TRUE(waitUntil([&] { return chats >= 1; }));
        EXPECT_TRUE(session.held());
        session.release();
    }
    ASSERT_TRUE(waitUntil([&] { return !store->execution().isExecuting() && !store->history().isSavingSession(); }));
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->history().sessionIssue(), std::nullopt);
    ASSERT_EQ(savedSession().records.size(), 1u);
    EXPECT_EQ(savedSession().records.front().state, "succeeded");
    EXPECT_EQ(store->conversations().composerDraft(), "");

    {
        test::LockHeldElsewhere starts(studio() / ".native-studio-run-start.lock");
        ASSERT_TRUE(starts.held());
        store->conversations().setComposerDraft("Sent while the starts are held");
        store->enqueueComposerSubmission({});
        ASSERT_TRUE(waitUntil([&] { return store->execution().isExecuting(); }));
        ASSERT_TRUE(waitUntil([&] { return !store->execution().isExecuting(); }));
        starts.release();
    }
    EXPECT_EQ(store->conversations().composerDraft(), "Sent while the starts are held");
    EXPECT_EQ(store->executionNotice(),
              "다른 창이나 프로그램이 작업 시작 기록을 쓰는 중입니다. 잠시 후 다시 보내 주세요.");
    EXPECT_EQ(chats, 1);
    EXPECT_EQ(savedSession().records.size(), 1u);

    // Another conversation shown by the time the start fails: the prompt goes back to the one it
    // was sent from, and is there when that is shown again; the other's composer stays empty. A
    // deletion asked while the start is under way says why it waits.
    const auto sentFrom = *store->conversations().activeChatSessionId();
    store->conversations().setComposerDraft(std::string());
    store->createNewChatSession();
    ASSERT_TRUE(test::settle(*store));
    const auto other = *store->conversations().activeChatSessionId();
    store->selectChatSession(sentFrom);
    ASSERT_TRUE(test::settle(*store));
    {
        test::LockHeldElsewhere starts(studio() / ".native-studio-run-start.lock");
        ASSERT_TRUE(starts.held());
        store->conversations().setComposerDraft("Sent before a switch");
        store->enqueueComposerSubmission({});
        ASSERT_TRUE(waitUntil([&] { return store->execution().isExecuting(); }));
        store->selectChatSession(other);
        EXPECT_EQ(store->conversations().composerDraft(), "");
        store->deleteChatSession(sentFrom);
        EXPECT_EQ(store->executionNotice(),
                  "작업이 실행 중이라 대화를 지우지 않았습니다. 실행이 끝난 뒤 다시 지우세요.");
        ASSERT_TRUE(waitUntil([&] { return !store->execution().isExecuting(); }));
        starts.release();
    }
    EXPECT_EQ(store->conversations().activeChatSessionId(), other);
    EXPECT_EQ(store->conversations().composerDraft(), "");
    ASSERT_TRUE(test::settle(*store));
    store->selectChatSession(sentFrom);
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->conversations().composerDraft(), "Sent before a switch");
    EXPECT_EQ(store->conversations().chatSessions().size(), 2u);
    EXPECT_EQ(chats, 1);
}

// While the history waits for a lock held elsewhere, a send says it waits for the history and
// is not taken; the text typed meanwhile is in the composer once the history appears, as the
// draft of the conversation shown.
TEST_F(StudioExecutionTest, TextTypedWhileTheHistoryWaitsStaysInTheComposer) {
    const auto a = test::finishedRecord("task-a");
    {
        NativeStudioSessionStore writer(studio());
        (void)writer.save({a}, 0, test::oneConversation({a}));
    }
    auto holder = std::make_unique<test::LockHeldElsewhere>(studio() / ".native-studio-session.lock");
    ASSERT_TRUE(holder->held());
    Store::Collaborators collaborators;
    collaborators.taskCoordinator = coordinator();
    Store store(std::make_shared<NativeStudioSessionStore>(studio()), defaults, true, std::move(collaborators));
    ASSERT_TRUE(store.history().isRestoringSession());
    store.conversations().setComposerDraft("typed while it waits");
    EXPECT_FALSE(store.submitPrompt("typed while it waits"));
    EXPECT_EQ(store.executionNotice(),
              "작업 기록을 읽는 중이라 보내지 않았습니다. 입력한 내용은 그대로 두었으니 기록이 열린 뒤 다시 "
              "보내세요.");
    EXPECT_EQ(store.conversations().composerDraft(), "typed while it waits");
    holder->release();
    ASSERT_TRUE(waitUntil([&] { return !store.history().isRestoringSession(); }));
    EXPECT_EQ(store.conversations().activeChatSessionId(), "session-1");
    EXPECT_EQ(store.conversations().composerDraft(), "typed while it waits");
    // It is that conversation's draft now.
    store.createNewChatSession();
    ASSERT_TRUE(test::settle(store));
    EXPECT_EQ(store.conversations().composerDraft(), "");
    store.selectChatSession("session-1");
    ASSERT_TRUE(test::settle(store));
    EXPECT_EQ(store.conversations().composerDraft(), "typed while it waits");
}

// The routes' availability (the local-model and privacy settings, the command-line tools on the
// search path) is read on a worker: a send on the local route and a conversation switch make no
// system call on the GUI thread; while a read the window asks for is held on the worker, the
// window keeps the last answer, and the read's answer reaches it in one queued call once let go.
TEST_F(StudioExecutionTest, SendAndSwitchLeaveTheAvailabilityReadToAWorker) {
    test::FakeHTTPServer server;
    serveModel(server, [](int) { return std::string("고쳤습니다."); });
    auto driver = std::make_shared<GatedDriver>();
    auto store = makeStore(driver);
    store->setCommittedRoute(StudioModelRoute::localQwen);
    store->createNewChatSession();
    ASSERT_TRUE(test::settle(*store));
    const auto first = *store->conversations().activeChatSessionId();
    store->createNewChatSession();
    ASSERT_TRUE(test::settle(*store));
    ASSERT_EQ(store->conversations().activeModel(), StudioModelRoute::localQwen);
    const auto kept = store->conversations().unavailableRoutes();
    ASSERT_FALSE(kept.contains("local-qwen"));
    ASSERT_EQ(kept.at("codex"), "codex 실행 파일을 찾지 못했습니다. 설치 상태와 PATH를 확인하세요.");
    // The shipped dictionary a send quotes from is loaded once per process: before the count.
    (void)TavrixConnotationEngine::shared().particles();

    bool submitted = false;
    const long sendCalls = test::systemCallsDuring([&] { submitted = store->submitPrompt("Fix the bug"); });
    EXPECT_TRUE(submitted) << store->executionNotice().value_or("");
    EXPECT_EQ(sendCalls, 0);
    ASSERT_TRUE(waitUntil([&] { return !store->execution().isExecuting() && !store->history().isSavingSession(); }));
    ASSERT_TRUE(test::settle(*store));
    ASSERT_EQ(store->history().savedTasks().size(), 1u);
    EXPECT_EQ(store->history().savedTasks().front().state, "succeeded");

    driver->hold();
    QSignalSpy announced(&store->conversations(), &StudioConversations::unavailableRoutesChanged);
    const long switchCalls = test::systemCallsDuring([&] {
        store->selectChatSession(first);
        // What the window asks for when the page or the route picker comes on screen.
        store->refreshExecutionAvailability();
    });
    EXPECT_EQ(switchCalls, 0);
    EXPECT_EQ(store->conversations().activeChatSessionId(), first);
    ASSERT_TRUE(driver->lookUpWaits());
    EXPECT_TRUE(store->isRefreshingAvailability());
    EXPECT_EQ(store->conversations().unavailableRoutes(), kept);
    EXPECT_TRUE(announced.isEmpty());
    driver->release();
    ASSERT_TRUE(announced.wait(60'000));
    EXPECT_EQ(store->conversations().unavailableRoutes(), kept);
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(driver->onGuiThread.load(), 0);
}

// A command-line send leaves the preparation of its approval (the privacy and command-line
// settings, the search path, the approval written) to a worker: while that is held, the send
// makes no system call on the GUI thread and the store is busy; the approval waits once the
// worker's answer lands.
TEST_F(StudioExecutionTest, CommandLineSendPreparesItsApprovalOnAWorker) {
    fake("codex", "printf 'never'");
    auto driver = std::make_shared<GatedDriver>();
    driver->find(bin() / "codex");
    auto store = makeStore(driver);
    store->setCommittedRoute(StudioModelRoute::codex);
    ASSERT_TRUE(test::settle(*store));
    ASSERT_FALSE(store->conversations().unavailableRoutes().contains("codex"));
    // The shipped dictionary a send quotes from is loaded once per process: before the count.
    (void)TavrixConnotationEngine::shared().particles();

    driver->hold();
    bool submitted = false;
    const long calls = test::systemCallsDuring([&] { submitted = store->submitPrompt("Summarise the change"); });
    EXPECT_TRUE(submitted) << store->executionNotice().value_or("");
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(driver->lookUpWaits());
    EXPECT_TRUE(store->execution().isPreparingApproval());
    EXPECT_TRUE(store->execution().isExecuting());
    EXPECT_FALSE(store->execution().pendingExecutionApproval());
    EXPECT_TRUE(test::eventLoopTurns());
    EXPECT_FALSE(store->execution().pendingExecutionApproval());

    driver->release();
    ASSERT_TRUE(test::settle(*store));
    ASSERT_TRUE(store->execution().pendingExecutionApproval());
    EXPECT_EQ(store->execution().pendingExecutionApproval()->record.prompt, "Summarise the change");
    EXPECT_EQ(store->executionNotice(),
              "실행 범위를 확인한 뒤 승인하세요. 아직 요청을 저장하거나 AI를 시작하지 않았습니다.");
    EXPECT_FALSE(store->execution().isExecuting() || store->execution().isPreparingApproval());
    EXPECT_TRUE(store->history().savedTasks().empty());
    EXPECT_EQ(driver->onGuiThread.load(), 0);
}

// Dropping a prepared approval never waits for the coordinator on the GUI thread: while a worker
// holds it (an availability read held at a look-up), the cancel makes no system call there and the
// approval is gone at once; the scope is dropped on a worker once the coordinator is free, so a
// grant of it is refused afterwards.
TEST_F(StudioExecutionTest, DroppingAPreparedScopeLeavesTheCoordinatorToAWorker) {
    fake("codex", "printf 'never'");
    auto driver = std::make_shared<GatedDriver>();
    driver->find(bin() / "codex");
    const auto tasks = coordinator(driver);
    Store::Collaborators collaborators;
    collaborators.taskCoordinator = tasks;
    collaborators.strategySkillURL = skillFolder() / "SKILL.md";
    auto store = std::make_unique<Store>(std::make_shared<NativeStudioSessionStore>(studio()), defaults, false,
                                         std::move(collaborators));
    store->setCommittedRoute(StudioModelRoute::codex);
    ASSERT_TRUE(test::settle(*store));
    (void)TavrixConnotationEngine::shared().particles();
    ASSERT_TRUE(store->submitPrompt("Summarise the change"));
    ASSERT_TRUE(test::settle(*store));
    ASSERT_TRUE(store->execution().pendingExecutionApproval() && store->execution().pendingExecutionApproval()->scope);
    const auto scope = *store->execution().pendingExecutionApproval()->scope;

    driver->hold();
    store->refreshExecutionAvailability();
    ASSERT_TRUE(driver->lookUpWaits());
    const long calls = test::systemCallsDuring([&] { store->execution().cancelPendingExecutionApproval(); });
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(store->execution().pendingExecutionApproval());
    EXPECT_EQ(store->conversations().composerDraft(), "Summarise the change");
    EXPECT_TRUE(test::eventLoopTurns());
    driver->release();
    ASSERT_TRUE(test::settle(*store));
    EXPECT_THROW_CASE(tasks->confirmExecutionApproval(scope), NativeTaskExecutionApprovalAuthorityError::scopeMismatch);
    EXPECT_EQ(driver->onGuiThread.load(), 0);
}

// A composer send whose approval is being prepared keeps the prompt in the composer until the
// approval waits. A refused preparation keeps it and says why; an answer that lands after the
// route, the conversation or the prompt changed is dropped with the composer-changed notice.
TEST_F(StudioExecutionTest, ComposerKeepsThePromptWhileItsApprovalIsPrepared) {
    constexpr const char* prompt = "Summarise the change";
    constexpr const char* changedNotice = "입력이나 대화 상태가 바뀌어 전송하지 않았습니다. 현재 내용을 확인하세요.";
    fake("codex", "printf 'never'");
    auto driver = std::make_shared<GatedDriver>();
    driver->find(bin() / "codex");
    auto store = makeStore(driver);
    struct Row {
        const char* label;
        std::function<void()> meanwhile;
        bool waits;
        std::string notice;
        std::string draftAfter;
    };
    const std::vector<Row> rows{
        {"nothing changed",
         {},
         true,
         "실행 범위를 확인한 뒤 승인하세요. 아직 요청을 저장하거나 AI를 시작하지 않았습니다.",
         ""},
        {"another route", [&] { store->conversations().setActiveModel(StudioModelRoute::claude); }, false,
         changedNotice, prompt},
        {"another conversation", [&] { store->conversations().setActiveChatSessionId("session_other"); }, false,
         changedNotice, ""},
        {"prompt edited", [&] { store->conversations().setComposerDraft("Summarise the change twice"); }, false,
         changedNotice, "Summarise the change twice"},
        {"scope refused", [&] { driver->find(std::nullopt); }, false,
         "실행 승인 범위를 만들지 못했습니다. AI를 시작하지 않았습니다.", prompt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        store->execution().cancelPendingExecutionApproval();
        store->conversations().setActiveChatSessionId(std::nullopt);
        store->setCommittedRoute(StudioModelRoute::codex);
        driver->find(bin() / "codex");
        ASSERT_TRUE(test::settle(*store));
        store->conversations().setComposerDraft(prompt);
        std::vector<std::string> accepted;

        driver->hold();
        store->enqueueComposerSubmission([&](const std::string& text) { accepted.push_back(text); });
        ASSERT_TRUE(test::settleUntil([&] { return store->execution().isPreparingApproval(); }));
        ASSERT_TRUE(driver->lookUpWaits());
        EXPECT_EQ(store->conversations().composerDraft(), prompt);
        EXPECT_TRUE(store->execution().isExecuting());
        if (row.meanwhile) row.meanwhile();
        driver->release();
        ASSERT_TRUE(test::settle(*store));

        EXPECT_EQ(store->execution().pendingExecutionApproval().has_value(), row.waits);
        EXPECT_EQ(store->executionNotice(), row.notice);
        EXPECT_EQ(store->conversations().composerDraft(), row.draftAfter);
        EXPECT_EQ(accepted, row.waits ? std::vector<std::string>{prompt} : std::vector<std::string>{});
        EXPECT_FALSE(store->execution().isExecuting());
        EXPECT_TRUE(store->history().savedTasks().empty());
    }
    EXPECT_EQ(driver->onGuiThread.load(), 0);
}

// A send is never refused on a kept answer the settings no longer give: a route the kept answer
// blocks is read again on a worker; the send goes on when the route is available now and is
// refused with the route's own reason, the draft kept, when it is still not.
TEST_F(StudioExecutionTest, KeptAvailabilityIsReadAgainBeforeARefusal) {
    struct Row {
        const char* label;
        bool savedSince;
        std::optional<std::string> notice;
    };
    for (const auto& row : std::vector<Row>{
             {"settings saved since the last read", true, "응답을 받았습니다"},
             {"still no settings", false, "로컬 모델 연결 설정이 필요합니다."},
         }) {
        SCOPED_TRACE(row.label);
        test::removeTree(studio());
        test::removeTree(sandbox.dataRoot() / "studio");
        chats = 0;
        auto store = makeStore();
        store->setCommittedRoute(StudioModelRoute::localQwen);
        ASSERT_TRUE(test::settle(*store));
        ASSERT_EQ(store->executionBlockReason(StudioModelRoute::localQwen), "로컬 모델 연결 설정이 필요합니다.");
        test::FakeHTTPServer server;
        if (row.savedSince) serveModel(server, [](int) { return std::string("고쳤습니다."); });

        std::vector<std::string> accepted;
        store->conversations().setComposerDraft("Fix the bug");
        store->enqueueComposerSubmission([&accepted](const std::string& text) { accepted.push_back(text); });
        ASSERT_TRUE(waitUntil([&] { return store->executionNotice() == row.notice; }));
        ASSERT_TRUE(test::settle(*store));
        EXPECT_FALSE(store->execution().isExecuting());
        EXPECT_EQ(accepted.size(), row.savedSince ? 1u : 0u);
        EXPECT_EQ(store->conversations().composerDraft(), row.savedSince ? "" : "Fix the bug");
        EXPECT_EQ(store->history().savedTasks().size(), row.savedSince ? 1u : 0u);
        EXPECT_EQ(chats.load(), row.savedSince ? 1 : 0);
        ASSERT_TRUE(test::settle(*store));
    }
}

// The composer's send crosses one event-loop turn and is dropped when anything changed in it.
TEST_F(StudioExecutionTest, ComposerQueueChecksOneTurnLater) {
    fake("codex", "printf 'x'");
    auto store = makeStore();
    store->conversations().setActiveModel(StudioModelRoute::codex);
    std::vector<std::string> accepted;
    const auto onAccepted = [&](const std::string& text) { accepted.push_back(text); };

    store->conversations().setComposerDraft("  hello  ");
    store->enqueueComposerSubmission(onAccepted);
    EXPECT_FALSE(store->execution().pendingExecutionApproval());
    store->navigation().setActiveLayoutPreset(CognitiveLayoutPreset::spatialCanvas);
    QCoreApplication::processEvents();
    EXPECT_EQ(store->executionNotice(), "입력이나 대화 상태가 바뀌어 전송하지 않았습니다. 현재 내용을 확인하세요.");
    EXPECT_EQ(store->conversations().composerDraft(), "  hello  ");
    EXPECT_FALSE(store->execution().pendingExecutionApproval());
    EXPECT_TRUE(accepted.empty());

    store->enqueueComposerSubmission(onAccepted);
    QCoreApplication::processEvents();
    // Accepted once the approval's scope, prepared on a worker, lands: the draft stays until then.
    EXPECT_EQ(store->conversations().composerDraft(), "  hello  ");
    ASSERT_TRUE(test::settle(*store));
    ASSERT_TRUE(store->execution().pendingExecutionApproval());
    EXPECT_EQ(store->execution().pendingExecutionApproval()->record.prompt, "hello");
    EXPECT_EQ(store->conversations().composerDraft(), "");
    EXPECT_EQ(accepted, std::vector<std::string>{"hello"});
}

// Titles are one line of whole characters, within the character limit and 1,024 bytes.
TEST(StudioPromptTitle, Table) {
    struct Row {
        const char* label;
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    const std::string flag = "\xF0\x9F\x87\xB0\xF0\x9F\x87\xB7";
    for (const auto& row : std::vector<Row>{
             {"only controls and spaces", " \x01\t\n \x7f ", 24, "새 대화 세션"},
             {"line breaks and runs of space collapse", "  fix\nthe \t  bug  ", 24, "fix the bug"},
             {"character limit", "가나다라마바사아자차카타파하", 5, "가나다라마"},
             {"clusters are never split", flag + flag + flag, 2, flag + flag},
             {"composed", "e\xCC\x81t\xC3\xA9", 24, "\xC3\xA9t\xC3\xA9"},
             {"byte bound", std::string(2'000, 'a'), 2'000, std::string(1'024, 'a')},
             {"byte bound keeps whole characters", std::string(1'023, 'a') + "가", 2'000, std::string(1'023, 'a')},
         }) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(StudioConversations::promptTitle(row.text, row.limit), row.expected);
    }
}

// A particle joins the context when its term is the whole prompt or one of its words and it
// has a declarative text.
TEST(StudioDictionaryContext, Table) {
    const ConnotationParticle whole{"fix the 버그!", "전체", "p", "c", "g", "h1"};
    const ConnotationParticle word{"버그", "결함", "재현한다", "항상", "신중히", "h2"};
    const ConnotationParticle empty{"fix", "", "p", "c", "g", "h3"};
    const ConnotationParticle other{"없음", "다른 것", "p", "c", "g", "h4"};
    EXPECT_EQ(Store::dictionaryContext("fix the 버그!", {other, word, empty, whole}),
              "[버그] 의미: 결함\n절차: 재현한다\n조건: 항상\n판단: 신중히\n정의 SHA-256: h2\n\n"
              "[fix the 버그!] 의미: 전체\n절차: p\n조건: c\n판단: g\n정의 SHA-256: h1");
    EXPECT_EQ(Store::dictionaryContext("fix it", {empty, other}), "");
    EXPECT_EQ(Store::dictionaryContext("  x  ", {}), "");
}

class StudioConversationTest : public StudioExecutionTest {};

// A new conversation gets a "session_" id of 32 upper-case hex digits, the next number in its
// title, the first place in the list and the selection, and its route is committed.
TEST_F(StudioConversationTest, CreateNumbersAndSelects) {
    auto store = makeStore();
    store->createNewChatSession();
    // A second click while the first is saved is queued: a conversation of its own, numbered
    // from the list the first save leaves.
    store->createNewChatSession();
    ASSERT_TRUE(test::settle(*store));
    ASSERT_EQ(store->conversations().chatSessions().size(), 2u);
    EXPECT_EQ(store->conversations().chatSessions().front().title, "새 대화 #2");
    EXPECT_EQ(store->conversations().chatSessions().back().title, "새 대화 #1");
    store->createNewChatSession();
    ASSERT_TRUE(test::settle(*store));
    ASSERT_EQ(store->conversations().chatSessions().size(), 3u);
    store->createNewChatSession(std::nullopt, StudioModelRoute::claude);
    ASSERT_TRUE(test::settle(*store));
    ASSERT_EQ(store->conversations().chatSessions().size(), 4u);
    const auto& made = store->conversations().chatSessions().front();
    EXPECT_TRUE(std::regex_match(made.id, std::regex("^session_[0-9A-F]{32}$")));
    EXPECT_EQ(made.title, "새 대화 #4");
    EXPECT_EQ(made.modelRoute, "claude");
    EXPECT_EQ(store->conversations().activeChatSessionId(), made.id);
    EXPECT_EQ(store->conversations().activeModel(), StudioModelRoute::claude);
    EXPECT_EQ(defaults.string(Store::routePreferenceKey), "claude");
    EXPECT_EQ(savedSession().conversations->selectedSessionID, made.id);
}

// Deleting the selected conversation selects the last remaining one and drops its tasks from
// the session file; other conversations keep theirs.
TEST_F(StudioConversationTest, DeleteSelectsTheLastRemaining) {
    const auto a = test::finishedRecord("task-a");
    const auto b = test::finishedRecord("task-b");
    const auto c = test::finishedRecord("task-c");
    NativeStudioSessionStore writer(studio());
    (void)writer.save({a, b, c}, 0,
                      NativeStudioConversationState{{test::conversation("session_A", {"task-a"}),
                                                     test::conversation("session_B", {"task-b"}),
                                                     test::conversation("session_C", {"task-c"})},
                                                    "session_A"});
    auto store = makeStore();
    store->deleteChatSession("session_A");
    ASSERT_TRUE(test::settle(*store));

    EXPECT_EQ(store->conversations().activeChatSessionId(), "session_C");
    const auto session = savedSession();
    ASSERT_EQ(session.records.size(), 2u);
    EXPECT_EQ(session.records[0].id, "task-b");
    EXPECT_EQ(session.records[1].id, "task-c");
    ASSERT_EQ(session.conversations->sessions.size(), 2u);
    EXPECT_EQ(session.conversations->selectedSessionID, "session_C");

    // Deleting one that is not selected keeps the selection.
    store->deleteChatSession("session_B");
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->conversations().activeChatSessionId(), "session_C");
    store->deleteChatSession("session_C");
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->conversations().activeChatSessionId(), std::nullopt);
    EXPECT_TRUE(store->conversations().chatSessions().empty());
    EXPECT_TRUE(savedSession().records.empty());
}

// A task that may still run or needs the person keeps its conversation.
TEST_F(StudioConversationTest, UnfinishedTasksKeepTheirConversation) {
    for (const char* state : {"held", "termination_unconfirmed", "running", "interrupted"}) {
        SCOPED_TRACE(state);
        auto store = makeStore();
        auto record = test::finishedRecord(std::string("task-") + state);
        record.state = state;
        std::optional<bool> saved;
        store->history().persistTasks(
            {record}, NativeStudioConversationState{{test::conversation("session_K", {record.id})}, "session_K"}, false,
            [&saved](bool ok) { saved = ok; });
        ASSERT_TRUE(test::settle(*store));
        ASSERT_EQ(saved, true);
        const auto before = savedSession();
        store->deleteChatSession("session_K");
        EXPECT_EQ(store->executionNotice(),
                  "이 대화에는 실행 중이거나 종료를 확인하지 못한 작업이 있어 지우지 않았습니다.");
        ASSERT_TRUE(test::settle(*store));
        EXPECT_EQ(store->conversations().chatSessions().size(), 1u);
        EXPECT_EQ(savedSession(), before);
    }
}

// Each conversation brings back its own draft; an unknown id changes nothing.
TEST_F(StudioConversationTest, DraftsFollowTheSelection) {
    fake("codex", "printf 'x'");
    auto store = makeStore();
    store->createNewChatSession();
    ASSERT_TRUE(test::settle(*store));
    const auto first = *store->conversations().activeChatSessionId();
    store->conversations().setComposerDraft("first draft");
    store->createNewChatSession();
    ASSERT_TRUE(test::settle(*store));
    const auto second = *store->conversations().activeChatSessionId();
    EXPECT_EQ(store->conversations().composerDraft(), "");
    store->conversations().setComposerDraft("second draft");

    store->selectChatSession(first);
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->conversations().composerDraft(), "first draft");
    store->selectChatSession(second);
    ASSERT_TRUE(test::settle(*store));
    EXPECT_EQ(store->conversations().composerDraft(), "second draft");

    store->conversations().setActiveModel(StudioModelRoute::codex);
    ASSERT_TRUE(test::settle(*store));
    ASSERT_TRUE(store->submitPrompt("Summarise"));
    ASSERT_TRUE(test::settle(*store));
    store->selectChatSession("session_unknown");
    ASSERT_TRUE(test::settle(*store));
    EXPECT_TRUE(store->execution().pendingExecutionApproval());
    EXPECT_EQ(store->conversations().activeChatSessionId(), second);
    store->selectChatSession(first);
    ASSERT_TRUE(test::settle(*store));
    EXPECT_FALSE(store->execution().pendingExecutionApproval());
    EXPECT_EQ(store->conversations().activeChatSessionId(), first);
}

// A first prompt with nothing selected makes a conversation at the end titled from the prompt;
// a "새 대화" conversation takes the prompt's title when its first task is bound.
TEST_F(StudioConversationTest, CandidateBindsTheTask) {
    auto store = makeStore();
    auto state = store->conversations().candidate("task-1", "  Explain   the build system to a newcomer please ");
    ASSERT_EQ(state.sessions.size(), 1u);
    EXPECT_EQ(state.sessions[0].title, "Explain the build system");
    EXPECT_EQ(state.sessions[0].taskIds, std::vector<std::string>{"task-1"});
    EXPECT_EQ(state.selectedSessionID, state.sessions[0].id);
    EXPECT_TRUE(store->conversations().chatSessions().empty());

    store->createNewChatSession();
    ASSERT_TRUE(test::settle(*store));
    state = store->conversations().candidate("task-2", "Explain the build system to a newcomer please");
    ASSERT_EQ(state.sessions.size(), 1u);
    EXPECT_EQ(state.sessions[0].title, "Explain the build sy");
    EXPECT_EQ(state.sessions[0].taskIds, std::vector<std::string>{"task-2"});
}

// clearChat empties the shown turns and flows only.
TEST_F(StudioConversationTest, ClearChatTouchesNoConversation) {
    const auto a = test::finishedRecord("task-a");
    NativeStudioSessionStore writer(studio());
    (void)writer.save({a}, 0, test::oneConversation({a}));
    auto store = makeStore();
    ASSERT_FALSE(store->turns().empty());
    const auto before = savedSession();
    store->clearChat();
    EXPECT_TRUE(store->turns().empty());
    EXPECT_TRUE(store->sessionFlows().empty());
    EXPECT_FALSE(store->selectedSessionFlow());
    EXPECT_EQ(store->conversations().chatSessions().size(), 1u);
    EXPECT_EQ(savedSession(), before);
    store->selectChatSession("session-1");
    ASSERT_TRUE(test::settle(*store));
    EXPECT_FALSE(store->turns().empty());
}

} // namespace
} // namespace tavrix::TavrixStudioStoreExecutionTests
