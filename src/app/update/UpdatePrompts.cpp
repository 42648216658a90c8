/*
 * Brings approvals and alerts from any thread to dialogs on the GUI thread. A worker's `approve`
 * queues the dialog and sleeps on a condition variable until the answer or `release` wakes it. The
 * state lives in a shared block that the queued call also holds, so it outlasts both the waiting
 * worker and this object.
 */
#include "app/update/UpdatePrompts.hpp"

#include "app/design/TavrixButtonStyle.hpp"
#include "app/settings/UpdateCheckController.hpp"
#include "app/update/UpdatePermissionScopes.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <condition_variable>
#include <mutex>

namespace tavrix {

// `mutex` guards `released` and the fields of each waiting `Answer`; `open` is kept out of it by
// staying on one thread.
struct QtUpdatePrompts::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    QPointer<QMessageBox> open; // GUI thread only
};

namespace {

bool onGUIThread() { return QThread::currentThread() == qApp->thread(); }

} // namespace

QtUpdatePrompts::QtUpdatePrompts() : shared_(std::make_shared<Shared>()) {}

bool QtUpdatePrompts::approve(const QString& label, const QString& effect) {
    // Captures copies, because the queued call may run after `approve` has returned and its
    // references are gone.
    const auto ask = [label, effect](Shared& shared) {
        QMessageBox box(QMessageBox::Information, UpdatePermissions::approvalTitle(label),
                        UpdatePermissions::approvalTitle(label), QMessageBox::NoButton, QApplication::activeWindow());
        box.setObjectName(QStringLiteral("updatePermissionApproval"));
        box.setInformativeText(UpdatePermissions::approvalText(effect));
        // Return answers "지금은 안 함": the permission is granted by pressing "허용" itself.
        QPushButton* allow = tavrixActionButton(box.addButton(QStringLiteral("허용"), QMessageBox::AcceptRole));
        QPushButton* later = box.addButton(QStringLiteral("지금은 안 함"), QMessageBox::RejectRole);
        box.setDefaultButton(later);
        shared.open = &box;
        box.exec();
        shared.open = nullptr;
        return box.clickedButton() == allow;
    };
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->released) return false;
    }
    if (onGUIThread()) return ask(*shared_);

    struct Answer {
        bool done = false;
        bool allowed = false;
    };
    // Shared because `release` can wake the worker while the dialog is still open and about to
    // write its answer.
    auto answer = std::make_shared<Answer>();
    QMetaObject::invokeMethod(
        qApp,
        [shared = shared_, answer, ask] {
            {
                std::lock_guard lock(shared->mutex);
                // No notification is needed: `release` sets the flag before notifying, and the
                // waiter tests it as well.
                if (shared->released) return;
            }
            const bool allowed = ask(*shared);
            {
                std::lock_guard lock(shared->mutex);
                answer->done = true;
                // A press of "허용" that arrives after release still counts as no.
                answer->allowed = allowed && !shared->released;
            }
            shared->changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return answer->done || shared_->released; });
    return answer->done && answer->allowed;
}

void QtUpdatePrompts::showMessage(const QString& title, const QString& message) {
    if (onGUIThread()) {
        showUpdateAlert(title, message);
        return;
    }
    QMetaObject::invokeMethod(
        qApp, [title, message] { showUpdateAlert(title, message); }, Qt::QueuedConnection);
}

void QtUpdatePrompts::release() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->released = true;
    }
    shared_->changed.notify_all();
    // Rejecting ends the nested `exec`, so the clicked button is not `allow`. `open` may be read
    // only on the GUI thread, hence the test first.
    if (onGUIThread() && shared_->open) shared_->open->reject();
}

} // namespace tavrix
