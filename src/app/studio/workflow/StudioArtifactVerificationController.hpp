#pragma once
// Checking a finished role's output files against its acceptance contract from the Studio.
//
// `StudioArtifactVerificationController` holds the person's folder and per-criterion relative
// paths, decides when a check may start, asks the Studio store to run it, and publishes the
// store's receipt with a one-line outcome. "Verify and connect" is the same check, after which
// the checked values become the frozen input of the roles waiting for this role's files; it
// neither starts nor approves them. A receipt says what the files held at the moment of
// observation, nothing about approval, effects or completion.
//
// Like the contract controller it belongs to the run object the store held when it was made
// (held weakly) and refuses everything once the store holds another. Every choice the person
// changes, and every new check, replaces the generation; an answer is published only when the
// generation, the run and the caller's task are all still the ones it began under.
//
// `StudioArtifactFileReader` holds the readers the store runs on its worker: plain blocking calls
// of the artifact verification runtime. This platform has no security-scoped folder access, so no
// access is asked for or released around the read.
//
// GUI thread only (the readers excepted). `changed` follows every change of the controller's
// own state (folder, paths, reading flag, message, published receipt).

#include "app/store/TavrixStudioStore.hpp"
#include "runtime/foundation/Cancellation.hpp"

#include <QObject>
#include <QPointer>
#include <QUuid>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

namespace StudioArtifactFileReader {

// One bounded read of the selected files against the contract's own digest.
[[nodiscard]] NativeArtifactVerificationReceipt
read(const NativeAgentAcceptanceContract& contract, const std::filesystem::path& root,
     const NativeArtifactVerificationRuntime::SelectedPaths& selectedPaths);
// The same read, whose passing values are frozen for the given source fields.
[[nodiscard]] NativeArtifactInputSnapshot
readSnapshot(const NativeAgentAcceptanceContract& contract, const std::filesystem::path& root,
             const NativeArtifactVerificationRuntime::SelectedPaths& selectedPaths,
             const std::vector<std::string>& sourceFields);

// The readers handed to the store: `read` and `readSnapshot`.
inline const TavrixStudioStore::ArtifactReader live = read;
inline const TavrixStudioStore::InputSnapshotReader snapshot = readSnapshot;

} // namespace StudioArtifactFileReader

class StudioArtifactVerificationController : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* verifyRefused =
        "현재 역할과 폴더·상대 경로를 확인하세요. 실행·복원·검사 중에는 새 검사를 시작하지 않습니다.";
    static constexpr const char* verified =
        "검사 시점의 파일 값만 비교했습니다. 실행 승인·인과 효과·업무 완료는 확인하지 않았습니다.";
    static constexpr const char* verifyFailed =
        "검사 결과를 게시하지 않았습니다. 경로·현재 기준·진행 중인 작업을 확인하세요. 이전 통과 결과는 재사용하지 "
        "않습니다.";
    static constexpr const char* connectRefused = "선행 역할 종료와 후속 입력 계획, 선택한 파일을 확인하세요.";
    static constexpr const char* connected =
        "검사 시점의 고정값을 후속 입력으로 연결했습니다. 후속 실행은 별도 승인해야 합니다.";
    static constexpr const char* connectFailed =
        "입력을 연결하지 않았습니다. 파일 값·현재 계약·기존 승인 준비 상태를 확인하세요.";

    StudioArtifactVerificationController(TavrixStudioStore& store, std::string roleID, QObject* parent = nullptr);

    [[nodiscard]] TavrixStudioStore* store() const { return store_; }
    [[nodiscard]] const std::string& roleID() const { return roleID_; }

    // The person's choices. The panel invalidates before it writes either.
    [[nodiscard]] const std::optional<std::filesystem::path>& root() const { return root_; }
    void setRoot(std::optional<std::filesystem::path> root);
    [[nodiscard]] const std::map<std::string, std::string>& paths() const { return paths_; }
    void setPath(const std::string& criterionID, const std::string& path);
    [[nodiscard]] bool isReading() const { return isReading_; }
    [[nodiscard]] const std::optional<std::string>& message() const { return message_; }
    // The panel's own outcome line (a failed folder chooser).
    void setMessage(std::optional<std::string> message);

    // Read afresh on every call.
    [[nodiscard]] bool isCurrent() const;
    [[nodiscard]] std::optional<NativeAgentAcceptanceContract> contract() const;
    // The typed paths that are not empty, exactly as typed.
    [[nodiscard]] NativeArtifactVerificationRuntime::SelectedPaths selectedPaths() const;
    [[nodiscard]] bool canVerify() const;
    // The published receipt while the store still holds the same one for this role and contract.
    [[nodiscard]] std::optional<NativeArtifactVerificationReceipt> receipt() const;
    // Some role takes this role's files as verified snapshot input.
    [[nodiscard]] bool hasSnapshotConsumers() const;
    [[nodiscard]] bool canConnectInputs() const;

    // Forgets the published result and withdraws the role's artifact observations in the store.
    void invalidate();
    // One check; the answer comes back through the store's queued call. A cancelled `task` drops
    // the answer like a replaced generation does.
    void verify(TavrixStudioStore::ArtifactReader reader, CancellationToken task = {});
    // One check whose values become the frozen input of the waiting roles.
    void verifyAndConnect(TavrixStudioStore::InputSnapshotReader reader, CancellationToken task = {});

    [[nodiscard]] static std::string statusLabel(const std::optional<std::string>& status);
    [[nodiscard]] static std::string reasonLabel(const std::string& reason);

  Q_SIGNALS:
    void changed();

  private:
    [[nodiscard]] std::shared_ptr<NativeAgentWorkflowRuntime> current() const;
    // The conditions of a check after the run binding, for the contract shown.
    [[nodiscard]] bool mayCheck(const NativeAgentWorkflowRuntime& run,
                                const std::optional<NativeAgentAcceptanceContract>& shown) const;
    // The connect's own conditions: a waiting role and this role succeeded.
    [[nodiscard]] bool mayConnect(const NativeAgentWorkflowRuntime& run) const;
    void run(bool connect, TavrixStudioStore::ArtifactReader reader, TavrixStudioStore::InputSnapshotReader snapshot,
             CancellationToken task);

    QPointer<TavrixStudioStore> store_;
    std::string roleID_;
    std::weak_ptr<NativeAgentWorkflowRuntime> workflow_;
    std::optional<std::filesystem::path> root_;
    std::map<std::string, std::string> paths_;
    bool isReading_ = false;
    std::optional<std::string> message_;
    std::optional<NativeArtifactVerificationReceipt> lastReceipt_;
    QUuid draftGeneration_ = QUuid::createUuid();
};

} // namespace tavrix
