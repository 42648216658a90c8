#pragma once
// The one caller of the scoped file recovery runtime for the product checkout. Calls are
// serialised: they run one at a time, in the order they were made, away from the GUI thread
// (on the shared worker pool, never two of one service at once), and each result comes back in
// one queued call to the GUI thread, dropped once its context object is gone. A started call
// always runs to its end, even when the form that made it is closed: the work keeps the
// service's state (and so the runtime and its approvals) alive until then.
//
// The runtime is built by the first call that needs it and kept: for the product root given at
// creation or, without one, the root the application's paths resolve to (an installed build
// looks only in its own resources). A failure to resolve the root or build the runtime is that
// call's failure, and the next call tries again.

#include "runtime/scopedfile/NativeScopedFileRecoveryRuntime.hpp"

#include <QObject>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrix {

// What one call of the service gives: a value, or the error it failed with.
template <class T>
struct StudioFileRecoveryResult {
    std::optional<T> value;
    std::exception_ptr error;
};

class StudioFileRecoveryService {
  public:
    // Where the product checkout lies when no root was given; throws when it cannot be found.
    using RootResolver = std::function<std::filesystem::path()>;

    // `productRoot` none: the root comes from `resolver`, by default `applicationProductRoot`.
    explicit StudioFileRecoveryService(std::optional<std::filesystem::path> productRoot = std::nullopt,
                                       RootResolver resolver = {});
    ~StudioFileRecoveryService();
    StudioFileRecoveryService(const StudioFileRecoveryService&) = delete;
    StudioFileRecoveryService& operator=(const StudioFileRecoveryService&) = delete;

    // The application's product checkout: AppPaths without an override, the application's
    // resource folder, and packaged exactly when this program is installed.
    [[nodiscard]] static std::filesystem::path applicationProductRoot();

    void prepare(QObject* context, std::filesystem::path workspace, std::string target,
                 std::filesystem::path replacement,
                 std::function<void(StudioFileRecoveryResult<NativeScopedFileRecoveryProposal>)> done);
    // Confirms `digest` with the explicit confirmation set and the writers-stopped statement,
    // then commits the proposal with the approval it got.
    void apply(QObject* context, NativeScopedFileRecoveryProposal proposal, std::string digest, bool writersStopped,
               std::function<void(StudioFileRecoveryResult<NativeScopedFileRecoveryOutcome>)> done);
    void inspect(QObject* context, std::filesystem::path workspace, std::string digest,
                 std::function<void(StudioFileRecoveryResult<NativeScopedFileRecoveryObservation>)> done);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tavrix
