#pragma once
// The token usage of one Studio conversation, added up from a session snapshot: how many of
// the tasks it lists were measured, said their usage was unavailable, or reported nothing (ids
// that name no stored record included), the complete totals of the measured counts, and the
// distinct outside session ids the counts came from.
//
// A total is present only when every measured usage of the conversation reports that count
// and the sum stays within signed 64 bits; a partial total is never given. Computed on demand
// from values already read; never stored, nothing throws.
//
// JSON form: one object keyed by the field names; "inputTokens", "outputTokens" and
// "reasoningTokens" are left out when absent. Decoding requires the other six keys.

#include "runtime/studio/NativeStudioTaskRecord.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

struct NativeStudioSessionTokenUsageSummary {
    std::string sessionID;
    std::int64_t taskCount = 0;
    std::int64_t measuredTaskCount = 0;
    std::int64_t usageUnavailableTaskCount = 0;
    std::int64_t unreportedTaskCount = 0;
    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> outputTokens;
    std::optional<std::int64_t> reasoningTokens;
    std::vector<std::string> sourceSessionIDs; // distinct, ascending

    // One summary per conversation, in the snapshot's order; empty without conversations.
    [[nodiscard]] static std::vector<NativeStudioSessionTokenUsageSummary>
    make(const NativeStudioSessionSnapshot& snapshot);

    // Every listed task measured, none unavailable or unreported, and non-negative input and
    // output totals known; reasoning tokens play no part.
    [[nodiscard]] bool hasCompleteRecordedTaskTokenCounts() const noexcept;

    [[nodiscard]] nlohmann::json toJSON() const;
    // Nothing when a required key is missing or a value has the wrong type.
    [[nodiscard]] static std::optional<NativeStudioSessionTokenUsageSummary> fromJSON(const nlohmann::json& object);

    friend bool operator==(const NativeStudioSessionTokenUsageSummary&,
                           const NativeStudioSessionTokenUsageSummary&) = default;
};

} // namespace tavrix
