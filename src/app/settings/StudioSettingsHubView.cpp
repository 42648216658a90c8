#include "app/settings/StudioSettingsHubView.hpp"

#include "app/background/StudioBackgroundProcessView.hpp"
#include "app/background/TavrixBackgroundProcessManager.hpp"
#include "app/base/GuiWorker.hpp"
#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/hosts/StudioHostIntegrationView.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioPathLabel.hpp"
#include "app/kit/StudioWindowKeyboard.hpp"
#include "app/settings/AgentDictionarySettingsSection.hpp"
#include "app/settings/GitHubSyncSettingsSheet.hpp"
#include "app/settings/OpenAIConnectionSettingsView.hpp"
#include "app/settings/PhysicalFilesSettingsSection.hpp"
#include "app/settings/PrivacySettingsView.hpp"
#include "app/settings/StorageDirectoriesSettingsSheet.hpp"
#include "app/settings/TavrixModelSettingsManager.hpp"
#include "app/settings/TavrixSettingsStructure.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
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
#include <memory>
#include <utility>

namespace tavrix {

namespace {

namespace Palette = TavrixDesign::Palette;
using Category = TavrixSettingsHubManager::SettingsCategory;

QString settingsHubViewText(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QString escapedName(QString name) { return name.replace(QLatin1Char('.'), QStringLiteral("\\.")); }

using Hub = TavrixSettingsHubManager;

QString controlName(Category category, const char* member) {
    return QStringLiteral("settings.") + settingsHubViewText(caseName(category)) + QLatin1Char('.') +
           QString::fromLatin1(member);
}

// A page: its long title over a form.
QFormLayout* pageForm(QWidget* page, Category category) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(12);
    auto* title = new QLabel(settingsHubViewText(rawValue(category)), page);
    title->setFont(TavrixTypography::font(15, QFont::Bold));
    column->addWidget(title);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    column->addLayout(form);
    column->addStretch(1);
    return form;
}

// A text field that shows the property and writes every edit into it.
QLineEdit* boundField(QWidget* page, Hub& hub, Category category, const char* member,
                      const QString& (Hub::*get)() const, void (Hub::*set)(QString), void (Hub::*changed)()) {
    auto* field = new QLineEdit(page);
    field->setObjectName(controlName(category, member));
    const auto show = [field, hub = QPointer<Hub>(&hub), get] {
        if (hub && field->text() != ((*hub).*get)()) field->setText(((*hub).*get)());
    };
    QObject::connect(&hub, changed, field, show);
    QObject::connect(field, &QLineEdit::textEdited, field, [hub = QPointer<Hub>(&hub), set](const QString& value) {
        if (hub) ((*hub).*set)(value);
    });
    show();
    return field;
}

QCheckBox* boundSwitch(QWidget* page, Hub& hub, Category category, const char* member, const QString& title,
                       const bool& (Hub::*get)() const, void (Hub::*set)(bool), void (Hub::*changed)()) {
    auto* box = new QCheckBox(title, page);
    box->setObjectName(controlName(category, member));
    const auto show = [box, hub = QPointer<Hub>(&hub), get] {
        if (hub) box->setChecked(((*hub).*get)());
    };
    QObject::connect(&hub, changed, box, show);
    QObject::connect(box, &QCheckBox::clicked, box, [hub = QPointer<Hub>(&hub), set](bool value) {
        if (hub) ((*hub).*set)(value);
    });
    show();
    return box;
}

// An editable list over the hub's model list whose text follows the model property.
QComboBox* boundModelList(QWidget* page, Hub& hub, Category category, const char* member,
                          const QString& (Hub::*model)() const, void (Hub::*modelChanged)(),
                          const QStringList& (Hub::*models)() const, void (Hub::*modelsChanged)()) {
    auto* list = new QComboBox(page);
    list->setObjectName(controlName(category, member));
    list->setEditable(true);
    list->setInsertPolicy(QComboBox::NoInsert);
    // What is typed is what is saved: no completion from the list replaces it unless the person
    // picks an entry.
    list->setCompleter(nullptr);
    // What the file held when the list last showed it (nothing before the first showing): a text
    // that differs from it is the person's edit, kept over a load or a failed save until it is
    // saved or put back.
    auto stored = std::make_shared<QString>();
    const auto show = [list, hub = QPointer<Hub>(&hub), model, models, stored] {
        if (!hub) return;
        const QString typed = list->currentText();
        const bool edited = typed != *stored;
        *stored = ((*hub).*model)();
        const QSignalBlocker quiet(list);
        list->clear();
        list->addItems(((*hub).*models)());
        list->setCurrentText(edited ? typed : *stored);
    };
    QObject::connect(&hub, modelChanged, list, show);
    QObject::connect(&hub, modelsChanged, list, show);
    show();
    return list;
}

// A wrapped secondary line that shows a text property.
template <class Getter, class Signal>
QLabel* boundLine(QWidget* page, Hub& hub, Category category, const char* member, Getter get, Signal changed) {
    // A feedback line may name a file: a path wider than the line is cut in the middle.
    auto* line = new StudioPathLabel(QString(), page);
    line->setObjectName(controlName(category, member));
    line->setWordWrap(true);
    line->setFont(TavrixTypography::font(12));
    // Takes the whole field width and the height its wrapped text needs there.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    line->setSizePolicy(policy);
    const auto show = [line, hub = QPointer<Hub>(&hub), get] {
        if (!hub) return;
        const QString value = get(*hub);
        line->setWholeText(value);
        const bool critical = value.startsWith(QStringLiteral("❌"));
        line->setStyleSheet(
            QStringLiteral("color: %1;").arg(critical ? Palette::critical().name() : Palette::textSecondary().name()));
    };
    QObject::connect(&hub, changed, line, show);
    show();
    return line;
}

QPushButton* actionButton(QWidget* page, Category category, const char* operation, const QString& title,
                          bool destructive = false) {
    auto* button = new QPushButton(title, page);
    applyStudioAccessibility(button, {controlName(category, operation), title});
    tavrixButtonStyle(button, true, !destructive, destructive);
    return button;
}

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
    QWidget* content = nullptr;
    switch (category) {
    case Category::updates:
        content = makeUpdatesPage();
        break;
    case Category::aiServices:
        content = makeAiServicesPage();
        break;
    case Category::governance:
        content = makeGovernancePage();
        break;
    case Category::storageSovereignty:
        content = makeStoragePage();
        break;
    case Category::systemPerformance:
        content = makeSystemPerformancePage();
        break;
    case Category::bridgeInstaller:
        content = makeBridgeInstallerPage();
        break;
    case Category::agentDictionary:
        content = new AgentDictionarySettingsSection(*hub_, pages_);
        break;
    case Category::physicalFiles: {
        auto* files = new PhysicalFilesSettingsSection(*hub_, pages_);
        // Another file picked over an edit not saved asks as leaving the page does.
        files->setLeaveConfirmation([this](std::function<void()> go) { confirmLeaving(std::move(go)); });
        content = files;
        break;
    }
    case Category::appearance:
        content = makeAppearancePage();
        break;
    case Category::visualDirector:
        content = makeVisualDirectorPage();
        break;
    }
    content->setObjectName(QStringLiteral("settings.page.") + settingsHubViewText(caseName(category)));
    pages_->addWidget(content);
    pageOf_[category] = content;
    // Its save buttons start in step with what is stored.
    refreshSaveButtons();
    return content;
}

QWidget* StudioSettingsHubView::builtPage(Category category) const {
    const auto found = pageOf_.find(category);
    return found == pageOf_.end() ? nullptr : found->second;
}

QWidget* StudioSettingsHubView::makeNavigation() {
    auto* navigation = new QWidget(this);
    navigation->setObjectName(QStringLiteral("settings.navigation"));
    navigation->setFixedWidth(184);
    auto* column = new QVBoxLayout(navigation);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    for (const auto& group : TavrixSettingsStructure::groups()) {
        auto* header = new QLabel(settingsHubViewText(group.title), navigation);
        header->setObjectName(QStringLiteral("settings.group.") + settingsHubViewText(group.id));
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
            const QString symbol = settingsHubViewText(iconName(category));
            auto* button = new QToolButton(navigation);
            applyStudioAccessibility(button,
                                     {QStringLiteral("settings.category.") + settingsHubViewText(caseName(category)),
                                      settingsHubViewText(displayTitle(category))});
            button->setText(settingsHubViewText(displayTitle(category)));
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

// The five themes in a menu picker over the shared theme setting: a choice is stored (and so
// applied by every themed view) at once; a store that cannot be written says so below.
QWidget* StudioSettingsHubView::makeAppearancePage() {
    constexpr Category category = Category::appearance;
    auto* page = new QWidget(pages_);
    auto* form = pageForm(page, category);
    auto* picker = new QComboBox(page);
    picker->setObjectName(QString::fromLatin1(themePickerIdentifier));
    picker->setAccessibleName(QStringLiteral("앱 테마"));
    // Each theme's name with whether it is light or dark beside it; the name is the item's data.
    for (const auto theme : TavrixThemes::allCases) {
        const QString name = settingsHubViewText(TavrixThemes::rawValue(theme));
        const QString scheme = theme == TavrixTheme::dark ? QStringLiteral("어두운 테마") : QStringLiteral("밝은 테마");
        picker->addItem(name + QStringLiteral(" (") + scheme + QStringLiteral(")"), name);
    }
    auto* feedback = new QLabel(page);
    feedback->setObjectName(controlName(category, "themeFeedback"));
    feedback->setWordWrap(true);
    feedback->setFont(TavrixTypography::font(12));
    auto& themes = TavrixThemeManager::shared();
    const auto show = [picker, &themes] {
        const QSignalBlocker quiet(picker);
        picker->setCurrentIndex(static_cast<int>(themes.currentTheme()));
    };
    show();
    connect(&themes, &TavrixThemeManager::themeWillChange, picker, show, Qt::QueuedConnection);
    // The theme stays chosen for this run; its file is written again with the next change.
    connect(&themes, &TavrixThemeManager::themeSaveFailed, feedback, [feedback] {
        feedback->setText(QStringLiteral("❌ 테마를 저장하지 못했습니다."));
        feedback->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::critical().name()));
    });
    connect(picker, &QComboBox::activated, this, [&themes, feedback, show](int index) {
        if (index < 0 || index >= static_cast<int>(TavrixThemes::allCases.size())) return;
        try {
            themes.setCurrentTheme(TavrixThemes::allCases[static_cast<std::size_t>(index)]);
            feedback->clear();
        } catch (const std::exception&) {
            GuiWorker::logFailure("theme save", std::current_exception());
            feedback->setText(QStringLiteral("❌ 테마를 저장하지 못했습니다."));
            feedback->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::critical().name()));
            show();
        }
    });
    form->addRow(QStringLiteral("테마"), picker);
    form->addRow(QString(), feedback);
    return page;
}

QString StudioSettingsHubView::diagramFamilyTitle(const QString& family) {
    static const std::pair<const char*, const char*> titles[] = {
        {"flow", "흐름"}, {"structure", "구조"}, {"relationship", "관계"}, {"comparison", "비교"},
        {"time", "시간"}, {"cycle", "순환"},     {"spatial", "공간"},      {"none", "없음"}};
    for (const auto& [raw, title] : titles) {
        if (family == QLatin1String(raw)) return QString::fromUtf8(title);
    }
    return family;
}

// The visual director's choices, held by the hub while the application runs.
QWidget* StudioSettingsHubView::makeVisualDirectorPage() {
    constexpr Category category = Category::visualDirector;
    auto* page = new QWidget(pages_);
    Hub& hub = *hub_;
    auto* form = pageForm(page, category);
    auto* families = new QComboBox(page);
    families->setObjectName(controlName(category, "selectedDiagramFamily"));
    const auto showFamilies = [families, hub = QPointer<Hub>(&hub)] {
        if (!hub) return;
        const QSignalBlocker quiet(families);
        families->clear();
        for (const QString& family : hub->diagramFamilies())
            families->addItem(diagramFamilyTitle(family), family);
        families->setCurrentIndex(families->findData(hub->selectedDiagramFamily()));
    };
    connect(&hub, &Hub::diagramFamiliesChanged, families, showFamilies);
    connect(&hub, &Hub::selectedDiagramFamilyChanged, families, showFamilies);
    connect(families, &QComboBox::activated, this, [this, families](int) {
        if (!hub_) return;
        hub_->setSelectedDiagramFamily(families->currentData().toString());
        hub_->saveVisualDirectorSettings();
    });
    showFamilies();
    form->addRow(QStringLiteral("도식 유형"), families);
    // Each choice is kept as it is made.
    auto* balance = boundField(page, hub, category, "colorPaletteBalance", &Hub::colorPaletteBalance,
                               &Hub::setColorPaletteBalance, &Hub::colorPaletteBalanceChanged);
    connect(balance, &QLineEdit::textEdited, this, [this] {
        if (hub_) hub_->saveVisualDirectorSettings();
    });
    form->addRow(QStringLiteral("색 배분"), balance);
    auto* masking = boundSwitch(page, hub, category, "labelMaskingGateEnabled", QStringLiteral("라벨 가림 검사"),
                                &Hub::labelMaskingGateEnabled, &Hub::setLabelMaskingGateEnabled,
                                &Hub::labelMaskingGateEnabledChanged);
    connect(masking, &QCheckBox::clicked, this, [this] {
        if (hub_) hub_->saveVisualDirectorSettings();
    });
    form->addRow(QString(), masking);
    auto* contrast = new QDoubleSpinBox(page);
    contrast->setObjectName(controlName(category, "minWcagContrastRatio"));
    contrast->setRange(1.0, 21.0);
    contrast->setDecimals(1);
    contrast->setSingleStep(0.5);
    const auto showContrast = [contrast, hub = QPointer<Hub>(&hub)] {
        if (!hub) return;
        const QSignalBlocker quiet(contrast);
        contrast->setValue(hub->minWcagContrastRatio());
    };
    connect(&hub, &Hub::minWcagContrastRatioChanged, contrast, showContrast);
    connect(contrast, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        if (!hub_) return;
        hub_->setMinWcagContrastRatio(value);
        hub_->saveVisualDirectorSettings();
    });
    showContrast();
    form->addRow(QStringLiteral("최소 명암비 (WCAG)"), contrast);
    form->addRow(QString(),
                 boundLine(
                     page, hub, category, "visualDirectorFeedback",
                     [](const Hub& h) { return h.visualDirectorFeedback(); }, &Hub::visualDirectorFeedbackChanged));
    return page;
}

QWidget* StudioSettingsHubView::makeUpdatesPage() {
    auto* page = new QWidget(pages_);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(12);
    auto* title = new QLabel(settingsHubViewText(rawValue(Category::updates)), page);
    title->setFont(TavrixTypography::font(15, QFont::Bold));
    column->addWidget(title);
    auto* check = new QPushButton(QString::fromUtf8(updatesCheckTitle), page);
    applyStudioAccessibility(check,
                             {QString::fromLatin1(updatesCheckIdentifier), QString::fromUtf8(updatesCheckTitle)});
    connect(check, &QPushButton::clicked, this, [this] {
        if (hub_) hub_->checkForUpdates();
    });
    column->addWidget(check, 0, Qt::AlignLeft);
    updateStatus_ = new QLabel(page);
    updateStatus_->setObjectName(QString::fromLatin1(updatesStatusIdentifier));
    updateStatus_->setFont(TavrixTypography::font(12));
    updateStatus_->setWordWrap(true);
    updateStatus_->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::textSecondary().name()));
    const auto showStatus = [this] {
        if (hub_) updateStatus_->setText(hub_->updateStatusText());
    };
    connect(hub_.data(), &TavrixSettingsHubManager::updateStatusTextChanged, updateStatus_, showStatus);
    showStatus();
    column->addWidget(updateStatus_);
    column->addStretch(1);
    return page;
}

QWidget* StudioSettingsHubView::makeAiServicesPage() {
    constexpr Category category = Category::aiServices;
    auto* page = new QWidget(pages_);
    Hub& hub = *hub_;
    auto* form = pageForm(page, category);
    const auto addTool = [&](const QString& title, QWidget* control, QPushButton* save, QLabel* feedback) {
        auto* row = new QHBoxLayout;
        row->addWidget(control, 1);
        row->addWidget(save);
        form->addRow(title, row);
        form->addRow(QString(), feedback);
    };
    // One tool's value: its 저장 (which writes what the control shows), the unsaved-change check
    // that compares it with what is stored, and the line that says how the save went.
    const auto addToolEdit = [&](const QString& title, QWidget* control, const char* operation, auto shown, auto show,
                                 auto stored, auto save, auto feedback) {
        auto* button = actionButton(page, category, operation, QStringLiteral("저장"));
        connect(button, &QPushButton::clicked, this, [this, shown, save] {
            if (hub_) save(*hub_, shown());
        });
        toolEdits_.push_back({shown, [this, stored] { return hub_ ? stored(*hub_) : QString(); },
                              [button] { button->click(); },
                              [this, show, stored] {
                                  if (hub_) show(stored(*hub_));
                              },
                              button});
        addTool(title, control, button, feedback());
    };

    auto* claude = boundModelList(page, hub, category, "claudeModel", &Hub::claudeModel, &Hub::claudeModelChanged,
                                  &Hub::claudeAvailableModels, &Hub::claudeAvailableModelsChanged);
    connect(claude, &QComboBox::currentTextChanged, this, &StudioSettingsHubView::refreshSaveButtons);
    addToolEdit(
        QStringLiteral("Claude Code 모델"), claude, "saveClaudeModel", [claude] { return claude->currentText(); },
        [claude](const QString& value) { claude->setCurrentText(value); }, [](const Hub& h) { return h.claudeModel(); },
        [](Hub& h, const QString& value) { h.saveClaudeModel(value); },
        [&] {
            return boundLine(
                page, hub, category, "claudeSettingsFeedback", [](const Hub& h) { return h.claudeSettingsFeedback(); },
                &Hub::claudeSettingsFeedbackChanged);
        });

    auto* gemini = new QLineEdit(page);
    gemini->setObjectName(controlName(category, "geminiAuthType"));
    // As the model lists: an edit not saved stays over a load or a failed save.
    const auto showGemini = [gemini, this, stored = std::make_shared<QString>()] {
        if (!hub_) return;
        const bool edited = gemini->text() != *stored;
        *stored = hub_->geminiAuthType();
        if (!edited) gemini->setText(*stored);
    };
    connect(&hub, &Hub::geminiAuthTypeChanged, gemini, showGemini);
    showGemini();
    connect(gemini, &QLineEdit::textChanged, this, &StudioSettingsHubView::refreshSaveButtons);
    addToolEdit(
        QStringLiteral("Gemini CLI 인증 방식"), gemini, "saveGeminiAuthType", [gemini] { return gemini->text(); },
        [gemini](const QString& value) { gemini->setText(value); }, [](const Hub& h) { return h.geminiAuthType(); },
        [](Hub& h, const QString& value) { h.saveGeminiAuthType(value); },
        [&] {
            return boundLine(
                page, hub, category, "geminiSettingsFeedback", [](const Hub& h) { return h.geminiSettingsFeedback(); },
                &Hub::geminiSettingsFeedbackChanged);
        });

    auto* codex = boundModelList(page, hub, category, "chatGptModel", &Hub::chatGptModel, &Hub::chatGptModelChanged,
                                 &Hub::chatGptAvailableModels, &Hub::chatGptAvailableModelsChanged);
    connect(codex, &QComboBox::currentTextChanged, this, &StudioSettingsHubView::refreshSaveButtons);
    addToolEdit(
        QStringLiteral("Codex 모델"), codex, "saveChatGptModel", [codex] { return codex->currentText(); },
        [codex](const QString& value) { codex->setCurrentText(value); }, [](const Hub& h) { return h.chatGptModel(); },
        [](Hub& h, const QString& value) { h.saveChatGptModel(value); },
        [&] {
            return boundLine(
                page, hub, category, "codexSettingsFeedback", [](const Hub& h) { return h.codexSettingsFeedback(); },
                &Hub::codexSettingsFeedbackChanged);
        });

    // The privacy page follows the tools' models; the page scrolls once its groups are open.
    auto* column = static_cast<QVBoxLayout*>(page->layout());
    column->insertWidget(column->count() - 1, new PrivacySettingsView(nullptr, nullptr, page));
    // The raw file page is in no group: it opens from here, beside the tools whose files it shows.
    auto* rawFiles = new QPushButton(QStringLiteral("설정 파일 원문 편집…"), page);
    applyStudioAccessibility(rawFiles, {QString::fromLatin1(openPhysicalFilesIdentifier),
                                        settingsHubViewText(rawValue(Category::physicalFiles))});
    tavrixButtonStyle(rawFiles, true, false, false);
    connect(rawFiles, &QPushButton::clicked, this, [this] { requestCategory(Category::physicalFiles); });
    column->insertWidget(column->count() - 1, rawFiles, 0, Qt::AlignLeft);
    return scrollingPage(page);
}

QWidget* StudioSettingsHubView::makeGovernancePage() {
    constexpr Category category = Category::governance;
    auto* page = new QWidget(pages_);
    Hub& hub = *hub_;
    auto* form = pageForm(page, category);
    auto* mode = boundField(page, hub, category, "governanceMode", &Hub::governanceMode, &Hub::setGovernanceMode,
                            &Hub::governanceModeChanged);
    mode->setToolTip(
        QStringLiteral("설정 파일의 governance.mode에 그대로 저장되는 값입니다. 기본값은 strict(엄격)입니다."));
    form->addRow(QStringLiteral("거버넌스 모드"), mode);
    form->addRow(QString(), boundLine(
                                page, hub, category, "governanceModeMeaning",
                                [](const Hub& h) {
                                    return h.governanceMode() == QStringLiteral("strict")
                                               ? QStringLiteral("엄격 모드입니다.")
                                               : QStringLiteral("직접 지정한 모드입니다.");
                                },
                                &Hub::governanceModeChanged));
    form->addRow(QString(),
                 boundSwitch(page, hub, category, "failClosedInvariantsEnabled",
                             QStringLiteral("불변식 위반 시 닫힘(fail-closed)"), &Hub::failClosedInvariantsEnabled,
                             &Hub::setFailClosedInvariantsEnabled, &Hub::failClosedInvariantsEnabledChanged));
    form->addRow(QStringLiteral("검증 상태"), boundLine(
                                                  page, hub, category, "governanceVerificationStatus",
                                                  [](const Hub& h) { return h.governanceVerificationStatus(); },
                                                  &Hub::governanceVerificationStatusChanged));
    addSaveRow(page, form, category, "saveTavrixModelSettings", &Hub::saveTavrixModelSettings);
    return page;
}

QWidget* StudioSettingsHubView::makeStoragePage() {
    constexpr Category category = Category::storageSovereignty;
    auto* page = new QWidget(pages_);
    Hub& hub = *hub_;
    auto* form = pageForm(page, category);
    form->addRow(QStringLiteral("지식 저장소 경로"),
                 boundField(page, hub, category, "knowledgeRootPath", &Hub::knowledgeRootPath,
                            &Hub::setKnowledgeRootPath, &Hub::knowledgeRootPathChanged));
    form->addRow(QStringLiteral("동기화 폴더"),
                 boundField(page, hub, category, "halvoSyncDirPath", &Hub::halvoSyncDirPath, &Hub::setHalvoSyncDirPath,
                            &Hub::halvoSyncDirPathChanged));
    auto* federation =
        boundSwitch(page, hub, category, "zendryFederationActive", QStringLiteral("연합 학습 참여"),
                    &Hub::zendryFederationActive, &Hub::setZendryFederationActive, &Hub::zendryFederationActiveChanged);
    federation->setToolTip(QStringLiteral("켜면 학습 신호를 다른 사용자와 나누는 연합 학습에 참여합니다. "
                                          "켜기 전에는 아무것도 보내지 않습니다."));
    form->addRow(QString(), federation);
    auto* stages = new QHBoxLayout;
    const std::pair<const char*, const char*> stageModes[] = {
        {"disable", "일시 정지"}, {"export", "독립 내보내기"}, {"purge", "완전 삭제"}};
    for (const auto& [mode, title] : stageModes) {
        const QString operation = QStringLiteral("executeCleanEjection.") + QString::fromLatin1(mode);
        auto* button = actionButton(page, category, operation.toLatin1().constData(), QString::fromUtf8(title),
                                    std::string_view(mode) == "purge");
        connect(button, &QPushButton::clicked, this, [this, mode = QString::fromLatin1(mode)] {
            if (hub_) hub_->executeCleanEjection(mode);
        });
        stages->addWidget(button);
    }
    stages->addStretch(1);
    form->addRow(QStringLiteral("3단계 탈출"), stages);
    form->addRow(QString(), boundLine(
                                page, hub, category, "lastEjectionStatusMessage",
                                [](const Hub& h) { return h.lastEjectionStatusMessage().value_or(QString()); },
                                &Hub::lastEjectionStatusMessageChanged));
    // The two folders and the switch are kept by this page's own save.
    addSaveRow(page, form, category, "saveStorageSettings", &Hub::saveStorageSettings);
    addStorageSheetButtons(page, form);
    return page;
}

QWidget* StudioSettingsHubView::makeSystemPerformancePage() {
    constexpr Category category = Category::systemPerformance;
    auto* page = new QWidget(pages_);
    Hub& hub = *hub_;
    auto* form = pageForm(page, category);
    auto* stayAwake = boundField(page, hub, category, "stayAwakeMode", &Hub::stayAwakeMode, &Hub::setStayAwakeMode,
                                 &Hub::stayAwakeModeChanged);
    stayAwake->setToolTip(QStringLiteral("설정 파일의 system.stay_awake_mode에 그대로 저장되는 값입니다. "
                                         "기본값은 system_only(시스템만 깨어 있음)입니다."));
    form->addRow(QStringLiteral("잠자기 방지"), stayAwake);
    // These switches are only stored: say so, so no one waits for an effect.
    form->addRow(QString(), boundLine(
                                page, hub, category, "stayAwakeModeMeaning",
                                [](const Hub& h) {
                                    return (h.stayAwakeMode() == QStringLiteral("system_only")
                                                ? QStringLiteral("시스템만 깨어 있게 하는 모드입니다. ")
                                                : QStringLiteral("직접 지정한 모드입니다. ")) +
                                           QStringLiteral("이 페이지의 값으로는 아직 어떤 프로세스도 깨우거나 "
                                                          "늦추거나 멈추지 않습니다.");
                                },
                                &Hub::stayAwakeModeChanged));
    form->addRow(QString(), boundSwitch(page, hub, category, "cpuNice10Active", QStringLiteral("CPU nice 10"),
                                        &Hub::cpuNice10Active, &Hub::setCpuNice10Active, &Hub::cpuNice10ActiveChanged));
    form->addRow(QString(),
                 boundSwitch(page, hub, category, "cdpPort9222MultiplexerActive", QStringLiteral("CDP 9222 멀티플렉서"),
                             &Hub::cdpPort9222MultiplexerActive, &Hub::setCdpPort9222MultiplexerActive,
                             &Hub::cdpPort9222MultiplexerActiveChanged));
    auto* browser = new QHBoxLayout;
    browser->addWidget(boundLine(
                           page, hub, category, "cdpBrowserObservation",
                           [](const Hub& h) { return h.cdpBrowserObservation(); }, &Hub::cdpBrowserObservationChanged),
                       1);
    auto* probe = actionButton(page, category, "refreshCDPBrowserObservation", QStringLiteral("다시 확인"));
    tavrixButtonStyle(probe, true, false, false);
    connect(probe, &QPushButton::clicked, this, [this] {
        if (hub_) hub_->refreshCDPBrowserObservation();
    });
    browser->addWidget(probe, 0, Qt::AlignTop);
    form->addRow(QStringLiteral("브라우저 연결"), browser);
    form->addRow(QString(), boundSwitch(page, hub, category, "emergencyKillTriggered", QStringLiteral("비상 정지"),
                                        &Hub::emergencyKillTriggered, &Hub::setEmergencyKillTriggered,
                                        &Hub::emergencyKillTriggeredChanged));
    form->addRow(QString(), boundLine(
                                page, hub, category, "lastInstallMessage",
                                [](const Hub& h) { return h.lastInstallMessage().value_or(QString()); },
                                &Hub::lastInstallMessageChanged));
    addSaveRow(page, form, category, "saveTavrixModelSettings", &Hub::saveTavrixModelSettings);
    // The background-process page below the rows, made the first time this page is shown (its
    // manager scans from then on); the whole page scrolls.
    backgroundSlot_ = new QVBoxLayout;
    backgroundSlot_->setContentsMargins(0, 0, 0, 0);
    auto* column = static_cast<QVBoxLayout*>(page->layout());
    column->insertLayout(column->count() - 1, backgroundSlot_);
    return scrollingPage(page);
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

StudioBackgroundProcessView* StudioSettingsHubView::backgroundProcessView() const { return backgroundView_; }

void StudioSettingsHubView::showBackgroundProcesses() {
    if (backgroundView_ || !backgroundSlot_) return;
    auto& manager = backgroundManager_ ? *backgroundManager_ : TavrixBackgroundProcessManager::shared();
    backgroundView_ = new StudioBackgroundProcessView(manager, pageOf_.at(Category::systemPerformance));
    backgroundView_->setMinimumHeight(480);
    backgroundSlot_->addWidget(backgroundView_);
}

void StudioSettingsHubView::revealBackgroundProcesses() {
    if (hub_ && hub_->takeBackgroundProcessesReveal()) revealPending_ = true;
    if (!revealPending_ || !isVisible()) return;
    // After the layouts have run for the page just selected.
    QTimer::singleShot(0, this, [this] {
        if (!std::exchange(revealPending_, false)) return;
        auto* scroll = qobject_cast<QScrollArea*>(page(Category::systemPerformance));
        showBackgroundProcesses();
        if (!backgroundView_ || !scroll || !scroll->widget()) return;
        // As tall as the page's view at least, so it can be brought to the top.
        backgroundView_->setMinimumHeight(std::max(backgroundView_->minimumHeight(), scroll->viewport()->height()));
        if (auto* layout = scroll->widget()->layout()) layout->activate();
        // The page and the scroll area take the new height before the scroll.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        scroll->verticalScrollBar()->setValue(backgroundView_->mapTo(scroll->widget(), QPoint(0, 0)).y());
        backgroundView_->focusList();
    });
}

void StudioSettingsHubView::setModelSettings(TavrixModelSettingsManager* settings) { modelSettings_ = settings; }

// A page's 저장 (enabled only while the page shows a value that is not stored) and the line
// that says how the save went.
void StudioSettingsHubView::addSaveRow(QWidget* page, QFormLayout* form, Category category, const char* operation,
                                       void (TavrixSettingsHubManager::*saveAction)()) {
    Hub& hub = *hub_;
    auto* save = actionButton(page, category, operation, QStringLiteral("저장"));
    connect(save, &QPushButton::clicked, this, [this, saveAction] {
        if (hub_) (hub_->*saveAction)();
    });
    saveButtons_[category].push_back(save);
    form->addRow(QString(), save);
    form->addRow(QString(), boundLine(
                                page, hub, category, "tavrixModelSettingsFeedback",
                                [](const Hub& h) { return h.tavrixModelSettingsFeedback(); },
                                &Hub::tavrixModelSettingsFeedbackChanged));
}

// The storage page's two sheets over the model settings manager, each opened window-modal. The
// two long titles stand one under the other: side by side they do not fit the sheet's width.
void StudioSettingsHubView::addStorageSheetButtons(QWidget* page, QFormLayout* form) {
    auto* sheets = new QVBoxLayout;
    const auto opener = [this, page, sheets](const char* operation, const char* title, auto make) {
        auto* button = actionButton(page, Category::storageSovereignty, operation, QString::fromUtf8(title));
        tavrixButtonStyle(button, true, false, false);
        connect(button, &QPushButton::clicked, this, [this, make] {
            TavrixModelSettingsManager& settings =
                modelSettings_ ? *modelSettings_ : TavrixModelSettingsManager::shared();
            QDialog* sheet = make(settings, window());
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            sheet->open();
            StudioWindowKeyboard::take(*sheet);
        });
        sheets->addWidget(button, 0, Qt::AlignLeading);
    };
    opener("openGitHubSyncSettings", GitHubSyncSettingsSheet::title,
           [](TavrixModelSettingsManager& settings, QWidget* parent) -> QDialog* {
               return new GitHubSyncSettingsSheet(settings, parent);
           });
    opener("openStorageDirectoriesSettings", StorageDirectoriesSettingsSheet::title,
           [](TavrixModelSettingsManager& settings, QWidget* parent) -> QDialog* {
               return new StorageDirectoriesSettingsSheet(settings, parent);
           });
    form->addRow(QStringLiteral("로컬 저장소"), sheets);
}

QWidget* StudioSettingsHubView::makeBridgeInstallerPage() {
    auto* page = new QWidget(pages_);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(12);
    auto* title = new QLabel(settingsHubViewText(rawValue(Category::bridgeInstaller)), page);
    title->setFont(TavrixTypography::font(15, QFont::Bold));
    column->addWidget(title);
    auto* scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The host connection screen, embedded, above the advanced connection settings.
    auto* content = new QWidget(scroll);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(new StudioHostIntegrationView(true, hostSetup_, {}, content));
    stack->addWidget(new OpenAIConnectionSettingsView(*hub_, content));
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
    return page;
}

void StudioSettingsHubView::requestCategory(Category category) {
    if (!hub_ || hub_->selectedCategory() == category) return;
    confirmLeaving([this, category] {
        if (hub_) hub_->setSelectedCategory(category);
    });
}

bool StudioSettingsHubView::hasUnsavedChanges() const {
    return hub_ && pageHasUnsavedChanges(hub_->selectedCategory());
}

bool StudioSettingsHubView::pageHasUnsavedChanges(Category category) const {
    if (!hub_) return false;
    const Hub& hub = *hub_;
    const TavrixModelSettingsSections& saved = hub.savedTavrixModelSettings();
    const auto differs = [](const QString& shown, const std::string& stored) { return shown.toStdString() != stored; };
    switch (category) {
    case Category::governance:
        return differs(hub.governanceMode(), saved.governanceMode) ||
               differs(hub.redTeamIntensity(), saved.redTeamIntensity) ||
               hub.speculativeExecutionEnabled() != saved.speculativeExecutionEnabled ||
               hub.failClosedInvariantsEnabled() != saved.failClosedInvariantsEnabled;
    case Category::storageSovereignty:
        return differs(hub.knowledgeStoreDriver(), saved.knowledgeStoreDriver) ||
               differs(hub.knowledgeRootPath(), saved.knowledgeRootPath) ||
               hub.zendryFederationActive() != saved.zendryFederationActive ||
               hub.syncCollaborativeLearning() != saved.syncCollaborativeLearning ||
               hub.syncExperienceSignals() != saved.syncExperienceSignals ||
               hub.syncPatternCatalog() != saved.syncPatternCatalog ||
               hub.syncConceptGlossary() != saved.syncConceptGlossary ||
               hub.halvoSyncDirPath() != hub.savedHalvoSyncDirPath();
    case Category::systemPerformance:
        return differs(hub.stayAwakeMode(), saved.stayAwakeMode) ||
               hub.thermalThrottlingGuard() != saved.thermalThrottlingGuard ||
               hub.cpuNice10Active() != saved.cpuNice10Active ||
               hub.cdpPort9222MultiplexerActive() != saved.cdpPort9222MultiplexerActive;
    case Category::aiServices:
        return std::any_of(toolEdits_.begin(), toolEdits_.end(),
                           [](const ToolEdit& edit) { return edit.shown() != edit.stored(); });
    case Category::bridgeInstaller:
        return hub.isOpenAIEndpointDraftDirty();
    case Category::physicalFiles: {
        const auto* files = qobject_cast<PhysicalFilesSettingsSection*>(builtPage(category));
        return files && files->hasUnsavedEdits();
    }
    case Category::agentDictionary:
    case Category::visualDirector:
    case Category::appearance:
    case Category::updates:
        // Kept as they change, or nothing to keep.
        return false;
    }
    return false;
}

void StudioSettingsHubView::savePage(Category category) {
    if (!hub_) return;
    switch (category) {
    case Category::governance:
    case Category::systemPerformance:
        hub_->saveTavrixModelSettings();
        break;
    case Category::storageSovereignty:
        hub_->saveStorageSettings();
        break;
    case Category::aiServices:
        for (const auto& edit : toolEdits_) {
            if (edit.shown() != edit.stored()) edit.save();
        }
        break;
    case Category::bridgeInstaller:
        hub_->saveOpenAIEndpoint();
        break;
    case Category::physicalFiles:
        if (auto* files = builtPage(category)) {
            if (auto* save = files->findChild<QPushButton*>(QStringLiteral("settings.physicalFiles.saveRawFile")))
                save->click();
        }
        break;
    default:
        break;
    }
}

void StudioSettingsHubView::discardPage(Category category) {
    if (!hub_) return;
    switch (category) {
    case Category::governance:
    case Category::systemPerformance:
        hub_->revertTavrixModelSettings();
        break;
    case Category::storageSovereignty:
        hub_->revertTavrixModelSettings();
        hub_->revertHalvoSyncDirPath();
        break;
    case Category::aiServices:
        for (const auto& edit : toolEdits_)
            edit.discard();
        break;
    case Category::bridgeInstaller: {
        const auto& snapshot = hub_->openAIConnectionSnapshot();
        hub_->setOpenAIEndpointDraft(snapshot ? QString::fromStdString(snapshot->endpoint) : QString());
        break;
    }
    case Category::physicalFiles:
        if (auto* files = qobject_cast<PhysicalFilesSettingsSection*>(builtPage(category))) files->discardEdits();
        break;
    default:
        break;
    }
    refreshSaveButtons();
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
                if (pressed == save) {
                    savePage(category);
                } else if (pressed == discard) {
                    discardPage(category);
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
    for (const auto& [category, buttons] : saveButtons_) {
        const bool changed = pageHasUnsavedChanges(category);
        for (auto* button : buttons) {
            button->setEnabled(changed);
            tavrixButtonStyle(button, changed, true, false);
        }
    }
    for (const auto& edit : toolEdits_) {
        const bool changed = edit.shown() != edit.stored();
        edit.button->setEnabled(changed);
        tavrixButtonStyle(edit.button, changed, true, false);
    }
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
