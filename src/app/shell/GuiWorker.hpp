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

// The same on `pool`: a pool of one thread runs its jobs one after another in the order they
// were started (a store's saves), and waiting for it at quit finishes them.
template <class Work, class Done> void run(QThreadPool& pool, QObject* context, Work work, Done done) {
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

template <class Work, class Done> void run(QObject* context, Work work, Done done) {
    run(*QThreadPool::globalInstance(), context, std::move(work), std::move(done));
}

} // namespace tavrix::GuiWorker
