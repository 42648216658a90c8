#pragma once
// Decides at each start whether the local runtime is usable and publishes the answer: a start-up
// state, a one-line Korean detail and the last bootstrap report. The root view picks its screen
// from the state (progress while starting and checking, onboarding when degraded, the Studio
// when ready, the recovery screen when blocked).
//
// The controller holds no files. A check runs four injected steps in order: the start-up SDK
// auto update (first run only), the SDK status, the installed AI hosts, and the session-
// continuity bootstrap with the readiness built from the first three. Each step reports back on
// the GUI thread through its completion (the default steps run their work on a worker). Every
// operation (start, retry, revalidation) takes a new generation number; an operation whose
// generation is no longer the newest publishes nothing more, so the newest one decides. A step
// that never completes leaves its operation waiting; a newer operation still proceeds.
// Destroying the controller drops every pending completion.

#include "app/shell/SessionContinuityRuntime.hpp"
#include "app/shell/ShellCollaborators.hpp"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

class TavrixSessionContinuityController;

// One row of the installed-host inspection: the host's id and whether it is installed.
struct HostInspectionRow {
    std::string id;
    bool installed = false;
};

struct HostReadiness {
    bool detected = false;
    std::vector<std::string> names; // ids of the installed hosts, in row order

    [[nodiscard]] static HostReadiness fromRows(const std::vector<HostInspectionRow>& rows);
};

class NativeAppRuntimeController : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* checkingInitialDetail = "로컬 앱 상태를 확인하는 중";
    static constexpr const char* checkingDetail = "세션 기록과 내장 SDK 상태를 확인하는 중";
    static constexpr const char* blockedDetail = "로컬 세션 기록을 안전하게 확인하지 못했습니다.";
    static constexpr const char* degradedDetail = "SDK 설치 또는 authority 확인이 남아 있어 onboarding을 표시합니다.";
    static constexpr const char* readyDetail = "검증된 로컬 앱 상태가 준비되었습니다.";
    static constexpr const char* revalidatedDetail = "오늘 진입에서 SDK authority를 다시 확인했습니다.";
    static constexpr const char* revalidationDegradedDetail =
        "SDK authority를 다시 확인해야 하므로 onboarding을 표시합니다.";
    static constexpr const char* revalidationUnreadableDetail =
        "SDK authority를 읽지 못해 onboarding에서 다시 확인합니다.";
    // Linux stands where the readiness record names the platform "macos".
    static constexpr const char* readinessPlatform = "linux";

    using Done = std::function<void()>;
    // Nothing when the status could not be read (the step "threw").
    using SDKStatusDone = std::function<void(std::optional<SDKRuntimeInstallStatus>)>;
    using HostDone = std::function<void(HostReadiness)>;
    using BootstrapDone = std::function<void(std::optional<ShellBootstrapResult>)>;

    // Each step is started on the GUI thread and calls its completion there, at most once.
    struct Steps {
        std::function<void(Done)> runStartupAutoUpdate;
        std::function<void(SDKStatusDone)> fetchSDKStatus;
        std::function<void(const ShellBootstrapReadiness&, BootstrapDone)> bootstrapReadiness;
        std::function<void(HostDone)> checkHostReadiness;
        // Whether the user's data home (the platform's Application Support) can be named.
        std::function<bool()> applicationSupportAvailable;
    };

    // The installed AI hosts, read only: NativeHostIntegration over the user's home, with the
    // data root (the validated test data root when one is set) as repository and data root and
    // the default application and executable folders (PATH included); the id and installed flag
    // of each row, in row order. Blocks on the file system: run it on a worker.
    [[nodiscard]] static std::vector<HostInspectionRow> inspectInstalledHosts();

    // Steps over the shell's services, each run on a worker. Without a client the auto update
    // does nothing and the SDK status is unreadable; without a host inspection no host is
    // detected; without a session controller the bootstrap answers nothing.
    [[nodiscard]] static Steps defaultSteps(std::shared_ptr<TavrixClient> client,
                                            std::shared_ptr<TavrixSessionContinuityController> session,
                                            std::function<std::vector<HostInspectionRow>()> inspectHosts);

    explicit NativeAppRuntimeController(Steps steps, ShellBootstrapState initialState = ShellBootstrapState::cold_start,
                                        QObject* parent = nullptr);

    [[nodiscard]] ShellBootstrapState state() const { return state_; }
    [[nodiscard]] const QString& detail() const { return detail_; }
    [[nodiscard]] const std::optional<nlohmann::json>& report() const { return report_; }

    // Runs the start-up check (with the auto update) once per controller; returns at once.
    void start();
    // Runs the check again, without the auto update; returns at once.
    void retryStartupChecks();
    // One started revalidation. Cancelling it makes its answer change nothing (the answer of a
    // run already superseded changes nothing anyway); an empty one (nothing was started) ignores it.
    class Revalidation {
      public:
        void cancel() {
            if (cancelled_) *cancelled_ = true;
        }
        [[nodiscard]] bool isStarted() const { return cancelled_ != nullptr; }

      private:
        friend class NativeAppRuntimeController;
        std::shared_ptr<bool> cancelled_;
    };

    // When ready, reads the SDK status again and drops to degraded when authority is no longer
    // verified; returns at once. Not ready: nothing starts and the handle is empty.
    Revalidation revalidateSDKReadinessForToday();

    // The ready detail naming the installed hosts, each capitalised word by word.
    [[nodiscard]] static QString readyDetailNaming(const std::vector<std::string>& names);

  Q_SIGNALS:
    void stateChanged();
    void detailChanged();
    void reportChanged();

  private:
    void refresh(bool runExistingInstallUpdate, std::uint64_t generation);
    void afterAutoUpdate(std::uint64_t generation);
    void afterSDKStatus(std::uint64_t generation, std::optional<SDKRuntimeInstallStatus> status);
    void afterHosts(std::uint64_t generation, bool sdkVerified, HostReadiness hosts);
    void afterBootstrap(std::uint64_t generation, const HostReadiness& hosts,
                        std::optional<ShellBootstrapResult> result);
    [[nodiscard]] bool current(std::uint64_t generation) const { return generation == operationGeneration_; }
    void publishState(ShellBootstrapState state);
    void publishDetail(const QString& detail);

    Steps steps_;
    ShellBootstrapState state_;
    QString detail_;
    std::optional<nlohmann::json> report_;
    std::uint64_t operationGeneration_ = 0;
    bool didStartStartupRefresh_ = false;
};

} // namespace tavrix
