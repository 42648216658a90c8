#pragma once
// The operating contract's first placement under one product folder, as a person drives it:
// read the contract, ask for a plan, approve exactly the digest shown, read it back. Every
// outcome is one fixed Korean message; the error itself is never shown and nothing is retried.
//
// Every file operation (inspect, prepare, apply) runs on the shared worker pool: `busy` is set
// before it starts and cleared in the queued result, and every operation called while busy
// returns at once and changes nothing. The plan is dropped before it is applied, so one
// approval never runs twice. Creating the controller reads and writes nothing. GUI thread only;
// `changed` follows every change of the published state, `finished` every queued result.

#include "runtime/controlplane/NativeControlPlaneInitialization.hpp"

#include <QObject>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tavrix {

class StudioPolicyInitializationController : public QObject {
    Q_OBJECT
  public:
    using Inspection = NativeControlPlaneInitialization::Inspection;
    using Plan = NativeControlPlaneInitialization::Plan;
    using Receipt = NativeControlPlaneInitialization::Receipt;
    // Called on a worker thread.
    using Prepare = std::function<Plan(const std::filesystem::path& root, const std::string& mode)>;
    using Apply = std::function<Receipt(const Plan& plan, const std::string& approvedDigest)>;

    static constexpr const char* unreadableMessage =
        "계약을 안전하게 읽지 못했습니다. 실행 중 배치·권한·링크를 확인하세요. 파일은 바꾸지 않았습니다.";
    static constexpr const char* existingMessage = "기존 또는 부분 계약이 있습니다. 덮어쓰지 않습니다.";
    static constexpr const char* planFailedMessage =
        "초기화 계획을 만들지 못했습니다. 현재 계약과 제품 번들을 확인하세요. 파일은 바꾸지 않았습니다.";
    static constexpr const char* mismatchMessage = "화면의 계획과 승인이 다릅니다. 현재 계획을 다시 확인하세요.";
    static constexpr const char* appliedMessage =
        "이번 계약 저장·다시 읽기를 확인했습니다. 호스트·MCP·인증·실행 효과는 미확인입니다.";
    static constexpr const char* applyFailedMessage =
        "배치를 확인하지 못했습니다. 남은 파일을 보존했습니다. 이 승인은 다시 실행하지 않습니다.";

    // `root` is the product folder ("Tavrix" in the data root's parent). Default prepare and
    // apply: the runtime's bundled control-plane initialization.
    explicit StudioPolicyInitializationController(std::filesystem::path root, Prepare prepare = {}, Apply apply = {},
                                                  QObject* parent = nullptr);

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] const std::optional<Inspection>& inspection() const { return inspection_; }
    [[nodiscard]] const std::optional<Plan>& plan() const { return plan_; }
    [[nodiscard]] const std::optional<Receipt>& result() const { return result_; }
    [[nodiscard]] const std::optional<std::string>& message() const { return message_; }
    [[nodiscard]] bool busy() const { return busy_; }

    // Re-reads the contract; an unreadable one leaves no inspection and the unreadable message.
    void refresh();
    // Reads the contract again and, only while it is absent, asks for a plan of `mode`. A plan
    // for another root or mode is discarded as stale.
    void preview(const std::string& mode);
    // Drops the plan, the receipt and the message; the inspection stays.
    void cancel();
    // Applies the held plan when `expectedDigest` is its digest, then reads the contract again.
    // Takes its own copy of the digest: the caller's text may be what this call clears.
    void approve(std::string expectedDigest);

  Q_SIGNALS:
    void changed();
    // A queued result has landed and `busy` is clear again.
    void finished();

  private:
    void begin();
    void end();

    std::filesystem::path root_;
    Prepare prepare_;
    Apply apply_;
    std::optional<Inspection> inspection_;
    std::optional<Plan> plan_;
    std::optional<Receipt> result_;
    std::optional<std::string> message_;
    bool busy_ = false;
};

} // namespace tavrix
