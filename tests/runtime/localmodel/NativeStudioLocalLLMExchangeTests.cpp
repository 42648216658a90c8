// The tool exchange run against fake model servers on 127.0.0.1: the policy message in front
// of the conversation, privacy blocking, the receipt of success and of each way to fail, and
// that nothing is written (the contract file keeps its bytes).
#include "fakes/FakeHTTPServer.hpp"
#include "runtime/broker/NativePrivacyPolicyStore.hpp"
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <mutex>

namespace tavrix {
namespace {

using Contract = NativeStudioLocalLLMServiceContract;
using Kind = NativeStudioLocalLLMServiceKind;
using Message = NativeStudioToolMessage;
using Tool = NativeStudioToolDefinition;
using Choice = NativeStudioToolChoice;
using Format = NativeStudioResponseFormat;

// An aggregate filled by position: {200, "", true} is status, body, dropped, so a change in member
// order silently changes the rows below. A bare {} means status 200 with an empty body.
struct Reply {
    int status = 200;
    std::string body;
    // Looked at by the chat handler alone; set on a health or models reply it has no effect.
    bool dropped = false; // the connection is closed before any byte of the answer
};

// A model server answering fixed replies; it keeps the chat bodies it receives.
class FakeToolServer {
  public:
    // A test that never assigns health gets this body; one that assigns Reply{} replaces it with
    // an empty one.
    Reply health{200, R"({"status":"ok"})"};
    Reply models;
    Reply chat;

    // Set the replies before calling this. The handlers read health, models and chat through this
    // on each request, and a test's own writes to those fields take no lock. The handlers also
    // hold the object's address, so it must stay where it is once started.
    void start(Kind kind) {
        // Captures nothing and is copied into each handler, because the local itself is gone once
        // start() returns while the handlers live on.
        const auto answer = [](const Reply& reply, httplib::Response& response) {
            response.status = reply.status;
            response.set_content(reply.body, "application/json");
        };
        fake.server.Get("/health",
                        [this, answer](const httplib::Request&, httplib::Response& r) { answer(health, r); });
        // Just the paths belonging to kind are registered. A runtime that asked an ollama
        // contract's server for /v1/models would find no route there, so using the wrong protocol
        // shows up as a failed exchange.
        fake.server.Get(kind == Kind::ollama ? "/api/tags" : "/v1/models",
                        [this, answer](const httplib::Request&, httplib::Response& r) { answer(models, r); });
        fake.server.Post(kind == Kind::ollama ? "/api/chat" : "/v1/chat/completions",
                         [this, answer](const httplib::Request& request, httplib::Response& r) {
                             // Handlers run on the server's threads while the test thread reads
                             // through bodies(), hence the lock.
                             const std::lock_guard guard(mutex);
                             // Recorded before the drop is considered, so a chat whose connection
                             // is closed unanswered still counts as one received body and its
                             // digest can be compared.
                             chatBodies.push_back(request.body);
                             if (chat.dropped) return test::FakeHTTPServer::dropConnection(request);
                             answer(chat, r);
                         });
        // Comes last, so that no request can meet a route table that is still being filled.
        fake.start();
    }
    // Returns a copy made under the lock, which the caller can index and parse without holding it.
    // Chat posts alone are listed; health and model list requests leave no trace here.
    [[nodiscard]] std::vector<std::string> bodies() {
        const std::lock_guard guard(mutex);
        return chatBodies;
    }

    test::FakeHTTPServer fake;

  private:
    std::mutex mutex;
    std::vector<std::string> chatBodies;
};

// The third field is the parameter schema as JSON text, not a parsed value. A reply calling
// write_file names neither of these tools, which is what makes it a call of a tool not offered.
const Tool kRead{"read_file", "Reads one file", R"({"type":"object","properties":{"path":{"type":"string"}}})"};
const Tool kList{"list_dir", "Lists a folder", R"({"type":"object"})"};

// The calls argument must already be a JSON array, as it is placed under tool_calls unchanged. The
// two counters are in each reply built here, so a test can tell ignored counters from absent ones.
std::string ollamaCalls(const nlohmann::json& calls) {
    return nlohmann::json{{"message", {{"role", "assistant"}, {"content", ""}, {"tool_calls", calls}}},
                          {"prompt_eval_count", 12},
                          {"eval_count", 3}}
        .dump();
}

std::string readCall(const std::string& name = "read_file") {
    // The brace depth decides the JSON shape: the outermost pair makes the array, the next the
    // call object. The result is
    // [{"function":{"name":"read_file","arguments":{"path":"src/a.cpp"}}}]; with one level less it
    // would be a bare object instead of a list of calls.
    return ollamaCalls({{{"function", {{"name", name}, {"arguments", {{"path", "src/a.cpp"}}}}}}});
}

class ExchangeTest : public test::SandboxTest {
  protected:
    // Call after server.start(), since the endpoint stored is the running fake's address. It
    // writes the contract file and returns what the store kept, which is the value to hand to
    // exchange().
    Contract saved(const FakeToolServer& server, Kind kind) {
        const auto contract =
            Contract::make(server.fake.base(), kind, std::nullopt, "qwen2.5:7b", 30, 256, 0.5,
                           NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt);
        return contractStore.saveConfigured(contract);
    }
    // Builds a new runtime for each exchange from the fixture's stores, so a privacy setting saved
    // just before the call governs it.
    NativeStudioLocalLLMRuntime runtime() {
        return NativeStudioLocalLLMRuntime(privacy, contractStore, NativeStudioLocalLLMTransport::loopbackOnly());
    }
    static Message policyMessage() { return {"system", NativeCanonicalBundle::informationPolicy(), std::nullopt, {}}; }
    static Message user(std::string text) { return {"user", std::move(text), std::nullopt, {}}; }

    NativePrivacyPolicyStore privacy;
    NativeStudioLocalLLMContractStore contractStore;
};

// Success on ollama: text and calls, a succeeded receipt whose request digest is over the body
// the server received, no verification written, and unavailable usage despite counters.
TEST_F(ExchangeTest, OllamaSuccess) {
    FakeToolServer server;
    server.models.body = R"({"models":[{"name":"qwen2.5:7b"}]})";
    server.chat.body = readCall();
    server.start(Kind::ollama);
    const auto contract = saved(server, Kind::ollama);
    // Read after saved(), so the later comparison is with the configured contract and would catch
    // a verification written by the exchange.
    const auto before = test::readFile(contractStore.contractURL());

    // Two tools go in but the choice requires one of them, which lets the body check below tell
    // narrowing (one tool sent) from passing the list through (two).
    const auto result = runtime().exchange("task-0001", {user("Read src/a.cpp")}, {kRead, kList}, contract,
                                           Choice::required("read_file"), Format::text);
    const auto& receipt = result.receipt;
    EXPECT_EQ(receipt.state, "succeeded");
    EXPECT_EQ(result.text, "");
    ASSERT_EQ(result.toolCalls.size(), 1u);
    EXPECT_EQ(result.toolCalls[0].name, "read_file");
    EXPECT_EQ(result.toolCalls[0].argumentsJSON, R"({"path":"src/a.cpp"})");
    // The fake's reply gives its call no id, so the id has to be made on this side; the test pins
    // its prefix alone.
    EXPECT_EQ(result.toolCalls[0].id.substr(0, 6), "local-");
    ASSERT_EQ(server.bodies().size(), 1u);
    // Compared with the bytes that arrived, so a digest taken over a differently serialized form
    // of the same JSON would fail.
    EXPECT_EQ(receipt.requestSHA256, sha256Hex(server.bodies()[0]));
    EXPECT_EQ(receipt.responseSHA256, sha256Hex(server.chat.body));
    EXPECT_EQ(receipt.httpStatus, 200);
    EXPECT_TRUE(receipt.healthVerified && receipt.modelVerified && receipt.inferenceSucceeded);
    EXPECT_FALSE(receipt.contractPersisted);
    EXPECT_EQ(receipt.serverTerminationConfirmed, true);
    EXPECT_FALSE(receipt.clientCancellationRequested || receipt.credentialAccessed);
    EXPECT_EQ(receipt.taskID, "task-0001");
    EXPECT_EQ(receipt.idempotencyKey, "task-0001");
    // Usage is present but marked unavailable, unlike a failed exchange, where the optional itself
    // is empty.
    ASSERT_TRUE(result.tokenUsage);
    EXPECT_EQ(result.tokenUsage->state, NativeStudioTokenUsageState::usageUnavailable);
    EXPECT_EQ(test::readFile(contractStore.contractURL()), before);

    // The policy leads as a system message; the required tool alone is offered.
    const auto body = nlohmann::json::parse(server.bodies()[0]);
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0], (nlohmann::json{{"role", "system"}, {"content", policyMessage().content}}));
    EXPECT_EQ(body["tools"].size(), 1u);
}

// A conversation already led by the exact policy message is sent with that one system message;
// another system message gets the policy in front of it. OpenAI-compatible usage is measured.
TEST_F(ExchangeTest, PolicyMessageAndMeasuredUsage) {
    FakeToolServer server;
    server.models.body = R"({"data":[{"id":"qwen2.5:7b"}]})";
    // The content is a string holding escaped JSON, so the expected text is that string unescaped,
    // {"ok":true}, and not a nested object.
    server.chat.body =
        R"({"choices":[{"message":{"content":"{\"ok\":true}"}}],"usage":{"prompt_tokens":5,"completion_tokens":2}})";
    server.start(Kind::llamaCPP);
    const auto contract = saved(server, Kind::llamaCPP);

    auto result = runtime().exchange("task-0002", {policyMessage(), user("hi")}, {}, contract, Choice::automatic(),
                                     Format::jsonObject);
    EXPECT_EQ(result.receipt.state, "succeeded");
    EXPECT_EQ(result.text, R"({"ok":true})");
    ASSERT_TRUE(result.tokenUsage);
    EXPECT_EQ(result.tokenUsage->inputTokens, 5);
    // Goes to the same server, so its body is the second one recorded. The two checks below rely
    // on that order.
    result = runtime().exchange("task-0003", {{"system", "Be brief.", std::nullopt, {}}, user("hi")}, {}, contract,
                                Choice::automatic(), Format::text);
    EXPECT_EQ(result.receipt.state, "succeeded");

    const auto bodies = server.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    const auto first = nlohmann::json::parse(bodies[0]);
    const auto second = nlohmann::json::parse(bodies[1]);
    // Policy and user message: 2, where a policy added regardless of the one already leading would
    // give 3.
    ASSERT_EQ(first["messages"].size(), 2u);
    EXPECT_EQ(first["messages"][0]["content"], policyMessage().content);
    // Policy, "Be brief." and "hi": the caller's own system message is kept behind the policy,
    // neither merged nor replaced.
    ASSERT_EQ(second["messages"].size(), 3u);
    EXPECT_EQ(second["messages"][0]["content"], policyMessage().content);
    EXPECT_EQ(second["messages"][1]["content"], "Be brief.");
}

// Refusals before any request: the receipt carries the empty-bytes digest and no progress, and
// the server sees nothing. blockExternal is no refusal.
TEST_F(ExchangeTest, RefusedBeforeAnyRequest) {
    FakeToolServer server;
    server.models.body = R"({"models":[{"name":"qwen2.5:7b"}]})";
    server.chat.body = readCall();
    server.start(Kind::ollama);
    const auto contract = saved(server, Kind::ollama);
    const std::string emptyDigest = sha256Hex(std::string_view());

    struct Row {
        const char* label;
        // Without a value the row saves nothing and runs with the setting left by the row before,
        // which the end of the loop puts back to off.
        std::optional<NativePrivacyMode> mode;
        std::string taskID;
        std::vector<Message> messages;
        std::string state;
        std::string text;
    };
    // Shared by the rows refused for their input; a privacy block has its own text, so the two
    // kinds of refusal can be told apart by text as well as by state.
    const std::string generic = "로컬 모델 서비스의 응답을 확인하지 못했습니다.";
    const std::vector<Row> rows{
        {"substitute",
         NativePrivacyMode::substitute,
         "task-0004",
         {user("hi")},
         "blocked",
         "개인정보 보호 설정을 안전하게 적용하지 못해 로컬 요청을 막았습니다."},
        {"two-character task id", std::nullopt, "t1", {user("hi")}, "failed", generic},
        {"128 messages without the policy", std::nullopt, "task-0005", std::vector<Message>(128, user("hi")), "failed",
         generic},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The message "hi" does not contain the listed name, so the substitute row shows that the
        // mode itself blocks, whatever the conversation says.
        if (row.mode) privacy.save(NativePrivacySettings::make(*row.mode, {"Kim Minji"}));
        const auto result =
            runtime().exchange(row.taskID, row.messages, {kRead}, contract, Choice::automatic(), Format::text);
        EXPECT_EQ(result.receipt.state, row.state);
        EXPECT_EQ(result.text, row.text);
        EXPECT_EQ(result.receipt.requestSHA256, emptyDigest);
        EXPECT_FALSE(result.receipt.httpStatus);
        EXPECT_FALSE(result.receipt.healthVerified || result.receipt.modelVerified);
        // The optional must hold false; an empty one would not compare equal. The httpStatus check
        // above is the opposite case and demands an empty optional.
        EXPECT_EQ(result.receipt.serverTerminationConfirmed, false);
        EXPECT_FALSE(result.tokenUsage);
        // Asks the fake's own request count, because bodies() would miss a health or model list
        // request.
        EXPECT_EQ(server.fake.requests(), 0);
        // Without this reset the substitute mode would carry over, and the following rows would
        // end as "blocked" instead of "failed".
        privacy.save(NativePrivacySettings::make(NativePrivacyMode::off, {}));
    }

    // 127 caller messages plus the policy pass; blockExternal proceeds to the local server.
    privacy.save(NativePrivacySettings::make(NativePrivacyMode::blockExternal, {"Kim Minji"}));
    // The added policy counts towards the limit: 127 + 1 = 128 messages pass here, while the row
    // with 128 came to 129 and was refused.
    const auto result = runtime().exchange("task-0006", std::vector<Message>(127, user("hi")), {kRead}, contract,
                                           Choice::automatic(), Format::text);
    EXPECT_EQ(result.receipt.state, "succeeded");
    EXPECT_EQ(server.bodies().size(), 1u);
}

// Failures after requests were sent, with the progress each records.
TEST_F(ExchangeTest, FailuresAfterSending) {
    struct Row {
        const char* label;
        Kind kind;
        Reply health;
        Reply models;
        Reply chat;
        std::string state;
        // The status the receipt must carry, empty where it must carry none. Rows answering with
        // 201 or 203 differ from the 200 of the other replies, which shows whose status was taken.
        std::optional<std::int64_t> httpStatus;
        bool healthVerified;
        bool modelVerified;
        // Chat posts the server must have received: 0 where the exchange has to stop at the health
        // check or the model list.
        int chats;
    };
    // A reply that would succeed if it were accepted. In the chat 500 row the status alone can
    // therefore cause the failure, and in the rows with 0 chats a chat sent by mistake would not
    // fail for its content.
    const std::string goodChat = readCall();
    const std::vector<Row> rows{
        {"call of a tool not offered",
         Kind::ollama,
         {},
         {200, R"({"models":[{"name":"qwen2.5:7b"}]})"},
         {201, readCall("write_file")},
         "failed",
         201,
         true,
         true,
         1},
        {"reply without calls or text",
         Kind::ollama,
         {},
         {200, R"({"models":[{"name":"qwen2.5:7b"}]})"},
         {200, R"({"message":{"content":"  "}})"},
         "failed",
         200,
         true,
         true,
         1},
        // A refused chat keeps its own status, never the model list's 200.
        {"chat 500",
         Kind::ollama,
         {},
         {200, R"({"models":[{"name":"qwen2.5:7b"}]})"},
         {500, goodChat},
         "failed",
         500,
         true,
         true,
         1},
        {"chat 503 while the model loads",
         Kind::openAICompatible,
         {},
         {200, R"({"data":[{"id":"qwen2.5:7b"}]})"},
         {503, R"({"error":"loading"})"},
         "failed",
         503,
         true,
         true,
         1},
        {"chat 429",
         Kind::llamaCPP,
         {200, R"({"status":"ok"})"},
         {200, R"({"data":[{"id":"qwen2.5:7b"}]})"},
         {429, R"({"error":"busy"})"},
         "failed",
         429,
         true,
         true,
         1},
        // A chat that never answered has no status at all.
        {"connection closed before the chat's answer",
         Kind::ollama,
         {},
         {200, R"({"models":[{"name":"qwen2.5:7b"}]})"},
         {200, "", true},
         "failed",
         std::nullopt,
         true,
         true,
         1},
        {"model not offered",
         Kind::ollama,
         {},
         {203, R"({"models":[{"name":"other"}]})"},
         {200, goodChat},
         "model_unavailable",
         203,
         true,
         false,
         0},
        {"list not valid",
         Kind::ollama,
         {},
         {200, R"({"data":[]})"},
         {200, goodChat},
         "failed",
         std::nullopt,
         false,
         false,
         0},
        {"health loading",
         Kind::llamaCPP,
         {200, R"({"status":"loading"})"},
         {200, R"({"data":[]})"},
         {200, goodChat},
         "failed",
         200,
         false,
         false,
         0},
        {"health 503",
         Kind::llamaCPP,
         {503, R"({"status":"ok"})"},
         {200, R"({"data":[]})"},
         {200, goodChat},
         "failed",
         std::nullopt,
         false,
         false,
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        FakeToolServer server;
        // Overwrites the fake's default too, so a row with {} serves an empty health body. Those
        // ollama and openAICompatible rows still expect healthVerified once the model list is well
        // formed.
        server.health = row.health;
        server.models = row.models;
        server.chat = row.chat;
        server.start(row.kind);
        // The contract is saved inside the call, after start(), so its endpoint is this row's
        // server; the one from the previous row was destroyed with its iteration.
        const auto result = runtime().exchange("task-0007", {user("Read it")}, {kRead}, saved(server, row.kind),
                                               Choice::automatic(), Format::text);
        EXPECT_EQ(result.receipt.state, row.state);
        EXPECT_EQ(result.receipt.httpStatus, row.httpStatus);
        EXPECT_EQ(result.receipt.healthVerified, row.healthVerified);
        EXPECT_EQ(result.receipt.modelVerified, row.modelVerified);
        // This failure has a text of its own; for the other rows the text is left unchecked.
        if (row.chat.dropped) {
            EXPECT_EQ(result.text, "모델 서버가 답하기 전에 연결을 닫았습니다.");
        }
        EXPECT_FALSE(result.receipt.inferenceSucceeded || result.receipt.contractPersisted);
        // Holds even where a chat reply arrived with 200 or 201: a response digest belongs to an
        // accepted reply, not to a received one.
        EXPECT_FALSE(result.receipt.responseSHA256);
        EXPECT_TRUE(result.toolCalls.empty());
        EXPECT_FALSE(result.tokenUsage);
        const auto bodies = server.bodies();
        // Must be an ASSERT, as bodies[0] is read next and would be out of range if no chat had
        // arrived.
        ASSERT_EQ(static_cast<int>(bodies.size()), row.chats);
        if (row.chats > 0) {
            EXPECT_EQ(result.receipt.requestSHA256, sha256Hex(bodies[0]));
        }
        // Holds for the rows with 0 chats as well: the receipt already has the digest of a real
        // request body when the exchange stops before posting it. The empty digest thus marks
        // refusals made before any request.
        EXPECT_NE(result.receipt.requestSHA256, sha256Hex(std::string_view()));
    }
}

// A reply the reader cannot take (arguments nested 100,000 deep, a number past the double
// range) is a "failed" receipt like any refused reply; the process lives on.
TEST_F(ExchangeTest, ReplyTheReaderRefusesFails) {
    // Built as text, because dump() on a value this deep would recurse once per level in the test
    // itself.
    std::string deep;
    for (int i = 0; i < 100'000; ++i)
        deep += R"({"a":)";
    // Closes exactly what the loop opened, 100,000 braces around an inner {}. The text is
    // balanced, valid JSON of 600,002 bytes, so depth is the reason for refusal and not syntax.
    deep += "{}" + std::string(100'000, '}');
    const std::vector<std::pair<const char*, std::string>> rows{
        {"arguments nested 100,000 deep",
         R"({"message":{"content":"","tool_calls":[{"function":{"name":"read_file","arguments":)" + deep + "}}]}}"},
        {"1e400", "1e400"},
    };
    for (const auto& [label, body] : rows) {
        SCOPED_TRACE(label);
        FakeToolServer server;
        server.models = {200, R"({"models":[{"name":"qwen2.5:7b"}]})"};
        server.chat = {200, body};
        server.start(Kind::ollama);
        const auto result = runtime().exchange("task-0008", {user("Read it")}, {kRead}, saved(server, Kind::ollama),
                                               Choice::automatic(), Format::text);
        EXPECT_EQ(result.receipt.state, "failed");
        // The chat's status is kept although its body was refused, and modelVerified stays true
        // because the model list had passed before.
        EXPECT_EQ(result.receipt.httpStatus, 200);
        EXPECT_TRUE(result.receipt.modelVerified);
        EXPECT_FALSE(result.receipt.inferenceSucceeded);
        EXPECT_TRUE(result.toolCalls.empty());
        // One chat and no more: a refused reply is not asked for again.
        EXPECT_EQ(server.bodies().size(), 1u);
    }
}

} // namespace
} // namespace tavrix
