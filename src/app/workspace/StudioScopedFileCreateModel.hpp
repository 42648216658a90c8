#pragma once
// The new-file section of the workspace permission sheet: the text to write, the target the
// person chose, the proposal prepared for it, and the receipt and message of the last attempt
// (beside a proposal, the message says when an earlier create of the target ended unknown).
// Approving the digest shown confirms and commits the proposal in one action; the proposal is
// spent first, so one approval never runs twice. It never writes a file itself and never retries.
//
// GUI thread only. The runtime's prepare and confirm-and-commit run on the worker pool (a commit
// may wait for the journal lock as long as another writer holds it); each result comes back in one
// queued call, dropped once the model is gone. What happens before such a call happens at once,
// the rest when its result lands. While a call is out `busy` is set and select, prepare and approve
// are ignored; cancel and content changes still work and drop a late prepare, while a commit's
// outcome is always shown (the journal has it already).
//
// Every published field has a getter and a change signal; `changed` follows every change.

#include "app/workspace/StudioFileTaskSelection.hpp"
#include "runtime/scopedfile/NativeScopedFileCreateRuntime.hpp"

#include <QObject>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tavrix {

class StudioScopedFileCreateModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  public:
    static constexpr const char* prepareFailedMessage =
        "새 파일을 준비하지 못했습니다. 기존 파일·링크·크기·경로를 확인하세요.";
    static constexpr const char* refusedMessage =
        "생성을 거절했거나 시도 기록을 확인하지 못했습니다. 자동 재시도하지 않습니다.";
    static constexpr const char* outcomeUnknownMessage =
        "생성 결과가 불명확합니다. 파일과 시도 기록을 보존했으며 자동 재시도하지 않습니다.";
    // Shown beside a proposal whose target is the empty file an earlier create left when its
    // outcome became unknown.
    static constexpr const char* earlierOutcomeUnknownMessage =
        "이 위치의 이전 생성은 결과를 알 수 없이 끝나 빈 파일만 남았습니다. 승인하면 그 빈 파일에 이 내용을 씁니다.";

    // Keeps `runtime` for its whole life: approvals are bound to that instance.
    explicit StudioScopedFileCreateModel(
        std::shared_ptr<NativeScopedFileCreateRuntime> runtime = std::make_shared<NativeScopedFileCreateRuntime>(),
        QObject* parent = nullptr);

    [[nodiscard]] const std::optional<StudioFileTaskSelection>& taskSelection() const { return taskSelection_; }
    // Set by the sheet, after cancel, when it binds the task's file scope and root.
    void setTaskSelection(std::optional<StudioFileTaskSelection> selection) { taskSelection_ = std::move(selection); }

    [[nodiscard]] const QString& content() const { return content_; }
    // Every assignment, even of the same text, drops the proposal, receipt and message.
    void setContent(const QString& content);
    [[nodiscard]] const std::optional<std::filesystem::path>& target() const { return target_; }
    [[nodiscard]] const std::optional<NativeScopedFileCreateProposal>& proposal() const { return proposal_; }
    [[nodiscard]] const std::optional<NativeScopedFileCreateReceipt>& receipt() const { return receipt_; }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return errorMessage_; }
    [[nodiscard]] bool busy() const { return busy_; }
    [[nodiscard]] const std::shared_ptr<NativeScopedFileCreateRuntime>& runtime() const { return runtime_; }

    // The new file's location as the person chose it.
    void select(const std::filesystem::path& target);
    // Prepares a proposal for the target and the text's UTF-8 bytes.
    void prepare();
    // Spends the proposal, then confirms `expectedDigest` and commits it once.
    void approve(std::string expectedDigest);
    // Forgets target, proposal, receipt and message; keeps the text and the task selection.
    void cancel();

  Q_SIGNALS:
    void contentChanged();
    void targetChanged();
    void proposalChanged();
    void receiptChanged();
    void errorMessageChanged();
    void busyChanged();
    // After any of the above.
    void changed();

  private:
    void setTarget(std::optional<std::filesystem::path> target);
    void setProposal(std::optional<NativeScopedFileCreateProposal> proposal);
    void setReceipt(std::optional<NativeScopedFileCreateReceipt> receipt);
    void setErrorMessage(std::optional<QString> message);
    void setBusy(bool busy);
    void clearOutcome();

    std::shared_ptr<NativeScopedFileCreateRuntime> runtime_;
    std::optional<StudioFileTaskSelection> taskSelection_;
    QString content_;
    std::optional<std::filesystem::path> target_;
    std::optional<NativeScopedFileCreateProposal> proposal_;
    std::optional<NativeScopedFileCreateReceipt> receipt_;
    std::optional<QString> errorMessage_;
    bool busy_ = false;
    // Renewed by cancel and by every content change: a prepare from before is dropped.
    std::uint64_t generation_ = 0;
};

} // namespace tavrix
