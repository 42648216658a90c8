#include "app/studio/frame/TavrixStudioMainView.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIndicatorStyle.hpp"
#include "app/design/TavrixMotion.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/intents/TavrixAppIntentRouter.hpp"
#include "app/intents/TavrixIntentNavigationHost.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioWindowKeyboard.hpp"
#include "app/kit/StudioWindowPlacement.hpp"
#include "app/settings/StudioSettingsHubView.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"
#include "app/store/TavrixConnotationEngine.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/connection/StudioAIConnectionChooser.hpp"
#include "app/studio/conversation/StudioDispatchView.hpp"
#include "app/studio/frame/CognitiveDecisionLayoutView.hpp"
#include "app/studio/frame/StudioLeftRailView.hpp"
#include "app/studio/frame/StudioTopBarView.hpp"
#include "app/studio/frame/TavrixQuickCommandPaletteView.hpp"
#include "app/studio/inspector/StudioInspectorView.hpp"

#include <QApplication>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrix {

namespace {

namespace Palette = TavrixDesign::Palette;

// The settings sheet: however it is closed (its close button, Escape, the title bar, a quit), a
// page that shows an unsaved value asks first. A quit stops at that question (the sheet stays
// open, so the application's closing of its windows does not go through); once the question is
// answered with "저장" or "저장하지 않음" the quit goes on, and "취소" keeps the application running.
class SettingsSheet : public QDialog {
  public:
    explicit SettingsSheet(QWidget* parent) : QDialog(parent) {
        if (auto* application = QCoreApplication::instance()) application->installEventFilter(this);
    }
    void reject() override {
        auto* hub = findChild<StudioSettingsHubView*>();
        if (!hub || !hub->hasUnsavedChanges()) {
            QDialog::reject();
            return;
        }
        hub->confirmLeaving([sheet = QPointer<SettingsSheet>(this), quitting = quitting_] {
            if (sheet) sheet->QDialog::reject();
            if (quitting) QCoreApplication::quit();
        });
    }

  protected:
    // A quit closes the windows while the application handles its Quit event: a close asked for
    // then is the quit's.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
            quitting_ = true;
            QMetaObject::invokeMethod(
                this, [this] { quitting_ = false; }, Qt::QueuedConnection);
        }
        return QDialog::eventFilter(watched, event);
    }

  private:
    bool quitting_ = false;
};

// The window's colours under the dark theme, from the theme's own tokens.
QPalette darkPalette() {
    QPalette palette;
    const auto set = [&palette](QPalette::ColorRole role, const QColor& color) {
        palette.setColor(QPalette::All, role, color);
    };
    set(QPalette::Window, Palette::rootBackground());
    set(QPalette::WindowText, Palette::textPrimary());
    set(QPalette::Base, Palette::paper());
    set(QPalette::AlternateBase, Palette::layerBackground());
    set(QPalette::Text, Palette::textPrimary());
    set(QPalette::PlaceholderText, Palette::textMuted());
    set(QPalette::Button, Palette::layerBackground());
    set(QPalette::ButtonText, Palette::textPrimary());
    set(QPalette::Highlight, Palette::actionPrimary());
    set(QPalette::HighlightedText, Palette::paper());
    set(QPalette::ToolTipBase, Palette::panelBackground());
    set(QPalette::ToolTipText, Palette::textPrimary());
    set(QPalette::Mid, Palette::borderSubtle());
    set(QPalette::Dark, Palette::borderStrong());
    palette.setColor(QPalette::Disabled, QPalette::Text, Palette::textMuted());
    palette.setColor(QPalette::Disabled, QPalette::WindowText, Palette::textMuted());
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, Palette::textMuted());
    return palette;
}

// `palette` with every colour of every group marked as set: a widget given it keeps all of them,
// none taken from the window around it.
QPalette everyRoleSet(QPalette palette) {
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto colorRole = static_cast<QPalette::ColorRole>(role);
            palette.setBrush(group, colorRole, palette.brush(group, colorRole));
        }
    }
    return palette;
}

} // namespace

TavrixStudioMainView::TavrixStudioMainView(TavrixStudioStore& store, NativeAppRuntimeController& appRuntime,
                                           TavrixThemeManager& theme, QWidget* parent)
    : TavrixStudioMainView(store, appRuntime, theme, Services{}, parent) {}

TavrixStudioMainView::TavrixStudioMainView(TavrixStudioStore& store, NativeAppRuntimeController& appRuntime,
                                           TavrixThemeManager& theme, Services services, QWidget* parent)
    : QWidget(parent), store_(&store), appRuntime_(appRuntime), theme_(theme),
      motion_(services.motion ? *services.motion : TavrixMotion::shared()),
      connotationEngine_(services.connotationEngine ? *services.connotationEngine : TavrixConnotationEngine::shared()) {
    applyStudioAccessibility(this, {QString::fromLatin1(identifier), QString::fromLatin1(accessibleLabel)});
    setMinimumSize(minimumWindowWidth, minimumWindowHeight);
    // Before any child exists, so pages that copy their colours from the window start in the
    // window's scheme.
    applyTheme();
    auto& router = services.router ? *services.router : TavrixAppIntentRouter::shared();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    topBar_ = new StudioTopBarView(store.navigation(), store.conversations(), this);
    column->addWidget(topBar_);
    row_ = new QHBoxLayout;
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    layoutView_ = new CognitiveDecisionLayoutView(store, connotationEngine_, this);
    row_->addWidget(layoutView_, 1);
    column->addLayout(row_, 1);
    rail_.width = static_cast<int>(store.navigation().railWidth());
    rail_.leading = true;
    inspector_.width = static_cast<int>(store.navigation().inspectorWidth());
    inspector_.leading = false;

    for (auto signal : {&StudioNavigation::isRailVisibleChanged, &StudioNavigation::isInspectorVisibleChanged})
        connect(&store.navigation(), signal, this, &TavrixStudioMainView::syncPanels);
    connect(&store.navigation(), &StudioNavigation::isZenModeChanged, this, [this] {
        // The panels that move with this change (now or in the store's next steps) take the
        // focus-mode pace.
        if (!focusModeChanging_) {
            focusModeChanging_ = true;
            QMetaObject::invokeMethod(
                this, [this] { focusModeChanging_ = false; }, Qt::QueuedConnection);
        }
        syncPanels();
    });
    connect(&store.navigation(), &StudioNavigation::activeViewModeChanged, this, &TavrixStudioMainView::screenChanged);
    connect(&store.navigation(), &StudioNavigation::isSettingsHubVisibleChanged, this,
            &TavrixStudioMainView::syncSettingsSheet);
    connect(&store.navigation(), &StudioNavigation::isQuickCommandPaletteVisibleChanged, this,
            &TavrixStudioMainView::syncPaletteSheet);
    aiConnectionSheetHost_ = new StudioAIConnectionSheetHost(store, this);
    new TavrixIntentNavigationHost(this, store.navigation(), router);
    connect(&theme, &TavrixThemeManager::themeWillChange, this, &TavrixStudioMainView::applyTheme,
            Qt::QueuedConnection);

    syncPanels();
    syncSettingsSheet();
    syncPaletteSheet();
}

TavrixStudioMainView::~TavrixStudioMainView() {
    revalidation_.cancel();
    // Sheets are top-level windows of their own: closed without telling the store.
    for (auto* sheet : {settingsSheet_.data(), paletteSheet_.data()}) {
        if (!sheet) continue;
        sheet->disconnect(this);
        delete sheet;
    }
}

// --- slots for views that come later ------------------------------------------------------------

QWidget* TavrixStudioMainView::makeRail() {
    // Built anew each time the rail shows: its expanded set starts empty.
    return new StudioLeftRailView(store_->navigation(), {}, this);
}

QWidget* TavrixStudioMainView::makeInspector() { return new StudioInspectorView(*store_, connotationEngine_, this); }

QWidget* TavrixStudioMainView::makeSettingsHub(QDialog* sheet) {
    auto* hub = new QWidget(sheet);
    hub->setObjectName(QStringLiteral("tavrix.settings.hub"));
    hub->setMinimumSize(720, 480);
    auto* layout = new QVBoxLayout(hub);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("설정"), hub);
    title->setFont(TavrixTypography::font(17, QFont::Bold));
    layout->addWidget(title);
    layout->addWidget(new StudioSettingsHubView(TavrixSettingsHubManager::shared(), settingsPages_, hub), 1);
    auto* close = new QPushButton(QStringLiteral("닫기"), hub);
    applyStudioAccessibility(close, {QString::fromLatin1(settingsCloseIdentifier), QStringLiteral("닫기")});
    connect(close, &QPushButton::clicked, sheet, &QDialog::reject);
    layout->addWidget(close, 0, Qt::AlignRight);
    return hub;
}

QWidget* TavrixStudioMainView::makeQuickCommandPalette(QDialog* sheet) {
    QPointer<QDialog> presenting(sheet);
    return new TavrixQuickCommandPaletteView(
        *store_, TavrixSettingsHubManager::shared(),
        [presenting] {
            if (presenting) presenting->accept();
        },
        sheet);
}

// --- panels -----------------------------------------------------------------------------------------

void TavrixStudioMainView::syncPanels() {
    if (!store_) return;
    const bool zen = store_->navigation().isZenMode();
    setPanel(rail_, store_->navigation().isRailVisible() && !zen);
    setPanel(inspector_, store_->navigation().isInspectorVisible() && !zen &&
                             store_->navigation().activeViewMode() != StudioViewMode::settings);
}

void TavrixStudioMainView::setPanel(Panel& panel, bool present) {
    if (present == (panel.widget != nullptr)) return;
    if (present) {
        panel.widget = panel.leading ? makeRail() : makeInspector();
        if (panel.leading) {
            row_->insertWidget(0, panel.widget);
        } else {
            row_->addWidget(panel.widget);
        }
        slide(panel.widget, panel.width, true);
    } else {
        QWidget* leaving = panel.widget;
        panel.widget = nullptr;
        slide(leaving, panel.width, false);
    }
}

void TavrixStudioMainView::slide(QWidget* widget, int width, bool in) {
    if (motion_.reduceMotion() || !isVisible()) {
        if (!in) {
            widget->hide();
            widget->deleteLater();
        }
        return;
    }
    // The panel's width opens from (or closes to) its own edge while it fades.
    const int duration = focusModeChanging_ ? focusModeMilliseconds : panelMilliseconds;
    auto* fade = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(fade);
    widget->setMinimumWidth(0);
    auto* group = new QParallelAnimationGroup(widget);
    auto* opening = new QPropertyAnimation(widget, "maximumWidth", group);
    opening->setStartValue(in ? 0 : width);
    opening->setEndValue(in ? width : 0);
    auto* opacity = new QPropertyAnimation(fade, "opacity", group);
    opacity->setStartValue(in ? 0.0 : 1.0);
    opacity->setEndValue(in ? 1.0 : 0.0);
    for (auto* animation : {opening, opacity}) {
        animation->setDuration(duration);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        group->addAnimation(animation);
    }
    QPointer<QWidget> guarded(widget);
    connect(group, &QAbstractAnimation::finished, widget, [guarded, width, in] {
        if (!guarded) return;
        if (in) {
            guarded->setGraphicsEffect(nullptr);
            guarded->setFixedWidth(width);
        } else {
            guarded->hide();
            guarded->deleteLater();
        }
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

// --- sheets -----------------------------------------------------------------------------------------

QDialog* TavrixStudioMainView::makeSheet(const char* sheetIdentifier, const QString& title, QDialog* made) {
    auto* sheet = tavrixReturnPressesNoButton(made ? made : new QDialog(window()));
    GuiWorker::returnFreedMemoryAfter(sheet);
    sheet->setObjectName(QString::fromLatin1(sheetIdentifier));
    sheet->setWindowTitle(title);
    sheet->setWindowModality(Qt::WindowModal);
    StudioWindowPlacement::keepInside(*sheet, *this);
    // A window of its own: it takes the Studio's colours explicitly.
    sheet->setPalette(palette());
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    return sheet;
}

void TavrixStudioMainView::syncSettingsSheet() {
    if (!store_) return;
    if (store_->navigation().isSettingsHubVisible()) {
        if (settingsSheet_) return;
        auto* sheet = makeSheet(settingsSheetIdentifier, QStringLiteral("설정"), new SettingsSheet(window()));
        sheet->layout()->addWidget(makeSettingsHub(sheet));
        connect(sheet, &QDialog::finished, this, &TavrixStudioMainView::settingsSheetClosed);
        settingsSheet_ = sheet;
        // As large as the window leaves room for, up to a comfortable reading size: at its least
        // size the pages' wider rows (the process summary, its filters) would scroll sideways.
        const QSize room = window()->size() - QSize(80, 80);
        sheet->resize(room.boundedTo(QSize(1040, 720)).expandedTo(sheet->minimumSizeHint()));
        sheet->show();
        StudioWindowKeyboard::take(*sheet);
        return;
    }
    if (auto* sheet = settingsSheet_.data()) {
        // Cleared elsewhere: the sheet goes, and the store leaves the settings screen.
        settingsSheet_ = nullptr;
        sheet->disconnect(this);
        sheet->close();
        sheet->deleteLater();
        store_->navigation().dismissSettings();
    }
}

void TavrixStudioMainView::settingsSheetClosed() {
    if (auto* sheet = settingsSheet_.data()) {
        settingsSheet_ = nullptr;
        sheet->deleteLater();
    }
    if (!store_) return;
    store_->navigation().setSettingsHubVisible(false);
    store_->navigation().dismissSettings();
}

void TavrixStudioMainView::syncPaletteSheet() {
    if (!store_) return;
    if (store_->navigation().isQuickCommandPaletteVisible()) {
        if (paletteSheet_) return;
        auto* sheet = makeSheet(paletteSheetIdentifier, QStringLiteral("빠른 명령"));
        sheet->layout()->addWidget(makeQuickCommandPalette(sheet));
        connect(sheet, &QDialog::finished, this, &TavrixStudioMainView::paletteSheetClosed);
        paletteSheet_ = sheet;
        sheet->show();
        StudioWindowKeyboard::take(*sheet);
        return;
    }
    if (auto* sheet = paletteSheet_.data()) {
        paletteSheet_ = nullptr;
        sheet->disconnect(this);
        sheet->close();
        sheet->deleteLater();
    }
}

void TavrixStudioMainView::paletteSheetClosed() {
    if (auto* sheet = paletteSheet_.data()) {
        paletteSheet_ = nullptr;
        sheet->deleteLater();
    }
    if (store_ && store_->navigation().isQuickCommandPaletteVisible())
        store_->navigation().setQuickCommandPaletteVisible(false);
}

// --- screen, revalidation, theme ---------------------------------------------------------------------

void TavrixStudioMainView::screenChanged() {
    syncPanels();
    if (!store_ || !isVisible()) return;
    const auto screen = store_->navigation().activeViewMode();
    // The store announces every assignment; only a change of screen counts.
    if (shownScreen_ == screen) return;
    shownScreen_ = screen;
    revalidation_.cancel();
    revalidation_ = {};
    if (screen == StudioViewMode::orient) revalidation_ = appRuntime_.revalidateSDKReadinessForToday();
}

void TavrixStudioMainView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // An intent applied as the view came on screen may have entered the screen already.
    screenChanged();
}

void TavrixStudioMainView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    revalidation_.cancel();
    revalidation_ = {};
    shownScreen_.reset();
}

void TavrixStudioMainView::applyTheme() {
    // Check boxes and radio buttons outlined in the palette's own text colour, readable in both schemes.
    TavrixIndicatorStyle::install();
    isDarkScheme_ = theme_.currentTheme() == TavrixTheme::dark;
    // One palette for every window, sheet and popup menu the application opens: set for the
    // whole application, so dialogs and menus made anywhere follow it. The light one is the
    // palette the application started with. The view sets its own too, in both schemes: a window
    // takes the application's new palette only later, and a page made before then (a new theme
    // makes pages anew) would copy the old colours from it.
    static const QPalette startPalette = QApplication::palette();
    QPalette shown = isDarkScheme_ ? darkPalette() : startPalette;
    // Secondary texts drawn in the placeholder role (captions, subtitles) read at 4.5:1 in the
    // light theme too: the platform's faded placeholder does not.
    if (!isDarkScheme_) shown.setColor(QPalette::All, QPalette::PlaceholderText, Palette::textSecondary());
    QApplication::setPalette(shown);
    setPalette(everyRoleSet(shown));
    setAutoFillBackground(true);
    for (auto* sheet : {settingsSheet_.data(), paletteSheet_.data()}) {
        if (sheet) sheet->setPalette(palette());
    }
    update();
}

} // namespace tavrix
