#pragma once
// The screen shown when start-up is blocked: start-up stopped because the work record could not
// be read; the runtime's detail line, unchanged (an empty one keeps its caption line); and one
// button, "다시 확인", which runs the retry action each time it is pressed. Keeps no state of
// its own beyond the detail it shows.
//
// Object names: "tavrix.recovery" (the view), "tavrix.recovery.heading", ".message", ".detail",
// and the button "tavrix.recovery.retry".

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

namespace tavrix {

class AccessibleActionButton;

class NativeRecoveryView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.recovery";
    static constexpr const char* retryIdentifier = "tavrix.recovery.retry";
    static constexpr const char* headingText = "작업 기록을 확인해 주세요";
    static constexpr const char* headingSymbol = "wrench.and.screwdriver.fill";
    static constexpr const char* messageText =
        "작업 기록을 읽지 못해 시작을 멈췄습니다. 아래 내용을 확인하고 다시 시도하세요.";
    static constexpr const char* retryTitle = "다시 확인";

    NativeRecoveryView(const QString& detail, std::function<void()> retry, QWidget* parent = nullptr);

    // Follows the runtime's detail line while the screen is up.
    void setDetail(const QString& detail);
    [[nodiscard]] QString detail() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void applyTheme();

    QLabel* icon_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* detail_ = nullptr;
    AccessibleActionButton* retry_ = nullptr;
};

} // namespace tavrix
