// Conversations: creating, selecting, deleting and clearing, and the binding of a new task to
// a conversation. A new conversation or a deletion is a save of the whole session on a worker;
// the published conversations change only when that save succeeds. A selection is shown at once
// and recorded behind it beside the list (no task is written), the last one asked winning. A
// change asked while another save is under way is queued and made to what that save leaves; a
// deletion is refused with a sentence then, and every change during a strategy run too.
#include "app/store/TavrixStudioStore.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <algorithm>
#include <set>

namespace tavrix {
namespace {

constexpr std::string_view untitledPrefix = "새 대화";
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

std::string newConversationID() {
    auto text = Uuid::random().uppercaseString();
    std::erase(text, '-');
    return "session_" + text;
}

// Shows the conversation `id` (none: no selection) with its route and turns; saves nothing.
void showChatSession(TavrixStudioStore& store, const std::optional<std::string>& id) {
    store.setActiveChatSessionId(id);
    if (const auto session = store.activeChatSession())
        if (const auto route = Studio::modelRoute(session->modelRoute)) store.setCommittedRoute(*route);
    store.projectSelectedConversation();
}

} // namespace

NativeStudioConversationState TavrixStudioStore::currentConversationState() const {
    return NativeStudioConversationState{chatSessions_, activeChatSessionId_};
}

std::optional<NativeStudioConversation> TavrixStudioStore::activeChatSession() const {
    if (!activeChatSessionId_) return std::nullopt;
    for (const auto& session : chatSessions_)
        if (session.id == *activeChatSessionId_) return session;
    return std::nullopt;
}

NativeStudioConversation TavrixStudioStore::makeConversation(std::string title) const {
    NativeStudioConversation conversation;
    conversation.id = newConversationID();
    conversation.title = std::move(title);
    conversation.modelRoute = std::string(Studio::rawValue(activeModel_));
    conversation.createdAt = std::chrono::system_clock::now();
    conversation.updatedAt = conversation.createdAt;
    return conversation;
}

void TavrixStudioStore::createNewChatSession(const std::optional<std::string>& title,
                                             const std::optional<StudioModelRoute>& model) {
    if (strategyRunID()) {
        setExecutionNotice(strategyRunningNotice);
        return;
    }
    if (pendingExecutionApproval()) cancelPendingExecutionApproval();
    setSelectedSkillBinding(std::nullopt);
    const auto route = model.value_or(activeModel_);
    // Made, numbered and put before the conversations the saves before it leave: two clicks make
    // two conversations, each with its own number.
    history_.persistPlanned(
        [this, title, route] {
            auto conversation = makeConversation(
                title.value_or(std::string(untitledPrefix) + " #" + std::to_string(chatSessions_.size() + 1)));
            conversation.modelRoute = std::string(Studio::rawValue(route));
            NativeStudioConversationState state;
            state.sessions.push_back(conversation);
            state.sessions.insert(state.sessions.end(), chatSessions_.begin(), chatSessions_.end());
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
    if (strategyRunID()) {
        setExecutionNotice(strategyRunningNotice);
        return;
    }
    if (std::none_of(chatSessions_.begin(), chatSessions_.end(), [&](const auto& session) { return session.id == id; }))
        return;
    if (pendingExecutionApproval()) cancelPendingExecutionApproval();
    setSelectedSkillBinding(std::nullopt);
    // The selection is shown from memory at once and recorded behind it, once the saves asked
    // before it landed; a selection asked while it waits takes its place (the last one wins). A
    // record that fails brings back the selection shown before, unless another was shown since.
    const auto shown = activeChatSessionId_;
    // The conversation's route is shown with it; the route preference, a file, is written once
    // the selection is recorded.
    setActiveChatSessionId(id);
    if (const auto session = activeChatSession())
        if (const auto route = Studio::modelRoute(session->modelRoute)) assignRouteSuppressed(*route);
    // No task changed: the selected conversation's turns alone are built again.
    projectSelectedConversation();
    history_.persistSelection(id, [this, id, shown](bool saved) {
        if (activeChatSessionId_ != id) return;
        if (saved) {
            if (const auto session = activeChatSession())
                if (const auto route = Studio::modelRoute(session->modelRoute)) setCommittedRoute(*route);
            return;
        }
        const bool stillListed = shown && std::any_of(chatSessions_.begin(), chatSessions_.end(),
                                                      [&](const auto& session) { return session.id == *shown; });
        showChatSession(*this, stillListed ? shown : std::nullopt);
    });
}

void TavrixStudioStore::deleteChatSession(const std::string& id) {
    const auto target =
        std::find_if(chatSessions_.begin(), chatSessions_.end(), [&](const auto& session) { return session.id == id; });
    if (target == chatSessions_.end()) return;
    if (isExecuting()) {
        setExecutionNotice(deletionDuringRunNotice);
        return;
    }
    if (isSavingSession()) {
        // What to remove is read from the saved list, which the running save is about to change.
        setExecutionNotice(deletionWaitsNotice);
        return;
    }
    const std::set<std::string> taskIDs(target->taskIds.begin(), target->taskIds.end());
    if (std::any_of(savedTasks().begin(), savedTasks().end(), [&](const auto& record) {
            return taskIDs.contains(record.id) && keepsConversation(record.state);
        })) {
        setExecutionNotice(deletionKeepsTasksNotice);
        return;
    }
    auto remaining = chatSessions_;
    remaining.erase(remaining.begin() + (target - chatSessions_.begin()));
    if (pendingExecutionApproval()) cancelPendingExecutionApproval();
    setSelectedSkillBinding(std::nullopt);
    std::vector<NativeStudioTaskRecord> records;
    std::copy_if(savedTasks().begin(), savedTasks().end(), std::back_inserter(records),
                 [&](const auto& record) { return !taskIDs.contains(record.id); });
    auto selected = activeChatSessionId_;
    if (selected == id) selected = remaining.empty() ? std::nullopt : std::optional(remaining.back().id);
    persistTasks(records, NativeStudioConversationState{remaining, selected}, false, [this](bool saved) {
        if (!saved) return;
        if (const auto session = activeChatSession())
            if (const auto route = Studio::modelRoute(session->modelRoute)) setCommittedRoute(*route);
        projectSavedTasks(std::nullopt);
    });
}

void TavrixStudioStore::clearChat() {
    if (isRestoringSession() || isExecuting()) return;
    turns_ = std::make_shared<const std::vector<StudioTurn>>();
    Q_EMIT turnsChanged();
    sessionFlows_.clear();
    flowSources_.clear();
    Q_EMIT sessionFlowsChanged();
    selectedSessionFlow_.reset();
    Q_EMIT selectedSessionFlowChanged();
}

NativeStudioConversationState TavrixStudioStore::conversationCandidate(const std::string& taskID,
                                                                       const std::string& prompt) const {
    NativeStudioConversationState state{chatSessions_, activeChatSessionId_};
    auto target = state.sessions.end();
    if (activeChatSessionId_)
        target = std::find_if(state.sessions.begin(), state.sessions.end(),
                              [&](const auto& session) { return session.id == *activeChatSessionId_; });
    if (target == state.sessions.end()) {
        state.sessions.push_back(makeConversation(promptTitle(prompt, 24)));
        target = state.sessions.end() - 1;
    }
    target->taskIds.push_back(taskID);
    target->updatedAt = std::chrono::system_clock::now();
    target->modelRoute = std::string(Studio::rawValue(activeModel_));
    if (target->title.starts_with(untitledPrefix)) target->title = promptTitle(prompt, 20);
    state.selectedSessionID = target->id;
    return state;
}

} // namespace tavrix
