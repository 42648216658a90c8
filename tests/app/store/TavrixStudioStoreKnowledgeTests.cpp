#include "app/base/TavrixUserDefaults.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/conversation/StudioConversationModel.hpp"
#include "app/support/ProcessDataRoot.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "support/TestSandbox.hpp"

#include <QSignalSpy>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace tavrix::TavrixStudioStoreKnowledgeTests {
namespace {

using Row = NativeHostIntegrationRow;

class TavrixStudioStoreKnowledgeTest : public test::SandboxTest {
  protected:
    // `uptime` is the app's; the computer's is `systemUptime`, the same unless given.
    std::unique_ptr<TavrixStudioStore> makeStore(std::int64_t uptime, std::vector<Row> rows,
                                                 std::optional<std::int64_t> systemUptime = std::nullopt) {
        TavrixStudioStore::Collaborators collaborators;
        collaborators.appUptime = [uptime] { return uptime; };
        collaborators.systemUptime = [system = systemUptime.value_or(uptime)] { return system; };
        collaborators.hostInspection = [rows] { return rows; };
        return std::make_unique<TavrixStudioStore>(
            std::make_shared<NativeStudioSessionStore>(sandbox.work() / "studio"), defaults, false,
            std::move(collaborators));
    }

    TavrixUserDefaults defaults{sandbox.work() / "config"};
};

// The default graph: ten nodes in order with the first selected, nine links named by their ends,
// source paths under the test data root, and colours by group only.
TEST_F(TavrixStudioStoreKnowledgeTest, LoadsTheDefaultGraphOnCreation) {
    auto store = makeStore(0, {});
    const auto& nodes = store->knowledgeNodes();
    ASSERT_EQ(nodes.size(), 10U);
    EXPECT_EQ(store->knowledgeLinks().size(), 9U);
    ASSERT_TRUE(store->selectedNode());
    EXPECT_EQ(store->selectedNode()->id, "사용자 의도 (User Intent)");
    EXPECT_EQ(*store->selectedNode(), nodes.front());
    EXPECT_EQ(store->knowledgeLinks()[4].identity(), "3층 명시지 체계->4차원 외현화 모델");
    EXPECT_EQ(store->knowledgeLinks()[4].sourceId, nodes[4].id);
    EXPECT_EQ(store->knowledgeLinks()[4].targetId, nodes[5].id);
    EXPECT_EQ(nodes[2].sot, (test::processDataRoot() / "AGENTS.md").string());
    EXPECT_EQ(nodes[7].id, "불변 파일 변경 원장 (Ledger)");
    EXPECT_EQ((std::vector<int>{nodes[7].elicit, nodes[7].rep, nodes[7].trans, nodes[7].repro}),
              (std::vector<int>{100, 100, 100, 100}));
    EXPECT_EQ(nodes[9].x, 230);
    EXPECT_EQ(nodes[9].y, 285);
    EXPECT_EQ(nodes[9].vx, 0);
    EXPECT_EQ(nodes[0].color(), QColor(37, 99, 235));
    EXPECT_EQ(nodes[9].color(), QColor(67, 56, 202));

    auto odd = nodes[0];
    odd.group = "unknown";
    EXPECT_EQ(odd.colorHex, "#2563eb");
    EXPECT_EQ(odd.color(), QColor(142, 142, 147));
}

// The app's uptime becomes hours and minutes (the computer's is only in the report); every host row becomes a service
// that is never ready, an installed one "DETECTED"; the report carries the same facts line by line.
TEST_F(TavrixStudioStoreKnowledgeTest, CheckinSummaryAndReportFromUptimeAndHosts) {
    const std::vector<Row> rows{{"codex", "Codex", true, "installed", "/usr/bin/codex"},
                                {"claude", "Claude", false, "not_installed", "없음"}};
    struct Case {
        const char* label;
        std::int64_t uptime;
        const char* formatted;
    };
    for (const auto& [label, uptime, formatted] :
         {Case{"hour and minutes", 3725, "1시간 2분"}, Case{"under a minute", 59, "0시간 0분"}}) {
        SCOPED_TRACE(label);
        auto store = makeStore(uptime, rows, 900'000);
        EXPECT_FALSE(store->checkinAlertSummary());
        QSignalSpy changed(store.get(), &TavrixStudioStore::checkinAlertSummaryChanged);
        store->refreshLiveCheckinSummary();
        // The hosts are read on a worker.
        EXPECT_FALSE(store->checkinAlertSummary());
        ASSERT_TRUE(test::settle(*store));
        EXPECT_EQ(changed.count(), 1);
        const auto& summary = store->checkinAlertSummary();
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->pid, ::getpid());
        EXPECT_EQ(summary->uptimeFormatted, formatted);
        EXPECT_EQ(summary->buildVersion, "20260923.15");
        EXPECT_EQ(summary->ontologyTitle, "7대 외연 동사 · 5-Lens 결속 지식 계층");
        EXPECT_EQ(summary->securityTitle, "보안 권한·링크 무결성 미확인");
        using Item = TavrixStudioStore::StudioCheckinSummary::ServiceItem;
        EXPECT_EQ(summary->services, (std::vector<Item>{{"Codex", "DETECTED", false, "/usr/bin/codex"},
                                                        {"Claude", "NOT_DETECTED", false, "없음"}}));
        EXPECT_EQ(summary->identity().rfind(std::to_string(::getpid()) + "-", 0), 0U);
    }

    auto store = makeStore(3725, rows);
    const auto report = store->generateLiveSystemInspectionReport();
    EXPECT_NE(report.find("\n• 시스템 가동 시간: 1시간 2분 (앱 실행 시간과 다름)\n"), std::string::npos);
    EXPECT_NE(
        report.find("\n  • Codex: DETECTED (installation only) — /usr/bin/codex\n  • Claude: NOT_DETECTED — 없음\n\n"
                    "[미확인]"),
        std::string::npos);
}

// With no host rows the whole report is one fixed text around the pid and uptime.
TEST_F(TavrixStudioStoreKnowledgeTest, ReportWithoutHostsIsExact) {
    auto store = makeStore(7322, {});
    const std::string expected =
        "Tavrix 로컬 관찰 결과\n\n[확인한 사실]\n• 현재 앱 프로세스 ID: PID " + std::to_string(::getpid()) +
        "\n• 시스템 가동 시간: 2시간 2분 (앱 실행 시간과 다름)\n• 앱·CLI 설치와 맥락 설정:\n"
        "\n\n[미확인]\n• 인증 유효성, 실제 호스트 수신과 응답, 작업 효과\n• 원장 무결성, 스킬·세션 동기화, 관찰 학습 "
        "엔진의 "
        "실행\n• 파일 권한, 바이너리·리소스 무결성, 응답 지연\n\n이 조회는 호스트 설정을 설치·정리하거나 로그인·하위 "
        "프로세스를 실행하지 않습니다.\n설치·설정의 존재는 서비스가 정상 실행 중이라는 증거가 아닙니다.";
    EXPECT_EQ(store->generateLiveSystemInspectionReport(), expected);
}

// "/local-status" refreshes the summary and stores the report as an observed local task; the
// conversation model shows the store's summary.
TEST_F(TavrixStudioStoreKnowledgeTest, LocalStatusStoresTheReport) {
    auto store = makeStore(3725, {{"codex", "Codex", true, "installed", "d"}});
    StudioStoreConversationModel model(*store, {});
    QSignalSpy changed(&model, &StudioConversationModel::changed);
    EXPECT_FALSE(model.checkinAlertSummary());
    ASSERT_TRUE(store->submitPrompt("/local-status"));
    ASSERT_TRUE(test::settle(*store));
    ASSERT_TRUE(store->checkinAlertSummary());
    EXPECT_GE(changed.count(), 1);
    const auto shown = model.checkinAlertSummary();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->uptimeFormatted, "1시간 2분");
    ASSERT_EQ(shown->services.size(), 1U);
    EXPECT_EQ(shown->services[0].status, "DETECTED");
    ASSERT_FALSE(store->history().savedTasks().empty());
    const auto& record = store->history().savedTasks().front();
    EXPECT_EQ(record.provider, "tavrix-local-observation");
    EXPECT_EQ(record.state, "observed");
    EXPECT_EQ(record.response, store->generateLiveSystemInspectionReport());
}

// The summary's identity is the pid and the refresh moment in seconds as a double.
TEST_F(TavrixStudioStoreKnowledgeTest, SummaryIdentity) {
    TavrixStudioStore::StudioCheckinSummary summary;
    summary.pid = 12;
    summary.timestamp = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'500));
    EXPECT_EQ(summary.identity(), "12-1.5");
    summary.timestamp = std::chrono::system_clock::time_point(std::chrono::seconds(1'766'000'000));
    EXPECT_EQ(summary.identity(), "12-1766000000.0");
}

} // namespace
} // namespace tavrix::TavrixStudioStoreKnowledgeTests
