#include "app/kit/QuitBound.hpp"

#include "runtime/foundation/ProcessQuit.hpp"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace tavrix::QuitBound {

namespace {

// Sleeps until the bound has all but passed, then ends the process. It touches nothing of static
// storage once it sleeps: the process may be running its exit handlers by then.
void watch(std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
    static constexpr char line[] = "Tavrix: quitting with work still pending; the process ends now\n";
    (void)!::write(STDERR_FILENO, line, sizeof line - 1);
    std::_Exit(EXIT_SUCCESS);
}

std::atomic<int>& handedOver() {
    static std::atomic<int> count{0};
    return count;
}

std::atomic<bool>& cutShortFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

} // namespace

void install(QCoreApplication& application) {
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application, [] { begin(); });
}

void begin() {
    if (ProcessQuit::requested()) return;
    ProcessQuit::request();
    const auto wait = ProcessQuit::remaining() - std::chrono::milliseconds(marginMs);
    std::thread(watch, wait).detach();
}

int remainingMs(int usualMs) {
    if (!ProcessQuit::requested()) return usualMs;
    const auto left = static_cast<int>(ProcessQuit::remaining().count());
    return usualMs < 0 ? left : std::min(left, usualMs);
}

bool drain(QThreadPool& pool, int usualMs) {
    if (pool.waitForDone(remainingMs(usualMs))) return true;
    if (ProcessQuit::requested()) cutShortFlag().store(true);
    return false;
}

bool cutShort() { return cutShortFlag().load(); }

void handOver(std::unique_ptr<QThreadPool> pool) {
    if (!pool || pool->waitForDone(0)) return;
    handedOver().fetch_add(1);
    QThreadPool::globalInstance()->start([held = pool.release()] {
        held->waitForDone();
        delete held;
        handedOver().fetch_sub(1);
    });
}

int handedOverRunning() { return handedOver().load(); }

} // namespace tavrix::QuitBound
