#pragma once
// The start-up progress screen: a brand header over a card that plays a short, fixed sequence
// of steps and then calls back (the bootstrap gate uses it as its splash). The sequence does not
// follow the runtime; it only fills the time a start takes.
//
// Sequence: each time the view is shown it starts a fresh step counter and a repeating timer
// (every 0.12 s). Each tick shows the next step ("<gate> <label>", its progress); the first tick
// that finds no further step stops the timer and, 0.15 s later, calls onComplete. Hiding the
// view stops the timer (no completion follows); a completion already scheduled still runs, even
// if the view is destroyed meanwhile, so the owner guards what it captures.
// Until the first tick the card shows 8 % and "작업 화면으로 전환 중...".
//
// Object names: "tavrix.startup.progress" (the view), ".card", ".title", ".percent", ".bar",
// ".step" under the same prefix.

#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <vector>

class QLabel;
class QVariantAnimation;

namespace tavrix {

class StartupProgressBar;
class StartupSpinner;

struct StartupGateStep {
    QString gate;
    QString label;
    double progress = 0;
};

class RuntimeStartupView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.startup.progress";
    static constexpr const char* gateTitle = "Tavrix 부트스트래핑 진행 중";
    static constexpr const char* initialStepText = "작업 화면으로 전환 중...";
    static constexpr double initialProgress = 0.08;

    struct Timing {
        std::chrono::milliseconds tick{120};
        std::chrono::milliseconds completionDelay{150};
    };

    // The four start-up steps the gate plays.
    [[nodiscard]] static std::vector<StartupGateStep> startupSteps();

    RuntimeStartupView(const QString& title, std::function<void()> onComplete, std::vector<StartupGateStep> gateSteps,
                       QWidget* parent = nullptr);
    RuntimeStartupView(const QString& title, std::function<void()> onComplete, std::vector<StartupGateStep> gateSteps,
                       Timing timing, QWidget* parent = nullptr);

    [[nodiscard]] double progressValue() const { return progressValue_; }
    [[nodiscard]] const QString& currentStepText() const { return currentStepText_; }
    // progressValue times 100, truncated, and "%".
    [[nodiscard]] QString percentText() const;
    [[nodiscard]] bool isRunning() const { return timer_.isActive(); }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void tick();
    void applyTheme();
    void showValues();

    QString title_;
    std::function<void()> onComplete_;
    std::vector<StartupGateStep> gateSteps_;
    Timing timing_;
    double progressValue_ = initialProgress;
    QString currentStepText_;
    QTimer timer_;
    std::size_t counter_ = 0;

    QLabel* glyph_ = nullptr;
    QLabel* brand_ = nullptr;
    QLabel* brandCaption_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* percentLabel_ = nullptr;
    QLabel* stepLabel_ = nullptr;
    QWidget* card_ = nullptr;
    StartupProgressBar* bar_ = nullptr;
    StartupSpinner* spinner_ = nullptr;
};

} // namespace tavrix
