/*
 * A click shows the agreement sheet and then has the model read its list again. The model belongs
 * to the button while the dialog belongs to the surrounding window, so their lifetimes differ and
 * the destructor has to deal with a sheet that is still open. A guarded pointer to the dialog is
 * the only record of whether a sheet is up, and both opening and closing go by it.
 */
#include "app/agreement/StudioActionAgreementEntry.hpp"

#include "app/agreement/StudioActionAgreementModel.hpp"
#include "app/agreement/StudioActionAgreementView.hpp"
#include "app/design/TavrixButtonStyle.hpp"
#include "app/design/TavrixDesign.hpp"
#include "app/design/TavrixIcons.hpp"
#include "app/design/TavrixThemeManager.hpp"
#include "app/design/TavrixTypography.hpp"
#include "app/kit/StudioAccessibility.hpp"
#include "app/kit/StudioWindowPlacement.hpp"
#include "app/store/StudioConversations.hpp"
#include "app/store/StudioNavigation.hpp"

#include <QDialog>
#include <QVBoxLayout>

namespace tavrix {

namespace {
constexpr const char* agreementSymbol = "person.2.badge.gearshape";
}

StudioActionAgreementEntry::StudioActionAgreementEntry(StudioActionAgreementModel* model,
                                                       StudioConversations* conversations, StudioNavigation* navigation,
                                                       QWidget* parent)
    : QPushButton(QStringLiteral("추가 요청 협의"), parent), model_(model ? model : new StudioActionAgreementModel),
      conversations_(conversations), navigation_(navigation) {
    // Makes the button the owner of the model, whether it was passed in or created above.
    model_->setParent(this);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFont(TavrixTypography::font(12, QFont::DemiBold));
    setProperty(TavrixIcons::symbolProperty, QString::fromLatin1(agreementSymbol));
    applyStudioAccessibility(this, {QString::fromLatin1(identifier), QStringLiteral("추가 요청 협의 열기"),
                                    QStringLiteral("새 action 요청과 의견, 사용자의 명시적 의사를 기록합니다.")});
    // The sheet appears before the reading starts. A click while it is already open opens nothing
    // new but still reloads.
    connect(this, &QPushButton::clicked, this, [this] {
        present();
        model_->load();
    });
    // Queued, so restyle runs from the event loop once the emitter has returned, not in the middle
    // of the emission.
    connect(&TavrixThemeManager::shared(), &TavrixThemeManager::themeWillChange, this,
            &StudioActionAgreementEntry::restyle, Qt::QueuedConnection);
    restyle();
}

// The dialog is a child of the window, so destroying the button alone would leave it on screen.
StudioActionAgreementEntry::~StudioActionAgreementEntry() {
    if (auto* dialog = sheet_.data()) {
        dialog->hide();
        dialog->deleteLater();
    }
}

void StudioActionAgreementEntry::restyle() {
    const QColor color = TavrixDesign::Palette::textSecondary();
    // The tint is drawn into the icon, so a new theme colour needs a new icon as well as a new
    // palette entry.
    setIcon(TavrixIcons::tinted(QString::fromLatin1(agreementSymbol), color, 14));
    QPalette palette = this->palette();
    palette.setColor(QPalette::ButtonText, color);
    setPalette(palette);
}

void StudioActionAgreementEntry::present() {
    if (sheet_) return;
    auto* dialog = tavrixReturnPressesNoButton(new QDialog(window()));
    dialog->setObjectName(QString::fromLatin1(dialogIdentifier));
    dialog->setWindowTitle(QStringLiteral("추가 요청 협의"));
    dialog->setWindowModality(Qt::WindowModal);
    // However the dialog is closed, it gets deleted, and sheet_ then turns null by itself.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new StudioActionAgreementView(*model_, conversations_.data(), navigation_.data(), dialog);
    layout->addWidget(view);
    dialog->setMinimumSize(780, 620);
    // Inside the window, the least-size one too.
    dialog->resize(StudioWindowPlacement::sizeInside(QSize(980, 720), *this));
    StudioWindowPlacement::keepInside(*dialog, *this);
    connect(view, &StudioActionAgreementView::dismissRequested, this, &StudioActionAgreementEntry::dismiss);
    sheet_ = dialog;
    dialog->show();
}

void StudioActionAgreementEntry::dismiss() {
    if (auto* dialog = sheet_.data()) {
        // Cleared before close(), which only schedules the deletion. isPresented() is therefore
        // false at once and present() can open another sheet without waiting.
        sheet_ = nullptr;
        dialog->close();
    }
}

} // namespace tavrix
