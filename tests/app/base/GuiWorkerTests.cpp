// The worker hand-off: a value or the exception the work threw reaches `done` on the GUI thread,
// and a report from running work reaches the GUI thread; nothing reaches either once its context
// is gone, and a failure reads as the case's Korean text.
#include "app/base/GuiWorker.hpp"
#include "app/support/LogCapture.hpp"
#include "app/support/StudioStoreSettle.hpp"
#include "support/TestSandbox.hpp"

#include <QThread>
#include <QThreadPool>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrix {
namespace {

TAVRIX_ERROR_CASES(SampleWorkerError, diskFull, busy, unworded)

QString sampleText(SampleWorkerError error) {
    switch (error) {
    case SampleWorkerError::diskFull:
        return QStringLiteral("저장 공간이 부족합니다.");
    case SampleWorkerError::busy:
        return QStringLiteral("다른 작업이 진행 중입니다.");
    case SampleWorkerError::unworded:
        return {};
    }
    return {};
}

TAVRIX_ERROR_CASES(OtherWorkerError, only)

const char* otherText(OtherWorkerError) { return "다른 구성 요소의 문구"; }

// The value and the exception both arrive on the GUI thread, after the worker ran elsewhere.
TEST(GuiWorker, ValueAndExceptionReachDoneOnTheGuiThread) {
    QObject context;
    QThreadPool pool;
    std::optional<Outcome<int>> valued;
    std::optional<Outcome<std::monostate>> failed;
    bool valueOnGui = false;
    bool failureOnGui = false;
    QThread* workerThread = nullptr;
    GuiWorker::runCatching(
        pool, &context, "sample value",
        [&workerThread] {
            workerThread = QThread::currentThread();
            return 42;
        },
        [&](Outcome<int> outcome) {
            valueOnGui = QThread::currentThread() == context.thread();
            valued = std::move(outcome);
        });
    GuiWorker::runCatching(
        pool, &context, "sample failure", [] { throw Error<SampleWorkerError>(SampleWorkerError::busy); },
        [&](Outcome<std::monostate> outcome) {
            failureOnGui = QThread::currentThread() == context.thread();
            failed = std::move(outcome);
        });
    ASSERT_TRUE(test::settleUntil([&] { return valued && failed; }));
    EXPECT_NE(workerThread, context.thread());
    EXPECT_TRUE(valueOnGui);
    EXPECT_TRUE(failureOnGui);
    ASSERT_TRUE(valued->ok());
    EXPECT_EQ(valued->value, 42);
    ASSERT_FALSE(failed->ok());
    EXPECT_FALSE(failed->value.has_value());
    EXPECT_THROW_CASE(std::rethrow_exception(failed->error), SampleWorkerError::busy);
}

// Once the context is gone, neither a value nor a failure reaches `done`.
TEST(GuiWorker, ContextGoneDropsTheOutcome) {
    QThreadPool pool;
    int calls = 0;
    {
        QObject context;
        // Both jobs finish while the context lives; their results are queued, not yet delivered.
        GuiWorker::runCatching(
            pool, &context, "value", [] { return 1; }, [&calls](Outcome<int>) { ++calls; });
        GuiWorker::runCatching(
            pool, &context, "failure", [] { throw std::runtime_error("gone"); },
            [&calls](Outcome<std::monostate>) { ++calls; });
        pool.waitForDone();
    }
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}

// Progress posted from a running job reaches the GUI thread while the job still runs: the job
// waits at a gate the GUI side opens only once the first report has landed.
TEST(GuiWorker, PostReachesTheGuiThreadWhileTheWorkRuns) {
    QObject receiver;
    QThreadPool pool;
    const QPointer<QObject> guard(&receiver);
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    std::vector<int> reports;
    bool onGui = true;
    std::optional<int> finished;
    GuiWorker::run(
        pool, &receiver,
        [guard, opened, &reports, &onGui] {
            GuiWorker::post(guard, [&reports, &onGui] {
                onGui = onGui && QThread::currentThread() == QCoreApplication::instance()->thread();
                reports.push_back(1);
            });
            if (opened.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return -1;
            GuiWorker::post(guard, [&reports] { reports.push_back(2); });
            return 3;
        },
        [&finished](int value) { finished = value; });
    ASSERT_TRUE(test::settleUntil([&] { return !reports.empty(); }));
    EXPECT_FALSE(finished) << "the first report lands before the job ends";
    gate.set_value();
    ASSERT_TRUE(test::settleUntil([&] { return finished.has_value(); }));
    EXPECT_EQ(*finished, 3);
    EXPECT_EQ(reports, (std::vector<int>{1, 2}));
    EXPECT_TRUE(onGui);
}

// A report whose receiver is gone before the GUI thread gets to it is dropped; one for a receiver
// still there, queued beside it, lands.
TEST(GuiWorker, PostIsDroppedOnceTheReceiverIsGone) {
    QThreadPool pool;
    auto* gone = new QObject;
    QObject kept;
    const QPointer<QObject> goneGuard(gone);
    const QPointer<QObject> keptGuard(&kept);
    int goneCalls = 0;
    int keptCalls = 0;
    pool.start([goneGuard, keptGuard, &goneCalls, &keptCalls] {
        GuiWorker::post(goneGuard, [&goneCalls] { ++goneCalls; });
        GuiWorker::post(keptGuard, [&keptCalls] { ++keptCalls; });
    });
    pool.waitForDone();
    delete gone;
    ASSERT_TRUE(test::settleUntil([&] { return keptCalls == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(goneCalls, 0);
}

// A typed error reads as its component's Korean text where one is given for the case; a case
// without words, a component without texts and an untyped exception read as the plain fallback.
TEST(GuiWorker, DescribeGivesTheCaseTextOrTheFallback) {
    const auto thrown = [](auto raise) {
        try {
            raise();
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    };
    const QString fallback = GuiWorker::fallbackText();
    const struct {
        const char* label;
        std::exception_ptr error;
        QString expected;
    } rows[] = {
        {"worded case", thrown([] { fail(SampleWorkerError::diskFull); }), QStringLiteral("저장 공간이 부족합니다.")},
        {"other worded case", thrown([] { throw Error<SampleWorkerError>(SampleWorkerError::busy, "x", 5); }),
         QStringLiteral("다른 작업이 진행 중입니다.")},
        {"case without words", thrown([] { fail(SampleWorkerError::unworded); }), fallback},
        {"second component", thrown([] { fail(OtherWorkerError::only); }), QStringLiteral("다른 구성 요소의 문구")},
        {"plain exception", thrown([] { throw std::runtime_error("internal detail"); }), fallback},
        {"not an exception", thrown([] { throw 3; }), fallback},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(GuiWorker::describe(row.error, &sampleText, &otherText), row.expected) << row.label;
    }
    // Without texts every failure is the fallback; no failure has no text.
    EXPECT_EQ(GuiWorker::describe(rows[0].error), fallback);
    EXPECT_TRUE(GuiWorker::describe(nullptr, &sampleText).isEmpty());
    EXPECT_FALSE(fallback.isEmpty());
}

// A caught failure is one warning line: where it happened, then the component and case (with the
// errno a system call failed with); the outcome keeps the very exception and no value.
TEST(GuiWorker, AttemptLogsWhereAndTheCase) {
    const struct {
        const char* label;
        std::function<int()> work;
        const char* line;
    } rows[] = {
        {"typed case", []() -> int { fail(SampleWorkerError::busy); }, "sample save failed: SampleWorkerError.busy"},
        {"errno and message",
         []() -> int { throw Error<SampleWorkerError>(SampleWorkerError::diskFull, "저장 실패", ENOSPC); },
         "sample save failed: SampleWorkerError.diskFull (errno 28): 저장 실패"},
        {"plain exception", []() -> int { throw std::runtime_error("no case"); }, "sample save failed: no case"},
        {"not an exception", []() -> int { throw 3; }, "sample save failed: unknown exception"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        test::LogCapture log;
        auto work = row.work;
        const auto outcome = GuiWorker::attempt("sample save", work);
        EXPECT_FALSE(outcome.ok());
        EXPECT_FALSE(outcome.value);
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("warning: ") + row.line});
    }
    test::LogCapture log;
    auto fine = [] { return 7; };
    EXPECT_EQ(GuiWorker::attempt("sample save", fine).value, 7);
    EXPECT_TRUE(log.lines().empty());
}

// An object handed over starts one return of freed memory to the system when it is destroyed,
// on the worker pool; one not handed over starts none.
TEST(GuiWorker, DestroyedObjectReturnsFreedMemory) {
    QThreadPool::globalInstance()->waitForDone();
    const int before = GuiWorker::freedMemoryReturns();
    auto* kept = new QObject;
    delete kept;
    EXPECT_EQ(GuiWorker::freedMemoryReturns(), before);
    auto* window = new QObject;
    GuiWorker::returnFreedMemoryAfter(window);
    EXPECT_EQ(GuiWorker::freedMemoryReturns(), before) << "nothing while it lives";
    delete window;
    EXPECT_EQ(GuiWorker::freedMemoryReturns(), before + 1);
    QThreadPool::globalInstance()->waitForDone();
    auto* page = new QObject;
    GuiWorker::returnFreedMemoryAfter(page);
    delete page;
    EXPECT_EQ(GuiWorker::freedMemoryReturns(), before + 2);
    QThreadPool::globalInstance()->waitForDone();
}

} // namespace
} // namespace tavrix
