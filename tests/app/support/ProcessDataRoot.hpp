#pragma once
// The data root the application reads in this test process: the process sandbox's, fixed before
// the first test (AppTestMain), whichever test's own sandbox is current. What the application
// derives from it (default folders, the graph's files) is compared with this, not with a test's
// own sandbox.

#include "app/base/TavrixRuntimeIsolation.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"

#include <filesystem>

namespace tavrix::test {

[[nodiscard]] inline std::filesystem::path processDataRoot() {
    return TavrixRuntimeIsolation::applicationSupportRoot() / NativeRuntimeDataRoot::productFolderName;
}

} // namespace tavrix::test
