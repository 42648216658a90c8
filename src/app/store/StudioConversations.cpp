/*
 * Keeps the conversation list, the selection, the composer's text and the next prompt's route, and
 * tells the window of each write through one Qt signal per field. Setters store first and then
 * emit, so a directly connected slot reads the new value. Drafts live in a map keyed by
 * conversation id, and changing the selection loads the composer from that map, so code that moves
 * a draft between conversations must do so before it sets the selection. New states for a prompt
 * are built as copies and take effect only when handed back through show or showSaved.
 */
#include "app/store/StudioConversations.hpp"

#include "runtime/foundation/GraphemePrefix.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/Uuid.hpp"

#include <algorithm>
#include <chrono>

namespace tavrix {

namespace {

// Begins with untitledPrefix, so a conversation that got this title is still renamed by the next
// prompt that candidate binds to it.
constexpr const char* untitledTitle = "새 대화 세션";
// A separate bound from the character limit, because one visible character can carry a long run of
// combining marks.
constexpr std::size_t maximumTitleBytes = 1'024;

// The hyphens are dropped from the UUID, which leaves "session_" and 32 hex digits.
std::string newConversationID() {
    auto text = Uuid::random().uppercaseString();
    std::erase(text, '-');
    return "session_" + text;
}

} // namespace

std::string StudioConversations::promptTitle(std::string_view text, std::size_t limit) {
    // Text that does not decode gives the untitled title rather than a partial one.
    const auto scalars = unicode::decode(text);
    if (!scalars) return untitledTitle;
    // A control or format character stands for a space; runs of white space become one space,
    // none at either end.
    std::u32string collapsed;
    // A gap is only remembered here and written before the next visible scalar, so leading and
    // trailing space never reaches the result: "  a\n\tb " becomes "a b".
    bool gap = false;
    for (const char32_t scalar : *scalars) {
        if (unicode::isControlOrFormat(scalar) || unicode::isWhiteSpaceOrNewline(scalar)) {
            gap = true;
            continue;
        }
        if (gap && !collapsed.empty()) collapsed += U' ';
        gap = false;
        collapsed += scalar;
    }
    // Composed before counting, so the limits apply to the form that is stored; if normalization
    // gives nothing, the collapsed text is used as it is.
    const auto composed = unicode::nfc(unicode::encode(collapsed)).value_or(unicode::encode(collapsed));
    // Whole characters only: the longest prefix of at most `limit` characters within the byte bound.
    std::string title;
    // Grows the prefix by one character a step and keeps the last that fits. An unchanged size
    // means the text has run out: "abc" with limit 24 stops at count 4. A limit of 0, or a first
    // character over the byte bound, leaves the title empty and so gives the untitled one.
    for (std::size_t count = 1; count <= limit; ++count) {
        auto prefix = unicode::graphemePrefix(composed, count);
        if (prefix.size() > maximumTitleBytes || prefix.size() == title.size()) break;
        title = std::move(prefix);
    }
    return title.empty() ? untitledTitle : title;
}

void StudioConversations::changed(Field field) {
    switch (field) {
    case Field::chatSessions:
        Q_EMIT chatSessionsChanged();
        break;
    case Field::activeChatSessionId:
        Q_EMIT activeChatSessionIdChanged();
        break;
    case Field::composerDraft:
        Q_EMIT composerDraftChanged();
        break;
    case Field::promptDraft:
        Q_EMIT promptDraftChanged();
        break;
    case Field::composerWhat:
        Q_EMIT composerWhatChanged();
        break;
    case Field::composerHow:
        Q_EMIT composerHowChanged();
        break;
    case Field::composerWhy:
        Q_EMIT composerWhyChanged();
        break;
    case Field::selectedSkillBinding:
        Q_EMIT selectedSkillBindingChanged();
        break;
    case Field::activeModel:
        Q_EMIT activeModelChanged();
        break;
    case Field::unavailableRoutes:
        Q_EMIT unavailableRoutesChanged();
        break;
    }
}

// --- what is shown ------------------------------------------------------------------------------

std::optional<NativeStudioConversation> StudioConversations::activeChatSession() const {
    if (!activeChatSessionId_) return std::nullopt;
    for (const auto& session : chatSessions_)
        if (session.id == *activeChatSessionId_) return session;
    return std::nullopt;
}

NativeStudioConversation StudioConversations::makeConversation(std::string title) const {
    NativeStudioConversation conversation;
    conversation.id = newConversationID();
    conversation.title = std::move(title);
    conversation.modelRoute = std::string(Studio::rawValue(activeModel_));
    conversation.createdAt = std::chrono::system_clock::now();
    // Copied rather than read from the clock again, so a new conversation has equal times.
    conversation.updatedAt = conversation.createdAt;
    return conversation;
}

NativeStudioConversationState StudioConversations::candidate(const std::string& taskID,
                                                             const std::string& prompt) const {
    // All edits below go to this copy; the shown list and selection stay as they are if the
    // caller's save fails.
    NativeStudioConversationState state = this->state();
    auto target = state.sessions.end();
    if (activeChatSessionId_)
        target = std::find_if(state.sessions.begin(), state.sessions.end(),
                              [&](const auto& session) { return session.id == *activeChatSessionId_; });
    // Reached with nothing selected and also when the selected id is no longer in the list.
    if (target == state.sessions.end()) {
        state.sessions.push_back(makeConversation(promptTitle(prompt, 24)));
        // Taken again after push_back, which may have moved the elements and invalidated the old
        // iterator.
        target = state.sessions.end() - 1;
    }
    target->taskIds.push_back(taskID);
    target->updatedAt = std::chrono::system_clock::now();
    target->modelRoute = std::string(Studio::rawValue(activeModel_));
    // Also applies to a conversation just made above: a title from a blank prompt, or from one
    // that itself starts with the prefix, is derived again with the limit of 20 instead of 24.
    if (target->title.starts_with(untitledPrefix)) target->title = promptTitle(prompt, 20);
    state.selectedSessionID = target->id;
    return state;
}

// --- plain published fields ---------------------------------------------------------------------

void StudioConversations::setChatSessions(std::vector<NativeStudioConversation> sessions) {
    chatSessions_ = std::move(sessions);
    changed(Field::chatSessions);
}

void StudioConversations::setActiveChatSessionId(std::optional<std::string> id) {
    // Compared before the id is moved away. Setting the same selection again still emits its
    // signal but leaves the composer's text alone.
    const bool moved = id != activeChatSessionId_;
    activeChatSessionId_ = std::move(id);
    changed(Field::activeChatSessionId);
    if (!moved) return;
    // The composer shows the selected conversation's own draft.
    const auto found = sessionDrafts_.find(activeChatSessionId_.value_or(unboundDraftKey));
    // Written directly, not through setComposerDraft, so merely selecting a conversation adds no
    // empty entry to the map. The text of the conversation left behind is already there, kept by
    // setComposerDraft as it was typed.
    composerDraft_ = found == sessionDrafts_.end() ? std::string() : found->second;
    changed(Field::composerDraft);
}

void StudioConversations::setComposerDraft(std::string draft) {
    composerDraft_ = std::move(draft);
    changed(Field::composerDraft);
    sessionDrafts_[activeChatSessionId_.value_or(unboundDraftKey)] = composerDraft_;
}

void StudioConversations::setPromptDraft(std::string draft) {
    promptDraft_ = std::move(draft);
    changed(Field::promptDraft);
}
void StudioConversations::setComposerWhat(std::string text) {
    composerWhat_ = std::move(text);
    changed(Field::composerWhat);
}
void StudioConversations::setComposerHow(std::string text) {
    composerHow_ = std::move(text);
    changed(Field::composerHow);
}
void StudioConversations::setComposerWhy(std::string text) {
    composerWhy_ = std::move(text);
    changed(Field::composerWhy);
}
void StudioConversations::setSelectedSkillBinding(std::optional<NativeSkillCatalog::Selection> selection) {
    selectedSkillBinding_ = std::move(selection);
    changed(Field::selectedSkillBinding);
}

void StudioConversations::setActiveModel(StudioModelRoute route) {
    // Read before the write, since the hook needs the route that was replaced.
    const auto previous = activeModel_;
    activeModel_ = route;
    changed(Field::activeModel);
    if (!suppressRoutePreferenceWrite_ && hooks_.routeChanged) hooks_.routeChanged(previous);
}

void StudioConversations::assignRouteSuppressed(StudioModelRoute route) {
    if (route == activeModel_) return;
    // The flag spans the whole call, signal included, so a route set by a directly connected slot
    // meanwhile skips the hook too.
    suppressRoutePreferenceWrite_ = true;
    setActiveModel(route);
    suppressRoutePreferenceWrite_ = false;
}

void StudioConversations::setUnavailableRoutes(std::map<std::string, std::string> reasons) {
    unavailableRoutes_ = std::move(reasons);
    changed(Field::unavailableRoutes);
}

// --- drafts and what the saves leave ------------------------------------------------------------

void StudioConversations::putBackDraft(const std::optional<std::string>& conversation, const std::string& prompt) {
    // Two absent ids compare equal, so a prompt sent with no conversation returns to the composer
    // if still none is selected.
    if (conversation == activeChatSessionId_) {
        if (unicode::isBlank(composerDraft_)) setComposerDraft(prompt);
        return;
    }
    // Another conversation is shown now: the prompt waits in its own, shown when it is selected.
    auto& draft = sessionDrafts_[conversation.value_or(unboundDraftKey)];
    // No signal here, as this draft is not on screen; text already waiting there wins over the
    // returned prompt.
    if (unicode::isBlank(draft)) draft = prompt;
}

void StudioConversations::show(const NativeStudioConversationState& state) {
    setChatSessions(state.sessions);
    // The draft must move before the selection is set below, which fills the composer from the
    // map. With "hi" kept as unbound and a selected conversation without a draft, "hi" moves to
    // its id and the composer still shows it.
    if (state.selectedSessionID && !activeChatSessionId_) {
        const auto unbound = sessionDrafts_.find(unboundDraftKey);
        const auto own = sessionDrafts_.find(*state.selectedSessionID);
        if (unbound != sessionDrafts_.end() && !unicode::isBlank(unbound->second) &&
            (own == sessionDrafts_.end() || unicode::isBlank(own->second))) {
            sessionDrafts_[*state.selectedSessionID] = unbound->second;
            sessionDrafts_.erase(unboundDraftKey);
        }
    }
    setActiveChatSessionId(state.selectedSessionID);
}

void StudioConversations::showSaved(const NativeStudioConversationState& stored, bool adoptingUnboundDraft) {
    // Tested against the old list, so this has to precede setChatSessions; afterwards the new
    // conversation would always be found and its draft never adopted.
    if (adoptingUnboundDraft && !activeChatSessionId_ && stored.selectedSessionID &&
        std::none_of(chatSessions_.begin(), chatSessions_.end(),
                     [&](const auto& session) { return session.id == *stored.selectedSessionID; })) {
        std::string draft = composerDraft_;
        if (const auto unbound = sessionDrafts_.find(unboundDraftKey); unbound != sessionDrafts_.end()) {
            draft = unbound->second;
            sessionDrafts_.erase(unbound);
        }
        // Unlike show, this replaces whatever draft the id had, and an empty text is carried over
        // as well.
        sessionDrafts_[*stored.selectedSessionID] = std::move(draft);
    }
    setChatSessions(stored.sessions);
    setActiveChatSessionId(stored.selectedSessionID);
}

void StudioConversations::followSelectedRoute() {
    // With no selected conversation, or a stored route text that names no known route, the current
    // route stays.
    if (const auto session = activeChatSession())
        if (const auto route = Studio::modelRoute(session->modelRoute)) assignRouteSuppressed(*route);
}

} // namespace tavrix
