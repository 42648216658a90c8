#pragma once
// The Python references: a timing script run by python3 in a child, whose start is not timed; the
// script times its own work (timeit) and prints the result.

#include "support/ChildProcess.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::bench {

// Writes `script` to `folder`/"time.py" and runs it (isolated, no bytecode files) with `arguments`;
// what it printed, or nothing when python3 could not be run or failed.
inline std::optional<std::string> runPython(const std::filesystem::path& folder, std::string_view script,
                                            const std::vector<std::string>& arguments) {
    const auto program = folder / "time.py";
    const auto output = folder / "time.txt";
    std::ofstream(program, std::ios::binary) << script;
    std::vector<std::string> command = {"python3", "-I", "-B", program.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    if (test::runToCompletion(command, output) != 0) return std::nullopt;
    std::ifstream in(output, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first number of a script's output, when there is one and it is positive.
inline std::optional<double> firstPositive(const std::optional<std::string>& output) {
    if (!output) return std::nullopt;
    double value = 0;
    std::istringstream(*output) >> value;
    return value > 0 ? std::optional(value) : std::nullopt;
}

} // namespace tavrix::bench
