#pragma once
// The form "기존 소스 파일 복구": the three paths, the plan with its digests, cost, risk and
// effect, the statement that other writers are stopped, approval of exactly that plan, cancel,
// and a re-observation of the last attempt. Everything it shows and does belongs to its
// StudioFileRecoveryModel; the form reports nothing of its own.
//
// The approval frame callback receives the approval button's rectangle in the box's own
// coordinates whenever it changes, and QRect() while no plan is shown.
//
// Object names: "tavrix.permissions.recovery." + workspace, target, replacement, prepare, plan,
// writersStopped, approve, cancel, attempted, inspect, progress, status.

#include "app/workspace/StudioFileRecoveryModel.hpp"

#include <QGroupBox>
#include <QRect>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tavrix {

class StudioFileRecoveryView : public QGroupBox {
    Q_OBJECT
  public:
    using FrameCallback = std::function<void(const QRect&)>;

    // Without a model the form makes its own, over a new service without a product root (the
    // application's checkout is looked up when first needed).
    explicit StudioFileRecoveryView(StudioFileRecoveryModel* model = nullptr, FrameCallback approvalFrameChanged = {},
                                    QWidget* parent = nullptr);
    ~StudioFileRecoveryView() override;

    [[nodiscard]] StudioFileRecoveryModel* model() const { return model_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void sync();
    void reportApprovalFrame();

    StudioFileRecoveryModel* model_;
    FrameCallback approvalFrameChanged_;
    QRect reportedFrame_;
    QLineEdit* workspaceField_;
    QLineEdit* targetField_;
    QLineEdit* replacementField_;
    QPushButton* prepareButton_;
    QWidget* planBlock_;
    QLabel* targetLabel_;
    QLabel* currentLabel_;
    QLabel* replacementLabel_;
    QLabel* digestLabel_;
    QCheckBox* writersStoppedToggle_;
    QPushButton* approveButton_;
    QPushButton* cancelButton_;
    QWidget* attemptedBlock_;
    QLabel* attemptedLabel_;
    QPushButton* inspectButton_;
    QWidget* progress_;
    QLabel* status_;
};

} // namespace tavrix
