#pragma once
// Waits for what a Studio store operation left on the worker pool: its saves, evidence reads,
// availability reads, approval preparations, grants and inspections, each landing in one queued
// call on the GUI thread. A run still going on the pool is waited for as well, and so is the
// store's workflow worker.

#include "app/store/TavrixStudioStore.hpp"

#include <QCoreApplication>
#include <QThreadPool>
#include <chrono>
#include <functional>
#include <thread>

namespace tavrix::test {

// True once the store saves nothing, the pools are idle and the queued results have been applied.
inline bool settle(const TavrixStudioStore& store, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto idle = [&store] {
        return !store.history().isSavingSession() && !store.workflow().agentWorkflowOperationBusy() &&
               !store.isRefreshingAvailability() && !store.execution().isPreparingApproval() &&
               QThreadPool::globalInstance()->activeThreadCount() == 0 &&
               store.workflow().agentWorkflowWorker().activeThreadCount() == 0;
    };
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (idle()) {
            QCoreApplication::processEvents();
            if (idle()) return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Processes queued calls until `done` holds; false when `limit` passes first.
inline bool settleUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace tavrix::test
