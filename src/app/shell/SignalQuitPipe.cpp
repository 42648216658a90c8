/*
 * Carries a termination signal from the handler, where almost nothing may be called, to the Qt
 * event loop through a pipe. The constructor publishes the write end before it installs the
 * handler, a notifier watches the read end, and drain() asks the application to quit.
 */
#include "app/shell/SignalQuitPipe.hpp"

#include "runtime/foundation/Sys.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tavrix {

namespace {

std::atomic<int> signalWriteFd{-1};

extern "C" void onQuitSignal(int) {
    // write() may change errno, and the interrupted code may be about to read it.
    const int saved = errno;
    const int fd = signalWriteFd.load();
    const char byte = 1;
    // Async-signal-safe: a raw write, nothing else.
    if (fd >= 0) (void)::write(fd, &byte, 1);
    errno = saved;
}

} // namespace

SignalQuitPipe::SignalQuitPipe(QObject* parent) : QObject(parent) {
    int fds[2];
    // On failure notifier_ stays null, installed() reports false and the signal actions are left
    // untouched.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    read_.reset(fds[0]);
    write_.reset(fds[1]);
    signalWriteFd.store(write_.get());
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    notifier_ = new QSocketNotifier(read_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalQuitPipe::drain);
}

SignalQuitPipe::~SignalQuitPipe() {
    if (!notifier_) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // Cleared before the members close the pipe, so the handler cannot pick up a closed descriptor
    // number.
    signalWriteFd.store(-1);
}

void SignalQuitPipe::drain() {
    char buffer[64];
    // Empties the pipe so that several signals cause one quit; the non-blocking read end is what
    // lets the loop finish.
    while (sys::read(read_.get(), buffer, sizeof buffer) > 0) {
    }
    QCoreApplication::quit();
}

} // namespace tavrix
