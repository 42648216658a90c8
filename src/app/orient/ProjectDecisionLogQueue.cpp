#include "app/orient/ProjectDecisionLogQueue.hpp"

#include <QCoreApplication>
#include <QPointer>

namespace tavrix::ProjectDecisionLogQueue {

QThreadPool& pool() {
    static QPointer<QThreadPool> worker;
    if (!worker) {
        worker = new QThreadPool(QCoreApplication::instance());
        worker->setObjectName(QStringLiteral("tavrix.orient.decision-log"));
        worker->setMaxThreadCount(1);
        worker->setExpiryTimeout(-1);
        // Quitting lets an append already asked for reach the disk: each call is bounded (a 2 s
        // lock wait, one write and an fsync), so the wait is too.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, worker,
                         [pool = worker.data()] { (void)pool->waitForDone(10000); });
    }
    return *worker;
}

bool waitForIdle(int milliseconds) { return pool().waitForDone(milliseconds); }

} // namespace tavrix::ProjectDecisionLogQueue
