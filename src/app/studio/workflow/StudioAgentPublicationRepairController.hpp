#pragma once
// The object behind the publication repair panel: the four exact inputs a person types (source
// and candidate plan text, the source checkpoint revision, the kept temporary file name), a
// read-only review of a replacement publication that was interrupted between its link and its
// unlink, and the repair that runs only on a confirmation bound to the review that was shown
// (its ticket, the candidate checkpoint digest and the selected run object). When a repair's
// outcome is uncertain the registration can be read back and selected without repairing again.
//
// The controller touches no file: the workflow session checks the selection and runs the journal's work on
// a worker. `busy` covers that time; an answer that arrives after an input edit is dropped, and
// a review answered after the workflow session's run object changed counts as a failed review. The
// controller never looks into an error: the message depends on the operation and step alone.
//
// GUI thread only. `changed` follows every change of the controller's state.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/workflow/NativeAgentWorkflowJournal.hpp"
#include "runtime/workflow/NativeAgentWorkflowPlanDraft.hpp"

#include <QObject>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavrix {

class NativeAgentWorkflowRuntime;
class StudioWorkflowSession;

class StudioAgentPublicationRepairController : public QObject {
    Q_OBJECT
  public:
    // The identity of the selected run object; none when no run was selected.
    using RunIdentity = std::optional<std::weak_ptr<NativeAgentWorkflowRuntime>>;

    struct Preview {
        Uuid id;      // made afresh for each successful review; the confirmation ticket
        Bytes source; // the exact bytes reviewed
        Bytes candidate;
        NativeAgentWorkflowReplacementReview review;       // bound to the typed revision
        NativeAgentWorkflowPublicationRepairReview repair; // what the journal found on disk
        RunIdentity selectedIdentity;
    };

    static constexpr std::size_t maximumPlanBytes = 8'388'608;

    static constexpr const char* reviewedMessage = "복구 대상을 읽었습니다. 파일 변경과 AI 실행은 하지 않았습니다.";
    static constexpr const char* reviewFailedMessage =
        "복구 대상을 검토하지 못했습니다. 입력·revision·사본 이름·현재 선택을 확인하세요. 파일은 바꾸지 않았습니다.";
    static constexpr const char* cancelledMessage = "복구 검토를 취소했습니다. 파일은 바꾸지 않았습니다.";
    static constexpr const char* consentMessage = "복구와 후보 선택에 대한 명시 확인이 필요합니다.";
    static constexpr const char* staleMessage =
        "검토 또는 선택이 바뀌었습니다. 다시 검토하세요. 파일은 바꾸지 않았습니다.";
    static constexpr const char* repairedMessage =
        "같은 내용으로 복구하고 후보를 선택했습니다. 원본·사본은 남겼으며 AI 실행은 승인하지 않았습니다.";
    static constexpr const char* uncertainMessage =
        "복구 결과를 확정하지 못했습니다. 일부 저장됐을 수 있으므로 사본과 현재 선택을 보존했습니다. 재실행하지 말고 "
        "등록 결과를 다시 읽으세요.";
    static constexpr const char* readbackMessage =
        "정확한 등록 결과를 읽고 후보를 선택했습니다. 복구를 재실행하거나 AI 실행을 승인하지 않았습니다.";
    static constexpr const char* readbackFailedMessage =
        "등록 결과를 확인하지 못했습니다. 원본·사본·현재 선택을 보존했고 복구를 다시 실행하지 않았습니다.";

    explicit StudioAgentPublicationRepairController(StudioWorkflowSession& workflow, QObject* parent = nullptr);

    [[nodiscard]] const std::string& sourceJSON() const { return sourceJSON_; }
    [[nodiscard]] const std::string& candidateJSON() const { return candidateJSON_; }
    [[nodiscard]] const std::string& sourceRevision() const { return sourceRevision_; }
    [[nodiscard]] const std::string& temporaryLeaf() const { return temporaryLeaf_; }
    // An input is being edited and its text will be assigned before the next review: drops a
    // pending review and an attempted repair, as an assignment does, without the text.
    void inputEdited() { invalidate(); }
    // Each assignment drops a pending review and an attempted repair.
    void setSourceJSON(std::string text);
    void setCandidateJSON(std::string text);
    void setSourceRevision(std::string text);
    void setTemporaryLeaf(std::string text);

    [[nodiscard]] const std::optional<Preview>& pending() const { return pending_; }
    [[nodiscard]] const std::optional<Preview>& attempted() const { return attempted_; }
    [[nodiscard]] const std::optional<std::string>& message() const { return message_; }
    [[nodiscard]] bool busy() const { return busy_; }
    [[nodiscard]] const std::string& status() const { return status_; }
    [[nodiscard]] bool canConfirm() const;
    [[nodiscard]] bool canReadback() const;

    void preview();
    void cancel();
    void confirm(const Uuid& ticketID, const std::string& checkpointSHA256, bool consent);
    void readback();

    // The whole text, an optional sign, then ASCII digits; nothing below 1.
    [[nodiscard]] static std::optional<std::int64_t> parseRevision(const std::string& text);
    // At most `maximumPlanBytes` UTF-8 bytes.
    [[nodiscard]] static bool planTextFits(const std::string& text) { return text.size() <= maximumPlanBytes; }

  Q_SIGNALS:
    void changed();

  private:
    [[nodiscard]] RunIdentity currentIdentity() const;
    [[nodiscard]] bool isCurrent(const RunIdentity& identity) const;
    // Ends a confirmation once the candidate was (or could not be) made the workflow session's run.
    void finishSelection(bool selected);
    void invalidate();
    void failReview();

    StudioWorkflowSession& workflow_;
    std::string sourceJSON_;
    std::string candidateJSON_;
    std::string sourceRevision_{"1"};
    std::string temporaryLeaf_;
    std::optional<Preview> pending_;
    std::optional<Preview> attempted_;
    std::optional<std::string> message_;
    bool busy_ = false;
    std::string status_{"input"};
    // Advanced by every input edit; an answer made for an older value is dropped.
    std::uint64_t inputGeneration_ = 0;
};

} // namespace tavrix
