#pragma once
// The state of the file recovery form: the three paths, the person's statement that every other
// writer of the target is stopped, the plan shown and waiting for approval, the plan of the last
// approval (kept for re-observation), the busy flag and one fixed Korean status line per outcome
// (the error itself is never shown). Nothing is retried and a past failure never becomes a success.
//
// GUI thread only. prepare, approve and inspect return at once: the work runs on the service and
// its result lands in one queued call, dropped once the model is gone. While one is out `busy` is
// set and all three are ignored. A path edit or cancel renews the generation token, so a plan
// that arrives afterwards is dropped without a message. approve moves the plan to `attempted` and
// clears the statement before anything runs, so one approval never runs twice.
//
// Every published field has a getter and a change signal; `changed` follows every change.

#include "app/workspace/StudioFileRecoveryService.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/scopedfile/NativeScopedFileRecoveryRuntime.hpp"

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace tavrix {

class StudioFileRecoveryModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString workspace READ workspace WRITE setWorkspace NOTIFY workspaceChanged)
    Q_PROPERTY(QString target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(QString replacement READ replacement WRITE setReplacement NOTIFY replacementChanged)
    Q_PROPERTY(bool writersStopped READ writersStopped WRITE setWritersStopped NOTIFY writersStoppedChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
  public:
    static constexpr const char* initialMessage = "대상은 작업 폴더 안의 기존 소스 파일 한 개입니다.";
    static constexpr const char* absolutePathMessage = "작업 폴더와 교체 파일은 절대 경로로 입력하세요.";
    static constexpr const char* plannedMessage = "계획만 만들었습니다. 아직 파일을 변경하지 않았습니다.";
    static constexpr const char* planFailedMessage =
        "계획을 만들지 못했습니다. 경로·파일 형식·번들 실행기를 확인하세요.";
    static constexpr const char* verifiedMessage =
        "파일 교체와 현재 내용 재확인을 마쳤습니다. 원본 백업은 보존했습니다.";
    static constexpr const char* rejectedMessage = "실행 조건이 맞지 않아 거절됐습니다. 자동 재시도하지 않습니다.";
    static constexpr const char* unknownMessage =
        "결과가 불명확합니다. 파일과 백업을 보존하고 현재 상태만 다시 확인하세요.";
    static constexpr const char* applyFailedMessage =
        "복구를 완료하지 못했습니다. 자동 재시도하지 않습니다. 현재 상태를 확인하세요.";
    static constexpr const char* matchesMessage =
        "현재 내용과 모드가 기대값과 같습니다. 이전 실패를 성공으로 바꾸거나 재실행을 승인하지 않습니다.";
    static constexpr const char* differsMessage =
        "현재 결과가 기대값과 다르거나 확인되지 않았습니다. 자동 수정하지 않습니다.";
    static constexpr const char* inspectFailedMessage = "현재 상태를 확인하지 못했습니다. 파일과 기록을 보존하세요.";
    static constexpr const char* cancelledMessage = "미실행 계획을 취소했습니다. 이전 실행 기록은 삭제하지 않습니다.";

    explicit StudioFileRecoveryModel(std::shared_ptr<StudioFileRecoveryService> service, QObject* parent = nullptr);

    [[nodiscard]] const QString& workspace() const { return workspace_; }
    [[nodiscard]] const QString& target() const { return target_; }
    [[nodiscard]] const QString& replacement() const { return replacement_; }
    // A different value drops the plan and the statement; the same value changes nothing.
    void setWorkspace(const QString& value);
    void setTarget(const QString& value);
    void setReplacement(const QString& value);
    [[nodiscard]] bool writersStopped() const { return writersStopped_; }
    void setWritersStopped(bool value);
    [[nodiscard]] const std::optional<NativeScopedFileRecoveryProposal>& proposal() const { return proposal_; }
    [[nodiscard]] const std::optional<NativeScopedFileRecoveryProposal>& attempted() const { return attempted_; }
    [[nodiscard]] bool busy() const { return busy_; }
    [[nodiscard]] const QString& message() const { return message_; }
    [[nodiscard]] const std::shared_ptr<StudioFileRecoveryService>& service() const { return service_; }

    // Asks for a plan of the three paths (the workspace and replacement must be absolute).
    void prepare();
    // Approves the plan shown, once, with the statement given; ignored without either.
    void approve();
    // Observes the last attempted plan again; changes nothing else.
    void inspect();
    // Unless busy: drops the plan and the statement and says so; `attempted` stays.
    void cancel();

  Q_SIGNALS:
    void workspaceChanged();
    void targetChanged();
    void replacementChanged();
    void writersStoppedChanged();
    void proposalChanged();
    void attemptedChanged();
    void busyChanged();
    void messageChanged();
    // After any of the above.
    void changed();

  private:
    void invalidate();
    void setPath(QString& field, const QString& value, void (StudioFileRecoveryModel::*signal)());
    void setProposal(std::optional<NativeScopedFileRecoveryProposal> proposal);
    void setAttempted(std::optional<NativeScopedFileRecoveryProposal> attempted);
    void setBusy(bool busy);
    void setMessage(const char* message);

    std::shared_ptr<StudioFileRecoveryService> service_;
    QString workspace_;
    QString target_;
    QString replacement_;
    bool writersStopped_ = false;
    std::optional<NativeScopedFileRecoveryProposal> proposal_;
    bool busy_ = false;
    QString message_ = QString::fromUtf8(initialMessage);
    std::optional<NativeScopedFileRecoveryProposal> attempted_;
    // Renewed by every invalidation: a plan is taken only under the token it was asked with.
    Uuid generation_ = Uuid::random();
};

} // namespace tavrix
