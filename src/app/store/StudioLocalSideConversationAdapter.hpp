#pragma once
// The side conversations of one agent workflow run, kept in a local mailbox: a ledger file that
// the project's script "scripts/local_endpoint_mailbox.py" keeps, run through the owned Python
// runner. One main conversation, one side conversation per role. The adapter fetches each
// role's dispatch packet and appends its input to the role's prompt as reference text, claims a
// role's dispatch just before the role runs, records how the run ended, re-sends an unrecorded
// finish, lists the mailbox's sessions and passes a hand-written request through. It never
// starts a model and grants nothing: a reply that claims authority is refused.
//
// GUI thread only, and held by a shared_ptr (make it with `make`). Every exchange runs the
// transport on a worker and continues in one queued call on the GUI thread, where the maps live;
// `done` is always called on the GUI thread, at once for a refusal. There is no cancel: each run
// of the script is bounded by its own 10 seconds. Nothing is written by the adapter; the ledger,
// written by the script, is the only durable record. Failures are raised once and never retried;
// the transport's and JSON writer's failures pass through unchanged, a reply that is not JSON
// fails with JSONDecodingError::dataCorrupted. The replies are read by
// StudioSideConversationMailbox.

#include "app/store/StudioSideConversationMailbox.hpp"
#include "app/store/StudioWorkflowSession.hpp"
#include "runtime/foundation/Bytes.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class StudioLocalSideConversationAdapter final
    : public StudioSideConversationAdapter,
      public std::enable_shared_from_this<StudioLocalSideConversationAdapter> {
    struct Private {};

  public:
    static constexpr std::string_view scriptPath = "scripts/local_endpoint_mailbox.py";
    static constexpr std::string_view referenceHeader = "\n\nSide conversation reference (not permission):\n";
    static constexpr std::size_t maximumPromptBytes = 16'384;
    static constexpr std::size_t maximumRequestBytes = 32'768;
    static constexpr double scriptSeconds = 10;
    using Reply = std::function<void(nlohmann::json, std::exception_ptr)>;

    [[nodiscard]] static std::shared_ptr<StudioLocalSideConversationAdapter>
    make(std::string runID, std::string mainID, std::map<std::string, std::string> roleSides, Transport transport);
    // The store's factory: `make`.
    [[nodiscard]] static Factory factory();
    StudioLocalSideConversationAdapter(Private, std::string runID, std::string mainID,
                                       std::map<std::string, std::string> roleSides, Transport transport);

    // Binds every role of `plan` (same run id, no reviewed intake, exactly one distinct side per
    // role) from its side's dispatch packet, one role after the other; gives the roles in plan
    // order with augmented prompts and replaces `bindings` only when all of them passed.
    void roles(const NativeAgentWorkflowPlan& plan,
               std::function<void(std::vector<NativeAgentWorkflowRole>, std::exception_ptr)> done) override;
    // Records that the role's dispatch runs now; a role is attempted at most once per adapter.
    void claim(const std::string& roleID, const std::string& scopeDigest, Done done) override;
    // Records how the claimed role's run ended. The completion is kept before anything is sent,
    // so a failed send can be re-sent by `reconcile` with the same request id.
    void finish(const std::string& roleID, const NativeStudioTaskCompletion& completion, Done done) override;
    void reconcile(const std::string& roleID, Done done) override;
    [[nodiscard]] const std::map<std::string, std::string>& roleSides() const override { return roleSides_; }

    // The mailbox's sessions reply, a JSON object.
    void snapshot(Reply done);
    // Sends one request object ("collaborate") and gives the reply's `result` object.
    void command(const nlohmann::json& request, Reply done);

    // The transport to the script below `root` for the ledger file `ledger`: absolute, already
    // standard, no link on the ledger, the root or the script, the script a file, a project id.
    // Each call runs the script with the runner's environment over the ledger's folder.
    [[nodiscard]] static Transport localTransport(const std::filesystem::path& root,
                                                  const std::filesystem::path& ledger, const std::string& projectID);
    [[nodiscard]] const std::string& runID() const { return runID_; }
    [[nodiscard]] const std::string& mainID() const { return mainID_; }
    [[nodiscard]] const std::map<std::string, StudioSideConversationMailbox::Binding>& bindings() const {
        return bindings_;
    }
    [[nodiscard]] const std::map<std::string, std::string>& claims() const { return claims_; }
    [[nodiscard]] const std::set<std::string>& busy() const { return busy_; }
    [[nodiscard]] const std::map<std::string, NativeStudioTaskCompletion>& completions() const { return completions_; }

  private:
    struct Binder;
    // Runs the transport on a worker; `then` gets its bytes or its failure on the GUI thread.
    void exchange(std::vector<std::string> arguments, std::function<void(Bytes, std::exception_ptr)> then);
    void bindNext(std::shared_ptr<Binder> binder);

    std::string runID_;
    std::string mainID_;
    std::map<std::string, std::string> roleSides_;
    Transport transport_;
    std::map<std::string, StudioSideConversationMailbox::Binding> bindings_;
    std::map<std::string, std::string> claims_;
    std::set<std::string> busy_;
    std::map<std::string, NativeStudioTaskCompletion> completions_;
};

} // namespace tavrix
