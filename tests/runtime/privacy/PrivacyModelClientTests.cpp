/*
 * Checks which prompts and model lists the privacy client sends, refuses or reads back, in two
 * settings. In the first a recorder stands in for the network: a test saves a privacy mode,
 * scripts the answer, calls the client, then looks at the result and the recorded requests, where
 * an empty list shows that a refusal came before any traffic. In the second the libcurl transport
 * talks to a loopback server, directly or through a client. Transports that redirect a request
 * there must put the original URL back on the reply, because the client refuses an answer from a
 * different URL.
 */
#include "fakes/FakeHTTPServer.hpp"
#include "runtime/privacy/PrivacyModelClient.hpp"
#include "support/TestSandbox.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>

namespace tavrix {
namespace {

// Answers every request with the scripted exchange and keeps the requests it saw.
struct PrivacyClientRecorder {
    // In sending order. A request is stored before it is answered, so it is kept even when the
    // answer throws.
    std::vector<PrivacyHTTPRequest> requests;
    // By default a valid Ollama chat reply, carrying the request's own URL as the client demands.
    std::function<PrivacyHTTPExchange(const PrivacyHTTPRequest&)> answer = [](const PrivacyHTTPRequest& request) {
        return PrivacyHTTPExchange{R"({"message":{"content":"hi"}})", {200, request.url}};
    };
    // The returned function holds a pointer to this recorder, so the recorder must stay in place
    // for as long as a client uses it. The answer is looked up on each call, which lets a test
    // replace it after the client was built.
    PrivacyModelClient::Transport transport() {
        return [this](const PrivacyHTTPRequest& request, const CancellationToken&) {
            requests.push_back(request);
            return answer(request);
        };
    }
};

class PrivacyModelClientTest : public test::SandboxTest {
  protected:
    NativePrivacyPolicyStore store{NativePrivacyPolicyStore::defaultSettingsURL()};
    // Declared before the client, whose initializer takes the transport from it, and destroyed
    // after it.
    PrivacyClientRecorder recorder;
    PrivacyModelClient client{store, "https://proxy.example", recorder.transport()};

    // Replaces the saved settings, values included. The client already exists by then, so the
    // tests rely on it seeing settings saved after its construction.
    void setMode(NativePrivacyMode mode, std::vector<std::string> values = {}) {
        store.save(NativePrivacySettings::make(mode, std::move(values)));
    }
};

// Leaving out the connection means none at all, which differs from an empty one.
PrivacyModelSelection privacyClientSelection(std::string source, std::string model,
                                             std::optional<std::string> connection = std::nullopt) {
    return {std::move(source), std::move(model), std::move(connection)};
}

TEST_F(PrivacyModelClientTest, ValidateRefusesMalformedSelections) {
    // Model names may not be empty, hold a space, start with a dash or reach 257 characters. A
    // connection is required for zendry, where it must be well formed, and refused for the other
    // sources. A local source must be a known one, so local-9999 fails.
    const std::vector<PrivacyModelSelection> refused{
        privacyClientSelection("local-ollama", "a b"),   privacyClientSelection("local-ollama", std::string(257, 'a')),
        privacyClientSelection("local-ollama", ""),      privacyClientSelection("local-ollama", "-lead"),
        privacyClientSelection("zendry", "m"),           privacyClientSelection("zendry", "m", "-bad"),
        privacyClientSelection("brevonn", "m", "c1"),    privacyClientSelection("local-9999", "m"),
        privacyClientSelection("local-8080", "m", "c1"),
    };
    for (const auto& selection : refused) {
        SCOPED_TRACE(selection.id());
        EXPECT_THROW_CASE(PrivacyModelClient::validate(selection), PrivacyModelClientError::invalidSelection);
    }
    // The accepted side of the same limits: 256 characters pass, and so do a slash, colon, dot,
    // dash and underscore inside a name.
    for (const auto& selection :
         {privacyClientSelection("local-ollama", std::string(256, 'a')),
          privacyClientSelection("local-1234", "org/model:7b-q4_0.gguf"),
          privacyClientSelection("zendry", "gpt-4o", "c1"), privacyClientSelection("brevonn", "m")}) {
        SCOPED_TRACE(selection.id());
        EXPECT_NO_THROW(PrivacyModelClient::validate(selection));
    }
    // The identifier keeps its second bar when there is no connection, so it has three fields in
    // both cases.
    EXPECT_EQ(privacyClientSelection("zendry", "m", "c1").id(), "zendry|m|c1");
    EXPECT_EQ(privacyClientSelection("brevonn", "m").id(), "brevonn|m|");
}

TEST_F(PrivacyModelClientTest, BlockExternalRefusesProxyAndSendsLocalUnchanged) {
    setMode(NativePrivacyMode::blockExternal, {"Acme"});
    EXPECT_THROW_CASE((void)client.complete(privacyClientSelection("zendry", "m", "c1"), "hello Acme", "tok"),
                      PrivacyModelClientError::blocked);
    // The refusal must come before the transport is called, or the prompt would already have left
    // the machine.
    EXPECT_TRUE(recorder.requests.empty());

    // The same protected word goes out untouched to a local model, since this mode only stops
    // external sources. No token is needed either.
    EXPECT_EQ(client.complete(privacyClientSelection("local-ollama", "llama3"), "hello Acme", std::nullopt), "hi");
    ASSERT_EQ(recorder.requests.size(), 1u);
    const auto& request = recorder.requests[0];
    EXPECT_EQ(request.url, "http://127.0.0.1:11434/api/chat");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.timeout, std::chrono::seconds(120));
    // The text can be compared exactly because nlohmann writes object keys in alphabetical order.
    EXPECT_EQ(request.body, R"({"messages":[{"content":"hello Acme","role":"user"}],"model":"llama3",)"
                            R"("options":{"num_predict":1024,"temperature":0.2},"stream":false})");
    // The content type is the only header: a local request carries no authorization.
    EXPECT_EQ(request.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/json"}}));
}

TEST_F(PrivacyModelClientTest, PromptLimitsAndSubstitutionBudget) {
    // The protected value is the model's name, while the prompt "x" holds none. The name has to
    // reach the server as it is and cannot be substituted, so the call is blocked.
    setMode(NativePrivacyMode::substitute, {"llama3"});
    EXPECT_THROW_CASE((void)client.complete(privacyClientSelection("local-ollama", "llama3"), "x", std::nullopt),
                      PrivacyModelClientError::blocked);
    setMode(NativePrivacyMode::off);
    // Tested with the mode off, which shows that the prompt limits hold without any substitution:
    // an empty prompt and one of 50,001 characters are both refused.
    for (const std::string& prompt : {std::string(), std::string(50'001, 'x')}) {
        EXPECT_THROW_CASE((void)client.complete(privacyClientSelection("local-8080", "m"), prompt, std::nullopt),
                          PrivacyModelClientError::invalidSelection);
    }
    // 30,000 characters are below the length refused above, yet too many for substitution, even
    // though the prompt does not contain the protected word. The policy's own error reaches the
    // caller unchanged.
    setMode(NativePrivacyMode::substitute, {"Acme"});
    EXPECT_THROW_CASE(
        (void)client.complete(privacyClientSelection("local-8080", "m"), std::string(30'000, 'x'), std::nullopt),
        NativePrivacyPolicyError::textLimitExceeded);
    // Covers every refusal in this test: none of them reached the transport.
    EXPECT_TRUE(recorder.requests.empty());
}

TEST_F(PrivacyModelClientTest, SubstitutesAndRestoresProxyReply) {
    setMode(NativePrivacyMode::substitute, {"Acme"});
    // Echoes the prompt as it was received, so whatever replaced the protected word comes back in
    // the reply and has to be restored.
    recorder.answer = [](const PrivacyHTTPRequest& request) {
        const auto body = nlohmann::json::parse(request.body);
        const std::string sent = body.at("prompt");
        return PrivacyHTTPExchange{nlohmann::json{{"ok", true}, {"inference", {{"output_text", "re: " + sent}}}}.dump(),
                                   {200, request.url}};
    };
    // The caller sees the original word again. Together with the body check below, this proves
    // that the word was replaced on the way out and put back on the way in.
    EXPECT_EQ(client.complete(privacyClientSelection("zendry", "gpt", "c1"), "about Acme", "tok"), "re: about Acme");
    ASSERT_EQ(recorder.requests.size(), 1u);
    const auto& request = recorder.requests[0];
    EXPECT_EQ(request.url, "https://proxy.example/api/provider-accounts/connections/c1/infer");
    // Searches for the header, so its position and any other headers are left open.
    EXPECT_NE(std::find(request.headers.begin(), request.headers.end(),
                        std::pair<std::string, std::string>{"Authorization", "Bearer tok"}),
              request.headers.end());
    // Looks through the whole body and not just the prompt field.
    EXPECT_EQ(request.body.find("Acme"), std::string::npos);
    EXPECT_NE(request.body.find("\"max_output_tokens\":1024"), std::string::npos);

    (void)client.complete(privacyClientSelection("brevonn", "b1"), "x", "tok");
    // This source has no connection, so its path is fixed, where the one above carries the
    // connection's identifier.
    EXPECT_EQ(recorder.requests.back().url, "https://proxy.example/api/tavrix/infer");
}

TEST_F(PrivacyModelClientTest, TokensAndReplies) {
    setMode(NativePrivacyMode::off);
    // Missing, empty, 16,385 characters long, or holding a line feed or carriage return. The last
    // two matter because the token goes into a header, where a line break would start a new one.
    for (const std::optional<std::string>& token :
         {std::optional<std::string>(), std::optional<std::string>("a\nb"), std::optional<std::string>("a\rb"),
          std::optional<std::string>(""), std::optional<std::string>(std::string(16'385, 't'))}) {
        EXPECT_THROW_CASE((void)client.complete(privacyClientSelection("brevonn", "m"), "x", token),
                          PrivacyModelClientError::loginRequired);
        // Listing connections applies the same token rule as completing a prompt.
        EXPECT_THROW_CASE((void)client.serverConnections(token), PrivacyModelClientError::loginRequired);
    }
    EXPECT_TRUE(recorder.requests.empty());

    // One scripted reply for one source. No expected error means the reply must be read as "fine".
    struct ReplyCase {
        std::string source;
        std::string body;
        std::optional<PrivacyModelClientError> expected;
    };
    // The two errors separate the levels of a reply. A missing ok flag or a body that is not an
    // object gives unavailable; a proper envelope with an empty, missing or non-text answer gives
    // invalidResponse. The text sits in a different place for each source: inference.output_text,
    // choices[0].message.content or message.content.
    const std::vector<ReplyCase> cases{
        {"brevonn", R"({"inference":{"output_text":"x"}})", PrivacyModelClientError::unavailable},
        {"brevonn", R"({"ok":true,"inference":{"output_text":""}})", PrivacyModelClientError::invalidResponse},
        {"brevonn", R"({"ok":true,"inference":{"output_text":"fine"}})", std::nullopt},
        {"local-1234", R"({"choices":[{"message":{"content":"fine"}}]})", std::nullopt},
        {"local-1234", R"({"choices":[]})", PrivacyModelClientError::invalidResponse},
        {"local-ollama", R"({"message":{"content":7}})", PrivacyModelClientError::invalidResponse},
        {"local-ollama", R"([1])", PrivacyModelClientError::unavailable},
    };
    for (const auto& replyCase : cases) {
        SCOPED_TRACE(replyCase.body);
        recorder.answer = [&](const PrivacyHTTPRequest& request) {
            return PrivacyHTTPExchange{replyCase.body, {200, request.url}};
        };
        const auto selection = privacyClientSelection(replyCase.source, "m");
        if (replyCase.expected) {
            EXPECT_THROW_CASE((void)client.complete(selection, "x", "tok"), *replyCase.expected);
        } else {
            EXPECT_EQ(client.complete(selection, "x", "tok"), "fine");
        }
    }
}

TEST_F(PrivacyModelClientTest, ExchangeChecks) {
    setMode(NativePrivacyMode::off);
    const auto selection = privacyClientSelection("local-ollama", "m");
    const std::string good = R"({"message":{"content":"hi"}})";
    // Five failures with one outcome. The first two carry a good body, so only the foreign URL and
    // the 302 status can fail them. Then come a body of 2,000,001 bytes, arrays nested 100 deep,
    // and a transport that throws. That last lambda names its return type because a body that only
    // throws would otherwise be deduced as void.
    const std::vector<std::function<PrivacyHTTPExchange(const PrivacyHTTPRequest&)>> failing{
        [&](const PrivacyHTTPRequest&) {
            return PrivacyHTTPExchange{good, {200, "http://127.0.0.1:9/other"}};
        },
        [&](const PrivacyHTTPRequest& request) {
            return PrivacyHTTPExchange{good, {302, request.url}};
        },
        [&](const PrivacyHTTPRequest& request) {
            return PrivacyHTTPExchange{std::string(2'000'001, ' '), {200, request.url}};
        },
        [&](const PrivacyHTTPRequest& request) {
            return PrivacyHTTPExchange{std::string(100, '[') + std::string(100, ']'), {200, request.url}};
        },
        [&](const PrivacyHTTPRequest&) -> PrivacyHTTPExchange { throw std::runtime_error("down"); },
    };
    for (const auto& answer : failing) {
        recorder.answer = answer;
        // The runtime_error is translated too, so callers handle one error type whatever went
        // wrong in the exchange.
        EXPECT_THROW_CASE((void)client.complete(selection, "x", std::nullopt), PrivacyModelClientError::unavailable);
    }
}

TEST_F(PrivacyModelClientTest, ListsReadTheirEntries) {
    // Serves all the listing calls in this test, choosing the reply by URL.
    recorder.answer = [](const PrivacyHTTPRequest& request) {
        nlohmann::json body;
        if (request.url.ends_with("/api/tags")) {
            body["models"] = nlohmann::json::array();
            for (int i = 0; i < 200; ++i)
                body["models"].push_back({{"name", "m" + std::to_string(i)}});
            // Spoils the first name with a space, so that it is offered but cannot be selected.
            body["models"][0]["name"] = "a b";
        } else if (request.url == "http://127.0.0.1:8080/v1/models") {
            // One local server that cannot be reached must not stop the others from being listed.
            throw std::runtime_error("refused");
        } else if (request.url == "http://127.0.0.1:1234/v1/models") {
            // The second entry has a name but no id, so it is skipped.
            body["data"] = {{{"id", "lm"}}, {{"name", "no-id"}}};
        } else if (request.url.ends_with("/connections")) {
            // Only c1 is usable. Each of the others breaks one rule: a provider of 81 characters,
            // the capability "infer" in place of "llm.infer", an identifier starting with a dash,
            // and a control character in the provider.
            body = {{"connections",
                     {{{"id", "c1"}, {"provider", "openai"}, {"capabilities", {"llm.infer"}}},
                      {{"id", "c2"}, {"provider", std::string(81, 'p')}, {"capabilities", {"llm.infer"}}},
                      {{"id", "c3"}, {"provider", "x"}, {"capabilities", {"infer"}}},
                      {{"id", "-c4"}, {"provider", "x"}, {"capabilities", {"llm.infer"}}},
                      {{"id", "c5"}, {"provider", "a\x01"}, {"capabilities", {"llm.infer"}}}}}};
        } else {
            // Here the capability that counts is "infer", the reverse of the connections list, so
            // b1 stays and b2 is dropped.
            body = {{"ok", true},
                    {"models",
                     {{{"id", "b1"}, {"capabilities", {"infer"}}}, {{"id", "b2"}, {"capabilities", {"llm.infer"}}}}}};
        }
        return PrivacyHTTPExchange{body.dump(), {200, request.url}};
    };
    const auto local = client.localModels();
    // The cut to 128 happens before names are checked. Entries 0 to 127 are taken, the spoiled one
    // goes, and 127 remain. Checking first would have kept m1 to m128 and given 129 in total.
    ASSERT_EQ(local.size(), 128u); // 127 of the first 128 Ollama names, then LM Studio's one
    EXPECT_EQ(local.front(), privacyClientSelection("local-ollama", "m1"));
    EXPECT_EQ(local.back(), privacyClientSelection("local-1234", "lm"));
    // Listing waits 3 seconds, against 120 for a completion.
    EXPECT_EQ(recorder.requests[0].timeout, std::chrono::seconds(3));

    EXPECT_EQ(client.serverConnections("tok"), (std::vector<PrivacyServerConnection>{{"c1", "openai"}}));
    EXPECT_EQ(recorder.requests.back().url, "https://proxy.example/api/provider-accounts/connections");
    EXPECT_EQ(client.brevonnModels("tok"),
              (std::vector<PrivacyModelSelection>{privacyClientSelection("brevonn", "b1")}));
    EXPECT_EQ(recorder.requests.back().url, "https://proxy.example/api/tavrix/models");

    // An explicit false is refused although the list is present. The connections reply above had
    // no ok flag at all and was accepted.
    recorder.answer = [](const PrivacyHTTPRequest& request) {
        return PrivacyHTTPExchange{R"({"ok":false,"connections":[]})", {200, request.url}};
    };
    EXPECT_THROW_CASE((void)client.serverConnections("tok"), PrivacyModelClientError::invalidResponse);
    // For this list the flag is required: leaving it out is enough to refuse the reply.
    recorder.answer = [](const PrivacyHTTPRequest& request) {
        return PrivacyHTTPExchange{R"({"models":[]})", {200, request.url}};
    };
    EXPECT_THROW_CASE((void)client.brevonnModels("tok"), PrivacyModelClientError::invalidResponse);
    // A 500 makes the server list throw, while the local list treats the same answer as servers
    // with nothing to offer and comes back empty.
    recorder.answer = [](const PrivacyHTTPRequest& request) { return PrivacyHTTPExchange{"{}", {500, request.url}}; };
    EXPECT_THROW_CASE((void)client.serverConnections("tok"), PrivacyModelClientError::unavailable);
    EXPECT_TRUE(client.localModels().empty());
}

// The libcurl transport against a loopback server.
class PrivacyModelClientHTTPTest : public test::SandboxTest {
  protected:
    // Registers the routes before the server starts, so each one is in place when the first
    // request arrives.
    void SetUp() override {
        server.server.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
            response.status = 302;
            response.set_header("Location", "/target");
        });
        server.server.Get("/target", [this](const httplib::Request&, httplib::Response& response) {
            ++targetFetches;
            response.set_content("{}", "application/json");
        });
        server.server.Get("/body", [](const httplib::Request& request, httplib::Response& response) {
            const auto size = std::stoul(request.get_param_value("size"));
            response.set_content(std::string(size, ' '), "application/json");
        });
        // Pads a valid list with spaces up to the wanted size. JSON allows white space after the
        // value, so size alone decides whether the reply is accepted. The size must be set first,
        // as it starts at 0 and would cut the text away.
        server.server.Get(
            "/api/provider-accounts/connections", [this](const httplib::Request&, httplib::Response& response) {
                std::string body = R"({"connections":[{"id":"c1","provider":"p","capabilities":["llm.infer"]}]})";
                body.resize(connectionsBytes.load(), ' ');
                response.set_content(body, "application/json");
            });
        server.server.Get("/api/tags", [](const httplib::Request&, httplib::Response& response) {
            nlohmann::json body{{"models", nlohmann::json::array()}};
            for (int i = 0; i < 200; ++i)
                body["models"].push_back({{"name", "m" + std::to_string(i)}});
            response.set_content(body.dump(), "application/json");
        });
        server.start();
    }
    // Calls the transport without a client, so the checks on status and URL that a client makes do
    // not apply.
    PrivacyHTTPExchange fetch(const std::string& path) {
        return PrivacyModelClient::http({server.url(path), "GET", {}, {}, std::chrono::seconds(10)}, {});
    }

    test::FakeHTTPServer server;
    // Atomic because the server's handlers run on other threads than the test, as is the size
    // below.
    std::atomic<int> targetFetches{0};
    std::atomic<std::size_t> connectionsBytes{0};
};

TEST_F(PrivacyModelClientHTTPTest, RedirectIsNotFollowed) {
    const auto exchange = fetch("/redirect");
    // The transport hands the 302 back as an ordinary exchange. Judging the status is left to the
    // client.
    EXPECT_EQ(exchange.response.statusCode, 302);
    EXPECT_EQ(targetFetches.load(), 0);
    // Through a client the 302 is a failed exchange.
    PrivacyModelClient client(NativePrivacyPolicyStore(), server.base(),
                              [](const PrivacyHTTPRequest& request, const CancellationToken& cancellation) {
                                  auto moved = request;
                                  // Keeps the scheme, host and port by cutting at "/api/", then
                                  // asks for the redirecting route instead.
                                  moved.url = moved.url.substr(0, moved.url.find("/api/")) + "/redirect";
                                  auto answered = PrivacyModelClient::http(moved, cancellation);
                                  // Restores the URL that was asked for. Otherwise the client
                                  // would refuse the reply for its URL and the test would say
                                  // nothing about the status.
                                  answered.response.url = request.url;
                                  return answered;
                              });
    EXPECT_THROW_CASE((void)client.serverConnections("tok"), PrivacyModelClientError::unavailable);
    EXPECT_EQ(targetFetches.load(), 0);
}

TEST_F(PrivacyModelClientHTTPTest, BodyLimitAndProxyVariables) {
    // libcurl normally takes its proxy from these variables. They point to port 9, away from the
    // test server, so the fetch below succeeds only if the transport ignores them. The no_proxy
    // variables are cleared because an exemption for loopback would hide the difference.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        ::setenv(name, "http://127.0.0.1:9", 1);
    }
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    EXPECT_EQ(fetch("/body?size=2000000").body.size(), 2'000'000u);
    // At this level one byte too many is invalidResponse; a client turns the same failure into
    // unavailable.
    EXPECT_THROW_CASE((void)fetch("/body?size=2000001"), PrivacyModelClientError::invalidResponse);
    // The environment belongs to the whole process, so the variables would otherwise carry over
    // into later tests.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        ::unsetenv(name);
    }
    // libcurl knows FTP as well, but this transport refuses the scheme.
    EXPECT_THROW_CASE((void)PrivacyModelClient::http({"ftp://127.0.0.1/x", "GET", {}, {}, std::chrono::seconds(1)}, {}),
                      PrivacyModelClientError::unavailable);
    // Stopped before the call is made, on a route that would answer. Cancellation is reported with
    // the same error as a network failure.
    CancellationSource cancelled;
    cancelled.request_stop();
    EXPECT_THROW_CASE((void)PrivacyModelClient::http({server.url("/target"), "GET", {}, {}, std::chrono::seconds(1)},
                                                     cancelled.get_token()),
                      PrivacyModelClientError::unavailable);
}

// Through a client over the built-in transport, a reply of exactly 2,000,000 bytes is read and
// one byte more is a failed exchange.
TEST_F(PrivacyModelClientHTTPTest, BodyLimitThroughTheClient) {
    const PrivacyModelClient client(NativePrivacyPolicyStore(), server.base());
    // Atomic, so the handler sees the new size on the next request without restarting the server.
    connectionsBytes = 2'000'000;
    EXPECT_EQ(client.serverConnections("tok"), (std::vector<PrivacyServerConnection>{{"c1", "p"}}));
    connectionsBytes = 2'000'001;
    EXPECT_THROW_CASE((void)client.serverConnections("tok"), PrivacyModelClientError::unavailable);
}

TEST_F(PrivacyModelClientHTTPTest, OllamaListOfTwoHundredGivesOneHundredTwentyEight) {
    PrivacyModelClient client(NativePrivacyPolicyStore(), "https://proxy.example",
                              [this](const PrivacyHTTPRequest& request, const CancellationToken& cancellation) {
                                  // Every local port but Ollama's looks as if nothing listens
                                  // there, so the names counted below come from one list.
                                  if (!request.url.starts_with("http://127.0.0.1:11434/"))
                                      throw std::runtime_error("down");
                                  auto moved = request;
                                  // Swaps the origin only: the path /api/tags is kept and leads to
                                  // the fixture's route for it.
                                  moved.url =
                                      server.base() + request.url.substr(std::string("http://127.0.0.1:11434").size());
                                  auto exchange = PrivacyModelClient::http(moved, cancellation);
                                  // The client compares this with the URL it asked for, so the
                                  // loopback address must not show.
                                  exchange.response.url = request.url;
                                  return exchange;
                              });
    const auto models = client.localModels();
    ASSERT_EQ(models.size(), 128u);
    // All 200 names are valid here, so the cut leaves m0 to m127.
    EXPECT_EQ(models.back().model, "m127");
}

} // namespace
} // namespace tavrix
