#pragma once
// Runs blocking work on the shared worker pool and hands its result back to the GUI thread in
// one queued call, tied to `context`: once the context is gone the result is dropped. The GUI
// thread never waits for the worker.

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <utility>

namespace tavrix::GuiWorker {

// On a pool of the caller's (a one-thread pool runs the work in the order asked).
template <class Work, class Done> void runOn(QThreadPool& pool, QObject* context, Work work, Done done) {
    QPointer<QObject> guard(context);
    pool.start([guard, work = std::move(work), done = std::move(done)]() mutable {
        auto result = std::make_shared<decltype(work())>(work());
        // Queued on the application object, which outlives every context; the guard is read
        // on the GUI thread only.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, result, done = std::move(done)]() mutable {
                if (guard) done(std::move(*result));
            },
            Qt::QueuedConnection);
    });
}

// On the shared pool.
template <class Work, class Done> void run(QObject* context, Work work, Done done) {
    runOn(*QThreadPool::globalInstance(), context, std::move(work), std::move(done));
}

} // namespace tavrix::GuiWorker
