/*
 * Converts a token usage record to and from its JSON object and checks that its fields agree. Two
 * tables pair the enumeration values with their raw strings and serve both directions, so the
 * names written and the names accepted cannot drift apart. Decoding looks at shape and types only:
 * a decoded record may still contradict itself, such as measured without counts, until
 * isWellFormed is asked.
 */
#include "runtime/localmodel/NativeStudioTokenUsage.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/StrictJSONFields.hpp"

#include <array>
#include <utility>

namespace tavrix {

namespace fields = StrictJSONFields;

namespace {
// The order matters: rawValue takes entry 0 for measured and entry 1 for anything else, so a new
// state needs a change there as well.
constexpr std::array<std::pair<NativeStudioTokenUsageState, std::string_view>, 2> kStudioTokenUsageStates{{
    {NativeStudioTokenUsageState::measured, "measured"},
    {NativeStudioTokenUsageState::usageUnavailable, "usage_unavailable"},
}};
constexpr std::array<std::pair<NativeStudioTokenUsageSource, std::string_view>, 4> kSources{{
    {NativeStudioTokenUsageSource::localRuntimeResponse, "local_runtime_response"},
    {NativeStudioTokenUsageSource::hostAdapterResponse, "host_adapter_response"},
    {NativeStudioTokenUsageSource::localSessionLog, "local_session_log"},
    {NativeStudioTokenUsageSource::unavailable, "unavailable"},
}};

// Looks a raw string up by exact match, so a different letter case or an unlisted name gives
// nothing, as an absent string does.
template <class Table>
auto valueOf(const Table& table, const std::optional<std::string>& raw)
    -> std::optional<typename Table::value_type::first_type> {
    if (!raw) return std::nullopt;
    for (const auto& [value, name] : table) {
        if (name == *raw) return value;
    }
    return std::nullopt;
}

// The limit counts bytes, not characters: 1024 ASCII letters pass, while 513 two-byte letters make
// 1026 bytes and fail.
bool isAcceptableSessionID(const std::string& id) {
    if (id.empty() || id.size() > 1024) return false;
    const auto scalars = unicode::decode(id);
    if (!scalars) return false;
    for (const char32_t scalar : *scalars) {
        if (unicode::isControlOrFormat(scalar)) return false;
    }
    return true;
}
} // namespace

std::string_view rawValue(NativeStudioTokenUsageState state) noexcept {
    return state == NativeStudioTokenUsageState::measured ? kStudioTokenUsageStates[0].second
                                                          : kStudioTokenUsageStates[1].second;
}

std::string_view rawValue(NativeStudioTokenUsageSource source) noexcept {
    for (const auto& [value, name] : kSources) {
        if (value == source) return name;
    }
    // Reached only for a value without a row in the table. The empty name matches no row in
    // fromJSON either.
    return {};
}

// The counts and the digest stay empty by default, as the unavailable branch of isWellFormed
// requires.
NativeStudioTokenUsage NativeStudioTokenUsage::unavailable(WallTime measuredAt) {
    NativeStudioTokenUsage usage;
    usage.state = NativeStudioTokenUsageState::usageUnavailable;
    usage.source = NativeStudioTokenUsageSource::unavailable;
    usage.measuredAt = measuredAt;
    return usage;
}

bool NativeStudioTokenUsage::isWellFormed() const {
    if (!fields::isStorableDate(measuredAt)) return false;
    if (sourceSessionID && !isAcceptableSessionID(*sourceSessionID)) return false;
    // A session id, already checked above, may stay on an unavailable record; counts and a digest
    // may not.
    if (state == NativeStudioTokenUsageState::usageUnavailable) {
        return source == NativeStudioTokenUsageSource::unavailable && !inputTokens && !outputTokens &&
               !reasoningTokens && !evidenceSHA256;
    }
    // Each optional is tested for presence before it is read, so a count of 0 is accepted and a
    // missing one is not.
    return source != NativeStudioTokenUsageSource::unavailable && evidenceSHA256 && isSha256Hex(*evidenceSHA256) &&
           inputTokens && *inputTokens >= 0 && outputTokens && *outputTokens >= 0 &&
           (!reasoningTokens || *reasoningTokens >= 0);
}

nlohmann::json NativeStudioTokenUsage::toJSON() const {
    nlohmann::json object = {
        {"state", rawValue(state)},
        {"source", rawValue(source)},
        {"measuredAt", fields::referenceDateValue(measuredAt)},
    };
    if (sourceSessionID) object["sourceSessionID"] = *sourceSessionID;
    if (evidenceSHA256) object["evidenceSHA256"] = *evidenceSHA256;
    if (inputTokens) object["inputTokens"] = *inputTokens;
    if (outputTokens) object["outputTokens"] = *outputTokens;
    if (reasoningTokens) object["reasoningTokens"] = *reasoningTokens;
    return object;
}

std::optional<NativeStudioTokenUsage> NativeStudioTokenUsage::fromJSON(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto member = [&](std::string_view key) { return fields::member(object, key); };
    const auto state = valueOf(kStudioTokenUsageStates, fields::string(member("state")));
    const auto source = valueOf(kSources, fields::string(member("source")));
    const auto measuredAt = fields::referenceDate(member("measuredAt"));
    if (!state || !source || !measuredAt) return std::nullopt;

    NativeStudioTokenUsage usage;
    usage.state = *state;
    usage.source = *source;
    usage.measuredAt = *measuredAt;
    // An absent optional key leaves its field empty and is fine. A key that is present but cannot
    // be read as its type fails the whole decode instead of being dropped silently.
    bool typesHold = true;
    const auto optionalText = [&](std::string_view key, std::optional<std::string>& into) {
        if (const auto* value = member(key)) {
            into = fields::string(value);
            // The flag is combined, not overwritten, so a later good field cannot hide an earlier
            // bad one.
            typesHold = typesHold && into.has_value();
        }
    };
    const auto optionalCount = [&](std::string_view key, std::optional<std::int64_t>& into) {
        if (const auto* value = member(key)) {
            into = fields::int64(value);
            typesHold = typesHold && into.has_value();
        }
    };
    optionalText("sourceSessionID", usage.sourceSessionID);
    optionalText("evidenceSHA256", usage.evidenceSHA256);
    optionalCount("inputTokens", usage.inputTokens);
    optionalCount("outputTokens", usage.outputTokens);
    optionalCount("reasoningTokens", usage.reasoningTokens);
    if (!typesHold) return std::nullopt;
    return usage;
}

} // namespace tavrix
