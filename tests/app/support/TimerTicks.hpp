#pragma once
// How often a timer on the GUI thread fired while the event loop ran for a while: a GUI thread
// that waits on a file, lock or process in that time misses its ticks. A GUI thread that waits
// for a lock held all along gets at most one; a busy machine (tests run side by side) may cost
// half of them or more, so a check asks for about a quarter of the ideal count.

#include <QObject>
#include <QTest>
#include <QTimer>

namespace tavrix::test {

inline int timerTicksDuring(int intervalMs, int waitMs) {
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(intervalMs);
    QTest::qWait(waitMs);
    return ticks;
}

} // namespace tavrix::test
