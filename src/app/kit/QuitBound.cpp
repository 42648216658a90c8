#include "app/kit/QuitBound.hpp"

#include "runtime/foundation/ProcessQuit.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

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

struct Entry {
    QPointer<QObject> owner;
    Step step;
    std::function<void()> run;
};

struct Steps {
    std::mutex mutex;
    std::vector<Entry> entries;
};

using Clock = std::chrono::steady_clock;

// The quit's answer and bookkeeping; GUI thread only.
struct Books {
    std::optional<Clock::time_point> answeredAt; // the last Quit event not yet refused
    Account account;
};

Books& books() {
    static Books shared;
    return shared;
}

std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Notes when the application is asked to quit. A Quit event that a window refuses leaves the
// event loop running, which then runs the queued reset; one that ends the loop is followed by
// aboutToQuit before that reset could run.
class AnswerWatch final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && !ProcessQuit::requested()) {
            books().answeredAt = Clock::now();
            QMetaObject::invokeMethod(
                watched, [] { books().answeredAt.reset(); }, Qt::QueuedConnection);
        }
        return false;
    }
};

Steps& steps() {
    static Steps shared;
    return shared;
}

void runSteps(Step kind) {
    std::vector<Entry> chosen;
    {
        const std::lock_guard held(steps().mutex);
        for (const auto& entry : steps().entries)
            if (entry.step == kind) chosen.push_back(entry);
    }
    for (const auto& entry : chosen)
        if (entry.owner) entry.run();
}

} // namespace

void install(QCoreApplication& application) {
    application.installEventFilter(new AnswerWatch(&application));
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application, [] { begin(); });
}

void onQuit(QObject& owner, Step step, std::function<void()> run) {
    const std::lock_guard held(steps().mutex);
    std::erase_if(steps().entries, [](const Entry& entry) { return !entry.owner; });
    steps().entries.push_back(Entry{&owner, step, std::move(run)});
}

void begin() {
    if (ProcessQuit::requested()) return;
    Books& kept = books();
    const Clock::time_point start = kept.answeredAt.value_or(Clock::now());
    ProcessQuit::begin(start);
    Account& account = kept.account;
    account.begun = true;
    account.fromAnswer = kept.answeredAt.has_value();
    account.watchAt = ProcessQuit::bound - std::chrono::milliseconds(marginMs);
    account.lastRecordsShare = std::chrono::milliseconds(lastRecordsMs);
    const auto wait = std::max(std::chrono::milliseconds(0), account.watchAt - since(start));
    std::thread(watch, wait).detach();
    // Workers are told to stop, the last records are written, and only then do the waits on
    // other processes end: a record of the quit's own is never cut short by its own quit. The
    // steps share the bound: what the windows' closing and the stopping took is not the last
    // records' any more (lastRecordsLeft).
    account.stepsBegan = since(start);
    runSteps(Step::stopWork);
    account.stopWorkEnded = since(start);
    runSteps(Step::lastRecord);
    account.lastRecordsEnded = since(start);
    ProcessQuit::request();
}

Account account() { return books().account; }

std::chrono::milliseconds sinceAnswer() {
    if (!ProcessQuit::requested()) return std::chrono::milliseconds(0);
    return ProcessQuit::bound - ProcessQuit::remaining();
}

std::chrono::milliseconds lastRecordsLeft() {
    const auto spent = ProcessQuit::bound - ProcessQuit::remaining();
    const auto left = std::chrono::milliseconds(lastRecordsMs) - spent;
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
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
