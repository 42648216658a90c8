#pragma once
// The saved conversations the Studio benches start from: "session-a" and "session-b" (routed to
// codex), the given tasks placed in them alternately, "session-a" selected.

#include "foundation/Clock.hpp"
#include "studio/NativeStudioSessionStore.hpp"

#include <cstddef>
#include <vector>

namespace tavrix::bench {

inline NativeStudioConversationState twoConversations(const std::vector<NativeStudioTaskRecord>& tasks) {
    NativeStudioConversationState conversations;
    for (const auto* id : {"session-a", "session-b"}) {
        NativeStudioConversation conversation;
        conversation.id = id;
        conversation.title = id;
        conversation.modelRoute = "codex";
        conversation.createdAt = fromSecondsSinceReferenceDate(800'000'000);
        conversation.updatedAt = conversation.createdAt;
        conversations.sessions.push_back(conversation);
    }
    for (std::size_t index = 0; index < tasks.size(); ++index)
        conversations.sessions[index % 2].taskIds.push_back(tasks[index].id);
    conversations.selectedSessionID = "session-a";
    return conversations;
}

} // namespace tavrix::bench
