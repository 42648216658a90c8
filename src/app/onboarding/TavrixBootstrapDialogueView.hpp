#pragma once
// The screen of the first-run dialogue, and the onboarding screen that hosts it.
//
// TavrixBootstrapDialogueView owns one BootstrapDialogueController, starts it when first shown
// and renders its messages as bot bubbles with cards:
//   header       emblem, title, one progress dot per stage (earlier stages pass, the current
//                one actionPrimary, later ones borderSubtle)
//   conversation the bubbles, each with its inspection, permission or completion card, and a
//                processing line while an action runs; it scrolls to the newest bubble
//   status bar   "부트스트래핑 상태: <stage title>" and, while entry is possible, "스튜디오 진입"
// Permission cards are live only while the dialogue waits at the permission stage; the SDK card
// (the digest an install would install and its confirmation) while an install can start. Entering the
// Studio writes true under "onboardingComplete" in the user defaults, then calls the host's
// callback. When the application becomes active again the permission model is read again.
//
// OnboardingView is what the bootstrap gate shows in `degraded`: the dialogue, whose completion
// records "onboardingComplete" again, calls its own callback and emits readyForToday().

#include "app/onboarding/BootstrapDialogueController.hpp"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QScrollArea;
class QVBoxLayout;
class QPushButton;

namespace tavrix {

class TavrixUserDefaults;

class TavrixBootstrapDialogueView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.bootstrap";
    static constexpr const char* onboardingCompleteKey = "onboardingComplete";
    // Added to the start buttons while the SDK runtime is not installed: entering then skips it.
    static constexpr const char* runtimeMissingSuffix = " (SDK 런타임 미설치)";

    // `defaults` must outlive the view; empty inspections take the controller's defaults.
    TavrixBootstrapDialogueView(std::function<void()> onReadyForToday, TavrixUserDefaults& defaults,
                                BootstrapDialogueController::Inspections inspections = {}, QWidget* parent = nullptr);

    [[nodiscard]] BootstrapDialogueController& controller() const { return *controller_; }
    // The words an inspection row shows for its status identifier (kept in the row's tooltip):
    // Korean, and for the permission rows the Linux truth that no permission is needed.
    [[nodiscard]] static QString statusText(const QString& status, const QString& category);
    [[nodiscard]] QColor stageIndicatorColor(BootstrapDialogueStage stage) const;

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Fits the conversation to the viewport's width at the height its wrapped texts need.
    void fitConversation();
    void appendBubbles();
    void refreshControls();
    [[nodiscard]] QWidget* makeBubble(const BootstrapDialogueMessage& message);
    [[nodiscard]] QWidget* makeInspectionCard(const std::vector<SystemInspectionItem>& items);
    [[nodiscard]] QWidget* makePermissionCard();
    [[nodiscard]] QWidget* makeCompletionCard();
    [[nodiscard]] QWidget* makeSDKInstallCard(const QString& digest);

    BootstrapDialogueController* controller_ = nullptr;
    std::vector<QWidget*> dots_;
    QVBoxLayout* conversation_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* canvas_ = nullptr;
    QWidget* processing_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* enter_ = nullptr;
    std::vector<QPointer<QWidget>> permissionCards_;
    std::vector<QPointer<QPushButton>> completionButtons_;
    std::vector<QPointer<QPushButton>> sdkInstallButtons_;
    std::size_t shownMessages_ = 0;
    bool started_ = false;
    bool followNewest_ = true;
};

class OnboardingView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.onboarding.main";

    explicit OnboardingView(std::function<void()> onReadyForToday = {}, QWidget* parent = nullptr);
    OnboardingView(std::function<void()> onReadyForToday, TavrixUserDefaults& defaults,
                   BootstrapDialogueController::Inspections inspections, QWidget* parent = nullptr);

    [[nodiscard]] TavrixBootstrapDialogueView* dialogue() const { return dialogue_; }

  Q_SIGNALS:
    // After each completion, once the host's callback has run.
    void readyForToday();

  private:
    TavrixBootstrapDialogueView* dialogue_ = nullptr;
};

} // namespace tavrix
