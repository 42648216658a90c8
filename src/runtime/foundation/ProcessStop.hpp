#pragma once
// Ends the process in an orderly way when it cannot go on (a missing resource bundle,
// an unsafe test root): one line on standard error, then exit with a failure status at
// once, without running destructors or exit handlers that other threads may be using.

#include <string_view>

namespace tavrix {

// Writes `message` and a line end to standard error, then ends the process with EXIT_FAILURE.
[[noreturn]] void stopProcess(std::string_view message) noexcept;

} // namespace tavrix
