// The local model completion against fake model servers on 127.0.0.1: the exact chat body,
// the receipt of success and of each failure, the contract's verification, and privacy
// substitution of the prompt and the answer.
#include "fakes/FakeHTTPServer.hpp"
#include "runtime/broker/NativePrivacyPolicyStore.hpp"
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <mutex>

namespace tavrix {
namespace {

using Contract = NativeStudioLocalLLMServiceContract;
using Kind = NativeStudioLocalLLMServiceKind;
using test::FakeHTTPServer;

// A default reply is status 200 with an empty body. The rows of the failure table fill it by
// position, so the order of the fields matters.
struct RuntimeReply {
    int status = 200;
    std::string body;
    bool dropped = false; // the connection is closed before any byte of the answer
};

// A model server whose routes answer fixed replies; it records the chat bodies it receives.
class FakeModelServer {
  public:
    // Left empty, /health answers 404, as on a server without that route.
    std::optional<RuntimeReply> health;
    RuntimeReply models;
    RuntimeReply chat;
    // When set, makes the chat answer from the request body instead.
    std::function<std::string(const std::string&)> chatAnswer;

    // Registers the routes for one kind and then starts the server. Set the replies before calling
    // this, and save a contract only afterwards, because its endpoint is the address of the
    // running server.
    void start(Kind kind) {
        // The handlers capture this lambda by copy, since they run after start has returned and
        // the local is gone.
        const auto answer = [](const RuntimeReply& reply, httplib::Response& response) {
            response.status = reply.status;
            response.set_content(reply.body, "application/json");
        };
        fake.server.Get("/health", [this, answer](const httplib::Request&, httplib::Response& response) {
            answer(health.value_or(RuntimeReply{404, ""}), response);
        });
        // Only the Ollama kind uses its own paths; the other kinds share the OpenAI-compatible
        // ones. A runtime that picked the wrong protocol would miss these routes altogether.
        fake.server.Get(
            kind == Kind::ollama ? "/api/tags" : "/v1/models",
            [this, answer](const httplib::Request&, httplib::Response& response) { answer(models, response); });
        fake.server.Post(kind == Kind::ollama ? "/api/chat" : "/v1/chat/completions",
                         [this, answer](const httplib::Request& request, httplib::Response& response) {
                             // The library serves requests from a pool of threads, so the two
                             // lists are appended to under the lock and their entries stay paired
                             // by index.
                             const std::lock_guard guard(mutex);
                             // The request is recorded before the drop is considered, so a chat
                             // whose connection is closed still counts as one that arrived.
                             chatBodies.push_back(request.body);
                             contentTypes.push_back(request.get_header_value("Content-Type"));
                             if (chat.dropped) return FakeHTTPServer::dropConnection(request);
                             // A set chatAnswer takes the place of the fixed chat reply and always
                             // answers 200. A dropped connection wins over both.
                             answer(chatAnswer ? RuntimeReply{200, chatAnswer(request.body)} : chat, response);
                         });
        fake.start();
    }

    FakeHTTPServer fake;
    std::mutex mutex;
    std::vector<std::string> chatBodies;
    std::vector<std::string> contentTypes;
};

// The smallest Ollama chat reply with an answer in it. It carries no token counters, which is why
// a success built on it reports its usage as unavailable.
std::string ollamaAnswer(const std::string& text) {
    return nlohmann::json{
        {"model", "qwen2.5:7b"}, {"message", {{"role", "assistant"}, {"content", text}}}, {"done", true}}
        .dump();
}

class LocalRuntimeTest : public test::SandboxTest {
  protected:
    // Stores a configured contract for this server and returns what the store gives back. The 256
    // tokens and temperature 0.5 chosen here reappear in the chat bodies that the tests check. The
    // server must already be started.
    Contract saved(const FakeModelServer& server, Kind kind, std::string model = "qwen2.5:7b") {
        const auto contract =
            Contract::make(server.fake.base(), kind, std::nullopt, std::move(model), 30, 256, 0.5,
                           NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt);
        return contractStore.saveConfigured(contract);
    }
    // Each call builds a new runtime on the same two stores, so whatever one call leaves for the
    // next passes through the stores and not through the runtime object.
    NativeStudioLocalLLMRuntime runtime() {
        return NativeStudioLocalLLMRuntime(privacy, contractStore, NativeStudioLocalLLMTransport::loopbackOnly());
    }
    // Builds the text that the request digest covers: the prompt joined with the information
    // policy. The tests compute it here on their own, so they can compare digests without reading
    // them from the runtime.
    static std::string wrapped(const std::string& prompt) {
        return NativeCanonicalBundle::executionPrompt(prompt, NativeCanonicalBundle::informationPolicy());
    }

    NativePrivacyPolicyStore privacy;
    NativeStudioLocalLLMContractStore contractStore;
};

// Against an Ollama server: the answer and a succeeded receipt (status 200, health, model and
// inference true, requestSHA256 of the wrapped prompt), the contract file now verified by
// this receipt, and a chat body of exactly model, one user message, stream false and options.
TEST_F(LocalRuntimeTest, OllamaSuccess) {
    FakeModelServer server;
    // The wanted model is second, so the search must go past the first entry. The third has no
    // name and must be skipped without spoiling the list.
    server.models.body = R"({"models":[{"name":"llama3:latest"},{"name":"qwen2.5:7b"},{"size":1}]})";
    server.chat.body = ollamaAnswer("  안녕하세요\n");
    server.start(Kind::ollama);
    const auto contract = saved(server, Kind::ollama);

    const auto result = runtime().complete("task-0001", "Say hello", contract, std::nullopt);
    // The answer keeps its leading spaces and final newline. White space matters only for deciding
    // whether an answer is blank, which the failure table covers.
    EXPECT_EQ(result.text, "  안녕하세요\n");
    const auto& receipt = result.receipt;
    EXPECT_EQ(receipt.state, "succeeded");
    EXPECT_EQ(receipt.httpStatus, 200);
    // No health reply is set, so /health would answer 404, yet health counts as verified. For
    // Ollama a readable model list is enough.
    EXPECT_TRUE(receipt.healthVerified && receipt.modelVerified && receipt.inferenceSucceeded);
    EXPECT_TRUE(receipt.contractPersisted);
    // The digest covers the wrapped prompt text and not the JSON body that carries it.
    EXPECT_EQ(receipt.requestSHA256, sha256Hex(wrapped("Say hello")));
    EXPECT_EQ(receipt.responseSHA256, sha256Hex("  안녕하세요\n"));
    EXPECT_EQ(receipt.serverTerminationConfirmed, true);
    EXPECT_EQ(receipt.taskID, "task-0001");
    EXPECT_EQ(receipt.correlationID, "task-0001");
    EXPECT_EQ(receipt.model, "qwen2.5:7b");
    EXPECT_TRUE(result.toolCalls.empty());
    // Usage is present even though the reply has no counters; its state says that they are
    // unavailable. After a failure the usage itself is absent.
    ASSERT_TRUE(result.tokenUsage);
    EXPECT_EQ(result.tokenUsage->state, NativeStudioTokenUsageState::usageUnavailable);

    // Loaded again because the local contract is a value from before the call and still says
    // configured. Only the stored one changes.
    const auto stored = contractStore.load();
    EXPECT_EQ(stored.status, NativeStudioLocalLLMContractStatus::verified);
    EXPECT_EQ(stored.verificationReceiptID, receipt.receiptID);

    // Stops the test when no chat arrived, since the next lines index the lists.
    ASSERT_EQ(server.chatBodies.size(), 1u);
    EXPECT_EQ(server.contentTypes[0], "application/json");
    const auto body = nlohmann::json::parse(server.chatBodies[0]);
    // The whole object is compared, so an additional key fails as surely as a missing one.
    // num_predict is the contract's output limit of 256.
    EXPECT_EQ(body, (nlohmann::json{
                        {"model", "qwen2.5:7b"},
                        {"messages", nlohmann::json::array({{{"role", "user"}, {"content", wrapped("Say hello")}}})},
                        {"stream", false},
                        {"options", {{"num_predict", 256}, {"temperature", 0.5}}},
                    }));
    EXPECT_FALSE(body.contains("tools"));
    // An already wrapped prompt with the expected digest gives the same request digest.
    const auto again =
        runtime().complete("task-0002", wrapped("Say hello"), contractStore.load(), sha256Hex(wrapped("Say hello")));
    // This call passes the contract as the first call left it, so a verified contract is accepted
    // as well as a configured one.
    EXPECT_EQ(again.receipt.state, "succeeded");
    // Equal digests show that a wrapped prompt is not wrapped a second time.
    EXPECT_EQ(again.receipt.requestSHA256, receipt.requestSHA256);
}

// An OpenAI-compatible reply is read from "choices" and its usage counters are measured;
// the body carries max_tokens and temperature at the top level.
TEST_F(LocalRuntimeTest, OpenAICompatibleSuccessWithUsage) {
    FakeModelServer server;
    // A JSON health reply without a status field passes, unlike the reply with status "loading" in
    // the failure table.
    server.health = RuntimeReply{200, R"({"ok":true})"};
    // This protocol lists models under "data" with an "id", where Ollama uses "models" with a
    // "name".
    server.models.body = R"({"data":[{"id":"qwen2.5:7b"}]})";
    server.chat.body =
        R"({"choices":[{"message":{"role":"assistant","content":"done"}}],"usage":{"prompt_tokens":12,"completion_tokens":3}})";
    server.start(Kind::llamaCPP);
    const auto result = runtime().complete("task-0003", "Go", saved(server, Kind::llamaCPP), std::nullopt);
    EXPECT_EQ(result.text, "done");
    EXPECT_EQ(result.receipt.state, "succeeded");
    ASSERT_TRUE(result.tokenUsage);
    // prompt_tokens becomes the input count and completion_tokens the output count.
    EXPECT_EQ(result.tokenUsage->inputTokens, 12);
    EXPECT_EQ(result.tokenUsage->outputTokens, 3);
    const auto body = nlohmann::json::parse(server.chatBodies.at(0));
    EXPECT_EQ(body["max_tokens"], 256);
    EXPECT_EQ(body["temperature"], 0.5);
    EXPECT_FALSE(body.contains("options"));
}

// A server's reply is read bounded: one that is not JSON, nests past the reply bound (100,000 deep
// included) or holds a number beyond the double range has no answer (invalidResponse) and no
// models, in both protocols; the bound itself still reads.
TEST(LocalRuntimeReplies, UnreadableRepliesHaveNoAnswerAndNoModels) {
    using Runtime = NativeStudioLocalLLMRuntime;
    // Builds a value exactly depth levels deep: depth - 1 arrays around one object. A depth of 3
    // gives [[{"content":"x"}]]. The depth must be at least 1, because the subtraction is
    // unsigned.
    const auto nested = [](std::size_t depth) {
        return std::string(depth - 1, '[') + R"({"content":"x"})" + std::string(depth - 1, ']');
    };
    // The row past the bound holds a proper answer and model list for both protocols, so only its
    // depth can cause the refusal. The object around the nested value adds a level, which makes it
    // maximumReplyDepth + 1 deep. The number 1E500 is valid JSON syntax but far above the largest
    // double, about 1.8E308. At 100,000 levels, a parser that recursed without a bound could
    // exhaust the stack.
    const struct {
        const char* label;
        std::string answer;
        std::string models;
    } rows[] = {
        {"not JSON", "<html>", "<html>"},
        {"number beyond the double range", R"({"message":{"content":"x"},"n":1E500})",
         R"({"data":[{"id":"m"}],"models":[{"name":"m"}],"n":1E500})"},
        {"nested past the bound",
         R"({"message":{"content":"x"},"choices":[{"message":{"content":"x"}}],"x":)" +
             nested(Runtime::maximumReplyDepth) + "}",
         R"({"data":[{"id":"m"}],"models":[{"name":"m"}],"x":)" + nested(Runtime::maximumReplyDepth) + "}"},
        {"100,000 deep", nested(100'000), std::string(100'000, '[')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        for (const auto protocol :
             {NativeStudioLocalLLMProtocol::ollama, NativeStudioLocalLLMProtocol::openAICompatible}) {
            // An exception of another type is not caught here and fails the test, so an unreadable
            // reply must end in this error type and this code.
            try {
                (void)Runtime::responseText(asBytes(row.answer), protocol);
                ADD_FAILURE() << "an answer was read";
            } catch (const Error<NativeStudioLocalLLMError>& error) {
                EXPECT_EQ(error.code(), NativeStudioLocalLLMError::invalidResponse);
            }
            // Both are checked because an empty list of ids alone proves little: a valid reply
            // that offers no models gives one too.
            EXPECT_FALSE(Runtime::modelPayloadIsValid(asBytes(row.models), protocol));
            EXPECT_TRUE(Runtime::modelIDs(asBytes(row.models), protocol).empty());
        }
    }
    // One level fewer inside, plus the surrounding object, gives exactly maximumReplyDepth levels,
    // the deepest reply that is still read.
    const std::string atBound = R"({"message":{"content":"x"},"x":)" + nested(Runtime::maximumReplyDepth - 1) + "}";
    EXPECT_EQ(Runtime::responseText(asBytes(atBound), NativeStudioLocalLLMProtocol::ollama), "x");
}

// Each failure, one fake per row: the state, message, recorded status and progress flags,
// and how many chat requests reached the server.
TEST_F(LocalRuntimeTest, FailureTable) {
    const std::string generic = "로컬 모델 서비스의 응답을 확인하지 못했습니다.";
    const std::string missingModel = "설정한 로컬 모델을 서비스에서 찾지 못했습니다.";
    struct Row {
        // The last fields are the expected outcome. health_ has its underscore because health
        // already names the server's reply.
        const char* label;
        Kind kind;
        std::optional<RuntimeReply> health;
        RuntimeReply models;
        RuntimeReply chat;
        std::string prompt;
        std::string state;
        std::string text;
        // Empty when no usable status exists: nothing was sent, the connection closed before the
        // chat's answer, or the first check failed on a 503 or on a list of the wrong shape.
        std::optional<std::int64_t> httpStatus;
        bool health_;
        bool model;
        // Tells failures before the chat from failures of the chat itself. With 0, an earlier
        // check must have kept the prompt from being sent.
        int chats;
    };
    const std::string okChat = ollamaAnswer("fine");
    // The flags show how far a call came. A loading server stops at health, an absent model leaves
    // health true and model false, and a bad chat leaves both true. Model names must match
    // exactly, so "qwen2.5:7b:latest" does not satisfy "qwen2.5:7b". An empty model list means the
    // model is unavailable, but a list without the expected array is an unreadable reply. The
    // prompt limit of 32,768 applies before and after wrapping: 32,769 characters fail at once,
    // and 32,768 fail because the wrapper adds more.
    for (const auto& row : std::vector<Row>{
             {"health 503",
              Kind::llamaCPP,
              RuntimeReply{503, R"({"status":"loading"})"},
              {200, R"({"data":[]})"},
              {},
              "hi",
              "failed",
              generic,
              std::nullopt,
              false,
              false,
              0},
             {"health loading",
              Kind::llamaCPP,
              RuntimeReply{200, R"({"status":"loading"})"},
              {200, R"({"data":[]})"},
              {},
              "hi",
              "failed",
              generic,
              200,
              false,
              false,
              0},
             {"only tagged name",
              Kind::ollama,
              std::nullopt,
              {200, R"({"models":[{"name":"qwen2.5:7b:latest"}]})"},
              {200, okChat},
              "hi",
              "model_unavailable",
              missingModel,
              200,
              true,
              false,
              0},
             {"empty list",
              Kind::ollama,
              std::nullopt,
              {200, R"({"models":[]})"},
              {200, okChat},
              "hi",
              "model_unavailable",
              missingModel,
              200,
              true,
              false,
              0},
             {"list without array",
              Kind::ollama,
              std::nullopt,
              {200, R"({"data":[]})"},
              {200, okChat},
              "hi",
              "failed",
              generic,
              std::nullopt,
              false,
              false,
              0},
             {"blank answer",
              Kind::ollama,
              std::nullopt,
              {200, R"({"models":[{"name":"qwen2.5:7b"}]})"},
              {200, ollamaAnswer(" \n\t ")},
              "hi",
              "failed",
              generic,
              200,
              true,
              true,
              1},
             // A chat the server refuses records the chat's own status, not the list's 200.
             {"chat 500",
              Kind::ollama,
              std::nullopt,
              {200, R"({"models":[{"name":"qwen2.5:7b"}]})"},
              {500, okChat},
              "hi",
              "failed",
              generic,
              500,
              true,
              true,
              1},
             {"chat 503 while the model loads",
              Kind::openAICompatible,
              std::nullopt,
              {200, R"({"data":[{"id":"qwen2.5:7b"}]})"},
              {503, R"({"error":"loading"})"},
              "hi",
              "failed",
              generic,
              503,
              true,
              true,
              1},
             // A server that closes the connection instead of answering the chat: no status at
             // all (not the list's 200), and the text says so.
             {"connection closed before the chat's answer",
              Kind::ollama,
              std::nullopt,
              {200, R"({"models":[{"name":"qwen2.5:7b"}]})"},
              {200, "", true},
              "hi",
              "failed",
              "모델 서버가 답하기 전에 연결을 닫았습니다.",
              std::nullopt,
              true,
              true,
              1},
             {"chat answer not JSON",
              Kind::ollama,
              std::nullopt,
              {200, R"({"models":[{"name":"qwen2.5:7b"}]})"},
              {200, "<html>"},
              "hi",
              "failed",
              generic,
              200,
              true,
              true,
              1},
             {"prompt over the limit",
              Kind::ollama,
              std::nullopt,
              {200, R"({"models":[{"name":"qwen2.5:7b"}]})"},
              {200, okChat},
              std::string(32'769, 'a'),
              "failed",
              generic,
              std::nullopt,
              false,
              false,
              0},
             {"prompt at the limit but too long wrapped",
              Kind::ollama,
              std::nullopt,
              {200, R"({"models":[{"name":"qwen2.5:7b"}]})"},
              {200, okChat},
              std::string(32'768, 'a'),
              "failed",
              generic,
              std::nullopt,
              false,
              false,
              0},
             {"empty prompt",
              Kind::ollama,
              std::nullopt,
              {200, R"({"models":[{"name":"qwen2.5:7b"}]})"},
              {200, okChat},
              "",
              "failed",
              generic,
              std::nullopt,
              false,
              false,
              0},
         }) {
        SCOPED_TRACE(row.label);
        // A new server for each row starts its counters at zero, so the counts below belong to
        // this row alone.
        FakeModelServer server;
        server.health = row.health;
        server.models = row.models;
        server.chat = row.chat;
        server.start(row.kind);
        // Saving again for each row also gives the store this server's endpoint and a configured
        // status.
        const auto contract = saved(server, row.kind);
        // A failure comes back as a result with a receipt and does not throw. The text then holds
        // the message for the user in place of an answer.
        const auto result = runtime().complete("task-0001", row.prompt, contract, std::nullopt);
        EXPECT_EQ(result.receipt.state, row.state);
        EXPECT_EQ(result.text, row.text);
        EXPECT_EQ(result.receipt.httpStatus, row.httpStatus);
        EXPECT_EQ(result.receipt.healthVerified, row.health_);
        EXPECT_EQ(result.receipt.modelVerified, row.model);
        EXPECT_FALSE(result.receipt.inferenceSucceeded);
        EXPECT_FALSE(result.receipt.contractPersisted);
        // The optional must hold false here. An empty one would fail this comparison; that form
        // belongs to calls whose end on the server is unknown.
        EXPECT_EQ(result.receipt.serverTerminationConfirmed, false);
        // On an optional this tests for absence: without an accepted answer there is no digest and
        // no usage record.
        EXPECT_FALSE(result.receipt.responseSHA256);
        EXPECT_FALSE(result.tokenUsage);
        EXPECT_EQ(static_cast<int>(server.chatBodies.size()), row.chats);
        // Covers the prompts refused as given, before any wrapping, so their digest is that of the
        // raw prompt. The prompt of exactly 32,768 characters does not enter this branch, because
        // it fails only once it is wrapped.
        if (row.prompt.size() > 32'768 || row.prompt.empty()) {
            EXPECT_EQ(server.fake.requests(), 0);
            EXPECT_EQ(result.receipt.requestSHA256, sha256Hex(row.prompt));
        }
        // A failed call must leave the stored contract configured; only a success may mark it
        // verified.
        EXPECT_EQ(contractStore.load().status, NativeStudioLocalLLMContractStatus::configured);
    }
}

// An expected digest of the unwrapped prompt, or a malformed task id, fails before any request.
TEST_F(LocalRuntimeTest, DigestAndTaskIDChecksSendNothing) {
    FakeModelServer server;
    // Both replies are good ones, so nothing but the checks on the arguments can make these calls
    // fail.
    server.models.body = R"({"models":[{"name":"qwen2.5:7b"}]})";
    server.chat.body = ollamaAnswer("x");
    server.start(Kind::ollama);
    const auto contract = saved(server, Kind::ollama);
    // The caller's digest must be that of the wrapped prompt. The receipt still records the digest
    // of the wrapped text, since wrapping comes before the comparison.
    const auto wrongDigest = runtime().complete("task-0001", "hi", contract, sha256Hex("hi"));
    EXPECT_EQ(wrongDigest.receipt.state, "failed");
    EXPECT_EQ(wrongDigest.receipt.requestSHA256, sha256Hex(wrapped("hi")));
    const auto badID = runtime().complete("t", "hi", contract, std::nullopt);
    EXPECT_EQ(badID.receipt.state, "failed");
    // The counter includes the health and model list requests and covers both calls, so neither
    // got as far as asking for models.
    EXPECT_EQ(server.fake.requests(), 0);
}

// In substitute mode a protected e-mail address reaches the server only as a token and comes
// back restored; the digests cover the unprotected prompt and the restored answer.
TEST_F(LocalRuntimeTest, PrivacySubstituteProtectsAndRestores) {
    // Only the name is listed as a protected value. The e-mail address in the prompt is not, so
    // its replacement below shows that addresses are detected without being listed.
    privacy.save(NativePrivacySettings::make(NativePrivacyMode::substitute, {"Kim Minji"}));
    FakeModelServer server;
    server.models.body = R"({"models":[{"name":"qwen2.5:7b"}]})";
    // The fake echoes the user message back as its answer, tokens included.
    server.chatAnswer = [](const std::string& request) {
        const std::string content = nlohmann::json::parse(request)["messages"][0]["content"];
        return ollamaAnswer("echo: " + content.substr(content.find("Write to")));
    };
    server.start(Kind::ollama);
    const auto contract = saved(server, Kind::ollama);
    const std::string prompt = "Write to minji@example.com for Kim Minji";
    const auto result = runtime().complete("task-0001", prompt, contract, std::nullopt);
    // Prints the text on failure, because that is where a failed call puts its message.
    ASSERT_EQ(result.receipt.state, "succeeded") << result.text;
    ASSERT_EQ(server.chatBodies.size(), 1u);
    // Checked on the raw body, so a protected value would be found in any field and not only in
    // the message.
    EXPECT_EQ(server.chatBodies[0].find("minji@example.com"), std::string::npos);
    EXPECT_EQ(server.chatBodies[0].find("Kim Minji"), std::string::npos);
    EXPECT_NE(server.chatBodies[0].find("[[TAVRIX_"), std::string::npos);
    // The answer equals the prompt as it was typed, so each token was turned back into the value
    // it stood for.
    EXPECT_EQ(result.text, "echo: " + prompt);
    // Since the digest covers the text before substitution, the same prompt has the same request
    // digest with or without privacy tokens.
    EXPECT_EQ(result.receipt.requestSHA256, sha256Hex(wrapped(prompt)));
    EXPECT_EQ(result.receipt.responseSHA256, sha256Hex("echo: " + prompt));
}

// In substitute mode a model name that holds a protected value is blocked before any request;
// unreadable privacy settings block too.
TEST_F(LocalRuntimeTest, PrivacyBlocksBeforeAnyRequest) {
    // The server would answer well and offers the very model asked for, so a block can only come
    // from the privacy step.
    FakeModelServer server;
    server.models.body = R"({"models":[{"name":"minji-qwen"}]})";
    server.chat.body = ollamaAnswer("x");
    server.start(Kind::ollama);
    const auto contract = saved(server, Kind::ollama, "minji-qwen");
    const std::string blocked = "개인정보 보호 설정을 안전하게 적용하지 못해 로컬 요청을 막았습니다.";

    // The protected value is part of the model name "minji-qwen". A name cannot be replaced by a
    // token as a prompt can, because the server would no longer find the model, so the call is
    // blocked.
    privacy.save(NativePrivacySettings::make(NativePrivacyMode::substitute, {"minji"}));
    auto result = runtime().complete("task-0001", "hello", contract, std::nullopt);
    EXPECT_EQ(result.receipt.state, "blocked");
    EXPECT_EQ(result.text, blocked);

    // Settings that cannot be read are not treated as privacy switched off. If they were, the
    // prompt would leave unprotected.
    test::writeFile(privacy.settingsURL(), "{not json");
    result = runtime().complete("task-0002", "hello", contract, std::nullopt);
    EXPECT_EQ(result.receipt.state, "blocked");
    EXPECT_EQ(result.text, blocked);
    // Counted after both calls, so neither block let even a model list request through.
    EXPECT_EQ(server.fake.requests(), 0);
}

// A successful call whose contract file changed meanwhile still succeeds, with contractPersisted false.
TEST_F(LocalRuntimeTest, VerificationFailureDoesNotFailTheCall) {
    FakeModelServer server;
    server.models.body = R"({"models":[{"name":"qwen2.5:7b"}]})";
    server.chat.body = ollamaAnswer("ok");
    server.start(Kind::ollama);
    const auto contract = saved(server, Kind::ollama);
    // The store now holds a contract with 512 tokens while the call below still uses the one with
    // 256. Marking the stored contract verified would credit it with a call made under other
    // settings, so the success is not written to it.
    auto changed = contract;
    changed.maxOutputTokens = 512;
    (void)contractStore.saveConfigured(changed);
    const auto result = runtime().complete("task-0001", "hi", contract, std::nullopt);
    EXPECT_EQ(result.receipt.state, "succeeded");
    // This flag is the only trace of the skipped verification; the state stays "succeeded".
    EXPECT_FALSE(result.receipt.contractPersisted);
}

// A cancelled call reports client cancellation without server confirmation.
TEST_F(LocalRuntimeTest, CancelledCall) {
    FakeModelServer server;
    server.models.body = R"({"models":[{"name":"qwen2.5:7b"}]})";
    server.chat.body = ollamaAnswer("ok");
    server.start(Kind::ollama);
    std::stop_source stop;
    // Stopped before the call begins, so the outcome does not depend on timing. The server's
    // replies are good ones, which leaves the token as the only cause.
    stop.request_stop();
    const auto result =
        runtime().complete("task-0001", "hi", saved(server, Kind::ollama), std::nullopt, stop.get_token());
    EXPECT_EQ(result.receipt.state, "client_cancelled_server_unconfirmed");
    EXPECT_TRUE(result.receipt.clientCancellationRequested && result.receipt.clientCancellationConfirmed);
    // On an optional this requires that no value is present. A stored false would fail here,
    // because it would claim to know that the server had not finished.
    EXPECT_FALSE(result.receipt.serverTerminationConfirmed);
}

} // namespace
} // namespace tavrix
