#pragma once
// The validated test data root of this process, computed on first read and then fixed.
// Absent or empty TAVRIX_TEST_DATA_ROOT: nothing. An unacceptable value stops the process at
// once with "Unsafe TAVRIX_TEST_DATA_ROOT: <case>" on standard error and a failure status,
// before any window exists.

#include "runtime/foundation/Environment.hpp"

#include <filesystem>
#include <optional>

namespace tavrix::TavrixRuntimeIsolation {

[[nodiscard]] const std::optional<std::filesystem::path>& testDataRoot();
// The application support root of this process (below the test data root, else the user's data
// home), resolved on first read and then fixed: the process's entry reads it before any window,
// so the GUI thread never validates the path again.
[[nodiscard]] const std::filesystem::path& applicationSupportRoot();
// The same rule over an explicit environment, without the process-wide cache.
[[nodiscard]] std::optional<std::filesystem::path> resolveTestDataRoot(const Environment& environment);

} // namespace tavrix::TavrixRuntimeIsolation
