#pragma once
// Runs the built TavrixHostControl as a process of its own, in the test's sandbox environment,
// with the given standard input, and collects its exit status and both output streams.

#include "support/TestSandbox.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavrix::test::hostctl {

namespace fs = std::filesystem;
using nlohmann::json;

struct HostControlRun {
    int exitStatus = -1; // -1: not started, or ended by a signal
    std::string out;
    std::string err;

    // Standard output as one JSON object followed by one line break; a failure names what was printed.
    [[nodiscard]] json object() const;
};

// `scratch` receives the files that carry standard input and output; the program runs in
// `workingDirectory` when one is given.
[[nodiscard]] HostControlRun runHostControl(const std::vector<std::string>& arguments, const fs::path& scratch,
                                            const std::string& standardInput = {},
                                            const fs::path& workingDirectory = {});

// Base fixture: a sandbox and a scratch folder for process files.
class HostControlTest : public SandboxTest {
  protected:
    HostControlRun run(const std::vector<std::string>& arguments, const std::string& standardInput = {}) const {
        return runHostControl(arguments, sandbox.base() / "process", standardInput);
    }
};

} // namespace tavrix::test::hostctl
