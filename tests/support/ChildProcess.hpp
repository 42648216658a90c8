#pragma once
// Runs a program found on PATH to completion for tests and benchmarks: standard input
// from /dev/null, standard output into a file, standard error inherited.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::test {

// The exit status, or nothing when the program could not be started or did not exit normally.
[[nodiscard]] std::optional<int> runToCompletion(const std::vector<std::string>& arguments,
                                                 const std::filesystem::path& standardOutput);
// True when `program` is an executable file in one of PATH's folders.
[[nodiscard]] bool isOnPath(const std::string& program);

} // namespace tavrix::test
