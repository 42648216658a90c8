#include "orient/ProjectDecisionLogQueue.hpp"

namespace tavrix::ProjectDecisionLogQueue {

QThreadPool& pool() {
    static QPointer<QThreadPool> worker;
    if (!worker) {
        worker = new QThreadPool(QCoreApplication::instance());
        worker->setObjectName(QStringLiteral("tavrix.orient.decision-log"));
        worker->setMaxThreadCount(1);
        worker->setExpiryTimeout(-1);
    }
    return *worker;
}

bool waitForIdle(int milliseconds) { return pool().waitForDone(milliseconds); }

} // namespace tavrix::ProjectDecisionLogQueue
