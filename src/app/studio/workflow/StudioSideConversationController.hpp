#pragma once
// The object behind the workflow sheet's local side-conversation section: what a person typed
// there (the ledger, project and main conversation, the role-to-side map, a hand-written request)
// and its three actions. Registering binds the draft plan's roles to their sides and installs it
// through the Studio store; sending passes one request of the accepted kinds on to the mailbox;
// the query lists the mailbox's sessions. None of them starts a model.
//
// GUI thread only. An action returns at once: the section is busy, the checks continue in one
// queued call, finding the project and checking its paths runs on a worker, and the mailbox's
// exchanges run on the adapter's. The action ends with one notice, in Korean, that says what
// happened: the registration notice, the mailbox's answer as one sorted JSON line, or the
// refusal line naming the failure in words (never its case name). An answer that arrives after
// the controller is gone is dropped. `changed` follows every change of `busy` and `notice`.

#include <QObject>
#include <QPointer>
#include <string>
#include <utility>

namespace tavrix {

class TavrixStudioStore;

class StudioSideConversationController : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* registeredNotice =
        "계획을 등록했습니다. 각 역할의 입력 검토와 실행 승인이 남아 있습니다.";

    // The section's fields as typed; the role map and the request are JSON objects.
    struct Inputs {
        std::string ledger; // an absolute path
        std::string projectID;
        std::string mainID;
        std::string roleSides = "{}";
        std::string request = "{}";
    };
    enum class Action {
        registerPlan, // the draft plan with its roles bound to the sides of `roleSides`
        send,         // the hand-written `request`
        query,        // the mailbox's sessions
    };

    explicit StudioSideConversationController(TavrixStudioStore& store, QObject* parent = nullptr);

    [[nodiscard]] const Inputs& inputs() const { return inputs_; }
    void setInputs(Inputs inputs) { inputs_ = std::move(inputs); }
    [[nodiscard]] bool busy() const { return busy_; }
    [[nodiscard]] const std::string& notice() const { return notice_; }

    // No action is running, and the store neither executes a task, restores a conversation nor
    // runs a role of the installed run.
    [[nodiscard]] bool canAct() const;
    // Starts `action` over the inputs as they are now; `plan` is the draft plan's JSON text.
    // Does nothing unless `canAct`.
    void perform(Action action, std::string plan);

  Q_SIGNALS:
    void changed();

  private:
    void finish(std::string notice);

    QPointer<TavrixStudioStore> store_;
    Inputs inputs_;
    bool busy_ = false;
    std::string notice_;
};

} // namespace tavrix
