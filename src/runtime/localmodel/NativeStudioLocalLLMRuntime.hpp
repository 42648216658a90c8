#pragma once
// The client of a model server on 127.0.0.1. complete() answers one Studio prompt under a
// saved local service contract:
//   validate the contract, the task id and the prompt size → wrap the prompt with the
//   information policy (the request digest is over the wrapped prompt from then on) →
//   compare with the digest the caller expects → read the privacy settings; in substitute
//   mode open a privacy session (50,000 UTF-16 units, 300 s), refuse a model name that
//   protection would change and protect the prompt → probe the server (llama.cpp: GET
//   "health" then "v1/models"; ollama: GET "api/tags"; others: GET "v1/models") → require
//   the configured model in the list, exactly → one non-streaming chat request (ollama:
//   "api/chat"; others: "v1/chat/completions"), no system message, no tools → read and
//   restore the answer → mark the contract verified (its failure is reported only through
//   contractPersisted) → usage counters (OpenAI-compatible replies only).
// It never throws: every failure is a result whose receipt names it by the failure rule of
// NativeStudioLocalLLMFailure. Nothing is retried; a failure before the probe sends nothing.
// The receipt's httpStatus is the last status the call recorded; once the chat was answered
// it is the chat's own, a refused one (a 503) included.
// The runtime's fields never change, so one runtime may serve several calls at once.

#include "runtime/broker/NativePrivacyPolicyStore.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Cancellation.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMContractStore.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMReceipt.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMServiceContract.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMTransport.hpp"
#include "runtime/localmodel/NativeStudioTokenUsage.hpp"
#include "runtime/localmodel/NativeStudioToolCall.hpp"
#include "runtime/localmodel/NativeStudioToolExchange.hpp"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

struct NativeStudioLocalLLMResult {
    std::string text; // the answer (restored, untrimmed), or the failure's message
    NativeStudioLocalLLMReceipt receipt;
    std::vector<NativeStudioToolCall> toolCalls;      // always empty for a plain completion
    std::optional<NativeStudioTokenUsage> tokenUsage; // absent on failure

    friend bool operator==(const NativeStudioLocalLLMResult&, const NativeStudioLocalLLMResult&) = default;
};

class NativeStudioLocalLLMRuntime {
  public:
    using Now = std::function<WallTime()>;
    using InformationPolicy = std::function<std::string()>;

    static constexpr std::size_t maximumPromptBytes = 32'768;
    static constexpr std::int64_t privacyBudget = 50'000;
    static constexpr double privacyLifetimeSeconds = 300;
    static constexpr std::size_t maximumAnswerBytes = 2'000'000;
    // How deep a server's reply may nest; a deeper one reads as no document at all.
    static constexpr std::size_t maximumReplyDepth = 256;

    // `now` defaults to the system clock, `informationPolicy` to the bundle's policy block.
    NativeStudioLocalLLMRuntime(NativePrivacyPolicyStore privacyPolicyStore,
                                NativeStudioLocalLLMContractStore contractStore,
                                NativeStudioLocalLLMTransport transport, Now now = nullptr,
                                InformationPolicy informationPolicy = nullptr);

    // `prompt` as the person wrote it or already wrapped; `expectedInputSHA256`, when given,
    // must be the digest of the wrapped prompt. The token cancels the call's requests.
    [[nodiscard]] NativeStudioLocalLLMResult complete(const std::string& taskID, const std::string& prompt,
                                                      const NativeStudioLocalLLMServiceContract& contract,
                                                      const std::optional<std::string>& expectedInputSHA256,
                                                      const CancellationToken& cancellation = {}) const;

    // One tool exchange: the conversation with the information policy as its leading system
    // message, the offered tools, one chat request after the same probes as complete(). Never
    // throws; writes nothing and never marks the contract verified (contractPersisted is
    // false). Protected values are never substituted: the substitute privacy mode blocks it.
    [[nodiscard]] NativeStudioLocalLLMResult
    exchange(const std::string& taskID, const std::vector<NativeStudioToolMessage>& messages,
             const std::vector<NativeStudioToolDefinition>& tools, const NativeStudioLocalLLMServiceContract& contract,
             const NativeStudioToolChoice& toolChoice, NativeStudioResponseFormat responseFormat,
             const CancellationToken& cancellation = {}) const;

    // The exchange forms, shared with the tool exchange.
    // A request to the contract's endpoint with `path` appended as a component, GET, the
    // contract's time limit.
    [[nodiscard]] static LoopbackHTTPRequest request(const NativeStudioLocalLLMServiceContract& contract,
                                                     std::string_view path);
    // The chat request for `prompt`; throws nlohmann::json's error for text it cannot write.
    [[nodiscard]] static LoopbackHTTPRequest inferenceRequest(const std::string& prompt,
                                                              const NativeStudioLocalLLMServiceContract& contract);
    // "status" "ok" or "ready"; else a boolean "ok"; else not healthy. Never throws.
    [[nodiscard]] static bool healthIsValid(ByteView body);
    // An object whose "models" (ollama) or "data" member is an array of objects (a reply read as
    // responseText reads it). Never throws.
    [[nodiscard]] static bool modelPayloadIsValid(ByteView body, NativeStudioLocalLLMProtocol protocolKind);
    // The string "name" (ollama) or "id" members of that array; empty for anything else.
    [[nodiscard]] static std::set<std::string> modelIDs(ByteView body, NativeStudioLocalLLMProtocol protocolKind);
    // The answer text; invalidResponse when there is none, also for a reply that is not JSON,
    // nests deeper than maximumReplyDepth or holds a number beyond the double range.
    [[nodiscard]] static std::string responseText(ByteView body, NativeStudioLocalLLMProtocol protocolKind);

  private:
    NativePrivacyPolicyStore privacyPolicyStore_;
    mutable NativeStudioLocalLLMContractStore contractStore_;
    NativeStudioLocalLLMTransport transport_;
    Now now_;
    InformationPolicy informationPolicy_;
};

} // namespace tavrix
