#pragma once
// The file-reading section of the workspace permission sheet: the person chooses one file, sees
// the read scope (sizes, identities and its digest), may let the local model propose the read
// through one tool call, approves exactly the digest shown, and gets the file's bytes and
// SHA-256. Nothing is read before approval; a model may only propose; one approval serves one
// read (the scope and proposal are spent before the read starts). Nothing is retried.
//
// GUI thread only. The runtime's prepare and confirm-and-read, and the model exchange, run on the
// worker pool; each result comes back in one queued call, dropped once the model is gone. What
// happens before such a call happens at once, the rest when its result lands. While a runtime
// call is out `busy` is set and select and approve are ignored; cancel still works and renews the
// generation, so a late select, proposal or read is dropped without a message. At most one
// proposal request is out at a time (`requestingProposal`, cleared when its reply lands).
//
// Every published field has a getter and a change signal; `changed` follows every change.

#include "app/workspace/StudioFileTaskSelection.hpp"
#include "runtime/files/NativeScopedFileReadResult.hpp"
#include "runtime/localmodel/NativeStudioToolCall.hpp"
#include "runtime/localmodel/NativeStudioToolExchange.hpp"
#include "runtime/scopedfile/NativeScopedFileReadRuntime.hpp"

#include <QObject>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrix {

struct NativeStudioLocalLLMResult;

class StudioScopedFileReadModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool requestingProposal READ requestingProposal NOTIFY requestingProposalChanged)
  public:
    static constexpr std::int64_t maximumBytes = 65'536;
    static constexpr std::size_t maximumToolResultBytes = 32'768;
    static constexpr const char* toolName = "tavrix_read_selected_file";
    static constexpr const char* toolDescription =
        "Propose reading the user-selected file. This call is only a proposal and requires a separate human approval.";
    static constexpr const char* proposalInstruction =
        "Propose one read of the selected file using the provided tool. Do not request any other operation.";
    static constexpr const char* prepareFailedMessage =
        "파일 범위를 준비하지 못했습니다. 링크·파일 크기·접근 권한을 확인하세요.";
    static constexpr const char* proposalFailedMessage =
        "모델 제안을 확인하지 못했습니다. 자동 재요청하지 않습니다. 연결 상태를 확인하세요.";
    static constexpr const char* proposalRefusedMessage =
        "선택한 파일과 일치하지 않거나 반복된 도구 제안입니다. 실행하지 않았습니다.";
    static constexpr const char* readFailedMessage =
        "읽지 못했습니다. 파일이나 승인 범위가 바뀌었을 수 있습니다. 다시 선택하세요.";

    // One exchange with a local model: given the messages and the offered tools, the tool calls of
    // the reply, all of them; throws when the exchange did not succeed. Runs on a worker and may
    // block.
    using Exchange = std::function<std::vector<NativeStudioToolCall>(const std::vector<NativeStudioToolMessage>&,
                                                                     const std::vector<NativeStudioToolDefinition>&)>;
    static constexpr const char* proposalTaskPrefix = "file-proposal-";

    explicit StudioScopedFileReadModel(QObject* parent = nullptr);

    [[nodiscard]] const std::optional<StudioFileTaskSelection>& taskSelection() const { return taskSelection_; }
    // Set by the sheet, after cancel, when the person chooses the task's folder; none reads outside a task.
    void setTaskSelection(std::optional<StudioFileTaskSelection> selection) { taskSelection_ = std::move(selection); }

    [[nodiscard]] const std::optional<NativeScopedFileReadScope>& scope() const { return scope_; }
    [[nodiscard]] const std::optional<NativeScopedFileReadResult>& result() const { return result_; }
    [[nodiscard]] const std::optional<QString>& errorMessage() const { return errorMessage_; }
    [[nodiscard]] const std::optional<NativeStudioToolCall>& proposedCall() const { return proposedCall_; }
    [[nodiscard]] const std::optional<NativeStudioToolMessage>& toolResult() const { return toolResult_; }
    [[nodiscard]] bool requestingProposal() const { return requestingProposal_; }
    [[nodiscard]] bool busy() const { return busy_; }
    // The digest to show and to approve: none without a scope, the scope's digest without an
    // accepted proposal, else the SHA-256 of [scopeDigest, call id, call name, call arguments].
    [[nodiscard]] std::optional<std::string> approvalDigest() const;

    // Forgets the selection and any pending or late select, proposal or read.
    void cancel();
    // Prepares a read scope for one chosen file (its path below the task folder, or without a task
    // its name in its own folder); reads nothing.
    void select(const std::filesystem::path& file);
    // Asks the local model, through `exchange`, to propose reading the chosen file.
    void requestProposal(Exchange exchange);
    // Spends the scope and proposal, then confirms `expectedDigest` and reads the file once.
    void approve(std::string expectedDigest);

    // The one tool offered: its schema admits exactly {"relative_path": <the chosen path>}.
    [[nodiscard]] static NativeStudioToolDefinition toolDefinition(const std::string& relativePath);
    // SHA-256 of the compact sorted JSON array [scopeDigest, id, name, argumentsJSON].
    [[nodiscard]] static std::string proposalDigest(const std::string& scopeDigest, const NativeStudioToolCall& call);

    // The exchange with the saved local model service (blocking; run on a worker): the saved
    // contract (a missing or invalid one fails with the contract store's own error), a runtime for
    // that exchange only (default privacy store, loopback-only transport), the task id
    // newProposalTaskID(), the required tool `toolName`, then proposalCalls of the reply.
    [[nodiscard]] static Exchange localModelExchange();
    // The tool calls of a reply whose receipt state is exactly "succeeded", else
    // NativeScopedFileReadError::denied.
    [[nodiscard]] static std::vector<NativeStudioToolCall> proposalCalls(const NativeStudioLocalLLMResult& result);
    // "file-proposal-" + a lower-case UUID: 50 characters.
    [[nodiscard]] static std::string newProposalTaskID();

  Q_SIGNALS:
    void scopeChanged();
    void resultChanged();
    void errorMessageChanged();
    void proposedCallChanged();
    void toolResultChanged();
    void requestingProposalChanged();
    void busyChanged();
    // After any of the above.
    void changed();

  private:
    void propose(const NativeStudioToolCall& call);
    void setScope(std::optional<NativeScopedFileReadScope> scope);
    void setResult(std::optional<NativeScopedFileReadResult> result);
    void setErrorMessage(std::optional<QString> message);
    void setProposedCall(std::optional<NativeStudioToolCall> call);
    void setToolResult(std::optional<NativeStudioToolMessage> message);
    void setRequestingProposal(bool requesting);
    void setBusy(bool busy);

    std::shared_ptr<const NativeScopedFileReadRuntime> runtime_;
    std::optional<StudioFileTaskSelection> taskSelection_;
    std::optional<NativeScopedFileReadScope> scope_;
    std::optional<NativeScopedFileReadResult> result_;
    std::optional<QString> errorMessage_;
    std::optional<NativeStudioToolCall> proposedCall_;
    std::optional<NativeStudioToolMessage> toolResult_;
    bool requestingProposal_ = false;
    bool busy_ = false;
    // Names the current selection; renewed by every cancel and every proposal request.
    std::uint64_t proposalGeneration_ = 0;
    std::set<std::string> seenCallIDs_;
};

} // namespace tavrix
