// Conversations: creating, selecting, deleting and clearing, and the binding of a new task to
// a conversation. A new conversation or a deletion is a save of the whole session on a worker;
// the published conversations change only when that save succeeds. A selection is shown at once
// and recorded behind it beside the list (no task is written), the last one asked winning. A
// change asked while another save is under way is queued and made to what that save leaves; a
// deletion is refused with a sentence then, and every change during a strategy run too.
#include "app/store/TavrixStudioStore.hpp"

#include <algorithm>
#include <set>

namespace tavrix {
namespace {

constexpr const char* strategyRunningNotice =
    "전략 실행 중에는 대화를 바꿀 수 없습니다. 실행이 끝난 뒤 다시 선택하세요.";
constexpr const char* deletionWaitsNotice =
    "작업 기록을 저장하는 중이라 대화를 지우지 않았습니다. 저장이 끝난 뒤 다시 지우세요.";
constexpr const char* deletionDuringRunNotice =
    "작업이 실행 중이라 대화를 지우지 않았습니다. 실행이 끝난 뒤 다시 지우세요.";
constexpr const char* deletionKeepsTasksNotice =
    "이 대화에는 실행 중이거나 종료를 확인하지 못한 작업이 있어 지우지 않았습니다.";

// The states in which a conversation's task may still be running or need the person.
bool keepsConversation(const std::string& state) {
    static const std::set<std::string, std::less<>> states{"running", "held", "interrupted", "interrupted_acknowledged",
                                                           "termination_unconfirmed"};
    return states.contains(state);
}

// Shows the conversation `id` (none: no selection) with its route and turns; saves nothing.
void showChatSession(TavrixStudioStore& store, const std::optional<std::string>& id) {
    store.conversations().setActiveChatSessionId(id);
    if (const auto session = store.conversations().activeChatSession())
        if (const auto route = Studio::modelRoute(session->modelRoute)) store.setCommittedRoute(*route);
    store.projectSelectedConversation();
}

} // namespace

void TavrixStudioStore::createNewChatSession(const std::optional<std::string>& title,
                                             const std::optional<StudioModelRoute>& model) {
    if (execution_.strategyRunID()) {
        setExecutionNotice(strategyRunningNotice);
        return;
    }
    if (execution_.pendingExecutionApproval()) execution_.cancelPendingExecutionApproval();
    conversations_.setSelectedSkillBinding(std::nullopt);
    const auto route = model.value_or(conversations_.activeModel());
    // Made, numbered and put before the conversations the saves before it leave: two clicks make
    // two conversations, each with its own number.
    history_.persistPlanned(
        [this, title, route] {
            auto conversation = conversations_.makeConversation(
                title.value_or(std::string(StudioConversations::untitledPrefix) + " #" +
                               std::to_string(conversations_.chatSessions().size() + 1)));
            conversation.modelRoute = std::string(Studio::rawValue(route));
            NativeStudioConversationState state;
            state.sessions.push_back(conversation);
            state.sessions.insert(state.sessions.end(), conversations_.chatSessions().begin(),
                                  conversations_.chatSessions().end());
            state.selectedSessionID = conversation.id;
            return StudioSessionHistory::Plan{nullptr, std::move(state)};
        },
        false,
        [this, route](bool saved) {
            if (!saved) return;
            setCommittedRoute(route);
            projectSavedTasks(std::nullopt);
        });
}

void TavrixStudioStore::selectChatSession(const std::string& id) {
    if (execution_.strategyRunID()) {
        setExecutionNotice(strategyRunningNotice);
        return;
    }
    if (std::none_of(conversations_.chatSessions().begin(), conversations_.chatSessions().end(),
                     [&](const auto& session) { return session.id == id; }))
        return;
    if (execution_.pendingExecutionApproval()) execution_.cancelPendingExecutionApproval();
    conversations_.setSelectedSkillBinding(std::nullopt);
    // The selection is shown from memory at once and recorded behind it, once the saves asked
    // before it landed; a selection asked while it waits takes its place (the last one wins). A
    // record that fails brings back the selection shown before, unless another was shown since.
    const auto shown = conversations_.activeChatSessionId();
    // The conversation's route is shown with it; the route preference, a file, is written once
    // the selection is recorded.
    conversations_.setActiveChatSessionId(id);
    if (const auto session = conversations_.activeChatSession())
        if (const auto route = Studio::modelRoute(session->modelRoute)) conversations_.assignRouteSuppressed(*route);
    // No task changed: the selected conversation's turns alone are built again.
    projectSelectedConversation();
    history_.persistSelection(id, [this, id, shown](bool saved) {
        if (conversations_.activeChatSessionId() != id) return;
        if (saved) {
            if (const auto session = conversations_.activeChatSession())
                if (const auto route = Studio::modelRoute(session->modelRoute)) setCommittedRoute(*route);
            return;
        }
        const bool stillListed =
            shown && std::any_of(conversations_.chatSessions().begin(), conversations_.chatSessions().end(),
                                 [&](const auto& session) { return session.id == *shown; });
        showChatSession(*this, stillListed ? shown : std::nullopt);
    });
}

void TavrixStudioStore::deleteChatSession(const std::string& id) {
    const auto target = std::find_if(conversations_.chatSessions().begin(), conversations_.chatSessions().end(),
                                     [&](const auto& session) { return session.id == id; });
    if (target == conversations_.chatSessions().end()) return;
    if (execution_.isExecuting()) {
        setExecutionNotice(deletionDuringRunNotice);
        return;
    }
    if (history_.isSavingSession()) {
        // What to remove is read from the saved list, which the running save is about to change.
        setExecutionNotice(deletionWaitsNotice);
        return;
    }
    const std::set<std::string> taskIDs(target->taskIds.begin(), target->taskIds.end());
    if (std::any_of(history_.savedTasks().begin(), history_.savedTasks().end(), [&](const auto& record) {
            return taskIDs.contains(record.id) && keepsConversation(record.state);
        })) {
        setExecutionNotice(deletionKeepsTasksNotice);
        return;
    }
    auto remaining = conversations_.chatSessions();
    remaining.erase(remaining.begin() + (target - conversations_.chatSessions().begin()));
    if (execution_.pendingExecutionApproval()) execution_.cancelPendingExecutionApproval();
    conversations_.setSelectedSkillBinding(std::nullopt);
    std::vector<NativeStudioTaskRecord> records;
    std::copy_if(history_.savedTasks().begin(), history_.savedTasks().end(), std::back_inserter(records),
                 [&](const auto& record) { return !taskIDs.contains(record.id); });
    auto selected = conversations_.activeChatSessionId();
    if (selected == id) selected = remaining.empty() ? std::nullopt : std::optional(remaining.back().id);
    history_.persistTasks(records, NativeStudioConversationState{remaining, selected}, false, [this](bool saved) {
        if (!saved) return;
        if (const auto session = conversations_.activeChatSession())
            if (const auto route = Studio::modelRoute(session->modelRoute)) setCommittedRoute(*route);
        projectSavedTasks(std::nullopt);
    });
}

void TavrixStudioStore::clearChat() {
    if (history_.isRestoringSession() || execution_.isExecuting()) return;
    turns_ = std::make_shared<const std::vector<StudioTurn>>();
    Q_EMIT turnsChanged();
    sessionFlows_.clear();
    flowSources_.clear();
    Q_EMIT sessionFlowsChanged();
    selectedSessionFlow_.reset();
    Q_EMIT selectedSessionFlowChanged();
}

} // namespace tavrix
