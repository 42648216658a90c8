#pragma once
// The per-role object behind a role's contract panel: the observed JSON values and evidence
// sources a person types for the role's acceptance criteria, the risk signals they mark (or their
// explicit report that none occurred), and the operations that hand these to the Studio store —
// compare, submit or withdraw the risk report, and request a stop of the running role for a held
// risk. The controller decides no result: the runtime parses and compares, the store keeps the
// receipts, and every label here names what the result does not prove.
//
// A controller belongs to the run object the store held when it was made (held weakly). Once the
// store holds another run object, or that run is gone, every operation refuses and the labels say
// that the role plan changed; a fresh controller is needed for the new run.
//
// GUI thread only; the store's operations are synchronous. `changed` follows every change of the
// controller's own state (typed values, marks, message, stop flag).

#include "runtime/workflow/NativeAgentAcceptanceContract.hpp"
#include "runtime/workflow/NativeAgentRiskContract.hpp"

#include <QObject>
#include <QPointer>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tavrix {

class NativeAgentWorkflowRuntime;
class TavrixStudioStore;

class StudioAgentContractController : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* compareRefused = "역할 계획이 바뀌었거나 완료 기준이 없습니다. 다시 읽으세요.";
    static constexpr const char* compared =
        "입력값을 비교했습니다. 근거 진위·실제 효과·실행 승인은 확인하지 않았습니다.";
    static constexpr const char* compareFailed =
        "JSON 값과 기준에 지정된 출처를 확인하세요. 입력은 보존했고 실행하지 않았습니다.";
    static constexpr const char* submitRefused = "현재 역할의 중단 신호 또는 신호 없음 보고를 명시해 주세요.";
    static constexpr const char* submitted = "위험 관측을 제출했습니다. 신고된 신호가 없어도 실행 승인은 별도입니다.";
    static constexpr const char* submitFailed = "위험 관측을 반영하지 못했습니다. 계획과 입력을 다시 확인하세요.";
    static constexpr const char* withdrawRefused = "역할 계획이 바뀌었습니다. 다시 읽으세요.";
    static constexpr const char* withdrawn =
        "위험 관측을 철회했습니다. 이미 실행 중인 역할을 자동 취소한 것은 아닙니다.";
    static constexpr const char* withdrawFailed = "관측을 철회하지 못했습니다. 현재 역할을 확인하세요.";
    static constexpr const char* stopRefused =
        "현재 실행 중인 역할과 제출한 중단 신호를 다시 확인하세요. 새 중단 요청은 하지 않았습니다.";
    static constexpr const char* stopRequested =
        "이 역할에 중단을 요청하고 후속 역할을 막았습니다. 실제 프로세스 종료와 외부 효과 복구는 아직 확인하지 "
        "않았습니다.";
    static constexpr const char* stopFailed =
        "중단 요청 상태를 확인하지 못했습니다. 프로세스 종료와 저장 오류를 확인하세요. 요청 실패를 종료 성공으로 "
        "표시하지 않습니다.";

    StudioAgentContractController(TavrixStudioStore& store, std::string roleID, QObject* parent = nullptr);

    [[nodiscard]] TavrixStudioStore* store() const { return store_; }
    [[nodiscard]] const std::string& roleID() const { return roleID_; }

    // What the person typed and marked. An emptied value or source keeps its key.
    [[nodiscard]] const std::map<std::string, std::string>& values() const { return values_; }
    [[nodiscard]] const std::map<std::string, std::string>& sources() const { return sources_; }
    void setValue(const std::string& criterionID, const std::string& text);
    void setSource(const std::string& criterionID, const std::string& text);
    // The signals marked as having occurred.
    [[nodiscard]] const std::set<NativeAgentRiskSignal>& markedSignals() const { return markedSignals_; }
    void setMarkedSignals(std::set<NativeAgentRiskSignal> marked);
    [[nodiscard]] bool reportsNoSignals() const { return reportsNoSignals_; }
    void setReportsNoSignals(bool reports);
    [[nodiscard]] const std::optional<std::string>& message() const { return message_; }
    [[nodiscard]] bool riskStopRequested() const { return riskStopRequested_; }

    // Read afresh on every call; all empty once the controller is no longer current.
    [[nodiscard]] std::optional<NativeAgentAcceptanceContract> acceptance() const;
    [[nodiscard]] std::optional<NativeAgentRiskContract> risk() const;
    [[nodiscard]] std::optional<NativeAgentAcceptanceReceipt> acceptanceReceipt() const;
    [[nodiscard]] std::optional<NativeAgentRiskReceipt> riskReceipt() const;
    [[nodiscard]] bool canSubmitRisk() const;
    [[nodiscard]] bool canRequestRiskStop() const;
    [[nodiscard]] std::string inputBindingSummary() const;
    [[nodiscard]] std::string riskStatusLabel() const;

    [[nodiscard]] static std::string acceptanceLabel(const std::optional<std::string>& status);
    [[nodiscard]] static std::string riskLabel(const std::optional<std::string>& status);

    // The operations; none throws, each ends by setting `message`.
    void compare();
    void setSignal(NativeAgentRiskSignal signal, bool selected);
    void submitRisk();
    void withdrawRisk();
    void requestRiskStop();

  Q_SIGNALS:
    void changed();

  private:
    // The bound run while it is the very object the store holds; null otherwise.
    [[nodiscard]] std::shared_ptr<NativeAgentWorkflowRuntime> current() const;
    void setMessage(const char* text);

    QPointer<TavrixStudioStore> store_;
    std::string roleID_;
    std::weak_ptr<NativeAgentWorkflowRuntime> workflow_;
    std::map<std::string, std::string> values_;
    std::map<std::string, std::string> sources_;
    std::set<NativeAgentRiskSignal> markedSignals_;
    bool reportsNoSignals_ = false;
    std::optional<std::string> message_;
    bool riskStopRequested_ = false;
};

} // namespace tavrix
