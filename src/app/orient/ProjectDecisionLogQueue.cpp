/*
 * Creates the decision log's one-thread pool on first use and drains it when the application
 * quits, so the application object must exist before the first call.
 */
#include "app/orient/ProjectDecisionLogQueue.hpp"

#include "app/kit/QuitBound.hpp"

#include <QCoreApplication>
#include <QPointer>

namespace tavrix::ProjectDecisionLogQueue {

QThreadPool& pool() {
    // Becomes null when the application deletes the pool, so the next call builds a new one.
    static QPointer<QThreadPool> worker;
    if (!worker) {
        worker = new QThreadPool(QCoreApplication::instance());
        worker->setObjectName(QStringLiteral("tavrix.orient.decision-log"));
        worker->setMaxThreadCount(1);
        worker->setExpiryTimeout(-1);
        // Quitting lets an append already asked for reach the disk, within the quit's bound.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, worker,
                         [pool = worker.data()] { (void)QuitBound::drain(*pool, 10000); });
    }
    return *worker;
}

bool waitForIdle(int milliseconds) { return pool().waitForDone(milliseconds); }

} // namespace tavrix::ProjectDecisionLogQueue
