#pragma once
// What the settings hub and the command palette need of the application's update controller:
// its one-line status, its busy flag, and the hand-started check. `statusChanged` follows every
// assignment of either value, equal or not, carrying both current values. GUI thread only.
//
// `shared()` is the application's server update controller (update/TavrixServerUpdateController),
// which answers like UnconfiguredUpdateController in a build without update configuration.

#include <QObject>
#include <QString>
#include <functional>

namespace tavrix {

class UpdateCheckController : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~UpdateCheckController() override = default;

    // The application's controller, made on first use and kept for the life of the process.
    [[nodiscard]] static UpdateCheckController& shared();

    [[nodiscard]] virtual QString statusText() const = 0;
    [[nodiscard]] virtual bool isBusy() const = 0;
    // Starts a check with the person's permissions; refusals and failures show in the status
    // and in the controller's own alerts.
    virtual void checkForUpdatesWithPermissions() = 0;

  Q_SIGNALS:
    void statusChanged(const QString& statusText, bool isBusy);
};

// An application-modal warning that does not block the caller: the title in bold over the text,
// and the one button "확인". GUI thread.
void showUpdateAlert(const QString& title, const QString& text);

// The controller of a build with no update origin or signing key: a check sets the status to
// "업데이트 연결 미설정" (which is also its status from the start), leaves it not busy, and shows
// the warning "업데이트가 아직 연결되지 않았습니다" with the text "직접 배포용 HTTPS 주소와 공개
// 서명키가 들어간 빌드에서 사용할 수 있습니다." and the one button "확인".
class UnconfiguredUpdateController final : public UpdateCheckController {
    Q_OBJECT
  public:
    static constexpr const char* notConfiguredStatus = "업데이트 연결 미설정";
    static constexpr const char* alertTitle = "업데이트가 아직 연결되지 않았습니다";
    static constexpr const char* alertText =
        "직접 배포용 HTTPS 주소와 공개 서명키가 들어간 빌드에서 사용할 수 있습니다.";
    static constexpr const char* alertButton = "확인";

    // Shows a warning; the default is an application-modal message box that does not block the
    // caller.
    using Alert = std::function<void(const QString& title, const QString& text)>;

    explicit UnconfiguredUpdateController(Alert alert = {}, QObject* parent = nullptr);

    [[nodiscard]] QString statusText() const override { return statusText_; }
    [[nodiscard]] bool isBusy() const override { return false; }
    void checkForUpdatesWithPermissions() override;

  private:
    Alert alert_;
    QString statusText_;
};

} // namespace tavrix
