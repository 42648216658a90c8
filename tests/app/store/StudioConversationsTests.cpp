// The Studio's conversations as a plain object: which fields each step writes and in what order,
// the route's rule handed to the owner except for the store's own writes, the drafts kept per
// conversation, a prompt put back where it was typed, text typed during a restoration or before
// the first save staying with the conversation it lands in, and a task bound to its conversation.
#include "app/store/StudioConversations.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix::StudioConversationsTests {
namespace {

using Field = StudioConversations::Field;
using Fields = std::vector<Field>;
using Signal = void (StudioConversations::*)();

// Each field's signal.
const std::vector<std::pair<Field, Signal>> fieldSignals{
    {Field::chatSessions, &StudioConversations::chatSessionsChanged},
    {Field::activeChatSessionId, &StudioConversations::activeChatSessionIdChanged},
    {Field::composerDraft, &StudioConversations::composerDraftChanged},
    {Field::promptDraft, &StudioConversations::promptDraftChanged},
    {Field::composerWhat, &StudioConversations::composerWhatChanged},
    {Field::composerHow, &StudioConversations::composerHowChanged},
    {Field::composerWhy, &StudioConversations::composerWhyChanged},
    {Field::selectedSkillBinding, &StudioConversations::selectedSkillBindingChanged},
    {Field::activeModel, &StudioConversations::activeModelChanged},
    {Field::unavailableRoutes, &StudioConversations::unavailableRoutesChanged},
};

NativeStudioConversation conversation(const std::string& id, const std::string& route = "codex") {
    NativeStudioConversation made;
    made.id = id;
    made.title = "conversation " + id;
    made.modelRoute = route;
    return made;
}

// Conversations whose owner records the writes (the fields' signals) and the routes its rule was
// told of.
struct Owner {
    Owner() {
        for (const auto& [field, signal] : fieldSignals)
            QObject::connect(&conversations, signal, [this, field = field] { writes.push_back(field); });
    }

    Fields writes;
    std::vector<StudioModelRoute> ruleToldOf;
    StudioConversations conversations{StudioConversations::Hooks{
        .routeChanged = [this](StudioModelRoute previous) { ruleToldOf.push_back(previous); },
    }};
};

// Each step from fresh conversations with "a" and "b" listed writes exactly these fields, in this
// order, and tells the owner's rule of the route before it only for a write that is not the
// store's own.
TEST(StudioConversationsStateTest, StepsWriteTheirFieldsInOrder) {
    struct Case {
        std::string name;
        std::function<void(StudioConversations&)> step;
        Fields writes;
        std::vector<StudioModelRoute> ruleToldOf{};
    };
    const std::vector<Case> cases{
        {"a selection",
         [](auto& c) { c.setActiveChatSessionId("a"); },
         {Field::activeChatSessionId, Field::composerDraft}},
        {"the selection it has", [](auto& c) { c.setActiveChatSessionId(std::nullopt); }, {Field::activeChatSessionId}},
        {"a draft", [](auto& c) { c.setComposerDraft("typed"); }, {Field::composerDraft}},
        {"the person's route",
         [](auto& c) { c.setActiveModel(StudioModelRoute::claude); },
         {Field::activeModel},
         {StudioModelRoute::autoRoute}},
        {"the store's route", [](auto& c) { c.assignRouteSuppressed(StudioModelRoute::claude); }, {Field::activeModel}},
        {"the store's route, shown already", [](auto& c) { c.assignRouteSuppressed(StudioModelRoute::autoRoute); }, {}},
        {"the selected conversation's route",
         [](auto& c) {
             c.setActiveChatSessionId("b");
             c.followSelectedRoute();
         },
         {Field::activeChatSessionId, Field::composerDraft, Field::activeModel}},
        {"a restoration",
         [](auto& c) {
             c.show({{conversation("a")}, "a"});
         },
         {Field::chatSessions, Field::activeChatSessionId, Field::composerDraft}},
        {"a save",
         [](auto& c) {
             c.showSaved({{conversation("a"), conversation("b")}, std::nullopt}, true);
         },
         {Field::chatSessions, Field::activeChatSessionId}},
        {"a prompt put back", [](auto& c) { c.putBackDraft(std::nullopt, "prompt"); }, {Field::composerDraft}},
        {"a prompt put back for another conversation", [](auto& c) { c.putBackDraft("a", "prompt"); }, {}},
        {"a candidate", [](auto& c) { (void)c.candidate("task-1", "prompt"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        owner.conversations.setChatSessions({conversation("a"), conversation("b", "gemini")});
        owner.writes.clear();
        c.step(owner.conversations);
        EXPECT_EQ(owner.writes, c.writes);
        EXPECT_EQ(owner.ruleToldOf, c.ruleToldOf);
    }
}

// The composer shows the draft of the conversation selected; the draft of no conversation is
// kept too and comes back when nothing is selected again.
TEST(StudioConversationsStateTest, DraftsFollowTheSelection) {
    StudioConversations conversations;
    conversations.setChatSessions({conversation("a"), conversation("b")});
    conversations.setComposerDraft("unbound text");
    conversations.setActiveChatSessionId("a");
    EXPECT_EQ(conversations.composerDraft(), "");
    conversations.setComposerDraft("for a");
    conversations.setActiveChatSessionId("b");
    EXPECT_EQ(conversations.composerDraft(), "");
    conversations.setActiveChatSessionId("a");
    EXPECT_EQ(conversations.composerDraft(), "for a");
    conversations.setActiveChatSessionId(std::nullopt);
    EXPECT_EQ(conversations.composerDraft(), "unbound text");
    EXPECT_EQ(
        conversations.sessionDrafts(),
        (std::map<std::string, std::string>{{"a", "for a"}, {StudioConversations::unboundDraftKey, "unbound text"}}));
}

// A prompt that was not sent goes back to an empty composer still showing its conversation, never
// over text typed since; sent from another conversation, it waits as that one's empty draft.
TEST(StudioConversationsStateTest, APromptGoesBackWhereItWasTyped) {
    StudioConversations conversations;
    conversations.setChatSessions({conversation("a"), conversation("b")});
    conversations.setActiveChatSessionId("a");
    conversations.putBackDraft("a", "first");
    EXPECT_EQ(conversations.composerDraft(), "first");
    conversations.putBackDraft("a", "second");
    EXPECT_EQ(conversations.composerDraft(), "first");
    conversations.putBackDraft("b", "for b");
    EXPECT_EQ(conversations.composerDraft(), "first");
    conversations.setActiveChatSessionId("b");
    EXPECT_EQ(conversations.composerDraft(), "for b");
}

// Text typed while nothing was selected stays in the composer when the restored or first saved
// conversation is shown: it becomes that conversation's draft, unless a restored one has its own.
TEST(StudioConversationsStateTest, TextTypedBeforeASelectionStaysWithIt) {
    {
        SCOPED_TRACE("restored, no draft of its own");
        StudioConversations conversations;
        conversations.setComposerDraft("typed while reading");
        conversations.show({{conversation("a")}, "a"});
        EXPECT_EQ(conversations.composerDraft(), "typed while reading");
        EXPECT_FALSE(conversations.sessionDrafts().contains(StudioConversations::unboundDraftKey));
    }
    {
        SCOPED_TRACE("restored, a draft of its own");
        StudioConversations conversations;
        conversations.setChatSessions({conversation("a")});
        conversations.setActiveChatSessionId("a");
        conversations.setComposerDraft("its own");
        conversations.setActiveChatSessionId(std::nullopt);
        conversations.setComposerDraft("typed while reading");
        conversations.show({{conversation("a")}, "a"});
        EXPECT_EQ(conversations.composerDraft(), "its own");
    }
    {
        SCOPED_TRACE("the first save of a new conversation");
        StudioConversations conversations;
        conversations.setComposerDraft("typed first");
        conversations.showSaved({{conversation("new")}, "new"}, true);
        EXPECT_EQ(conversations.composerDraft(), "typed first");
        EXPECT_EQ(conversations.activeChatSessionId(), "new");
    }
    {
        SCOPED_TRACE("a save that adopts nothing");
        StudioConversations conversations;
        conversations.setComposerDraft("typed first");
        conversations.showSaved({{conversation("new")}, "new"}, false);
        EXPECT_EQ(conversations.composerDraft(), "");
    }
}

// A task is bound to the selected conversation, or to a new one titled after its prompt, which is
// then the selection; the route shown is the conversation's; nothing is written.
TEST(StudioConversationsStateTest, ACandidateBindsTheTaskToItsConversation) {
    StudioConversations conversations;
    conversations.assignRouteSuppressed(StudioModelRoute::claude);
    const auto fresh = conversations.candidate("task-1", "  Explain   the build ");
    ASSERT_EQ(fresh.sessions.size(), 1u);
    EXPECT_EQ(fresh.sessions[0].title, "Explain the build");
    EXPECT_EQ(fresh.sessions[0].taskIds, (std::vector<std::string>{"task-1"}));
    EXPECT_EQ(fresh.sessions[0].modelRoute, "claude");
    EXPECT_EQ(fresh.selectedSessionID, fresh.sessions[0].id);
    EXPECT_TRUE(conversations.chatSessions().empty());

    auto untitled = conversation("a");
    untitled.title = std::string(StudioConversations::untitledPrefix) + " #1";
    conversations.setChatSessions({untitled, conversation("b")});
    conversations.setActiveChatSessionId("a");
    const auto bound = conversations.candidate("task-2", "Name it");
    ASSERT_EQ(bound.sessions.size(), 2u);
    EXPECT_EQ(bound.sessions[0].title, "Name it");
    EXPECT_EQ(bound.sessions[0].taskIds, (std::vector<std::string>{"task-2"}));
    EXPECT_EQ(bound.sessions[0].modelRoute, "claude");
    EXPECT_EQ(bound.selectedSessionID, "a");
    EXPECT_TRUE(conversations.chatSessions()[0].taskIds.empty());
}

} // namespace
} // namespace tavrix::StudioConversationsTests
