// The Studio window as a whole: layout presets and the page table of the main stage, the audit
// page, the top bar and its view menu, the panels and sheets that follow the store's flags, the
// theme, the intent navigation and the SDK re-check on entering the orient screen. Reduce Motion
// is on unless a test says otherwise, so panels come and go at once.
#include "app/archive/ArchiveListModel.hpp"
#include "app/archive/StudioLedgerHubView.hpp"
#include "app/archive/StudioSkillVaultView.hpp"
#include "app/design/AccessibleActionButton.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixMotion.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/hosts/StudioHostIntegrationView.hpp"
#include "app/hosts/StudioPolicyInitializationController.hpp"
#include "app/intents/TavrixAppIntentRouter.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioPathLabel.hpp"
#include "app/kit/StudioViewPlaceholder.hpp"
#include "app/orient/StudioOrientView.hpp"
#include "app/pipeline/StudioPipelineCanvasView.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"
#include "app/shell/TavrixPrimaryWindow.hpp"
#include "app/shell/TavrixWorkspaceCommands.hpp"
#include "app/store/CognitiveLayoutPreset.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/studio/connection/StudioAIConnectionChooser.hpp"
#include "app/studio/connection/StudioCLIServiceSettings.hpp"
#include "app/studio/connection/StudioModelRoutePicker.hpp"
#include "app/studio/conversation/StudioContextAnchorBar.hpp"
#include "app/studio/conversation/StudioConversationArea.hpp"
#include "app/studio/conversation/StudioDeliberationView.hpp"
#include "app/studio/conversation/StudioDispatchComposer.hpp"
#include "app/studio/conversation/StudioDispatchView.hpp"
#include "app/studio/conversation/StudioExecutionApprovalView.hpp"
#include "app/studio/conversation/StudioTurnListView.hpp"
#include "app/studio/frame/CognitiveDecisionLayoutView.hpp"
#include "app/studio/frame/ForensicAuditStageCanvas.hpp"
#include "app/studio/frame/StudioLeftRailView.hpp"
#include "app/studio/frame/StudioTopBarView.hpp"
#include "app/studio/frame/TavrixQuickCommandPaletteView.hpp"
#include "app/studio/frame/TavrixStudioMainView.hpp"
#include "app/studio/inspector/StudioInspectorView.hpp"
#include "app/support/CutRows.hpp"
#include "app/support/CutTexts.hpp"
#include "app/support/RecordingConversationModel.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "runtime/host/NativeHostIntegration.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDBusVariant>
#include <QDialog>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>
#include <functional>
#include <set>
#include <tuple>

namespace tavrix::TavrixStudioMainViewTests {
namespace {

// True for a widget inside one of the compass's decision rows.
bool showsDecisionRecord(const QWidget* widget) {
    for (; widget != nullptr; widget = widget->parentWidget()) {
        if (widget->objectName().startsWith(QStringLiteral("tavrix.orient.timeline.record."))) return true;
    }
    return false;
}

using Preset = CognitiveLayoutPreset;
using Page = StudioStagePage;

class TavrixStudioMainViewTest : public test::StudioViewTest {
  protected:
    void SetUp() override {
        motion.setReduceMotion(true);
        // The performance page's rows, the same on every machine: two watched processes, one
        // with a name too long for its card, one with a command longer than its tool tip holds.
        std::string command = "bash -c exec python3 -I -S -B -c";
        while (command.size() < 6000)
            command += " import-hashlib-os-re-sys-tempfile";
        std::filesystem::create_directories(processListing.parent_path());
        test::writeFile(processListing,
                        "#!/bin/sh\necho '  PID  PPID %CPU %MEM   RSS STAT COMMAND'\n"
                        "echo '4100 1 0.5 0.1 10240 S "
                        "/usr/local/bin/a-node-server-name-long-enough-to-be-cut-on-its-card --serve'\n"
                        "echo '4101 1 0.0 0.1 20480 S " +
                            command + "'\n",
                        0700);
    }

    std::unique_ptr<TavrixStudioMainView> makeView(TavrixStudioStore& store) {
        auto view = std::make_unique<TavrixStudioMainView>(store, runtime, theme,
                                                           TavrixStudioMainView::Services{&engine, &router, &motion});
        StudioSettingsHubView::Options pages;
        pages.backgroundManager = &processes;
        view->setSettingsPages(std::move(pages));
        return view;
    }
    const std::filesystem::path processListing = sandbox.work() / "bin" / "ps";
    TavrixBackgroundProcessManager processes{test::listedBackgroundProcesses(processListing)};
    NativeAppRuntimeController::Steps steps() {
        NativeAppRuntimeController::Steps made;
        made.fetchSDKStatus = [this](NativeAppRuntimeController::SDKStatusDone done) {
            heldSDK.push_back(std::move(done));
        };
        return made;
    }
    // Lets the queued follow-ups of a change land, and what was dropped go.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    static QString centralName(const TavrixStudioMainView& view) { return view.layoutView()->objectName(); }
    // The texts of the not-ready placeholders under `root`.
    static QStringList placeholderTitles(const QWidget& root) {
        QStringList titles;
        for (auto* placeholder : root.findChildren<StudioViewPlaceholder*>())
            titles << placeholder->title();
        return titles;
    }

    std::vector<NativeAppRuntimeController::SDKStatusDone> heldSDK;
    NativeAppRuntimeController runtime{steps(), ShellBootstrapState::ready};
    TavrixThemeManager theme{defaults};
    TavrixConnotationEngine engine;
    TavrixAppIntentRouter router{[] {}};
    TavrixMotion motion;
};

// --- layout presets ---------------------------------------------------------------------------------

TEST(CognitiveLayoutPresetTest, RawValuesNamesAndOrder) {
    struct Row {
        const char* raw;
        Preset preset;
        const char* displayName;
    };
    const Row rows[] = {
        {"spatial_canvas", Preset::spatialCanvas, "공간 보기"},
        {"deliberation_studio", Preset::deliberationStudio, "숙의"},
        {"bifurcated_decision", Preset::bifurcatedDecision, "의사결정"},
        {"knowledge_atelier", Preset::knowledgeAtelier, "지식 탐색"},
        {"forensic_ledger", Preset::forensicLedger, "감사"},
        {"compact_status", Preset::compactStatus, "요약"},
    };
    ASSERT_EQ(CognitiveLayoutPresets::allCases.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].raw);
        EXPECT_EQ(CognitiveLayoutPresets::allCases[i], rows[i].preset);
        EXPECT_EQ(CognitiveLayoutPresets::fromRaw(rows[i].raw), rows[i].preset);
        EXPECT_EQ(CognitiveLayoutPresets::rawValue(rows[i].preset), rows[i].raw);
        EXPECT_EQ(CognitiveLayoutPresets::displayName(rows[i].preset), rows[i].displayName);
    }
    EXPECT_EQ(CognitiveLayoutPresets::primaryVerb(Preset::spatialCanvas), "표상·조율하다 (Map/Orchestrate)");
    EXPECT_EQ(CognitiveLayoutPresets::icon(Preset::forensicLedger), "lock.shield");
    for (const char* refused : {"Spatial_canvas", "", "compact_status ", "COMPACT_STATUS"})
        EXPECT_EQ(CognitiveLayoutPresets::fromRaw(refused), std::nullopt) << '"' << refused << '"';
}

// The page follows screen and preset only.
TEST(CognitiveLayoutPresetTest, StagePageTable) {
    using Mode = StudioViewMode;
    for (const auto preset : CognitiveLayoutPresets::allCases) {
        SCOPED_TRACE(std::string(CognitiveLayoutPresets::rawValue(preset)));
        EXPECT_EQ(studioStagePage(Mode::dispatch, preset),
                  preset == Preset::deliberationStudio ? Page::deliberation : Page::dispatch);
        EXPECT_EQ(studioStagePage(Mode::orient, preset), Page::orient);
        EXPECT_EQ(studioStagePage(Mode::pipeline, preset), Page::pipeline);
        EXPECT_EQ(studioStagePage(Mode::knowledge, preset),
                  preset == Preset::forensicLedger ? Page::audit : Page::archive);
        EXPECT_EQ(studioStagePage(Mode::settings, preset), Page::settingsTransition);
    }
}

// --- main view: regions -------------------------------------------------------------------------------

// In the workspace window, at its first size and at its least size, every button of the
// conversation page (with the approval band up), the deliberation page, the compass and the skill
// vault lies whole inside the window and inside each of its containers short of a scrolling
// viewport; the least size holds the Studio's own minimum, so the composer's 보내기 and route
// button stay whole.
TEST_F(TavrixStudioMainViewTest, EveryButtonWholeAtFirstAndLeastSize) {
    auto store = makeStore();
    TavrixStudioMainView* view = nullptr;
    TavrixPrimaryWindow window(
        QString::fromLatin1(TavrixPrimaryWindow::primaryIdentifier), [] {},
        [this, &store, &view]() -> QWidget* { return view = makeView(*store).release(); });
    window.show();
    settle();
    ASSERT_NE(view, nullptr);
    EXPECT_GE(window.minimumSize().width(), TavrixStudioMainView::minimumWindowWidth);
    EXPECT_GE(window.minimumSize().height(), TavrixStudioMainView::minimumWindowHeight);
    TavrixStudioStore::StudioExecutionApproval approval{"task-a", "p", "codex",
                                                        test::sampleApproval("ap-1", "p", "p").scope};
    approval.id = "ap-1";
    approval.requestText = QString(QStringLiteral("긴 요청 줄\n")).repeated(40).toStdString();

    struct Shown {
        const char* label;
        Preset preset;
        bool approval;
    };
    const Shown pages[] = {{"conversation with the approval band", Preset::bifurcatedDecision, true},
                           {"deliberation", Preset::deliberationStudio, false},
                           {"compass", Preset::compactStatus, false},
                           {"skill vault", Preset::knowledgeAtelier, false}};
    for (const QSize size : {QSize(TavrixPrimaryWindow::idealWidth, TavrixPrimaryWindow::idealHeight), QSize(1, 1)}) {
        window.resize(size);
        settle();
        SCOPED_TRACE(std::to_string(window.width()) + "x" + std::to_string(window.height()));
        EXPECT_EQ(window.size(), size.expandedTo(window.minimumSize()));
        for (const auto& page : pages) {
            SCOPED_TRACE(page.label);
            store->execution().setPendingExecutionApproval(std::nullopt);
            settle();
            store->navigation().selectLayoutPreset(page.preset);
            settle();
            if (page.approval) {
                store->execution().setPendingExecutionApproval(approval);
                settle();
            }
            EXPECT_LE(view->width(), window.width());
            EXPECT_LE(view->height(), window.height());
            const auto clipped = test::clippedButtons(window);
            EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped);
            // The deliberation page's command pills keep their full width (the row scrolls).
            if (page.preset == Preset::deliberationStudio) {
                int pills = 0;
                for (auto* pill : window.findChildren<QAbstractButton*>()) {
                    if (!pill->objectName().startsWith(
                            QString::fromLatin1(StudioDeliberationView::pillIdentifierPrefix)))
                        continue;
                    ++pills;
                    EXPECT_GE(pill->width(), pill->sizeHint().width()) << pill->objectName().toStdString();
                }
                EXPECT_EQ(pills, 6);
            }
            if (page.preset == Preset::bifurcatedDecision) {
                for (const char* name : {StudioDispatchComposer::sendIdentifier, StudioModelRoutePicker::identifier}) {
                    auto* button = window.findChild<QAbstractButton*>(QString::fromLatin1(name));
                    ASSERT_NE(button, nullptr) << name;
                    EXPECT_TRUE(button->isVisibleTo(&window)) << name;
                }
                auto* composer =
                    window.findChild<QWidget*>(QString::fromLatin1(StudioDispatchComposer::composerIdentifier));
                ASSERT_NE(composer, nullptr);
                EXPECT_GE(composer->height(), composer->sizeHint().height());
            }
        }
    }
    store->execution().setPendingExecutionApproval(std::nullopt);
    settle();
}

// In the workspace window at 1280x800 with a command-line run waiting for approval, a long
// request and an attached skill, every value of the scope grid (folder, mode, time limit, size,
// digest and the rest) lies whole inside the window and inside every container up to it,
// scrolling viewports included, with the band unscrolled: nothing is scrolled to read it, and
// each value is as tall as its wrapped text, so none is cut inside itself.
TEST_F(TavrixStudioMainViewTest, ApprovalScopeReadableWithoutScrollingAtFirstSize) {
    auto store = makeStore();
    TavrixStudioMainView* view = nullptr;
    TavrixPrimaryWindow window(
        QString::fromLatin1(TavrixPrimaryWindow::primaryIdentifier), [] {},
        [this, &store, &view]() -> QWidget* { return view = makeView(*store).release(); });
    window.show();
    window.resize(1280, 800);
    settle();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(window.size(), QSize(1280, 800));
    store->navigation().selectLayoutPreset(Preset::bifurcatedDecision);
    settle();
    const std::string request = QString(QStringLiteral("긴 요청 줄\n")).repeated(40).toStdString();
    TavrixStudioStore::StudioExecutionApproval approval{"task-a", request, "codex",
                                                        test::sampleApproval("ap-1", request, request).scope};
    approval.id = "ap-1";
    approval.requestText = request;
    approval.scope->workingDirectory = "/home/person/projects/tavrix-workspace/service";
    approval.scope->authorityMode = NativeTaskExecutionAuthorityMode::readOnly;
    approval.skillSelection = test::sampleSkill();
    store->execution().setPendingExecutionApproval(approval);
    settle();

    auto* scope = window.findChild<QWidget*>(QString::fromLatin1(StudioExecutionApprovalView::scopeIdentifier));
    ASSERT_NE(scope, nullptr);
    const auto values = scope->findChildren<StudioViewKit::WrappingText*>();
    ASSERT_EQ(values.size(), 7);
    std::set<QString> shown;
    for (const auto* value : values) {
        SCOPED_TRACE(value->text().toStdString());
        shown.insert(value->text());
        ASSERT_TRUE(value->isVisibleTo(&window));
        ASSERT_FALSE(value->size().isEmpty());
        EXPECT_GE(value->height(), value->heightForWidth(value->width()));
        for (const QWidget* holder = value->parentWidget(); holder != nullptr; holder = holder->parentWidget()) {
            const QRect at(value->mapTo(holder, QPoint(0, 0)), value->size());
            EXPECT_TRUE(holder->rect().contains(at))
                << "cut by " << holder->metaObject()->className() << " " << holder->objectName().toStdString();
            if (const auto* area = qobject_cast<const QAbstractScrollArea*>(holder)) {
                EXPECT_EQ(area->verticalScrollBar()->value(), 0) << holder->objectName().toStdString();
            }
            if (holder == &window) break;
        }
    }
    for (const QString& expected : {QStringLiteral("codex"), QStringLiteral("task-1"), QStringLiteral("3600초"),
                                    QStringLiteral("/home/person/projects/tavrix-workspace/service"),
                                    QString::fromStdString(sha256Hex(std::string_view(request))),
                                    QString::number(request.size()) + QStringLiteral(" bytes")}) {
        EXPECT_EQ(shown.count(expected), 1U) << expected.toStdString();
    }
    EXPECT_EQ(shown.size(), 7U);
    store->execution().setPendingExecutionApproval(std::nullopt);
    settle();
}

// With both side panels open, at the first size and at the least size, in the light and the
// dark theme, no one-line label and no tab of the knowledge archive shows its text cut.
TEST_F(TavrixStudioMainViewTest, ArchiveCutsNoTextWithBothPanelsInBothThemes) {
    auto& themes = TavrixThemeManager::shared();
    const TavrixTheme before = themes.currentTheme();
    for (const TavrixTheme shade : {TavrixTheme::editorial, TavrixTheme::dark}) {
        SCOPED_TRACE(TavrixThemes::rawValue(shade));
        themes.setCurrentTheme(shade);
        auto store = makeStore();
        TavrixStudioMainView* view = nullptr;
        TavrixPrimaryWindow window(
            QString::fromLatin1(TavrixPrimaryWindow::primaryIdentifier), [] {},
            [this, &store, &view]() -> QWidget* { return view = makeView(*store).release(); });
        window.show();
        settle();
        ASSERT_NE(view, nullptr);
        store->navigation().setRailVisible(true);
        store->navigation().setInspectorVisible(true);
        store->navigation().selectLayoutPreset(Preset::knowledgeAtelier);
        for (const QSize size : {QSize(1280, 800), QSize(1, 1)}) {
            window.resize(size);
            settle();
            SCOPED_TRACE(std::to_string(window.width()) + "x" + std::to_string(window.height()));
            const auto cut = test::cutTexts(window);
            EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
        }
    }
    themes.setCurrentTheme(before);
    settle();
}

// With both side panels open, at the first size and at the least size, in the light and the
// dark theme, neither the conversation page, the summary nor the skill vault (a skill's title,
// buttons and text shown) scrolls sideways, and no label, button or tab shows its text cut or
// clipped on the conversation page (its anchors, the check-in ribbon with the AI names), the
// summary, the system facts (their search, category chips and cards), the skill vault, the four
// inspector tabs (a node with a long source name, a saved
// task's evidence and its digests) and the tool improvement sheet. The detail header's subtitle
// is one line by design (its whole text is the tool tip) and is left out.
TEST_F(TavrixStudioMainViewTest, StudioPagesCutNoTextWithBothPanelsInBothThemes) {
    auto& themes = TavrixThemeManager::shared();
    const TavrixTheme before = themes.currentTheme();
    TavrixStudioStore::Collaborators collaborators;
    collaborators.hostInspection = [] {
        return std::vector<NativeHostIntegrationRow>{{"codex", "Codex", true, "installed", "/usr/bin/codex"},
                                                     {"claude", "Claude Code", true, "installed", "/usr/bin/claude"},
                                                     {"gemini", "Gemini CLI", false, "not_installed", "없음"},
                                                     {"antigravity", "Antigravity", false, "not_installed", "없음"}};
    };
    NativeStudioTaskRecord record;
    record.id = "task-cut-check";
    record.prompt = "긴 다이제스트가 있는 작업";
    record.provider = "codex";
    record.state = "succeeded";
    record.response = "응답";
    const auto cutTexts = [](const QWidget& root) {
        auto cut = test::cutTexts(root);
        std::erase_if(cut, [](const std::string& entry) { return entry.starts_with("tavrix.detail-header.subtitle"); });
        return cut;
    };
    for (const TavrixTheme shade : {TavrixTheme::editorial, TavrixTheme::dark}) {
        SCOPED_TRACE(TavrixThemes::rawValue(shade));
        themes.setCurrentTheme(shade);
        auto store = makeStore(false, collaborators);
        store->refreshLiveCheckinSummary();
        ASSERT_TRUE(QTest::qWaitFor([&store] { return store->checkinAlertSummary().has_value(); }, 60'000));
        store->setSessionFlows({TavrixStudioStore::savedInteractionFlow(record, std::nullopt, std::nullopt)});
        TavrixStudioMainView* view = nullptr;
        TavrixPrimaryWindow window(
            QString::fromLatin1(TavrixPrimaryWindow::primaryIdentifier), [] {},
            [this, &store, &view]() -> QWidget* { return view = makeView(*store).release(); });
        window.show();
        settle();
        ASSERT_NE(view, nullptr);
        store->navigation().setRailVisible(true);
        store->navigation().setInspectorVisible(true);
        for (const QSize size : {QSize(1280, 800), QSize(1, 1)}) {
            window.resize(size);
            settle();
            SCOPED_TRACE(std::to_string(window.width()) + "x" + std::to_string(window.height()));
            // Whether the page shows across without scrolling sideways: every one does, the skill
            // vault's list standing above its detail where the centre is narrow.
            const std::tuple<const char*, std::function<void()>, bool> pages[] = {
                {"conversation", [&] { store->navigation().selectLayoutPreset(Preset::bifurcatedDecision); }, true},
                {"summary", [&] { store->navigation().selectLayoutPreset(Preset::compactStatus); }, true},
                // Its cards scroll sideways in a narrow page; its header and chips do not.
                {"system facts", [&] { store->navigation().navigate(StudioSubScene::orientFacts); }, false},
                {"skill vault with a skill shown",
                 [&] {
                     store->navigation().navigate(StudioSubScene::knowledgeSkills);
                     auto& vault = SkillVaultStore::shared();
                     EXPECT_TRUE(QTest::qWaitFor([&vault] { return !vault.skills().empty(); }, 60'000));
                     if (!vault.skills().empty()) vault.setSelectedSkill(vault.skills().front());
                 },
                 true},
            };
            for (const auto& [page, open, fitsAcross] : pages) {
                SCOPED_TRACE(page);
                open();
                settle();
                for (const auto tab : {StudioInspectorTab::knowledge, StudioInspectorTab::connotation,
                                       StudioInspectorTab::ledger, StudioInspectorTab::sot}) {
                    SCOPED_TRACE(Studio::rawValue(tab));
                    store->navigation().setActiveInspectorTab(tab);
                    settle();
                    const auto cut = cutTexts(window);
                    EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
                    if (!fitsAcross) continue;
                    const auto wide = test::sidewaysScrolls(window);
                    EXPECT_TRUE(wide.empty()) << ::testing::PrintToString(wide);
                }
            }
            store->navigation().selectLayoutPreset(Preset::bifurcatedDecision);
            settle();
            auto* open = window.findChild<QAbstractButton*>(
                QString::fromLatin1(StudioContextAnchorBar::toolImprovementOpenIdentifier));
            ASSERT_NE(open, nullptr);
            open->click();
            settle();
            QWidget* sheet = nullptr;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->isVisible() &&
                    widget->objectName() == QString::fromLatin1(StudioDispatchView::toolImprovementSheetIdentifier))
                    sheet = widget;
            ASSERT_NE(sheet, nullptr);
            sheet->resize(sheet->minimumSize());
            settle();
            {
                SCOPED_TRACE("tool improvement sheet");
                const auto cut = cutTexts(*sheet);
                EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
            }
            qobject_cast<QDialog*>(sheet)->reject();
            settle();
        }
    }
    themes.setCurrentTheme(before);
    settle();
}

// Settings opened over the window at its first size show every page across without scrolling
// sideways (the process summary and its filters included), and every button on them is as
// wide as its text.
TEST_F(TavrixStudioMainViewTest, SettingsPagesFitTheSheetAcrossAtTheFirstSize) {
    auto store = makeStore();
    auto view = makeView(*store);
    view->resize(1280, 800);
    view->show();
    settle();
    auto& hub = TavrixSettingsHubManager::shared();
    const auto before = hub.selectedCategory();
    store->navigation().navigate(StudioViewMode::settings);
    settle();
    auto* sheet = view->settingsSheet();
    ASSERT_NE(sheet, nullptr);
    for (const auto category : TavrixSettingsHubManager::allCategories) {
        SCOPED_TRACE(static_cast<int>(category));
        hub.setSelectedCategory(category);
        settle();
        for (auto* scroll : sheet->findChildren<QAbstractScrollArea*>()) {
            if (!scroll->isVisible() || qobject_cast<QAbstractItemView*>(scroll) != nullptr) continue;
            SCOPED_TRACE(scroll->objectName().toStdString());
            EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "viewport " << scroll->viewport()->width();
        }
        for (auto* button : sheet->findChildren<QPushButton*>()) {
            if (!button->isVisible() || button->text().isEmpty()) continue;
            SCOPED_TRACE(button->text().toStdString());
            EXPECT_GE(button->width(), button->sizeHint().width());
        }
    }
    hub.setSelectedCategory(before);
    store->navigation().dismissSettings();
    settle();
}

// Settings opened over the window at its least size, with both side panels open, in the light
// and the dark theme: no page of the sheet scrolls sideways (the process rows, the summary cards
// and the filters included) and no label, button or tab on it shows its text cut or clipped,
// nor any text a painted process or unit row draws.
TEST_F(TavrixStudioMainViewTest, SettingsPagesFitTheSheetAcrossAtTheLeastSizeInBothThemes) {
    // The data root in a folder deep enough that its paths are wider than the sheet, so the lines
    // that name them are checked too.
    const std::filesystem::path deep = sandbox.work() /
                                       "a-folder-name-long-enough-to-run-past-the-settings-sheet-at-the-least-size" /
                                       "and-one-more-level-below-it-for-good-measure" / "root";
    std::filesystem::create_directories(deep);
    std::filesystem::permissions(deep, std::filesystem::perms::owner_all);
    const char* const dataRootVariable = "TAVRIX_TEST_DATA_ROOT";
    const std::string previousRoot = std::getenv(dataRootVariable) ? std::getenv(dataRootVariable) : std::string();
    ::setenv(dataRootVariable, deep.c_str(), 1);
    const std::unique_ptr<const char, std::function<void(const char*)>> restoreRoot(
        dataRootVariable, [&previousRoot](const char* name) { ::setenv(name, previousRoot.c_str(), 1); });
    const QString deepFolder = QStringLiteral("a-folder-name-long-enough-to-run-past-the-settings-sheet");
    int cutPaths = 0;
    auto& themes = TavrixThemeManager::shared();
    const TavrixTheme before = themes.currentTheme();
    auto& hub = TavrixSettingsHubManager::shared();
    const auto category = hub.selectedCategory();
    for (const TavrixTheme shade : {TavrixTheme::editorial, TavrixTheme::dark}) {
        SCOPED_TRACE(TavrixThemes::rawValue(shade));
        themes.setCurrentTheme(shade);
        auto store = makeStore();
        TavrixStudioMainView* view = nullptr;
        TavrixPrimaryWindow window(
            QString::fromLatin1(TavrixPrimaryWindow::primaryIdentifier), [] {},
            [this, &store, &view]() -> QWidget* { return view = makeView(*store).release(); });
        window.show();
        settle();
        ASSERT_NE(view, nullptr);
        store->navigation().setRailVisible(true);
        store->navigation().setInspectorVisible(true);
        window.resize(1, 1);
        settle();
        SCOPED_TRACE(std::to_string(window.width()) + "x" + std::to_string(window.height()));
        store->navigation().navigate(StudioViewMode::settings);
        settle();
        auto* sheet = view->settingsSheet();
        ASSERT_NE(sheet, nullptr);
        for (const auto shown : TavrixSettingsHubManager::allCategories) {
            SCOPED_TRACE(static_cast<int>(shown));
            hub.setSelectedCategory(shown);
            settle();
            if (shown == TavrixSettingsHubManager::SettingsCategory::systemPerformance &&
                processes.processes().empty()) {
                QSignalSpy listed(&processes, &TavrixBackgroundProcessManager::refreshed);
                ASSERT_TRUE(listed.wait(10000));
                settle();
                ASSERT_EQ(processes.processes().size(), 2U);
            }
            const auto wide = test::sidewaysScrolls(*sheet);
            EXPECT_TRUE(wide.empty()) << ::testing::PrintToString(wide);
            const auto cut = test::cutTexts(*sheet);
            EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
            for (const auto* path : sheet->findChildren<StudioPathLabel*>()) {
                if (!path->isVisibleTo(sheet) || !path->wholeText().contains(deepFolder)) continue;
                SCOPED_TRACE(path->wholeText().toStdString());
                EXPECT_EQ(path->toolTip(), path->wholeText());
                EXPECT_EQ(path->accessibleName(), path->wholeText());
                if (path->text() != path->wholeText()) ++cutPaths;
            }
            const auto rows = test::cutPaintedRows(*sheet);
            EXPECT_TRUE(rows.empty()) << ::testing::PrintToString(rows);
        }
        store->navigation().dismissSettings();
        settle();
    }
    hub.setSelectedCategory(category);
    themes.setCurrentTheme(before);
    settle();
    EXPECT_GT(cutPaths, 0) << "a path under the deep folder was shown cut in the middle";
}

// Settings open over the page the person was on: that same page stays drawn under the
// transition line and is the page again once settings close; a new theme makes the page anew.
TEST_F(TavrixStudioMainViewTest, SettingsOpenOverTheShownPage) {
    auto store = makeStore();
    auto view = makeView(*store);
    view->resize(1280, 800);
    view->show();
    store->navigation().selectLayoutPreset(Preset::compactStatus);
    settle();
    auto* stage = view->layoutView()->stage();
    QPointer<QWidget> page = stage->pageWidget();
    ASSERT_NE(qobject_cast<StudioOrientView*>(page.data()), nullptr);

    store->navigation().navigate(StudioViewMode::settings);
    settle();
    EXPECT_EQ(stage->page(), Page::settingsTransition);
    EXPECT_EQ(stage->pageWidget(), page.data());
    EXPECT_TRUE(page->isVisible());
    auto* transition =
        view->findChild<QWidget*>(QString::fromLatin1(PrimaryDecisionStageView::settingsTransitionIdentifier));
    ASSERT_NE(transition, nullptr);
    EXPECT_TRUE(transition->isVisible());
    EXPECT_LT(transition->width(), stage->width());

    store->navigation().dismissSettings();
    settle();
    EXPECT_EQ(stage->page(), Page::orient);
    EXPECT_EQ(stage->pageWidget(), page.data());
    EXPECT_EQ(view->findChild<QWidget*>(QString::fromLatin1(PrimaryDecisionStageView::settingsTransitionIdentifier)),
              nullptr);

    auto& shared = TavrixThemeManager::shared();
    const auto before = shared.currentTheme();
    shared.setCurrentTheme(before == TavrixTheme::dark ? TavrixTheme::platinum : TavrixTheme::dark);
    settle();
    EXPECT_EQ(page.data(), nullptr);
    EXPECT_NE(qobject_cast<StudioOrientView*>(stage->pageWidget()), nullptr);
    EXPECT_EQ(stage->page(), Page::orient);
    shared.setCurrentTheme(before);
    settle();
}

TEST_F(TavrixStudioMainViewTest, RootAndPanelTable) {
    auto store = makeStore();
    auto view = makeView(*store);
    EXPECT_EQ(view->objectName(), "tavrix.studio.root");
    EXPECT_EQ(view->accessibleName(), "Tavrix Studio");
    EXPECT_EQ(view->minimumSize(), QSize(960, 640));
    view->show();

    struct Row {
        const char* label;
        std::function<void(TavrixStudioStore&)> arrange;
        bool rail;
        bool inspector;
    };
    const Row rows[] = {
        {"fresh store", [](TavrixStudioStore&) {}, false, false},
        {"both on", [](TavrixStudioStore& s) { s.navigation().toggleRail(), s.navigation().toggleInspector(); }, true,
         true},
        {"rail on in focus mode",
         [](TavrixStudioStore& s) { s.navigation().setRailVisible(true), s.navigation().setZenMode(true); }, false,
         false},
        {"inspector on at settings",
         [](TavrixStudioStore& s) {
             s.navigation().setRailVisible(true), s.navigation().setInspectorVisible(true),
                 s.navigation().navigate(StudioViewMode::settings);
         },
         true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto fresh = makeStore();
        auto shown = makeView(*fresh);
        shown->show();
        row.arrange(*fresh);
        settle();
        EXPECT_EQ(shown->rail() != nullptr, row.rail);
        EXPECT_EQ(shown->inspector() != nullptr, row.inspector);
        if (row.rail) {
            EXPECT_EQ(shown->rail()->width(), 238);
        }
        if (row.inspector) {
            EXPECT_EQ(shown->inspector()->objectName(), "tavrix.studio.inspector");
        }
        EXPECT_EQ(shown->findChildren<QWidget*>("tavrix.studio.rail").size(), row.rail ? 1 : 0);
    }
    EXPECT_EQ(placeholderTitles(*view).size(), 0);
    store->navigation().toggleRail();
    store->navigation().toggleInspector();
    EXPECT_NE(qobject_cast<StudioLeftRailView*>(view->rail()), nullptr);
    auto* inspector = qobject_cast<StudioInspectorView*>(view->inspector());
    ASSERT_NE(inspector, nullptr);
    EXPECT_EQ(inspector->width(), 330);
    EXPECT_NE(qobject_cast<KnowledgeMapInspectorTab*>(inspector->content()), nullptr);
    EXPECT_EQ(placeholderTitles(*inspector).size(), 0);
}

// Typing keeps the conversation page; only a change of page rebuilds it.
TEST_F(TavrixStudioMainViewTest, StageKeepsItsPageUntilTheTableGivesAnother) {
    auto store = makeStore();
    auto view = makeView(*store);
    view->show();
    auto* stage = view->layoutView()->stage();
    QPointer<QWidget> page = stage->pageWidget();
    ASSERT_NE(qobject_cast<StudioDispatchView*>(page.data()), nullptr);
    for (int i = 0; i < 100; ++i)
        store->conversations().setComposerDraft(std::string(static_cast<std::size_t>(i), 'a'));
    store->navigation().setActiveViewMode(StudioViewMode::dispatch);
    settle();
    EXPECT_EQ(stage->pageWidget(), page.data());

    store->navigation().selectLayoutPreset(Preset::deliberationStudio);
    settle();
    EXPECT_EQ(centralName(*view), "tavrix.studio.central.dispatch");
    EXPECT_EQ(stage->page(), Page::deliberation);
    EXPECT_NE(qobject_cast<StudioDeliberationView*>(stage->pageWidget()), nullptr);
    EXPECT_TRUE(placeholderTitles(*stage).isEmpty());
    EXPECT_TRUE(page.isNull());

    // The compass is the orient page.
    store->navigation().navigate(StudioViewMode::orient);
    settle();
    EXPECT_EQ(centralName(*view), "tavrix.studio.central.orient");
    EXPECT_NE(qobject_cast<StudioOrientView*>(stage->pageWidget()), nullptr);
    EXPECT_TRUE(placeholderTitles(*stage).isEmpty());
    // The pipeline screen is the canvas, following the screen's first sub-page (작업 단계).
    store->navigation().navigate(StudioViewMode::pipeline);
    settle();
    EXPECT_EQ(centralName(*view), "tavrix.studio.central.pipeline");
    auto* canvas = qobject_cast<StudioPipelineCanvasView*>(stage->pageWidget());
    ASSERT_NE(canvas, nullptr);
    EXPECT_TRUE(placeholderTitles(*stage).isEmpty());
    EXPECT_EQ(canvas->canvasMode(), PipelineCanvasModes::forSubScene(store->navigation().activeSubScene())
                                        .value_or(PipelineCanvasMode::interactionFlow));
    // The archive hub opens on the tab of the screen's first sub-page (지식 검색: the dictionary)
    // and keeps its page while the sub-page moves to the skill vault.
    store->navigation().navigate(StudioViewMode::knowledge);
    settle();
    EXPECT_EQ(centralName(*view), "tavrix.studio.central.knowledge");
    auto* hub = qobject_cast<StudioLedgerHubView*>(stage->pageWidget());
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(store->navigation().activeSubScene(), StudioSubScene::knowledgeSearch);
    EXPECT_EQ(hub->selectedTab(), KnowledgePrimaryTab::dictionary);
    store->navigation().navigate(StudioSubScene::knowledgeSkills);
    settle();
    EXPECT_EQ(stage->pageWidget(), hub);
    EXPECT_NE(qobject_cast<StudioSkillVaultView*>(hub->tabView()), nullptr);
    EXPECT_TRUE(placeholderTitles(*stage).isEmpty());
}

// The audit page: three orange "미검증" cards read as one element, and no receipts.
TEST_F(TavrixStudioMainViewTest, AuditStage) {
    auto store = makeStore();
    auto view = makeView(*store);
    view->resize(1200, 800);
    view->show();
    store->navigation().selectLayoutPreset(Preset::forensicLedger);
    settle();
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::knowledge);
    EXPECT_EQ(centralName(*view), "tavrix.studio.central.knowledge");
    auto* audit = view->findChild<ForensicAuditStageCanvas*>();
    ASSERT_NE(audit, nullptr);
    auto* row = audit->findChild<AuditMetricRow*>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->accessibleName(), "감사 요약: 미검증");
    EXPECT_EQ(row->accessibleDescription(), "현재 실행 검증 결과가 연결되지 않았습니다");
    EXPECT_TRUE(row->children().isEmpty()); // one element: nothing inside for a screen reader to read
    ASSERT_EQ(row->cards().size(), 3u);
    for (const auto& card : row->cards()) {
        EXPECT_EQ(card.value, "미검증");
        EXPECT_EQ(card.status, AuditMetricCard::Status::warn);
    }
    EXPECT_EQ(row->cards()[0].title, "불변식 검증");
    EXPECT_EQ(row->cards()[2].title, "Vossel 원장 내구성");
    EXPECT_EQ(AuditMetricCard::valueColor(AuditMetricCard::Status::pass), QColor(52, 199, 89));
    EXPECT_EQ(AuditMetricCard::valueColor(AuditMetricCard::Status::fail), QColor(255, 59, 48));
    // Orange is drawn in each third of the row.
    const QImage drawn = row->grab().toImage();
    const int third = drawn.width() / 3;
    for (int card = 0; card < 3; ++card) {
        int orange = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = card * third; x < (card + 1) * third; ++x) {
                const QColor c = drawn.pixelColor(x, y);
                orange += (c.red() > 200 && c.green() > 100 && c.green() < 190 && c.blue() < 80) ? 1 : 0;
            }
        EXPECT_GT(orange, 20) << "card " << card;
    }
    const auto* empty = audit->findChild<QLabel*>("tavrix.studio.audit.receipts.empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), "실행된 검증 영수증이 없습니다.");
}

// --- sheets -------------------------------------------------------------------------------------------

// Ctrl+, opens the settings sheet over the transition page; Escape, or the flag cleared
// elsewhere, goes back to the screen and preset of before.
TEST_F(TavrixStudioMainViewTest, SettingsSheetComesAndGoes) {
    auto store = makeStore();
    auto view = makeView(*store);
    QMenuBar bar;
    TavrixWorkspaceCommands::install(bar, *store);
    view->show();
    const auto trigger = [&bar](const QKeySequence& keys) {
        for (auto* action : bar.findChildren<QAction*>()) {
            if (action->shortcut() == keys) return action->trigger(), true;
        }
        return false;
    };
    for (const auto& way : {"escape", "elsewhere", "close button"}) {
        SCOPED_TRACE(way);
        store->navigation().selectLayoutPreset(Preset::forensicLedger);
        ASSERT_TRUE(trigger(QKeySequence(Qt::CTRL | Qt::Key_Comma)));
        settle();
        auto* sheet = view->settingsSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->objectName(), "tavrix.settings.sheet");
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(centralName(*view), "tavrix.studio.central.settings");
        auto* transition = view->findChild<QWidget*>("tavrix.studio.settings-transition");
        ASSERT_NE(transition, nullptr);
        EXPECT_NE(transition->findChild<QLabel*>(), nullptr);
        EXPECT_EQ(transition->findChild<QLabel*>()->text(), "설정 창을 여는 중");
        std::set<QString> texts;
        for (auto* label : sheet->findChildren<QLabel*>())
            texts.insert(label->text());
        EXPECT_TRUE(texts.contains("설정"));
        // Every settings page is built: none says it is not ready.
        EXPECT_FALSE(texts.contains("이 화면은 아직 준비 중입니다."));
        auto* close = sheet->findChild<QPushButton*>("tavrix.settings.close");
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->text(), "닫기");

        if (std::string(way) == "escape") {
            QTest::keyClick(sheet, Qt::Key_Escape);
        } else if (std::string(way) == "elsewhere") {
            store->navigation().setSettingsHubVisible(false);
        } else {
            close->click();
        }
        settle();
        EXPECT_EQ(view->settingsSheet(), nullptr);
        EXPECT_FALSE(store->navigation().isSettingsHubVisible());
        EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::knowledge);
        EXPECT_EQ(store->navigation().activeLayoutPreset(), Preset::forensicLedger);
        EXPECT_EQ(centralName(*view), "tavrix.studio.central.knowledge");
        store->navigation().navigate(StudioViewMode::dispatch);
    }
}

TEST_F(TavrixStudioMainViewTest, PaletteAndAIConnectionSheets) {
    auto store = makeStore();
    auto view = makeView(*store);
    view->show();
    store->navigation().toggleQuickCommandPalette();
    auto* palette = view->paletteSheet();
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(placeholderTitles(*palette), QStringList{});
    ASSERT_NE(palette->findChild<TavrixQuickCommandPaletteView*>(), nullptr);
    palette->reject();
    settle();
    EXPECT_FALSE(store->navigation().isQuickCommandPaletteVisible());
    EXPECT_EQ(view->paletteSheet(), nullptr);
    // A command typed in the palette runs and the sheet goes; so does Escape.
    store->navigation().toggleQuickCommandPalette();
    auto* input = view->paletteSheet()->findChild<QLineEdit*>("tavrix.command-palette.input");
    ASSERT_NE(input, nullptr);
    // Hangul arrives as committed input-method text.
    QInputMethodEvent typed;
    typed.setCommitString(QStringLiteral("캔버스"));
    QCoreApplication::sendEvent(input, &typed);
    QTest::keyClick(input, Qt::Key_Return);
    settle();
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::pipeline);
    EXPECT_FALSE(store->navigation().isQuickCommandPaletteVisible());
    EXPECT_EQ(view->paletteSheet(), nullptr);
    store->navigation().toggleQuickCommandPalette();
    QTest::keyClick(view->paletteSheet()->findChild<QLineEdit*>("tavrix.command-palette.input"), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(store->navigation().isQuickCommandPaletteVisible());
    EXPECT_EQ(view->paletteSheet(), nullptr);
    // Each presentation builds its sheet anew.
    store->navigation().toggleQuickCommandPalette();
    EXPECT_NE(view->paletteSheet(), nullptr);
    store->navigation().toggleQuickCommandPalette();
    EXPECT_EQ(view->paletteSheet(), nullptr);

    struct Row {
        StudioAIConnectionSheet page;
        const char* title;
    };
    for (const Row& row : {Row{StudioAIConnectionSheet::cli, "CLI 서비스별 설정"}}) {
        store->navigation().setAIConnectionSheet(row.page);
        auto* dialog = view->aiConnectionSheetHost()->dialog();
        ASSERT_NE(dialog, nullptr);
        settle();
        // The command-line page is the service form, not a placeholder.
        EXPECT_TRUE(placeholderTitles(*dialog).isEmpty());
        ASSERT_NE(dialog->findChild<StudioCLIServiceSettings*>(QStringLiteral("tavrix.studio.cli")), nullptr);
        std::set<QString> lines;
        for (auto* label : dialog->findChildren<QLabel*>())
            lines.insert(label->text());
        EXPECT_TRUE(lines.contains(QString::fromUtf8(row.title)));
        EXPECT_FALSE(lines.contains("이 화면은 아직 준비 중입니다."));
    }
    // The permissions page is the workspace permission sheet, not a placeholder.
    store->navigation().setAIConnectionSheet(StudioAIConnectionSheet::permissions);
    settle();
    ASSERT_NE(view->aiConnectionSheetHost()->dialog(), nullptr);
    EXPECT_TRUE(placeholderTitles(*view->aiConnectionSheetHost()->dialog()).empty());
    EXPECT_NE(view->aiConnectionSheetHost()->dialog()->findChild<QWidget*>(QStringLiteral("tavrix.permissions.root")),
              nullptr);
    // The hosts page is the host connection screen, no placeholder.
    store->navigation().setAIConnectionSheet(StudioAIConnectionSheet::hosts);
    ASSERT_NE(view->aiConnectionSheetHost()->dialog(), nullptr);
    settle();
    auto* hostScreen = view->aiConnectionSheetHost()->dialog()->findChild<StudioHostIntegrationView*>();
    ASSERT_NE(hostScreen, nullptr);
    EXPECT_TRUE(placeholderTitles(*hostScreen->window()).isEmpty());
    (void)QTest::qWaitFor([&] { return !hostScreen->controller().busy() && !hostScreen->policyController().busy(); },
                          10000);
    store->navigation().setAIConnectionSheet(std::nullopt);
}

// No text shown anywhere, on any screen, preset, page or sheet, names a class of the program.
TEST_F(TavrixStudioMainViewTest, NoVisibleTextNamesAClass) {
    auto store = makeStore();
    auto view = makeView(*store);
    view->show();
    store->navigation().toggleRail();
    store->navigation().toggleInspector();
    const QRegularExpression className(
        QStringLiteral("\\b(Studio|Tavrix|Native|Cognitive|Forensic|Primary|Audit|Tool|Agent)[A-Z][A-Za-z]+"));
    std::vector<std::string> offending;
    const auto scan = [&](const QWidget& root, const std::string& where) {
        QStringList texts{root.windowTitle(), root.accessibleName()};
        for (auto* widget : root.findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(&root)) continue;
            // A decision record on the compass shows the person's own text (a built-in record's
            // title names a module): data, not a name the program gives itself.
            if (showsDecisionRecord(widget)) continue;
            texts << widget->accessibleName() << widget->toolTip();
            if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts << button->text();
        }
        for (auto* action : root.findChildren<QAction*>())
            texts << action->text();
        for (const auto& text : texts)
            if (className.match(text).hasMatch()) offending.push_back(where + ": " + text.toStdString());
    };
    const auto scanAll = [&](const std::string& where) {
        settle();
        scan(*view, where);
        for (auto* top : QApplication::topLevelWidgets())
            if (top != view.get() && top->isVisible()) scan(*top, where + " (sheet)");
    };
    for (const auto preset : CognitiveLayoutPresets::allCases) {
        store->navigation().selectLayoutPreset(preset);
        scanAll(std::string(CognitiveLayoutPresets::rawValue(preset)));
    }
    for (const auto mode : Studio::allViewModes) {
        store->navigation().navigate(mode);
        scanAll(std::string(Studio::rawValue(mode)));
        store->navigation().dismissSettings();
    }
    store->navigation().navigate(StudioViewMode::dispatch);
    for (const auto page : Studio::allSubScenes()) {
        if (Studio::mode(page) != StudioViewMode::dispatch) continue;
        store->navigation().navigate(page);
        scanAll(std::string(Studio::rawValue(page)));
    }
    store->navigation().toggleQuickCommandPalette();
    scanAll("palette");
    store->navigation().toggleQuickCommandPalette();
    for (const auto page :
         {StudioAIConnectionSheet::chooser, StudioAIConnectionSheet::local, StudioAIConnectionSheet::cli,
          StudioAIConnectionSheet::permissions, StudioAIConnectionSheet::hosts}) {
        store->navigation().setAIConnectionSheet(page);
        scanAll(std::string(Studio::rawValue(page)));
    }
    store->navigation().setAIConnectionSheet(std::nullopt);
    auto* dispatch = view->findChild<StudioDispatchView*>();
    ASSERT_NE(dispatch, nullptr);
    dispatch->setAgentRestorePresented(true);
    dispatch->setToolImprovementPresented(true);
    scanAll("dispatch sheets");
    dispatch->setAgentRestorePresented(false);
    dispatch->setToolImprovementPresented(false);
    EXPECT_TRUE(offending.empty()) << offending.front();
}

// --- top bar ------------------------------------------------------------------------------------------

TEST_F(TavrixStudioMainViewTest, TopBarScreensAndConnection) {
    auto store = makeStore();
    auto view = makeView(*store);
    view->show();
    const auto value = [&view](const char* raw) {
        return studioAccessibilityValue(view->findChild<QPushButton*>(QStringLiteral("tavrix.studio.mode.") + raw));
    };
    EXPECT_EQ(value("dispatch"), "선택됨");
    for (const char* raw : {"orient", "pipeline", "knowledge"})
        EXPECT_EQ(value(raw), "선택 안 됨") << raw;
    auto* dispatchButton = view->findChild<QPushButton*>("tavrix.studio.mode.dispatch");
    EXPECT_EQ(dispatchButton->toolTip(), "대화 (Ctrl+1)");
    EXPECT_EQ(StudioTopBarView::screenHelp(StudioViewMode::knowledge), "보관함 (Ctrl+4)");
    EXPECT_EQ(view->findChild<QPushButton*>("tavrix.settings.open")->toolTip(), "설정 (Ctrl+,)");
    EXPECT_EQ(view->findChild<QPushButton*>("tavrix.settings.open")->accessibleName(), "전역 설정 열기");

    view->findChild<QPushButton*>("tavrix.studio.mode.pipeline")->click();
    settle();
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::pipeline);
    EXPECT_EQ(value("pipeline"), "선택됨");
    // Settings open over the screen the person was on: its tab stays lit.
    store->navigation().navigate(StudioViewMode::settings);
    EXPECT_EQ(value("pipeline"), "선택됨");
    for (const char* raw : {"dispatch", "orient", "knowledge"})
        EXPECT_EQ(value(raw), "선택 안 됨") << raw;
    store->navigation().dismissSettings();
    store->navigation().navigate(StudioViewMode::dispatch);

    TavrixStudioStore::StudioExecutionApproval approval;
    approval.taskID = "task-a";
    store->execution().setPendingExecutionApproval(approval);
    view->findChild<QPushButton*>("tavrix.studio.mode.orient")->click();
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::dispatch);
    EXPECT_EQ(store->executionNotice(), "현재 단계의 승인을 확인하거나 취소한 뒤 화면을 바꿀 수 있습니다.");
    store->execution().setPendingExecutionApproval(std::nullopt);

    view->findChild<QPushButton*>("tavrix.studio.ai-connection.open")->click();
    EXPECT_EQ(store->navigation().aiConnectionSheet(), StudioAIConnectionSheet::chooser);
    store->navigation().setAIConnectionSheet(std::nullopt);
}

TEST_F(TavrixStudioMainViewTest, ViewMenu) {
    auto store = makeStore();
    auto view = makeView(*store);
    view->show();
    auto* bar = view->topBar();
    auto* button = view->findChild<QWidget*>("tavrix.studio.view-options");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->accessibleName(), "작업 화면과 보조 정보 보기");
    const auto checked = [bar] {
        std::vector<QString> rows;
        for (auto* action : bar->presetActions())
            if (studioAccessibilityValue(action) == "선택됨")
                rows.push_back(action->property(StudioAccessibilityKeys::name).toString());
        return rows;
    };
    ASSERT_EQ(bar->presetActions().size(), 6u);
    // Each arrangement's name, and at its right the screen choosing it goes to.
    QStringList names;
    QStringList screens;
    for (auto* action : bar->presetActions()) {
        names << action->property(StudioAccessibilityKeys::name).toString();
        screens << action->text().section(QLatin1Char('\t'), 1);
        EXPECT_EQ(action->text().section(QLatin1Char('\t'), 0, 0), names.back());
    }
    EXPECT_EQ(names, (QStringList{"공간 보기", "숙의", "의사결정", "지식 탐색", "감사", "요약"}));
    EXPECT_EQ(screens, (QStringList{"지도", "대화", "대화", "보관함", "보관함", "나침반"}));
    // The section title "작업 화면" stands clear of the menu's top edge.
    QMenu* menu = bar->viewMenu();
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().first()->text(), "작업 화면");
    menu->ensurePolished();
    (void)menu->sizeHint();
    EXPECT_GE(menu->actionGeometry(menu->actions().first()).top(), 6);
    EXPECT_EQ(checked(), std::vector<QString>{"의사결정"});
    EXPECT_EQ(bar->presetActions()[2]->property("tavrixSymbol").toString(), "checkmark");
    EXPECT_EQ(bar->presetActions()[4]->property("tavrixSymbol").toString(), "lock.shield");
    bar->presetActions()[4]->trigger();
    EXPECT_EQ(checked(), std::vector<QString>{"감사"});
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::knowledge);

    // Focus mode: both toggles off; turning the rail on leaves it and shows the rail alone.
    store->navigation().setRailVisible(true);
    store->navigation().setInspectorVisible(true);
    bar->focusAction()->trigger();
    EXPECT_TRUE(store->navigation().isZenMode());
    EXPECT_EQ(bar->focusAction()->text(), "집중 모드 종료");
    EXPECT_FALSE(bar->railToggle()->isChecked());
    EXPECT_FALSE(bar->inspectorToggle()->isChecked());
    bar->railToggle()->trigger();
    EXPECT_FALSE(store->navigation().isZenMode());
    EXPECT_TRUE(store->navigation().isRailVisible());
    EXPECT_FALSE(store->navigation().isInspectorVisible());
    EXPECT_EQ(bar->focusAction()->text(), "집중 모드 시작");
    EXPECT_NE(view->rail(), nullptr);
    EXPECT_EQ(view->inspector(), nullptr);
    // Entering and leaving focus mode brings back exactly the panels of before.
    bar->focusAction()->trigger();
    bar->focusAction()->trigger();
    EXPECT_TRUE(store->navigation().isRailVisible());
    EXPECT_FALSE(store->navigation().isInspectorVisible());
    // A toggle switched to the value the store holds changes nothing.
    bar->inspectorToggle()->setChecked(true);
    bar->inspectorToggle()->trigger(); // unchecks: the store already holds "off"
    EXPECT_FALSE(store->navigation().isInspectorVisible());
}

// Ctrl+1 to Ctrl+4 switch the centre.
TEST_F(TavrixStudioMainViewTest, WorkspaceShortcutsSwitchTheCentre) {
    auto store = makeStore();
    auto view = makeView(*store);
    QMenuBar bar;
    TavrixWorkspaceCommands::install(bar, *store);
    view->show();
    const std::pair<Qt::Key, const char*> rows[] = {
        {Qt::Key_2, "orient"}, {Qt::Key_3, "pipeline"}, {Qt::Key_4, "knowledge"}, {Qt::Key_1, "dispatch"}};
    for (const auto& [key, raw] : rows) {
        for (auto* action : bar.findChildren<QAction*>())
            if (action->shortcut() == QKeySequence(Qt::CTRL | key)) action->trigger();
        settle();
        EXPECT_EQ(centralName(*view), QStringLiteral("tavrix.studio.central.") + raw);
    }
    EXPECT_NE(view->findChild<StudioDispatchView*>(), nullptr);
}

// --- outside services --------------------------------------------------------------------------------

// Orient, dispatch, orient: two re-checks; hiding cancels the one in flight.
TEST_F(TavrixStudioMainViewTest, RevalidationOnEnteringOrient) {
    auto store = makeStore();
    auto view = makeView(*store);
    store->navigation().navigate(StudioViewMode::orient);
    EXPECT_TRUE(heldSDK.empty()); // not shown yet
    view->show();
    EXPECT_EQ(heldSDK.size(), 1u);
    store->navigation().navigate(StudioViewMode::orient); // the same screen again is no entry
    store->navigation().navigate(StudioViewMode::dispatch);
    store->navigation().navigate(StudioViewMode::orient);
    EXPECT_EQ(heldSDK.size(), 2u);
    store->navigation().navigate(StudioViewMode::knowledge);
    EXPECT_EQ(heldSDK.size(), 2u);
    // The answer of a cancelled check (screen left) changes nothing.
    heldSDK[1](std::nullopt);
    EXPECT_EQ(runtime.state(), ShellBootstrapState::ready);
    store->navigation().navigate(StudioViewMode::orient);
    ASSERT_EQ(heldSDK.size(), 3u);
    view->hide();
    heldSDK[2](std::nullopt);
    EXPECT_EQ(runtime.state(), ShellBootstrapState::ready);
    view->show();
    ASSERT_EQ(heldSDK.size(), 4u);
    heldSDK[3](std::nullopt);
    EXPECT_EQ(runtime.state(), ShellBootstrapState::degraded);
}

// An intent sent before the Studio shows lands when it shows; hidden, the view takes none.
TEST_F(TavrixStudioMainViewTest, IntentsLandWhenShown) {
    auto store = makeStore();
    auto view = makeView(*store);
    router.submit(TavrixIntentRequest{TavrixIntentWorkspace::orient});
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::dispatch);
    view->show();
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::orient);
    ASSERT_EQ(router.receipts().size(), 2u);
    EXPECT_EQ(router.receipts()[1].status, TavrixAppIntentRouter::ReceiptStatus::applied);
    settle();
    EXPECT_EQ(centralName(*view), "tavrix.studio.central.orient");
    view->hide();
    router.submit(TavrixIntentRequest{TavrixIntentWorkspace::pipeline});
    EXPECT_EQ(store->navigation().activeViewMode(), StudioViewMode::orient);
    EXPECT_EQ(router.receipts().size(), 3u);
}

TEST_F(TavrixStudioMainViewTest, DarkSchemeExactlyForTheDarkTheme) {
    struct Row {
        std::optional<std::string> stored;
        bool dark;
    };
    for (const Row& row :
         {Row{"Vavar Adiv", true}, Row{"vavar adiv", false}, Row{std::nullopt, false}, Row{"Modern Slate", false}}) {
        SCOPED_TRACE(row.stored.value_or("(none)"));
        if (row.stored) {
            defaults.setString(TavrixThemeManager::defaultsKey, *row.stored);
        } else {
            defaults.remove(TavrixThemeManager::defaultsKey);
        }
        auto store = makeStore();
        auto view = makeView(*store);
        EXPECT_EQ(view->isDarkScheme(), row.dark);
    }
    auto store = makeStore();
    auto view = makeView(*store);
    ASSERT_FALSE(view->isDarkScheme());
    theme.setCurrentTheme(TavrixTheme::dark);
    settle();
    EXPECT_TRUE(view->isDarkScheme());
    EXPECT_EQ(view->palette().color(QPalette::Window), TavrixDesign::Palette::rootBackground());
    theme.setCurrentTheme(TavrixTheme::platinum);
    settle();
    EXPECT_FALSE(view->isDarkScheme());
}

// A prominent action (the approval band's 이 범위를 승인하고 실행) reads at 4.5:1 or better in the
// light and the dark theme: the accent is shaded until it does.
TEST_F(TavrixStudioMainViewTest, ProminentActionsReadInBothThemes) {
    auto& shared = TavrixThemeManager::shared();
    const auto before = shared.currentTheme();
    auto store = makeStore();
    auto view = std::make_unique<TavrixStudioMainView>(*store, runtime, shared,
                                                       TavrixStudioMainView::Services{&engine, &router, &motion});
    for (const auto shade : {TavrixTheme::platinum, TavrixTheme::dark}) {
        shared.setCurrentTheme(shade);
        settle();
        AccessibleActionButton button(QStringLiteral("이 범위를 승인하고 실행"), QStringLiteral("test.confirm"), true,
                                      true, [] {});
        const QPalette palette = button.palette();
        EXPECT_GE(TavrixDesign::contrastRatio(palette.color(QPalette::Active, QPalette::ButtonText),
                                              palette.color(QPalette::Active, QPalette::Button)),
                  4.5)
            << TavrixThemes::rawValue(shade);
    }
    shared.setCurrentTheme(before);
    settle();
}

// Buttons follow the theme shown: an action button made in the light theme takes the dark
// palette when the theme changes, and the AI-connection chooser's buttons are drawn on the
// theme's ground (dark in the dark theme, light in the light one).
TEST_F(TavrixStudioMainViewTest, ButtonsFollowTheThemeShown) {
    auto& shared = TavrixThemeManager::shared();
    const auto before = shared.currentTheme();
    shared.setCurrentTheme(TavrixTheme::platinum);
    auto store = makeStore();
    auto view = std::make_unique<TavrixStudioMainView>(*store, runtime, shared,
                                                       TavrixStudioMainView::Services{&engine, &router, &motion});
    settle();
    AccessibleActionButton early(QStringLiteral("검사"), QStringLiteral("test.early"), true, false, [] {});
    const QColor lightButton = early.palette().color(QPalette::Button);
    for (const auto shade : {TavrixTheme::dark, TavrixTheme::platinum}) {
        const bool dark = shade == TavrixTheme::dark;
        SCOPED_TRACE(TavrixThemes::rawValue(shade));
        shared.setCurrentTheme(shade);
        settle();
        EXPECT_EQ(early.palette().color(QPalette::Button), QApplication::palette().color(QPalette::Button));
        EXPECT_EQ(early.palette().color(QPalette::Button) == lightButton, !dark);
        StudioAIConnectionChooser chooser(store->navigation());
        chooser.resize(chooser.sizeHint());
        chooser.show();
        settle();
        const auto buttons = chooser.findChildren<QPushButton*>();
        ASSERT_FALSE(buttons.isEmpty());
        for (auto* button : buttons) {
            SCOPED_TRACE(button->objectName().toStdString());
            const QImage image = button->grab().toImage();
            const QColor ground = image.pixelColor(6, image.height() / 2);
            EXPECT_EQ(ground.lightness() < 128, dark) << ground.name().toStdString();
        }
    }
    shared.setCurrentTheme(before);
    settle();
}

// The dark theme reaches every window the application opens, not only the main view: a sheet
// and a popup menu made anywhere read light text on the dark background (contrast at least
// 4.5:1), and the light theme brings the start palette back.
TEST_F(TavrixStudioMainViewTest, DarkThemeReachesSheetsAndMenus) {
    const auto contrast = [](const QColor& a, const QColor& b) { return TavrixDesign::contrastRatio(a, b); };
    auto& shared = TavrixThemeManager::shared();
    const auto before = shared.currentTheme();
    const QColor startWindow = QApplication::palette().color(QPalette::Window);
    shared.setCurrentTheme(TavrixTheme::dark);
    auto store = makeStore();
    auto view = std::make_unique<TavrixStudioMainView>(*store, runtime, shared,
                                                       TavrixStudioMainView::Services{&engine, &router, &motion});
    settle();
    QDialog sheet;
    QMenu menu;
    menu.addAction(QStringLiteral("보기"));
    for (QWidget* window : {static_cast<QWidget*>(&sheet), static_cast<QWidget*>(&menu)}) {
        SCOPED_TRACE(window->metaObject()->className());
        const QPalette palette = window->palette();
        EXPECT_EQ(palette.color(QPalette::Window), TavrixDesign::Palette::rootBackground());
        EXPECT_GE(contrast(palette.color(QPalette::WindowText), palette.color(QPalette::Window)), 4.5);
        EXPECT_GE(contrast(palette.color(QPalette::ButtonText), palette.color(QPalette::Button)), 4.5);
        EXPECT_GE(contrast(palette.color(QPalette::Text), palette.color(QPalette::Base)), 4.5);
    }
    shared.setCurrentTheme(TavrixTheme::platinum);
    settle();
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), startWindow);
    EXPECT_EQ(QDialog().palette().color(QPalette::Window), startWindow);
    shared.setCurrentTheme(before);
    settle();
}

// An unticked check box and radio button show their indicator in both schemes: some pixel of the
// indicator reads at 3:1 at least against the window behind it.
TEST_F(TavrixStudioMainViewTest, UntickedIndicatorsShowInBothThemes) {
    auto& shared = TavrixThemeManager::shared();
    const auto before = shared.currentTheme();
    for (const TavrixTheme shade : {TavrixTheme::editorial, TavrixTheme::dark}) {
        SCOPED_TRACE(TavrixThemes::rawValue(shade));
        shared.setCurrentTheme(shade);
        auto store = makeStore();
        auto view = std::make_unique<TavrixStudioMainView>(*store, runtime, shared,
                                                           TavrixStudioMainView::Services{&engine, &router, &motion});
        settle();
        QWidget window;
        window.setAutoFillBackground(true);
        auto* column = new QVBoxLayout(&window);
        auto* check = new QCheckBox(QStringLiteral("비상 정지"), &window);
        auto* radio = new QRadioButton(QStringLiteral("선택"), &window);
        column->addWidget(check);
        column->addWidget(radio);
        window.show();
        settle();
        const QColor ground = window.palette().color(QPalette::Window);
        for (QAbstractButton* button : {static_cast<QAbstractButton*>(check), static_cast<QAbstractButton*>(radio)}) {
            SCOPED_TRACE(button->text().toStdString());
            QStyleOptionButton option;
            option.initFrom(button);
            const QRect indicator = button->style()->subElementRect(
                qobject_cast<QCheckBox*>(button) ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator,
                &option, button);
            const QImage image = button->grab().toImage();
            double best = 1;
            for (int y = indicator.top(); y <= indicator.bottom(); ++y)
                for (int x = indicator.left(); x <= indicator.right(); ++x)
                    best = std::max(best, TavrixDesign::contrastRatio(image.pixelColor(x, y), ground));
            EXPECT_GE(best, 3.0);
        }
    }
    shared.setCurrentTheme(before);
    settle();
}

// --- motion -------------------------------------------------------------------------------------------

TEST(TavrixMotionTest, PortalAnswers) {
    struct Row {
        QVariant value;
        std::optional<bool> reduce;
    };
    const Row rows[] = {
        {QVariant(true), false},
        {QVariant(false), true},
        {QVariant::fromValue(QDBusVariant(QVariant(false))), true},
        {QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(true))))), false},
        {QVariant(QStringLiteral("false")), std::nullopt},
        {QVariant(), std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(TavrixMotion::reduceMotionFromEnableAnimations(row.value), row.reduce);
    TavrixMotion motion;
    motion.readPortal("");
    QCoreApplication::processEvents();
    EXPECT_FALSE(motion.reduceMotion());
}

// With motion, a panel slides and fades in, and out; under Reduce Motion it goes at once.
TEST_F(TavrixStudioMainViewTest, PanelsMoveUnlessMotionIsReduced) {
    auto store = makeStore();
    auto view = makeView(*store);
    view->show();
    motion.setReduceMotion(false);
    store->navigation().toggleRail();
    QPointer<QWidget> rail = view->rail();
    ASSERT_NE(rail, nullptr);
    EXPECT_NE(rail->graphicsEffect(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rail->graphicsEffect() == nullptr; }, 2000));
    EXPECT_EQ(rail->width(), 238);
    store->navigation().toggleRail();
    EXPECT_EQ(view->rail(), nullptr);
    EXPECT_TRUE(rail->isVisible()); // still sliding out
    EXPECT_TRUE(QTest::qWaitFor([&] { return rail.isNull(); }, 2000));

    motion.setReduceMotion(true);
    store->navigation().toggleRail();
    rail = view->rail();
    ASSERT_NE(rail, nullptr);
    EXPECT_EQ(rail->graphicsEffect(), nullptr);
    store->navigation().toggleRail();
    EXPECT_FALSE(rail->isVisible());
}

} // namespace
} // namespace tavrix::TavrixStudioMainViewTests

namespace tavrix::TavrixStudioMainViewTests {
namespace {

// With both side panels at the window's least size, in the light and the dark theme, the
// conversation keeps a third of the page: the welcome card's view when the conversation is empty
// (the starters then below the card, still in reach), the turns when there are some. Beside a run
// to approve, and with the composer's recovery notes, it keeps a turn's worth: the composer and
// the rows stay whole, and the approval scrolls in the rest with its buttons in reach. No text of
// the page is cut.
TEST_F(TavrixStudioMainViewTest, TheConversationKeepsAThirdOfThePageAtTheLeastSize) {
    auto& themes = TavrixThemeManager::shared();
    const TavrixTheme before = themes.currentTheme();
    const auto withTurn = [this] {
        const auto record = test::finishedRecord("task-a");
        seed({record}, test::oneConversation({record}));
        return makeStore();
    };
    struct Row {
        const char* name;
        std::function<std::unique_ptr<TavrixStudioStore>()> make;
        bool turns;
        bool third; // the conversation keeps a third of the page, else a turn's worth
        std::function<void(TavrixStudioStore&)> then = {};
    };
    const Row rows[] = {
        {"an empty conversation", [this] { return makeStore(); }, false, true},
        {"a conversation with a turn", withTurn, true, true},
        {"a conversation with a turn and a run to approve",
         [&withTurn] {
             auto store = withTurn();
             TavrixStudioStore::StudioExecutionApproval approval{"task-b", "p", "codex",
                                                                 test::sampleApproval("ap-1", "p", "p").scope};
             approval.id = "ap-1";
             approval.requestText = "승인할 요청";
             store->execution().setPendingExecutionApproval(approval);
             return store;
         },
         true, false},
        {"a conversation awaiting recovery", [this] { return storeAwaitingRecovery(); }, true, false},
        // Typed before the panels open, with no AI chosen: the composer says why it cannot send,
        // on more lines once the panels narrow it.
        {"a draft that cannot be sent", withTurn, true, true,
         [](TavrixStudioStore& store) { store.conversations().setComposerDraft("typed text stays"); }},
        // A notice on two lines at this width: the composer takes its second line.
        {"a notice on two lines", withTurn, true, false,
         [](TavrixStudioStore& store) {
             store.setExecutionNotice(std::string("로컬 연결과 모델을 확인한 뒤 응답을 기다립니다. 응답이 오면 대화에 "
                                                  "나타나고, 중단하면 결과는 중단됨으로 남습니다."));
         }},
    };
    // The rows in order, each in both themes: a later row's records stay in the data root.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const TavrixTheme shade : {TavrixTheme::editorial, TavrixTheme::dark}) {
            SCOPED_TRACE(TavrixThemes::rawValue(shade));
            themes.setCurrentTheme(shade);
            auto store = row.make();
            TavrixStudioMainView* view = nullptr;
            TavrixPrimaryWindow window(
                QString::fromLatin1(TavrixPrimaryWindow::primaryIdentifier), [] {},
                [this, &store, &view]() -> QWidget* { return view = makeView(*store).release(); });
            window.show();
            settle();
            ASSERT_NE(view, nullptr);
            window.resize(1, 1);
            settle();
            if (row.then) {
                row.then(*store);
                settle();
            }
            store->navigation().setRailVisible(true);
            store->navigation().setInspectorVisible(true);
            for (int pass = 0; pass < 3; ++pass)
                settle();
            auto* page = qobject_cast<StudioDispatchView*>(view->layoutView()->stage()->pageWidget());
            ASSERT_NE(page, nullptr);
            QWidget* shown = nullptr;
            if (row.turns) {
                shown = page->turnList() ? page->turnList()->viewport() : nullptr;
            } else {
                for (auto* area : page->findChildren<QScrollArea*>())
                    if (area->widget() && area->widget()->objectName() ==
                                              QString::fromLatin1(StudioConversationArea::emptyStateIdentifier))
                        shown = area->viewport();
                auto* starters =
                    page->findChild<QWidget*>(QString::fromLatin1(StudioConversationArea::startersIdentifier));
                ASSERT_NE(starters, nullptr);
                EXPECT_TRUE(starters->isVisibleTo(page)) << "the starters are out of reach";
            }
            ASSERT_NE(shown, nullptr);
            ASSERT_TRUE(shown->isVisibleTo(page));
            const int least = row.third ? page->height() / 3 : StudioDispatchView::oneTurnHeight;
            EXPECT_GE(shown->height(), least)
                << "the conversation shows " << shown->height() << " of a " << page->height() << " px page";
            if (auto* band = page->findChild<QScrollArea*>(QStringLiteral("tavrix.studio.dispatch.band"))) {
                // Each of its buttons in view, or in reach by scrolling the band.
                for (auto* button : band->widget()->findChildren<QAbstractButton*>()) {
                    if (!button->isVisibleTo(band->widget())) continue;
                    const int bottom = button->mapTo(band->widget(), QPoint(0, button->height())).y();
                    EXPECT_LE(bottom, band->viewport()->height() + band->verticalScrollBar()->maximum())
                        << button->objectName().toStdString();
                }
            }
            const auto cut = test::cutTexts(window);
            EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
        }
    }
    themes.setCurrentTheme(before);
    settle();
}

} // namespace
} // namespace tavrix::TavrixStudioMainViewTests

namespace tavrix::TavrixStudioMainViewTests {
namespace {

// The pixel of `box` in `image` that reads best on `ground`, and how well (the strongest stroke of
// a text painted there).
double bestContrast(const QImage& image, const QRect& box, const QColor& ground) {
    double best = 1;
    for (int y = std::max(0, box.top()); y <= std::min(image.height() - 1, box.bottom()); ++y)
        for (int x = std::max(0, box.left()); x <= std::min(image.width() - 1, box.right()); ++x)
            best = std::max(best, TavrixDesign::contrastRatio(image.pixelColor(x, y), ground));
    return best;
}

// A selected row of the archive's lists (the dictionary's terms, the skills, the papers) reads in
// the light and the dark theme: its title and its detail are painted at 4.5:1 at least on the
// selection's fill.
TEST_F(TavrixStudioMainViewTest, SelectedArchiveRowsReadInBothThemes) {
    auto& shared = TavrixThemeManager::shared();
    const auto before = shared.currentTheme();
    for (const TavrixTheme shade : {TavrixTheme::editorial, TavrixTheme::dark}) {
        SCOPED_TRACE(TavrixThemes::rawValue(shade));
        shared.setCurrentTheme(shade);
        auto store = makeStore();
        auto view = std::make_unique<TavrixStudioMainView>(*store, runtime, shared,
                                                           TavrixStudioMainView::Services{&engine, &router, &motion});
        settle();
        ArchiveListModel model;
        ArchiveListRow row;
        row.title = QStringLiteral("agent");
        row.detail = QStringLiteral("작업을 맡아 스스로 진행하는 프로그램. 도구를 부르고 결과를 돌려줍니다.");
        row.identifier = QStringLiteral("agent");
        model.setRows({row});
        std::unique_ptr<QListView> list(
            ArchiveList::makeView(&model, QStringLiteral("test.archive.list"), QStringLiteral("목록")));
        list->resize(320, 200);
        list->show();
        ArchiveList::select(list.get(), 0);
        settle();
        const auto colours = ArchiveListDelegate::selectionColours(list->palette());
        EXPECT_GE(TavrixDesign::contrastRatio(colours.text, colours.fill), 4.5);
        const QImage image = list->viewport()->grab().toImage();
        const QRect rect = list->visualRect(model.index(0));
        ASSERT_FALSE(rect.isEmpty());
        EXPECT_EQ(image.pixelColor(rect.left() + 2, rect.top() + 2).name().toStdString(),
                  colours.fill.name().toStdString())
            << "the selection is not painted with its fill";
        const int middle = rect.top() + rect.height() * 2 / 5;
        const QRect title(rect.left(), rect.top(), rect.width(), middle - rect.top());
        const QRect detail(rect.left(), middle, rect.width(), rect.bottom() - middle);
        EXPECT_GE(bestContrast(image, title, colours.fill), 4.5) << "the title";
        EXPECT_GE(bestContrast(image, detail, colours.fill), 4.5) << "the detail";
    }
    shared.setCurrentTheme(before);
    settle();
}

} // namespace
} // namespace tavrix::TavrixStudioMainViewTests
