#include "app/kit/StudioAccessibility.hpp"
#include "app/studio/connection/StudioModelRoutePicker.hpp"
#include "app/studio/conversation/StudioExecutionStatusView.hpp"
#include "app/support/GuiThreadCalls.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMContractStore.hpp"

#include <QAction>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <future>
#include <map>
#include <mutex>

namespace tavrix::StudioRouteAvailabilityTests {
namespace {

using StudioRouteAvailabilityTest = test::StudioViewTest;

const std::string restoring = "저장된 작업을 읽는 중입니다. 복원 후 새 실행을 시작할 수 있습니다.";
const std::string recovery = "이전 작업의 상태를 먼저 확인하세요.";

// The block reason is the first of: restoring, the session issue, the recovery gate, the
// route's own reason.
TEST_F(StudioRouteAvailabilityTest, BlockReasonOrder) {
    {
        auto store = makeStore(true);
        EXPECT_EQ(store->executionBlockReason(StudioModelRoute::codex), restoring);
        finishRestoring(*store);
        EXPECT_EQ(store->executionBlockReason(StudioModelRoute::codex), std::nullopt);
    }
    {
        auto store = storeWithSessionIssue();
        EXPECT_EQ(store->executionBlockReason(StudioModelRoute::claude), store->history().sessionIssue());
    }
    {
        test::removeTree(studio());
        auto store = storeAwaitingRecovery();
        EXPECT_EQ(store->executionBlockReason(StudioModelRoute::gemini), recovery);
    }
}

// With the coordinator the refresh publishes each blocked route's reason: "auto" never runs and
// the local route waits for its saved connection; the picker and status line show them.
TEST_F(StudioRouteAvailabilityTest, CoordinatorReasonsReachTheViews) {
    TavrixStudioStore::Collaborators collaborators;
    collaborators.taskCoordinator = TavrixStudioStore::defaultTaskCoordinator();
    auto store = makeStore(false, collaborators);
    // The reasons are read on a worker; the test waits for their one queued answer.
    ASSERT_TRUE(test::settle(*store));
    const auto& reasons = store->conversations().unavailableRoutes();
    ASSERT_TRUE(reasons.contains("auto"));
    ASSERT_TRUE(reasons.contains("local-qwen"));
    const auto localReason = reasons.at("local-qwen");
    EXPECT_EQ(localReason, "로컬 모델 연결 설정이 필요합니다.");
    EXPECT_EQ(store->executionBlockReason(StudioModelRoute::autoRoute), reasons.at("auto"));

    StudioModelRoutePicker picker(*store);
    auto* local = picker.row(StudioModelRoute::localQwen);
    EXPECT_FALSE(local->isEnabled());
    EXPECT_EQ(local->text(), QString::fromStdString("로컬 모델 · " + localReason));
    EXPECT_EQ(local->toolTip(), QString::fromStdString(localReason));
    EXPECT_EQ(studioAccessibilityValue(local), QString::fromStdString("선택 안 됨, " + localReason));

    StudioExecutionStatusView status(*store);
    EXPECT_EQ(status.message(), QString::fromStdString(reasons.at("auto")));
}

// Saved local-model settings reach the picker through a worker: the refresh the settings form
// asks for after its save reads nothing on the GUI thread, the row keeps the last answer until the
// read's one queued answer lands, then it is enabled.
TEST_F(StudioRouteAvailabilityTest, SavedLocalSettingsReachThePickerThroughAWorker) {
    TavrixStudioStore::Collaborators collaborators;
    collaborators.taskCoordinator = TavrixStudioStore::defaultTaskCoordinator();
    auto store = makeStore(false, collaborators);
    ASSERT_TRUE(test::settle(*store));
    StudioModelRoutePicker picker(*store);
    auto* local = picker.row(StudioModelRoute::localQwen);
    ASSERT_FALSE(local->isEnabled());

    (void)NativeStudioLocalLLMContractStore().saveConfigured(NativeStudioLocalLLMServiceContract::make(
        "http://127.0.0.1:9", NativeStudioLocalLLMServiceKind::llamaCPP, std::nullopt, "model", 5, 64, 0.2,
        NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt));
    QSignalSpy announced(&store->conversations(), &StudioConversations::unavailableRoutesChanged);
    const long calls = test::systemCallsDuring([&] { store->refreshExecutionAvailability(); });
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(local->isEnabled());
    EXPECT_TRUE(store->conversations().unavailableRoutes().contains("local-qwen"));
    ASSERT_TRUE(announced.wait(60'000));
    EXPECT_FALSE(store->conversations().unavailableRoutes().contains("local-qwen"));
    EXPECT_EQ(store->executionBlockReason(StudioModelRoute::localQwen), std::nullopt);
    EXPECT_TRUE(local->isEnabled());
}

// The coordinator's reads as the store's default makes them: under a lock a read takes only when
// it is free, answering busy otherwise. One read can be held inside, lock taken, on a gate.
struct HeldAvailabilityReads {
    std::mutex lock;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<bool> holdNext{false};
    std::atomic<bool> saved{false};
    std::atomic<int> reads{0};
    std::atomic<int> busyAnswers{0};

    TavrixStudioStore::RouteAvailabilityRead read() {
        std::unique_lock held(lock, std::try_to_lock);
        if (!held) {
            ++busyAnswers;
            return {std::nullopt, true};
        }
        std::map<std::string, std::string> unavailable;
        if (!saved) unavailable.emplace("local-qwen", "로컬 모델 연결 설정이 필요합니다.");
        ++reads;
        if (holdNext.exchange(false)) opened.wait();
        return {std::move(unavailable)};
    }
};

// A read asked for after the settings changed finds the coordinator busy with an older read: it
// is asked again once the coordinator is free, so the older answer (read before the change) is
// not the one kept, and the caller waiting for the answer hears it read.
TEST_F(StudioRouteAvailabilityTest, NewestReadFindingTheCoordinatorBusyIsAskedAgain) {
    HeldAvailabilityReads reads;
    TavrixStudioStore::Collaborators collaborators;
    collaborators.taskCoordinator = TavrixStudioStore::defaultTaskCoordinator();
    collaborators.readRouteAvailability = [&reads] { return reads.read(); };
    auto store = makeStore(false, collaborators);
    ASSERT_TRUE(test::settle(*store));
    ASSERT_TRUE(store->conversations().unavailableRoutes().contains("local-qwen"));

    reads.holdNext = true;
    store->refreshExecutionAvailability();
    ASSERT_TRUE(QTest::qWaitFor([&reads] { return reads.reads == 2; }, 60'000));
    reads.saved = true;
    int landedCalls = 0;
    bool landedRead = false;
    store->refreshExecutionAvailability([&](bool read) {
        ++landedCalls;
        landedRead = read;
    });
    ASSERT_TRUE(QTest::qWaitFor([&reads] { return reads.busyAnswers > 0; }, 60'000));
    reads.gate.set_value();
    ASSERT_TRUE(test::settle(*store));
    EXPECT_FALSE(store->conversations().unavailableRoutes().contains("local-qwen"));
    EXPECT_EQ(store->executionBlockReason(StudioModelRoute::localQwen), std::nullopt);
    EXPECT_EQ(landedCalls, 1);
    EXPECT_TRUE(landedRead);
}

} // namespace
} // namespace tavrix::StudioRouteAvailabilityTests
