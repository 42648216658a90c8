/*
 * Carries out the side-conversation actions as a chain of steps that ends in one notice. perform()
 * copies the inputs, raises the busy flag and queues the checks; a worker then builds the
 * transport, and its result comes back to a callback that registers the plan through the store or
 * talks to the mailbox through an adapter. Failures of these steps go through one shared handler
 * that turns them into a refusal line. The busy flag is lowered only in finish(), so a new branch
 * must reach it or the section stays blocked. The later steps check a guarded pointer first,
 * because the controller may be gone by then.
 */
#include "app/studio/workflow/StudioSideConversationController.hpp"

#include "app/base/GuiWorker.hpp"
#include "app/store/StudioLocalSideConversationAdapter.hpp"
#include "app/store/StudioSideConversationMailbox.hpp"
#include "app/store/TavrixStudioStore.hpp"
#include "app/workspace/StudioFileRecoveryService.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <set>

namespace tavrix {

namespace {

// The refusal line of a failed side action: the failure in words, its case name kept out.
std::string sideActionRefusal(const std::exception_ptr& error) {
    // Stays in place for a failure that is no exception object, or for a code the switch does not
    // list.
    std::string name = "알 수 없는 오류";
    try {
        // `error` must not be null, since rethrowing a null pointer is undefined; the callers here
        // test it or pass a current exception.
        std::rethrow_exception(error);
    } catch (const Error<StudioSideConversationFailure>& caught) {
        switch (caught.code()) {
        case StudioSideConversationFailure::invalidBinding:
            name = "대화 연결 정보가 맞지 않습니다";
            break;
        case StudioSideConversationFailure::staleInput:
            name = "입력이 그사이 바뀌었습니다";
            break;
        case StudioSideConversationFailure::busy:
            name = "다른 요청을 처리하는 중입니다";
            break;
        case StudioSideConversationFailure::incompleteReceipt:
            name = "기록이 끝까지 남지 않았습니다";
            break;
        }
    } catch (const std::exception& caught) {
        // Other exceptions are shown with their own text.
        name = caught.what();
    } catch (...) {
        // No text to show: the sentence below says what did not happen.
        noteDroppedError("side conversation: a failure that is no exception");
    }
    // For `busy` the line reads "연결·기록을 확인하지 못했습니다: 다른 요청을 처리하는 중입니다. 모델을 실행하지 않았습니다."
    return "연결·기록을 확인하지 못했습니다: " + name + ". 모델을 실행하지 않았습니다.";
}

} // namespace

// The store is watched and not owned: once it is destroyed, canAct() answers false.
StudioSideConversationController::StudioSideConversationController(TavrixStudioStore& store, QObject* parent)
    : QObject(parent), store_(&store) {}

bool StudioSideConversationController::canAct() const {
    // The null check has to come first, as the later operands use the store.
    if (!store_ || busy_ || store_->execution().isExecuting() || store_->history().isRestoringSession()) return false;
    // The store's copy of the states: a step on the workflow worker may hold the run itself.
    if (!store_->workflow().agentWorkflow()) return true;
    const auto& states = store_->workflow().agentWorkflowStates();
    // Only the state "running" blocks; roles in any other state leave the actions available.
    return std::none_of(states.begin(), states.end(), [](const auto& entry) { return entry.second == "running"; });
}

void StudioSideConversationController::perform(Action action, std::string plan) {
    if (!canAct()) return;
    const bool registering = action == Action::registerPlan;
    const bool query = action == Action::query;
    // A copy, so edits made while the action is under way do not reach it.
    const Inputs inputs = inputs_;
    // Raised before the signal, so a listener already sees the busy state and a nested perform()
    // returns at canAct().
    busy_ = true;
    Q_EMIT changed();
    QPointer<StudioSideConversationController> guard(this);
    const auto failed = [guard](std::exception_ptr error) {
        if (guard) guard->finish(sideActionRefusal(error));
    };
    // The rest runs as a task of its own: the button returns at once.
    QMetaObject::invokeMethod(
        this,
        [guard, failed, registering, query, inputs, plan = std::move(plan)] {
            if (!guard) return;
            // An empty ledger is tested first because front() on an empty string is undefined.
            // "/a/b" passes, "a/b" is refused as an invalid binding.
            if (inputs.ledger.empty() || inputs.ledger.front() != '/')
                return failed(std::make_exception_ptr(
                    Error<StudioSideConversationFailure>(StudioSideConversationFailure::invalidBinding)));
            // Finding the project and checking its paths reads the file system: a worker does it.
            struct Made {
                // Holds either the transport or the error. The worker catches its own exceptions
                // and the callback turns them into the notice.
                StudioSideConversationAdapter::Transport transport;
                std::exception_ptr error;
            };
            GuiWorker::run(
                guard.data(),
                [ledger = inputs.ledger, project = inputs.projectID]() -> Made {
                    try {
                        return {StudioLocalSideConversationAdapter::localTransport(
                                    StudioFileRecoveryService::applicationProductRoot(), ledger, project),
                                nullptr};
                    } catch (...) {
                        return {nullptr, std::current_exception()};
                    }
                },
                [guard, failed, registering, query, mainID = inputs.mainID, roles = inputs.roleSides,
                 request = inputs.request, plan](Made made) {
                    if (!guard) return;
                    if (made.error) return failed(made.error);
                    try {
                        if (registering) {
                            // The map must be a JSON object whose values are strings: {"r": "s"}
                            // is accepted, {"r": 1} is refused before the store is touched.
                            const auto map = StudioSideConversationMailbox::parseObject(
                                roles, StudioSideConversationFailure::invalidBinding);
                            std::map<std::string, std::string> roleSides;
                            for (const auto& entry : map.items()) {
                                if (!entry.value().is_string()) fail(StudioSideConversationFailure::invalidBinding);
                                roleSides[entry.key()] = entry.value().get<std::string>();
                            }
                            // Asked again because the store may have been destroyed while the
                            // worker ran. The throw is caught at the end of this callback.
                            if (!guard->store_) fail(NativeAgentWorkflowError::notReady);
                            // The outcome arrives through the callback, where a null error means
                            // success, so the return below leaves the section busy until then.
                            guard->store_->workflow().connectSideConversations(
                                asBytes(plan), mainID, roleSides, made.transport,
                                [guard, failed](std::exception_ptr error) {
                                    if (error) return failed(error);
                                    if (guard) guard->finish(registeredNotice);
                                });
                            return;
                        }
                        const auto adapter =
                            StudioLocalSideConversationAdapter::make("local-management", mainID, {}, made.transport);
                        // The shared ending of the query and the send action.
                        const auto shown = [guard, failed](nlohmann::json value, std::exception_ptr error) {
                            if (error) return failed(error);
                            if (!guard) return;
                            std::string line;
                            // Needs a try of its own, because the outer one does not cover this
                            // callback if it runs later; an escaping exception would leave the
                            // section busy.
                            try {
                                line = PlatformJSON::compactSorted(value);
                            } catch (...) {
                                return failed(std::current_exception());
                            }
                            guard->finish(std::move(line));
                        };
                        // A query ends here, so the typed request is neither parsed nor checked
                        // for it.
                        if (query) return adapter->snapshot(shown);
                        static const std::set<std::string> allowed{
                            "create_main", "open_side", "send", "ack", "weave", "review", "close", "cancel", "reopen"};
                        const auto object = StudioSideConversationMailbox::parseObject(
                            request, StudioSideConversationFailure::invalidBinding);
                        const auto op = object.find("op");
                        const auto main = object.find("main_id");
                        // Types are tested before values are read, so a number as "op" gives the
                        // invalid binding refusal and not a JSON type error. With the main
                        // conversation "m1", {"op": "send", "main_id": "m1"} passes, while "m2" or
                        // an unlisted op is refused.
                        if (op == object.end() || !op->is_string() || !allowed.contains(op->get<std::string>()) ||
                            main == object.end() || !main->is_string() || main->get<std::string>() != mainID)
                            fail(StudioSideConversationFailure::invalidBinding);
                        adapter->command(object, shown);
                    } catch (...) {
                        // Takes what was thrown directly in this callback, including by fail(), so
                        // the action still ends with a notice.
                        failed(std::current_exception());
                    }
                });
        },
        Qt::QueuedConnection);
}

void StudioSideConversationController::finish(std::string notice) {
    // Both values are set before the signal, so a listener reads the final notice and may start
    // the next action at once.
    notice_ = std::move(notice);
    busy_ = false;
    Q_EMIT changed();
}

} // namespace tavrix
