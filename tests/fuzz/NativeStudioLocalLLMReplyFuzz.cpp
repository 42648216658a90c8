// A local model server's reply bodies, read as every reader of the local model client reads
// them, under both protocols:
//  - the health, model-list and answer readers never fail but with their documented errors;
//  - the model names read from a list, written into a list of their own, read back as the same
//    names; an answer read from a reply, written into a reply of its own, reads back the same;
//  - token counters are either unavailable or measured within 0...1,000,000,000 with the body's
//    digest as evidence, read back the same from a reply holding just them, and survive the
//    usage record's JSON form.
#include "FuzzSupport.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMReceipt.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMRuntime.hpp"
#include "runtime/localmodel/NativeStudioResponseUsage.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace {

using tavrix::ByteView;
using tavrix::NativeStudioLocalLLMProtocol;
using Runtime = tavrix::NativeStudioLocalLLMRuntime;
namespace fuzz = tavrix::fuzz;

std::optional<std::string> answer(ByteView body, NativeStudioLocalLLMProtocol protocol) {
    try {
        return Runtime::responseText(body, protocol);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt; // not JSON
    } catch (...) {
        fuzz::expectRefusal({tavrix::NativeStudioLocalLLMError::invalidResponse});
        return std::nullopt;
    }
}

void checkModels(ByteView body, NativeStudioLocalLLMProtocol protocol) {
    const bool ollama = protocol == NativeStudioLocalLLMProtocol::ollama;
    const bool valid = Runtime::modelPayloadIsValid(body, protocol);
    const auto ids = Runtime::modelIDs(body, protocol);
    if (!valid && ids.empty()) return;
    nlohmann::json models = nlohmann::json::array();
    for (const auto& id : ids)
        models.push_back({{ollama ? "name" : "id", id}});
    const std::string written = nlohmann::json{{ollama ? "models" : "data", models}}.dump();
    fuzz::require(Runtime::modelPayloadIsValid(tavrix::asBytes(written), protocol), "a written model list is refused");
    fuzz::require(Runtime::modelIDs(tavrix::asBytes(written), protocol) == ids, "model names changed on a second read");
}

void checkAnswer(ByteView body, NativeStudioLocalLLMProtocol protocol) {
    const auto text = answer(body, protocol);
    if (!text) return;
    const nlohmann::json message{{"role", "assistant"}, {"content", *text}};
    const std::string written =
        protocol == NativeStudioLocalLLMProtocol::ollama
            ? nlohmann::json{{"message", message}}.dump()
            : nlohmann::json{{"choices", nlohmann::json::array({{{"message", message}}})}}.dump();
    fuzz::require(answer(tavrix::asBytes(written), protocol) == text, "the answer changed on a second read");
}

void checkUsage(ByteView body) {
    using tavrix::NativeStudioTokenUsage;
    using tavrix::NativeStudioTokenUsageState;
    const auto at = tavrix::fromSecondsSinceReferenceDate(800000000.0);
    const NativeStudioTokenUsage usage = tavrix::NativeStudioResponseUsage::parse(body, at);
    fuzz::require(usage.isWellFormed(), "the usage read from a reply is not well formed");
    fuzz::require(NativeStudioTokenUsage::fromJSON(usage.toJSON()) == usage, "the usage record's JSON form changed it");
    if (usage.state != NativeStudioTokenUsageState::measured) {
        fuzz::require(usage == NativeStudioTokenUsage::unavailable(at),
                      "an unmeasured usage is not the unavailable one");
        return;
    }
    constexpr std::int64_t largest = 1'000'000'000;
    fuzz::require(*usage.inputTokens <= largest && *usage.outputTokens <= largest && !usage.reasoningTokens,
                  "counters out of range");
    fuzz::require(usage.evidenceSHA256 == tavrix::sha256Hex(body), "the evidence is not the body's digest");
    const std::string written =
        nlohmann::json{{"usage", {{"prompt_tokens", *usage.inputTokens}, {"completion_tokens", *usage.outputTokens}}}}
            .dump();
    const auto again = tavrix::NativeStudioResponseUsage::parse(tavrix::asBytes(written), at);
    fuzz::require(again.inputTokens == usage.inputTokens && again.outputTokens == usage.outputTokens,
                  "the counters changed on a second read");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView body(data, size);
    (void)Runtime::healthIsValid(body);
    for (const auto protocol : {NativeStudioLocalLLMProtocol::openAICompatible, NativeStudioLocalLLMProtocol::ollama}) {
        checkModels(body, protocol);
        checkAnswer(body, protocol);
    }
    checkUsage(body);
    return 0;
}
