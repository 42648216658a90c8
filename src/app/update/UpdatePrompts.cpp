#include "update/UpdatePrompts.hpp"

#include "update/UpdatePermissionScopes.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

namespace tavrix {

namespace {

// Runs `body` on the GUI thread: at once there, else queued while the worker waits.
template <class Body> void onGUIThread(Body&& body) {
    if (QThread::currentThread() == qApp->thread()) {
        body();
    } else {
        QMetaObject::invokeMethod(qApp, std::forward<Body>(body), Qt::BlockingQueuedConnection);
    }
}

} // namespace

bool QtUpdatePrompts::approve(const QString& label, const QString& effect) {
    bool allowed = false;
    onGUIThread([&] {
        QMessageBox box(QMessageBox::Information, UpdatePermissions::approvalTitle(label),
                        UpdatePermissions::approvalTitle(label), QMessageBox::NoButton, QApplication::activeWindow());
        box.setObjectName(QStringLiteral("updatePermissionApproval"));
        box.setInformativeText(UpdatePermissions::approvalText(effect));
        QPushButton* allow = box.addButton(QStringLiteral("허용"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("지금은 안 함"), QMessageBox::RejectRole);
        box.setDefaultButton(allow);
        box.exec();
        allowed = box.clickedButton() == allow;
    });
    return allowed;
}

void QtUpdatePrompts::showMessage(const QString& title, const QString& message) {
    onGUIThread([&] {
        QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::NoButton, QApplication::activeWindow());
        box.setInformativeText(message);
        box.addButton(QStringLiteral("확인"), QMessageBox::AcceptRole);
        box.exec();
    });
}

} // namespace tavrix
