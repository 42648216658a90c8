#pragma once
// The readiness of the desktop session: the notification service, the XDG autostart entry and
// the processor compatibility (what each state means on Linux is listed below).
//
// The optional system permissions of the application and the processor compatibility of the
// built-in runtime, as the person sees them. Reading a state never asks the person anything;
// only the four request actions do.
//
// On Linux:
//   notifications   a freedesktop notification service (org.freedesktop.Notifications) on the
//                   session bus: it answers → authorized; no session bus or no service →
//                   notDetermined. The service is asked only when a session bus address exists,
//                   and a request simply asks it again.
//   login item      the XDG autostart entry $XDG_CONFIG_HOME/autostart/tavrix.desktop: absent
//                   (or Hidden=true) → notRegistered, present → enabled, the application not
//                   installed → notFound; never requiresApproval. Registering writes the entry
//                   atomically.
//   accessibility,  Linux has no such permission: the live calls report both granted and their
//   screen capture  requests do nothing.
//   runtime         x86_64 and arm64 builds are supported, any other unsupported.
//
// Notification reads and requests, reading the autostart entry, and registering the login item
// (the entry written and read back), run on a worker and come back on the GUI thread; the
// accessibility and screen capture answers are immediate. GUI thread only.

#include "runtime/foundation/Environment.hpp"

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tavrix {

// The platform calls for accessibility trust and screen capture. The request results are not used.
struct PrivacyPermissionAPI {
    std::function<bool()> accessibilityIsTrusted;
    std::function<bool()> screenCaptureIsAllowed;
    std::function<bool()> requestAccessibility;
    std::function<bool()> requestScreenCapture;

    // Linux grants both without asking; the requests do nothing.
    [[nodiscard]] static PrivacyPermissionAPI live();
};

class DesktopSessionReadiness : public QObject {
    Q_OBJECT
  public:
    enum class RuntimeCompatibility { supported, unsupported };
    enum class PrivacyPermissionStatus { checking, required, granted };
    enum class NotificationStatus { checking, notDetermined, denied, authorized, provisional, ephemeral, unknown };
    enum class LoginItemStatus { checking, notRegistered, enabled, requiresApproval, notFound, unavailable };

    // The display texts (raw values).
    [[nodiscard]] static QString text(PrivacyPermissionStatus status);
    [[nodiscard]] static QString text(NotificationStatus status);
    [[nodiscard]] static QString text(LoginItemStatus status);
    // Exactly the display texts; anything else is nothing.
    [[nodiscard]] static std::optional<PrivacyPermissionStatus> privacyStatus(const QString& raw);
    [[nodiscard]] static std::optional<NotificationStatus> notificationStatus(const QString& raw);
    [[nodiscard]] static std::optional<LoginItemStatus> loginItemStatus(const QString& raw);

    static constexpr const char* notificationService = "org.freedesktop.Notifications";
    static constexpr const char* autostartFileName = "tavrix.desktop";

    // What the model reads the platform through. Empty members take the live behaviour.
    struct Platform {
        // Variables consulted: DBUS_SESSION_BUS_ADDRESS, XDG_CONFIG_HOME, HOME.
        Environment environment;
        // The executable named by the autostart entry.
        std::filesystem::path executable;
        // Whether the application is installed (see applicationIsInstalled).
        std::function<bool()> applicationInstalled;
        // Fixed by the build when absent.
        std::optional<RuntimeCompatibility> runtime;
        // How long the notification service may take to answer.
        int notificationTimeoutMilliseconds = 3000;
    };

    // The process's own environment and executable.
    [[nodiscard]] static Platform livePlatform();
    [[nodiscard]] static RuntimeCompatibility buildRuntime();
    // Installed: the executable lies in <prefix>/bin with <prefix>/share/tavrix and the desktop
    // entry <prefix>/share/applications/tavrix.desktop beside it. A build tree never is.
    [[nodiscard]] static bool applicationIsInstalled(const std::filesystem::path& executable);
    // $XDG_CONFIG_HOME/autostart when XDG_CONFIG_HOME is absolute, else $HOME/.config/autostart.
    [[nodiscard]] static std::filesystem::path autostartFolder(const Environment& environment);
    // The login item as the autostart entry shows it (a read only).
    [[nodiscard]] static LoginItemStatus readLoginItem(const Platform& platform);

    explicit DesktopSessionReadiness(PrivacyPermissionAPI api = PrivacyPermissionAPI::live(),
                                     Platform platform = livePlatform(), QObject* parent = nullptr);

    [[nodiscard]] RuntimeCompatibility runtime() const { return runtime_; }
    [[nodiscard]] NotificationStatus notificationStatus() const { return notificationStatus_; }
    [[nodiscard]] LoginItemStatus loginItemStatus() const { return loginItemStatus_; }
    [[nodiscard]] PrivacyPermissionStatus accessibilityStatus() const { return accessibilityStatus_; }
    [[nodiscard]] PrivacyPermissionStatus screenCaptureStatus() const { return screenCaptureStatus_; }
    [[nodiscard]] const std::optional<QString>& actionMessage() const { return actionMessage_; }
    [[nodiscard]] const std::optional<QString>& actionError() const { return actionError_; }
    [[nodiscard]] bool requestingNotifications() const { return requestingNotifications_; }
    [[nodiscard]] bool registeringLoginItem() const { return registeringLoginItem_; }
    [[nodiscard]] bool requestingAccessibility() const { return requestingAccessibility_; }
    [[nodiscard]] bool requestingScreenCapture() const { return requestingScreenCapture_; }

    // Reads the privacy permissions at once, and the login item and the notification status on
    // workers; `done` (optional) runs once both have answered, on the GUI thread.
    void refresh(std::function<void()> done = {});
    void refreshPrivacyPermissions();

    // `done` (optional) runs when the request has finished, or at once when it was not started.
    void requestNotifications(std::function<void()> done = {});
    // Writes and re-reads the autostart entry on a worker; `done` as for requestNotifications.
    void registerLoginItem(std::function<void()> done = {});
    void requestAccessibility();
    void requestScreenCapture();

  Q_SIGNALS:
    void changed();

  private:
    // Asks the notification service on a worker: nothing without a session bus, else whether
    // it answered, or the bus error text when the call failed otherwise.
    struct NotificationAnswer {
        bool hasBus = false;
        bool answered = false;
        std::optional<QString> error;
    };
    void askNotificationService(std::function<void(NotificationAnswer)> done);
    static void writeAutostartEntry(const Platform& platform);
    void setActionMessage(std::optional<QString> message);
    void setActionError(std::optional<QString> error);

    PrivacyPermissionAPI api_;
    Platform platform_;
    RuntimeCompatibility runtime_;
    NotificationStatus notificationStatus_ = NotificationStatus::checking;
    LoginItemStatus loginItemStatus_ = LoginItemStatus::checking;
    PrivacyPermissionStatus accessibilityStatus_ = PrivacyPermissionStatus::checking;
    PrivacyPermissionStatus screenCaptureStatus_ = PrivacyPermissionStatus::checking;
    std::optional<QString> actionMessage_;
    std::optional<QString> actionError_;
    bool requestingNotifications_ = false;
    bool registeringLoginItem_ = false;
    bool requestingAccessibility_ = false;
    bool requestingScreenCapture_ = false;
};

} // namespace tavrix
