#pragma once
// One card showing whether the built-in runtime can run here and which optional system
// permissions the application has (notifications, autostart, accessibility, screen capture),
// with one request button each. It never asks for a permission by itself; it reads the model
// again each time the application becomes active. A button is disabled while its own request
// runs (showing its busy label) and always when the runtime is unsupported.

#include "app/onboarding/DesktopSessionReadiness.hpp"

#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace tavrix {

class DesktopSessionReadinessView : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.permissions";

    // `readiness` is the embedding view's and must outlive this one.
    DesktopSessionReadinessView(DesktopSessionReadiness& readiness, std::function<void()> continueInLimitedMode,
                                bool showsLimitedContinue, QWidget* parent = nullptr);

  private:
    struct Card {
        QLabel* status = nullptr;
        QPushButton* button = nullptr;
    };
    void refreshFromModel();

    QPointer<DesktopSessionReadiness> readiness_;
    QLabel* shield_ = nullptr;
    QLabel* runtimeValue_ = nullptr;
    QLabel* runtimeDetail_ = nullptr;
    Card notifications_;
    Card loginItem_;
    Card accessibility_;
    Card screenCapture_;
    QLabel* message_ = nullptr;
    QLabel* error_ = nullptr;
};

} // namespace tavrix
