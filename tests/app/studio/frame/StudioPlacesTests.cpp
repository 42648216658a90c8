// Every place of the Studio window leads somewhere: the pages built for the settings hub, the
// menus' windows and the spatial view are reached by the person's action (a click, a menu item),
// and a walk over the rail, the view menu's presets, the inspector tabs and the settings
// categories finds no place showing the same page as its neighbour, except where the Studio
// maps two places to one page on purpose (listed below with the reason).
#include "app/archive/StudioAgentDictionaryModel.hpp"
#include "app/archive/StudioAgentDictionaryView.hpp"
#include "app/archive/StudioLedgerHubView.hpp"
#include "app/background/TavrixBackgroundProcessManager.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixMotion.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/evidence/ContractEvidencePanel.hpp"
#include "app/evidence/HostObservationEvidencePanel.hpp"
#include "app/evidence/LocalHealthPressureEvidencePanel.hpp"
#include "app/hosts/StudioHostIntegrationView.hpp"
#include "app/intents/TavrixAppIntentRouter.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioPlaceNote.hpp"
#include "app/kit/StudioPlainButton.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/orient/StudioOrientView.hpp"
#include "app/pattern/PatternTemplateAuthoringView.hpp"
#include "app/settings/StudioSettingsHubView.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"
#include "app/settings/TavrixSettingsStructure.hpp"
#include "app/shell/StudioPageWindows.hpp"
#include "app/shell/TavrixWorkspaceCommands.hpp"
#include "app/store/CognitiveLayoutPreset.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/studio/connection/StudioAIConnectionChooser.hpp"
#include "app/studio/conversation/StudioContextAnchorBar.hpp"
#include "app/studio/conversation/StudioDispatchComposer.hpp"
#include "app/studio/conversation/StudioDispatchView.hpp"
#include "app/studio/frame/CognitiveDecisionLayoutView.hpp"
#include "app/studio/frame/StudioBootstrapLiveStatusPill.hpp"
#include "app/studio/frame/StudioPanelMemory.hpp"
#include "app/studio/frame/StudioTopBarView.hpp"
#include "app/studio/frame/TavrixQuickCommandPaletteView.hpp"
#include "app/studio/frame/TavrixStudioMainView.hpp"
#include "app/studio/inspector/StudioInspectorView.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "app/support/TextContrast.hpp"
#include "runtime/dictionary/AgentDictionaryStore.hpp"
#include "runtime/ports/NativeProductPortEvidenceReader.hpp"
#include "support/dictionary/DictionaryFixtures.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <limits>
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
    // Over the fixture's theme manager, or `themes` (the shared one, for a switch the view follows).
    std::unique_ptr<TavrixStudioMainView> makeView(TavrixStudioStore& store, TavrixThemeManager* themes = nullptr) {
        auto view = std::make_unique<TavrixStudioMainView>(store, runtime, themes ? *themes : theme,
                                                           TavrixStudioMainView::Services{&engine, &router, &motion});
        StudioSettingsHubView::Options pages;
        pages.backgroundManager = &processes;
        view->setSettingsPages(std::move(pages));
        return view;
    }
    // The Studio in a window with the workspace menus, as the application shows it.
    struct MenuWindow {
        std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
        QMenuBar* bar = nullptr;
        std::unique_ptr<TavrixStudioMainView> view;
    };
    MenuWindow windowWithMenus(TavrixStudioStore& store, TavrixThemeManager* themes = nullptr) {
        MenuWindow frame;
        auto* column = new QVBoxLayout(frame.host.get());
        frame.bar = new QMenuBar(frame.host.get());
        column->setMenuBar(frame.bar);
        frame.view = makeView(store, themes);
        frame.view->setParent(frame.host.get());
        column->addWidget(frame.view.get());
        TavrixWorkspaceCommands::install(*frame.bar, store);
        return frame;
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

    // The SDK re-check on entering the compass is held unanswered.
    static NativeAppRuntimeController::Steps heldSteps() {
        NativeAppRuntimeController::Steps steps;
        steps.fetchSDKStatus = [](NativeAppRuntimeController::SDKStatusDone) {};
        return steps;
    }
    NativeAppRuntimeController runtime{heldSteps(), ShellBootstrapState::ready};
    TavrixThemeManager theme{defaults};
    TavrixConnotationEngine engine;
    TavrixAppIntentRouter router{[] {}};
    TavrixMotion motion;
    TavrixBackgroundProcessManager processes{test::quietBackgroundProcesses()};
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
    } cases[] = {{TavrixTheme::dark, "Vavar Adiv"},
                 {TavrixTheme::slate, "Modern Slate"},
                 {TavrixTheme::editorial, "Swiss Editorial Print"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.raw);
        {
            StudioSettingsHubView first(hub());
            (void)first.page(Category::appearance);
            auto* picker = named<QComboBox>(first, QString::fromLatin1(StudioSettingsHubView::themePickerIdentifier));
            ASSERT_NE(picker, nullptr);
            ASSERT_EQ(picker->count(), 5);
            const int index = picker->findData(QString::fromUtf8(row.raw));
            ASSERT_GE(index, 0);
            // The name, and in Korean whether the theme is light or dark.
            EXPECT_EQ(picker->itemText(index),
                      QString::fromUtf8(row.raw) + (row.theme == TavrixTheme::dark ? QStringLiteral(" (어두운 테마)")
                                                                                   : QStringLiteral(" (밝은 테마)")));
            picker->setCurrentIndex(index);
            Q_EMIT picker->activated(index);
        }
        EXPECT_EQ(themes.currentTheme(), row.theme);
        EXPECT_EQ(themes.defaults().string(TavrixThemeManager::defaultsKey), std::string(row.raw));
        StudioSettingsHubView again(hub());
        (void)again.page(Category::appearance);
        EXPECT_EQ(
            named<QComboBox>(again, QString::fromLatin1(StudioSettingsHubView::themePickerIdentifier))->currentData(),
            QString::fromUtf8(row.raw));
    }
    themes.setCurrentTheme(before);
}

// The "이동" menu's windows and the view menu's spatial view, each found after its menu item.
TEST_F(StudioPlacesTest, MenusOpenTheirWindows) {
    auto store = makeStore();
    auto frame = windowWithMenus(*store);
    QWidget& host = *frame.host;
    QMenuBar* bar = frame.bar;
    auto& view = frame.view;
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
                 {Page::evidence, "product-ports.registry-slot"},
                 // This program links no web views: the window says so.
                 {Page::visualization, "tavrix.window.visualization.unavailable"}};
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
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::pipeline);
    QDialog* spatial = window(Page::spatialCanvas);
    ASSERT_NE(spatial, nullptr);
    EXPECT_NE(named(*spatial, QStringLiteral("tavrix.studio.spatial-canvas")), nullptr);

    // 보기 › 요약 from another compass page: the compass overview.
    store->navigation().navigate(StudioSubScene::orientFacts);
    view->topBar()->presetActions()[5]->trigger();
    settle();
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::orient);
    EXPECT_EQ(store->navigation().activeSubScene(), StudioSubScene::orientOverview);
    EXPECT_EQ(store->navigation().activeLayoutPreset(), CognitiveLayoutPreset::compactStatus);
    // The summary names itself over the overview and counts what the Studio holds.
    auto* summary = view->findChild<StudioPlaceNote*>(QStringLiteral("tavrix.orient.place.summary"));
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(summary->isVisibleTo(view.get()));
    EXPECT_EQ(summary->title(), "요약");
    EXPECT_EQ(summary->detail(),
              QStringLiteral("지금 Studio에 있는 것: 대화 %1개, 저장된 작업 0개, 실행 중인 작업 없음. "
                             "대화에서 작업을 보내면 여기에 집계됩니다. 아래는 나침반 개요입니다.")
                  .arg(store->conversations().chatSessions().size()));
    store->navigation().navigate(StudioSubScene::orientFacts);
    settle();
    EXPECT_FALSE(summary->isVisibleTo(view.get()));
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
        {"rail opened", [](TavrixStudioStore& s) { s.navigation().toggleRail(); }, true, false},
        {"inspector opened too", [](TavrixStudioStore& s) { s.navigation().toggleInspector(); }, true, true},
        {"focus mode entered", [](TavrixStudioStore& s) { s.navigation().toggleZenMode(); }, true, true},
        {"focus mode left, then the rail closed",
         [](TavrixStudioStore& s) {
             s.navigation().toggleZenMode();
             s.navigation().toggleZenMode();
             s.navigation().toggleRail();
         },
         false, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        {
            auto store = makeStore();
            StudioPanelMemory::attach(store->navigation(), defaults);
            row.act(*store);
        }
        auto next = makeStore();
        StudioPanelMemory::attach(next->navigation(), defaults);
        EXPECT_EQ(next->navigation().isRailVisible(), row.rail);
        EXPECT_EQ(next->navigation().isInspectorVisible(), row.inspector);
        EXPECT_FALSE(next->navigation().isZenMode());
        auto view = makeView(*next);
        view->show();
        settle();
        EXPECT_EQ(view->rail() != nullptr, row.rail);
        EXPECT_EQ(view->inspector() != nullptr, row.inspector);
        EXPECT_EQ(next->navigation().railWidth(), 238);
        EXPECT_EQ(next->navigation().inspectorWidth(), 330);
    }
}

} // namespace
} // namespace tavrix::StudioPlacesTests

namespace tavrix::StudioPlacesTests {
namespace {

// The named widgets shown under `root`, sorted, and for each scroll area the named widget it is
// scrolled to (the first whose top is in view): what a person sees of a page.
QString shownPage(const QWidget& root) {
    QStringList names;
    for (auto* widget : root.findChildren<QWidget*>()) {
        if (!widget->objectName().isEmpty() && widget->isVisibleTo(&root)) names << widget->objectName();
    }
    names.sort();
    names.removeDuplicates();
    for (auto* area : root.findChildren<QScrollArea*>()) {
        if (!area->isVisibleTo(&root) || !area->widget() || area->verticalScrollBar()->value() == 0) continue;
        const int top = area->verticalScrollBar()->value();
        QString first;
        int best = std::numeric_limits<int>::max();
        for (auto* widget : area->widget()->findChildren<QWidget*>()) {
            if (widget->objectName().isEmpty() || !widget->isVisibleTo(area->widget())) continue;
            const int y = widget->mapTo(area->widget(), QPoint(0, 0)).y() - top;
            if (y >= 0 && y < best) {
                best = y;
                first = widget->objectName();
            }
        }
        names << QStringLiteral("@") + first;
    }
    return names.join(QLatin1Char(' '));
}

struct Place {
    QString name;
    QString page;
};

// Places that show one page on purpose, each set with the reason.
struct SamePage {
    std::set<QString> places;
    const char* reason;
};

// Every two places of `walk` show different pages, unless one of `same` holds both.
void expectDistinct(const std::vector<Place>& walk, const std::vector<SamePage>& same) {
    for (std::size_t i = 0; i < walk.size(); ++i) {
        for (std::size_t j = i + 1; j < walk.size(); ++j) {
            if (walk[i].page != walk[j].page) continue;
            const bool meant = std::any_of(same.begin(), same.end(), [&](const SamePage& s) {
                return s.places.contains(walk[i].name) && s.places.contains(walk[j].name);
            });
            EXPECT_TRUE(meant) << walk[i].name.toStdString() << " and " << walk[j].name.toStdString()
                               << " show the same page: " << walk[i].page.left(400).toStdString();
        }
    }
}

TEST_F(StudioPlacesTest, EveryPlaceShowsAPageOfItsOwn) {
    auto store = makeStore();
    store->navigation().setRailVisible(true);
    store->navigation().setInspectorVisible(true);
    auto view = makeView(*store);
    view->resize(1400, 900);
    view->show();
    settle();
    QWidget* stage = view->layoutView()->stage();

    // The rail: each screen row, then each of its sub-page rows.
    std::vector<Place> rail;
    const StudioViewMode screens[] = {StudioViewMode::dispatch, StudioViewMode::orient, StudioViewMode::pipeline,
                                      StudioViewMode::knowledge};
    for (const auto screen : screens) {
        const QString word = viewText(Studio::rawValue(screen));
        click(*view, QStringLiteral("tavrix.outline.") + word);
        settle();
        rail.push_back({word, shownPage(*stage)});
        for (const auto page : Studio::allSubScenes()) {
            if (Studio::mode(page) != screen) continue;
            const QString raw = viewText(Studio::rawValue(page));
            click(*view, QStringLiteral("tavrix.outline.") + raw);
            settle();
            EXPECT_EQ(store->navigation().activeSubScene(), page) << raw.toStdString();
            rail.push_back({raw, shownPage(*stage)});
            // A place shown on a neighbour's page says which place it is.
            const QString note = page == StudioSubScene::orientInventory
                                     ? QStringLiteral("tavrix.orient.place.inventory")
                                     : QStringLiteral("tavrix.knowledge.place.") + raw;
            const bool borrowed = page == StudioSubScene::orientInventory || page == StudioSubScene::knowledgeCodify ||
                                  page == StudioSubScene::knowledgeMatrix || page == StudioSubScene::knowledgeLog;
            auto* shownNote = named(*stage, note);
            EXPECT_EQ(shownNote && shownNote->isVisibleTo(stage), borrowed) << raw.toStdString();
        }
    }
    expectDistinct(rail, {
                             {{"dispatch", "dispatch.stream"}, "a screen's row opens the page the screen starts on"},
                             {{"orient", "orient.overview"}, "a screen's row opens the page the screen starts on"},
                             {{"pipeline", "pipeline.canvas"}, "a screen's row opens the page the screen starts on"},
                             {{"knowledge", "knowledge.search"}, "a screen's row opens the page the screen starts on"},
                         });
    // "확인할 항목" is the overview scrolled to its gate checklist; the overview starts at its top.
    const auto gatesTop = [&] {
        auto* gates = named(*stage, QStringLiteral("tavrix.orient.gates"));
        auto* area =
            gates ? qobject_cast<QScrollArea*>(gates->parentWidget()->parentWidget()->parentWidget()) : nullptr;
        return area ? gates->mapTo(area->viewport(), QPoint(0, 0)).y() : -1;
    };
    const auto viewportHeight = [&] {
        auto* gates = named(*stage, QStringLiteral("tavrix.orient.gates"));
        return qobject_cast<QScrollArea*>(gates->parentWidget()->parentWidget()->parentWidget())->viewport()->height();
    };
    click(*view, QStringLiteral("tavrix.outline.orient.overview"));
    settle();
    EXPECT_GE(gatesTop(), viewportHeight()) << "the checklist is below the fold at first";
    click(*view, QStringLiteral("tavrix.outline.orient.gaps"));
    settle();
    EXPECT_GE(gatesTop(), 0);
    EXPECT_LE(gatesTop() + named(*stage, QStringLiteral("tavrix.orient.gates"))->height(), viewportHeight())
        << "the whole checklist is in view";

    // The view menu's presets: each opens its screen's page; two of them are the starting
    // pages of their screens.
    std::vector<Place> presets;
    for (std::size_t i = 0; i < CognitiveLayoutPresets::allCases.size(); ++i) {
        view->topBar()->presetActions()[i]->trigger();
        settle();
        presets.push_back(
            {viewText(CognitiveLayoutPresets::rawValue(CognitiveLayoutPresets::allCases[i])), shownPage(*stage)});
    }
    expectDistinct(presets, {});

    // The inspector's tabs.
    std::vector<Place> tabs;
    for (const auto tab : {StudioInspectorTab::knowledge, StudioInspectorTab::connotation, StudioInspectorTab::ledger,
                           StudioInspectorTab::sot}) {
        const QString raw = viewText(Studio::rawValue(tab));
        click(*view, QString::fromLatin1(StudioInspectorView::tabIdentifierPrefix) + raw);
        settle();
        tabs.push_back({raw, shownPage(*view->inspector())});
    }
    expectDistinct(tabs, {});

    // The settings categories, the raw file page too.
    click(*view, QStringLiteral("tavrix.settings.open"));
    ASSERT_NE(view->settingsSheet(), nullptr);
    auto* hubView = view->settingsSheet()->findChild<StudioSettingsHubView*>();
    ASSERT_NE(hubView, nullptr);
    std::vector<Place> categories;
    for (const auto category : TavrixSettingsHubManager::allCategories) {
        if (category == Category::physicalFiles) {
            click(*view->settingsSheet(), QStringLiteral("settings.category.aiServices"));
            click(*view->settingsSheet(), QString::fromLatin1(StudioSettingsHubView::openPhysicalFilesIdentifier));
        } else {
            click(*view->settingsSheet(), QStringLiteral("settings.category.") + viewText(caseName(category)));
        }
        QWidget* page = hubView->currentPage();
        EXPECT_EQ(page->objectName(), QStringLiteral("settings.page.") + viewText(caseName(category)));
        categories.push_back({viewText(caseName(category)), page->objectName() + QLatin1Char(' ') + shownPage(*page)});
    }
    expectDistinct(categories, {});
    view->settingsSheet()->reject();
    settle();
}

// The window's "Tavrix" and "이동" menus: every item but "종료" leads to what its title names,
// each to something of its own (what the Studio shows and the windows it opens), except the
// two items that open the same page on purpose, listed with the reason.
TEST_F(StudioPlacesTest, EveryMenuItemLeadsToAPlaceOfItsOwn) {
    auto store = makeStore();
    store->navigation().setRailVisible(true);
    store->navigation().setInspectorVisible(true);
    auto frame = windowWithMenus(*store);
    QMenuBar* bar = frame.bar;
    auto& view = frame.view;
    frame.host->resize(1400, 900);
    frame.host->show();
    const auto rest = [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(widget) && widget != view->settingsSheet()) delete widget;
        }
        if (view->settingsSheet()) view->settingsSheet()->reject();
        settle();
        if (store->navigation().isZenMode()) store->navigation().toggleZenMode();
        store->navigation().setQuickCommandPaletteVisible(false);
        hub().setSelectedCategory(Category::aiServices);
        store->navigation().navigate(StudioViewMode::orient);
        settle();
    };
    // What the person sees: the Studio, and each window open over it with its page.
    const auto seen = [&] {
        QString page = shownPage(*view);
        QStringList windows;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
                windows << dialog->objectName() + QLatin1Char('{') + shownPage(*dialog) + QLatin1Char('}');
        }
        windows.sort();
        return page + QLatin1Char(' ') + windows.join(QLatin1Char(' '));
    };
    rest();
    std::vector<Place> walk;
    for (const char* menuName : {"tavrix.menu.application", "tavrix.menu.navigation"}) {
        QMenu* menu = bar->findChild<QMenu*>(QString::fromLatin1(menuName));
        ASSERT_NE(menu, nullptr) << menuName;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator() || action->text() == QStringLiteral("종료")) continue;
            SCOPED_TRACE(action->text().toStdString());
            const QString before = seen();
            action->trigger();
            settle();
            const QString after = seen();
            if (action->text() != QStringLiteral("나침반 열기")) {
                EXPECT_NE(after, before) << "the item changed nothing";
            }
            walk.push_back({action->text(), after});
            rest();
        }
    }
    EXPECT_EQ(walk.size(), 13U);
    expectDistinct(walk, {
                             {{"새 대화", "대화 열기"},
                              "a new conversation is the conversation page, emptied (here already empty)"},
                         });
    view->setParent(nullptr);
}

} // namespace
} // namespace tavrix::StudioPlacesTests

namespace tavrix::StudioPlacesTests {
namespace {

// The inspector's 기록 tab shows the evidence rows of the selected, else the newest, saved task,
// and its notice while there is none.
TEST_F(StudioPlacesTest, LedgerTabShowsTheEvidenceTheStoreHolds) {
    auto store = makeStore();
    store->navigation().setActiveInspectorTab(StudioInspectorTab::ledger);
    StudioInspectorView view(*store, engine);
    const auto rows = [&view] {
        QStringList texts;
        for (int i = 0;; ++i) {
            auto* row = view.findChild<StudioViewKit::WrappingText*>(
                QStringLiteral("tavrix.studio.inspector.ledger.row.") + QString::number(i));
            if (!row) return texts;
            texts << row->text();
        }
    };
    EXPECT_NE(view.findChild<QLabel*>("notice"), nullptr);
    EXPECT_TRUE(rows().isEmpty());

    const auto flow = [](const char* id, const char* prompt, const char* value) {
        InteractionFlowRecord record;
        record.id = id;
        record.prompt = prompt;
        InteractionStep step;
        step.id = std::string(id) + "-result";
        step.details.add("증거 출처", value);
        step.details.add("목표 검증", "미평가");
        record.steps.push_back(step);
        return record;
    };
    // Saved tasks, and so their flows, come newest first.
    store->setSessionFlows({flow("newer", "둘째 요청", "보류 기록"), flow("older", "첫 요청", "주 스냅샷")});
    settle();
    EXPECT_EQ(view.findChild<QLabel*>("notice"), nullptr);
    EXPECT_EQ(view.findChild<QLabel*>("tavrix.studio.inspector.ledger.prompt")->text(), "둘째 요청");
    EXPECT_EQ(rows(), (QStringList{"증거 출처: 보류 기록", "목표 검증: 미평가"}));
    store->setSelectedSessionFlow(flow("older", "첫 요청", "주 스냅샷"));
    settle();
    EXPECT_EQ(rows(), (QStringList{"증거 출처: 주 스냅샷", "목표 검증: 미평가"}));
    store->setSelectedSessionFlow(std::nullopt);
    store->setSessionFlows({});
    settle();
    EXPECT_NE(view.findChild<QLabel*>("notice"), nullptr);
    EXPECT_TRUE(rows().isEmpty());
}

// The 요약 note counts the conversations and saved tasks, names the newest task (saved tasks
// are kept newest first) with how it ended, and says whether a run is under way.
TEST_F(StudioPlacesTest, SummaryCountsWhatTheStudioHolds) {
    auto older = test::finishedRecord("task-old");
    older.prompt = "첫 작업";
    auto newer = test::finishedRecord("task-new");
    newer.prompt = "둘째   작업\n줄";
    newer.state = "failed";
    seed({newer, older}, test::oneConversation({newer, older}));
    auto store = makeStore();
    ASSERT_EQ(store->history().savedTasks().size(), 2U);
    EXPECT_EQ(StudioOrientView::summaryText(store->conversations(), store->history(), store->execution()),
              QStringLiteral("지금 Studio에 있는 것: 대화 1개, 저장된 작업 2개, 가장 최근 작업 “둘째 작업 줄” (%1), "
                             "실행 중인 작업 없음. 아래는 나침반 개요입니다.")
                  .arg(QString::fromStdString(TavrixStudioStore::taskStateLabel("failed"))));
    store->execution().setExecuting(true);
    EXPECT_TRUE(StudioOrientView::summaryText(store->conversations(), store->history(), store->execution())
                    .contains(QStringLiteral(", 실행 중인 작업 있음.")));
}

// The 근거 tab's verification lines: a local run's receipt checks first, then the flow's rows
// that say what was checked (other rows left out); without the saved task only the flow's rows.
TEST(SourceTabLinesTest, ReceiptChecksThenTheFlowsVerificationRows) {
    InteractionFlowRecord flow;
    InteractionStep step;
    step.details.add("작업 ID", "t");
    step.details.add("입력 SHA-256", "abc");
    step.details.add("기록 범위", "로컬");
    step.details.add("목표 검증", "미평가");
    flow.steps.push_back(step);
    auto local = test::localRecord("t", "", "");
    local.localReceipt->modelVerified = false;
    local.localReceipt->inferenceSucceeded = false;
    local.localReceipt->httpStatus = 503;
    const auto cli = test::brokerRecord("t");
    struct Case {
        const char* label;
        const NativeStudioTaskRecord* record;
        std::vector<std::string> lines;
    };
    const std::vector<std::string> rows{"입력 SHA-256: abc", "목표 검증: 미평가"};
    auto withReceipt = std::vector<std::string>{"로컬 서버 상태: 확인됨", "모델 확인: 확인 안 됨",
                                                "추론 응답: 받지 못함", "HTTP 상태: 503"};
    withReceipt.insert(withReceipt.end(), rows.begin(), rows.end());
    for (const auto& [label, record, lines] :
         {Case{"local run", &local, withReceipt}, Case{"command-line run", &cli, rows},
          Case{"no saved task", nullptr, rows}}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(DpeFactInspectorTab::verificationLines(record, flow), lines);
    }
}

// After a real turn the 근거 tab shows the saved task's canonical record (the session file named
// from the data root, the task and how it ended, the answer's digest) and what was verified;
// its notice stays while there is no saved task.
TEST_F(StudioPlacesTest, SourceTabShowsTheInspectedTaskAndWhatWasVerified) {
    const auto texts = [](const QWidget& root, const QString& prefix) {
        QStringList shown;
        for (auto* line : root.findChildren<StudioViewKit::WrappingText*>())
            if (line->objectName().startsWith(prefix)) shown << line->text();
        return shown;
    };
    {
        auto store = makeStore();
        store->navigation().setActiveInspectorTab(StudioInspectorTab::sot);
        StudioInspectorView view(*store, engine);
        auto* notice = view.findChild<QLabel*>("notice");
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->text(), "현재 검증 결과와 정본 경로가 연결되지 않았습니다.");
        EXPECT_EQ(view.findChild<QWidget*>(QString::fromLatin1(DpeFactInspectorTab::sourceIdentifier)), nullptr);
    }
    const auto record = test::wrappedLocalRecord("task-local");
    seed({record}, test::oneConversation({record}));
    auto store = makeStore();
    store->navigation().setActiveInspectorTab(StudioInspectorTab::sot);
    StudioInspectorView view(*store, engine);
    view.resize(300, 700);
    view.show();
    settle();
    EXPECT_EQ(view.findChild<QLabel*>("notice"), nullptr);
    auto* source = view.findChild<QWidget*>(QString::fromLatin1(DpeFactInspectorTab::sourceIdentifier));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(texts(*source, QString()),
              (QStringList{"정본", "정본 경로: studio/native-studio-session.json",
                           QStringLiteral("작업 ID: task-local · ") +
                               QString::fromStdString(TavrixStudioStore::taskStateLabel("succeeded")),
                           QStringLiteral("응답 SHA-256: ") + QString::fromStdString(record.responseSHA256())}));
    const QStringList checks = texts(view, QString::fromLatin1(DpeFactInspectorTab::rowIdentifierPrefix));
    for (const QString& expected : {QStringLiteral("로컬 서버 상태: 확인됨"), QStringLiteral("모델 확인: 확인됨"),
                                    QStringLiteral("추론 응답: 받음"), QStringLiteral("HTTP 상태: 200"),
                                    QStringLiteral("입력 SHA-256: ") + QString::fromStdString(record.inputSHA256())})
        EXPECT_TRUE(checks.contains(expected)) << expected.toStdString() << " in " << checks.join('|').toStdString();
    EXPECT_TRUE(test::settle(*store));
}

} // namespace
} // namespace tavrix::StudioPlacesTests

namespace tavrix::StudioPlacesTests {
namespace {

// A desktop that gives no window the keyboard for appearing (as one that keeps new windows from
// taking the focus): each time a window shows, the window that had the keyboard asks for it back,
// so only a window that asks for the keyboard itself after it shows gets it. When the window with
// the keyboard goes, the keyboard goes to the window it stood over.
class KeyboardStaysPut : public QObject {
  public:
    KeyboardStaysPut() { qApp->installEventFilter(this); }
    ~KeyboardStaysPut() override { qApp->removeEventFilter(this); }
    KeyboardStaysPut(const KeyboardStaysPut&) = delete;
    KeyboardStaysPut& operator=(const KeyboardStaysPut&) = delete;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Both sent once the window is on the screen or off it, before the code that showed or
        // hid it goes on.
        if (event->type() != QEvent::ShowToParent && event->type() != QEvent::Hide) return false;
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window || !window->isWindow() || window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip)
            return false;
        QWidget* had = QApplication::activeWindow();
        if (event->type() == QEvent::ShowToParent) {
            if (had && had != window) had->activateWindow();
        } else if ((!had || had == window) && window->parentWidget() && window->parentWidget()->window()->isVisible()) {
            window->parentWidget()->window()->activateWindow();
        }
        return false;
    }
};

// Where the window's keyboard is: the focus widget, which must be inside `window`. A window of
// texts alone, where nothing takes the focus, gets the keys itself.
QWidget* keyboardIn(QWidget* window) {
    if (QApplication::activeWindow() != window) {
        ADD_FAILURE() << "the active window is "
                      << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString()
                                                       : std::string("none"));
        return nullptr;
    }
    QWidget* focus = QApplication::focusWidget();
    if (!focus) {
        for (auto* child : window->findChildren<QWidget*>()) {
            if (child->isVisibleTo(window) && child->isEnabled() && (child->focusPolicy() & Qt::TabFocus)) {
                ADD_FAILURE() << "nothing holds the focus, though " << child->metaObject()->className() << " "
                              << child->objectName().toStdString() << " could";
                return nullptr;
            }
        }
        return window;
    }
    if (focus->window() != window) {
        ADD_FAILURE() << "the focus is in " << focus->window()->objectName().toStdString();
        return nullptr;
    }
    return focus;
}

// Every sheet and dialog the window opens takes the keyboard when it opens, the first time and
// the next, without anyone activating it: Ctrl+Q typed there reaches "종료" (here a run is under
// way, so "종료" asks its question), Escape in the question answers 계속 실행 and gives the
// keyboard back to the sheet, and Escape there closes it.
TEST_F(StudioPlacesTest, EverySheetClosesOnEscapeAndLetsTheQuitKeyThrough) {
    auto store = makeStore();
    store->execution().setExecuting(true);
    auto frame = windowWithMenus(*store);
    auto& view = frame.view;
    frame.host->resize(1280, 800);
    frame.host->show();
    settle();
    ASSERT_EQ(QApplication::activeWindow(), frame.host.get());
    const KeyboardStaysPut desktop;
    const auto quitQuestion = [&frame] {
        return frame.host->findChild<QMessageBox*>(QStringLiteral("tavrix.quit.confirm"));
    };
    // Opens `window` with `open`, twice, and types the keys where the keyboard is.
    const auto walk = [&](const char* name, const std::function<QWidget*()>& open) {
        for (int opening = 0; opening < 2; ++opening) {
            SCOPED_TRACE(std::string(name) + (opening ? " (again)" : ""));
            // The keyboard is in a window already, which keeps it unless the sheet asks.
            ASSERT_NE(QApplication::activeWindow(), nullptr);
            QPointer<QWidget> window = open();
            settle();
            ASSERT_NE(window.data(), nullptr);
            ASSERT_TRUE(window->isVisible());
            QWidget* keys = keyboardIn(window);
            ASSERT_NE(keys, nullptr);
            QTest::keyClick(keys, Qt::Key_Q, Qt::ControlModifier);
            settle();
            QPointer<QMessageBox> asked = quitQuestion();
            ASSERT_NE(asked.data(), nullptr) << "Ctrl+Q did not reach the quit item";
            keys = keyboardIn(asked);
            ASSERT_NE(keys, nullptr) << "the quit question";
            QTest::keyClick(keys, Qt::Key_Escape);
            settle();
            ASSERT_TRUE(!asked || !asked->isVisible()) << "Escape left the quit question open";
            ASSERT_TRUE(window && window->isVisible());
            keys = keyboardIn(window);
            ASSERT_NE(keys, nullptr) << "after the quit question";
            QTest::keyClick(keys, Qt::Key_Escape);
            settle();
            ASSERT_TRUE(!window || !window->isVisible()) << "Escape left it open";
        }
    };

    walk("settings", [&]() -> QWidget* {
        click(*view, QStringLiteral("tavrix.settings.open"));
        return view->settingsSheet();
    });
    walk("quick commands", [&]() -> QWidget* {
        store->navigation().setQuickCommandPaletteVisible(true);
        settle();
        return view->paletteSheet();
    });
    for (const auto page :
         {StudioAIConnectionSheet::chooser, StudioAIConnectionSheet::local, StudioAIConnectionSheet::cli,
          StudioAIConnectionSheet::permissions, StudioAIConnectionSheet::hosts}) {
        walk(Studio::rawValue(page).data(), [&]() -> QWidget* {
            store->navigation().setAIConnectionSheet(page);
            settle();
            return view->aiConnectionSheetHost()->dialog();
        });
    }
    // A page chosen in the chooser comes into the sheet already shown.
    for (const auto& choice : StudioAIConnectionChooser::choices) {
        walk(choice.identifier, [&]() -> QWidget* {
            store->navigation().setAIConnectionSheet(StudioAIConnectionSheet::chooser);
            settle();
            QDialog* sheet = view->aiConnectionSheetHost()->dialog();
            if (!sheet) return nullptr;
            click(*sheet, QString::fromLatin1(choice.identifier));
            EXPECT_EQ(view->aiConnectionSheetHost()->shownPage(), choice.page);
            return sheet;
        });
    }
    for (const char* sheet : {"settings.storageSovereignty.openGitHubSyncSettings",
                              "settings.storageSovereignty.openStorageDirectoriesSettings"}) {
        click(*view, QStringLiteral("tavrix.settings.open"));
        hub().setSelectedCategory(Category::storageSovereignty);
        settle();
        QDialog* settings = view->settingsSheet();
        ASSERT_NE(settings, nullptr);
        walk(sheet, [&]() -> QWidget* {
            const auto before = QApplication::topLevelWidgets();
            click(*settings, QString::fromLatin1(sheet));
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (!before.contains(widget) && qobject_cast<QDialog*>(widget) && widget->isVisible()) return widget;
            }
            return nullptr;
        });
        settings->reject();
        settle();
    }
    // A question of the settings sheet: unsaved changes before leaving a page.
    click(*view, QStringLiteral("tavrix.settings.open"));
    hub().setSelectedCategory(Category::governance);
    settle();
    ASSERT_NE(view->settingsSheet(), nullptr);
    const bool failClosed = hub().failClosedInvariantsEnabled();
    walk("unsaved changes", [&]() -> QWidget* {
        hub().setFailClosedInvariantsEnabled(!failClosed);
        QTest::keyClick(view->settingsSheet(), Qt::Key_Escape);
        settle();
        for (QWidget* widget : QApplication::allWidgets()) {
            if (widget->objectName() == StudioSettingsHubView::unsavedConfirmIdentifier && widget->isVisible())
                return widget;
        }
        return nullptr;
    });
    EXPECT_TRUE(view->settingsSheet() && view->settingsSheet()->isVisible()) << "Escape on the question stays";
    hub().setFailClosedInvariantsEnabled(failClosed);
    view->settingsSheet()->reject();
    settle();

    // The windows of the "이동" menu and the spatial view.
    QMenu* navigation = frame.bar->findChild<QMenu*>(QStringLiteral("tavrix.menu.navigation"));
    ASSERT_NE(navigation, nullptr);
    using Page = StudioPageWindows::Page;
    for (const auto page : {Page::patternAuthoring, Page::dashboard, Page::evidence, Page::visualization}) {
        walk(StudioPageWindows::title(page).toUtf8().constData(), [&]() -> QWidget* {
            for (auto* action : navigation->actions()) {
                if (action->text() == StudioPageWindows::title(page) + QStringLiteral("…")) action->trigger();
            }
            settle();
            return window(page);
        });
    }
    walk("spatial view", [&]() -> QWidget* {
        view->topBar()->presetActions()[0]->trigger();
        settle();
        return window(Page::spatialCanvas);
    });

    // The live status pill's popup ("로컬 관찰") holds the keyboard, and with it every shortcut of
    // the window: the quit key closes it and reaches "종료", whose question, answered with Escape,
    // gives the keyboard back to the window.
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(std::string("local observation popup") + (opening ? " (again)" : ""));
        auto* pill = view->findChild<StudioBootstrapLiveStatusPill*>(
            QString::fromLatin1(StudioBootstrapLiveStatusPill::identifier));
        ASSERT_NE(pill, nullptr);
        pill->click();
        settle();
        QPointer<QFrame> popup = pill->popover();
        ASSERT_TRUE(popup && popup->isVisible());
        ASSERT_EQ(QApplication::activePopupWidget(), popup.data());
        QWidget* focus = popup->focusWidget();
        QTest::keyClick(focus ? focus : popup.data(), Qt::Key_Q, Qt::ControlModifier);
        settle();
        EXPECT_TRUE(!popup || !popup->isVisible()) << "the popup stayed open";
        QPointer<QMessageBox> asked = quitQuestion();
        ASSERT_NE(asked.data(), nullptr) << "Ctrl+Q did not reach the quit item";
        QWidget* keys = keyboardIn(asked);
        ASSERT_NE(keys, nullptr) << "the quit question";
        QTest::keyClick(keys, Qt::Key_Escape);
        settle();
        ASSERT_TRUE(!asked || !asked->isVisible()) << "Escape left the quit question open";
        EXPECT_EQ(QApplication::activeWindow(), frame.host.get());
    }
    store->execution().setExecuting(false);
    view->setParent(nullptr);
}

} // namespace
} // namespace tavrix::StudioPlacesTests

namespace tavrix::StudioPlacesTests {
namespace {

// Settings open as a sheet over the page the person was on: at 1280×800 that page stays drawn
// behind it with its tab lit, and a page of the sheet opens at its top (AI 서비스, the longest,
// too), also when the page shown before had been scrolled down and when the sheet opens again.
TEST_F(StudioPlacesTest, SettingsOpenOverTheShownPageAndAtTheTopOfTheirPage) {
    auto store = makeStore();
    auto frame = windowWithMenus(*store);
    auto& view = frame.view;
    frame.host->resize(1280, 800);
    frame.host->show();
    store->navigation().navigate(StudioViewMode::dispatch);
    settle();
    QPointer<QWidget> behind = view->layoutView()->stage()->pageWidget();
    ASSERT_NE(behind.data(), nullptr);
    const auto tabValue = [&view](const char* raw) {
        return studioAccessibilityValue(
            view->findChild<QPushButton*>(QString::fromLatin1(StudioTopBarView::modeIdentifierPrefix) + raw));
    };
    const auto topOf = [](QWidget* page) {
        auto* area = qobject_cast<QScrollArea*>(page);
        return area ? area->verticalScrollBar()->value() : -1;
    };
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        click(*view, QStringLiteral("tavrix.settings.open"));
        QDialog* sheet = view->settingsSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(view->layoutView()->stage()->pageWidget(), behind.data());
        EXPECT_TRUE(behind && behind->isVisible());
        EXPECT_EQ(tabValue("dispatch"), "선택됨");
        auto* hubView = sheet->findChild<StudioSettingsHubView*>();
        ASSERT_NE(hubView, nullptr);
        EXPECT_EQ(topOf(hubView->currentPage()), 0);
        click(*sheet, QStringLiteral("settings.category.systemPerformance"));
        auto* performance = qobject_cast<QScrollArea*>(hubView->currentPage());
        ASSERT_NE(performance, nullptr);
        performance->verticalScrollBar()->setValue(performance->verticalScrollBar()->maximum());
        click(*sheet, QStringLiteral("settings.category.aiServices"));
        settle();
        QWidget* page = hubView->currentPage();
        EXPECT_EQ(topOf(page), 0);
        auto* first = page->findChild<QWidget*>(QStringLiteral("settings.aiServices.claudeModel"));
        ASSERT_NE(first, nullptr);
        auto* area = qobject_cast<QScrollArea*>(page);
        ASSERT_NE(area, nullptr);
        const QRect shown(first->mapTo(area->viewport(), QPoint(0, 0)), first->size());
        EXPECT_TRUE(area->viewport()->rect().contains(shown)) << "the first control is out of view";
        // Scrolled down and closed: the next opening starts at the top again.
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        sheet->reject();
        settle();
        EXPECT_EQ(tabValue("dispatch"), "선택됨");
    }
    view->setParent(nullptr);
}

// Each chip of the conversation's anchor bar opens the place it names: the compass, and the
// archive on the page the chip names, also when the archive was last left on another page.
TEST_F(StudioPlacesTest, AnchorChipsOpenThePageTheyName) {
    using Tab = StudioLedgerHubView::KnowledgePrimaryTab;
    struct Row {
        const char* name;
        const char* chip;
        StudioViewMode screen;
        std::optional<Tab> tab;
    };
    const Row rows[] = {
        {"compass", "orient", StudioViewMode::orient, std::nullopt},
        {"skill vault", "skills", StudioViewMode::knowledge, Tab::skills},
        {"whitepapers", "papers", StudioViewMode::knowledge, Tab::whitepapers},
    };
    for (const auto lastArchivePage : {StudioSubScene::knowledgeSearch, StudioSubScene::knowledgeSelfHealing}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " after " + std::string(Studio::rawValue(lastArchivePage)));
            auto store = makeStore();
            auto view = makeView(*store);
            view->resize(1280, 800);
            view->show();
            store->navigation().navigate(lastArchivePage);
            settle();
            store->navigation().navigate(StudioViewMode::dispatch);
            settle();
            auto* dispatch = qobject_cast<StudioDispatchView*>(view->layoutView()->stage()->pageWidget());
            ASSERT_NE(dispatch, nullptr);
            click(*dispatch, QStringLiteral("tavrix.studio.anchor.") + QString::fromLatin1(row.chip));
            EXPECT_EQ(store->navigation().activeViewMode(), row.screen);
            QWidget* shown = view->layoutView()->stage()->pageWidget();
            ASSERT_NE(shown, nullptr);
            EXPECT_TRUE(shown->isVisible());
            if (!row.tab) {
                EXPECT_NE(qobject_cast<StudioOrientView*>(shown), nullptr);
                continue;
            }
            EXPECT_EQ(store->navigation().activeSubScene(), StudioLedgerHubView::subScene(*row.tab));
            auto* archive = qobject_cast<StudioLedgerHubView*>(shown);
            ASSERT_NE(archive, nullptr);
            EXPECT_EQ(archive->selectedTab(), *row.tab);
            for (const auto tab : StudioLedgerHubView::allTabs) {
                auto* button = archive->tabButton(tab);
                ASSERT_NE(button, nullptr);
                EXPECT_EQ(studioAccessibilityValue(button), tab == *row.tab ? "선택됨" : "")
                    << StudioLedgerHubView::rawValue(tab);
            }
        }
    }
}

// Every settings page opens at its top, however the sheet is opened (the menu item, its shortcut,
// the top bar's button, the quick command palette's row or typed word, a request that names the
// page) and whether the page is built on this
// showing or was built and scrolled down before, once the layout passes pending after the opening
// have run; the page behind stays the one shown before, with its tab lit.
TEST_F(StudioPlacesTest, EverySettingsPageOpensAtItsTopOverTheShownPage) {
    auto store = makeStore();
    auto frame = windowWithMenus(*store);
    auto& view = frame.view;
    frame.host->resize(1280, 800);
    frame.host->show();
    store->navigation().navigate(StudioViewMode::knowledge);
    settle();
    QPointer<QWidget> behind = view->layoutView()->stage()->pageWidget();
    ASSERT_NE(behind.data(), nullptr);
    const auto litTabs = [&view] {
        QStringList lit;
        for (auto* button : view->findChildren<QPushButton*>()) {
            if (button->objectName().startsWith(QString::fromLatin1(StudioTopBarView::modeIdentifierPrefix)) &&
                studioAccessibilityValue(button) == QStringLiteral("선택됨"))
                lit << button->objectName();
        }
        return lit;
    };
    const QStringList litBefore = litTabs();
    ASSERT_EQ(litBefore, QStringList{QString::fromLatin1(StudioTopBarView::modeIdentifierPrefix) + "knowledge"});
    QAction* menuItem = nullptr;
    for (auto* action : frame.bar->findChildren<QAction*>()) {
        if (action->text() == QStringLiteral("설정…")) menuItem = action;
    }
    ASSERT_NE(menuItem, nullptr);
    // The layout passes a first showing leaves behind (the page's, the sheet's, late size hints).
    const auto settleLayouts = [] {
        for (int i = 0; i < 3; ++i) {
            settle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
        settle();
    };
    // The scroll areas of `page` (the page itself when it scrolls) that are not at their top.
    const auto scrolledAreas = [](QWidget* page) {
        QStringList scrolled;
        auto areas = page->findChildren<QScrollArea*>();
        if (auto* self = qobject_cast<QScrollArea*>(page)) areas.prepend(self);
        for (auto* area : areas) {
            auto* bar = area->verticalScrollBar();
            if (area->isVisibleTo(page) && bar->value() != bar->minimum())
                scrolled << QStringLiteral("%1 at %2 of %3..%4")
                                .arg(area->objectName(), QString::number(bar->value()), QString::number(bar->minimum()),
                                     QString::number(bar->maximum()));
        }
        return scrolled;
    };
    const auto checkOpened = [&](Category category) {
        QDialog* sheet = view->settingsSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(sheet->isVisible());
        settleLayouts();
        auto* hubView = sheet->findChild<StudioSettingsHubView*>();
        ASSERT_NE(hubView, nullptr);
        ASSERT_EQ(hubView->currentPage(), hubView->page(category));
        EXPECT_EQ(scrolledAreas(hubView->currentPage()), QStringList());
        EXPECT_EQ(view->layoutView()->stage()->pageWidget(), behind.data());
        EXPECT_TRUE(behind && behind->isVisible());
        EXPECT_EQ(litTabs(), litBefore);
    };
    struct Opening {
        const char* name;
        std::function<void(Category)> open;
    };
    const Opening openings[] = {
        {"menu item", [&](Category) { menuItem->trigger(); }},
        {"shortcut",
         [&](Category) {
             frame.host->activateWindow();
             settle();
             QTest::keyClick(frame.host.get(), Qt::Key_Comma, Qt::ControlModifier);
         }},
        {"top bar button", [&](Category) { click(*view, QStringLiteral("tavrix.settings.open")); }},
        // The quick command palette closes first; the sheet opens a turn later.
        {"quick command row",
         [&](Category) {
             store->navigation().setQuickCommandPaletteVisible(true);
             settle();
             ASSERT_NE(view->paletteSheet(), nullptr);
             click(*view->paletteSheet(), QString::fromLatin1(TavrixQuickCommandPaletteView::commandIdentifierPrefix) +
                                              QStringLiteral("settings"));
         }},
        {"quick command typed",
         [&](Category) {
             store->navigation().setQuickCommandPaletteVisible(true);
             settle();
             ASSERT_NE(view->paletteSheet(), nullptr);
             auto* palette = view->paletteSheet()->findChild<TavrixQuickCommandPaletteView*>();
             ASSERT_NE(palette, nullptr);
             palette->input()->setText(QStringLiteral("설정"));
             QTest::keyClick(palette->input(), Qt::Key_Return);
         }},
        {"request naming the page",
         [&](Category category) {
             const auto index =
                 static_cast<std::size_t>(std::find(TavrixSettingsHubManager::allCategories.begin(),
                                                    TavrixSettingsHubManager::allCategories.end(), category) -
                                          TavrixSettingsHubManager::allCategories.begin());
             router.submit(TavrixIntentRequest{static_cast<TavrixIntentSettingsCategory>(index)});
         }},
    };
    for (const Opening& opening : openings) {
        for (const Category category : TavrixSettingsHubManager::allCategories) {
            SCOPED_TRACE(std::string(opening.name) + " on " + std::string(rawValue(category)));
            hub().setSelectedCategory(category);
            opening.open(category);
            settle();
            checkOpened(category);
            // Scrolled down as far as it goes before the sheet closes: the next opening starts anew.
            if (QDialog* sheet = view->settingsSheet()) {
                for (auto* area : sheet->findChildren<QScrollArea*>())
                    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
                sheet->reject();
                settle();
            }
            EXPECT_EQ(view->settingsSheet(), nullptr);
        }
    }
    // Within one sheet: each page built, scrolled to its foot and left, is at its top when its row
    // is chosen again.
    click(*view, QStringLiteral("tavrix.settings.open"));
    QDialog* sheet = view->settingsSheet();
    ASSERT_NE(sheet, nullptr);
    for (int round = 0; round < 2; ++round) {
        for (const Category category : TavrixSettingsHubManager::allCategories) {
            SCOPED_TRACE(std::string(round == 0 ? "first showing of " : "again on ") + std::string(rawValue(category)));
            // Its row, or (the raw file page, which no row lists) the hub's selection.
            const QString row = QStringLiteral("settings.category.") + viewText(caseName(category));
            if (named<QAbstractButton>(*sheet, row)) {
                click(*sheet, row);
            } else {
                hub().setSelectedCategory(category);
            }
            checkOpened(category);
            for (auto* area : sheet->findChildren<QScrollArea*>()) {
                if (area->objectName() != QStringLiteral("settings.navigation.scroll"))
                    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            }
        }
    }
    sheet->reject();
    settle();
    view->setParent(nullptr);
}

} // namespace
} // namespace tavrix::StudioPlacesTests

namespace tavrix::StudioPlacesTests {
namespace {

// Waits until the shared hub has applied the result of `name`.
bool finishHubOperation(const QString& name) {
    QSignalSpy finished(&TavrixSettingsHubManager::shared(), &TavrixSettingsHubManager::operationFinished);
    qsizetype seen = 0;
    while (finished.wait(5000)) {
        for (; seen < finished.size(); ++seen) {
            if (finished.at(seen).front().toString() == name) return true;
        }
    }
    return false;
}

// Whether the application was asked to quit (its Quit event), seen before the event loop ends.
class QuitSeen final : public QObject {
  public:
    QuitSeen() { QCoreApplication::instance()->installEventFilter(this); }
    bool seen = false;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) seen = true;
        return false;
    }
};

// Ctrl+Q with an unsaved value in the settings sheet asks first; "저장하지 않음" and "저장" then
// go on with the quit (the event loop ends, the value put back or saved), "취소" keeps the
// application running with the sheet and its value as they were.
TEST_F(StudioPlacesTest, QuitWithUnsavedSettingsGoesOnOnceAnswered) {
    auto store = makeStore();
    auto frame = windowWithMenus(*store);
    auto& view = frame.view;
    struct Row {
        const char* answer;
        bool quits;
        bool kept; // the changed value is what the file holds afterwards
    };
    const bool stored = hub().failClosedInvariantsEnabled();
    for (const Row& row : {Row{"취소", false, false}, Row{"저장하지 않음", true, false}, Row{"저장", true, true}}) {
        SCOPED_TRACE(row.answer);
        frame.host->resize(1280, 800);
        frame.host->show();
        settle();
        click(*view, QStringLiteral("tavrix.settings.open"));
        hub().setSelectedCategory(Category::governance);
        settle();
        QPointer<QDialog> sheet = view->settingsSheet();
        ASSERT_NE(sheet.data(), nullptr);
        hub().setFailClosedInvariantsEnabled(!stored);
        QuitSeen quit;
        int aboutToQuit = 0;
        const auto connection =
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [&aboutToQuit] { ++aboutToQuit; });
        bool asked = false;
        QTimer::singleShot(0, sheet, [&] {
            sheet->activateWindow();
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClick(focus && focus->window() == sheet ? focus : sheet.data(), Qt::Key_Q, Qt::ControlModifier);
            // Behind the quit item, which the key reaches one turn later.
            QTimer::singleShot(0, qApp, [&] {
                QMessageBox* box = nullptr;
                for (QWidget* widget : QApplication::allWidgets()) {
                    if (widget->objectName() == StudioSettingsHubView::unsavedConfirmIdentifier && widget->isVisible())
                        box = qobject_cast<QMessageBox*>(widget);
                }
                asked = box != nullptr;
                if (!box) return QCoreApplication::exit(3);
                quit.seen = false; // the quit that asked stopped at the question
                for (auto* button : box->buttons()) {
                    if (button->text() == QString::fromUtf8(row.answer)) button->click();
                }
                // Two turns later, after the answer's own queued step: still running unless it quit.
                QTimer::singleShot(0, qApp, [&] {
                    QTimer::singleShot(0, qApp, [&] {
                        if (!quit.seen) QCoreApplication::exit(7);
                    });
                });
            });
        });
        const int status = QApplication::exec();
        QObject::disconnect(connection);
        EXPECT_TRUE(asked);
        EXPECT_EQ(status, row.quits ? 0 : 7);
        if (row.quits) {
            EXPECT_EQ(aboutToQuit, 1);
            EXPECT_TRUE(!sheet || !sheet->isVisible());
        } else {
            EXPECT_TRUE(sheet && sheet->isVisible()) << "취소 keeps the sheet";
            EXPECT_EQ(hub().failClosedInvariantsEnabled(), !stored);
            hub().revertTavrixModelSettings();
            sheet->reject();
        }
        // Whether the file holds the change: the hub reads it again.
        hub().loadTavrixModelSettings();
        ASSERT_TRUE(finishHubOperation("loadTavrixModelSettings"));
        EXPECT_EQ(hub().failClosedInvariantsEnabled(), row.kept ? !stored : stored);
    }
    // The file as it was.
    hub().setFailClosedInvariantsEnabled(stored);
    hub().saveTavrixModelSettings();
    ASSERT_TRUE(finishHubOperation("saveTavrixModelSettings"));
    view->setParent(nullptr);
}

} // namespace
} // namespace tavrix::StudioPlacesTests

namespace tavrix::StudioPlacesTests {
namespace {

// One colour a shown part has after a theme switch, and the colour the new theme gives it.
struct ThemedColour {
    std::string what;
    QColor shown;
    QColor wanted;
};

// The colour a widget's style sheet gives its text ("color: #rrggbb"), or an invalid colour.
QColor styleSheetColour(const QWidget& widget) {
    static const QRegularExpression colour(QStringLiteral("(?:^|[;{\\s])color:\\s*(#[0-9a-fA-F]{6,8})"));
    const auto match = colour.match(widget.styleSheet());
    return match.hasMatch() ? QColor(match.captured(1)) : QColor();
}

// A theme switched while these parts are shown repaints each in the new theme, from light to dark
// and from dark to light: the performance page's status line (in the open settings sheet), the
// conversation's tool strip behind that sheet, and in the evidence window the registry's note and
// the contract panel's buttons.
TEST_F(StudioPlacesTest, ShownPartsTakeALiveThemeSwitchBothWays) {
    auto& themes = TavrixThemeManager::shared();
    const TavrixTheme before = themes.currentTheme();
    namespace Palette = TavrixDesign::Palette;
    struct Row {
        const char* name;
        std::function<std::vector<ThemedColour>(TavrixStudioMainView&, QDialog& evidence)> read;
    };
    const Row rows[] = {
        {"performance page status line",
         [](TavrixStudioMainView& view, QDialog&) {
             auto* line =
                 named(*view.settingsSheet(), QStringLiteral("settings.systemPerformance.tavrixModelSettingsFeedback"));
             if (!line) return std::vector<ThemedColour>{{"the line", QColor(), Palette::textSecondary()}};
             return std::vector<ThemedColour>{
                 {"text", line->palette().color(QPalette::WindowText), Palette::textSecondary()}};
         }},
        {"conversation tool strip",
         [](TavrixStudioMainView& view, QDialog&) {
             QWidget* page = view.layoutView()->stage()->pageWidget();
             auto* band = page ? named(*page, QString::fromLatin1(StudioContextAnchorBar::identifier)) : nullptr;
             auto* route =
                 page ? named(*page, QString::fromLatin1(StudioContextAnchorBar::routeIndicatorIdentifier)) : nullptr;
             if (!band || !route) return std::vector<ThemedColour>{{"the strip", QColor(), Palette::rootBackground()}};
             QColor ground = view.palette().color(QPalette::Window);
             ground.setAlphaF(0.6F);
             return std::vector<ThemedColour>{{"ground", band->palette().color(QPalette::Window), ground},
                                              {"route", styleSheetColour(*route), Palette::textSecondary()}};
         }},
        {"evidence window note and buttons",
         [](TavrixStudioMainView&, QDialog& evidence) {
             std::vector<ThemedColour> colours;
             for (auto* label : evidence.findChildren<QLabel*>()) {
                 if (label->text() == QString::fromUtf8(NativeProductPortEvidenceReader::claimBoundary.data(),
                                                        static_cast<qsizetype>(
                                                            NativeProductPortEvidenceReader::claimBoundary.size())) ||
                     label->objectName() == QStringLiteral("product-ports.unavailable"))
                     colours.push_back(
                         {"registry note", label->palette().color(QPalette::WindowText), Palette::textSecondary()});
             }
             if (colours.empty()) colours.push_back({"registry note", QColor(), Palette::textSecondary()});
             for (const char* name : {"contract-evidence.check", "contract-evidence.report-without-readback"}) {
                 auto* button = named(evidence, QString::fromLatin1(name));
                 colours.push_back({name, button ? button->palette().color(QPalette::Button) : QColor(),
                                    QApplication::palette().color(QPalette::Button)});
             }
             return colours;
         }},
    };
    for (const auto& [from, to] :
         {std::pair{TavrixTheme::editorial, TavrixTheme::dark}, std::pair{TavrixTheme::dark, TavrixTheme::editorial}}) {
        SCOPED_TRACE(std::string(TavrixThemes::rawValue(from)) + " to " + std::string(TavrixThemes::rawValue(to)));
        themes.setCurrentTheme(from);
        settle();
        auto store = makeStore();
        MenuWindow frame;
        auto* column = new QVBoxLayout(frame.host.get());
        frame.bar = new QMenuBar(frame.host.get());
        column->setMenuBar(frame.bar);
        frame.view = std::make_unique<TavrixStudioMainView>(*store, runtime, themes,
                                                            TavrixStudioMainView::Services{&engine, &router, &motion});
        StudioSettingsHubView::Options pages;
        pages.backgroundManager = &processes;
        frame.view->setSettingsPages(std::move(pages));
        frame.view->setParent(frame.host.get());
        column->addWidget(frame.view.get());
        TavrixWorkspaceCommands::install(*frame.bar, *store);
        frame.host->resize(1280, 800);
        frame.host->show();
        store->navigation().navigate(StudioViewMode::dispatch);
        settle();
        StudioPageWindows::open(StudioPageWindows::Page::evidence, frame.host.get());
        settle();
        QPointer<QDialog> evidence = window(StudioPageWindows::Page::evidence);
        ASSERT_NE(evidence.data(), nullptr);
        // The registry panel comes from a worker.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return evidence->findChild<QWidget*>(QStringLiteral("product-ports.registry")); }));
        click(*frame.view, QStringLiteral("tavrix.settings.open"));
        hub().setSelectedCategory(Category::systemPerformance);
        settle();
        ASSERT_NE(frame.view->settingsSheet(), nullptr);
        themes.setCurrentTheme(to);
        // The pages made anew take two turns.
        for (int turn = 0; turn < 3; ++turn)
            settle();
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            for (const ThemedColour& colour : row.read(*frame.view, *evidence)) {
                EXPECT_TRUE(colour.shown.isValid()) << colour.what;
                EXPECT_EQ(colour.shown.name(QColor::HexArgb).toStdString(),
                          colour.wanted.name(QColor::HexArgb).toStdString())
                    << colour.what;
            }
        }
        frame.view->settingsSheet()->reject();
        delete evidence.data();
        settle();
        frame.view->setParent(nullptr);
    }
    themes.setCurrentTheme(before);
    settle();
}

} // namespace
} // namespace tavrix::StudioPlacesTests

namespace tavrix::StudioPlacesTests {
namespace {

// Every window the "이동" menu, the view menu and the top bar open lies inside the Studio's window,
// at a roomy size and at its least size, as large as its page asks where the window has room, and
// comes back so on a second opening; the pattern template form scrolls in the whole height of its
// window, down to the window's bottom margin.
TEST_F(StudioPlacesTest, WindowsOpenInsideTheWindowAtEverySize) {
    using Page = StudioPageWindows::Page;
    auto store = makeStore();
    auto frame = windowWithMenus(*store);
    auto& view = frame.view;
    // As the application's window holds the Studio: the menus, then the Studio, no margin.
    frame.host->layout()->setContentsMargins(0, 0, 0, 0);
    frame.host->show();
    settle();
    QMenu* navigation = frame.bar->findChild<QMenu*>(QStringLiteral("tavrix.menu.navigation"));
    ASSERT_NE(navigation, nullptr);
    const auto fromMenu = [&](Page page) -> QWidget* {
        for (auto* action : navigation->actions()) {
            if (action->text() == StudioPageWindows::title(page) + QStringLiteral("…")) action->trigger();
        }
        settle();
        return window(page);
    };
    struct Opening {
        const char* name;
        QSize asks; // the size the window asks for where there is room
        std::function<QWidget*()> open;
    };
    const Opening openings[] = {
        {"patterns", {760, 720}, [&] { return fromMenu(Page::patternAuthoring); }},
        {"dashboard", {980, 720}, [&] { return fromMenu(Page::dashboard); }},
        {"evidence", {760, 620}, [&] { return fromMenu(Page::evidence); }},
        {"visualizations", {980, 680}, [&] { return fromMenu(Page::visualization); }},
        {"spatial view",
         {900, 620},
         [&]() -> QWidget* {
             view->topBar()->presetActions()[0]->trigger();
             settle();
             return window(Page::spatialCanvas);
         }},
        {"action agreements",
         {980, 720},
         [&]() -> QWidget* {
             click(*view, QStringLiteral("action-agreement.open"));
             for (QWidget* widget : QApplication::topLevelWidgets())
                 if (widget->objectName() == QStringLiteral("action-agreement.dialog") && widget->isVisible())
                     return widget;
             return nullptr;
         }},
    };
    const QSize least = frame.host->minimumSizeHint();
    EXPECT_EQ(least.width(), TavrixStudioMainView::minimumWindowWidth);
    EXPECT_EQ(least.height(), TavrixStudioMainView::minimumWindowHeight + frame.bar->sizeHint().height());
    for (const QSize size : {QSize(1400, 900), least}) {
        frame.host->resize(size);
        settle();
        const QRect bounds(frame.host->mapToGlobal(QPoint(0, 0)), frame.host->size());
        for (const Opening& opening : openings) {
            for (int time = 0; time < 2; ++time) {
                SCOPED_TRACE(std::string(opening.name) + " at " + std::to_string(size.width()) + "x" +
                             std::to_string(size.height()) + (time ? " (again)" : ""));
                QPointer<QWidget> shown = opening.open();
                ASSERT_NE(shown.data(), nullptr);
                settle();
                const QRect placed(shown->mapToGlobal(QPoint(0, 0)), shown->size());
                EXPECT_TRUE(bounds.contains(placed))
                    << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height() << " in "
                    << bounds.x() << "," << bounds.y() << " " << bounds.width() << "x" << bounds.height();
                const QSize asked = opening.asks.boundedTo(bounds.size());
                EXPECT_EQ(shown->width(), asked.width());
                EXPECT_EQ(shown->height(), asked.height());
                if (auto* form = shown->findChild<QScrollArea*>(
                        QString::fromLatin1(PatternTemplateAuthoringView::scrollIdentifier))) {
                    const int bottom = form->mapTo(shown, QPoint(0, form->height())).y();
                    EXPECT_EQ(shown->height() - bottom, shown->layout()->contentsMargins().bottom())
                        << "the form ends " << shown->height() - bottom << " px above the window's foot";
                }
                delete shown.data();
                settle();
            }
        }
    }
    view->setParent(nullptr);
}

} // namespace
} // namespace tavrix::StudioPlacesTests

namespace tavrix::StudioPlacesTests {
namespace {

// The texts under `part` of `window` (all of it when no part is given), measured at each place the
// scroll areas of `page` scroll to, in steps of a page: those below 4.5:1, each named once.
std::set<std::string> unreadableAtEveryScroll(QWidget& window, QWidget& page, const QWidget* part = nullptr) {
    std::set<std::string> low;
    const auto measure = [&] {
        for (const auto& text : test::unreadableTexts(window, part))
            low.insert(text);
    };
    measure();
    auto areas = page.findChildren<QScrollArea*>();
    if (auto* self = qobject_cast<QScrollArea*>(&page)) areas.prepend(self);
    for (auto* area : areas) {
        if (!area->isVisibleTo(&window)) continue;
        QScrollBar* bar = area->verticalScrollBar();
        for (int value = bar->minimum() + bar->pageStep(); value < bar->maximum() + bar->pageStep();
             value += bar->pageStep()) {
            bar->setValue(std::min(value, bar->maximum()));
            QCoreApplication::processEvents();
            measure();
        }
        bar->setValue(bar->minimum());
    }
    return low;
}

// A theme switched while the settings sheet is open, from light to dark and back, leaves no page
// in the other theme: every page, those built before the switch and after it, reads at 4.5:1 at
// least wherever it scrolls (labels, buttons and lists measured on the sheet's own picture).
TEST_F(StudioPlacesTest, SettingsPagesReadAfterALiveThemeSwitchBothWays) {
    auto& themes = TavrixThemeManager::shared();
    const TavrixTheme before = themes.currentTheme();
    for (const auto& [from, to] :
         {std::pair{TavrixTheme::editorial, TavrixTheme::dark}, std::pair{TavrixTheme::dark, TavrixTheme::editorial}}) {
        SCOPED_TRACE(std::string(TavrixThemes::rawValue(from)) + " to " + std::string(TavrixThemes::rawValue(to)));
        themes.setCurrentTheme(from);
        settle();
        auto store = makeStore();
        auto frame = windowWithMenus(*store, &themes);
        frame.host->resize(1280, 800);
        frame.host->show();
        settle();
        click(*frame.view, QStringLiteral("tavrix.settings.open"));
        QPointer<QDialog> sheet = frame.view->settingsSheet();
        ASSERT_NE(sheet.data(), nullptr);
        auto* hubView = sheet->findChild<StudioSettingsHubView*>();
        ASSERT_NE(hubView, nullptr);
        // Half the pages built in the first theme, the others after the switch; the pattern
        // template window open beside the sheet all along.
        const auto& categories = TavrixSettingsHubManager::allCategories;
        for (std::size_t at = 0; at < categories.size(); at += 2) {
            hub().setSelectedCategory(categories[at]);
            settle();
        }
        StudioPageWindows::open(StudioPageWindows::Page::patternAuthoring, frame.host.get());
        settle();
        QPointer<QDialog> patterns = window(StudioPageWindows::Page::patternAuthoring);
        ASSERT_NE(patterns.data(), nullptr);
        themes.setCurrentTheme(to);
        for (int turn = 0; turn < 3; ++turn)
            settle();
        {
            SCOPED_TRACE("the pattern template window");
            const auto low = unreadableAtEveryScroll(*patterns, *patterns);
            EXPECT_TRUE(low.empty()) << ::testing::PrintToString(low);
            delete patterns.data();
            settle();
        }
        for (const Category category : categories) {
            SCOPED_TRACE(std::string(rawValue(category)));
            hub().setSelectedCategory(category);
            settle();
            QWidget* page = hubView->currentPage();
            ASSERT_NE(page, nullptr);
            const auto low = unreadableAtEveryScroll(*sheet, *page);
            EXPECT_TRUE(low.empty()) << ::testing::PrintToString(low);
        }
        sheet->reject();
        settle();
        frame.view->setParent(nullptr);
    }
    themes.setCurrentTheme(before);
    settle();
}

} // namespace
} // namespace tavrix::StudioPlacesTests

namespace tavrix::StudioPlacesTests {
namespace {

// The warnings, captions and chips that read faintly before, in the light and the dark theme at
// 1280x800, measured on the window's picture: the orange lines under the composer (a save that
// failed, a draft that cannot be sent), the tool strip's chips, the dictionary's five lenses
// with their captions and subtitles, and the raw file editor's read-only note.
TEST_F(StudioPlacesTest, WarningsCaptionsAndChipsReadInBothThemes) {
    auto& themes = TavrixThemeManager::shared();
    const TavrixTheme before = themes.currentTheme();
    auto candidate = test::dictionaryEntry("candidate.lens", "lens term", {"lens alias"});
    candidate["status"] = "candidate";
    const std::filesystem::path ledger = AgentDictionaryStore::defaultLedgerLocation();
    test::makeDirectory(ledger.parent_path());
    test::writeJSON(ledger, test::ledgerDocument({candidate},
                                                 AgentDictionaryStore(std::nullopt, std::nullopt).canonical().version));
    // The text `name` under `root`, measured in `window`'s picture: shown, and at 4.5:1 at least.
    const auto readable = [](QWidget& window, const QWidget& root, const QString& name) {
        auto* widget = root.findChild<QWidget*>(name);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        ASSERT_TRUE(widget->isVisibleTo(&window)) << name.toStdString();
        const auto low = test::unreadableTexts(window, widget);
        EXPECT_TRUE(low.empty()) << ::testing::PrintToString(low);
        const auto measured = test::measureTexts(window, widget);
        ASSERT_FALSE(measured.empty()) << name.toStdString() << " draws no text";
    };
    for (const TavrixTheme shade : {TavrixTheme::editorial, TavrixTheme::dark}) {
        SCOPED_TRACE(std::string(TavrixThemes::rawValue(shade)));
        themes.setCurrentTheme(shade);
        settle();
        {
            SCOPED_TRACE("a save that failed, and the tool strip");
            auto store = storeWithSessionIssue();
            auto frame = windowWithMenus(*store, &themes);
            frame.host->resize(1280, 800);
            frame.host->show();
            store->navigation().navigate(StudioViewMode::dispatch);
            settle();
            readable(*frame.host, *frame.view, QStringLiteral("tavrix.studio.execution.status"));
            for (const char* chip : {"orient", "skills", "papers"})
                readable(*frame.host, *frame.view, QStringLiteral("tavrix.studio.anchor.") + QString::fromLatin1(chip));
            frame.view->setParent(nullptr);
        }
        {
            SCOPED_TRACE("a draft that cannot be sent");
            auto store = makeStore();
            auto frame = windowWithMenus(*store, &themes);
            frame.host->resize(1280, 800);
            frame.host->show();
            store->navigation().navigate(StudioViewMode::dispatch);
            settle();
            store->conversations().setComposerDraft("hello");
            settle();
            auto* line = named<QLabel>(*frame.view, QStringLiteral("tavrix.studio.execution.status"));
            ASSERT_NE(line, nullptr);
            EXPECT_TRUE(line->text().startsWith(QString::fromUtf8(StudioDispatchComposer::sendBlockedPrefix)))
                << line->text().toStdString();
            readable(*frame.host, *frame.view, QStringLiteral("tavrix.studio.execution.status"));

            SCOPED_TRACE("the dictionary's lenses");
            store->navigation().navigate(StudioSubScene::knowledgeCodify);
            settle();
            auto* dictionary = frame.view->findChild<StudioAgentDictionaryView*>();
            ASSERT_NE(dictionary, nullptr);
            ASSERT_TRUE(test::settleUntil([&] { return !dictionary->model().isBusy(); }, std::chrono::seconds(20)));
            dictionary->model().setSelectedEntryId(std::string("candidate.lens"));
            ASSERT_TRUE(test::settleUntil([&] { return !dictionary->model().isBusy(); }, std::chrono::seconds(20)));
            settle();
            QWidget* detail =
                dictionary->findChild<QWidget*>(QString::fromLatin1(StudioAgentDictionaryView::detailIdentifier));
            ASSERT_NE(detail, nullptr);
            const auto low = unreadableAtEveryScroll(*frame.host, *dictionary, dictionary);
            EXPECT_TRUE(low.empty()) << ::testing::PrintToString(low);
            int lenses = 0;
            for (const auto& text : test::measureTexts(*frame.host, detail))
                lenses += text.what.find("(What)") != std::string::npos ? 1 : 0;
            EXPECT_GE(lenses, 1) << "the first lens's caption is measured";

            SCOPED_TRACE("the raw file editor's note");
            click(*frame.view, QStringLiteral("tavrix.settings.open"));
            hub().setSelectedCategory(Category::physicalFiles);
            settle();
            QDialog* sheet = frame.view->settingsSheet();
            ASSERT_NE(sheet, nullptr);
            readable(*sheet, *sheet, QStringLiteral("settings.physicalFiles.readOnlyNote"));
            sheet->reject();
            settle();
            frame.view->setParent(nullptr);
        }
    }
    themes.setCurrentTheme(before);
    settle();
}

} // namespace
} // namespace tavrix::StudioPlacesTests
