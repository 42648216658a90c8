#pragma once
// The desktop's Reduce Motion setting: on when the XDG desktop portal's
// org.gnome.desktop.interface "enable-animations" reads false. It is read once on a worker
// (the GUI thread never waits on the bus) and applied in one queued call; until the answer
// comes, and for good without a session bus or a portal that knows the key, motion is allowed.
// GUI thread only.

#include <QObject>
#include <optional>
#include <string>

namespace tavrix {

class TavrixMotion : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* portalService = "org.freedesktop.portal.Desktop";
    static constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* portalInterface = "org.freedesktop.portal.Settings";
    static constexpr const char* settingNamespace = "org.gnome.desktop.interface";
    static constexpr const char* settingKey = "enable-animations";
    static constexpr int portalTimeoutMilliseconds = 2000;

    // Motion allowed until set (tests, or the portal's answer).
    explicit TavrixMotion(QObject* parent = nullptr);
    // Over the process's session bus; asks the portal once, on first use.
    [[nodiscard]] static TavrixMotion& shared();

    [[nodiscard]] bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool reduce);

    // Asks the portal on the bus at `address` (D-Bus address text; empty: no bus) and applies
    // the answer when it comes; no answer leaves the setting as it is.
    void readPortal(const std::string& address);

    // The answer of a portal reply's value: enable-animations false means reduce. Nothing for
    // a value that is not a Boolean (also unwrapped from nested variants).
    [[nodiscard]] static std::optional<bool> reduceMotionFromEnableAnimations(const QVariant& value);

  Q_SIGNALS:
    void reduceMotionChanged();

  private:
    bool reduceMotion_ = false;
};

} // namespace tavrix
