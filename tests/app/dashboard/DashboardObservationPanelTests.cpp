// The observation panel's status, grades and rows, its button, and the grey of its labels.
#include "app/dashboard/DashboardObservationPanel.hpp"
#include "support/TestSandbox.hpp"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace tavrix::DashboardObservationPanelTests {
namespace {

using Inputs = DashboardObservationPanel::Inputs;

// The fixture mixes present, zero and absent data on purpose: one count is 0, two are positive,
// and nothing is given for the pending-record and host-receipt rows. The keyword count appears in
// no expected row, so the exact row list in the tests also shows that the panel leaves it out.
NativeDashboardObservation sample(std::string status = "complete") {
    NativeDashboardObservation observation;
    observation.projectID = "tavrix";
    observation.observedAt = std::chrono::system_clock::from_time_t(1'800'000'000);
    observation.observationStatus = std::move(status);
    observation.localPolicyGrade = "unverified";
    observation.observedAlertGrade = "none";
    observation.counts = {{"session_candidates", 0}, {"log_steps", 40}, {"known_safe_cues", 2}};
    observation.keywordCounts = {{"govern", 7}};
    return observation;
}

// Keeps the value column alone, in row order, so that a test can address a row by its index.
std::vector<QString> values(const Inputs& inputs) {
    std::vector<QString> result;
    for (const auto& row : DashboardObservationPanel::rows(inputs))
        result.push_back(row.value);
    return result;
}

TEST(DashboardObservationPanel, StatusFollowsLoadingFailureAndObservationInOrder) {
    // A failure text that is passed together with an observation, to show which of the two wins.
    const std::optional<QString> failure = QStringLiteral("owned_observation_unavailable");
    // Inputs are given as observation, loading flag, failure. Loading is decided first: with an
    // observation, a failure and loading all set, the status is still the re-reading one. A
    // failure comes next and hides a complete observation. The observation's own status counts
    // last, and both "error" and "incomplete" give the same wording.
    const struct {
        Inputs inputs;
        const char* expected;
    } cases[] = {
        {{std::nullopt, true, std::nullopt}, "읽는 중"},
        {{sample(), true, std::nullopt}, "다시 읽는 중 · 이전 관찰 표시"},
        {{sample(), true, failure}, "다시 읽는 중 · 이전 관찰 표시"},
        {{sample(), false, failure}, "읽기 실패 · 이전 관찰 제거"},
        {{std::nullopt, false, std::nullopt}, "아직 관찰하지 않음"},
        {{sample("complete"), false, std::nullopt}, "로그 관찰 완료 · 실행 확인 아님"},
        {{sample("partial"), false, std::nullopt}, "일부 로그만 관찰"},
        {{sample("unobserved"), false, std::nullopt}, "관찰 근거 없음"},
        {{sample("error"), false, std::nullopt}, "로그 관찰 불완전"},
        {{sample("incomplete"), false, std::nullopt}, "로그 관찰 불완전"},
    };
    // The expected text is streamed so that a failure names its case. It is decoded with fromUtf8
    // because the narrow literals hold Korean text as bytes.
    for (const auto& row : cases)
        EXPECT_EQ(DashboardObservationPanel::status(row.inputs), QString::fromUtf8(row.expected)) << row.expected;
}

TEST(DashboardObservationPanel, GradeWording) {
    // Matching is exact: "Healthy" with a capital letter falls to the unverified wording, as does
    // a missing grade. "none" has its own wording, which says that no alert was seen and does not
    // claim health.
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {"healthy", "로그 정책 범위 내 정상"},
        {"attention", "로그 정책 주의"},
        {"critical", "로그 정책 경고"},
        {"none", "관찰된 경고 없음 · 건강 확인 아님"},
        {"unverified", "미확인"},
        {"Healthy", "미확인"},
        {std::nullopt, "미확인"},
    };
    for (const auto& [grade, expected] : cases)
        EXPECT_EQ(DashboardObservationPanel::grade(grade), QString::fromUtf8(expected)) << expected;
}

TEST(DashboardObservationPanel, RowsShowCountsAsTheyAreAndMissingDataAsUnverified) {
    const auto shown = DashboardObservationPanel::rows({sample(), false, std::nullopt});
    // This must stop the test when the size is wrong, since the loop below indexes two lists of
    // exactly 12 entries by the size of the shown rows.
    ASSERT_EQ(shown.size(), 12U);
    const std::vector<QString> labels{"관찰 상태",         "프로젝트",           "관찰 시각",   "로그 정책 판정",
                                      "관찰된 로그 경고",  "세션 후보 로그",     "기록된 단계", "안전 패턴 단서",
                                      "대기 중 보완 기록", "서비스·호스트 수신", "인증",        "실제 실행·효과"};
    // A count of 0 is shown as "0", while the rows at index 8 and 9, for which the sample has no
    // count, read as unverified. The time is built with the panel's own formatter because its text
    // depends on the local time zone.
    const std::vector<QString> expected{"로그 관찰 완료 · 실행 확인 아님",
                                        "tavrix",
                                        DashboardObservationPanel::observedAtText(sample().observedAt),
                                        "미확인",
                                        "관찰된 경고 없음 · 건강 확인 아님",
                                        "0",
                                        "40",
                                        "2",
                                        "미확인",
                                        "미확인",
                                        "조회하지 않음",
                                        "이 관찰로 입증하지 않음"};
    for (std::size_t index = 0; index < shown.size(); ++index) {
        EXPECT_EQ(shown[index].label, labels[index]);
        EXPECT_EQ(shown[index].value, expected[index]) << index;
    }
}

TEST(DashboardObservationPanel, AFailureHidesAPassedObservationAndTheLastRowsNeverChange) {
    const std::optional<QString> failure = QStringLiteral("x");
    // The first two inputs carry a full observation that must not show through, whether or not a
    // new read is running. The third has nothing at all and must give the same rows. Row 0 is left
    // out because the status differs between the three.
    for (const Inputs& inputs : {Inputs{sample(), false, failure}, Inputs{sample(), true, failure},
                                 Inputs{std::nullopt, false, std::nullopt}}) {
        const auto shown = values(inputs);
        ASSERT_EQ(shown.size(), 12U);
        EXPECT_EQ(shown[1], "미확인");
        EXPECT_EQ(shown[2], "없음");
        // These are the grade and count rows, which fall back to unverified; the time row above
        // uses the word for "none" instead.
        for (std::size_t index = 3; index <= 9; ++index)
            EXPECT_EQ(shown[index], "미확인") << index;
        EXPECT_EQ(shown[10], "조회하지 않음");
        EXPECT_EQ(shown[11], "이 관찰로 입증하지 않음");
    }
}

TEST(DashboardObservationPanel, TheObservationTimeHasSeconds) {
    // 1'800'000'000 is a multiple of 60, so the extra 7 gives the seconds "07" in a zone with a
    // whole-minute offset. A format that stops at minutes would be unlikely to contain it.
    const WallTime at = std::chrono::system_clock::from_time_t(1'800'000'007);
    const QString text = DashboardObservationPanel::observedAtText(at);
    const QDateTime local = QDateTime::fromSecsSinceEpoch(1'800'000'007).toLocalTime();
    EXPECT_TRUE(text.contains(local.time().toString(QStringLiteral("ss")))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(", "))) << text.toStdString();
}

TEST(DashboardObservationPanel, ButtonReadsAgainUnlessLoading) {
    int refreshes = 0;
    DashboardObservationPanel panel([&] { ++refreshes; });
    EXPECT_EQ(panel.objectName(), "dashboard.local_log_observation");
    EXPECT_EQ(panel.accessibleName(), "dashboard.local_log_observation");
    // The pointer is kept for the whole test, so the panel has to update this button in place and
    // not build a new one when its inputs change.
    auto* button = panel.findChild<QPushButton*>("dashboard.refresh_observation");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->accessibleName(), "dashboard.refresh_observation");
    EXPECT_EQ(button->accessibleDescription(), "제품 소유의 로그를 읽습니다. 호스트 설정이나 인증은 바꾸지 않습니다.");
    EXPECT_EQ(button->text(), "다시 읽기");
    button->click();
    EXPECT_EQ(refreshes, 1);

    panel.setInputs({sample(), true, std::nullopt});
    EXPECT_EQ(button->text(), "읽는 중…");
    EXPECT_FALSE(button->isEnabled());
    // Qt ignores click() on a disabled button, so the callback count stays at 1.
    button->click();
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(panel.findChild<QLabel*>("dashboard.local_log_observation.row.0.value")->text(),
              "다시 읽는 중 · 이전 관찰 표시");
    // Loading without a failure keeps the previous observation's rows on show; the status in row 0
    // is what tells the user they are old.
    EXPECT_EQ(panel.findChild<QLabel*>("dashboard.local_log_observation.row.1.value")->text(), "tavrix");
}

TEST(DashboardObservationPanel, GreyFollowsTheWindowColour) {
    QPalette light;
    light.setColor(QPalette::Window, QColor(246, 246, 246));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    EXPECT_EQ(DashboardObservationPanel::secondaryGrey(light), QColor(82, 82, 82));
    EXPECT_EQ(DashboardObservationPanel::secondaryGrey(dark), QColor(198, 198, 198));

    // An empty callback is enough here because the button is not clicked.
    DashboardObservationPanel panel({});
    // Setting the palette notifies the widget at once, so the label can be checked without running
    // the event loop. Going from dark to light afterwards shows that the grey is worked out again
    // at a later change too.
    panel.setPalette(dark);
    auto* label = panel.findChild<QLabel*>("dashboard.local_log_observation.row.0.label");
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(198, 198, 198));
    panel.setPalette(light);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(82, 82, 82));
}

} // namespace
} // namespace tavrix::DashboardObservationPanelTests
