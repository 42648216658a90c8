#pragma once
// How many tokens one Studio task's model call used, or an explicit statement that no count
// is available. JSON form: one object keyed by the field names, enumerations as their raw
// strings, absent optionals left out; "measuredAt" as seconds since 2001-01-01T00:00:00Z
// (the Studio session file's form). Decoding requires "state", "source" and "measuredAt" and
// checks nothing further; isWellFormed() holds the rules the session store enforces.

#include "runtime/foundation/Clock.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

enum class NativeStudioTokenUsageState { measured, usageUnavailable };
enum class NativeStudioTokenUsageSource { localRuntimeResponse, hostAdapterResponse, localSessionLog, unavailable };

[[nodiscard]] std::string_view rawValue(NativeStudioTokenUsageState state) noexcept;
[[nodiscard]] std::string_view rawValue(NativeStudioTokenUsageSource source) noexcept;

struct NativeStudioTokenUsage {
    NativeStudioTokenUsageState state = NativeStudioTokenUsageState::usageUnavailable;
    NativeStudioTokenUsageSource source = NativeStudioTokenUsageSource::unavailable;
    std::optional<std::string> sourceSessionID;
    std::optional<std::string> evidenceSHA256;
    std::optional<std::int64_t> inputTokens;
    std::optional<std::int64_t> outputTokens;
    std::optional<std::int64_t> reasoningTokens;
    WallTime measuredAt;

    // State usage_unavailable, source unavailable, no counts, no evidence.
    [[nodiscard]] static NativeStudioTokenUsage unavailable(WallTime measuredAt);

    // measuredAt representable; a session id of 1 to 1024 UTF-8 bytes without Cc/Cf characters;
    // unavailable means source unavailable and nothing else; measured means another source, an
    // evidence digest and non-negative input and output (and reasoning, when present) counts.
    [[nodiscard]] bool isWellFormed() const;

    [[nodiscard]] nlohmann::json toJSON() const;
    // Nothing when a required key is missing or a value has the wrong type or raw value.
    [[nodiscard]] static std::optional<NativeStudioTokenUsage> fromJSON(const nlohmann::json& object);

    friend bool operator==(const NativeStudioTokenUsage&, const NativeStudioTokenUsage&) = default;
};

} // namespace tavrix
