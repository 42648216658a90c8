// A local model's tool-exchange reply, read under both protocols, both tool choices' kinds and
// both reply forms:
//  - the reader fails only with invalidResponse, whatever the bytes (not JSON, a number past
//    the double range, nesting past the bound);
//  - what it returns keeps the rules: at most 16 calls, ids matching the call-id pattern and
//    unique, names matching the tool-name pattern, arguments a JSON object text of at most
//    32,768 bytes, text of at most 2,000,000 bytes, and never blank text without calls;
//  - the text and calls, written back as an OpenAI-compatible reply of their own, read back
//    the same (parse -> write -> parse), and that written reply is stable (write -> write).
#include "FuzzSupport.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMReceipt.hpp"
#include "runtime/localmodel/NativeStudioToolExchange.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

namespace {

using namespace tavrix;
namespace X = NativeStudioToolExchange;

NativeStudioLocalLLMServiceContract contract(NativeStudioLocalLLMServiceKind kind) {
    return NativeStudioLocalLLMServiceContract::make("http://127.0.0.1:11434", kind, std::nullopt, "m", 30, 256, 0.5,
                                                     NativeStudioLocalLLMContractStatus::configured, std::nullopt,
                                                     std::nullopt);
}

std::optional<NativeStudioToolReply> read(ByteView body, const NativeStudioLocalLLMServiceContract& c,
                                          const NativeStudioToolChoice& choice, NativeStudioResponseFormat format) {
    try {
        return X::response(body, "task-0001", c, choice, format);
    } catch (...) {
        fuzz::expectRefusal({NativeStudioLocalLLMError::invalidResponse});
        return std::nullopt;
    }
}

std::string written(const NativeStudioToolReply& reply) {
    auto calls = nlohmann::json::array();
    for (const auto& call : reply.toolCalls) {
        calls.push_back({{"id", call.id},
                         {"type", "function"},
                         {"function", {{"name", call.name}, {"arguments", call.argumentsJSON}}}});
    }
    nlohmann::json message{{"role", "assistant"}, {"content", reply.text}};
    if (!calls.empty()) message["tool_calls"] = std::move(calls);
    return nlohmann::json{{"choices", nlohmann::json::array({{{"message", std::move(message)}}})}}.dump();
}

void check(const NativeStudioToolReply& reply, const NativeStudioLocalLLMServiceContract& openAI,
           NativeStudioResponseFormat format) {
    fuzz::require(reply.toolCalls.size() <= X::maximumReplyCalls, "more than 16 calls");
    fuzz::require(reply.text.size() <= X::maximumReplyTextBytes, "reply text too long");
    fuzz::require(!reply.toolCalls.empty() || !unicode::isBlank(reply.text), "blank reply without calls");
    std::set<std::string> ids;
    for (const auto& call : reply.toolCalls) {
        fuzz::require(matchesAnchored("^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$", call.id), "bad call id");
        fuzz::require(ids.insert(call.id).second, "repeated call id");
        fuzz::require(matchesAnchored("^[A-Za-z_][A-Za-z0-9_.-]{0,127}$", call.name), "bad tool name");
        fuzz::require(call.argumentsJSON.size() <= X::maximumJSONBytes, "arguments too long");
        const auto arguments = nlohmann::json::parse(call.argumentsJSON, nullptr, false);
        fuzz::require(arguments.is_object(), "arguments not an object");
    }
    const std::string once = written(reply);
    const auto again = read(asBytes(once), openAI, NativeStudioToolChoice::automatic(), format);
    fuzz::require(again.has_value() && *again == reply, "the reply changed when written and read again");
    fuzz::require(written(*again) == once, "the written reply is not stable");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView body(data, size);
    const auto openAI = contract(NativeStudioLocalLLMServiceKind::llamaCPP);
    for (const auto& c : {openAI, contract(NativeStudioLocalLLMServiceKind::ollama)}) {
        for (const auto format : {NativeStudioResponseFormat::text, NativeStudioResponseFormat::jsonObject}) {
            if (const auto reply = read(body, c, NativeStudioToolChoice::automatic(), format))
                check(*reply, openAI, format);
            if (const auto reply = read(body, c, NativeStudioToolChoice::required("read_file"), format)) {
                fuzz::require(!reply->toolCalls.empty(), "a required tool was not called");
                for (const auto& call : reply->toolCalls)
                    fuzz::require(call.name == "read_file", "another tool called");
                check(*reply, openAI, format);
            }
        }
    }
    return 0;
}
