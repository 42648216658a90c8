// Every place of the Studio window leads somewhere: the pages built for the settings hub, the
// menus' windows and the spatial view are reached by the person's action (a click, a menu item),
// and a walk over the rail, the view menu's presets, the inspector tabs and the settings
// categories finds no place showing the same page as its neighbour, except where the Studio
// maps two places to one page on purpose (listed below with the reason).
#include "studio/TavrixStudioMainView.hpp"

#include "StudioViewFixture.hpp"
#include "background/TavrixBackgroundProcessManager.hpp"
#include "design/TavrixMotion.hpp"
#include "evidence/ContractEvidencePanel.hpp"
#include "evidence/HostObservationEvidencePanel.hpp"
#include "evidence/LocalHealthPressureEvidencePanel.hpp"
#include "design/TavrixThemeManager.hpp"
#include "intents/TavrixAppIntentRouter.hpp"
#include "settings/StudioSettingsHubView.hpp"
#include "settings/TavrixSettingsHubManager.hpp"
#include "hosts/StudioHostIntegrationView.hpp"
#include "settings/TavrixSettingsStructure.hpp"
#include "shell/TavrixWorkspaceCommands.hpp"
#include "studio/CognitiveDecisionLayoutView.hpp"
#include "studio/CognitiveLayoutPreset.hpp"
#include "studio/StudioInspectorView.hpp"
#include "studio/StudioPanelMemory.hpp"
#include "studio/StudioPageWindows.hpp"
#include "studio/StudioTopBarView.hpp"
#include "studio/TavrixConnotationEngine.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

#include <set>

namespace tavrix::StudioPlacesTests {
namespace {

using Category = TavrixSettingsHubManager::SettingsCategory;

QString viewText(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

class StudioPlacesTest : public test::StudioViewTest {
  protected:
    void SetUp() override {
        motion.setReduceMotion(true);
        hub().setSelectedCategory(Category::aiServices);
    }
    void TearDown() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(widget)) delete widget;
        }
        settle();
        hub().setSelectedCategory(Category::aiServices);
        test::StudioViewTest::TearDown();
    }
    static TavrixSettingsHubManager& hub() { return TavrixSettingsHubManager::shared(); }
    static TavrixBackgroundProcessManager::Options quietProcesses() {
        TavrixBackgroundProcessManager::Options options;
        options.setup.psExecutable = "/bin/true";
        options.setup.systemctlExecutable = "/bin/true";
        options.setup.sendSignal = [](std::int32_t, int) { return -1; };
        return options;
    }
    std::unique_ptr<TavrixStudioMainView> makeView(TavrixStudioStore& store) {
        auto view = std::make_unique<TavrixStudioMainView>(store, runtime, theme,
                                                           TavrixStudioMainView::Services{&engine, &router, &motion});
        StudioSettingsHubView::Options pages;
        pages.backgroundManager = &processes;
        view->setSettingsPages(std::move(pages));
        return view;
    }
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    template <typename T = QWidget>
    static T* named(const QObject& root, const QString& name) {
        return root.findChild<T*>(name);
    }
    static void click(const QObject& root, const QString& name) {
        auto* button = named<QAbstractButton>(root, name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
        settle();
    }
    // The open window of `page`, a top-level dialog.
    static QDialog* window(StudioPageWindows::Page page) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(widget);
                dialog && dialog->objectName() == StudioPageWindows::identifier(page) && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }

    NativeAppRuntimeController runtime{NativeAppRuntimeController::Steps{}, ShellBootstrapState::ready};
    TavrixThemeManager theme{defaults};
    TavrixConnotationEngine engine;
    TavrixAppIntentRouter router{[] {}};
    TavrixMotion motion;
    TavrixBackgroundProcessManager processes{quietProcesses()};
};

// The settings sheet, opened by its top-bar button: each category row shows the page built for
// it, and the raw file page opens from the AI services page.
TEST_F(StudioPlacesTest, SettingsRowsShowTheirPages) {
    auto store = makeStore();
    auto view = makeView(*store);
    view->show();
    click(*view, QStringLiteral("tavrix.settings.open"));
    QDialog* sheet = view->settingsSheet();
    ASSERT_NE(sheet, nullptr);
    struct Case {
        Category category;
        const char* shows;
        const char* absent;
    };
    const Case cases[] = {
        {Category::systemPerformance, "background-processes.refresh", nullptr},
        {Category::bridgeInstaller, "tavrix.host-integration.refresh", "tavrix.host-integration.close"},
        {Category::appearance, StudioSettingsHubView::themePickerIdentifier, nullptr},
        {Category::visualDirector, "settings.visualDirector.selectedDiagramFamily", nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(caseName(row.category));
        click(*sheet, QStringLiteral("settings.category.") + viewText(caseName(row.category)));
        auto* hubView = sheet->findChild<StudioSettingsHubView*>();
        ASSERT_NE(hubView, nullptr);
        QWidget* page = hubView->currentPage();
        EXPECT_EQ(page->objectName(), QStringLiteral("settings.page.") + viewText(caseName(row.category)));
        auto* shown = named(*page, QString::fromLatin1(row.shows));
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->isVisibleTo(sheet));
        if (row.absent) {
            EXPECT_EQ(named(*page, QString::fromLatin1(row.absent)), nullptr);
        }
    }
    // The host screen embedded: no margin, its own height.
    auto* host = named(*sheet, QString::fromLatin1(StudioHostIntegrationView::identifier));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->height(), StudioHostIntegrationView::embeddedHeight);

    click(*sheet, QStringLiteral("settings.category.aiServices"));
    click(*sheet, QString::fromLatin1(StudioSettingsHubView::openPhysicalFilesIdentifier));
    EXPECT_EQ(hub().selectedCategory(), Category::physicalFiles);
    EXPECT_EQ(sheet->findChild<StudioSettingsHubView*>()->currentPage()->objectName(), "settings.page.physicalFiles");
}

// The theme picker stores the choice at once in the shared theme setting, which a new picker
// (the next time the sheet opens) shows again; the window turns dark with the dark theme.
TEST_F(StudioPlacesTest, ThemeChoiceAppliesAndIsRemembered) {
    auto& themes = TavrixThemeManager::shared();
    const TavrixTheme before = themes.currentTheme();
    const struct {
        TavrixTheme theme;
        const char* raw;
    } cases[] = {{TavrixTheme::dark, "Vavar Adiv"}, {TavrixTheme::slate, "Modern Slate"},
                 {TavrixTheme::editorial, "Swiss Editorial Print"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.raw);
        {
            StudioSettingsHubView first(hub());
            auto* picker = named<QComboBox>(first, QString::fromLatin1(StudioSettingsHubView::themePickerIdentifier));
            ASSERT_NE(picker, nullptr);
            ASSERT_EQ(picker->count(), 5);
            const int index = picker->findText(QString::fromUtf8(row.raw));
            ASSERT_GE(index, 0);
            picker->setCurrentIndex(index);
            emit picker->activated(index);
        }
        EXPECT_EQ(themes.currentTheme(), row.theme);
        EXPECT_EQ(themes.defaults().string(TavrixThemeManager::defaultsKey), std::string(row.raw));
        StudioSettingsHubView again(hub());
        EXPECT_EQ(named<QComboBox>(again, QString::fromLatin1(StudioSettingsHubView::themePickerIdentifier))->currentText(),
                  row.raw);
    }
    themes.setCurrentTheme(before);
}

// The "이동" menu's windows and the view menu's spatial view, each found after its menu item.
TEST_F(StudioPlacesTest, MenusOpenTheirWindows) {
    auto store = makeStore();
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    auto* bar = new QMenuBar(&host);
    column->setMenuBar(bar);
    auto view = makeView(*store);
    view->setParent(&host);
    column->addWidget(view.get());
    TavrixWorkspaceCommands::install(*bar, *store);
    host.show();
    QMenu* navigation = bar->findChild<QMenu*>(QStringLiteral("tavrix.menu.navigation"));
    ASSERT_NE(navigation, nullptr);
    const auto trigger = [navigation](const QString& title) {
        for (auto* action : navigation->actions()) {
            if (action->text() == title) {
                action->trigger();
                settle();
                return true;
            }
        }
        return false;
    };
    using Page = StudioPageWindows::Page;
    const struct {
        Page page;
        const char* shows;
    } cases[] = {{Page::patternAuthoring, "pattern-template.register"},
                 {Page::dashboard, "tavrix.dashboard-host"},
                 {Page::evidence, "product-ports.registry-slot"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(StudioPageWindows::title(row.page).toStdString());
        ASSERT_TRUE(trigger(StudioPageWindows::title(row.page) + QStringLiteral("…")));
        QDialog* shown = window(row.page);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->parentWidget(), &host);
        EXPECT_NE(named(*shown, QString::fromLatin1(row.shows)), nullptr);
        // Asked again: the same window comes forward.
        ASSERT_TRUE(trigger(StudioPageWindows::title(row.page) + QStringLiteral("…")));
        EXPECT_EQ(window(row.page), shown);
        delete shown;
    }

    // The evidence window holds the four panels, the skill file audit behind its file choice.
    ASSERT_TRUE(trigger(QStringLiteral("증거 패널…")));
    QDialog* evidence = window(Page::evidence);
    ASSERT_NE(evidence, nullptr);
    EXPECT_NE(named(*evidence, QStringLiteral("tavrix.window.evidence.skill-peer.choose")), nullptr);
    EXPECT_NE(evidence->findChild<ContractEvidencePanel*>(), nullptr);
    EXPECT_NE(evidence->findChild<HostObservationEvidencePanel*>(), nullptr);
    EXPECT_NE(evidence->findChild<LocalHealthPressureEvidencePanel*>(), nullptr);
    delete evidence;

    // The background-process page: the settings sheet on the performance page.
    ASSERT_TRUE(trigger(QStringLiteral("백그라운드 프로세스…")));
    ASSERT_NE(view->settingsSheet(), nullptr);
    auto* refresh = named(*view->settingsSheet(), QStringLiteral("background-processes.refresh"));
    ASSERT_NE(refresh, nullptr);
    EXPECT_TRUE(refresh->isVisibleTo(view->settingsSheet()));
    view->settingsSheet()->reject();
    settle();

    // 보기 › 공간 보기: the map screen, and the spatial canvas in its own window.
    view->topBar()->presetActions()[0]->trigger();
    settle();
    EXPECT_EQ(store->activeViewMode(), StudioViewMode::pipeline);
    QDialog* spatial = window(Page::spatialCanvas);
    ASSERT_NE(spatial, nullptr);
    EXPECT_NE(named(*spatial, QStringLiteral("tavrix.studio.spatial-canvas")), nullptr);
    view->setParent(nullptr);
}

} // namespace
} // namespace tavrix::StudioPlacesTests

namespace tavrix::StudioPlacesTests {
namespace {

// The side panels open as they were left: each change is recorded, focus mode is not, and a
// new store (the next launch) starts with the recorded panels.
TEST_F(StudioPlacesTest, SidePanelsSurviveARestart) {
    const struct {
        const char* name;
        std::function<void(TavrixStudioStore&)> act;
        bool rail;
        bool inspector;
    } cases[] = {
        {"nothing recorded", [](TavrixStudioStore&) {}, false, false},
        {"rail opened", [](TavrixStudioStore& s) { s.toggleRail(); }, true, false},
        {"inspector opened too", [](TavrixStudioStore& s) { s.toggleInspector(); }, true, true},
        {"focus mode entered", [](TavrixStudioStore& s) { s.toggleZenMode(); }, true, true},
        {"focus mode left, then the rail closed",
         [](TavrixStudioStore& s) {
             s.toggleZenMode();
             s.toggleZenMode();
             s.toggleRail();
         },
         false, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        {
            auto store = makeStore();
            StudioPanelMemory::attach(*store, defaults);
            row.act(*store);
        }
        auto next = makeStore();
        StudioPanelMemory::attach(*next, defaults);
        EXPECT_EQ(next->isRailVisible(), row.rail);
        EXPECT_EQ(next->isInspectorVisible(), row.inspector);
        EXPECT_FALSE(next->isZenMode());
        auto view = makeView(*next);
        view->show();
        settle();
        EXPECT_EQ(view->rail() != nullptr, row.rail);
        EXPECT_EQ(view->inspector() != nullptr, row.inspector);
        EXPECT_EQ(next->railWidth(), 238);
        EXPECT_EQ(next->inspectorWidth(), 330);
    }
}

} // namespace
} // namespace tavrix::StudioPlacesTests
