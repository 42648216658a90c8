/*
 * Builds the first page of the AI connection sheet and keeps one dialog in step with the page held
 * by the navigation. That page value drives everything: the chooser's buttons and the forms'
 * dismiss callbacks just write it, and sync() answers the change signal by opening, refilling or
 * closing the dialog. closed() covers the other direction, clearing the value when the dialog
 * itself is closed.
 */
#include "app/studio/connection/StudioAIConnectionChooser.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/hosts/StudioHostIntegrationView.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioViewPlaceholder.hpp"
#include "app/kit/StudioWindowKeyboard.hpp"
#include "app/kit/StudioWindowPlacement.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/studio/connection/StudioCLIServiceSettings.hpp"
#include "app/studio/connection/StudioLocalServiceSettings.hpp"
#include "app/workspace/StudioWorkspacePermissionView.hpp"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrix {

StudioAIConnectionChooser::StudioAIConnectionChooser(StudioNavigation& navigation, QWidget* parent)
    : QWidget(parent), navigation_(&navigation) {
    namespace Palette = TavrixDesign::Palette;
    applyStudioAccessibility(this, {QString::fromLatin1(identifier), QStringLiteral("AI 연결")});
    setFixedWidth(sheetWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("AI 연결"), this);
    title->setFont(TavrixTypography::font(17, QFont::Bold));
    layout->addWidget(title);
    auto* caption = new QLabel(QStringLiteral("설치된 AI 앱과 CLI를 찾아 Tavrix의 작업 환경에 연결합니다."), this);
    caption->setFont(TavrixTypography::caption());
    caption->setWordWrap(true);
    caption->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::textSecondary().name()));
    layout->addWidget(caption);
    for (const auto& choice : choices) {
        auto* button = new QPushButton(QString::fromUtf8(choice.title), this);
        // The app's text-button look, in the colours of the theme shown.
        tavrixButtonStyle(button, true, false, false);
        applyStudioAccessibility(button, {QString::fromLatin1(choice.identifier), QString::fromUtf8(choice.title)});
        const auto page = choice.page;
        // The click only stores the page; sync() then swaps this chooser out. After the navigation
        // is gone, the guarded pointer is null and the click does nothing.
        connect(button, &QPushButton::clicked, this, [this, page] {
            if (navigation_) navigation_->setAIConnectionSheet(page);
        });
        layout->addWidget(button, 0, Qt::AlignLeft);
    }
    layout->addStretch(1);
}

// --- sheet host ---------------------------------------------------------------------------------

namespace {

// The title of a page whose form is not ready yet.
const char* pageTitle(StudioAIConnectionSheet page) {
    switch (page) {
    case StudioAIConnectionSheet::chooser:
        return "AI 연결";
    case StudioAIConnectionSheet::local:
        return "이 컴퓨터의 모델 연결";
    case StudioAIConnectionSheet::cli:
        return "CLI 서비스별 설정";
    case StudioAIConnectionSheet::permissions:
        return "작업 환경 권한";
    case StudioAIConnectionSheet::hosts:
        return "AI 앱 · CLI 연결";
    }
    return "";
}

} // namespace

StudioAIConnectionSheetHost::StudioAIConnectionSheetHost(TavrixStudioStore& store, QWidget* anchor)
    : QObject(anchor), store_(&store), anchor_(anchor) {
    connect(&store.navigation(), &StudioNavigation::aiConnectionSheetChanged, this, &StudioAIConnectionSheetHost::sync);
    // The signal reports later changes only, so a page set before the host existed is picked up
    // here.
    sync();
}

StudioAIConnectionSheetHost::~StudioAIConnectionSheetHost() {
    // The dialog's parent is the anchor's window, not this host, so the host deletes it itself. If
    // the window went first, dialog_ is already null. After the disconnect, no signal of the
    // dialog reaches closed() during teardown.
    if (dialog_) {
        dialog_->disconnect(this);
        delete dialog_.data();
    }
}

void StudioAIConnectionSheetHost::sync() {
    // A store that is gone counts as no page, which closes the dialog.
    const auto page = store_ ? store_->navigation().aiConnectionSheet() : std::nullopt;
    if (!page) {
        shownPage_.reset();
        if (auto* dialog = dialog_.data()) {
            // Closing a QDialog emits finished, which would run closed() in the middle of this
            // branch, so the pointer is cleared and the signal cut first. Deletion is deferred
            // because the call may come from a handler of a widget inside this dialog, such as a
            // form's dismiss callback.
            dialog_ = nullptr;
            dialog->disconnect(this);
            dialog->close();
            dialog->deleteLater();
        }
        return;
    }
    if (!dialog_) {
        auto* dialog = tavrixReturnPressesNoButton(new QDialog(anchor_ ? anchor_->window() : nullptr));
        dialog->setObjectName(QString::fromLatin1(dialogIdentifier));
        dialog->setWindowTitle(QStringLiteral("AI 연결"));
        dialog->setWindowModality(Qt::WindowModal);
        // A dialog is a window and by default does not inherit a palette set on its parent, so the
        // anchor's is copied once, at creation.
        if (anchor_) dialog->setPalette(anchor_->palette());
        content_ = new QVBoxLayout(dialog);
        content_->setContentsMargins(0, 0, 0, 0);
        // The dialog takes the size its page asks for, page by page.
        content_->setSizeConstraint(QLayout::SetFixedSize);
        // Over the window it belongs to, also when a taller page comes in.
        if (anchor_) StudioWindowPlacement::keepInside(*dialog, *anchor_);
        connect(dialog, &QDialog::finished, this, &StudioAIConnectionSheetHost::closed);
        dialog_ = dialog;
    }
    // A repeated signal for the page already shown keeps its widget, and so whatever was typed
    // into it. With no page shown yet, the empty optional differs from any page and the content is
    // built.
    if (shownPage_ != page) {
        // Switching pages replaces the content.
        while (auto* item = content_->takeAt(0)) {
            // takeAt() gives up only the layout item; the widget is still a child of the dialog
            // and needs its own deletion. That is deferred because the chooser button being
            // clicked can be inside it.
            if (auto* widget = item->widget()) widget->deleteLater();
            delete item;
        }
        QWidget* content = nullptr;
        if (*page == StudioAIConnectionSheet::chooser) {
            content = new StudioAIConnectionChooser(store_->navigation(), dialog_);
        } else if (*page == StudioAIConnectionSheet::local) {
            // The callback holds its own guarded pointer to the store and not the host. Clearing
            // the page leads back to sync(), which closes the dialog; the other forms below are
            // dismissed the same way.
            QPointer<TavrixStudioStore> store = store_;
            content = new StudioLocalServiceSettings(
                *store_,
                [store] {
                    if (store) store->navigation().setAIConnectionSheet(std::nullopt);
                },
                dialog_);
        } else if (*page == StudioAIConnectionSheet::cli) {
            QPointer<TavrixStudioStore> store = store_;
            content = new StudioCLIServiceSettings(
                *store_,
                [store] {
                    if (store) store->navigation().setAIConnectionSheet(std::nullopt);
                },
                dialog_);
        } else if (*page == StudioAIConnectionSheet::permissions) {
            QPointer<TavrixStudioStore> store = store_;
            content = new StudioWorkspacePermissionView(
                store_->workflow(),
                [store] {
                    if (store) store->navigation().setAIConnectionSheet(std::nullopt);
                },
                {}, dialog_);
        } else if (*page == StudioAIConnectionSheet::hosts) {
            QPointer<TavrixStudioStore> store = store_;
            content = new StudioHostIntegrationView(
                false, std::nullopt,
                [store] {
                    if (store) store->navigation().setAIConnectionSheet(std::nullopt);
                },
                dialog_);
        } else {
            // A page without a branch above lands here. The fixed size, 430 by 220, is what the
            // dialog then adopts.
            auto* placeholder = new StudioViewPlaceholder(QStringLiteral("tavrix.studio.ai-connection.") +
                                                              QString::fromUtf8(Studio::rawValue(*page)),
                                                          QString::fromUtf8(pageTitle(*page)), dialog_);
            placeholder->setFixedSize(StudioAIConnectionChooser::sheetWidth, 220);
            content = placeholder;
        }
        content_->addWidget(content);
        shownPage_ = page;
        // A page put into the shown sheet takes the focus from the one it replaces, which goes
        // with the focus it held.
        if (dialog_->isVisible()) {
            // A widget added under a visible parent is not visible yet at this point, and a hidden
            // one cannot take the focus, so it is shown first.
            content->show();
            StudioWindowKeyboard::focusFirstIn(*content);
        }
    }
    if (!dialog_->isVisible()) {
        dialog_->show();
        // It takes the keyboard at once: Escape and the quit key are typed into it, not into the
        // window it blocks.
        StudioWindowKeyboard::take(*dialog_);
    }
}

void StudioAIConnectionSheetHost::closed() {
    if (auto* dialog = dialog_.data()) {
        // Cleared before the navigation is written below: that write can re-enter sync(), which
        // then finds no dialog to close a second time.
        dialog_ = nullptr;
        dialog->deleteLater();
    }
    shownPage_.reset();
    if (store_ && store_->navigation().aiConnectionSheet()) store_->navigation().setAIConnectionSheet(std::nullopt);
}

} // namespace tavrix
