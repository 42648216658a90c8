#pragma once
// The collapsible section under each role block of the agent workflow sheet: what the role
// receives from earlier roles, a field for the observed value and evidence source of each
// acceptance criterion, the check of the role's output files, one checkbox per risk signal, the
// risk status and the separately confirmed stop request. Every decision and every text that
// describes a result comes from the role contract controller; the panel only wires.
//
// GUI thread only. The panel owns the controller it was given (and the verification controller,
// given or its own) for its whole life, so typed values, marks and the last message survive
// collapsing and redraws. What it shows is read again after every change the controller or the
// store announces; the criteria and signal rows are built again when the role's contracts change
// (a controller that is no longer current shows neither).

#include "app/studio/workflow/StudioArtifactVerificationPanel.hpp"
#include "runtime/bridge/NativeCanonicalJSON.hpp"

#include <QPointer>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <utility>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace tavrix {

class StudioAgentContractController;
class StudioArtifactVerificationController;
class StudioDisclosure;

class StudioAgentContractPanel : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* noCriteriaText =
        "이 역할에는 완료 기준이 없습니다. 실행 성공을 산출물 인수로 판정하지 않습니다.";
    static constexpr const char* noPolicyText =
        "이 역할에는 위험 정책이 없습니다. 기존 호환 경로이며 위험 관측 검사를 완료했다고 주장하지 않습니다.";

    StudioAgentContractPanel(StudioAgentContractController* controller, bool expanded,
                             StudioArtifactVerificationController* artifactController = nullptr,
                             QWidget* parent = nullptr);
    ~StudioAgentContractPanel() override;

    [[nodiscard]] StudioAgentContractController& controller() const { return *controller_; }
    [[nodiscard]] StudioArtifactVerificationPanel* artifactPanel() const { return artifactPanel_; }
    [[nodiscard]] bool isExpanded() const;
    // The stop confirmation is shown.
    [[nodiscard]] bool confirmingRiskStop() const { return confirmRiskStop_; }

    // "이 역할 중단 검토": shows the stop confirmation.
    void reviewRiskStop();
    // An expected value as JSON with sorted keys and "/" unescaped; a fallback text when it
    // cannot be written.
    [[nodiscard]] static QString json(const NativeCanonicalJSON& value);

  private:
    struct CriterionRow {
        QPointer<QLineEdit> value;
        QPointer<QLineEdit> source;
        QPointer<QLabel> check;
    };

    void rebuildAcceptance();
    void rebuildRisk();
    void refresh();
    void closeConfirmation();

    QPointer<StudioAgentContractController> controller_;
    QPointer<StudioDisclosure> disclosure_;
    QPointer<StudioArtifactVerificationPanel> artifactPanel_;
    bool confirmRiskStop_ = false;
    QPointer<QMessageBox> confirmation_;
    QPointer<QPushButton> confirmStop_;

    // The contracts the rows were built for ("" for none).
    std::optional<std::string> shownAcceptance_;
    std::optional<std::string> shownRisk_;

    QPointer<QLabel> summary_;
    QPointer<QVBoxLayout> acceptanceHost_;
    QPointer<QWidget> acceptance_;
    std::map<std::string, CriterionRow> criteria_;
    QPointer<QLabel> acceptanceStatus_;
    QPointer<QVBoxLayout> riskHost_;
    QPointer<QWidget> risk_;
    std::map<std::string, QPointer<QCheckBox>> signalBoxes_;
    QPointer<QCheckBox> noSignals_;
    QPointer<QPushButton> submitRisk_;
    QPointer<QLabel> riskStatus_;
    QPointer<QPushButton> reviewStop_;
    QPointer<QLabel> message_;
};

} // namespace tavrix
