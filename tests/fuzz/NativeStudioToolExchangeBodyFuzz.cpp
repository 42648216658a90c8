// A tool-exchange conversation given as JSON ({"messages":[...],"tools":[...]}, the shapes of
// the records), checked and written as a chat body under both protocols:
//  - validation and body writing refuse only with invalidRequest;
//  - a conversation that passes is written within 131,072 bytes or refused;
//  - the OpenAI-compatible body read back gives the same messages and tools (parameters as
//    JSON values), which pass validation again and write the same body byte for byte
//    (parse -> write -> parse -> write);
//  - the ollama body names every tool result's tool.
#include "FuzzSupport.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMReceipt.hpp"
#include "runtime/localmodel/NativeStudioToolExchange.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace {

using namespace tavrix;
namespace X = NativeStudioToolExchange;
using Messages = std::vector<NativeStudioToolMessage>;
using Tools = std::vector<NativeStudioToolDefinition>;

NativeStudioLocalLLMServiceContract contract(NativeStudioLocalLLMServiceKind kind) {
    return NativeStudioLocalLLMServiceContract::make("http://127.0.0.1:11434", kind, std::nullopt, "m", 30, 256, 0.5,
                                                     NativeStudioLocalLLMContractStatus::configured, std::nullopt,
                                                     std::nullopt);
}

std::string text(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The records a JSON document describes; members of other types read as empty.
std::optional<std::pair<Messages, Tools>> decode(const nlohmann::json& document) {
    // Input that failed to parse arrives as a discarded value, which is not an object, so it is
    // turned away here as well.
    if (!document.is_object()) return std::nullopt;
    Messages messages;
    Tools tools;
    // A missing or non-array list leaves the vector empty and goes on to validation, whereas one
    // element that is not an object drops the whole document.
    if (const auto list = document.find("messages"); list != document.end() && list->is_array()) {
        for (const auto& m : *list) {
            if (!m.is_object()) return std::nullopt;
            NativeStudioToolMessage message{text(m, "role"), text(m, "content"), std::nullopt, {}};
            // An absent or non-string toolCallID stays nullopt, which differs from an id that is
            // present but empty.
            if (const auto id = m.find("toolCallID"); id != m.end() && id->is_string())
                message.toolCallID = id->get<std::string>();
            if (const auto calls = m.find("toolCalls"); calls != m.end() && calls->is_array()) {
                for (const auto& c : *calls) {
                    if (!c.is_object()) return std::nullopt;
                    // The arguments stay as text and are not parsed here, so malformed argument
                    // text still reaches validation.
                    message.toolCalls.push_back({text(c, "id"), text(c, "name"), text(c, "argumentsJSON")});
                }
            }
            messages.push_back(std::move(message));
        }
    }
    if (const auto list = document.find("tools"); list != document.end() && list->is_array()) {
        for (const auto& t : *list) {
            if (!t.is_object()) return std::nullopt;
            tools.push_back({text(t, "name"), text(t, "description"), text(t, "parametersJSON")});
        }
    }
    return std::pair{std::move(messages), std::move(tools)};
}

// The records an OpenAI-compatible body carries.
std::pair<Messages, Tools> readBack(const nlohmann::json& body) {
    // at() throws on a missing key and the caller has no handler, so a body lacking messages,
    // tools or a message's content ends the run as a failure. The two keys tested with contains()
    // are the optional ones.
    Messages messages;
    Tools tools;
    for (const auto& m : body.at("messages")) {
        NativeStudioToolMessage message{
            m.at("role").get<std::string>(), m.at("content").get<std::string>(), std::nullopt, {}};
        if (m.contains("tool_call_id")) message.toolCallID = m.at("tool_call_id").get<std::string>();
        if (m.contains("tool_calls")) {
            for (const auto& c : m.at("tool_calls")) {
                // Arguments are taken as a string and kept character for character, unlike a
                // tool's parameters below, which are a JSON value and must be turned back into
                // text.
                message.toolCalls.push_back({c.at("id").get<std::string>(),
                                             c.at("function").at("name").get<std::string>(),
                                             c.at("function").at("arguments").get<std::string>()});
            }
        }
        messages.push_back(std::move(message));
    }
    for (const auto& t : body.at("tools")) {
        const auto& f = t.at("function");
        tools.push_back({f.at("name").get<std::string>(), f.at("description").get<std::string>(),
                         PlatformJSON::compactSorted(f.at("parameters"))});
    }
    return {std::move(messages), std::move(tools)};
}

// Writes one conversation for the given service kind, with the contract, tool choice and response
// format otherwise fixed. A refusal becomes nullopt, so callers can compare outcomes as plain
// optionals.
std::optional<std::string> body(const Messages& messages, const Tools& tools, NativeStudioLocalLLMServiceKind kind) {
    try {
        const auto request = X::request(messages, tools, contract(kind), NativeStudioToolChoice::automatic(),
                                        NativeStudioResponseFormat::text);
        fuzz::require(request.body.size() <= X::maximumBodyBytes, "a body past 131,072 bytes");
        return std::string(request.body.begin(), request.body.end());
    } catch (...) {
        fuzz::expectRefusal({NativeStudioLocalLLMError::invalidRequest});
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto document = nlohmann::json::parse(data, data + size, nullptr, false);
    const auto records = decode(document);
    if (!records) return 0;
    const auto& [messages, tools] = *records;
    try {
        // Passing here does not promise a body: both body() calls below may still refuse, and that
        // counts as an acceptable outcome.
        X::validate(messages, tools);
    } catch (...) {
        fuzz::expectRefusal({NativeStudioLocalLLMError::invalidRequest});
        return 0;
    }

    // A refusal for this kind only skips the block; the llamaCPP round trip still runs.
    if (const auto ollama = body(messages, tools, NativeStudioLocalLLMServiceKind::ollama)) {
        const auto written = nlohmann::json::parse(*ollama);
        for (const auto& m : written.at("messages")) {
            // Messages without tool_call_id pass untested; one that has it must also carry
            // tool_name.
            fuzz::require(!m.contains("tool_call_id") || m.contains("tool_name"),
                          "an ollama tool result without its tool");
        }
    }
    const auto once = body(messages, tools, NativeStudioLocalLLMServiceKind::llamaCPP);
    if (!once) return 0;
    const auto [readMessages, readTools] = readBack(nlohmann::json::parse(*once));
    fuzz::require(readMessages == messages, "the messages changed in the body");
    // This must precede the loop, which indexes readTools up to the size of tools.
    fuzz::require(readTools.size() == tools.size(), "tools lost in the body");
    for (std::size_t i = 0; i < tools.size(); ++i) {
        // Parameters are compared in sorted compact form, so spacing and key order do not count:
        // {"b":1, "a":2} and {"a":2,"b":1} both become the latter. The parse relies on validation
        // having let through only parameters that are JSON.
        fuzz::require(readTools[i].name == tools[i].name && readTools[i].description == tools[i].description &&
                          readTools[i].parametersJSON ==
                              PlatformJSON::compactSorted(nlohmann::json::parse(tools[i].parametersJSON)),
                      "a tool changed in the body");
    }
    try {
        X::validate(readMessages, readTools);
    } catch (...) {
        fuzz::broken("a conversation read back from its body is refused");
    }
    // readTools holds the sorted parameter text rather than the original spelling, so equal bodies
    // also show that spelling does not reach the output. A refusal this time gives nullopt, which
    // is unequal to the first body and fails too.
    const auto twice = body(readMessages, readTools, NativeStudioLocalLLMServiceKind::llamaCPP);
    fuzz::require(twice == once, "the body is not written the same a second time");
    return 0;
}
