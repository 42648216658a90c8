#pragma once
// What the GUI thread does while work it started waits elsewhere, as facts a busy machine cannot
// change: the wrapped system calls (the foundation's file, lock and process calls, counted by the
// fault hook) this thread makes, and whether its event loop still runs a queued call. A GUI thread
// that waited on a file, lock or process would make those calls itself; how many timer ticks it
// saw in a time window says nothing on a machine where other tests take the cores.
// In builds without the fault hook nothing is counted and the count is 0.

#include "runtime/foundation/FaultThreadCalls.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTest>

namespace tavrix::test {

// The wrapped system calls this very thread makes while `step` runs (a worker sharing its fault
// count is not this thread).
template <class Step>
long systemCallsDuring(Step&& step) {
    const long before = fault::threadCalls();
    step();
    return fault::threadCalls() - before;
}

// Lets the event loop turn for a while: the work's queued calls and the page's timers run on this
// thread meanwhile (a step inside systemCallsDuring, not a verdict of its own).
inline void turnEventLoop(int turnMs = 100) { QTest::qWait(turnMs); }

// The event loop turns: a call queued now runs (within a bound far beyond any wait of a turning loop).
inline bool eventLoopTurns() {
    bool ran = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&ran] { ran = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&ran] { return ran; }, 60'000);
}

} // namespace tavrix::test
