#pragma once
// The model behind the host connection screen: the last inspection of the outside coding tools
// (one row per host), at most one install plan with its digests, the result and the one message
// of the last action, and the hook-replacement candidates of one host. It inspects, prepares a
// plan that changes nothing, applies exactly the digest that was shown and reads the hosts
// again; every failure is one fixed Korean message and nothing is retried.
//
// Every neighbour call runs on the shared worker pool: `busy` is set before it starts and
// cleared in the queued result, and every operation called while busy returns at once and
// changes nothing. The plan is taken out before it is applied. GUI thread only; `changed`
// follows every change of the published state.

#include "runtime/host/NativeHostIntegration.hpp"

#include <QObject>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

class StudioHostInstallController : public QObject {
    Q_OBJECT
  public:
    using InstallPlan = NativeHostIntegration::InstallPlan;
    using Candidate = NativeHostIntegration::ReplacementCandidate;
    using Result = NativeHostConfigurationTransaction::Result;

    // The host integration calls the controller makes; called on a worker thread, one at a time.
    class Service {
      public:
        virtual ~Service() = default;
        [[nodiscard]] virtual std::vector<NativeHostIntegrationRow> inspect() const = 0;
        [[nodiscard]] virtual InstallPlan prepareInstall(const std::string& hostID,
                                                         const std::optional<std::string>& replacingCommand) const = 0;
        [[nodiscard]] virtual Result applyInstall(const InstallPlan& plan, const std::string& approvedDigest) const = 0;
        [[nodiscard]] virtual std::vector<Candidate> replacementCandidates(const std::string& hostID) const = 0;
        [[nodiscard]] virtual InstallPlan prepareReplacement(const std::string& hostID,
                                                             const std::string& candidateID) const = 0;
    };
    // The service over a host integration value.
    [[nodiscard]] static std::shared_ptr<const Service> service(NativeHostIntegration integration);

    static constexpr const char* previewFailedMessage =
        "변경 계획을 만들지 못했습니다. 대상 경로·기존 설정·연결 자산을 확인해 주세요.";
    static constexpr const char* candidatesFailedMessage =
        "기존 Hook 목록을 읽지 못했습니다. 설정은 변경하지 않았습니다.";
    static constexpr const char* replacementFailedMessage =
        "교체 계획을 만들지 못했습니다. 목록을 다시 읽고 중복·조건부 등록을 확인해 주세요.";
    static constexpr const char* mismatchMessage =
        "화면에서 확인한 계획과 현재 계획이 다릅니다. 대상을 다시 확인해 주세요.";
    static constexpr const char* applyFailedMessage =
        "변경을 끝내지 못했습니다. 현재 설정과 남은 보존 파일을 확인한 뒤 새 계획을 만드세요. 자동 재시도하지 "
        "않습니다.";
    static constexpr const char* verifiedMessage =
        "선택한 설정의 저장·재검증을 마쳤습니다. 인증·호스트 수신·실행 효과는 미확인입니다.";
    static constexpr const char* unverifiedMessage =
        "설정 변경 뒤 검증을 마치지 못했습니다. 보존된 원본과 현재 설정을 확인하세요. 자동 재시도하지 않습니다.";

    // Without a replacement service the two replacement operations do nothing.
    explicit StudioHostInstallController(std::shared_ptr<const Service> service,
                                         std::shared_ptr<const Service> replacementService = nullptr,
                                         QObject* parent = nullptr);

    [[nodiscard]] const std::vector<NativeHostIntegrationRow>& rows() const { return rows_; }
    [[nodiscard]] const std::optional<InstallPlan>& plan() const { return plan_; }
    [[nodiscard]] const std::optional<Result>& result() const { return result_; }
    [[nodiscard]] const std::optional<std::string>& message() const { return message_; }
    [[nodiscard]] bool busy() const { return busy_; }
    [[nodiscard]] const std::vector<Candidate>& replacementCandidates() const { return replacementCandidates_; }
    [[nodiscard]] const std::optional<std::string>& replacementHostID() const { return replacementHostID_; }
    [[nodiscard]] bool hasReplacementService() const { return replacementService_ != nullptr; }

    void refresh();
    void preview(std::string hostID, std::optional<std::string> replacingCommand = std::nullopt);
    void approve(const std::string& expectedDigest);
    void cancel();
    void inspectReplacements(std::string hostID);
    void previewReplacement(std::string hostID, std::string candidateID);

  Q_SIGNALS:
    void changed();

  private:
    void clearActionState();
    void closeCandidates();
    void setBusy(bool busy);

    std::shared_ptr<const Service> service_;
    std::shared_ptr<const Service> replacementService_;
    std::vector<NativeHostIntegrationRow> rows_;
    std::optional<InstallPlan> plan_;
    std::optional<Result> result_;
    std::optional<std::string> message_;
    bool busy_ = false;
    std::vector<Candidate> replacementCandidates_;
    std::optional<std::string> replacementHostID_;
};

} // namespace tavrix
