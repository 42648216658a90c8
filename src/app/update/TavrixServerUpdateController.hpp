#pragma once
// The application's one server update controller. GUI-thread QObject; it holds no file of its
// own (grants and transactions live in the update policy runtime, the replay state in its
// store). Every policy, replay, fetch and verify call runs on the controller's one worker and
// comes back in one queued call, so the GUI never waits on their locks or the network; the
// approval dialogs are shown on the GUI thread while the worker waits for the answer.
//
// Start: with a complete configuration, one updater driver (automatic checks and downloads off)
// and one automatic loop: the first cycle 30 s after start, later ones every configured
// interval, 300 s while the policy state cannot be read. A cycle checks only within a granted
// "updates.check" permission for this exact scope and never asks. A person's check asks for the
// three permissions once per scope, verifies the signed manifest, binds a transaction and lets
// the updater check.
//
// The updater's delegate: the updater may act only on `activeTransaction` (its feed item must be
// the manifest's very artifact), each phase authorized at most 15 s before, downloads and the
// hand-off only for a check the person started, and the hand-off only after the apply phase is
// authorized. A question whose answer needs the policy runtime runs that call on the worker and
// answers in one queued call; the updater's worker waits, the GUI never does.

#include "app/settings/UpdateCheckController.hpp"
#include "app/shell/ShellCollaborators.hpp"
#include "app/update/TavrixUpdaterDriver.hpp"
#include "app/update/UpdateConfiguration.hpp"
#include "app/update/UpdatePrompts.hpp"
#include "runtime/foundation/Cancellation.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/update/NativeUpdatePolicyRecords.hpp"

#include <QThreadPool>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tavrix {

class TavrixServerUpdateController final : public UpdateCheckController,
                                           public ServerUpdateController,
                                           public TavrixUpdaterDelegate {
    Q_OBJECT
  public:
    enum class Phase { check, download, apply };
    [[nodiscard]] static std::string_view rawValue(Phase phase);  // the permission it needs
    [[nodiscard]] static std::string_view phaseName(Phase phase); // towards the policy runtime

    struct UpdateTransaction {
        std::string transactionID;
        std::string manifestDigest;
        std::string targetVersion;
        std::int64_t targetBuild = 0;
        WallTime manifestExpiresAt;
        std::string artifactURL;
        std::string artifactSHA256;
        std::int64_t artifactSize = 0;
        std::string nativeSignature;
        bool userInitiated = false;
        std::map<Phase, WallTime> authorizedAt;
    };

    // Waits `delay`, then calls `fire` on the GUI thread (default: a single-shot QTimer).
    using Scheduler = std::function<void(std::chrono::seconds delay, std::function<void()> fire)>;

    struct Options {
        std::function<nlohmann::json()> info;                             // default: TavrixAppInfo::main()
        std::optional<std::filesystem::path> dataRoot;                    // default: the policy's own default
        std::shared_ptr<const Clock> clock;                               // default: the system clock
        std::shared_ptr<UpdateHTTPTransport> transport;                   // default: libcurl
        std::shared_ptr<UpdatePrompts> prompts;                           // default: QMessageBox
        std::function<std::unique_ptr<TavrixUpdaterDriver>()> makeDriver; // default: none
        Scheduler schedule;
        std::string architecture; // default: the compiler's ("x86_64", "arm64")
    };

    static constexpr std::chrono::seconds firstCycleDelay{30};
    static constexpr std::chrono::seconds authorizationFreshness{15};
    // The updater's name in error 28 and in the cycle log line.
    static constexpr const char* frameworkName = "TavrixUpdater";
    // Where a refused download is pointed: a local address on which nothing listens.
    static constexpr const char* blockedDownloadAddress = "http://127.0.0.1:1/__tavrix_update_authorization_blocked";
    static constexpr std::uint64_t statusRetrySeconds = 300;

    explicit TavrixServerUpdateController(Options options, QObject* parent = nullptr);
    ~TavrixServerUpdateController() override;

    // The application's controller, made on first use with the default options; also
    // UpdateCheckController::shared().
    [[nodiscard]] static TavrixServerUpdateController& shared();

    void startIfConfigured() override;
    [[nodiscard]] QString statusText() const override { return statusText_; }
    [[nodiscard]] bool isBusy() const override { return isBusy_; }
    void checkForUpdatesWithPermissions() override;

    [[nodiscard]] TavrixUpdaterDriver* driver() const { return driver_.get(); }
    [[nodiscard]] bool automaticLoopRunning() const { return loopStarted_; }
    [[nodiscard]] const std::optional<UpdateTransaction>& activeTransaction() const { return activeTransaction_; }
    // Tests: a transaction as an automatic cycle would have bound it.
    void adoptTransactionForTesting(UpdateTransaction transaction) { activeTransaction_ = std::move(transaction); }

    // The updater's questions (GUI thread).
    [[nodiscard]] std::optional<UpdateError> mayPerformUpdateCheck(TavrixUpdateCheckKind kind) override;
    [[nodiscard]] std::vector<std::string> allowedSystemProfileKeys() override { return {}; }
    void shouldProceedWithUpdate(const TavrixUpdateItem& item, TavrixUpdateCheckKind kind,
                                 std::function<void(std::optional<UpdateError>)> answer) override;
    void willDownloadUpdate(const TavrixUpdateItem& item, TavrixDownloadRequest request,
                            std::function<void(TavrixDownloadRequest)> answer) override;
    void didDownloadUpdate(const TavrixUpdateItem& item) override;
    [[nodiscard]] bool shouldPostponeRelaunch(const TavrixUpdateItem& item,
                                              std::function<void()> continuation) override;
    void willInstallUpdate(const TavrixUpdateItem& item) override;
    void didFinishUpdateCycle(TavrixUpdateCheckKind kind, const std::optional<std::string>& error) override;
    // Waits for the worker (tests).
    void waitForWorker();
    // Ends the worker's waits for good: a policy or replay lock, a manifest fetch and an approval
    // (answered "no") each end at once with an error; then waits for the worker. On quit and
    // destruction.
    void stopWorker();

    // The binding of a preflight answer to this app and origin (error 18 when it fails).
    [[nodiscard]] static UpdateTransaction bindPreflight(const NativeUpdatePolicyResponse& response,
                                                         const NativeUpdateManifest& manifest,
                                                         const std::optional<UpdateConfiguration>& configuration,
                                                         bool userInitiated, WallTime now);
    // Error 19 when the phase authorization does not match the transaction.
    static void validateAuthorization(const NativeUpdatePolicyResponse& response, Phase phase,
                                      const UpdateTransaction& transaction);

  Q_SIGNALS:
    void automaticCycleFinished(std::uint64_t nextSeconds);
    void userCheckFinished();

  private:
    struct CycleReport;
    [[nodiscard]] std::optional<UpdateConfiguration> configuration() const;
    void setStatus(const QString& text);
    void setBusy(bool busy);
    void scheduleCycle(std::chrono::seconds delay);
    void runAutomaticCheckCycle();
    void finishAutomaticCycle(const CycleReport& report);
    [[nodiscard]] UpdateTransaction preflight(const std::optional<UpdateConfiguration>& configuration,
                                              bool userInitiated) const;
    // Records the phase's authorization time in `transaction`; the policy key is `keyPrefix` +
    // "phase-" + phase name + "-" + transaction id. Blocking (worker).
    void authorize(Phase phase, UpdateTransaction& transaction, std::string_view keyPrefix = "") const;
    // Error 28 unless the item is the transaction's very artifact.
    void validate(const TavrixUpdateItem& item, const UpdateTransaction& transaction) const;
    // authorize, completed on the worker before `done` runs on the GUI thread with the updated
    // transaction or the failure's error.
    void authorizeSynchronously(Phase phase, UpdateTransaction transaction,
                                std::function<void(std::optional<UpdateTransaction>, std::optional<UpdateError>)> done);
    [[nodiscard]] bool hasFreshAuthorization(Phase phase, const UpdateTransaction& transaction) const;
    [[nodiscard]] bool isActive(const UpdateTransaction& transaction) const;
    template <class Body>
    void onWorker(Body&& body);
    template <class Body>
    void onGUI(Body&& body);

    Options options_;
    std::unique_ptr<TavrixUpdaterDriver> driver_;
    std::optional<UpdateTransaction> activeTransaction_;
    bool checkIsStarting_ = false;
    bool loopStarted_ = false;
    bool isBusy_ = false;
    QString statusText_;
    QThreadPool worker_;
    // Cancelled by stopWorker; every wait the worker does takes its token.
    CancellationSource quit_;
};

} // namespace tavrix
