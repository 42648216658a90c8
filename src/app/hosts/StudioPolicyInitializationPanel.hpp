#pragma once
// The operating contract's small panel: its state, the root folder, the connection declaration
// to plan with while the contract is absent, the plan with its digests, and the buttons that
// call the controller. It decides nothing beyond what it shows when; the whole panel is
// disabled while the controller is busy. The approval passes the digest this panel shows.

#include <QWidget>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;

namespace tavrix {

class StudioPolicyInitializationController;

class StudioPolicyInitializationPanel : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* identifier = "tavrix.policy-initialization.panel";
    static constexpr const char* statusIdentifier = "tavrix.policy-initialization.status";
    static constexpr const char* previewIdentifier = "tavrix.policy-initialization.preview";
    static constexpr const char* approveIdentifier = "tavrix.policy-initialization.approve";
    static constexpr const char* refreshIdentifier = "tavrix.policy-initialization.refresh";
    static constexpr const char* modeIdentifier = "tavrix.policy-initialization.mode";
    static constexpr const char* cancelIdentifier = "tavrix.policy-initialization.cancel";

    // `mode`: the declaration selected at first ("connected" or "keep_detached").
    explicit StudioPolicyInitializationPanel(StudioPolicyInitializationController& controller,
                                             std::string mode = "connected", QWidget* parent = nullptr);

    // The selected declaration.
    [[nodiscard]] std::string mode() const;
    // The status line for the controller's inspection.
    [[nodiscard]] static QString statusLabel(const StudioPolicyInitializationController& controller);

  private:
    void render();

    StudioPolicyInitializationController& controller_;
    QLabel* status_;
    QLabel* declared_;
    QComboBox* picker_;
    QPushButton* preview_;
    QWidget* planBlock_;
    QLabel* planMode_;
    QLabel* sourceDigest_;
    QLabel* ownershipDigest_;
    QLabel* planDigest_;
    QLabel* readback_;
    QLabel* message_;
    std::string shownDigest_;
};

} // namespace tavrix
