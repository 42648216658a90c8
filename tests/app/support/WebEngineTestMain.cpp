// The main of the web engine test programs, the web host's, the visualize views' and the web-view
// module's: one QApplication inside the test sandbox. The web host and visualize tests share
// OpenGL contexts, set before it as Qt WebEngine needs (TAVRIX_WEB_TESTS_SHARE_OPENGL_CONTEXTS);
// the module's tests share none, as in the program. The engine runs offscreen with software
// rendering and with the Chromium sandbox off (Chromium refuses to start as root with it; these
// tests load only their own local pages), except in a child started with
// TAVRIX_WEB_TESTS_ENGINE_AS_PROGRAM, whose engine starts as the program's does. Chromium's own code trips two
// sanitizer checks, answered here so they hold however the tests are started: a new/delete size mismatch inside the
// engine, and the allocations its threads keep for the life of the process (suppressed by library; leaks in our own
// frames are still reported).
#include "support/TestRun.hpp"
#include "support/TestSandbox.hpp"

#include <QApplication>
#include <QThreadPool>
#include <csignal>
#include <cstdlib>
#include <gmock/gmock.h>
#include <memory>

extern "C" const char* __asan_default_options() {
    return "detect_leaks=1:abort_on_error=0:new_delete_type_mismatch=0:handle_sigill=1";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WebEngineCore.so\n"
           "leak:libfontconfig.so\n"
           "leak:libQt6Gui.so\n"
           "leak:libQt6Core.so\n"
           "leak:libQt6Widgets.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libdbus-1.so\n"
           "leak:libcrypto.so\n";
}

extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (std::getenv("TAVRIX_WEB_TESTS_ENGINE_AS_PROGRAM") == nullptr) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    ::testing::InitGoogleMock(&argc, argv);
    tavrix::test::beginTestRun();
    auto sandbox = std::make_unique<tavrix::test::TestSandbox>();
#ifdef TAVRIX_WEB_TESTS_SHARE_OPENGL_CONTEXTS
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
    int result = 0;
    {
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
        // Workers post their results to the application: it goes only once the shared pool is idle.
        QThreadPool::globalInstance()->waitForDone();
    }
    sandbox.reset();
    return tavrix::test::endTestRun(result);
}
