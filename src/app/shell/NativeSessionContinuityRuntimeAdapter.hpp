#pragma once
// Binds the shell's session-continuity interface to the runtime object
// NativeSessionContinuityBootstrapRuntime: the readiness is copied field by field, the result's
// state is mapped case by case and its bootstrap report passed on in the runtime's own JSON form.
// The runtime's errors pass through unchanged.
//
// With no root given the runtime keeps its files in <user data home>/Tavrix (the test data-root
// override does not apply); the data root this adapter reports (where a moved ledger lies) is
// that folder with the data home resolved to its real path, as the runtime itself opens it.

#include "app/shell/SessionContinuityRuntime.hpp"
#include "runtime/session/NativeSessionContinuityBootstrapRuntime.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace tavrix {

class TavrixSessionContinuityController;

class NativeSessionContinuityRuntimeAdapter final : public SessionContinuityRuntime {
  public:
    explicit NativeSessionContinuityRuntimeAdapter(std::optional<std::filesystem::path> dataRoot = std::nullopt);

    [[nodiscard]] std::filesystem::path dataRoot() const override;
    void listReceipts() override;
    [[nodiscard]] std::optional<std::string> moveLedgerAside(std::int64_t epochSeconds) override;
    [[nodiscard]] ShellBootstrapResult bootstrap(const std::string& correlationID,
                                                 const ShellBootstrapReadiness& readiness) override;
    void closeSession(const std::string& sessionID, const std::optional<std::string>& parentSessionID,
                      const std::string& correlationID, const std::string& outcome,
                      std::chrono::milliseconds lockWait) override;

    [[nodiscard]] const NativeSessionContinuityBootstrapRuntime& runtime() const { return runtime_; }

    [[nodiscard]] static ShellBootstrapState shellState(NativeBootstrapState state);
    [[nodiscard]] static NativeBootstrapReadiness nativeReadiness(const ShellBootstrapReadiness& readiness);

  private:
    NativeSessionContinuityBootstrapRuntime runtime_;
    bool resolveDataHome_;
};

// The application's session-continuity controller over the runtime in its default root.
[[nodiscard]] std::shared_ptr<TavrixSessionContinuityController> makeSessionContinuityController();

} // namespace tavrix
