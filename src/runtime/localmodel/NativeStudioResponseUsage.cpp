/*
 * Turns the raw bytes of a chat reply into a token usage record. Every check that fails returns
 * the same prepared unavailable record, and the measured one is built only after both counters are
 * read. The digest covers the whole body that was parsed, not just its usage part.
 */
#include "runtime/localmodel/NativeStudioResponseUsage.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/StrictJSONFields.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMTransport.hpp"

#include <nlohmann/json.hpp>

namespace tavrix::NativeStudioResponseUsage {

namespace {
constexpr std::int64_t kLargestCounter = 1'000'000'000;

std::optional<std::int64_t> counter(const nlohmann::json& usage, std::string_view key) {
    const auto value = StrictJSONFields::int64(StrictJSONFields::member(usage, key));
    if (!value || *value < 0 || *value > kLargestCounter) return std::nullopt;
    return value;
}
} // namespace

NativeStudioTokenUsage parse(ByteView body, WallTime measuredAt) {
    const auto unavailable = NativeStudioTokenUsage::unavailable(measuredAt);
    if (body.size() > kLocalLLMMaximumResponseBytes) return unavailable;
    // With exceptions off, malformed text gives a discarded value, which is not an object, so the
    // next check refuses it together with arrays and bare scalars.
    const auto reply = nlohmann::json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (!reply.is_object()) return unavailable;
    const auto* usage = StrictJSONFields::member(reply, "usage");
    if (usage == nullptr || !usage->is_object()) return unavailable;
    const auto prompt = counter(*usage, "prompt_tokens");
    const auto completion = counter(*usage, "completion_tokens");
    // One counter is not enough, since isWellFormed demands both of a measured record. A count of
    // 0 passes, because the test is for presence.
    if (!prompt || !completion) return unavailable;

    NativeStudioTokenUsage measured;
    measured.state = NativeStudioTokenUsageState::measured;
    measured.source = NativeStudioTokenUsageSource::localRuntimeResponse;
    measured.evidenceSHA256 = sha256Hex(body);
    measured.inputTokens = prompt;
    measured.outputTokens = completion;
    measured.measuredAt = measuredAt;
    return measured;
}

} // namespace tavrix::NativeStudioResponseUsage
