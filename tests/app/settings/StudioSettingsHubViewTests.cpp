// The settings sheet's navigation and pages: the four groups in order without the raw file page,
// a row per category that selects it, the page that follows the hub's selection from any source,
// and the updates page's button over the mirrored status line.
#include "app/background/StudioBackgroundProcessView.hpp"
#include "app/background/TavrixBackgroundProcessManager.hpp"
#include "app/base/TavrixRuntimeIsolation.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixMotion.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/intents/TavrixAppIntentRouter.hpp"
#include "app/kit/QuitBound.hpp"
#include "app/kit/StudioViewPlaceholder.hpp"
#include "app/settings/StudioSettingsHubView.hpp"
#include "app/settings/TavrixSettingsStructure.hpp"
#include "app/settings/UpdateCheckController.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/studio/conversation/StudioDispatchView.hpp"
#include "app/studio/frame/TavrixStudioMainView.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "app/support/StudioViewFixture.hpp"
#include "support/TestSandbox.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>

namespace tavrix::StudioSettingsHubViewTests {
namespace {

using ViewCategory = TavrixSettingsHubManager::SettingsCategory;
using namespace std::chrono_literals;

QString viewText(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// Counts the checks it is asked for.
class CountingUpdateController final : public UpdateCheckController {
  public:
    [[nodiscard]] QString statusText() const override { return QStringLiteral("업데이트 연결 미설정"); }
    [[nodiscard]] bool isBusy() const override { return false; }
    void checkForUpdatesWithPermissions() override { ++calls; }
    int calls = 0;
};

class StudioSettingsHubViewTest : public ::testing::Test {
  protected:
    StudioSettingsHubViewTest() {
        TavrixSettingsHubManager::Services services;
        services.updateController = &controller;
        services.updateCheckDelay = 10ms;
        services.defaults = &defaults;
        hub = std::make_unique<TavrixSettingsHubManager>(TavrixSettingsHubManager::Arguments{}, services);
        StudioSettingsHubView::Options pages;
        pages.backgroundManager = &processes;
        view = std::make_unique<StudioSettingsHubView>(*hub, pages);
    }
    // A hub that goes hands its worker over; what that worker still does reaches the defaults,
    // so they go only once it has ended.
    ~StudioSettingsHubViewTest() override {
        view.reset();
        hub.reset();
        EXPECT_TRUE(QTest::qWaitFor([] { return QuitBound::handedOverRunning() == 0; }, 30000));
    }
    QAbstractButton* row(ViewCategory category) const {
        return view->findChild<QAbstractButton*>(QStringLiteral("settings.category.") + viewText(caseName(category)));
    }

    // The hub's user defaults are this test's own, so what one test's controls chose is not the
    // next test's starting value; their folder is under the test root, emptied after every test.
    TavrixUserDefaults defaults{*TavrixRuntimeIsolation::testDataRoot() / "hub-defaults"};
    CountingUpdateController controller;
    TavrixBackgroundProcessManager processes{test::quietBackgroundProcesses()};
    std::unique_ptr<TavrixSettingsHubManager> hub;
    std::unique_ptr<StudioSettingsHubView> view;
};

// The navigation lists the four group titles, each over its rows (short title and symbol) in
// table order, and no row for the raw file page.
TEST_F(StudioSettingsHubViewTest, NavigationListsTheGroups) {
    auto* navigation = view->findChild<QWidget*>(QStringLiteral("settings.navigation"));
    ASSERT_NE(navigation, nullptr);
    QStringList seen;
    for (auto* child : navigation->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (auto* header = qobject_cast<QLabel*>(child)) seen << "# " + header->text();
        if (auto* button = qobject_cast<QAbstractButton*>(child)) {
            seen << button->text();
            EXPECT_FALSE(button->icon().isNull()) << button->text().toStdString();
            EXPECT_TRUE(TavrixIcons::symbolNames().contains(button->property(TavrixIcons::symbolProperty).toString()));
        }
    }
    EXPECT_EQ(seen, (QStringList{"# AI·연결", "AI 서비스", "연결", "# 지식·저장", "단어 사전", "저장 위치",
                                 "# 권한·운영", "권한", "성능", "업데이트", "# 화면·표현", "화면 테마", "표현 방식"}));
    EXPECT_EQ(row(ViewCategory::physicalFiles), nullptr);
    EXPECT_FALSE(seen.contains("설정 파일"));
    for (const auto& group : TavrixSettingsStructure::groups()) {
        for (const auto category : group.categories)
            EXPECT_NE(row(category), nullptr) << caseName(category);
    }
}

// A click selects the row's category; the page follows the hub's selection whoever sets it,
// the raw file page too.
TEST_F(StudioSettingsHubViewTest, PageFollowsTheSelection) {
    EXPECT_EQ(view->currentPage()->objectName(), "settings.page.aiServices");
    EXPECT_TRUE(row(ViewCategory::aiServices)->isChecked());
    row(ViewCategory::governance)->click();
    EXPECT_EQ(hub->selectedCategory(), ViewCategory::governance);
    EXPECT_EQ(view->currentPage()->objectName(), "settings.page.governance");
    EXPECT_TRUE(row(ViewCategory::governance)->isChecked());
    EXPECT_FALSE(row(ViewCategory::aiServices)->isChecked());
    for (const auto category : TavrixSettingsHubManager::allCategories) {
        SCOPED_TRACE(caseName(category));
        hub->setSelectedCategory(category);
        EXPECT_EQ(view->currentPage(), view->page(category));
        EXPECT_EQ(view->currentPage()->objectName(), "settings.page." + viewText(caseName(category)));
        // Every category has a page of its own: none is the not-ready placeholder.
        EXPECT_TRUE(view->currentPage()->findChildren<StudioViewPlaceholder*>().isEmpty());
    }
    hub->setSelectedCategory(ViewCategory::physicalFiles);
    for (const auto category : TavrixSettingsHubManager::allCategories) {
        if (auto* button = row(category)) {
            EXPECT_FALSE(button->isChecked()) << caseName(category);
        }
    }
}

// A page is built the first time it is shown: the sheet opened on one category holds that page
// only, and the others come as they are selected (or asked for), once each.
TEST_F(StudioSettingsHubViewTest, PagesAreBuiltWhenFirstShown) {
    const auto built = [this](ViewCategory category) {
        return view->findChild<QWidget*>(QStringLiteral("settings.page.") + viewText(caseName(category))) != nullptr;
    };
    for (const auto category : TavrixSettingsHubManager::allCategories) {
        SCOPED_TRACE(caseName(category));
        EXPECT_EQ(built(category), category == ViewCategory::aiServices);
    }
    EXPECT_EQ(view->findChild<QWidget*>(QStringLiteral("settings.governance.governanceMode")), nullptr);
    row(ViewCategory::governance)->click();
    EXPECT_TRUE(built(ViewCategory::governance));
    QWidget* governance = view->currentPage();
    EXPECT_NE(view->findChild<QWidget*>(QStringLiteral("settings.governance.governanceMode")), nullptr);
    row(ViewCategory::aiServices)->click();
    row(ViewCategory::governance)->click();
    EXPECT_EQ(view->currentPage(), governance) << "built once, kept while the sheet lives";
    EXPECT_FALSE(built(ViewCategory::appearance));
    EXPECT_NE(view->page(ViewCategory::appearance), nullptr);
    EXPECT_TRUE(built(ViewCategory::appearance));
    EXPECT_EQ(view->currentPage(), governance) << "asking for a page does not show it";
}

// Asked for the background processes (the menu's 이동 › 백그라운드 프로세스…), the window shows the
// performance page scrolled to the background-process page, not to the settings above it, with
// the keyboard on its list; the request is taken once.
TEST_F(StudioSettingsHubViewTest, RevealLandsOnTheBackgroundList) {
    hub->revealBackgroundProcesses();
    EXPECT_EQ(hub->selectedCategory(), ViewCategory::systemPerformance);
    view->resize(1280, 800);
    view->show();
    QCoreApplication::processEvents();
    auto* background = view->backgroundProcessView();
    ASSERT_NE(background, nullptr);
    auto* scroll = qobject_cast<QScrollArea*>(view->page(ViewCategory::systemPerformance));
    ASSERT_NE(scroll, nullptr);
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0) << "the rows above are scrolled away";
    EXPECT_EQ(background->mapTo(scroll->viewport(), QPoint(0, 0)).y(), 0);
    ASSERT_NE(view->focusWidget(), nullptr);
    EXPECT_TRUE(background->isAncestorOf(view->focusWidget())) << "the list, or its search field when empty";
    EXPECT_FALSE(hub->takeBackgroundProcessesReveal());

    scroll->verticalScrollBar()->setValue(0);
    hub->setSelectedCategory(ViewCategory::aiServices);
    hub->revealBackgroundProcesses(); // the window already shown
    QCoreApplication::processEvents();
    EXPECT_EQ(view->currentPage(), view->page(ViewCategory::systemPerformance));
    EXPECT_EQ(background->mapTo(scroll->viewport(), QPoint(0, 0)).y(), 0);
}

// The model and section pages: every control follows its property both ways, and the save
// buttons write through the hub and show what the file now holds.
TEST_F(StudioSettingsHubViewTest, SettingsPagesBindTheHubAndSave) {
    for (const auto category :
         {ViewCategory::governance, ViewCategory::storageSovereignty, ViewCategory::systemPerformance})
        (void)view->page(category);
    const auto control = [this](const char* name) {
        auto* found = view->findChild<QWidget*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    };
    for (const char* name :
         {"settings.aiServices.claudeModel", "settings.aiServices.geminiAuthType", "settings.aiServices.chatGptModel",
          "settings.aiServices.codexSettingsFeedback", "settings.governance.governanceMode",
          "settings.governance.failClosedInvariantsEnabled", "settings.governance.saveTavrixModelSettings",
          "settings.storageSovereignty.knowledgeRootPath", "settings.storageSovereignty.executeCleanEjection.purge",
          "settings.systemPerformance.emergencyKillTriggered", "settings.systemPerformance.saveTavrixModelSettings"})
        (void)control(name);

    auto* mode = qobject_cast<QLineEdit*>(control("settings.governance.governanceMode"));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->text(), "strict");
    QTest::keyClicks(mode, "X");
    EXPECT_EQ(hub->governanceMode(), "strictX");
    hub->setGovernanceMode("relaxed");
    EXPECT_EQ(mode->text(), "relaxed");
    auto* cpu = qobject_cast<QCheckBox*>(control("settings.systemPerformance.cpuNice10Active"));
    ASSERT_NE(cpu, nullptr);
    cpu->click();
    EXPECT_FALSE(hub->cpuNice10Active());

    qobject_cast<QAbstractButton*>(control("settings.storageSovereignty.executeCleanEjection.purge"))->click();
    EXPECT_EQ(qobject_cast<QLabel*>(control("settings.storageSovereignty.lastEjectionStatusMessage"))->text(),
              "ℹ️ 3단계 [완전 삭제]: 삭제·롤백은 연결되지 않았습니다. 파일은 변경하지 "
              "않았습니다.");

    test::makeDirectory(hub->codexConfigURL().parent_path());
    test::writeFile(hub->codexConfigURL(), "model = \"old\"\n");
    auto* codex = qobject_cast<QComboBox*>(control("settings.aiServices.chatGptModel"));
    ASSERT_NE(codex, nullptr);
    codex->setCurrentText("gpt-view");
    QSignalSpy finished(hub.get(), &TavrixSettingsHubManager::operationFinished);
    qobject_cast<QAbstractButton*>(control("settings.aiServices.saveChatGptModel"))->click();
    bool saved = false;
    while (!saved && finished.wait(5000)) {
        for (const auto& arguments : finished)
            saved = saved || arguments.front().toString() == "saveChatGptModel";
    }
    ASSERT_TRUE(saved);
    EXPECT_EQ(test::readFile(hub->codexConfigURL()), "model = \"gpt-view\"\n");
    EXPECT_EQ(codex->currentText(), "gpt-view");
    EXPECT_EQ(codex->itemText(0), "gpt-view");
    EXPECT_EQ(qobject_cast<QLabel*>(control("settings.aiServices.codexSettingsFeedback"))->text(),
              "Codex 전역 모델 설정을 저장하고 다시 확인했습니다.");

    // Typed over an entry of the list that starts with it, the typed text is saved exactly, and
    // the bytes before stay in the private backup beside the file.
    ASSERT_GE(codex->findText("gpt-5.6-terra"), 0);
    codex->lineEdit()->clear();
    QTest::keyClicks(codex->lineEdit(), "gpt-5");
    EXPECT_EQ(codex->currentText(), "gpt-5");
    finished.clear();
    qobject_cast<QAbstractButton*>(control("settings.aiServices.saveChatGptModel"))->click();
    saved = false;
    while (!saved && finished.wait(5000)) {
        for (const auto& arguments : finished)
            saved = saved || arguments.front().toString() == "saveChatGptModel";
    }
    ASSERT_TRUE(saved);
    EXPECT_EQ(test::readFile(hub->codexConfigURL()), "model = \"gpt-5\"\n");
    EXPECT_EQ(test::readFile(hub->codexConfigURL().string() + ".tavrix-backup"), "model = \"gpt-view\"\n");
}

// The governance and stay-awake fields keep their stored identifiers editable, and say in Korean
// what the value means (the identifier in the field's tooltip) and that nothing acts on it.
TEST_F(StudioSettingsHubViewTest, StoredModesAreSaidInKorean) {
    (void)view->page(ViewCategory::governance);
    (void)view->page(ViewCategory::systemPerformance);
    auto* governance = view->findChild<QLabel*>(QStringLiteral("settings.governance.governanceModeMeaning"));
    auto* stayAwake = view->findChild<QLabel*>(QStringLiteral("settings.systemPerformance.stayAwakeModeMeaning"));
    ASSERT_NE(governance, nullptr);
    ASSERT_NE(stayAwake, nullptr);
    struct Row {
        const char* governanceMode;
        const char* stayAwakeMode;
        const char* governanceText;
        const char* stayAwakeStart;
    };
    const Row rows[] = {{"strict", "system_only", "엄격 모드입니다.", "시스템만 깨어 있게 하는 모드입니다."},
                        {"relaxed", "display", "직접 지정한 모드입니다.", "직접 지정한 모드입니다."}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.governanceMode);
        hub->setGovernanceMode(QString::fromUtf8(row.governanceMode));
        hub->setStayAwakeMode(QString::fromUtf8(row.stayAwakeMode));
        EXPECT_EQ(governance->text(), QString::fromUtf8(row.governanceText));
        EXPECT_TRUE(stayAwake->text().startsWith(QString::fromUtf8(row.stayAwakeStart)))
            << stayAwake->text().toStdString();
        EXPECT_TRUE(stayAwake->text().contains(QStringLiteral("멈추지 않습니다")));
        EXPECT_FALSE(governance->text().contains(QString::fromUtf8(row.governanceMode)));
    }
    EXPECT_TRUE(view->findChild<QLineEdit*>(QStringLiteral("settings.governance.governanceMode"))
                    ->toolTip()
                    .contains(QStringLiteral("strict")));
}

// The updates page: the button starts the hub's check; the line below shows the hub's status.
TEST_F(StudioSettingsHubViewTest, UpdatesPageChecksAndShowsTheStatus) {
    hub->setSelectedCategory(ViewCategory::updates);
    auto* page = view->currentPage();
    auto* check = page->findChild<QPushButton*>(QStringLiteral("settings.updates.check"));
    auto* status = page->findChild<QLabel*>(QStringLiteral("settings.updates.status"));
    ASSERT_NE(check, nullptr);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(check->text(), "지금 업데이트 확인");
    EXPECT_LT(check->y(), status->y() + 1);
    EXPECT_EQ(status->text(), "업데이트 상태 확인 전");
    QCoreApplication::processEvents();
    EXPECT_EQ(status->text(), "업데이트 연결 미설정");
    check->click();
    EXPECT_EQ(status->text(), "업데이트 확인 중…");
    EXPECT_TRUE(test::settleUntil([&] { return controller.calls != 0; }, 5s));
    EXPECT_EQ(controller.calls, 1);
}

// The Studio's settings sheet holds the hub view, and a settings intent for a category shows
// that category's row and page.
class SettingsSheetIntentTest : public test::StudioViewTest {
  protected:
    void SetUp() override { motion.setReduceMotion(true); }
    void TearDown() override {
        TavrixSettingsHubManager::shared().setSelectedCategory(ViewCategory::aiServices);
        test::StudioViewTest::TearDown();
    }
    static void settleSheet() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    NativeAppRuntimeController runtime{NativeAppRuntimeController::Steps{}, ShellBootstrapState::ready};
    TavrixThemeManager theme{defaults};
    TavrixConnotationEngine engine;
    TavrixAppIntentRouter router{[] {}};
    TavrixMotion motion;
};

TEST_F(SettingsSheetIntentTest, IntentSelectsTheCategoryRow) {
    auto store = makeStore();
    TavrixStudioMainView view(*store, runtime, theme, TavrixStudioMainView::Services{&engine, &router, &motion});
    view.show();
    router.submit(TavrixIntentRequest{TavrixIntentSettingsCategory::governance});
    settleSheet();
    auto* sheet = view.settingsSheet();
    ASSERT_NE(sheet, nullptr);
    auto* hubView = sheet->findChild<StudioSettingsHubView*>();
    ASSERT_NE(hubView, nullptr);
    auto* governance = sheet->findChild<QAbstractButton*>(QStringLiteral("settings.category.governance"));
    ASSERT_NE(governance, nullptr);
    EXPECT_TRUE(governance->isChecked());
    EXPECT_EQ(hubView->currentPage()->objectName(), "settings.page.governance");
    EXPECT_EQ(sheet->findChild<QAbstractButton*>(QStringLiteral("settings.category.physicalFiles")), nullptr);
    EXPECT_EQ(router.receipts().back().status, TavrixAppIntentRouter::ReceiptStatus::applied);
}

} // namespace
} // namespace tavrix::StudioSettingsHubViewTests

namespace tavrix::StudioSettingsHubViewTests {
namespace {

// Each diagram family shows by its Korean name; one the page does not know, as it is.
TEST(StudioSettingsDiagramFamilyTest, FamiliesShowInKorean) {
    const std::pair<const char*, const char*> rows[] = {
        {"flow", "흐름"},  {"structure", "구조"}, {"relationship", "관계"}, {"comparison", "비교"}, {"time", "시간"},
        {"cycle", "순환"}, {"spatial", "공간"},   {"none", "없음"},         {"radial", "radial"}};
    for (const auto& [raw, title] : rows) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(StudioSettingsHubView::diagramFamilyTitle(QString::fromLatin1(raw)), QString::fromUtf8(title));
    }
}

// The visual director page binds the hub's five held properties both ways.
TEST_F(StudioSettingsHubViewTest, VisualDirectorPageBindsTheHub) {
    hub->setSelectedCategory(ViewCategory::visualDirector);
    auto* families = view->findChild<QComboBox*>("settings.visualDirector.selectedDiagramFamily");
    auto* balance = view->findChild<QLineEdit*>("settings.visualDirector.colorPaletteBalance");
    auto* masking = view->findChild<QCheckBox*>("settings.visualDirector.labelMaskingGateEnabled");
    auto* contrast = view->findChild<QDoubleSpinBox*>("settings.visualDirector.minWcagContrastRatio");
    ASSERT_TRUE(families && balance && masking && contrast);
    // The hub's values show.
    EXPECT_EQ(families->count(), 8);
    EXPECT_EQ(families->currentText(), "비교");
    EXPECT_EQ(families->currentData().toString(), "comparison");
    EXPECT_EQ(balance->text(), "85% 배경 - 10% 주안료 - 5% 액센트");
    EXPECT_TRUE(masking->isChecked());
    EXPECT_DOUBLE_EQ(contrast->value(), 7.5);
    // The controls write the hub.
    const int cycle = families->findData("cycle");
    EXPECT_EQ(families->itemText(cycle), "순환");
    families->setCurrentIndex(cycle);
    Q_EMIT families->activated(cycle);
    EXPECT_EQ(hub->selectedDiagramFamily(), "cycle");
    balance->setText(QString());
    QTest::keyClicks(balance, "70-20-10");
    EXPECT_EQ(hub->colorPaletteBalance(), "70-20-10");
    masking->click();
    EXPECT_FALSE(hub->labelMaskingGateEnabled());
    contrast->setValue(4.5);
    EXPECT_DOUBLE_EQ(hub->minWcagContrastRatio(), 4.5);
    // A change elsewhere shows.
    hub->setSelectedDiagramFamily("time");
    hub->setMinWcagContrastRatio(3.0);
    EXPECT_EQ(families->currentData().toString(), "time");
    EXPECT_EQ(families->currentText(), "시간");
    EXPECT_DOUBLE_EQ(contrast->value(), 3.0);
}

} // namespace
} // namespace tavrix::StudioSettingsHubViewTests
