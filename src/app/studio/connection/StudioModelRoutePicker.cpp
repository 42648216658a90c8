/*
 * A tool button whose menu picks the AI for the next task and opens the two connection settings
 * sheets. The store owns the selection; the button and its rows are a view that refresh() rebuilds
 * from it. Signals from the conversations, the session history and the theme lead to refresh(),
 * while a click goes through choose(), which writes to the store and then refreshes. Showing the
 * button asks the store to check route availability again.
 */
#include "app/studio/connection/StudioModelRoutePicker.hpp"

#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/ShownLog.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/store/TavrixStudioStore.hpp"

#include <QAction>
#include <QMenu>

namespace tavrix {

StudioModelRoutePicker::RouteTexts StudioModelRoutePicker::texts(StudioModelRoute route) {
    switch (route) {
    case StudioModelRoute::autoRoute:
        return {"AI 선택", "실행할 AI를 선택하세요", "", ""};
    case StudioModelRoute::codex:
        return {"Codex CLI", "Codex CLI", "CLI 설치 확인", "CLI 설치 확인됨"};
    case StudioModelRoute::claude:
        return {"Claude Code", "Claude Code", "CLI 설치 확인", "CLI 설치 확인됨"};
    case StudioModelRoute::gemini:
        return {"Gemini CLI", "Gemini CLI", "CLI 설치 확인", "CLI 설치 확인됨"};
    case StudioModelRoute::localQwen:
        return {"로컬 모델", "로컬 모델", "호출 전 연결 확인", "전송할 때 로컬 서비스 상태를 확인합니다."};
    }
    // The switch has no default, which lets the compiler warn when a route is added without texts.
    // A value outside the enum gets empty strings.
    return {"", "", "", ""};
}

QString StudioModelRoutePicker::rowIdentifier(StudioModelRoute route) {
    return QString::fromLatin1(identifier) + QLatin1Char('.') + QString::fromUtf8(Studio::rawValue(route));
}

StudioModelRoutePicker::StudioModelRoutePicker(TavrixStudioStore& store, QWidget* parent)
    : QToolButton(parent), store_(&store) {
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setAutoRaise(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFont(TavrixTypography::font(11));

    menu_ = new QMenu(this);
    menu_->setObjectName(QString::fromLatin1(identifier) + QStringLiteral(".menu"));
    localConfigure_ = menu_->addAction(QStringLiteral("로컬 모델 연결 설정…"));
    applyStudioAccessibility(localConfigure_,
                             {QString::fromLatin1(localConfigureIdentifier), QStringLiteral("로컬 모델 연결 설정…")});
    connect(localConfigure_, &QAction::triggered, this, [this] {
        if (store_) store_->navigation().setAIConnectionSheet(StudioAIConnectionSheet::local);
    });
    cliConfigure_ = menu_->addAction(QStringLiteral("CLI 서비스별 설정…"));
    applyStudioAccessibility(cliConfigure_,
                             {QString::fromLatin1(cliConfigureIdentifier), QStringLiteral("CLI 서비스별 설정…")});
    connect(cliConfigure_, &QAction::triggered, this, [this] {
        if (store_) store_->navigation().setAIConnectionSheet(StudioAIConnectionSheet::cli);
    });
    menu_->addSection(QStringLiteral("실행할 AI"));
    // `rows_` runs parallel to `listedRoutes`: the same index means the same route in row() and
    // refresh(). The actions start without text, and the refresh() that ends the constructor fills
    // them.
    for (std::size_t index = 0; index < listedRoutes.size(); ++index) {
        const auto route = listedRoutes[index];
        auto* action = menu_->addAction(QString());
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this, route] { choose(route); });
        rows_[index] = action;
    }
    setMenu(menu_);
    ShownLog::watch(*this, "the AI menu button");
    ShownLog::watch(*menu_, "the AI menu");

    // A braced list needs one common type, so a signal with a different signature has to be
    // connected separately.
    for (const auto signal : {&StudioConversations::activeModelChanged, &StudioConversations::unavailableRoutesChanged})
        connect(&store.conversations(), signal, this, &StudioModelRoutePicker::refresh);
    for (const auto signal :
         {&StudioSessionHistory::isRestoringSessionChanged, &StudioSessionHistory::sessionIssueChanged,
          &StudioSessionHistory::requiresRecoveryAcknowledgementChanged})
        connect(&store.history(), signal, this, &StudioModelRoutePicker::refresh);
    // The queued connection delays the refresh until control returns to the event loop. A direct
    // call would run while the theme change is still being announced and could read the former
    // palette.
    connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this, &StudioModelRoutePicker::refresh,
            Qt::QueuedConnection);
    refresh();
}

// Gives null for a route that is not in `listedRoutes`, so callers must test the result.
QAction* StudioModelRoutePicker::row(StudioModelRoute route) const {
    for (std::size_t index = 0; index < listedRoutes.size(); ++index)
        if (listedRoutes[index] == route) return rows_[index];
    return nullptr;
}

// Recomputes the button and all rows from the store, whichever signal arrived. It may run at any
// time and any number of times, since it keeps no state between calls.
void StudioModelRoutePicker::refresh() {
    if (!store_) return;
    namespace Palette = TavrixDesign::Palette;
    const auto selected = store_->conversations().activeModel();
    const auto selectedTexts = texts(selected);
    setText(QString::fromUtf8(selectedTexts.buttonText));
    setStyleSheet(QStringLiteral("QToolButton { color: %1; background: %2; border: none; border-radius: 6px;"
                                 " padding: 6px 8px; } QToolButton::menu-indicator { image: none; width: 0; }")
                      .arg(Palette::textSecondary().name(), Palette::layerBackground().name()));
    menu_->setStyleSheet(QStringLiteral("QMenu { color: %1; background: %2; }")
                             .arg(Palette::textPrimary().name(), Palette::paper().name()));
    applyStudioAccessibility(
        this, {QString::fromLatin1(identifier), QStringLiteral("실행 AI 라우트"),
               QStringLiteral("설정한 AI 중 다음 작업에 사용할 대상을 선택합니다. 선택만으로 실행하지 않습니다."),
               std::nullopt, QString::fromUtf8(selectedTexts.spokenName)});

    for (std::size_t index = 0; index < listedRoutes.size(); ++index) {
        const auto route = listedRoutes[index];
        const auto routeTexts = texts(route);
        // A block reason disables the row and replaces the usual note, both in the visible text
        // and in the accessibility texts. A blocked Codex row thus reads "Codex CLI · " followed
        // by the reason.
        const auto reason = store_->executionBlockReason(route);
        const QString name = QString::fromUtf8(routeTexts.spokenName);
        const QString note = reason ? QString::fromStdString(*reason) : QString::fromUtf8(routeTexts.note);
        const bool isSelected = route == selected;
        auto* action = rows_[index];
        action->setText(name + QStringLiteral(" · ") + note);
        // setChecked() does not emit `triggered`, so a refresh never leads back into choose(). A
        // selected route that becomes blocked stays checked while its row is disabled.
        action->setChecked(isSelected);
        // Setting an invalid QVariant removes a dynamic property, so the checkmark does not linger
        // on a row that was selected before.
        action->setProperty(TavrixIcons::symbolProperty, isSelected ? QStringLiteral("checkmark") : QVariant());
        action->setEnabled(!reason);
        applyStudioAccessibility(
            action, {rowIdentifier(route), name,
                     reason ? QString::fromStdString(*reason) : QStringLiteral("다음 작업에 사용할 AI로 선택합니다."),
                     reason ? QString::fromStdString(*reason) : QString::fromUtf8(routeTexts.help),
                     selectionValue(isSelected) + QStringLiteral(", ") + note});
    }
}

// Records the choice and clears the store's execution notice, such as the one left by saving the
// local settings, because it may concern another route. No task is started here.
void StudioModelRoutePicker::choose(StudioModelRoute route) {
    if (!store_) return;
    store_->conversations().setActiveModel(route);
    store_->setExecutionNotice(std::nullopt);
    // The store ignores an unchanged route without a signal; the row's own toggle is undone here.
    refresh();
}

void StudioModelRoutePicker::showEvent(QShowEvent* event) {
    QToolButton::showEvent(event);
    // Nothing is redrawn here; the rows follow when the store reports a change through
    // `unavailableRoutesChanged`.
    if (store_) store_->refreshExecutionAvailability();
}

} // namespace tavrix
