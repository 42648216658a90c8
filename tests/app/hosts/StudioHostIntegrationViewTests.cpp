// The host connection screen: row labels and buttons, the plan section and its approval, the
// embedded and standing-alone forms, and the hook-finding rows on an application bundle fixture.
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/hosts/StudioHostIntegrationView.hpp"
#include "app/hosts/StudioPolicyInitializationController.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "support/host/HostIntegrationTestSupport.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>

namespace tavrix::StudioHostIntegrationViewTests {
namespace {

namespace fs = std::filesystem;

// Waits up to 30 seconds for one moment when both of the view's controllers are idle, since the
// screen draws on the host controller and the policy controller alike. A timeout returns false, so
// callers wrap it in ASSERT_TRUE and stop before reading a half-updated screen.
bool settleHostView(const StudioHostIntegrationView& view) {
    if (!test::settleUntil([&] { return !(view.controller().busy() || view.policyController().busy()); },
                           std::chrono::seconds(30)))
        return false;
    // An idle controller doesn't mean the widgets have caught up; this pass delivers events still
    // queued before a test looks at them.
    QCoreApplication::processEvents();
    return true;
}

// Collects label texts from the whole tree below root. Visibility is judged relative to root, so a
// label hidden by itself or by a parent below root is left out, whether or not root itself is on
// screen.
QStringList hostViewTexts(const QWidget& root) {
    QStringList texts;
    for (auto* label : root.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&root)) texts << label->text();
    }
    return texts;
}

// Rows and one plan without a before-digest; records the digest each apply was given.
class HostViewDouble : public StudioHostInstallController::Service {
  public:
    // Tests fill this before they create a view. inspect() copies it without taking the mutex, so
    // it must not change while a call is out.
    std::vector<NativeHostIntegrationRow> rows;

    std::vector<NativeHostIntegrationRow> inspect() const override { return rows; }
    NativeHostIntegration::InstallPlan prepareInstall(const std::string& hostID,
                                                      const std::optional<std::string>&) const override {
        NativeHostIntegration::InstallPlan plan;
        plan.transaction.hostID = hostID;
        plan.transaction.targetURL = "/home/person/.codex/hooks.json";
        plan.transaction.afterSHA256 = std::string(64, 'c');
        // Differs from the after-digest above on purpose of comparison: if the view approved with
        // the "c" value instead of the "d" one, PlanSectionAndApproval would fail.
        plan.transaction.digest = std::string(64, 'd');
        plan.transaction.createdDirectoryPaths = {"/home/person/.codex"};
        plan.changeSummary = "Codex 맥락 Hook을 추가합니다.";
        return plan;
    }
    NativeHostConfigurationTransaction::Result applyInstall(const NativeHostIntegration::InstallPlan&,
                                                            const std::string& digest) const override {
        // The lock guards the list of digests while a call appends to it. Tests read the list
        // without the lock, so they must settle the view first.
        std::lock_guard lock(mutex);
        approved.push_back(digest);
        NativeHostConfigurationTransaction::Result result;
        // Reports success without touching the disk. The status is repeated on screen as "결과:
        // verified_local_config", and the approval test expects the verified message for this
        // result.
        result.status = "verified_local_config";
        result.artifactDirectory = "/home/person/.codex/artifacts";
        result.localVerified = true;
        return result;
    }
    std::vector<NativeHostIntegration::ReplacementCandidate> replacementCandidates(const std::string&) const override {
        return {};
    }
    NativeHostIntegration::InstallPlan prepareReplacement(const std::string&, const std::string&) const override {
        // This double has no replacement to plan, so a call fails loudly instead of returning a
        // default plan that could pass for a real one.
        throw std::runtime_error("none");
    }

    // Both members are mutable because the service's methods are const, yet applyInstall has to
    // record what it was given.
    mutable std::mutex mutex;
    mutable std::vector<std::string> approved;
};

class HostIntegrationViewTest : public test::hostintegration::HostIntegrationTest {
  protected:
    // Shared with the view's setup: the view calls the service while the test keeps this handle to
    // fill the rows beforehand and read the approved digests afterwards.
    std::shared_ptr<HostViewDouble> hosts = std::make_shared<HostViewDouble>();

    StudioHostIntegrationView::Setup
    hostViewSetup(std::shared_ptr<const StudioHostInstallController::Service> service,
                  std::shared_ptr<const StudioHostInstallController::Service> replacement = nullptr) {
        // Creates just the folder that contains the data root; the data root itself is not made
        // here.
        test::makeDirectory(sandbox.dataRoot().parent_path());
        // The order is install service, replacement service, data root. Leaving the second one
        // null is what keeps the hook-finding buttons off the rows.
        return {std::move(service), std::move(replacement), sandbox.dataRoot()};
    }
};

// Every status has its label; only installed "restart_required" rows offer a preview, and no row
// offers hook finding without a replacement service.
TEST_F(HostIntegrationViewTest, RowLabelsAndButtons) {
    // Each row goes into the same view, so the ids must differ. "gemini" and "detached" share the
    // status "restart_required" and the same label, but only the first is installed: it gets a
    // preview button and the other gets none, which shows that the status alone doesn't decide.
    const struct {
        const char* id;
        bool installed;
        const char* status;
        const char* label;
        bool preview;
    } cases[] = {
        {"codex", false, "not_installed", "앱·CLI 없음", false},
        {"claude", true, "installed", "맥락 설정 있음 · 실행 미확인", false},
        {"gemini", true, "restart_required", "연결 확인 필요", true},
        {"antigravity", true, "assets_missing", "연결 파일 확인 필요", false},
        {"perplexity", true, "verified", "이전 검증 표시 · 재확인 필요", false},
        {"other", true, "conflict", "확인 필요", false},
        {"detached", false, "restart_required", "연결 확인 필요", false},
    };
    for (const auto& c : cases)
        hosts->rows.push_back({c.id, std::string("Title ") + c.id, c.installed, c.status, "detail"});
    StudioHostIntegrationView view(false, hostViewSetup(hosts));
    view.show();
    ASSERT_TRUE(settleHostView(view));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const QString id = QString::fromLatin1(c.id);
        // Object names end in the host id, so "codex" is looked up as
        // "tavrix.host-integration.codex".
        auto* row = view.findChild<QWidget*>("tavrix.host-integration." + id);
        ASSERT_NE(row, nullptr);
        // Searching inside the row, not the view, also proves that the status label sits in the
        // row it belongs to.
        EXPECT_EQ(row->findChild<QLabel*>("tavrix.host-integration.status." + id)->text(), QString::fromUtf8(c.label));
        // Compares the button's existence with the flag. findChild also returns hidden widgets, so
        // a preview button that was merely hidden would fail the cases that expect none.
        EXPECT_EQ(view.findChild<QPushButton*>("tavrix.host-integration.preview." + id) != nullptr, c.preview);
        EXPECT_EQ(view.findChild<QPushButton*>("tavrix.host-integration.replacements." + id), nullptr);
        // Stricter than the two lookups above: a host that isn't installed has no push button of
        // any name in its row.
        if (!c.installed) {
            EXPECT_TRUE(row->findChildren<QPushButton*>().isEmpty());
        }
    }
}

// The plan section shows "파일 없음" for a missing file, and approve passes the digest it shows.
TEST_F(HostIntegrationViewTest, PlanSectionAndApproval) {
    hosts->rows.push_back({"codex", "Codex", true, "restart_required", "운영 맥락 연결이 아직 없습니다."});
    StudioHostIntegrationView view(false, hostViewSetup(hosts));
    view.show();
    ASSERT_TRUE(settleHostView(view));
    // The click only starts the preview, so the view has to settle again before the plan's lines
    // can be read.
    view.findChild<QPushButton*>("tavrix.host-integration.preview.codex")->click();
    ASSERT_TRUE(settleHostView(view));
    const QStringList texts = hostViewTexts(view);
    // The double leaves the before-digest unset, and this is the line shown in its place. On
    // failure the visible texts are printed to show what appeared instead.
    EXPECT_TRUE(texts.contains("변경 전 SHA-256: 파일 없음")) << texts.join('\n').toStdString();
    EXPECT_TRUE(texts.contains("승인할 계획: " + QString(64, 'd')));
    EXPECT_TRUE(texts.contains("생성할 폴더: /home/person/.codex"));
    EXPECT_TRUE(texts.contains("선택한 대상: codex"));

    view.findChild<QPushButton*>(StudioHostIntegrationView::approveIdentifier)->click();
    ASSERT_TRUE(settleHostView(view));
    // Comparing the whole list checks two things at once: the digest passed was the one on screen,
    // and apply ran exactly once.
    EXPECT_EQ(hosts->approved, std::vector<std::string>{std::string(64, 'd')});
    // A hidden section would still be found, so null means it has left the view's tree after the
    // approval.
    EXPECT_EQ(view.findChild<QWidget*>(StudioHostIntegrationView::planIdentifier), nullptr);
    EXPECT_EQ(view.findChild<QLabel*>(StudioHostIntegrationView::messageIdentifier)->text(),
              StudioHostInstallController::verifiedMessage);
    EXPECT_TRUE(hostViewTexts(view).contains("결과: verified_local_config"));
}

// A plan that lands below the rows is scrolled into view, so the preview's answer is on screen.
TEST_F(HostIntegrationViewTest, NewPlanIsScrolledIntoView) {
    // Eight rows push the plan section below the visible area. The test then clicks the first
    // row's button, so the view starts at the top and has to scroll to show the answer.
    for (int i = 0; i < 8; ++i) {
        const std::string id = "host" + std::to_string(i);
        hosts->rows.push_back({id, "Host " + std::to_string(i), true, "restart_required", "detail"});
    }
    StudioHostIntegrationView view(false, hostViewSetup(hosts));
    view.show();
    ASSERT_TRUE(settleHostView(view));
    auto* scroll = view.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // A start at zero makes the later value above zero attributable to the preview.
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    view.findChild<QPushButton*>("tavrix.host-integration.preview.host0")->click();
    ASSERT_TRUE(settleHostView(view));
    // Layout and scrolling can queue further events while earlier ones are handled, so a single
    // pass may not reach the final position.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    auto* section = view.findChild<QWidget*>(StudioHostIntegrationView::planIdentifier);
    ASSERT_NE(section, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
    // Converts the section's top edge to viewport coordinates, where 0 is the first visible line.
    // In a viewport 300 high, a top at 120 passes, while -5 (scrolled past) and 300 (still below)
    // both fail. The section's lower part may still be cut off.
    const QPoint top = section->mapTo(scroll->viewport(), QPoint(0, 0));
    EXPECT_GE(top.y(), 0);
    EXPECT_LT(top.y(), scroll->viewport()->height());
}

// Standing alone: 620 x 490 with a close button that dismisses; embedded: no close button, the
// height 420. Both read the contract when they come into view.
TEST_F(HostIntegrationViewTest, EmbeddedAndStandingAlone) {
    // Declared before the view because the dismiss callback holds a reference to it and must not
    // outlive it.
    int dismissed = 0;
    StudioHostIntegrationView alone(false, hostViewSetup(hosts), [&dismissed] { ++dismissed; });
    alone.show();
    ASSERT_TRUE(settleHostView(alone));
    EXPECT_EQ(alone.size(), QSize(620, 490));
    alone.findChild<QPushButton*>(StudioHostIntegrationView::closeIdentifier)->click();
    EXPECT_EQ(dismissed, 1);
    // The test never asks for a refresh, so a present inspection proves that showing the view was
    // enough to read the contract.
    EXPECT_TRUE(alone.policyController().inspection().has_value());

    QWidget container;
    container.resize(800, 600);
    // The container is the parent and owns the view, so the test doesn't delete it. The
    // container's height of 600 leaves room to see that the view keeps its own 420.
    auto* embedded = new StudioHostIntegrationView(true, hostViewSetup(hosts), {}, &container);
    container.show();
    ASSERT_TRUE(settleHostView(*embedded));
    EXPECT_EQ(embedded->findChild<QPushButton*>(StudioHostIntegrationView::closeIdentifier), nullptr);
    EXPECT_NE(embedded->findChild<QPushButton*>(StudioHostIntegrationView::refreshIdentifier), nullptr);
    EXPECT_EQ(embedded->height(), 420);
    EXPECT_TRUE(embedded->embedded());
}

// Embedded in an open settings window, the panel's ground and its secondary lines (a host row's
// detail among them) take each theme's colours once it is switched to, the dark one included.
TEST_F(HostIntegrationViewTest, ColoursFollowTheThemeSwitch) {
    // The theme manager is shared across the process, so the theme found here is remembered and
    // put back at the end; otherwise later tests would run in whichever theme came last.
    auto& themes = TavrixThemeManager::shared();
    const TavrixTheme before = themes.currentTheme();
    themes.setCurrentTheme(TavrixTheme::editorial);
    QCoreApplication::processEvents();
    // Kept as a name string because paper() answers for the current theme and will return another
    // colour after a switch.
    const QString lightPaper = TavrixDesign::Palette::paper().name();
    hosts->rows.push_back({"codex", "Codex", false, "not_installed", "앱 또는 CLI를 찾지 못했습니다."});
    QWidget container;
    auto* view = new StudioHostIntegrationView(true, hostViewSetup(hosts), {}, &container);
    container.show();
    ASSERT_TRUE(settleHostView(*view));
    QLabel* detail = nullptr;
    // Labels are matched by the row's detail text. The pointer is then used across the switches
    // below, which holds only as long as a theme change recolours the label rather than rebuilding
    // the row.
    for (auto* label : view->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("앱 또는 CLI를 찾지 못했습니다.")) detail = label;
    }
    ASSERT_NE(detail, nullptr);
    // Ends on the theme the test began with, so the way back from the dark themes is checked as
    // well as the way in.
    for (const auto theme : {TavrixTheme::dark, TavrixTheme::slate, TavrixTheme::carbon, TavrixTheme::editorial}) {
        SCOPED_TRACE(std::string(TavrixThemes::rawValue(theme)));
        themes.setCurrentTheme(theme);
        QCoreApplication::processEvents();
        const QColor paper = TavrixDesign::Palette::paper();
        // Without this, the comparisons below could pass on a palette that never changes, since
        // both sides would stay at the light colour.
        if (theme == TavrixTheme::dark) {
            EXPECT_NE(paper.name(), lightPaper);
        }
        // Colours are compared as "#rrggbb" strings, which makes a failure readable; alpha is not
        // part of the comparison.
        EXPECT_EQ(view->palette().color(QPalette::Window).name().toStdString(), paper.name().toStdString());
        EXPECT_EQ(view->palette().color(QPalette::WindowText).name().toStdString(),
                  TavrixDesign::Palette::textPrimary().name().toStdString());
        EXPECT_EQ(detail->palette().color(QPalette::WindowText).name().toStdString(),
                  TavrixDesign::Palette::textSecondary().name().toStdString());
    }
    themes.setCurrentTheme(before);
    QCoreApplication::processEvents();
}

// With an application bundle the installed Codex row offers hook finding; an empty list shows
// its note and the no-candidates line under that row only.
TEST_F(HostIntegrationViewTest, HookFindingOnBundleFixture) {
    const fs::path application = makeEmbeddedApplication();
    // Codex is the one tool installed here, which is why the claude row below has no hook-finding
    // button.
    installTool("codex");
    auto service = StudioHostInstallController::service(integration(application));
    // Uses a service over the bundle fixture instead of the double. Passing it a second time as
    // the replacement service is what makes hook finding available.
    StudioHostIntegrationView view(false, hostViewSetup(service, service));
    view.show();
    ASSERT_TRUE(settleHostView(view));
    auto* find = view.findChild<QPushButton*>("tavrix.host-integration.replacements.codex");
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(view.findChild<QPushButton*>("tavrix.host-integration.replacements.claude"), nullptr);
    find->click();
    ASSERT_TRUE(settleHostView(view));
    EXPECT_EQ(view.controller().replacementHostID(), "codex");
    auto* row = view.findChild<QWidget*>("tavrix.host-integration.codex");
    // Reads the row's texts rather than the view's, so a note placed under another row would not
    // satisfy the checks.
    const QStringList texts = hostViewTexts(*row);
    EXPECT_TRUE(texts.contains("후보는 파일명으로 찾았습니다. 선택 후 변경 계획을 확인해야 합니다."));
    EXPECT_TRUE(texts.contains("교체 후보가 없습니다. 설정은 변경하지 않았습니다."));
}

} // namespace
} // namespace tavrix::StudioHostIntegrationViewTests
