#pragma once
// The pieces of a tool exchange with a local model server: the conversation's messages, the
// tools offered, whether a tool must be called, and the form of the reply text; the rules a
// conversation must meet before it is sent; the chat body for each protocol; and the reading
// of a reply into text and tool calls. Pure and synchronous; sending, probing and receipts
// belong to NativeStudioLocalLLMRuntime::exchange.
//
// Conversation rules (validate): 1-128 messages, 0-64 tools with distinct names matching
// "^[A-Za-z_][A-Za-z0-9_.-]{0,127}$", descriptions of 1-8,192 UTF-8 bytes and parameter schemas
// that are JSON objects; roles "system", "user", "assistant", "tool"; content at most 32,768
// bytes; only assistants make calls (ids "^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$", unique across
// the conversation, naming an offered tool, arguments a JSON object); a "tool" message answers
// exactly one open call; no other message begins while calls are open, nor may the
// conversation end on them. Every JSON text taken from a caller or a reply is bounded at
// 32,768 bytes and a reply body at 256 levels of nesting before it is parsed; caller texts
// share the depth bound, so a body built from them stays within the writer's own.
//
// Bodies are written by the platform JSON writer (compact, keys sorted) and bounded at 131,072
// bytes. Refusals are NativeStudioLocalLLMError: invalidRequest for what the caller supplied,
// invalidResponse for the reply, including a body that is not JSON (no reader error escapes);
// the writer's own errors pass on unchanged.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMServiceContract.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMTransport.hpp"
#include "runtime/localmodel/NativeStudioToolCall.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

struct NativeStudioToolDefinition {
    std::string name;
    std::string description;
    std::string parametersJSON; // JSON Schema of the arguments, a JSON object text

    friend bool operator==(const NativeStudioToolDefinition&, const NativeStudioToolDefinition&) = default;
};

struct NativeStudioToolMessage {
    std::string role; // "system", "user", "assistant" or "tool"
    std::string content;
    std::optional<std::string> toolCallID;       // a "tool" message: the call it answers
    std::vector<NativeStudioToolCall> toolCalls; // an "assistant" message: the calls it makes

    friend bool operator==(const NativeStudioToolMessage&, const NativeStudioToolMessage&) = default;
};

// `automatic`: the model decides; `required(name)`: it must call that tool, and only it.
struct NativeStudioToolChoice {
    std::optional<std::string> requiredName;

    [[nodiscard]] static NativeStudioToolChoice automatic() { return {}; }
    [[nodiscard]] static NativeStudioToolChoice required(std::string name) { return {std::move(name)}; }
    friend bool operator==(const NativeStudioToolChoice&, const NativeStudioToolChoice&) = default;
};

enum class NativeStudioResponseFormat { text, jsonObject };

// What a reply said: its text as received and its calls in reply order.
struct NativeStudioToolReply {
    std::string text;
    std::vector<NativeStudioToolCall> toolCalls;

    friend bool operator==(const NativeStudioToolReply&, const NativeStudioToolReply&) = default;
};

namespace NativeStudioToolExchange {

inline constexpr std::size_t maximumMessages = 128;
inline constexpr std::size_t maximumTools = 64;
inline constexpr std::size_t maximumDescriptionBytes = 8'192;
inline constexpr std::size_t maximumJSONBytes = 32'768;
inline constexpr std::size_t maximumJSONDepth = 256;
inline constexpr std::size_t maximumBodyBytes = 131'072;
inline constexpr std::size_t maximumReplyCalls = 16;
inline constexpr std::size_t maximumReplyTextBytes = 2'000'000;

// Throws invalidRequest at the first rule broken.
void validate(const std::vector<NativeStudioToolMessage>& messages,
              const std::vector<NativeStudioToolDefinition>& tools);

// The chat request: POST "api/chat" (ollama) or "v1/chat/completions" under the endpoint, the
// contract's time limit, the one header "Content-Type: application/json". Does not validate
// the conversation itself.
[[nodiscard]] LoopbackHTTPRequest request(const std::vector<NativeStudioToolMessage>& messages,
                                          const std::vector<NativeStudioToolDefinition>& tools,
                                          const NativeStudioLocalLLMServiceContract& contract,
                                          const NativeStudioToolChoice& toolChoice,
                                          NativeStudioResponseFormat responseFormat);

// Reads a reply body. Calls without an id get "local-" + 16 hex of SHA-256(task id) + "-" +
// 16 hex of SHA-256(body) + "-" + position under ollama; OpenAI-compatible replies must carry
// ids. Object arguments come back as compact sorted JSON text. Does not check that a called
// tool was offered.
[[nodiscard]] NativeStudioToolReply response(ByteView body, const std::string& taskID,
                                             const NativeStudioLocalLLMServiceContract& contract,
                                             const NativeStudioToolChoice& toolChoice,
                                             NativeStudioResponseFormat responseFormat);

} // namespace NativeStudioToolExchange
} // namespace tavrix
