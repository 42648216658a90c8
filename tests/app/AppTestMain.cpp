// App tests run offscreen, inside the test sandbox, with one QApplication for the process.
#include "support/TestSandbox.hpp"

#include <QApplication>

#include <gmock/gmock.h>

#include <csignal>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleMock(&argc, argv);
    auto sandbox = std::make_unique<tavrix::test::TestSandbox>();
    int result = 0;
    {
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    sandbox.reset();
    return result;
}
