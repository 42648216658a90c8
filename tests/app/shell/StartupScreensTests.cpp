#include "app/design/AccessibleActionButton.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/shell/NativeRecoveryView.hpp"
#include "app/shell/RuntimeStartupView.hpp"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace tavrix::StartupScreensTests {
namespace {

using namespace std::chrono_literals;

QString textOf(const QWidget& view, const char* item) {
    auto* label = view.findChild<QLabel*>(QString::fromLatin1(RuntimeStartupView::identifier) + QLatin1Char('.') +
                                          QLatin1String(item));
    return label ? label->text() : QStringLiteral("<missing>");
}

// The four start-up steps the gate plays, as they are shown.
TEST(RuntimeStartupViewTest, StartupSteps) {
    const auto steps = RuntimeStartupView::startupSteps();
    ASSERT_EQ(steps.size(), 4u);
    const QString gates[] = {QStringLiteral("화면 1/4"), QStringLiteral("화면 2/4"), QStringLiteral("화면 3/4"),
                             QStringLiteral("화면 4/4")};
    const QString labels[] = {QStringLiteral("작업 화면 준비 중..."), QStringLiteral("상태 표시 준비 중..."),
                              QStringLiteral("입력 화면 준비 중..."), QStringLiteral("화면 전환 중...")};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i].gate, gates[i]);
        EXPECT_EQ(steps[i].label, labels[i]);
        EXPECT_DOUBLE_EQ(steps[i].progress, 0.25 * static_cast<double>(i + 1));
    }
}

// Before its first tick the card shows 8 % and the opening text; the steps then play in order
// and the completion runs exactly once.
TEST(RuntimeStartupViewTest, PlaysTheStepsThenCompletesOnce) {
    int completions = 0;
    RuntimeStartupView view(QString::fromUtf8(RuntimeStartupView::gateTitle), [&] { ++completions; },
                            RuntimeStartupView::startupSteps(), {1ms, 1ms});
    EXPECT_EQ(textOf(view, "title"), QStringLiteral("Tavrix 부트스트래핑 진행 중"));
    EXPECT_EQ(textOf(view, "percent"), QStringLiteral("8%"));
    EXPECT_EQ(textOf(view, "step"), QStringLiteral("작업 화면으로 전환 중..."));
    EXPECT_FALSE(view.isRunning());

    view.show();
    EXPECT_TRUE(view.isRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return completions > 0; }, 5000));
    EXPECT_FALSE(view.isRunning());
    EXPECT_EQ(textOf(view, "percent"), QStringLiteral("100%"));
    EXPECT_EQ(textOf(view, "step"), QStringLiteral("화면 4/4 화면 전환 중..."));
    QTest::qWait(20);
    EXPECT_EQ(completions, 1);
}

// With no steps the first tick ends the sequence; the card still shows 8 %.
TEST(RuntimeStartupViewTest, EmptyStepListCompletesAtOnce) {
    int completions = 0;
    RuntimeStartupView view(QStringLiteral("t"), [&] { ++completions; }, {}, {1ms, 1ms});
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return completions > 0; }, 5000));
    EXPECT_EQ(textOf(view, "percent"), QStringLiteral("8%"));
    EXPECT_EQ(textOf(view, "step"), QStringLiteral("작업 화면으로 전환 중..."));
}

// Hidden while running: the timer stops where it was and no completion follows.
TEST(RuntimeStartupViewTest, HiddenWhileRunningNeverCompletes) {
    int completions = 0;
    RuntimeStartupView view(QStringLiteral("t"), [&] { ++completions; }, RuntimeStartupView::startupSteps(),
                            {1ms, 1ms});
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.progressValue() >= 0.5; }, 5000));
    view.hide();
    const double stopped = view.progressValue();
    EXPECT_FALSE(view.isRunning());
    QTest::qWait(30);
    EXPECT_EQ(completions, 0);
    EXPECT_DOUBLE_EQ(view.progressValue(), stopped);

    // Shown again, it starts from the first step and completes.
    view.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return completions == 1; }, 5000));
}

// Leaving the screen between the final tick and the completion does not cancel it, even
// when the view is destroyed.
TEST(RuntimeStartupViewTest, CompletionSurvivesTheViewAfterTheFinalTick) {
    int completions = 0;
    auto view = std::make_unique<RuntimeStartupView>(
        QStringLiteral("t"), [&] { ++completions; }, RuntimeStartupView::startupSteps(),
        RuntimeStartupView::Timing{1ms, 200ms});
    view->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->progressValue() == 1.0 && !view->isRunning(); }, 5000));
    ASSERT_EQ(completions, 0);
    view.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return completions == 1; }, 5000));
}

// The percentage is the progress times 100, truncated.
TEST(RuntimeStartupViewTest, PercentageTruncates) {
    struct Row {
        double progress;
        const char* shown;
    };
    for (const Row& row : {Row{0.999, "99%"}, Row{0.08, "8%"}, Row{0.0, "0%"}, Row{1.0, "100%"}}) {
        SCOPED_TRACE(row.shown);
        RuntimeStartupView view(QStringLiteral("t"), {}, {{QStringLiteral("g"), QStringLiteral("l"), row.progress}},
                                {1ms, 1ms});
        view.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isRunning(); }, 5000));
        EXPECT_EQ(view.percentText(), QString::fromLatin1(row.shown));
        EXPECT_EQ(textOf(view, "percent"), QString::fromLatin1(row.shown));
    }
}

// The recovery screen: fixed texts, the detail unchanged, and a retry per press.
TEST(NativeRecoveryViewTest, ShowsTheDetailAndRetries) {
    int retries = 0;
    NativeRecoveryView view(QStringLiteral("로컬 세션 기록을 안전하게 확인하지 못했습니다."), [&] { ++retries; });
    EXPECT_EQ(view.objectName(), QStringLiteral("tavrix.recovery"));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("tavrix.recovery.heading"))->text(),
              QStringLiteral("작업 기록을 확인해 주세요"));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("tavrix.recovery.message"))->text(),
              QStringLiteral("작업 기록을 읽지 못해 시작을 멈췄습니다. 아래 내용을 확인하고 다시 시도하세요."));
    EXPECT_EQ(view.detail(), QStringLiteral("로컬 세션 기록을 안전하게 확인하지 못했습니다."));
    auto* button = view.findChild<AccessibleActionButton*>(QStringLiteral("tavrix.recovery.retry"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("다시 확인"));
    EXPECT_EQ(button->accessibleName(), QStringLiteral("다시 확인"));
    EXPECT_TRUE(button->prominent());
    bool symbolShown = false;
    for (const QLabel* label : view.findChildren<QLabel*>()) {
        if (label->property(TavrixIcons::symbolProperty).toString() == QStringLiteral("wrench.and.screwdriver.fill")) {
            symbolShown = !label->pixmap().isNull();
        }
    }
    EXPECT_TRUE(symbolShown);

    view.show();
    for (int press = 0; press < 3; ++press)
        QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(retries, 3);
}

// An empty detail keeps its caption line, and the button stays usable.
TEST(NativeRecoveryViewTest, EmptyDetailKeepsItsLine) {
    int retries = 0;
    NativeRecoveryView view(QString(), [&] { ++retries; });
    view.show();
    auto* detail = view.findChild<QLabel*>(QStringLiteral("tavrix.recovery.detail"));
    ASSERT_NE(detail, nullptr);
    EXPECT_TRUE(detail->text().isEmpty());
    EXPECT_GT(detail->height(), 0);
    auto* button = view.findChild<AccessibleActionButton*>(QStringLiteral("tavrix.recovery.retry"));
    EXPECT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    view.setDetail(QStringLiteral("다른 내용"));
    EXPECT_EQ(view.detail(), QStringLiteral("다른 내용"));
}

// Both screens drawn at the window's ideal size, for a person to look at:
// <build>/screens/runtime-startup.png and <build>/screens/native-recovery.png.
TEST(StartupScreensRenderTest, RendersBothScreens) {
    const QDir folder(QStringLiteral(TAVRIX_TEST_BINARY_DIR "/screens"));
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));

    RuntimeStartupView startup(QString::fromUtf8(RuntimeStartupView::gateTitle), {}, RuntimeStartupView::startupSteps(),
                               {1ms, 1h});
    startup.resize(1280, 800);
    startup.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return startup.progressValue() >= 0.5; }, 5000));
    startup.hide();    // stops the sequence part way
    QTest::qWait(250); // lets the bar's easing settle before the picture is taken
    const QImage startupImage = startup.grab().toImage();
    EXPECT_TRUE(startupImage.save(folder.filePath(QStringLiteral("runtime-startup.png"))));

    NativeRecoveryView recovery(QStringLiteral("로컬 세션 기록을 안전하게 확인하지 못했습니다."), [] {});
    recovery.resize(1280, 800);
    recovery.show();
    const QImage recoveryImage = recovery.grab().toImage();
    EXPECT_TRUE(recoveryImage.save(folder.filePath(QStringLiteral("native-recovery.png"))));
    EXPECT_EQ(recoveryImage.size(), QSize(1280, 800));
}

} // namespace
} // namespace tavrix::StartupScreensTests
