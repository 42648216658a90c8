/*
 * Checks a conversation with tool calls, writes it as a chat body for one of two protocols, and
 * reads the server's answer back into text and calls. The functions share no state, and request
 * repeats only the checks its own writing depends on, so validate has to run first if the
 * conversation rules are to hold. response applies the same id, name and argument patterns to the
 * reply, but a call to a tool that was not offered is noticed only when validate sees it in a
 * later conversation.
 */
#include "runtime/localmodel/NativeStudioToolExchange.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMReceipt.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMRuntime.hpp"

#include <map>
#include <set>

namespace tavrix::NativeStudioToolExchange {

namespace {

constexpr std::string_view kToolNamePattern = "^[A-Za-z_][A-Za-z0-9_.-]{0,127}$";
constexpr std::string_view kCallIDPattern = "^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$";
using Protocol = NativeStudioLocalLLMProtocol;

// Neither helper returns, so code after a check may rely on it, and requiredTool needs no return
// value at its end.
[[noreturn]] void refuseRequest() { fail(NativeStudioLocalLLMError::invalidRequest); }
[[noreturn]] void refuseResponse() { fail(NativeStudioLocalLLMError::invalidResponse); }

// The object a JSON text holds, bounded in size and depth before it is parsed; nothing for
// anything else.
std::optional<nlohmann::json> jsonObject(std::string_view text) {
    if (text.size() > maximumJSONBytes) return std::nullopt;
    auto value = OutsideJSON::parse(text, maximumJSONDepth);
    if (!value.is_object()) return std::nullopt;
    return value;
}

// The tool a required choice names, refusing a bad or unoffered name.
const NativeStudioToolDefinition& requiredTool(const std::string& name,
                                               const std::vector<NativeStudioToolDefinition>& tools) {
    if (!matchesAnchored(kToolNamePattern, name)) refuseRequest();
    // The reference returned points into the caller's vector and is valid only as long as that
    // element is.
    for (const auto& tool : tools) {
        if (tool.name == name) return tool;
    }
    refuseRequest();
}

// The schema goes into the body as parsed JSON, not as a string, so it is parsed again here and
// refused if validate was skipped and it is no object.
nlohmann::json toolObject(const NativeStudioToolDefinition& tool) {
    auto parameters = jsonObject(tool.parametersJSON);
    if (!parameters) refuseRequest();
    return {
        {"type", "function"},
        {"function", {{"name", tool.name}, {"description", tool.description}, {"parameters", std::move(*parameters)}}}};
}

} // namespace

void validate(const std::vector<NativeStudioToolMessage>& messages,
              const std::vector<NativeStudioToolDefinition>& tools) {
    if (messages.empty() || messages.size() > maximumMessages || tools.size() > maximumTools) refuseRequest();
    // Duplicate names collapse in the set, so a size below the list's reveals them. The set is
    // used again below to check that each call names an offered tool.
    std::set<std::string> names;
    for (const auto& tool : tools)
        names.insert(tool.name);
    if (names.size() != tools.size()) refuseRequest();
    for (const auto& tool : tools) {
        // A description that is not UTF-8 could not be written as JSON text.
        if (!matchesAnchored(kToolNamePattern, tool.name) || tool.description.empty() ||
            tool.description.size() > maximumDescriptionBytes || !unicode::isValidUtf8(tool.description) ||
            !jsonObject(tool.parametersJSON)) {
            refuseRequest();
        }
    }

    // The first set holds calls still waiting for an answer, the second every id used so far. If
    // an assistant calls abc1 and abc2, both are open; a tool message for abc2 and then one for
    // abc1 empty the set, and only then may a user message follow. Answers may come in any order.
    std::set<std::string> open;
    std::set<std::string> seen;
    for (const auto& message : messages) {
        const auto& role = message.role;
        if (role != "system" && role != "user" && role != "assistant" && role != "tool") refuseRequest();
        if (message.content.size() > maximumJSONBytes || !unicode::isValidUtf8(message.content)) refuseRequest();
        if (role == "tool") {
            // Erasing gives 0 for an unknown id and for one already answered, so a second answer
            // to the same call is refused like a stray one.
            if (!message.toolCallID || open.erase(*message.toolCallID) != 1 || !message.toolCalls.empty()) {
                refuseRequest();
            }
        } else if (message.toolCallID || !open.empty()) {
            refuseRequest();
        }
        if (role != "assistant" && !message.toolCalls.empty()) refuseRequest();
        for (const auto& call : message.toolCalls) {
            // Ids stay in this set after their answer, so a later turn cannot reuse one. The
            // pattern needs at least three characters: a1 fails, a1b passes.
            if (!matchesAnchored(kCallIDPattern, call.id) || !seen.insert(call.id).second) refuseRequest();
            open.insert(call.id);
            if (!names.contains(call.name) || !jsonObject(call.argumentsJSON)) refuseRequest();
        }
    }
    // The loop notices unanswered calls only when another message follows, so calls left open by
    // the last message are caught here.
    if (!open.empty()) refuseRequest();
}

LoopbackHTTPRequest request(const std::vector<NativeStudioToolMessage>& messages,
                            const std::vector<NativeStudioToolDefinition>& tools,
                            const NativeStudioLocalLLMServiceContract& contract,
                            const NativeStudioToolChoice& toolChoice, NativeStudioResponseFormat responseFormat) {
    const bool ollama = contract.protocolKind == Protocol::ollama;
    LoopbackHTTPRequest chat =
        NativeStudioLocalLLMRuntime::request(contract, ollama ? "api/chat" : "v1/chat/completions");
    chat.method = "POST";
    chat.headers.emplace_back("Content-Type", "application/json");

    auto toolObjects = nlohmann::json::array();
    // A required choice sends that one tool and leaves out the others. The ollama body has no
    // tool_choice member, so there the shortened list is the only sign of the choice.
    if (toolChoice.requiredName) {
        toolObjects.push_back(toolObject(requiredTool(*toolChoice.requiredName, tools)));
    } else {
        for (const auto& tool : tools)
            toolObjects.push_back(toolObject(tool));
    }

    // A tool message carries just the call id, while the ollama form also wants the tool's name,
    // so the names are collected from all messages first.
    std::map<std::string, std::string> calledTool;
    for (const auto& message : messages) {
        for (const auto& call : message.toolCalls)
            calledTool[call.id] = call.name;
    }
    auto messageObjects = nlohmann::json::array();
    for (const auto& message : messages) {
        nlohmann::json object{{"role", message.role}, {"content", message.content}};
        if (message.toolCallID) {
            object["tool_call_id"] = *message.toolCallID;
            if (ollama) {
                const auto found = calledTool.find(*message.toolCallID);
                // Happens when a tool message answers a call no message made, which validate would
                // have refused.
                if (found == calledTool.end()) refuseRequest();
                object["tool_name"] = found->second;
            }
        }
        if (!message.toolCalls.empty()) {
            auto calls = nlohmann::json::array();
            for (const auto& call : message.toolCalls) {
                // The protocols differ in how arguments travel: ollama gets a nested JSON object,
                // the other a string holding the text exactly as stored in the call.
                if (ollama) {
                    auto arguments = jsonObject(call.argumentsJSON);
                    if (!arguments) refuseRequest();
                    calls.push_back(
                        {{"function", {{"name", call.name}, {"arguments", std::move(*arguments)}}}, {"id", call.id}});
                } else {
                    calls.push_back({{"id", call.id},
                                     {"type", "function"},
                                     {"function", {{"name", call.name}, {"arguments", call.argumentsJSON}}}});
                }
            }
            object["tool_calls"] = std::move(calls);
        }
        messageObjects.push_back(std::move(object));
    }

    // Streaming is off because response parses the body as one complete JSON document.
    nlohmann::json body{{"model", contract.model},
                        {"messages", std::move(messageObjects)},
                        {"tools", std::move(toolObjects)},
                        {"stream", false}};
    const bool json = responseFormat == NativeStudioResponseFormat::jsonObject;
    if (ollama) {
        body["options"] = {{"num_predict", contract.maxOutputTokens}, {"temperature", contract.temperature}};
        if (json) body["format"] = "json";
    } else {
        body["max_tokens"] = contract.maxOutputTokens;
        body["temperature"] = contract.temperature;
        body["tool_choice"] =
            toolChoice.requiredName
                ? nlohmann::json{{"type", "function"}, {"function", {{"name", *toolChoice.requiredName}}}}
                : nlohmann::json("auto");
        if (json) body["response_format"] = {{"type", "json_object"}};
    }
    const std::string written = PlatformJSON::compactSorted(body);
    // The whole body needs its own bound, since parts that pass one by one can add up: five
    // messages of 30,000 bytes already exceed 131,072.
    if (written.size() > maximumBodyBytes) refuseRequest();
    chat.body = toBytes(written);
    return chat;
}

NativeStudioToolReply response(ByteView body, const std::string& taskID,
                               const NativeStudioLocalLLMServiceContract& contract,
                               const NativeStudioToolChoice& toolChoice, NativeStudioResponseFormat responseFormat) {
    const bool ollama = contract.protocolKind == Protocol::ollama;
    // Not JSON, nested too deep or holding a number beyond the double range: all refused alike.
    const auto document =
        OutsideJSON::parse(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), maximumJSONDepth);
    if (!document.is_object()) refuseResponse();

    // Points into the parsed document without copying, so the document must stay alive and
    // unchanged while the reply is read.
    const nlohmann::json* message = nullptr;
    if (ollama) {
        const auto found = document.find("message");
        if (found == document.end() || !found->is_object()) refuseResponse();
        message = &*found;
    } else {
        const auto choices = document.find("choices");
        if (choices == document.end() || !choices->is_array() || choices->empty()) refuseResponse();
        // One choice that is not an object refuses the reply, although only the first choice is
        // read afterwards.
        for (const auto& choice : *choices) {
            if (!choice.is_object()) refuseResponse();
        }
        const auto found = choices->front().find("message");
        if (found == choices->front().end() || !found->is_object()) refuseResponse();
        message = &*found;
    }

    NativeStudioToolReply reply;
    // Content that is missing, null or not a string leaves the text empty, since a reply may
    // consist of calls alone. The checks at the end decide whether that is enough.
    if (const auto content = message->find("content"); content != message->end() && content->is_string()) {
        reply.text = content->get<std::string>();
    }

    // A missing member or an empty array means no calls, but a member that is present and not an
    // array, null included, refuses the reply.
    if (const auto calls = message->find("tool_calls"); calls != message->end()) {
        if (!calls->is_array() || calls->size() > maximumReplyCalls) refuseResponse();
        std::set<std::string> ids;
        std::size_t position = 0;
        for (const auto& call : *calls) {
            if (!call.is_object()) refuseResponse();
            if (const auto type = call.find("type"); type != call.end() && type->is_string() && *type != "function") {
                refuseResponse();
            }
            // Stands in for a missing or malformed function member, so the name check below
            // refuses both cases. Being static, it outlives the reference bound to it.
            static const nlohmann::json noFunction = nlohmann::json::object();
            const auto functionMember = call.find("function");
            const auto& function =
                functionMember != call.end() && functionMember->is_object() ? *functionMember : noFunction;
            const auto name = function.find("name");
            if (name == function.end() || !name->is_string() ||
                !matchesAnchored(kToolNamePattern, name->get_ref<const std::string&>())) {
                refuseResponse();
            }
            const auto arguments = function.find("arguments");
            if (arguments == function.end()) refuseResponse();
            std::string argumentsJSON;
            // Arguments given as a string keep their spelling. An array is written out as text
            // too, but then fails the object check below.
            if (arguments->is_string()) {
                argumentsJSON = arguments->get<std::string>();
            } else if (arguments->is_object() || arguments->is_array()) {
                argumentsJSON = PlatformJSON::compactSorted(*arguments);
            } else {
                refuseResponse();
            }
            std::string id;
            if (const auto given = call.find("id"); given != call.end() && given->is_string()) {
                // An empty or blank string counts as a given id, so it fails the pattern even
                // under ollama and no local id replaces it.
                id = unicode::trimWhiteSpaceAndNewlines(given->get_ref<const std::string&>());
            } else if (ollama) {
                // The id depends only on task, body and position, so reading the same reply again
                // gives the same ids, and calls in one reply differ by position. With at most 16
                // calls it has at most 6 + 16 + 1 + 16 + 1 + 2 = 42 characters, within the
                // pattern's 128.
                id = "local-" + sha256Hex(asBytes(taskID)).substr(0, 16) + "-" + sha256Hex(body).substr(0, 16) + "-" +
                     std::to_string(position);
            } else {
                refuseResponse();
            }
            // Uniqueness is checked within this reply only; a clash with an earlier turn is for
            // validate to find.
            if (!matchesAnchored(kCallIDPattern, id) || !ids.insert(id).second || !jsonObject(argumentsJSON))
                refuseResponse();
            reply.toolCalls.push_back({std::move(id), name->get<std::string>(), std::move(argumentsJSON)});
            ++position;
        }
    }

    // The server may ignore the choice it was sent, so it is enforced here: no call, or one wrong
    // name among several, refuses the whole reply.
    if (toolChoice.requiredName) {
        if (reply.toolCalls.empty()) refuseResponse();
        for (const auto& call : reply.toolCalls) {
            if (call.name != *toolChoice.requiredName) refuseResponse();
        }
    }
    // The JSON form is demanded only when there are no calls. Through jsonObject such a text is
    // also held to 32,768 bytes, well below the general limit that follows.
    if (responseFormat == NativeStudioResponseFormat::jsonObject && reply.toolCalls.empty() &&
        !jsonObject(reply.text)) {
        refuseResponse();
    }
    if (reply.text.size() > maximumReplyTextBytes) refuseResponse();
    // White space alone is no answer, but it is accepted beside at least one call.
    if (reply.toolCalls.empty() && unicode::isBlank(reply.text)) refuseResponse();
    return reply;
}

} // namespace tavrix::NativeStudioToolExchange
