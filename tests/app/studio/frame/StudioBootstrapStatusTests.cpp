/*
 * Checks the bootstrap status display from the inside out: the row texts, the panel that lays them
 * out, and the pill that opens the panel in a popup. The text tests call the static Panel::rows()
 * on observations built by hand and need no widget. The pill tests run a real supervisor on the
 * sandbox's home, whose cycles finish later, so awaitCycle() has to come before any check on their
 * result. Qt also defers layout work, so posted events are delivered before sizes are measured.
 * Rows count from 0 in rows() but from 1 in the labels' object names: rows[4] is drawn by the
 * label ending in "row.5".
 */
#include "app/design/TavrixThemeManager.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/shell/TavrixAlwaysOnBootstrapSupervisor.hpp"
#include "app/studio/frame/StudioBootstrapLiveStatusPill.hpp"
#include "app/studio/frame/StudioBootstrapObservationPanel.hpp"
#include "app/studio/frame/StudioUpdateStatusSource.hpp"
#include "app/support/CutTexts.hpp"
#include "support/TestSandbox.hpp"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace tavrix::StudioBootstrapStatusTests {
namespace {

using Panel = StudioBootstrapObservationPanel;

// Keeps only the right-hand column, so that all the values can be compared with a list in one
// assertion.
std::vector<QString> values(const std::vector<Panel::Row>& rows) {
    std::vector<QString> shown;
    for (const auto& row : rows)
        shown.push_back(row.second);
    return shown;
}

// A connection with a single piece of evidence. The state stays "unknown" even when configured is
// true, so what the panel counts as detected is the evidence flag and not the state.
NativeConnectionInfo host(std::string provider, bool configured) {
    NativeConnectionInfo info;
    info.provider = std::move(provider);
    info.state = "unknown";
    info.source_evidence.push_back({"host_config", configured, "~/.config"});
    return info;
}

// Without an observation every row says what is not known yet.
TEST(StudioBootstrapObservationPanelRows, NothingObservedYet) {
    // The inputs are the observation, the text of the save result, the time of the last confirmed
    // save and the number of cycles. "M" shows up unchanged in the row for the save result.
    const auto rows = Panel::rows({std::nullopt, "M", std::nullopt, 0});
    // Stops the test on a wrong count, because the label loop below indexes rows without a check.
    ASSERT_EQ(rows.size(), 13U);
    const std::vector<QString> expected = {"아직 관찰하지 않음", "미확인", "미확인", "로컬 소스 관찰",
                                           "아직 관찰하지 않음", "미확인", "미확인", "아직 관찰하지 않음",
                                           "평가하지 않음",      "없음",   "M",      "없음",
                                           "35초 · 누적 0회"};
    EXPECT_EQ(values(rows), expected);
    const std::vector<QString> labels = {"설정 경로",      "morlenn 정책",     "Tavrix 정책",    "증거 층",
                                         "Hook 등록 관찰", "호스트 로드·수신", "실제 실행 효과", "로컬 자산",
                                         "전체 건강도",    "관찰 시각",        "저장 결과",      "마지막 저장 확인",
                                         "관찰 주기"};
    for (std::size_t index = 0; index < labels.size(); ++index)
        EXPECT_EQ(rows[index].first, labels[index]);
}

// An observation: detected hosts in their order, exact policy comparisons, the asset count.
TEST(StudioBootstrapObservationPanelRows, Observed) {
    NativeBootstrapObservation observation;
    observation.observed_at = WallTime(std::chrono::seconds(1'700'000'000));
    // The unconfigured host stands between the two configured ones, so "Codex, Claude" shows both
    // that it is left out and that the order of the others is kept.
    observation.connections = {host("codex", true), host("gemini", false), host("claude", true)};
    // Two of the three resources are present, which gives 2/3 below.
    observation.resources = {{"policy", true, "a"}, {"hook", false, "b"}, {"skill", true, "c"}};
    // Capitalised on purpose: policies are compared exactly, so "Connected" is not "connected" and
    // row 2 stays at 미확인.
    observation.tavrix_policy = "Connected";
    // The observation's own time is passed as the last save too, so rows 9 and 11 must show the
    // same text.
    const auto rows = Panel::rows({observation, "saved", observation.observed_at, 7});
    EXPECT_EQ(rows[0].second, "감지 2개 · Codex, Claude");
    EXPECT_EQ(rows[1].second, "미확인");
    EXPECT_EQ(rows[2].second, "미확인");
    EXPECT_EQ(rows[4].second, QString::fromStdString(observation.registrationLabel()));
    EXPECT_EQ(rows[7].second, "존재 2/3 · 내용 무결성 미검증");
    EXPECT_EQ(rows[8].second, "미확인 · Gate 평가하지 않음");
    EXPECT_EQ(rows[9].second, Panel::dateText(observation.observed_at));
    EXPECT_EQ(rows[11].second, rows[9].second);
    EXPECT_EQ(rows[12].second, "35초 · 누적 7회");
    // The date carries seconds: 1,700,000,000 s ends in :20 in every whole-minute time zone.
    EXPECT_TRUE(rows[9].second.contains(QStringLiteral(":20"))) << rows[9].second.toStdString();

    struct Case {
        std::string morlenn, tavrix;
        const char* morlennRow;
        const char* tavrixRow;
    };
    // Each policy has its own wording and is judged separately. A capital letter or a leading
    // blank is enough to fall back to 미확인: nothing is trimmed or folded to lower case.
    const Case cases[] = {
        {"retain_connection", "keep_detached", "연결 유지 선택", "연결 해제 유지"},
        {"Retain_connection", "connected", "미확인", "연결 선택됨 · 실제 수신 미확인"},
        {"unknown", " connected", "미확인", "미확인"},
    };
    for (const auto& item : cases) {
        observation.morlenn_policy = item.morlenn;
        observation.tavrix_policy = item.tavrix;
        // Only the two policies change from one round to the next. There is no time of a last save
        // here, so row 11 reads 없음 although an observation exists.
        const auto shown = Panel::rows({observation, "", std::nullopt, 0});
        EXPECT_EQ(shown[1].second, QString::fromUtf8(item.morlennRow)) << item.morlenn;
        EXPECT_EQ(shown[2].second, QString::fromUtf8(item.tavrixRow)) << item.tavrix;
        EXPECT_EQ(shown[11].second, "없음");
    }

    // An empty observation is not the same as none: the rows then give counts of 0 instead of
    // saying that nothing has been observed.
    NativeBootstrapObservation empty;
    const auto none = Panel::rows({empty, "", std::nullopt, 1});
    EXPECT_EQ(none[0].second, "감지 0개 · 없음");
    EXPECT_EQ(none[7].second, "존재 0/0 · 내용 무결성 미검증");
}

// A value that wraps (the three hosts' registration, none found) takes the lines it is drawn in:
// the next row starts below its last line, at the panel's width, on the first show and after an
// observation that lengthens it arrives.
TEST(StudioBootstrapObservationPanelRows, AWrappedValuePushesTheNextRowDown) {
    NativeBootstrapObservation observation;
    observation.observed_at = WallTime(std::chrono::seconds(1'700'000'000));
    // One entry per host makes the registration label long enough to need a second line at the
    // panel's width.
    observation.registration_observations = std::map<std::string, std::string>{
        {"codex", "not_configured"}, {"claude", "not_configured"}, {"gemini", "not_configured"}};
    // The first round builds the panel with the observation, the second shows it empty and sets
    // the observation afterwards, which has to make a visible panel lay itself out again.
    for (const bool arrivesLater : {false, true}) {
        SCOPED_TRACE(arrivesLater ? "arrives while shown" : "shown with it");
        QWidget window;
        // The window owns the panel and deletes it at the end of the round.
        auto* panel =
            new Panel(arrivesLater ? Panel::Inputs{} : Panel::Inputs{observation, "", std::nullopt, 1}, {}, &window);
        window.show();
        if (arrivesLater) panel->setInputs({observation, "", std::nullopt, 1});
        // Read after the inputs are in place, so that the hint includes the long value. The window
        // has no layout of its own, so the panel is sized by hand as well.
        window.resize(panel->sizeHint());
        panel->resize(panel->sizeHint());
        // A changed layout is only announced by a posted LayoutRequest. Without delivering it here
        // the geometry below could still be that of the old text.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        auto* hooks = panel->findChild<QLabel*>(QStringLiteral("tavrix.studio.bootstrap-observation.row.5"));
        auto* next = panel->findChild<QLabel*>(QStringLiteral("tavrix.studio.bootstrap-observation.row.6"));
        ASSERT_NE(hooks, nullptr);
        ASSERT_NE(next, nullptr);
        ASSERT_EQ(hooks->text(), QString::fromStdString(observation.registrationLabel()));
        // The height the text needs at its actual width, divided by the height of one line. With a
        // spacing of 16 px, a needed height of 32 gives 2 lines. This makes sure that the value
        // really wraps, as the checks after it would prove little for a single line.
        const int lines = hooks->heightForWidth(hooks->width()) / hooks->fontMetrics().lineSpacing();
        EXPECT_GE(lines, 2) << "the value wraps at " << hooks->width() << " px";
        // The label was given at least the height its wrapped text needs.
        EXPECT_GE(hooks->height(), hooks->heightForWidth(hooks->width()));
        EXPECT_LE(hooks->geometry().bottom(), next->geometry().top())
            << "row 5 ends at " << hooks->geometry().bottom() << ", row 6 starts at " << next->geometry().top();
        const auto cut = test::cutTexts(window);
        EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
    }
}

// A controller that counts checks and publishes a text.
class CountingUpdateController final : public StudioUpdateStatusSource {
  public:
    QString statusText() const override { return text; }
    // The text changes before the signal goes out, so a slot that reads statusText() in response
    // gets the new one.
    void checkForUpdatesWithPermissions() override {
        ++checks;
        text = QStringLiteral("업데이트 연결 미설정");
        Q_EMIT statusTextChanged();
    }
    // Public, as is the text: the tests read the counter directly, and one of them sets a text of
    // its own and emits the signal itself.
    int checks = 0;
    QString text;
};

// Supplies a supervisor bound to the sandbox and a way to wait for its cycles.
class StudioBootstrapLiveStatusPillTest : public test::SandboxTest {
  protected:
    // Tasks still in the global pool have to end before the fixture and its sandbox are destroyed.
    // One that takes longer than 30 seconds fails the test.
    void TearDown() override { EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000)); }
    // The sandbox's home keeps the tools configured on the developer's machine out of the
    // observation. With an interval of an hour no periodic cycle falls into a test, so the counts
    // come from the cycles the test asks for.
    std::shared_ptr<TavrixAlwaysOnBootstrapSupervisor> makeSupervisor() {
        TavrixAlwaysOnBootstrapSupervisor::Options options;
        options.home = sandbox.home();
        options.interval = std::chrono::hours(1);
        return std::make_shared<TavrixAlwaysOnBootstrapSupervisor>(options);
    }
    // Waits until the given number of cycles is reached and none is running. Both conditions are
    // needed, because the count already rises when a cycle is requested. An ASSERT in this
    // function leaves only the function, so after a timeout of 10 seconds the test is marked as
    // failed but runs on.
    static void awaitCycle(TavrixAlwaysOnBootstrapSupervisor& supervisor, std::uint64_t cycles) {
        QSignalSpy changed(&supervisor, &TavrixAlwaysOnBootstrapSupervisor::observationChanged);
        while (supervisor.cyclesInFlight() > 0 || supervisor.cycleCount() < cycles)
            ASSERT_TRUE(changed.wait(10000));
    }
};

TEST_F(StudioBootstrapLiveStatusPillTest, TitlePopoverRefreshAndUpdateCheck) {
    auto supervisor = makeSupervisor();
    CountingUpdateController updates;
    QWidget window;
    auto* pill = new StudioBootstrapLiveStatusPill(supervisor, updates, &window);
    window.show();
    // Before the first cycle the pill says that it is waiting; it does not show a count of 0.
    EXPECT_EQ(pill->text(), "로컬 관찰 · 대기");
    EXPECT_EQ(pill->objectName(), "tavrix.studio.bootstrap-status");
    EXPECT_EQ(pill->accessibleName(), "로컬 관찰");
    EXPECT_EQ(studioAccessibilityValue(pill), "설정 경로 감지; 실제 연결과 건강도 미확인");
    EXPECT_EQ(pill->toolTip(), "설정 감지와 실제 수신을 구분해 확인합니다");

    supervisor->forceBootstrapNow();
    awaitCycle(*supervisor, 1);
    // The sandbox's home has no tool configuration, so the finished cycle counts 0. The accessible
    // name and value stay as they were, since they do not carry the count.
    EXPECT_EQ(pill->text(), "로컬 관찰 · 설정 0개");
    EXPECT_EQ(pill->accessibleName(), "로컬 관찰");
    EXPECT_EQ(studioAccessibilityValue(pill), "설정 경로 감지; 실제 연결과 건강도 미확인");

    // A press opens the popup with the panel; a second closes it.
    EXPECT_FALSE(pill->isShowingPopover());
    pill->click();
    ASSERT_TRUE(pill->isShowingPopover());
    QFrame* popover = pill->popover();
    // Qt::Popup consists of several bits and testFlag() asks for all of them, so an ordinary
    // window does not pass.
    EXPECT_TRUE(popover->windowFlags().testFlag(Qt::Popup));
    auto* panel = popover->findChild<Panel*>(QStringLiteral("tavrix.studio.bootstrap-observation"));
    ASSERT_NE(panel, nullptr);
    // The last row ends with the number of cycles, which makes it the one to watch for whether the
    // panel follows the supervisor.
    EXPECT_EQ(panel->rows().back().second, "35초 · 누적 1회");

    // "다시 관찰" runs one more cycle; the open panel follows.
    auto* refresh = popover->findChild<QPushButton*>(QStringLiteral("tavrix.studio.bootstrap-observation.refresh"));
    ASSERT_NE(refresh, nullptr);
    refresh->click();
    // The count is 2 as soon as the click returns, while the cycle itself may still be running.
    // The row is therefore read only after the wait.
    EXPECT_EQ(supervisor->cycleCount(), 2U);
    awaitCycle(*supervisor, 2);
    EXPECT_EQ(panel->rows().back().second, "35초 · 누적 2회");

    // "업데이트 확인" calls the controller once; its text shows below the row.
    auto* check = popover->findChild<QPushButton*>(QStringLiteral("tavrix.studio.bootstrap-status.update-check"));
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->text(), "업데이트 확인");
    check->click();
    EXPECT_EQ(updates.checks, 1);
    auto* status = popover->findChild<QLabel*>(QStringLiteral("tavrix.studio.bootstrap-status.update-status"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "업데이트 연결 미설정");

    pill->click();
    EXPECT_FALSE(pill->isShowingPopover());
    // Opening once more shows that closing the popup leaves the pill usable.
    pill->click();
    EXPECT_TRUE(pill->isShowingPopover());
}

// The popup opens below a pill at the window's right end and stays inside the window, not past
// its edge; its panel says under the rows what the name in "morlenn 정책" stands for.
TEST_F(StudioBootstrapLiveStatusPillTest, PopoverStaysInsideTheWindow) {
    auto supervisor = makeSupervisor();
    CountingUpdateController updates;
    QWidget window;
    window.setGeometry(0, 0, 600, 800);
    auto* pill = new StudioBootstrapLiveStatusPill(supervisor, updates, &window);
    // The pill covers x 450 to 590 of a window 600 px wide. A popup that started at the pill's
    // left edge and was wider than 150 px would run past the window, so it has to be moved to the
    // left.
    pill->setGeometry(window.width() - 150, 12, 140, 28);
    window.show();
    pill->click();
    ASSERT_TRUE(pill->isShowingPopover());
    // The popup is a window of its own and its geometry is in screen coordinates, so the window's
    // rectangle is converted to the same.
    const QRect bounds(window.mapToGlobal(QPoint(0, 0)), window.size());
    const QRect shown = pill->popover()->geometry();
    EXPECT_TRUE(bounds.contains(shown)) << "popup " << shown.x() << "," << shown.y() << " " << shown.width() << "x"
                                        << shown.height();
    // The pill's lower edge is at 12 + 28 = 40 px in the window; the popup may not start above it
    // and cover the pill.
    EXPECT_GE(shown.top(), pill->mapToGlobal(QPoint(0, pill->height())).y()) << "below the pill";
    auto* names = pill->popover()->findChild<QLabel*>(QString::fromLatin1(Panel::namesIdentifier));
    ASSERT_NE(names, nullptr);
    EXPECT_TRUE(names->isVisible());
    EXPECT_TRUE(names->text().startsWith(QStringLiteral("morlenn은 "))) << names->text().toStdString();
    // Closes the popup while the window that owns the pill still exists.
    pill->click();
}

// This build has no update configuration: a check says so in its status text, and in a notice
// whose first line ends well inside the notice, not against its right edge.
TEST_F(StudioBootstrapLiveStatusPillTest, UnconfiguredControllerStatus) {
    StudioUnconfiguredUpdateController controller;
    QSignalSpy changed(&controller, &StudioUpdateStatusSource::statusTextChanged);
    EXPECT_EQ(controller.statusText(), "");
    controller.checkForUpdatesWithPermissions();
    EXPECT_EQ(controller.statusText(), "업데이트 연결 미설정");
    EXPECT_EQ(changed.count(), 1);
    // Lets pending events run, so that the notice is shown and laid out before it is searched for
    // and measured.
    QCoreApplication::processEvents();
    QWidget* notice = nullptr;
    // The controller returns no handle to its notice, so it is found among the application's
    // windows by its object name. Hidden ones are passed over, as a closed notice may still exist.
    for (auto* box : QApplication::topLevelWidgets())
        if (box->objectName() == "tavrix.studio.update.message" && box->isVisible()) notice = box;
    ASSERT_NE(notice, nullptr);
    // This is the name QMessageBox itself gives to the label with its main text.
    auto* text = notice->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "업데이트가 아직 연결되지 않았습니다");
    // Where the drawn text ends, measured from the notice's left edge. The label can be wider than
    // its text, so its own right edge would not tell. Text that starts at 60 px and is 200 px long
    // ends at 260, which leaves 40 px in a notice 300 px wide.
    const int lineEnd =
        text->mapTo(notice, text->contentsRect().topLeft()).x() + text->fontMetrics().horizontalAdvance(text->text());
    EXPECT_GE(notice->width() - lineEnd, StudioViewKit::textRoom)
        << "the first line ends " << notice->width() - lineEnd << " px from the notice's right edge";
    // A notice left open would still be visible to a later search in the same process.
    notice->close();
}

// An open popup grows with its lines: the update's status arriving below its button, it shows
// every text of the popup whole.
TEST_F(StudioBootstrapLiveStatusPillTest, AnOpenPopupGrowsWithItsLines) {
    auto supervisor = makeSupervisor();
    CountingUpdateController updates;
    QWidget window;
    window.setGeometry(0, 0, 900, 800);
    auto* pill = new StudioBootstrapLiveStatusPill(supervisor, updates, &window);
    pill->setGeometry(window.width() - 300, 12, 140, 28);
    window.show();
    pill->click();
    ASSERT_TRUE(pill->isShowingPopover());
    QFrame* popover = pill->popover();
    // Taken while the status line is still empty, as the height to compare with.
    const int before = popover->height();
    // Set directly, because the text of an ordinary check is too short for this test: this one has
    // to need several lines. The signal that normally follows a change is then emitted by hand.
    updates.text =
        QStringLiteral("업데이트 연결 미설정 · 이 빌드에는 업데이트 주소와 공개 서명키가 없어 새 버전을 찾지 "
                       "않습니다. 직접 배포용 빌드에서 다시 확인하세요.");
    Q_EMIT updates.statusTextChanged();
    // The popup's new size depends on deferred layout work, so the old height would be read
    // without this.
    QCoreApplication::processEvents();
    auto* status = popover->findChild<QLabel*>(QStringLiteral("tavrix.studio.bootstrap-status.update-status"));
    ASSERT_NE(status, nullptr);
    EXPECT_GT(popover->height(), before);
    // The lower edge of the status label, in the popup's coordinates, must not lie below the
    // popup's own.
    EXPECT_LE(status->mapTo(popover, QPoint(0, status->height())).y(), popover->height());
    EXPECT_GE(status->height(), status->heightForWidth(status->width()));
    const auto cut = test::cutTexts(*popover);
    EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
    pill->click();
}

// The popup as the pill opens it at the window's right end, the observation on a home with no
// tool configured: the hook value wraps onto a second line, and every row of the panel, in both
// themes, starts below the row above it, at the popup's own width and height.
TEST_F(StudioBootstrapLiveStatusPillTest, EveryPopupRowSitsBelowTheOneAbove) {
    auto supervisor = makeSupervisor();
    supervisor->forceBootstrapNow();
    awaitCycle(*supervisor, 1);
    ASSERT_TRUE(supervisor->observation().has_value());
    // A precondition for the rest: this is the long value that has to wrap. If the observation
    // read differently, the layout checks below would test something else.
    ASSERT_EQ(supervisor->observation()->registrationLabel(),
              "codex: 일치하는 등록 없음 · claude: 일치하는 등록 없음 · gemini: 일치하는 등록 없음");
    auto& themes = TavrixThemeManager::shared();
    // The theme manager is shared by the whole process, so the theme in use is remembered here and
    // set again at the end.
    const TavrixTheme before = themes.currentTheme();
    for (const TavrixTheme shade : {TavrixTheme::editorial, TavrixTheme::dark}) {
        SCOPED_TRACE(TavrixThemes::rawValue(shade));
        // Set before the widgets are created, so that the popup is built and measured entirely in
        // this theme.
        themes.setCurrentTheme(shade);
        QCoreApplication::processEvents();
        CountingUpdateController updates;
        // Each theme gets a new window and pill. The supervisor is kept, so its observation is
        // already there when the popup opens.
        QWidget window;
        window.setGeometry(0, 0, 1280, 800);
        auto* pill = new StudioBootstrapLiveStatusPill(supervisor, updates, &window);
        pill->setGeometry(window.width() - 290, 12, 140, 28);
        window.show();
        pill->click();
        ASSERT_TRUE(pill->isShowingPopover());
        QFrame* popover = pill->popover();
        // Pending layout requests go first, then whatever they and the opening have posted; only
        // then are the positions final.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        // Finds a row's label by its number, which starts at 1, or returns null if there is none.
        const auto row = [popover](int index) {
            return popover->findChild<QLabel*>(QStringLiteral("tavrix.studio.bootstrap-observation.row.") +
                                               QString::number(index));
        };
        auto* hooks = row(5);
        ASSERT_NE(hooks, nullptr);
        EXPECT_GE(hooks->heightForWidth(hooks->width()), 2 * hooks->fontMetrics().lineSpacing())
            << "the value wraps at " << hooks->width() << " px";
        // A widget's rectangle in the popup's coordinates, so that labels can be compared whatever
        // their direct parents are.
        const auto inPopup = [popover](QWidget* widget) {
            return QRect(widget->mapTo(popover, QPoint(0, 0)), widget->size());
        };
        // Compares each row with the one above it, hence the start at 2. Default inputs give the
        // full set of 13 rows, so the pairs run from 1 and 2 up to 12 and 13.
        for (int index = 2; index <= static_cast<int>(Panel::rows({}).size()); ++index) {
            SCOPED_TRACE(index);
            auto* above = row(index - 1);
            auto* shown = row(index);
            ASSERT_NE(above, nullptr);
            ASSERT_NE(shown, nullptr);
            EXPECT_GE(above->height(), above->heightForWidth(above->width()));
            // QRect::bottom() is the last pixel inside the rectangle. A row that starts at 40 and
            // is 20 px high has its bottom at 59, so the next one may start at 60 and not earlier.
            EXPECT_GE(inPopup(shown).top(), inPopup(above).bottom() + 1)
                << "row " << index - 1 << " ends at " << inPopup(above).bottom() << ", row " << index << " starts at "
                << inPopup(shown).top() << " in a popup " << popover->height() << " px tall";
        }
        auto* names = popover->findChild<QLabel*>(QString::fromLatin1(Panel::namesIdentifier));
        ASSERT_NE(names, nullptr);
        // The line that explains the names comes after the last row and must not overlap it
        // either.
        EXPECT_GE(inPopup(names).top(), inPopup(row(static_cast<int>(Panel::rows({}).size()))).bottom() + 1);
        const auto cut = test::cutTexts(*popover);
        EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
        pill->click();
    }
    themes.setCurrentTheme(before);
}

} // namespace
} // namespace tavrix::StudioBootstrapStatusTests
