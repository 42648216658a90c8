// The visualize tests run offscreen inside the test sandbox with one QApplication for the
// process; the web engine runs without Chromium's sandbox (the tests may run as root) and GPU.
#include "support/TestSandbox.hpp"

#include <QApplication>
#include <QThreadPool>
#include <csignal>
#include <cstdlib>
#include <gmock/gmock.h>
#include <memory>

// Chromium inside libQt6WebEngineCore deletes some of its own objects through a base of another
// size and keeps process-lifetime singletons it never frees; neither is our code, and our own
// frames stay checked. Options given in ASAN_OPTIONS still win.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0:detect_leaks=1:handle_sigill=1"; }
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\n"
           "leak:libfontconfig.so\n"
           "leak:libQt6Gui.so\n"
           "leak:libQt6Core.so\n"
           "leak:libQt6Widgets.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    ::testing::InitGoogleMock(&argc, argv);
    auto sandbox = std::make_unique<tavrix::test::TestSandbox>();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    int result = 0;
    {
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
        // Workers post their results to the application: it goes only once the shared pool is idle.
        QThreadPool::globalInstance()->waitForDone();
    }
    sandbox.reset();
    return result;
}
