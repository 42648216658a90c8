#pragma once
// The Studio's conversations and its composer, on the GUI thread: the conversations as last saved
// or read and the selected one, the composer's draft and the drafts kept per conversation, the
// prompt another page hands over, the three fields of the structured composer, the skill attached
// to the next prompt, the route of the next prompt and why routes cannot run now. Plain state; it
// reads no file and needs no event loop. The saves that change the conversations are the session
// history's; this piece holds what they leave and what is shown.
//
// Every assignment emits the signal of the field it wrote, equal values included, after the write
// and before any rule that follows from it:
//   activeChatSessionId -> a new selection shows its own draft in the composer (the draft of no
//                          conversation is kept under "unbound"): composerDraft is written too
//   composerDraft       -> the text is kept as the draft of the selection
//   activeModel         -> the owner's `routeChanged` gets the route before it, unless the store
//                          itself set the route (assignRouteSuppressed)

#include "app/store/StudioTypes.hpp"
#include "runtime/skill/NativeSkillCatalog.hpp"
#include "runtime/studio/NativeStudioTaskRecord.hpp"

#include <QObject>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class StudioConversations : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* unboundDraftKey = "unbound";
    // The start of a conversation's title until its first prompt names it.
    static constexpr std::string_view untitledPrefix = "새 대화";

    enum class Field {
        chatSessions,
        activeChatSessionId,
        composerDraft,
        promptDraft,
        composerWhat,
        composerHow,
        composerWhy,
        selectedSkillBinding,
        activeModel,
        unavailableRoutes,
    };

    struct Hooks {
        // The route was changed by someone other than the store itself: the owner's rule, given
        // the route before it (absent: nothing follows).
        std::function<void(StudioModelRoute previous)> routeChanged;
    };

    explicit StudioConversations(Hooks hooks = {}) : hooks_(std::move(hooks)) {}

    // A short one-line title: control characters and runs of white space become one space, NFC,
    // at most `limit` characters and 1,024 UTF-8 bytes; "새 대화 세션" when nothing is left.
    [[nodiscard]] static std::string promptTitle(std::string_view text, std::size_t limit);

    [[nodiscard]] const std::vector<NativeStudioConversation>& chatSessions() const { return chatSessions_; }
    [[nodiscard]] const std::optional<std::string>& activeChatSessionId() const { return activeChatSessionId_; }
    [[nodiscard]] const std::string& composerDraft() const { return composerDraft_; }
    [[nodiscard]] const std::map<std::string, std::string>& sessionDrafts() const { return sessionDrafts_; }
    [[nodiscard]] const std::string& promptDraft() const { return promptDraft_; }
    [[nodiscard]] const std::string& composerWhat() const { return composerWhat_; }
    [[nodiscard]] const std::string& composerHow() const { return composerHow_; }
    [[nodiscard]] const std::string& composerWhy() const { return composerWhy_; }
    [[nodiscard]] const std::optional<NativeSkillCatalog::Selection>& selectedSkillBinding() const {
        return selectedSkillBinding_;
    }
    [[nodiscard]] StudioModelRoute activeModel() const { return activeModel_; }
    [[nodiscard]] const std::map<std::string, std::string>& unavailableRoutes() const { return unavailableRoutes_; }

    // The selected conversation: the first whose id is activeChatSessionId; none when nothing is
    // selected or the id names none.
    [[nodiscard]] std::optional<NativeStudioConversation> activeChatSession() const;
    // The conversations and the selection as they are shown now.
    [[nodiscard]] NativeStudioConversationState state() const { return {chatSessions_, activeChatSessionId_}; }
    // A new conversation of the route shown, made now, not listed.
    [[nodiscard]] NativeStudioConversation makeConversation(std::string title) const;
    // The conversations with `taskID` bound to the selected one (or to a new one made for the
    // prompt, titled after it), which is then the selection; nothing is written.
    [[nodiscard]] NativeStudioConversationState candidate(const std::string& taskID, const std::string& prompt) const;

    // Plain writes, except the rules above.
    void setChatSessions(std::vector<NativeStudioConversation> sessions);
    void setActiveChatSessionId(std::optional<std::string> id);
    void setComposerDraft(std::string draft);
    void setPromptDraft(std::string draft);
    void setComposerWhat(std::string text);
    void setComposerHow(std::string text);
    void setComposerWhy(std::string text);
    void setSelectedSkillBinding(std::optional<NativeSkillCatalog::Selection> selection);
    void setActiveModel(StudioModelRoute route);
    // The store's own write of the route: shown, without the owner's rule; nothing is told when it
    // is the route shown already (a switch between conversations of one route).
    void assignRouteSuppressed(StudioModelRoute route);
    // The routes that cannot run now and why, by raw value.
    void setUnavailableRoutes(std::map<std::string, std::string> reasons);

    // A prompt that was not sent goes back as the draft of the conversation it was sent from (none:
    // the draft of no conversation), when that draft is empty, shown or not.
    void putBackDraft(const std::optional<std::string>& conversation, const std::string& prompt);
    // Shows these conversations (a restoration's, or those a run is shown in before its save): the
    // list, then the selection. Text typed while none was selected stays in the composer: it
    // becomes the draft of the conversation shown when that has none of its own.
    void show(const NativeStudioConversationState& state);
    // Shows the conversations a save wrote; with `adoptingUnboundDraft`, a selection new to the list
    // takes the draft of no conversation (or the composer's text when none is kept).
    void showSaved(const NativeStudioConversationState& stored, bool adoptingUnboundDraft);
    // The selected conversation's stored route is shown (the store's own write).
    void followSelectedRoute();

  Q_SIGNALS:
    void chatSessionsChanged();
    void activeChatSessionIdChanged();
    void composerDraftChanged();
    void promptDraftChanged();
    void composerWhatChanged();
    void composerHowChanged();
    void composerWhyChanged();
    void selectedSkillBindingChanged();
    void activeModelChanged();
    void unavailableRoutesChanged();

  private:
    // Emits the field's signal.
    void changed(Field field);

    Hooks hooks_;
    std::vector<NativeStudioConversation> chatSessions_;
    std::optional<std::string> activeChatSessionId_;
    std::string composerDraft_;
    std::map<std::string, std::string> sessionDrafts_;
    std::string promptDraft_;
    std::string composerWhat_;
    std::string composerHow_;
    std::string composerWhy_;
    std::optional<NativeSkillCatalog::Selection> selectedSkillBinding_;
    StudioModelRoute activeModel_ = StudioModelRoute::autoRoute;
    // True while the store itself writes the route.
    bool suppressRoutePreferenceWrite_ = false;
    std::map<std::string, std::string> unavailableRoutes_;
};

} // namespace tavrix
