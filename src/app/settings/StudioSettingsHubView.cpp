#include "app/settings/StudioSettingsHubView.hpp"

#include "app/background/StudioBackgroundProcessView.hpp"
#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewKit.hpp"
#include "app/kit/StudioWindowKeyboard.hpp"
#include "app/settings/AgentDictionarySettingsSection.hpp"
#include "app/settings/BridgeInstallerSettingsSection.hpp"
#include "app/settings/GovernanceSettingsSection.hpp"
#include "app/settings/PhysicalFilesSettingsSection.hpp"
#include "app/settings/StorageSovereigntySettingsSection.hpp"
#include "app/settings/SystemPerformanceSettingsSection.hpp"
#include "app/settings/TavrixModelSettingsManager.hpp"
#include "app/settings/TavrixSettingsStructure.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace tavrix {

namespace {

namespace Palette = TavrixDesign::Palette;
using Category = TavrixSettingsHubManager::SettingsCategory;

QString escapedName(QString name) { return name.replace(QLatin1Char('.'), QStringLiteral("\\.")); }

using Hub = TavrixSettingsHubManager;

} // namespace

StudioSettingsHubView::StudioSettingsHubView(TavrixSettingsHubManager& hub, QWidget* parent)
    : StudioSettingsHubView(hub, Options{}, parent) {}

StudioSettingsHubView::StudioSettingsHubView(TavrixSettingsHubManager& hub, Options options, QWidget* parent)
    : QWidget(parent), hub_(&hub), hostSetup_(std::move(options.hostSetup)),
      backgroundManager_(options.backgroundManager) {
    setObjectName(QString::fromLatin1(identifier));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    // The category list scrolls on a short sheet instead of being cut off at its foot.
    auto* navigationScroll = new QScrollArea(this);
    navigationScroll->setObjectName(QStringLiteral("settings.navigation.scroll"));
    navigationScroll->setFrameShape(QFrame::NoFrame);
    navigationScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    navigationScroll->setWidgetResizable(true);
    navigationScroll->setWidget(makeNavigation());
    navigationScroll->viewport()->setAutoFillBackground(false);
    navigationScroll->widget()->setAutoFillBackground(false);
    navigationScroll->setFixedWidth(navigationScroll->widget()->width() +
                                    navigationScroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    row->addWidget(navigationScroll);

    // Each page is built the first time it is shown (or asked for): a sheet opened on one
    // category holds that page only.
    pages_ = new QStackedWidget(this);
    row->addWidget(pages_, 1);

    connect(&hub, &TavrixSettingsHubManager::selectedCategoryChanged, this, &StudioSettingsHubView::syncSelection);
    syncSelection();
    connect(&hub, &TavrixSettingsHubManager::backgroundProcessesRevealRequested, this,
            &StudioSettingsHubView::revealBackgroundProcesses);
    revealBackgroundProcesses();
    watchForChanges();
    // The raw file page saved the model settings file: the sheets over the model settings manager
    // show it as it now is (the hub reads its own sections again).
    connect(&hub, &Hub::rawFileSaved, this, [this](const QString& id) {
        if (id != QStringLiteral("tavrix_state")) return;
        (modelSettings_ ? *modelSettings_ : TavrixModelSettingsManager::shared()).reloadSettings();
    });
    // The view is built each time the settings window opens: files made or changed since show.
    hub.reloadFileSettings();
}

QWidget* StudioSettingsHubView::currentPage() const { return pages_->currentWidget(); }

void StudioSettingsHubView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        // The focus starts on the selected row, not on a control down the page that would pull it
        // into view; the page starts at its top.
        shownOnce_ = false;
        syncSelection();
        shownOnce_ = true;
        if (hub_) {
            if (auto* row = rowOf_.contains(hub_->selectedCategory()) ? rowOf_.at(hub_->selectedCategory()) : nullptr)
                row->setFocus(Qt::OtherFocusReason);
        }
    }
    // A reveal of the background-process list asked for while hidden lands now, below the page's top.
    revealBackgroundProcesses();
}

QWidget* StudioSettingsHubView::page(Category category) {
    if (const auto found = pageOf_.find(category); found != pageOf_.end()) return found->second;
    if (!hub_) return nullptr;
    SettingsSection* section = makeSection(category);
    // The tools' page (with the privacy page) and the performance page (with the background
    // processes) scroll as a whole.
    QWidget* content =
        category == Category::aiServices || category == Category::systemPerformance ? scrollingPage(section) : section;
    content->setObjectName(QStringLiteral("settings.page.") + StudioViewKit::text(caseName(category)));
    pages_->addWidget(content);
    pageOf_[category] = content;
    sectionOf_[category] = section;
    // Its save buttons start in step with what is stored.
    refreshSaveButtons();
    return content;
}

SettingsSection* StudioSettingsHubView::makeSection(Category category) {
    Hub& hub = *hub_;
    switch (category) {
    case Category::updates:
        return new UpdatesSettingsSection(hub, pages_);
    case Category::aiServices: {
        auto* tools = new AiServicesSettingsSection(hub, pages_);
        connect(tools, &AiServicesSettingsSection::physicalFilesRequested, this,
                [this] { requestCategory(Category::physicalFiles); });
        return tools;
    }
    case Category::governance:
        return new GovernanceSettingsSection(hub, pages_);
    case Category::storageSovereignty:
        return new StorageSovereigntySettingsSection(
            hub,
            [this]() -> TavrixModelSettingsManager& {
                return modelSettings_ ? *modelSettings_ : TavrixModelSettingsManager::shared();
            },
            pages_);
    case Category::systemPerformance:
        return new SystemPerformanceSettingsSection(hub, backgroundManager_, pages_);
    case Category::bridgeInstaller:
        return new BridgeInstallerSettingsSection(hub, hostSetup_, pages_);
    case Category::agentDictionary:
        return new AgentDictionarySettingsSection(hub, pages_);
    case Category::physicalFiles: {
        auto* files = new PhysicalFilesSettingsSection(hub, pages_);
        // Another file picked over an edit not saved asks as leaving the page does.
        files->setLeaveConfirmation([this](std::function<void()> go) { confirmLeaving(std::move(go)); });
        return files;
    }
    case Category::appearance:
        return new AppearanceSettingsSection(hub, pages_);
    case Category::visualDirector:
        return new VisualDirectorSettingsSection(hub, pages_);
    }
    return new SettingsSection(hub, category, pages_);
}

SettingsSection* StudioSettingsHubView::builtSection(Category category) const {
    const auto found = sectionOf_.find(category);
    return found == sectionOf_.end() ? nullptr : found->second;
}

SystemPerformanceSettingsSection* StudioSettingsHubView::performanceSection() const {
    return static_cast<SystemPerformanceSettingsSection*>(builtSection(Category::systemPerformance));
}

QWidget* StudioSettingsHubView::makeNavigation() {
    auto* navigation = new QWidget(this);
    navigation->setObjectName(QStringLiteral("settings.navigation"));
    navigation->setFixedWidth(184);
    auto* column = new QVBoxLayout(navigation);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    for (const auto& group : TavrixSettingsStructure::groups()) {
        auto* header = new QLabel(StudioViewKit::text(group.title), navigation);
        header->setObjectName(QStringLiteral("settings.group.") + StudioViewKit::text(group.id));
        header->setFont(TavrixTypography::font(11, QFont::DemiBold));
        const auto tintHeader = [header] {
            header->setStyleSheet(
                QStringLiteral("color: %1; padding: 10px 8px 4px 8px;").arg(Palette::textSecondary().name()));
        };
        tintHeader();
        connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, header, tintHeader,
                Qt::QueuedConnection);
        column->addWidget(header);
        for (const auto category : group.categories) {
            const QString symbol = StudioViewKit::text(iconName(category));
            auto* button = new QToolButton(navigation);
            applyStudioAccessibility(button,
                                     {QStringLiteral("settings.category.") + StudioViewKit::text(caseName(category)),
                                      StudioViewKit::text(displayTitle(category))});
            button->setText(StudioViewKit::text(displayTitle(category)));
            button->setIcon(TavrixIcons::icon(symbol));
            button->setProperty(TavrixIcons::symbolProperty, symbol);
            button->setIconSize(QSize(16, 16));
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setCheckable(true);
            button->setAutoRaise(true);
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            button->setFont(TavrixTypography::font(13));
            const auto tint = [button, symbol] {
                // The glyph in the text's colour: the theme's own icons are drawn for a light ground.
                const QPixmap glyph = TavrixIcons::tinted(symbol, Palette::textSecondary(), 32);
                if (!glyph.isNull()) button->setIcon(QIcon(glyph));
                button->setStyleSheet(
                    QStringLiteral("#%1 { text-align: left; padding: 6px 8px; border-radius: 6px; color: %2; }"
                                   "#%1:checked { background: %3; }")
                        .arg(escapedName(button->objectName()), Palette::textPrimary().name(),
                             Palette::layerBackground().name()));
            };
            tint();
            // The theme is often switched on this sheet: the rows follow it at once.
            connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, button, tint,
                    Qt::QueuedConnection);
            connect(button, &QToolButton::clicked, this, [this, category] {
                requestCategory(category);
                // A hub that keeps another selection (or a page not left yet) keeps its row marked.
                syncSelection();
            });
            column->addWidget(button);
            rowOf_[category] = button;
        }
    }
    column->addStretch(1);
    return navigation;
}

QWidget* StudioSettingsHubView::scrollingPage(QWidget* page) {
    auto* scroll = new QScrollArea(pages_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A page wider than a narrow sheet (the background process cards) scrolls sideways instead of
    // being cut at the sheet's edge.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(page);
    return scroll;
}

StudioBackgroundProcessView* StudioSettingsHubView::backgroundProcessView() const {
    auto* performance = performanceSection();
    return performance ? performance->backgroundProcessView() : nullptr;
}

void StudioSettingsHubView::showBackgroundProcesses() {
    if (auto* performance = performanceSection()) performance->showBackgroundProcesses();
}

void StudioSettingsHubView::revealBackgroundProcesses() {
    if (hub_ && hub_->takeBackgroundProcessesReveal()) revealPending_ = true;
    if (!revealPending_ || !isVisible()) return;
    // After the layouts have run for the page just selected.
    QTimer::singleShot(0, this, [this] {
        if (!std::exchange(revealPending_, false)) return;
        auto* scroll = qobject_cast<QScrollArea*>(page(Category::systemPerformance));
        showBackgroundProcesses();
        auto* background = backgroundProcessView();
        if (!background || !scroll || !scroll->widget()) return;
        // As tall as the page's view at least, so it can be brought to the top.
        background->setMinimumHeight(std::max(background->minimumHeight(), scroll->viewport()->height()));
        if (auto* layout = scroll->widget()->layout()) layout->activate();
        // The page and the scroll area take the new height before the scroll.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        scroll->verticalScrollBar()->setValue(background->mapTo(scroll->widget(), QPoint(0, 0)).y());
        background->focusList();
    });
}

void StudioSettingsHubView::setModelSettings(TavrixModelSettingsManager* settings) { modelSettings_ = settings; }

void StudioSettingsHubView::requestCategory(Category category) {
    if (!hub_ || hub_->selectedCategory() == category) return;
    confirmLeaving([this, category] {
        if (hub_) hub_->setSelectedCategory(category);
    });
}

bool StudioSettingsHubView::hasUnsavedChanges() const {
    if (!hub_) return false;
    const auto* section = builtSection(hub_->selectedCategory());
    return section && section->hasUnsavedChanges();
}

void StudioSettingsHubView::confirmLeaving(std::function<void()> proceed) {
    if (!hasUnsavedChanges()) {
        proceed();
        return;
    }
    if (unsavedQuestion_) return; // already asked
    const Category category = hub_->selectedCategory();
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("저장하지 않은 변경"),
                                QStringLiteral("이 페이지에서 바꾼 값을 아직 저장하지 않았습니다. 저장할까요?"),
                                QMessageBox::NoButton, window());
    box->setObjectName(QString::fromLatin1(unsavedConfirmIdentifier));
    auto* save = box->addButton(QStringLiteral("저장"), QMessageBox::AcceptRole);
    auto* discard = box->addButton(QStringLiteral("저장하지 않음"), QMessageBox::DestructiveRole);
    auto* cancel = box->addButton(QStringLiteral("취소"), QMessageBox::RejectRole);
    for (auto* button : {save, discard, cancel})
        tavrixActionButton(button);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::buttonClicked, this,
            [this, save, discard, category, proceed = std::move(proceed)](QAbstractButton* pressed) {
                auto* section = builtSection(category);
                if (pressed == save) {
                    if (section) section->saveChanges();
                } else if (pressed == discard) {
                    if (section) section->discardChanges();
                    refreshSaveButtons();
                } else {
                    syncSelection();
                    return;
                }
                // Once the question has gone: going on may close the window it sits in.
                QMetaObject::invokeMethod(this, proceed, Qt::QueuedConnection);
            });
    unsavedQuestion_ = box;
    box->open();
    StudioWindowKeyboard::take(*box);
}

void StudioSettingsHubView::refreshSaveButtons() {
    for (const auto& [category, section] : sectionOf_)
        section->refreshSaveButtons();
}

void StudioSettingsHubView::watchForChanges() {
    Hub* hub = hub_;
    for (auto signal :
         {&Hub::governanceModeChanged, &Hub::redTeamIntensityChanged, &Hub::speculativeExecutionEnabledChanged,
          &Hub::failClosedInvariantsEnabledChanged, &Hub::knowledgeStoreDriverChanged, &Hub::knowledgeRootPathChanged,
          &Hub::zendryFederationActiveChanged, &Hub::syncCollaborativeLearningChanged,
          &Hub::syncExperienceSignalsChanged, &Hub::syncPatternCatalogChanged, &Hub::syncConceptGlossaryChanged,
          &Hub::stayAwakeModeChanged, &Hub::thermalThrottlingGuardChanged, &Hub::cpuNice10ActiveChanged,
          &Hub::cdpPort9222MultiplexerActiveChanged, &Hub::halvoSyncDirPathChanged,
          // A load or save has landed (its feedback line comes last).
          &Hub::tavrixModelSettingsFeedbackChanged, &Hub::claudeModelChanged, &Hub::geminiAuthTypeChanged,
          &Hub::chatGptModelChanged})
        connect(hub, signal, this, &StudioSettingsHubView::refreshSaveButtons);
    refreshSaveButtons();
}

void StudioSettingsHubView::syncSelection() {
    if (!hub_) return;
    const Category selected = hub_->selectedCategory();
    QWidget* shown = page(selected);
    // A page opens at its top, also once the layout of its first showing has settled: the page's
    // own scroll area and those inside it (the connection page's, the dictionary's), which keep
    // where they were left while the page is out of sight.
    if (shown && (pages_->currentWidget() != shown || !shownOnce_)) {
        auto areas = shown->findChildren<QScrollArea*>();
        if (auto* area = qobject_cast<QScrollArea*>(shown)) areas.prepend(area);
        for (QScrollArea* area : areas) {
            const auto toTop = [bar = QPointer<QScrollBar>(area->verticalScrollBar())] {
                if (bar) bar->setValue(bar->minimum());
            };
            toTop();
            QMetaObject::invokeMethod(area, toTop, Qt::QueuedConnection);
        }
    }
    pages_->setCurrentWidget(shown);
    if (selected == Category::systemPerformance) showBackgroundProcesses();
    for (const auto& [category, row] : rowOf_)
        row->setChecked(category == selected);
}

} // namespace tavrix
