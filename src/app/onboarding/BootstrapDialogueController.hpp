#pragma once
// The first-run dialogue: a short, chat-like observation of this computer before the Studio is
// entered. It reads the execution environment, the privacy permissions and the autostart entry,
// the installed AI hosts, lists what it does not check, and then offers entry into the Studio.
// Every step only reads; nothing is created, installed, registered or repaired.
//
// Stages, in order: welcome → permissions → hosts → ontology → ready. The dialogue waits at
// permissions while a privacy permission is missing, until the person re-checks or continues
// without it. Entry re-reads the permissions first: one that went missing without the person
// accepting it sends the dialogue back to the permission stage. After entry every action does
// nothing; a new dialogue needs a new controller.
//
// Every action runs to its end within the call (no worker, no timer). GUI thread only.

#include "onboarding/MacOSPermissionReadiness.hpp"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace tavrix {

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

enum class BootstrapDialogueStage { welcome, permissions, hosts, ontology, ready };

struct BootstrapCardType {
    enum class Kind { inspectionDetails, permissionAction, completionAction };
    Kind kind = Kind::inspectionDetails;
    std::vector<SystemInspectionItem> items; // inspectionDetails only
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
    using LoginItemStatus = MacOSPermissionReadiness::LoginItemStatus;
    enum class PrivacyPermission { accessibility, screenCapture };

    static constexpr int stageCount = 5;
    [[nodiscard]] static const char* rawValue(BootstrapDialogueStage stage);
    // The Korean stage title of the status bar and message badges.
    [[nodiscard]] static QString title(BootstrapDialogueStage stage);

    // Every member may be left empty for the default.
    struct Inspections {
        std::shared_ptr<MacOSPermissionReadiness> permissionReadiness; // a live model
        std::function<std::vector<BootstrapHostRow>()> inspectHosts;   // inspectLocalHosts
        std::function<std::vector<SystemInspectionItem>()> inspectEnvironment; // inspectLocalEnvironment
        std::function<LoginItemStatus()> inspectLoginItem;             // the autostart entry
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
    [[nodiscard]] MacOSPermissionReadiness& permissionReadiness() const { return *readiness_; }

    void start();
    void confirmPermissionsAndProceed();
    void continueWithoutPermissions();
    void completeAndEnterStudio();

  signals:
    void changed();
    void messageAppended();

  private:
    void runSequence();
    void runPermissionsStage();
    void runHostsStage();
    void runOntologyStage();
    void refreshPermissionObservation();
    void appendBotMessage(const QString& text, BootstrapDialogueStage stage, BootstrapCardType card);
    void setStage(BootstrapDialogueStage stage);
    void setProcessing(bool processing);

    std::shared_ptr<MacOSPermissionReadiness> readiness_;
    std::function<std::vector<BootstrapHostRow>()> inspectHosts_;
    std::function<std::vector<SystemInspectionItem>()> inspectEnvironment_;
    std::function<LoginItemStatus()> inspectLoginItem_;
    std::function<void()> onComplete_;

    std::vector<BootstrapDialogueMessage> messages_;
    BootstrapDialogueStage currentStage_ = BootstrapDialogueStage::welcome;
    bool isProcessing_ = false;
    bool isBootstrapped_ = false;
    bool permissionsGranted_ = false;
    bool hasEnteredStudio_ = false;
    std::set<PrivacyPermission> allowedMissing_;
};

} // namespace tavrix
