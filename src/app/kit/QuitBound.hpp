#pragma once
// The end of the process once it quits. install() is called once, as soon as the application
// object exists and before anything else connects to aboutToQuit. The bound is counted from the
// quit's answer: the application's Quit event that ends its event loop (the quit item, a run's
// "중단하고 종료", a quit signal, the last window closed), which closes the windows before
// aboutToQuit comes; a Quit event a window refused (a question it asks first) counts for nothing.
// At aboutToQuit, in this order:
//   1. the quit begins (ProcessQuit::begin, its clock running from the answer) and a watch
//      starts: a process still there when the bound has all but passed (a worker in a call no
//      token reaches) ends at once with status 0, running no destructor or exit handler another
//      thread may still be using;
//   2. the stopWork steps run: workers are told to stop (a run, a poll);
//   3. the lastRecord steps run: the quit's own last records are written (the session's close, a
//      stopped run's outcome), each waiting for what it needs no longer than lastRecordsLeft(),
//      what is left of the last records' share once the steps before it have had their time;
//   4. the waits are cancelled (ProcessQuit::request: every lock wait for another process a
//      worker makes ends with the cancellation error), and what else is connected to aboutToQuit
//      runs (the drains).
// Steps run on the GUI thread in their kind's order, then in the order added, and never for an
// owner already gone. Workers journal a finished result before they post it, so what they
// finished is kept. account() is the quit's own bookkeeping: where on the bound's clock each kind
// of step ended, against its share and the watch.
//
// drain is the wait at quit for one worker: once the quit was asked for, no longer than what is
// left of the bound; before that, no longer than `usual`.

#include <QThreadPool>
#include <chrono>
#include <functional>
#include <memory>

class QCoreApplication;
class QObject;

namespace tavrix::QuitBound {

// How long before the end of the bound the watch ends the process.
inline constexpr int marginMs = 300;

// The share of the bound the last records have, from the quit's start: by then each is written
// or skipped (and the log says which).
inline constexpr int lastRecordsMs = 1000;

void install(QCoreApplication& application);

enum class Step {
    stopWork,   // tells workers to stop
    lastRecord, // writes one of the quit's last records within lastRecordsLeft()
};

// Adds a step of the quit (GUI thread); dropped once `owner` is gone.
void onQuit(QObject& owner, Step step, std::function<void()> run);

// Runs the quit's steps above, once (what aboutToQuit does).
void begin();

// The quit's bookkeeping, on the bound's clock (from the answer, or from begin() without one).
struct Account {
    bool begun = false;
    bool fromAnswer = false;                 // the clock runs from the Quit event that ended the loop
    std::chrono::milliseconds stepsBegan{0}; // when the first step began
    std::chrono::milliseconds stopWorkEnded{0};
    std::chrono::milliseconds lastRecordsEnded{0};
    std::chrono::milliseconds lastRecordsShare{lastRecordsMs}; // the last records' end at the latest
    std::chrono::milliseconds watchAt{0};                      // when the watch ends the process
};
[[nodiscard]] Account account();
// The time on the bound's clock since the quit's answer; zero before the quit begins.
[[nodiscard]] std::chrono::milliseconds sinceAnswer();

// What is left of the last records' share: all of it before the quit begins, never negative.
[[nodiscard]] std::chrono::milliseconds lastRecordsLeft();

// Waits for `pool` to finish its work; true when it did.
bool drain(QThreadPool& pool, int usualMs = -1);

// True once a drain at quit gave up on a worker still running: the process then ends without its
// destructors, which that worker may still be using.
[[nodiscard]] bool cutShort();

// What is left of the wait for the workers: the bound's rest once quitting, else `usualMs`.
[[nodiscard]] int remainingMs(int usualMs = -1);

// Lets `pool` go without waiting for it (a view model's destructor on the GUI thread): work on it
// goes on and the pool is destroyed once that is done, by a job on the shared pool, so the drain
// of the shared pool at the process's end waits for it within the quit's bound. An idle pool is
// destroyed here.
void handOver(std::unique_ptr<QThreadPool> pool);

// Pools handed over whose work is still running.
[[nodiscard]] int handedOverRunning();

} // namespace tavrix::QuitBound
