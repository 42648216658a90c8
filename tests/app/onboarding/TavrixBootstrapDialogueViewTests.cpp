/*
 * Drives the bootstrap dialogue through its own buttons and checks the texts, colours and enabled
 * states it shows, what it stores in the defaults and what it asks of the SDK runtime. Widgets are
 * found by object name, so those names are a contract between the view and these tests. The
 * fixture supplies the permission switches, the sandboxed home and the inspections handed to the
 * view. The order matters: switches first, then the view, then show(), then clicks. Where an SDK
 * runtime takes part, its answers are held back until the test gives them, so the states in
 * between can be checked.
 */
#include "app/base/TavrixUserDefaults.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/onboarding/BootstrapDialogueController.hpp"
#include "app/onboarding/TavrixBootstrapDialogueView.hpp"
#include "app/support/OnboardingFixture.hpp"
#include "support/TestSandbox.hpp"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vector>

namespace tavrix::TavrixBootstrapDialogueViewTests {
namespace {

using Stage = BootstrapDialogueStage;
using test::HeldSDK;
using test::OnboardingTest;

// An inspection row shows Korean words for its status identifier; the permission rows say
// that Linux needs no such permission rather than that a check passed.
TEST(BootstrapStatusTextTest, IdentifiersAreShownInKorean) {
    struct Row {
        const char* status;
        const char* category;
        const char* shown;
    };
    // The category decides as well as the status: PASS reads as "not needed on Linux" under 보안 but
    // as "passed" under 서비스, while HOLD under 보안 keeps its own words. The last row shows that an
    // identifier with no translation, such as x86_64, comes back unchanged.
    const Row rows[] = {
        {"PASS", "보안", "Linux에서는 필요 없음"},
        {"PASS", "서비스", "통과"},
        {"HOLD", "보안", "확인 중"},
        {"DIRECTORY_OBSERVED", "저장소", "폴더 있음"},
        {"UNVERIFIED", "온톨로지", "확인하지 않음"},
        {"DETECTED", "어댑터", "설치 확인"},
        {"NOT_DETECTED", "어댑터", "찾지 못함"},
        {"x86_64", "플랫폼", "x86_64"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(
            TavrixBootstrapDialogueView::statusText(QString::fromUtf8(row.status), QString::fromUtf8(row.category)),
            QString::fromUtf8(row.shown));
    }
}

// While waiting for permissions the status bar names the stage and the dots show progress;
// entry from the ready stage records completion in defaults.json.
TEST_F(OnboardingTest, DialogueView) {
    namespace Palette = TavrixDesign::Palette;
    // Turned off before the view exists, because the stage is asserted right after the view is
    // shown; this is what makes the dialogue stop at the permissions stage.
    switches.screenCapture = false;
    TavrixUserDefaults defaults(sandbox.home() / ".config" / "Tavrix");
    // Declared before the view, whose callback holds a reference to it, so the counter outlives
    // the view.
    int ready = 0;
    TavrixBootstrapDialogueView view([&ready] { ++ready; }, defaults, inspections());
    view.resize(900, 700);
    // QWidget::isVisible() is false while the window itself is not shown, so without this the
    // later checks that the enter button appears would fail.
    view.show();
    auto& controller = view.controller();
    ASSERT_EQ(controller.currentStage(), Stage::permissions);
    // Looks the label up on each call, so the same lambda gives the text before and after a click.
    const auto status = [&view] { return view.findChild<QLabel*>(QStringLiteral("tavrix.bootstrap.status"))->text(); };
    EXPECT_EQ(status(), QStringLiteral("부트스트래핑 상태: 시스템 권한 점검"));
    const char* raw[] = {"welcome", "permissions", "hosts", "ontology", "ready"};
    // Paired by index with the names above: welcome is behind and has the pass colour, permissions
    // is the current stage and has the primary colour, the three still to come have the subtle
    // border colour.
    const QColor expected[] = {Palette::pass(), Palette::actionPrimary(), Palette::borderSubtle(),
                               Palette::borderSubtle(), Palette::borderSubtle()};
    for (int index = 0; index < 5; ++index) {
        SCOPED_TRACE(raw[index]);
        auto* dot = view.findChild<QWidget*>(QStringLiteral("tavrix.bootstrap.stage.") + QLatin1String(raw[index]));
        ASSERT_NE(dot, nullptr);
        EXPECT_EQ(dot->property("indicatorColor").value<QColor>(), expected[index]);
    }
    auto* enter = view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.enter"));
    EXPECT_FALSE(enter->isVisible());
    const auto counts = view.findChildren<QLabel*>(QStringLiteral("tavrix.bootstrap.inspection.count"));
    ASSERT_EQ(counts.size(), 2);
    EXPECT_EQ(counts[0]->text(), QStringLiteral("3개 항목"));
    auto* permissionCard = view.findChild<QWidget*>(QStringLiteral("tavrix.bootstrap.permissionCard"));
    EXPECT_TRUE(permissionCard->isEnabled());

    // The screen capture switch is still off here, so continuing does not depend on that
    // permission being granted. The new status is read straight after click() with no turn of the
    // event loop, so the stage has to change within the click.
    view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.permission.continue"))->click();
    EXPECT_EQ(status(), QStringLiteral("부트스트래핑 상태: 관찰 완료"));
    EXPECT_FALSE(permissionCard->isEnabled());
    EXPECT_TRUE(enter->isVisible());
    auto* completion = view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.completion.enter"));
    ASSERT_NE(completion, nullptr);
    EXPECT_TRUE(completion->isEnabled());

    // Lets pending layout and paint events run, so the picture shows the ready stage. The picture
    // is only saved, not compared with another.
    QApplication::processEvents();
    const QDir folder(QStringLiteral(TAVRIX_TEST_BINARY_DIR "/screens"));
    // A path of "." makes the folder itself, with any missing parents.
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    EXPECT_TRUE(view.grab().save(folder.filePath(QStringLiteral("bootstrap-dialogue-ready.png"))));

    // Checked before the click, so that the value read from the file afterwards can only come from
    // entering.
    EXPECT_FALSE(defaults.boolean("onboardingComplete"));
    completion->click();
    EXPECT_EQ(ready, 1);
    EXPECT_FALSE(enter->isVisible());
    EXPECT_FALSE(completion->isEnabled());
    // The file is read directly below, so the value has to be on disk and not only in memory.
    defaults.flush();
    const auto stored = nlohmann::json::parse(test::readFile(sandbox.home() / ".config" / "Tavrix" / "defaults.json"));
    EXPECT_EQ(stored.at("onboardingComplete"), true);
}

// A refused entry makes the earlier permission cards live again and disables the completion
// button of the earlier ready message; nothing is recorded.
TEST_F(OnboardingTest, DialogueViewAfterRefusedEntry) {
    switches.screenCapture = false;
    TavrixUserDefaults defaults(sandbox.home() / ".config" / "Tavrix");
    int ready = 0;
    TavrixBootstrapDialogueView view([&ready] { ++ready; }, defaults, inspections());
    view.show();
    view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.permission.continue"))->click();
    auto* completion = view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.completion.enter"));
    ASSERT_TRUE(completion->isEnabled());
    // Withdrawn only after the ready message is up, so the refusal has to come from a look at the
    // permissions at the moment of entry. Screen capture is off in the test above too and entry
    // succeeds there; accessibility is the one that stops it.
    switches.accessibility = false;
    completion->click();
    EXPECT_EQ(ready, 0);
    EXPECT_FALSE(completion->isEnabled());
    const auto cards = view.findChildren<QWidget*>(QStringLiteral("tavrix.bootstrap.permissionCard"));
    // One card from the first stop at the permissions and one more from the refused entry.
    ASSERT_EQ(cards.size(), 2);
    for (auto* card : cards)
        EXPECT_TRUE(card->isEnabled());
    EXPECT_FALSE(view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.enter"))->isVisible());
    EXPECT_FALSE(defaults.boolean("onboardingComplete"));
}

// In the light and the dark theme every inspection row, passed or not, is drawn on a ground whose
// texts (the target, the status words and the detail) read at the body-text contrast of 4.5:1:
// both against the colours the row and its labels are given and against the row as painted.
TEST_F(OnboardingTest, InspectionRowsReadInBothThemes) {
    auto& themes = TavrixThemeManager::shared();
    // The theme manager is shared, so a theme set here would carry over into later tests; the
    // current one is kept and set again after the loop.
    const TavrixTheme before = themes.currentTheme();
    for (const TavrixTheme theme : {TavrixTheme::editorial, TavrixTheme::dark}) {
        SCOPED_TRACE(TavrixThemes::rawValue(theme));
        themes.setCurrentTheme(theme);
        switches.screenCapture = false;
        TavrixUserDefaults defaults(sandbox.home() / ".config" / "Tavrix");
        TavrixBootstrapDialogueView view([] {}, defaults, inspections());
        view.resize(900, 700);
        view.show();
        QApplication::processEvents();
        const auto rows = view.findChildren<QWidget*>(QStringLiteral("tavrix.bootstrap.inspection.item"));
        ASSERT_FALSE(rows.empty());
        // These two flags keep the loop from passing on rows of one kind only.
        bool sawPassed = false;
        bool sawUnpassed = false;
        for (QWidget* row : rows) {
            const QString target = row->property("target").toString();
            SCOPED_TRACE(target.toStdString());
            (row->property("isPassed").toBool() ? sawPassed : sawUnpassed) = true;
            // Qt paints the palette's Window colour behind a child widget only with this flag set;
            // without it the colour read next would say nothing about what is on screen.
            ASSERT_TRUE(row->autoFillBackground());
            const QColor ground = row->palette().color(QPalette::Window);
            const QImage image = row->grab().toImage();
            // The left margin holds nothing but the row's own ground.
            EXPECT_EQ(image.pixelColor(2, image.height() / 2).rgb(), ground.rgb());
            const auto labels = row->findChildren<QLabel*>();
            ASSERT_EQ(labels.size(), 4); // the icon, the target, the status and the detail
            int texts = 0;
            for (const QLabel* label : labels) {
                // The icon is a symbol, not text.
                if (label->property(TavrixIcons::symbolProperty).isValid() || label->text().isEmpty()) continue;
                ++texts;
                SCOPED_TRACE(label->text().toStdString());
                const QColor ink = label->palette().color(QPalette::WindowText);
                EXPECT_GE(TavrixDesign::contrastRatio(ink, ground), 4.5);
                // The label's rectangle in the row's coordinates serves directly as pixel
                // coordinates in the grabbed image, which agree at a device pixel ratio of 1.
                const QRect area(label->mapTo(row, QPoint(0, 0)), label->size());
                // Starts at 1, the ratio of a colour with itself. Smoothed glyph edges blend into
                // the ground and score low, so the strongest pixel stands for the text: black on
                // white would give 21.
                double best = 1;
                // QRect's bottom() and right() are the last pixels inside, hence <=: a top of 10
                // and a height of 20 end at 29.
                for (int y = area.top(); y <= area.bottom(); ++y)
                    for (int x = area.left(); x <= area.right(); ++x)
                        best = std::max(best, TavrixDesign::contrastRatio(image.pixelColor(x, y), ground));
                EXPECT_GE(best, 4.5);
            }
            // An empty label is skipped above, so a row may have two texts or three; fewer would
            // mean that the target or the status words were not measured.
            EXPECT_GE(texts, 2);
        }
        EXPECT_TRUE(sawPassed);
        EXPECT_TRUE(sawUnpassed);
    }
    themes.setCurrentTheme(before);
}

// The SDK card shows the digest offered; its button confirms once and is disabled while the
// install runs and after it succeeded.
TEST_F(OnboardingTest, DialogueViewSDKCard) {
    // Answers neither the offer nor the install by itself, which lets the test look at the card
    // before, between and after the two answers.
    HeldSDK sdk;
    auto given = inspections();
    given.sdkRuntime = sdk.calls();
    TavrixUserDefaults defaults(sandbox.home() / ".config" / "Tavrix");
    TavrixBootstrapDialogueView view({}, defaults, given);
    view.resize(900, 700);
    view.show();
    // The card depends on the offer, so it does not exist until the offer is answered.
    EXPECT_EQ(view.findChild<QWidget*>(QStringLiteral("tavrix.bootstrap.sdkCard")), nullptr);
    const QString digest(64, QLatin1Char('d'));
    sdk.answerOffer({false, digest, QStringLiteral("not_installed"), {}});
    auto* card = view.findChild<QWidget*>(QStringLiteral("tavrix.bootstrap.sdkCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("tavrix.bootstrap.sdk.digest"))->text(), digest);
    auto* install = view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.sdk.install"));
    ASSERT_NE(install, nullptr);
    EXPECT_TRUE(install->isEnabled());
    install->click();
    // Comparing the whole list proves two things: one click asked for one install, and it passed
    // on the digest that was shown.
    EXPECT_EQ(sdk.installs, std::vector<QString>{digest});
    EXPECT_FALSE(install->isEnabled());
    // Entry stays closed while the install is pending and opens once it is answered.
    EXPECT_FALSE(view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.enter"))->isVisible());
    sdk.answerInstall({true, digest, {}, {}});
    EXPECT_FALSE(install->isEnabled());
    EXPECT_TRUE(view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.enter"))->isVisible());
    EXPECT_EQ(TavrixBootstrapDialogueView::statusText(QStringLiteral("ACTIVATED"), QStringLiteral("SDK")), "설치됨");
    // An installed runtime is a passed item: the check mark, not the warning of unchecked ones.
    int activated = 0;
    // The row is found by its status property among all widgets, and the count after the loop
    // makes sure that exactly one was found and checked.
    for (auto* row : view.findChildren<QWidget*>()) {
        if (row->property("status").toString() != QStringLiteral("ACTIVATED")) continue;
        ++activated;
        EXPECT_TRUE(row->property("isPassed").toBool());
        QStringList symbols;
        for (auto* icon : row->findChildren<QLabel*>())
            symbols << icon->property(TavrixIcons::symbolProperty).toString();
        EXPECT_TRUE(symbols.contains(QStringLiteral("checkmark.circle.fill"))) << symbols.join(',').toStdString();
        EXPECT_FALSE(symbols.contains(QStringLiteral("exclamationmark.circle.fill")));
    }
    EXPECT_EQ(activated, 1);
}

// The install card follows the start button; while the offer says the SDK runtime is not
// installed, both start buttons say so, and once it is installed (or was active) they do not.
TEST_F(OnboardingTest, StartButtonsSayWhileTheRuntimeIsMissing) {
    const QString digest(64, QLatin1Char('d'));
    const QString missing = QString::fromUtf8(TavrixBootstrapDialogueView::runtimeMissingSuffix);
    struct Row {
        const char* name;
        BootstrapSDKOffer offer;
        bool missingBefore; // once the offer is read
        bool install;       // then installed
    };
    // The middle row shows that the suffix is not tied to the status "not_installed": an offer
    // with false and "active_state_invalid" gets it too, while the offer with true does not.
    for (const auto& row :
         {Row{"not installed", {false, digest, QStringLiteral("not_installed"), {}}, true, true},
          Row{"invalid store", {false, digest, QStringLiteral("active_state_invalid"), {}}, true, false},
          Row{"active", {true, digest, QStringLiteral("ready"), {}}, false, false}}) {
        SCOPED_TRACE(row.name);
        HeldSDK sdk;
        auto given = inspections();
        given.sdkRuntime = sdk.calls();
        TavrixUserDefaults defaults(sandbox.home() / ".config" / "Tavrix");
        TavrixBootstrapDialogueView view({}, defaults, given);
        view.resize(900, 700);
        view.show();
        auto* start = view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.completion.enter"));
        auto* enter = view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.enter"));
        ASSERT_TRUE(start && enter);
        // Until the offer is answered nothing is known to be missing, so the button has its plain
        // text.
        EXPECT_EQ(start->text(), QStringLiteral("➜  Tavrix 스튜디오 시작하기"));
        sdk.answerOffer(row.offer);
        const QString suffix = row.missingBefore ? missing : QString();
        EXPECT_EQ(start->text(), QStringLiteral("➜  Tavrix 스튜디오 시작하기") + suffix);
        EXPECT_EQ(start->accessibleName(), QStringLiteral("Tavrix 스튜디오 시작하기") + suffix);
        // The suffix goes between the words and the closing arrow here, but at the very end on the
        // start button, whose accessible name also leaves out the leading arrow.
        EXPECT_EQ(enter->text(), QStringLiteral("스튜디오 진입") + suffix + QStringLiteral(" ›"));
        // Only the first row goes on to install, to show that the suffix disappears from both
        // buttons of a view already on screen.
        if (!row.install) continue;
        view.findChild<QPushButton*>(QStringLiteral("tavrix.bootstrap.sdk.install"))->click();
        sdk.answerInstall({true, digest, {}, {}});
        EXPECT_EQ(start->text(), QStringLiteral("➜  Tavrix 스튜디오 시작하기"));
        EXPECT_EQ(enter->text(), QStringLiteral("스튜디오 진입 ›"));
    }
}

} // namespace
} // namespace tavrix::TavrixBootstrapDialogueViewTests
