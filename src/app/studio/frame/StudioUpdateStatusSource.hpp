#pragma once
// What the top bar's status pill reads of the application's update controller: its status text,
// the check a person asks for, and a signal when the text changes. `shared()` is this build's
// controller: it has no update configuration, so a check only says so (status text
// "업데이트 연결 미설정" and a message naming what such a build needs).

#include <QObject>
#include <QString>

namespace tavrix {

class StudioUpdateStatusSource : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    [[nodiscard]] virtual QString statusText() const = 0;
    virtual void checkForUpdatesWithPermissions() = 0;

    // The application's controller, created on first use.
    [[nodiscard]] static StudioUpdateStatusSource& shared();

  Q_SIGNALS:
    void statusTextChanged();
};

// A controller of a build without update configuration.
class StudioUnconfiguredUpdateController final : public StudioUpdateStatusSource {
    Q_OBJECT
  public:
    static constexpr const char* unconfiguredStatus = "업데이트 연결 미설정";
    static constexpr const char* unconfiguredTitle = "업데이트가 아직 연결되지 않았습니다";
    static constexpr const char* unconfiguredDetail =
        "직접 배포용 HTTPS 주소와 공개 서명키가 들어간 빌드에서 사용할 수 있습니다.";

    using StudioUpdateStatusSource::StudioUpdateStatusSource;

    [[nodiscard]] QString statusText() const override { return statusText_; }
    // Sets the status text and shows the message without waiting for it to be closed.
    void checkForUpdatesWithPermissions() override;

  private:
    QString statusText_;
};

} // namespace tavrix
