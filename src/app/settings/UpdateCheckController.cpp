#include "app/settings/UpdateCheckController.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace tavrix {

void showUpdateAlert(const QString& title, const QString& text) {
    // The title in bold over the text, as the alert shows on every platform, also without a
    // window title bar.
    auto* box =
        new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, QApplication::activeWindow());
    box->setInformativeText(text);
    box->addButton(QString::fromUtf8(UnconfiguredUpdateController::alertButton), QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

UnconfiguredUpdateController::UnconfiguredUpdateController(Alert alert, QObject* parent)
    : UpdateCheckController(parent), alert_(alert ? std::move(alert) : Alert(showUpdateAlert)),
      statusText_(QString::fromUtf8(notConfiguredStatus)) {}

void UnconfiguredUpdateController::checkForUpdatesWithPermissions() {
    statusText_ = QString::fromUtf8(notConfiguredStatus);
    Q_EMIT statusChanged(statusText_, false);
    alert_(QString::fromUtf8(alertTitle), QString::fromUtf8(alertText));
}

} // namespace tavrix
