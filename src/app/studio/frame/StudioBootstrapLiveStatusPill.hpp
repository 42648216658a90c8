#pragma once
// The top bar's bordered pill: "로컬 관찰 · 대기" until the always-on bootstrap observation has
// run, then "로컬 관찰 · 설정 N개" for the tools carrying Tavrix's configuration. It claims only
// that configuration paths were seen. A press opens (and a second closes) a popup frame with the
// observation panel and an update section ("업데이트 확인" and the controller's status text),
// below the pill and inside the window; both follow their sources' signals while open.

#include <QPointer>
#include <QPushButton>
#include <memory>

class QFrame;
class QLabel;

namespace tavrix {

class StudioBootstrapObservationPanel;
class StudioUpdateStatusSource;
class TavrixAlwaysOnBootstrapSupervisor;

class StudioBootstrapLiveStatusPill : public QPushButton {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.studio.bootstrap-status";
    static constexpr const char* popoverIdentifier = "tavrix.studio.bootstrap-status.popover";
    static constexpr const char* updateCheckIdentifier = "tavrix.studio.bootstrap-status.update-check";
    static constexpr const char* updateStatusIdentifier = "tavrix.studio.bootstrap-status.update-status";
    static constexpr const char* accessibleLabel = "로컬 관찰";
    static constexpr const char* accessibleValueText = "설정 경로 감지; 실제 연결과 건강도 미확인";
    static constexpr const char* helpText = "설정 감지와 실제 수신을 구분해 확인합니다";

    StudioBootstrapLiveStatusPill(std::shared_ptr<TavrixAlwaysOnBootstrapSupervisor> supervisor,
                                  StudioUpdateStatusSource& updateController, QWidget* parent = nullptr);
    ~StudioBootstrapLiveStatusPill() override;

    [[nodiscard]] bool isShowingPopover() const;
    // The open popup, or none.
    [[nodiscard]] QFrame* popover() const { return popover_; }

  private:
    void toggle();
    void sync();
    void syncPopover();

    std::shared_ptr<TavrixAlwaysOnBootstrapSupervisor> supervisor_;
    QPointer<StudioUpdateStatusSource> updateController_;
    QPointer<QFrame> popover_;
    QPointer<StudioBootstrapObservationPanel> panel_;
    QPointer<QLabel> updateStatus_;
};

} // namespace tavrix
