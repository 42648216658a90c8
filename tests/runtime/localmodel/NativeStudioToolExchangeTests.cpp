// Tool-exchange conversations, chat bodies and replies: the rules a conversation must meet,
// the body of each protocol, and how a reply becomes text and calls (with its refusals).
#include "runtime/foundation/Sha256.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMReceipt.hpp"
#include "runtime/localmodel/NativeStudioToolExchange.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavrix {
namespace {

namespace X = NativeStudioToolExchange;
using Message = NativeStudioToolMessage;
using Tool = NativeStudioToolDefinition;
using Call = NativeStudioToolCall;
using Choice = NativeStudioToolChoice;
using Format = NativeStudioResponseFormat;
using E = NativeStudioLocalLLMError;
using Messages = std::vector<Message>;
using Tools = std::vector<Tool>;

// Drives a tool exchange through its three steps: checking a conversation, building the chat
// request from it, and reading the reply into text and calls. The small builders below produce
// valid parts, so each refusal row can break one rule at a time. Two contracts, one for Ollama and
// one for an OpenAI-compatible server, select the protocol, and the same input is often run
// through both. The last tests cover JSON nested too deeply, in replies as well as in texts the
// caller supplies. This schema is the parameters text of each tool the builder makes.
const std::string kSchema = R"({"type":"object","properties":{"path":{"type":"string"}}})";

Tool tool(std::string name, std::string description = "Reads a file") {
    return {std::move(name), std::move(description), kSchema};
}
Message user(std::string text) { return {"user", std::move(text), std::nullopt, {}}; }
// An assistant turn may have empty text, as it does by default here, when it carries calls.
Message assistant(std::vector<Call> calls, std::string text = "") {
    return {"assistant", std::move(text), std::nullopt, std::move(calls)};
}
// The id must name an earlier call that is still unanswered, otherwise validate refuses the
// conversation.
Message result(std::string id, std::string text = "ok") { return {"tool", std::move(text), std::move(id), {}}; }
Call call(std::string id, std::string name = "read", std::string arguments = R"({"path":"a"})") {
    return {std::move(id), std::move(name), std::move(arguments)};
}

// The values 30, 256 and 0.5 come back in the tests below as the request timeout, the token limit
// and the temperature.
NativeStudioLocalLLMServiceContract contract(NativeStudioLocalLLMServiceKind kind) {
    return NativeStudioLocalLLMServiceContract::make("http://127.0.0.1:11434", kind, std::nullopt, "qwen2.5:7b", 30,
                                                     256, 0.5, NativeStudioLocalLLMContractStatus::configured,
                                                     std::nullopt, std::nullopt);
}
const auto kOllama = contract(NativeStudioLocalLLMServiceKind::ollama);
const auto kOpenAI = contract(NativeStudioLocalLLMServiceKind::llamaCPP);

// Builds the request and parses its body bytes back, so the tests compare JSON values and do not
// depend on key order or spacing. It does not call validate itself.
nlohmann::json bodyOf(const Messages& messages, const Tools& tools, const NativeStudioLocalLLMServiceContract& c,
                      const Choice& choice = Choice::automatic(), Format format = Format::text) {
    const auto request = X::request(messages, tools, c, choice, format);
    return nlohmann::json::parse(request.body.begin(), request.body.end());
}

// Conversations breaking a rule are refused with invalidRequest; the limits themselves pass.
TEST(ToolExchange, ValidationTable) {
    const Messages one{user("hi")};
    Tools sixtyFour;
    for (int i = 0; i < 64; ++i)
        sixtyFour.push_back(tool("t" + std::to_string(i)));
    auto sixtyFive = sixtyFour;
    sixtyFive.push_back(tool("t64"));

    EXPECT_NO_THROW(X::validate(Messages(128, user("hi")), {}));
    EXPECT_NO_THROW(X::validate(one, sixtyFour));
    EXPECT_NO_THROW(X::validate(one, {tool("read", std::string(8192, 'd'))}));
    EXPECT_NO_THROW(X::validate(one, {tool("_a.b-c")}));
    // Several calls may be answered in any order: x-2 is answered before ab1_cd. Once both are
    // closed, a system message, even an empty one, and a user message may follow. The three
    // characters of x-2 are enough for an id, while the two of c1 are refused below.
    EXPECT_NO_THROW(X::validate({user("q"),
                                 assistant({call("ab1_cd"), call("x-2", "read")}),
                                 result("x-2"),
                                 result("ab1_cd"),
                                 {"system", "", std::nullopt, {}},
                                 user("next")},
                                {tool("read")}));

    struct Row {
        const char* label;
        Messages messages;
        Tools tools;
    };
    // The rows about calls offer this tool, so that they fail for the rule in their label and not
    // because the tool is missing.
    const Tools read{tool("read")};
    // Limits are refused one step past the accepted value: 129 messages against 128, 65 tools
    // against 64, a description of 8193 bytes against 8192. Tools clash by name alone, even when
    // their descriptions differ. An id stays used after its result has arrived, so a later call
    // cannot take c-1 again.
    const std::vector<Row> rows{
        {"no messages", {}, {}},
        {"129 messages", Messages(129, user("hi")), {}},
        {"65 tools", one, sixtyFive},
        {"two tools of one name", one, {tool("read"), tool("read", "other")}},
        {"8193-byte description", one, {tool("read", std::string(8193, 'd'))}},
        {"empty description", one, {tool("read", "")}},
        {"name starting with a digit", one, {tool("1read")}},
        {"parameters not an object", one, {{"read", "d", "[1]"}}},
        {"unknown role", {{"developer", "x", std::nullopt, {}}}, {}},
        {"content too long", {user(std::string(32769, 'c'))}, {}},
        {"result for an answered id", {user("q"), assistant({call("c-1")}), result("c-1"), result("c-1")}, read},
        {"result for an unknown id", {user("q"), assistant({call("c-1")}), result("c-2")}, read},
        {"user while calls are open", {user("q"), assistant({call("c-1")}), user("again")}, read},
        {"ends on open calls", {user("q"), assistant({call("c-1")})}, read},
        {"tool message first", {result("c-1")}, read},
        {"user with calls", {{"user", "", std::nullopt, {call("c-1")}}, result("c-1")}, read},
        {"two-character id", {user("q"), assistant({call("c1")}), result("c1")}, read},
        {"id with leading hyphen", {user("q"), assistant({call("-c1")}), result("-c1")}, read},
        {"id used twice", {assistant({call("c-1")}), result("c-1"), assistant({call("c-1")}), result("c-1")}, read},
        {"call of an unoffered tool", {assistant({call("c-1", "write")}), result("c-1")}, read},
        {"arguments a list", {assistant({call("c-1", "read", "[]")}), result("c-1")}, read},
        {"id on a user message", {{"user", "q", std::string("c-1"), {}}}, read},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE(X::validate(row.messages, row.tools), E::invalidRequest);
    }
}

// Ollama and OpenAI-compatible bodies: the keys of each protocol, tools present even when
// empty, the required tool alone with its tool_choice, tool results named for ollama.
TEST(ToolExchange, Bodies) {
    const Messages conversation{user("q"), assistant({call("c-1")}), result("c-1", "text of a")};
    const Tools tools{tool("a"), tool("b"), tool("read")};

    // With no tools offered the body still holds an empty tools array and tool_choice "auto".
    // Comparing the whole object also proves that no further key, such as response_format, is sent
    // for plain text.
    auto body = bodyOf({user("hi")}, {}, kOpenAI);
    EXPECT_EQ(body, (nlohmann::json{{"model", "qwen2.5:7b"},
                                    {"messages", {{{"role", "user"}, {"content", "hi"}}}},
                                    {"tools", nlohmann::json::array()},
                                    {"stream", false},
                                    {"max_tokens", 256},
                                    {"temperature", 0.5},
                                    {"tool_choice", "auto"}}));

    // Three tools are offered but only b is sent, so the model sees no other tool than the
    // required one.
    body = bodyOf({user("hi")}, tools, kOpenAI, Choice::required("b"), Format::jsonObject);
    // The explicit array() matters: nlohmann/json reads a brace list of pairs that begin with
    // strings as an object.
    EXPECT_EQ(
        body["tools"],
        (nlohmann::json::array(
            {{{"type", "function"},
              {"function",
               {{"name", "b"}, {"description", "Reads a file"}, {"parameters", nlohmann::json::parse(kSchema)}}}}})));
    EXPECT_EQ(body["tool_choice"], (nlohmann::json{{"type", "function"}, {"function", {{"name", "b"}}}}));
    EXPECT_EQ(body["response_format"], (nlohmann::json{{"type", "json_object"}}));

    body = bodyOf(conversation, tools, kOpenAI);
    // This protocol carries the arguments as JSON text, so the string given by the caller appears
    // unchanged inside the body.
    EXPECT_EQ(body["messages"][1]["tool_calls"],
              (nlohmann::json::array({{{"id", "c-1"},
                                       {"type", "function"},
                                       {"function", {{"name", "read"}, {"arguments", R"({"path":"a"})"}}}}})));
    EXPECT_EQ(body["messages"][2],
              (nlohmann::json{{"role", "tool"}, {"content", "text of a"}, {"tool_call_id", "c-1"}}));

    body = bodyOf(conversation, tools, kOllama, Choice::automatic(), Format::jsonObject);
    // Ollama takes the token limit and temperature inside options, and under the name num_predict,
    // where the other protocol has them at the top level.
    EXPECT_EQ(body["options"], (nlohmann::json{{"num_predict", 256}, {"temperature", 0.5}}));
    EXPECT_EQ(body["format"], "json");
    // With the automatic choice all three tools are sent, unlike the required case above.
    EXPECT_EQ(body["tools"].size(), 3u);
    EXPECT_FALSE(body.contains("tool_choice") || body.contains("max_tokens") || body.contains("response_format"));
    // Here the arguments are a parsed object instead of text, and the call has no "type" key.
    EXPECT_EQ(
        body["messages"][1]["tool_calls"],
        (nlohmann::json::array({{{"id", "c-1"}, {"function", {{"name", "read"}, {"arguments", {{"path", "a"}}}}}}})));
    // The result message itself holds only the id c-1; the tool name read is found through the
    // earlier assistant call with that id.
    EXPECT_EQ(
        body["messages"][2],
        (nlohmann::json{{"role", "tool"}, {"content", "text of a"}, {"tool_call_id", "c-1"}, {"tool_name", "read"}}));

    // The request itself: POST to the chat path with the one header.
    const auto request = X::request({user("hi")}, {}, kOllama, Choice::automatic(), Format::text);
    EXPECT_EQ(request.url, "http://127.0.0.1:11434/api/chat");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"}}));
    // The contract's 30 seconds become the request's timeout.
    EXPECT_EQ(request.timeout, std::chrono::seconds(30));
}

// request() refuses an unoffered required tool, an ollama result naming no call, and a body
// past 131,072 bytes.
TEST(ToolExchange, RequestRefusals) {
    const Tools tools{tool("a")};
    EXPECT_THROW_CASE((void)X::request({user("hi")}, tools, kOpenAI, Choice::required("b"), Format::text),
                      E::invalidRequest);
    // The name 1a is both unoffered and malformed, since a tool name cannot start with a digit.
    EXPECT_THROW_CASE((void)X::request({user("hi")}, tools, kOpenAI, Choice::required("1a"), Format::text),
                      E::invalidRequest);
    // No earlier call has the id c-9, so there is no name to put into tool_name.
    EXPECT_THROW_CASE((void)X::request({user("q"), result("c-9")}, tools, kOllama, Choice::automatic(), Format::text),
                      E::invalidRequest);
    // The same conversation passes here because this protocol sends only the id. It also shows
    // that request() does not apply validate's rule on unanswered ids, so a caller that relies on
    // that rule must run validate first.
    EXPECT_NO_THROW((void)X::request({user("q"), result("c-9")}, tools, kOpenAI, Choice::automatic(), Format::text));

    // Four messages of 32,768 bytes pass validation, but their body does not fit.
    const Messages large(4, user(std::string(32768, 'x')));
    EXPECT_NO_THROW(X::validate(large, {}));
    EXPECT_THROW_CASE((void)X::request(large, {}, kOpenAI, Choice::automatic(), Format::text), E::invalidRequest);
    // Three such texts make 98,304 bytes and leave ample room for the rest of the body.
    const Messages fits{user(std::string(32768, 'x')), user(std::string(32768, 'x')), user(std::string(32768, 'x'))};
    EXPECT_NO_THROW((void)X::request(fits, {}, kOpenAI, Choice::automatic(), Format::text));
}

// Wraps calls and content in the Ollama reply shape. The calls value is inserted as given, so
// passing null yields a null tool_calls, which one refusal row uses.
std::string ollamaReply(const nlohmann::json& calls, const std::string& content = "") {
    return nlohmann::json{{"message", {{"role", "assistant"}, {"content", content}, {"tool_calls", calls}}}}.dump();
}

// Replies: generated ids for ollama calls without one, object arguments as compact sorted
// text, trimmed ids, the text as received.
TEST(ToolExchange, Replies) {
    // The first call has no id and gives its arguments as an object with unsorted keys; the second
    // has an id padded with white space and gives its arguments as text.
    const std::string body =
        ollamaReply({{{"function", {{"name", "read"}, {"arguments", {{"z", 1}, {"a", {{"y", "/"}, {"b", 2}}}}}}}},
                     {{"id", "  given-1 \n"}, {"function", {{"name", "read"}, {"arguments", R"({ "x" : 1 })"}}}}},
                    " text ");
    const auto reply = X::response(asBytes(body), "task-0001", kOllama, Choice::automatic(), Format::text);
    EXPECT_EQ(reply.text, " text ");
    ASSERT_EQ(reply.toolCalls.size(), 2u);
    // A generated id joins 16 hex digits of the task id's digest, 16 of the body's digest and the
    // call's position, here 0. The same reply to the same task therefore yields the same id again.
    const std::string generated =
        "local-" + sha256Hex("task-0001").substr(0, 16) + "-" + sha256Hex(body).substr(0, 16) + "-0";
    // Sorting reaches nested objects as well: z, a becomes a, z and the inner y, b becomes b, y.
    // The slash is not escaped.
    EXPECT_EQ(reply.toolCalls[0], (Call{generated, "read", R"({"a":{"b":2,"y":"/"},"z":1})"}));
    // Arguments that arrive as text keep their own spacing; only the id is trimmed.
    EXPECT_EQ(reply.toolCalls[1], (Call{"given-1", "read", R"({ "x" : 1 })"}));

    // The same reply on an OpenAI-compatible contract lacks what that protocol needs.
    EXPECT_THROW_CASE((void)X::response(asBytes(body), "task-0001", kOpenAI, Choice::automatic(), Format::text),
                      E::invalidResponse);
    // The content is null, which is common beside tool calls and has to read as empty text.
    const std::string openAI =
        nlohmann::json{
            {"choices",
             {{{"message",
                {{"content", nullptr},
                 {"tool_calls",
                  {{{"id", "c-1"}, {"type", "function"}, {"function", {{"name", "b"}, {"arguments", "{}"}}}}}}}}}}}}
            .dump();
    // Empty text is no JSON object, yet the reply passes with the JSON format because it holds a
    // call.
    const auto required = X::response(asBytes(openAI), "task-0001", kOpenAI, Choice::required("b"), Format::jsonObject);
    EXPECT_EQ(required.text, "");
    EXPECT_EQ(required.toolCalls, (std::vector<Call>{{"c-1", "b", "{}"}}));
    // The reply is well formed, but its call is to b while a was required.
    EXPECT_THROW_CASE((void)X::response(asBytes(openAI), "task-0001", kOpenAI, Choice::required("a"), Format::text),
                      E::invalidResponse);
}

// Each refused reply, by protocol.
TEST(ToolExchange, ReplyRefusals) {
    // The ids c-0 to c-16 are distinct and each call is valid, so only the number of calls can
    // cause the refusal.
    nlohmann::json seventeen = nlohmann::json::array();
    for (int i = 0; i < 17; ++i) {
        seventeen.push_back({{"id", "c-" + std::to_string(i)}, {"function", {{"name", "read"}, {"arguments", "{}"}}}});
    }
    // A string argument becomes JSON text inside the reply, while a list or number is inserted as
    // that type, which lets the rows test both forms.
    const auto readCall = [](nlohmann::json arguments, std::string id = "c-1") {
        return nlohmann::json{{"id", id}, {"function", {{"name", "read"}, {"arguments", std::move(arguments)}}}};
    };
    struct Row {
        const char* label;
        std::string body;
        Format format = Format::text;
    };
    // These are read with the Ollama contract, so the "no message" row is refused although its
    // shape fits the other protocol. Trimming comes before the duplicate check, which makes "c-1"
    // and " c-1 " clash. A reply with neither calls nor visible text is refused too, and in JSON
    // form a valid list such as [1] is not enough: an object is needed.
    const std::vector<Row> rows{
        {"not an object", "[1]"},
        {"no message", R"({"choices":[{"message":{"content":"x"}}]})"},
        {"tool_calls null", ollamaReply(nullptr, "x")},
        {"17 calls", ollamaReply(seventeen)},
        {"ids equal after trimming", ollamaReply({readCall("{}", "c-1"), readCall("{}", " c-1 ")})},
        {"arguments a list", ollamaReply({readCall(nlohmann::json::array({1}))})},
        {"arguments a number", ollamaReply({readCall(3)})},
        {"arguments missing", ollamaReply({{{"id", "c-1"}, {"function", {{"name", "read"}}}}})},
        {"arguments text not an object", ollamaReply({readCall("[1]")})},
        {"bad name", ollamaReply({{{"id", "c-1"}, {"function", {{"name", "9x"}, {"arguments", "{}"}}}}})},
        {"type not function",
         ollamaReply({{{"id", "c-1"}, {"type", "tool"}, {"function", {{"name", "read"}, {"arguments", "{}"}}}}})},
        {"two-character id", ollamaReply({readCall("{}", "c1")})},
        {"blank text, no calls", ollamaReply(nlohmann::json::array(), " \n ")},
        {"json list without calls", ollamaReply(nlohmann::json::array(), "[1]"), Format::jsonObject},
        {"text past 2,000,000 bytes", ollamaReply(nlohmann::json::array(), std::string(2'000'001, 'x'))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)X::response(asBytes(row.body), "task-0001", kOllama, Choice::automatic(), row.format),
                          E::invalidResponse);
    }
    // A "type" of another JSON type is ignored; with a call the JSON form is not examined.
    const auto ignored =
        ollamaReply({{{"id", "c-1"}, {"type", 5}, {"function", {{"name", "read"}, {"arguments", "{}"}}}}}, "[1]");
    // The text [1] was refused in the table when no call came with it; the single call is what
    // lets it pass here.
    EXPECT_EQ(
        X::response(asBytes(ignored), "task-0001", kOllama, Choice::automatic(), Format::jsonObject).toolCalls.size(),
        1u);
}

// An object nested `depth` deep as JSON text: {"a":{"a":...{}...}}.
std::string nested(std::size_t depth) {
    // The depth counts the innermost {} as one level, so nested(3) gives {"a":{"a":{}}}. It must
    // be at least 1, because depth - 1 is unsigned and would wrap around for 0.
    std::string text;
    for (std::size_t i = 1; i < depth; ++i)
        text += R"({"a":)";
    text += "{}";
    text.append(depth - 1, '}');
    return text;
}

// What the reader cannot take (not JSON, a number past the double range, nesting past the
// bound, also inside arguments the writer would recurse over) is invalidResponse, never the
// reader's own exception or a stack overflow; arguments nested within the bound still pass.
TEST(ToolExchange, ReplyBodiesTheReaderRefuses) {
    // The arguments are placed as a JSON value, not as text, so their nesting adds to the body's
    // own. Five levels enclose them, so a depth of 200 makes a body 205 levels deep.
    const auto argumentsNested = [](std::size_t depth) {
        return R"({"message":{"content":"","tool_calls":[{"id":"c-1","function":{"name":"read","arguments":)" +
               nested(depth) + "}}]}}";
    };
    // The largest double is about 1.8e308, so 1e400 is valid JSON grammar but has no finite double
    // value. The 100,000 row is deep enough to expose recursion that runs before the bound is
    // checked.
    const std::vector<std::pair<const char*, std::string>> rows{
        {"not JSON", "{not json"},
        {"1e400", "1e400"},
        {"1e400 inside", R"({"message":{"content":1e400}})"},
        {"body nested 1,000", nested(1'000)},
        {"arguments nested 1,000", argumentsNested(1'000)},
        {"arguments nested 100,000", argumentsNested(100'000)},
    };
    for (const auto& [label, body] : rows) {
        SCOPED_TRACE(label);
        for (const auto& c : {kOllama, kOpenAI}) {
            EXPECT_THROW_CASE((void)X::response(asBytes(body), "task-0001", c, Choice::automatic(), Format::text),
                              E::invalidResponse);
        }
    }
    // A depth of 200 passes the whole way, including the step that writes the arguments back as
    // text.
    const auto within =
        X::response(asBytes(argumentsNested(200)), "task-0001", kOllama, Choice::automatic(), Format::text);
    ASSERT_EQ(within.toolCalls.size(), 1u);
    EXPECT_EQ(within.toolCalls[0].argumentsJSON, nested(200));
}

// Caller texts nested past the bound (as deep as 32 KiB allows) are invalidRequest in validate
// and in request() itself; within the bound the body carries them.
TEST(ToolExchange, DeepCallerTextsRefused) {
    // A text of depth d has 6d - 4 bytes: five to open and one to close each outer level, plus two
    // for the innermost {}. Solving for d and rounding down gives the deepest text that still
    // fits; for 32,768 bytes that is 5462.
    const std::string deepest = nested((X::maximumJSONBytes + 4) / 6); // 6 bytes a level
    // Guards the arithmetic: if the text were too long, the refusals below could come from its
    // size instead of its depth.
    ASSERT_LE(deepest.size(), X::maximumJSONBytes);
    // The first text is a single level past the bound, the second as far past it as the byte limit
    // permits.
    for (const auto& text : {nested(X::maximumJSONDepth + 1), deepest}) {
        const Tools deepTool{{"read", "Reads a file", text}};
        EXPECT_THROW_CASE(X::validate({user("hi")}, deepTool), E::invalidRequest);
        EXPECT_THROW_CASE((void)X::request({user("hi")}, deepTool, kOllama, Choice::automatic(), Format::text),
                          E::invalidRequest);
        // The same text now serves as call arguments, with an ordinary tool schema, so the call's
        // arguments are what gets refused.
        const Messages deepCall{user("q"), assistant({call("c-1", "read", text)}), result("c-1")};
        EXPECT_THROW_CASE(X::validate(deepCall, {tool("read")}), E::invalidRequest);
        EXPECT_THROW_CASE((void)X::request(deepCall, {tool("read")}, kOllama, Choice::automatic(), Format::text),
                          E::invalidRequest);
    }
    // The bound is inclusive: arguments at exactly the maximum depth are accepted.
    const Messages withinBound{user("q"), assistant({call("c-1", "read", nested(X::maximumJSONDepth))}), result("c-1")};
    EXPECT_NO_THROW(X::validate(withinBound, {tool("read")}));
    const auto body = bodyOf(withinBound, {tool("read")}, kOllama);
    // The Ollama body holds the arguments as an object, and dump() without indentation writes them
    // compactly, so the result must equal the original text byte for byte.
    EXPECT_EQ(body["messages"][1]["tool_calls"][0]["function"]["arguments"].dump(), nested(X::maximumJSONDepth));
}

} // namespace
} // namespace tavrix
