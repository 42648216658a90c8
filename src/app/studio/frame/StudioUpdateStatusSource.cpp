/*
 * Creates the shared update controller on first use and answers an update check by publishing the
 * unconfigured status text, then opening a message box that deletes itself when closed.
 */
#include "app/studio/frame/StudioUpdateStatusSource.hpp"

#include "app/kit/StudioViewKit.hpp"

#include <QCoreApplication>
#include <QMessageBox>

namespace tavrix {

// The application object must exist before the first call, because the parent is read only then;
// the returned reference ends with that parent.
StudioUpdateStatusSource& StudioUpdateStatusSource::shared() {
    // Parented to the application so it goes with it.
    static auto* controller = new StudioUnconfiguredUpdateController(QCoreApplication::instance());
    return *controller;
}

void StudioUnconfiguredUpdateController::checkForUpdatesWithPermissions() {
    const QString status = QString::fromUtf8(unconfiguredStatus);
    // Signals only on a change, so a second check shows the message again without a second signal.
    if (statusText_ != status) {
        statusText_ = status;
        Q_EMIT statusTextChanged();
    }
    auto* message = new QMessageBox(QMessageBox::Information, QString::fromUtf8(unconfiguredTitle),
                                    QString::fromUtf8(unconfiguredTitle));
    message->setObjectName(QStringLiteral("tavrix.studio.update.message"));
    message->setInformativeText(QString::fromUtf8(unconfiguredDetail));
    StudioViewKit::giveTextRoom(*message);
    message->setStandardButtons(QMessageBox::NoButton);
    message->addButton(QStringLiteral("확인"), QMessageBox::AcceptRole);
    message->setAttribute(Qt::WA_DeleteOnClose);
    message->open();
}

} // namespace tavrix
