#pragma once
// What the Studio window benches start from and time with: a saved task of a long prompt and
// answer, the two conversations the tasks are placed in, and the calling thread's CPU clock.

#include "runtime/foundation/Clock.hpp"
#include "runtime/studio/NativeStudioSessionStore.hpp"

#include <chrono>
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace tavrix::bench {

// Saved task `index`: a finished run of codex (even) or claude (odd), 1.5 s long.
inline NativeStudioTaskRecord savedTask(int index) {
    NativeStudioTaskRecord record;
    record.id = "task-" + std::to_string(index);
    record.prompt =
        "Review src/runtime/studio/NativeStudioSessionStore.cpp and list what could fail #" + std::to_string(index);
    record.provider = index % 2 == 0 ? "codex" : "claude";
    record.state = "succeeded";
    record.startedAt = fromSecondsSinceReferenceDate(800'000'000.25 + index);
    record.updatedAt = record.startedAt + std::chrono::milliseconds(1500);
    record.response = std::string(600, 'r') + " 답변 " + std::to_string(index);
    return record;
}

// The conversations "session-a" and "session-b" (routed to codex), the given tasks placed in them
// alternately, "session-a" selected.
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

// The CPU time the calling thread has used, in seconds.
inline double threadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace tavrix::bench
