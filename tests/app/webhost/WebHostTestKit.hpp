#pragma once
// Helpers of the web host tests: turning the event loop until a page's effect arrives, and the
// marker files that make a folder a product checkout.

#include "support/TestSandbox.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <filesystem>
#include <functional>

namespace tavrix::WebHostTestKit {

// Turns the event loop until `done` holds or `milliseconds` pass; the final value of `done`.
inline bool waitFor(const std::function<bool()>& done, int milliseconds = 30'000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return done();
}

// Writes the files that make `root` a product checkout.
inline void writeCheckoutMarkers(const std::filesystem::path& root) {
    for (const char* marker :
         {"scripts/generate_tavrix_master_dashboard.py", "mcp/run_mcp.sh", "semantic/root_paths.py"})
        test::writeFile(root / marker, "#");
}

} // namespace tavrix::WebHostTestKit
