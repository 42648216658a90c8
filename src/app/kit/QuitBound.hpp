#pragma once
// The end of the process once it quits. install() is called once, as soon as the application
// object exists and before anything else connects to aboutToQuit; at aboutToQuit it first asks
// for the process quit (ProcessQuit: every lock wait a worker makes ends with the cancellation
// error) and then keeps a watch: a process still there when the bound has all but passed (a
// worker in a call no token reaches) ends at once with status 0, running no destructor or exit
// handler another thread may still be using. Workers journal a finished result before they post
// it, so what they finished is kept.
//
// drain is the wait at quit for one worker: once the quit was asked for, no longer than what is
// left of the bound; before that, no longer than `usual`.

#include <QThreadPool>
#include <memory>

class QCoreApplication;

namespace tavrix::QuitBound {

// How long before the end of the bound the watch ends the process.
inline constexpr int marginMs = 300;

void install(QCoreApplication& application);

// Asks for the process quit and starts the watch (what aboutToQuit does; once).
void begin();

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
