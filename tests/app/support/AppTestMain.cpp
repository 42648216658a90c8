// App tests run offscreen, inside the test sandbox, with one QApplication for the process.
#include "app/base/TavrixRuntimeIsolation.hpp"
#include "app/base/TavrixUserDefaults.hpp"
#include "support/TestRun.hpp"
#include "support/TestSandbox.hpp"

#include <QApplication>
#include <QEvent>
#include <QThreadPool>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>
#include <memory>

namespace {

// Every test starts with the application as a fresh process has it.
// - A test that ran the event loop and quit it can leave a second Quit event queued (closing the
//   last window posts one); delivered in a later test, it would end every event loop that test
//   opens (QSignalSpy::wait among them) at once.
// - The test data root (and the application support root below it) is read once per process and
//   then fixed (as the application does), so it is pinned to the process sandbox before the first test, and emptied
//   after every test: what one test's hub or fixture wrote under it is never seen by the next.
class ApplicationReset final : public ::testing::EmptyTestEventListener {
  public:
    explicit ApplicationReset(std::filesystem::path testRoot) : testRoot_(std::move(testRoot)) {}

    void OnTestEnd(const ::testing::TestInfo&) override {
        QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(testRoot_, ignored))
            tavrix::test::removeTree(entry.path());
    }

  private:
    std::filesystem::path testRoot_;
};

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleMock(&argc, argv);
    tavrix::test::beginTestRun();
    auto sandbox = std::make_unique<tavrix::test::TestSandbox>();
    // The process-wide user defaults live in the process sandbox's home, made now: made by the
    // first test that asks, they would keep that test's sandbox as their folder and write a
    // change behind into it after it is gone.
    (void)tavrix::TavrixUserDefaults::standard();
    int result = 0;
    {
        QApplication application(argc, argv);
        const auto& testRoot = tavrix::TavrixRuntimeIsolation::testDataRoot();
        if (!testRoot) return 1;
        // The application support root below it, fixed now as the program's entry fixes it: not
        // at the first read, under whichever test's own sandbox happens to be current then.
        (void)tavrix::TavrixRuntimeIsolation::applicationSupportRoot();
        ::testing::UnitTest::GetInstance()->listeners().Append(new ApplicationReset(*testRoot));
        result = RUN_ALL_TESTS();
        // The program's way out: the event loop ends and everything connected to aboutToQuit
        // runs (the shared managers drain their own workers there, the Studio store stops and
        // saves), then the shared pool drains. A worker a test left running posts its result to
        // the application when it ends, so the application is destroyed only after all of it.
        QTimer::singleShot(0, &application, &QCoreApplication::quit);
        (void)QApplication::exec();
        QThreadPool::globalInstance()->waitForDone();
    }
    // What the defaults still hold is written before their folder goes.
    tavrix::TavrixUserDefaults::standard().finishWrites();
    sandbox.reset();
    return tavrix::test::endTestRun(result);
}
