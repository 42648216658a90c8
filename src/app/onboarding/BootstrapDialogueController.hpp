#pragma once
// The first-run dialogue: a short, chat-like observation of this computer before the Studio is
// entered. It reads the execution environment, the privacy permissions and the autostart entry,
// the installed AI hosts, lists what it does not check, and then offers entry into the Studio.
// Every step only reads; nothing is created, installed, registered or repaired, with one
// exception the person decides: when the SDK runtime shipped with the application is not active,
// the ready stage offers its installation with the collection digest it would install, and only
// the person's confirmation installs exactly that digest. Without an active SDK runtime every
// start shows this dialogue again; once it is installed the next start opens the Studio.
//
// Stages, in order: welcome → permissions → hosts → ontology → ready. The dialogue waits at
// permissions while a privacy permission is missing, until the person re-checks or continues
// without it. Entry re-reads the permissions first: one that went missing without the person
// accepting it sends the dialogue back to the permission stage. After entry every action does
// nothing; a new dialogue needs a new controller.
//
// Every action but the SDK step runs to its end within the call. The SDK offer and install run
// through the injected SDK calls, which answer later on the GUI thread; entry waits while an
// install runs. GUI thread only.

#include "app/onboarding/DesktopSessionReadiness.hpp"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tavrix {

class NativeSDKRuntimeInstaller;

// One observation shown in a dialogue card: what was looked at, the raw result, and what was
// not verified. Only a granted privacy permission counts as passed.
struct SystemInspectionItem {
    QString id; // a fresh UUID for every item built
    QString category;
    QString target;
    QString status;
    bool isPassed = false;
    QString detail;
};

// A row of installed-host detection, as far as the dialogue reads it.
struct BootstrapHostRow {
    QString title;
    bool installed = false;
    QString detail;
};

// What installing the shipped SDK runtime would do, as its preview reads it.
struct BootstrapSDKOffer {
    bool active = false;   // an SDK runtime is active already: nothing to offer
    QString digest;        // the collection digest an install would install
    QString recoveryState; // "not_installed", "ready" or "active_state_invalid"
    QString error;         // the shipped packet could not be read: nothing can be installed
};

// The answer of one confirmed install: activated with the active digest, or why nothing was
// installed (the installer's refusal or the failure it threw).
struct BootstrapSDKInstallAnswer {
    bool activated = false;
    QString digest; // the active collection digest after the install
    QString error;  // why nothing was installed
    QString note;   // what an install that is active still says (written, not confirmed on disk)
};

// The dialogue's SDK calls. Each starts its work off the GUI thread and answers once on it.
struct BootstrapSDKRuntime {
    std::function<void(std::function<void(BootstrapSDKOffer)>)> preview;
    std::function<void(const QString& digest, std::function<void(BootstrapSDKInstallAnswer)>)> install;

    [[nodiscard]] explicit operator bool() const { return preview && install; }
    // Both calls over `installer`, each on a worker; the install passes the person's
    // confirmation with the digest they were shown.
    [[nodiscard]] static BootstrapSDKRuntime over(std::shared_ptr<NativeSDKRuntimeInstaller> installer);
};

enum class BootstrapDialogueStage { welcome, permissions, hosts, ontology, ready };

struct BootstrapCardType {
    enum class Kind { inspectionDetails, permissionAction, completionAction, sdkInstallAction };
    Kind kind = Kind::inspectionDetails;
    std::vector<SystemInspectionItem> items; // inspectionDetails only
    QString digest;                          // sdkInstallAction only: the digest offered
};

struct BootstrapDialogueMessage {
    QString id; // a fresh UUID per message
    QString text;
    BootstrapDialogueStage stage = BootstrapDialogueStage::welcome;
    BootstrapCardType cardType;
};

class BootstrapDialogueController : public QObject {
    Q_OBJECT
  public:
    using LoginItemStatus = DesktopSessionReadiness::LoginItemStatus;
    enum class PrivacyPermission { accessibility, screenCapture };

    static constexpr int stageCount = 5;
    [[nodiscard]] static const char* rawValue(BootstrapDialogueStage stage);
    // The Korean stage title of the status bar and message badges.
    [[nodiscard]] static QString title(BootstrapDialogueStage stage);

    // Every member may be left empty for the default.
    struct Inspections {
        std::shared_ptr<DesktopSessionReadiness> permissionReadiness;          // a live model
        std::function<std::vector<BootstrapHostRow>()> inspectHosts;           // inspectLocalHosts
        std::function<std::vector<SystemInspectionItem>()> inspectEnvironment; // inspectLocalEnvironment
        std::function<LoginItemStatus()> inspectLoginItem;                     // the autostart entry
        BootstrapSDKRuntime sdkRuntime; // empty: the dialogue offers no SDK install
    };

    BootstrapDialogueController(Inspections inspections, std::function<void()> onComplete, QObject* parent = nullptr);

    // Installed-host detection (NativeHostIntegration::inspect, read-only), one row per host.
    [[nodiscard]] static std::vector<BootstrapHostRow> inspectLocalHosts();
    // Platform, process and storage items of this process and the user's data home.
    [[nodiscard]] static std::vector<SystemInspectionItem> inspectLocalEnvironment();
    [[nodiscard]] static std::vector<SystemInspectionItem> inspectEnvironment(const Environment& environment);
    // The storage item's status for <data home>/Tavrix ("DIRECTORY_OBSERVED" or "UNVERIFIED").
    [[nodiscard]] static QString storageStatus(const std::filesystem::path& folder);
    [[nodiscard]] static SystemInspectionItem loginItem(LoginItemStatus status);
    [[nodiscard]] static std::vector<SystemInspectionItem> hostItems(const std::vector<BootstrapHostRow>& rows);
    [[nodiscard]] static std::vector<SystemInspectionItem> unverifiedItems();
    // The two privacy-permission items from the model's current statuses.
    [[nodiscard]] std::vector<SystemInspectionItem> permissionItems() const;

    [[nodiscard]] const std::vector<BootstrapDialogueMessage>& messages() const { return messages_; }
    [[nodiscard]] BootstrapDialogueStage currentStage() const { return currentStage_; }
    [[nodiscard]] bool isProcessing() const { return isProcessing_; }
    [[nodiscard]] bool isBootstrapped() const { return isBootstrapped_; }
    [[nodiscard]] bool permissionsGranted() const { return permissionsGranted_; }
    [[nodiscard]] bool hasEnteredStudio() const { return hasEnteredStudio_; }
    [[nodiscard]] const std::set<PrivacyPermission>& allowedMissingPermissions() const { return allowedMissing_; }
    [[nodiscard]] std::set<PrivacyPermission> missingPermissions() const;
    [[nodiscard]] bool canEnterStudio() const;
    [[nodiscard]] DesktopSessionReadiness& permissionReadiness() const { return *readiness_; }
    // The offer read once the ready stage is first reached; nothing before it arrives.
    [[nodiscard]] const std::optional<BootstrapSDKOffer>& sdkOffer() const { return sdkOffer_; }
    [[nodiscard]] bool isInstallingSDK() const { return sdkInstalling_; }
    [[nodiscard]] bool hasInstalledSDK() const { return sdkInstalled_; }
    // The offer read says no SDK runtime is active, and none was installed since.
    [[nodiscard]] bool isSDKRuntimeMissing() const { return sdkOffer_ && !sdkOffer_->active && !sdkInstalled_; }
    // An offer to install is shown and nothing runs, has been installed or entered.
    [[nodiscard]] bool canInstallSDK() const;

    void start();
    void confirmPermissionsAndProceed();
    void continueWithoutPermissions();
    void completeAndEnterStudio();
    // The SDK card's confirmation: installs the digest the offer showed.
    void confirmSDKInstall();

  Q_SIGNALS:
    void changed();
    void messageAppended();

  private:
    void runSequence();
    void runPermissionsStage();
    void runHostsStage();
    void runOntologyStage();
    void refreshPermissionObservation();
    void requestSDKOffer();
    void offerArrived(BootstrapSDKOffer offer);
    void installFinished(BootstrapSDKInstallAnswer answer);
    void appendBotMessage(const QString& text, BootstrapDialogueStage stage, BootstrapCardType card);
    void setStage(BootstrapDialogueStage stage);
    void setProcessing(bool processing);

    std::shared_ptr<DesktopSessionReadiness> readiness_;
    std::function<std::vector<BootstrapHostRow>()> inspectHosts_;
    std::function<std::vector<SystemInspectionItem>()> inspectEnvironment_;
    std::function<LoginItemStatus()> inspectLoginItem_;
    BootstrapSDKRuntime sdk_;
    std::function<void()> onComplete_;

    std::vector<BootstrapDialogueMessage> messages_;
    BootstrapDialogueStage currentStage_ = BootstrapDialogueStage::welcome;
    bool isProcessing_ = false;
    bool isBootstrapped_ = false;
    bool permissionsGranted_ = false;
    bool hasEnteredStudio_ = false;
    std::set<PrivacyPermission> allowedMissing_;
    bool sdkOfferRequested_ = false;
    std::optional<BootstrapSDKOffer> sdkOffer_;
    bool sdkInstalling_ = false;
    bool sdkInstalled_ = false;
};

} // namespace tavrix
