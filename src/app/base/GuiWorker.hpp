#pragma once
// Runs blocking work on the shared worker pool and hands its result back to the GUI thread in
// one queued call, tied to `context`: once the context is gone the result is dropped. The GUI
// thread never waits for the worker. post hands the GUI thread a call from work already running
// (its progress), guarded the same way.
//
// runCatching hands back an Outcome: the work's value, or the exception it threw (logged with its
// component and case on the worker). describe turns that exception into the text a person reads: the
// Korean text a view model has for the component's case, else a plain Korean fallback; the case
// itself stays in the log, never on screen.

#include "app/base/Outcome.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/ErrorLog.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tavrix {

namespace GuiWorker {

// Hands `call` to the GUI thread in one queued call, from any thread (a job reporting its
// progress while it runs); dropped once `receiver` is gone. Make the guard on the GUI thread
// before the work starts: it is read there only.
template <class Receiver, class Call>
void post(const QPointer<Receiver>& receiver, Call call) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    // Queued on the application object, which outlives every receiver.
    QMetaObject::invokeMethod(
        application,
        [receiver, call = std::move(call)]() mutable {
            if (receiver) call();
        },
        Qt::QueuedConnection);
}

// Runs `work` on `pool` and hands its result to `done` on the GUI thread, unless `context` is gone
// by then: a pool of one thread runs its jobs one after another in the order they were started
// (a store's saves), and waiting for it at quit finishes them.
template <class Work, class Done>
void run(QThreadPool& pool, QObject* context, Work work, Done done) {
    QPointer<QObject> guard(context);
    pool.start([guard, work = std::move(work), done = std::move(done)]() mutable {
        auto result = std::make_shared<decltype(work())>(work());
        post(guard, [result, done = std::move(done)]() mutable { done(std::move(*result)); });
    });
}

// The same on the shared pool.
template <class Work, class Done>
void run(QObject* context, Work work, Done done) {
    run(*QThreadPool::globalInstance(), context, std::move(work), std::move(done));
}

// The value type of an Outcome for `work`.
template <class Work>
using OutcomeValue =
    std::conditional_t<std::is_void_v<std::invoke_result_t<Work&>>, std::monostate, std::invoke_result_t<Work&>>;

// Once `gone` is destroyed (a closed window, a page replaced), the heap's free pages go back to
// the system on the worker pool (malloc_trim), so what the window held stops counting in the
// program's resident memory. Several such ends in a row make one trim while one is pending.
// GUI thread.
void returnFreedMemoryAfter(QObject* gone);
// The trims started so far (for tests).
[[nodiscard]] int freedMemoryReturns() noexcept;

// Logs a failure at warning level with where it happened, its component and its case. Never
// throws, so a noexcept path or a catch block may call it.
void logFailure(std::string_view where, const std::exception_ptr& error) noexcept;

// Calls `work` here and now: its value, or what it threw, logged under `where`.
template <class Work>
Outcome<OutcomeValue<Work>> attempt(std::string_view where, Work& work) {
    Outcome<OutcomeValue<Work>> outcome;
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
            work();
            outcome.value.emplace();
        } else {
            outcome.value.emplace(work());
        }
    } catch (...) {
        outcome.error = std::current_exception();
        logFailure(where, outcome.error);
    }
    return outcome;
}

// As run, but `done` receives an Outcome: the value, or the exception the work threw.
template <class Work, class Done>
void runCatching(QThreadPool& pool, QObject* context, std::string_view where, Work work, Done done) {
    run(
        pool, context, [where = std::string(where), work = std::move(work)]() mutable { return attempt(where, work); },
        std::move(done));
}

template <class Work, class Done>
void runCatching(QObject* context, std::string_view where, Work work, Done done) {
    runCatching(*QThreadPool::globalInstance(), context, where, std::move(work), std::move(done));
}

// The plain text a person reads for a failure the app has no words of its own for.
QString fallbackText();

namespace detail {
inline QString asText(const QString& text) { return text; }
inline QString asText(const char* text) { return QString::fromUtf8(text); }
inline QString asText(const std::string& text) { return QString::fromStdString(text); }

template <class R, class E>
bool textFor(const TypedError& error, R (*text)(E), QString& out) {
    using Enum = std::remove_cv_t<std::remove_reference_t<E>>;
    const auto* typed = dynamic_cast<const Error<Enum>*>(&error);
    if (!typed) return false;
    out = asText(text(typed->code()));
    return !out.isEmpty();
}
} // namespace detail

// The text for `error`: the first of `texts` (functions from a component's case to its Korean
// text, e.g. `QString text(AuthorityError)`) whose component threw it and that has words for the
// case, else fallbackText(). Nothing for no error.
template <class... Texts>
QString describe(const std::exception_ptr& error, Texts... texts) {
    if (!error) return {};
    QString out;
    try {
        std::rethrow_exception(error);
    } catch (const TypedError& typed) {
        if ((detail::textFor(typed, texts, out) || ...)) return out;
    } catch (...) {
        // Any other exception has no case to word: the fallback below.
        out.clear();
    }
    return fallbackText();
}

} // namespace GuiWorker
} // namespace tavrix
