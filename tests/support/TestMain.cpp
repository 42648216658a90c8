// Every test process runs inside a sandbox: HOME, XDG_* and TAVRIX_TEST_DATA_ROOT
// point at a throw-away folder before the first test starts.
#include "support/TestRun.hpp"
#include "support/TestSandbox.hpp"

#include <csignal>
#include <gmock/gmock.h>
#include <memory>

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleMock(&argc, argv);
    tavrix::test::beginTestRun();
    auto sandbox = std::make_unique<tavrix::test::TestSandbox>();
    const int result = RUN_ALL_TESTS();
    sandbox.reset();
    return tavrix::test::endTestRun(result);
}
