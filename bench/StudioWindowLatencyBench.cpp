// What a person waits for in the whole Studio window (top bar, stage, rail and inspector on, the
// widgets painted offscreen) over saved tasks in two conversations of half each, measured on the
// wall clock, not the GUI thread's CPU alone:
//
//   BM_SwitchShown   at 1,000 and 5,000 saved tasks, a switch between the two conversations (its
//                    GUI-thread CPU, "gui_cpu_ms", against the goal, and its growth from 1,000), from the call
//                    until the other conversation's newest turn is laid out in the list and the
//                    window has painted;
//   BM_SendReached   at 100, 1,000 and 5,000 saved tasks, a click on 보내기 with a short request
//                    typed on the local route, until the local model server (a stand-in on
//                    127.0.0.1) has received the chat request;
//   BM_SendBesideASwitch at 1,000 and 5,000 saved tasks, the same send asked while a switch's
//                    save is under way (never refused), its GUI-thread CPU against the goal and
//                    its growth from 1,000.
//
//   BM_SendSlowFlush at 100 saved tasks, the same send while every flush the program makes takes
//                    100 ms longer (the disk of a loaded machine, here an fsync that sleeps first):
//                    its whole wait ("slowed_send_ms", goal at most 3.5 flushes and the 50 ms of
//                    a send: 400 ms) and the flushes it waits for in a row before its request
//                    leaves ("waited_flushes", its extra time over the unslowed send's in flushes:
//                    about 3, its start record's file, its attempt reservation's file and one
//                    folder, the reservation's; the start record's folder is flushed beside it).
//
// Each prints its mean against the 50 ms goal ("goal_ms", "within_goal") and where the time went:
// for a switch, until the store shows the other conversation ("store_ms") and the rest
// ("window_ms": the list, the tabs, the inspector and the paint); for a send, the GUI thread's CPU
// ("gui_cpu_ms") beside the whole wait, and its growth over the send at 100 saved tasks
// ("growth", goal at most 1.5: a send does not wait for the other saved tasks to be written).
// Each goal is judged on its own line for `./dev bench` ("bench-goal:"), on the median of three
// runs at each size (a shared machine's stall in one run moves the median no more than a quiet run).
// Runs offscreen over temporary data and config folders.
//
//   cmake --preset release && cmake --build --preset release --target tavrix_bench_StudioWindowLatency
//   build/release/bench/tavrix_bench_StudioWindowLatency
#include "BenchFolder.hpp"
#include "BenchSupport.hpp"
#include "StudioBenchSeed.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/design/TavrixMotion.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/intents/TavrixAppIntentRouter.hpp"
#include "app/shell/NativeAppRuntimeController.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/conversation/StudioDispatchComposer.hpp"
#include "app/studio/conversation/StudioDispatchView.hpp"
#include "app/studio/conversation/StudioTurnListView.hpp"
#include "app/studio/frame/TavrixStudioMainView.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMContractStore.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog> // the conversation page holds its sheets by QPointer
#include <QThreadPool>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// How much longer every flush takes while a benchmark slows them (0: not slowed).
std::atomic<int> slowFlushMicroseconds{0};

} // namespace

// Every fsync of this program (the stores' included: they call the system's through their
// wrappers) goes through here, slowed while slowFlushMicroseconds says so.
extern "C" int fsync(int descriptor) {
    if (const int delay = slowFlushMicroseconds.load(); delay > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
    return static_cast<int>(::syscall(SYS_fsync, descriptor));
}

namespace {

namespace fs = std::filesystem;
using tavrix::NativeStudioSessionStore;
using tavrix::NativeStudioTaskRecord;
using tavrix::TavrixStudioStore;
using Clock = std::chrono::steady_clock;

constexpr double kGoalMilliseconds = 50;
constexpr double kGoalGrowth = 1.5;
constexpr const char* kModel = "qwen2.5-coder:7b";

const fs::path& scratch() {
    static const tavrix::bench::ScratchFolder folder("tavrix-window-latency-bench");
    return folder.path();
}

double millisecondsSince(Clock::time_point began, Clock::time_point ended) {
    return std::chrono::duration<double, std::milli>(ended - began).count();
}

// A llama.cpp-style server on 127.0.0.1: it notes when each chat request arrives and answers it.
class LocalModelServer {
  public:
    LocalModelServer() {
        server_.Get("/health", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"status":"ok"})", "application/json");
        });
        server_.Get("/v1/models", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(nlohmann::json{{"data", {{{"id", kModel}}}}}.dump(), "application/json");
        });
        server_.Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& response) {
            arrived_.store(Clock::now().time_since_epoch().count());
            response.set_content(
                nlohmann::json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", "답변"}}}}}}}
                    .dump(),
                "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LocalModelServer() {
        server_.stop();
        thread_.join();
    }
    LocalModelServer(const LocalModelServer&) = delete;
    LocalModelServer& operator=(const LocalModelServer&) = delete;

    [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void clear() { arrived_.store(0); }
    [[nodiscard]] std::optional<Clock::time_point> arrived() const {
        const auto at = arrived_.load();
        if (at == 0) return std::nullopt;
        return Clock::time_point(Clock::duration(at));
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<Clock::rep> arrived_{0};
};

LocalModelServer& server() {
    static LocalModelServer shared;
    return shared;
}

// The session file of `tasks` saved tasks, alternately in conversations "session-a" and
// "session-b", with "session-a" selected.
void seed(const fs::path& folder, int tasks) {
    fs::remove_all(folder);
    std::vector<NativeStudioTaskRecord> records;
    for (int index = 0; index < tasks; ++index)
        records.push_back(tavrix::bench::savedTask(index));
    (void)NativeStudioSessionStore(folder).save(records, 0, tavrix::bench::twoConversations(records));
}

// Turns the event loop (painting included) until `done` holds, sleeping a little between turns.
template <class Done>
void turnUntil(Done done) {
    while (!done()) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// Lets the workers' answers land until nothing is out.
void settle(const TavrixStudioStore& store) {
    turnUntil([&store] {
        return !store.history().isSavingSession() && !store.execution().isExecuting() &&
               QThreadPool::globalInstance()->activeThreadCount() == 0;
    });
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The shown window over a store restored from `tasks` saved tasks.
struct Window {
    explicit Window(int count)
        : tasks(count), folder(scratch() / ("tasks-" + std::to_string(count))), defaults(folder / "config"),
          runtime(tavrix::NativeAppRuntimeController::Steps{}, tavrix::ShellBootstrapState::ready) {
        seed(folder / "studio", count);
        TavrixStudioStore::Collaborators collaborators;
        collaborators.taskCoordinator = TavrixStudioStore::defaultTaskCoordinator();
        store = std::make_unique<TavrixStudioStore>(std::make_shared<NativeStudioSessionStore>(folder / "studio"),
                                                    defaults, true, std::move(collaborators));
        turnUntil([this] { return !store->history().isRestoringSession(); });
        motion.setReduceMotion(true);
        theme = std::make_unique<tavrix::TavrixThemeManager>(defaults);
        view = std::make_unique<tavrix::TavrixStudioMainView>(
            *store, runtime, *theme, tavrix::TavrixStudioMainView::Services{&engine, &router, &motion});
        store->navigation().setRailVisible(true);
        store->navigation().setInspectorVisible(true);
        view->resize(1440, 900);
        view->show();
        settle(*store);
    }
    [[nodiscard]] tavrix::StudioTurnListView* list() const {
        auto* page = view->findChild<tavrix::StudioDispatchView*>();
        return page ? page->turnList() : nullptr;
    }
    // Whether the list holds the shown conversation with its newest turn laid out.
    [[nodiscard]] bool newestLaidOut() const {
        auto* turns = list();
        if (!turns || turns->count() != static_cast<int>(store->turns().size()) || turns->count() == 0) return false;
        return turns->rowWidget(turns->count() - 1) != nullptr;
    }

    struct Switch {
        double storeMilliseconds;
        double wholeMilliseconds;
        double guiCpuMilliseconds;
    };
    Switch switchOnce() {
        const std::string target =
            store->conversations().activeChatSessionId() == "session-a" ? "session-b" : "session-a";
        const double cpu = tavrix::bench::threadSeconds();
        const auto began = Clock::now();
        store->selectChatSession(target);
        turnUntil([&] { return store->conversations().activeChatSessionId() == target; });
        const auto stored = Clock::now();
        turnUntil([&] { return newestLaidOut(); });
        view->repaint();
        const auto shown = Clock::now();
        const double gui = (tavrix::bench::threadSeconds() - cpu) * 1000;
        settle(*store);
        return {millisecondsSince(began, stored), millisecondsSince(began, shown), gui};
    }

    struct Send {
        double guiCpuMilliseconds;
        double wholeMilliseconds;
    };
    // Both conversations routed to the local model (each one's route is shown when it is
    // selected), so that a switch keeps the route a send goes on.
    void routeBothLocal() {
        for (const char* id : {"session-a", "session-b"}) {
            store->selectChatSession(id);
            settle(*store);
            if (store->conversations().activeModel() != tavrix::StudioModelRoute::localQwen) {
                store->conversations().setActiveModel(tavrix::StudioModelRoute::localQwen);
                settle(*store);
            }
        }
    }

    // One send of a typed request, until the server has it; a negative wait when it never did.
    // With `besideSwitch`, a switch is asked first and its save is still under way at the click
    // (routeBothLocal() first); a negative wait too when it was not.
    Send sendOnce(bool besideSwitch = false) {
        if (store->conversations().activeModel() != tavrix::StudioModelRoute::localQwen) {
            store->conversations().setActiveModel(tavrix::StudioModelRoute::localQwen);
            settle(*store);
        }
        store->conversations().setComposerDraft("Summarise what changed in the session store this week.");
        settle(*store);
        auto* send =
            view->findChild<QAbstractButton*>(QString::fromLatin1(tavrix::StudioDispatchComposer::sendIdentifier));
        if (send == nullptr || !send->isEnabled()) return {-1, -1};
        server().clear();
        if (besideSwitch) {
            store->selectChatSession(store->conversations().activeChatSessionId() == "session-a" ? "session-b"
                                                                                                 : "session-a");
            store->conversations().setComposerDraft("Summarise what changed in the session store this week.");
            if (!store->history().isSavingSession() ||
                store->conversations().activeModel() != tavrix::StudioModelRoute::localQwen) {
                std::fprintf(stderr, "the switch's save was not under way at the send, or its route is not local\n");
                settle(*store);
                return {-1, -1};
            }
        }
        const double cpu = tavrix::bench::threadSeconds();
        const auto began = Clock::now();
        send->click();
        const auto deadline = began + std::chrono::seconds(30);
        turnUntil([&] { return server().arrived().has_value() || Clock::now() > deadline; });
        const double gui = (tavrix::bench::threadSeconds() - cpu) * 1000;
        const auto arrived = server().arrived();
        if (!arrived) {
            std::fprintf(stderr, "not sent: approval %d, notice %s\n",
                         store->execution().pendingExecutionApproval().has_value() ? 1 : 0,
                         store->executionNotice() ? store->executionNotice()->c_str() : "none");
            store->execution().cancelPendingExecutionApproval();
        }
        settle(*store);
        if (!arrived) return {-1, -1};
        return {gui, millisecondsSince(began, *arrived)};
    }

    int tasks;
    fs::path folder;
    tavrix::TavrixUserDefaults defaults;
    tavrix::TavrixConnotationEngine engine;
    tavrix::TavrixAppIntentRouter router{[] {}};
    tavrix::TavrixMotion motion;
    tavrix::NativeAppRuntimeController runtime;
    std::unique_ptr<TavrixStudioStore> store;
    std::unique_ptr<tavrix::TavrixThemeManager> theme;
    std::unique_ptr<tavrix::TavrixStudioMainView> view;
};

// Made on first use, gone before the application object.
std::unique_ptr<Window>& shownWindow() {
    static std::unique_ptr<Window> shared;
    return shared;
}

// The window over `tasks` saved tasks; the one shown before goes first when it was made over
// another count or holds more saved tasks now (the sends of an earlier run of the same size), so
// that every run of a size starts from the same saved tasks.
Window& window(int tasks) {
    auto& shared = shownWindow();
    if (shared &&
        (shared->tasks != tasks || shared->store->history().savedTasks().size() != static_cast<std::size_t>(tasks))) {
        shared.reset();
    }
    if (!shared) shared = std::make_unique<Window>(tasks);
    return *shared;
}

void report(benchmark::State& state, double milliseconds, int tasks) {
    state.counters["ms_per_step"] = milliseconds;
    state.counters["goal_ms"] = kGoalMilliseconds;
    state.counters["within_goal"] = milliseconds <= kGoalMilliseconds ? 1 : 0;
    state.counters["tasks"] = tasks;
}

// The switch's mean GUI-thread time at 1,000 saved tasks, once measured.
std::optional<double>& switchAtThousand() {
    static std::optional<double> mean;
    return mean;
}

void BM_SwitchShown(benchmark::State& state) {
    const auto tasks = static_cast<int>(state.range(0));
    auto& shown = window(tasks);
    if (shown.store->history().savedTasks().size() != static_cast<std::size_t>(tasks)) {
        state.SkipWithError("the saved tasks did not restore");
        return;
    }
    double stored = 0;
    double whole = 0;
    double gui = 0;
    int steps = 0;
    for (auto _ : state) {
        const auto step = shown.switchOnce();
        stored += step.storeMilliseconds;
        whole += step.wholeMilliseconds;
        gui += step.guiCpuMilliseconds;
        ++steps;
        state.SetIterationTime(step.wholeMilliseconds / 1000);
    }
    const double guiMean = gui / steps;
    report(state, whole / steps, tasks);
    state.counters["store_ms"] = stored / steps;
    state.counters["window_ms"] = (whole - stored) / steps;
    state.counters["gui_cpu_ms"] = guiMean;
    // The goal is the GUI thread's own time, at 1,000 and 5,000 saved tasks alike.
    state.counters["within_goal"] = guiMean <= kGoalMilliseconds ? 1 : 0;
    if (tasks == 1'000) switchAtThousand() = guiMean;
    if (const auto base = switchAtThousand(); tasks != 1'000 && base && *base > 0) {
        const double growth = guiMean / *base;
        state.counters["growth"] = growth;
        state.counters["growth_goal"] = kGoalGrowth;
        state.counters["within_goal"] = guiMean <= kGoalMilliseconds && growth <= kGoalGrowth ? 1 : 0;
    }
}

BENCHMARK(BM_SwitchShown)
    ->Arg(1'000)
    ->Arg(5'000)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The mean GUI-thread time of a send beside a switch at 1,000 saved tasks, once measured.
std::optional<double>& sendBesideASwitchAtThousand() {
    static std::optional<double> mean;
    return mean;
}

// A send asked while a switch's save is under way, at 1,000 and 5,000 saved tasks: never refused,
// its GUI-thread time against the goal, and its growth from 1,000.
void BM_SendBesideASwitch(benchmark::State& state) {
    const auto tasks = static_cast<int>(state.range(0));
    auto& shown = window(tasks);
    if (shown.store->history().savedTasks().size() != static_cast<std::size_t>(tasks)) {
        state.SkipWithError("the saved tasks did not restore");
        return;
    }
    shown.routeBothLocal();
    double gui = 0;
    double whole = 0;
    int steps = 0;
    for (auto _ : state) {
        const auto step = shown.sendOnce(true);
        if (step.wholeMilliseconds < 0) {
            state.SkipWithError("the request did not reach the server, or no switch's save was under way");
            return;
        }
        gui += step.guiCpuMilliseconds;
        whole += step.wholeMilliseconds;
        ++steps;
        state.SetIterationTime(step.wholeMilliseconds / 1000);
    }
    const double guiMean = gui / steps;
    report(state, whole / steps, tasks);
    state.counters["gui_cpu_ms"] = guiMean;
    state.counters["within_goal"] = guiMean <= kGoalMilliseconds ? 1 : 0;
    if (tasks == 1'000) sendBesideASwitchAtThousand() = guiMean;
    if (const auto base = sendBesideASwitchAtThousand(); tasks != 1'000 && base && *base > 0) {
        const double growth = guiMean / *base;
        state.counters["growth"] = growth;
        state.counters["growth_goal"] = kGoalGrowth;
        state.counters["within_goal"] = guiMean <= kGoalMilliseconds && growth <= kGoalGrowth ? 1 : 0;
    }
}

BENCHMARK(BM_SendBesideASwitch)
    ->Arg(1'000)
    ->Arg(5'000)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The mean send at 100 saved tasks, once measured.
std::optional<double>& sendAtHundred() {
    static std::optional<double> mean;
    return mean;
}

void BM_SendReached(benchmark::State& state) {
    const auto tasks = static_cast<int>(state.range(0));
    auto& shown = window(tasks);
    if (shown.store->history().savedTasks().size() != static_cast<std::size_t>(tasks)) {
        state.SkipWithError("the saved tasks did not restore");
        return;
    }
    double gui = 0;
    double whole = 0;
    int steps = 0;
    for (auto _ : state) {
        const auto step = shown.sendOnce();
        if (step.wholeMilliseconds < 0) {
            state.SkipWithError("the request did not reach the server");
            return;
        }
        gui += step.guiCpuMilliseconds;
        whole += step.wholeMilliseconds;
        ++steps;
        state.SetIterationTime(step.wholeMilliseconds / 1000);
    }
    const double mean = whole / steps;
    if (tasks == 100) sendAtHundred() = mean;
    report(state, mean, tasks);
    state.counters["gui_cpu_ms"] = gui / steps;
    if (const auto base = sendAtHundred(); base && *base > 0) {
        const double growth = mean / *base;
        state.counters["growth"] = growth;
        state.counters["growth_goal"] = kGoalGrowth;
        state.counters["within_goal"] = mean <= kGoalMilliseconds && growth <= kGoalGrowth ? 1 : 0;
    }
}

BENCHMARK(BM_SendReached)
    ->Arg(100)
    ->Arg(1'000)
    ->Arg(5'000)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

constexpr int kSlowFlushMicroseconds = 100'000;
constexpr double kGoalWaitedFlushes = 3.5;
// At most three and a half slowed flushes and a send's own time.
constexpr double kGoalSlowedSendMilliseconds = kGoalWaitedFlushes * kSlowFlushMicroseconds / 1000 + kGoalMilliseconds;

// The send at 100 saved tasks with every flush 100 ms slower, beside the same send unslowed: how
// many flushes the send waits for one after another before its request leaves.
void BM_SendSlowFlush(benchmark::State& state) {
    auto& shown = window(100);
    if (shown.store->history().savedTasks().size() != 100U) {
        state.SkipWithError("the saved tasks did not restore");
        return;
    }
    double fast = 0;
    double slow = 0;
    int steps = 0;
    for (auto _ : state) {
        const auto unslowed = shown.sendOnce();
        slowFlushMicroseconds.store(kSlowFlushMicroseconds);
        const auto slowed = shown.sendOnce();
        slowFlushMicroseconds.store(0);
        if (unslowed.wholeMilliseconds < 0 || slowed.wholeMilliseconds < 0) {
            state.SkipWithError("the request did not reach the server");
            return;
        }
        fast += unslowed.wholeMilliseconds;
        slow += slowed.wholeMilliseconds;
        ++steps;
        state.SetIterationTime(slowed.wholeMilliseconds / 1000);
    }
    const double waited = (slow - fast) / steps / (kSlowFlushMicroseconds / 1000.0);
    state.counters["send_ms"] = fast / steps;
    state.counters["slowed_send_ms"] = slow / steps;
    state.counters["flush_delay_ms"] = kSlowFlushMicroseconds / 1000.0;
    state.counters["waited_flushes"] = waited;
    state.counters["slowed_goal_ms"] = kGoalSlowedSendMilliseconds;
    state.counters["within_goal"] = slow / steps <= kGoalSlowedSendMilliseconds ? 1 : 0;
}

BENCHMARK(BM_SendSlowFlush)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// Each goal judged for `./dev bench` on the figure shown beside it: a switch's and a send beside a
// switch's GUI-thread time, a send's whole wait, and each one's growth where it is measured.
[[maybe_unused]] const bool goalsJudged =
    tavrix::bench::goalOnCounter("BM_SwitchShown", "gui_cpu_ms", kGoalMilliseconds) &&
    tavrix::bench::goalOnCounter("BM_SwitchShown", "growth", kGoalGrowth) &&
    tavrix::bench::goalOnCounter("BM_SendBesideASwitch", "gui_cpu_ms", kGoalMilliseconds) &&
    tavrix::bench::goalOnCounter("BM_SendBesideASwitch", "growth", kGoalGrowth) &&
    tavrix::bench::goalOnCounter("BM_SendReached", "ms_per_step", kGoalMilliseconds) &&
    tavrix::bench::goalOnCounter("BM_SendReached", "growth", kGoalGrowth) &&
    tavrix::bench::goalOnCounter("BM_SendSlowFlush", "slowed_send_ms", kGoalSlowedSendMilliseconds);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Everything stays inside the scratch folder; the shared folders are never made.
    const auto home = scratch() / "home";
    fs::create_directories(home);
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home / "config").string()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home / "data").string()));
    QApplication application(argc, argv);
    (void)tavrix::NativeStudioLocalLLMContractStore().saveConfigured(tavrix::NativeStudioLocalLLMServiceContract::make(
        server().base(), tavrix::NativeStudioLocalLLMServiceKind::llamaCPP, std::nullopt, kModel, 30, 256, 0.2,
        tavrix::NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt));
    benchmark::Initialize(&argc, argv);
    tavrix::bench::runSelected();
    shownWindow().reset();
    return tavrix::bench::finish();
}
