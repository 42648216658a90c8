#pragma once
// A process driver whose every start hands back one process that keeps running until the test
// lets it exit: told to end, it only notes that it was told.

#include "runtime/broker/NativeTaskExecutionProcessDriver.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::test {

class FakeStubbornProcess final : public NativeTaskExecutionProcess {
  public:
    NativeTaskExecutionProcessSnapshot snapshot() override {
        NativeTaskExecutionProcessSnapshot value;
        value.isRunning = !exited;
        if (exited) value.exitCode = 143;
        value.stdoutEOF = value.stderrEOF = exited.load();
        return value;
    }
    bool suspend() override { return true; }
    bool resume() override { return true; }
    void terminate() override { terminated = true; }

    // Set by the test: the process has ended (with the exit code of a terminated one).
    std::atomic<bool> exited{false};
    std::atomic<bool> terminated{false};
};

class FakeStubbornProcessDriver final : public NativeTaskExecutionProcessDriver {
  public:
    std::optional<std::filesystem::path> resolve(std::string_view name) override {
        return std::filesystem::path("/opt/fake/bin") / name;
    }
    std::shared_ptr<NativeTaskExecutionProcess> start(const std::filesystem::path&, const std::vector<std::string>&,
                                                      const std::optional<std::filesystem::path>&,
                                                      const NativeTaskExecutionLimits&) override {
        started = true;
        return process;
    }

    std::shared_ptr<FakeStubbornProcess> process = std::make_shared<FakeStubbornProcess>();
    std::atomic<bool> started{false};
};

} // namespace tavrix::test
