#pragma once
// What the broker needs of processes: a driver that finds a provider's executable and
// starts it, and the started process, which reports snapshots and can be suspended,
// resumed and ended. Drivers and processes are shared objects; tests may substitute
// their own. The system's own driver is NativeSystemTaskExecutionProcessDriver.

#include "runtime/broker/NativeTaskExecutionRequest.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Environment.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class NativeTaskExecutionProcess {
  public:
    virtual ~NativeTaskExecutionProcess() = default;
    [[nodiscard]] virtual NativeTaskExecutionProcessSnapshot snapshot() = 0;
    // Stop signal to the group; whether it was accepted.
    [[nodiscard]] virtual bool suspend() = 0;
    // Continue signal to the group; whether it was accepted.
    [[nodiscard]] virtual bool resume() = 0;
    // Ends the group and collects the child's status, as far as that can be confirmed.
    virtual void terminate() = 0;
};

class NativeTaskExecutionProcessDriver {
  public:
    virtual ~NativeTaskExecutionProcessDriver() = default;
    [[nodiscard]] virtual std::optional<std::filesystem::path> resolve(std::string_view executableNamed) = 0;
    // The environment a child started now gets, where the driver knows it (the system's driver
    // does; a driver that starts no real program need not): the broker refuses to start a program
    // whose home variable in it names no folder the program can use.
    [[nodiscard]] virtual std::optional<Environment> childEnvironment() const { return std::nullopt; }
    [[nodiscard]] virtual std::shared_ptr<NativeTaskExecutionProcess>
    start(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
          const std::optional<std::filesystem::path>& workingDirectory, const NativeTaskExecutionLimits& limits) = 0;
};

class NativeTaskExecutionStandardInputDriver : public NativeTaskExecutionProcessDriver {
  public:
    using NativeTaskExecutionProcessDriver::start;
    // The same, with bytes written to the child's standard input during the start.
    [[nodiscard]] virtual std::shared_ptr<NativeTaskExecutionProcess>
    start(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
          const std::optional<std::filesystem::path>& workingDirectory, const NativeTaskExecutionLimits& limits,
          const Bytes& standardInput) = 0;
};

// A substitution seam handed to every child lifecycle. It declares no operation the
// lifecycle calls; the default makes the POSIX calls directly.
class NativeTaskProcessOperations {
  public:
    virtual ~NativeTaskProcessOperations() = default;
};

class NativePOSIXTaskProcessOperations final : public NativeTaskProcessOperations {};

} // namespace tavrix
