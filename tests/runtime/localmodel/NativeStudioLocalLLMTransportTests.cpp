// The loopback transport and the checked send step against fake model servers on 127.0.0.1.
#include "fakes/FakeHTTPServer.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMReceipt.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMTransport.hpp"
#include "support/TestSandbox.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>

namespace tavrix {
namespace {

using test::FakeHTTPServer;
using test::ListeningSocket;

NativeStudioLocalLLMServiceContract contractFor(const std::string& endpoint) {
    return NativeStudioLocalLLMServiceContract::make(
        endpoint, NativeStudioLocalLLMServiceKind::llamaCPP, std::nullopt, "qwen", 30, 1024, 0.2,
        NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt);
}

LoopbackHTTPRequest get(const std::string& url) {
    LoopbackHTTPRequest request;
    request.url = url;
    request.timeout = std::chrono::milliseconds(10'000);
    return request;
}

LoopbackHTTPExchange checkedSend(const LoopbackHTTPRequest& request, const CancellationToken& token = {}) {
    return NativeStudioLocalLLMSend::send(NativeStudioLocalLLMTransport::loopbackOnly(), request, "task-1",
                                          contractFor("http://127.0.0.1:1"), token);
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedVariable {
  public:
    ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

class TransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake.server.Get("/body/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(std::string(std::stoul(request.matches[1].str()), 'x'), "text/plain");
        });
        fake.server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.method + " " + request.body + " expect=" + request.get_header_value("Expect") +
                                     " cookie=" + request.get_header_value("Cookie"),
                                 "text/plain");
        });
        fake.server.Get("/status/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
            response.status = std::stoi(request.matches[1].str());
        });
        fake.server.Get("/slow", [](const httplib::Request&, httplib::Response& response) {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            response.set_content("late", "text/plain");
        });
        fake.server.Get("/endless", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
                const std::string piece(65536, 'y');
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return sink.write(piece.data(), piece.size());
            });
        });
        fake.server.Get("/trickle", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return sink.write("z", 1);
            });
        });
        fake.start();
    }

    FakeHTTPServer fake;
};

// A body of exactly the limit comes back whole; one byte more is refused as too large.
TEST_F(TransportTest, BodyLimitIsTwoMillionBytes) {
    const auto whole = checkedSend(get(fake.url("/body/2000000")));
    EXPECT_EQ(whole.body.size(), 2'000'000u);
    EXPECT_EQ(whole.response.statusCode, 200);
    EXPECT_EQ(whole.response.url, fake.url("/body/2000000"));
    EXPECT_THROW_CASE(checkedSend(get(fake.url("/body/2000001"))), NativeStudioLocalLLMError::responseTooLarge);
}

// A server that streams without end is cut off at the limit instead of filling memory.
TEST_F(TransportTest, EndlessBodyIsCutOff) {
    EXPECT_THROW_CASE(checkedSend(get(fake.url("/endless"))), NativeStudioLocalLLMError::responseTooLarge);
}

// A redirect is never followed: the 302 reaches the send step, which refuses it, and the
// redirect target gets no request.
TEST_F(TransportTest, RedirectIsRefusedAndNotFollowed) {
    FakeHTTPServer target;
    target.server.Get("/landing", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("moved here", "text/plain");
    });
    target.start();
    fake.server.Get("/moved", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(target.url("/landing"), 302);
    });
    EXPECT_THROW_CASE(checkedSend(get(fake.url("/moved"))), NativeStudioLocalLLMError::invalidResponse);
    EXPECT_EQ(target.requests(), 0);
}

// Statuses outside 200-299 are refused; 204 and an empty 200 come back as empty bodies.
TEST_F(TransportTest, OnlyDirectSuccessAnswersPass) {
    for (const auto& [label, status, passes] : {std::tuple{"no content", 204, true},
                                                {"ok empty", 200, true},
                                                {"not modified", 304, false},
                                                {"not found", 404, false},
                                                {"server error", 500, false},
                                                {"multiple choices", 300, false}}) {
        SCOPED_TRACE(label);
        const auto request = get(fake.url("/status/" + std::to_string(status)));
        if (passes) {
            const auto result = checkedSend(request);
            EXPECT_TRUE(result.body.empty());
            EXPECT_EQ(result.response.statusCode, status);
        } else {
            EXPECT_THROW_CASE(checkedSend(request), NativeStudioLocalLLMError::invalidResponse);
        }
    }
}

// Requests that are not plain http to the literal 127.0.0.1, or that carry credentials, are
// refused before any connection is made.
TEST(TransportSendStep, RefusesNonLoopbackAndCredentialsBeforeConnecting) {
    ListeningSocket listener;
    const std::string port = std::to_string(listener.port());
    struct Row {
        const char* label;
        std::optional<std::string> url;
        std::optional<std::pair<std::string, std::string>> header;
    };
    const std::vector<Row> rows = {
        {"localhost", "http://localhost:" + port + "/health", std::nullopt},
        {"https", "https://127.0.0.1:" + port + "/health", std::nullopt},
        {"ipv6 loopback", "http://[::1]:" + port + "/health", std::nullopt},
        {"upper-case scheme", "HTTP://127.0.0.1:" + port + "/health", std::nullopt},
        {"no url", std::nullopt, std::nullopt},
        {"authorization", "http://127.0.0.1:" + port + "/health", std::pair{"Authorization", "Bearer x"}},
        {"authorization lower-case", "http://127.0.0.1:" + port + "/health", std::pair{"authorization", "Basic eA=="}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        LoopbackHTTPRequest request;
        request.url = row.url;
        if (row.header) request.headers.push_back(*row.header);
        EXPECT_THROW_CASE(checkedSend(request), NativeStudioLocalLLMError::invalidRequest);
    }
    EXPECT_EQ(listener.pendingConnections(), 0);
}

// Proxy variables of every spelling are ignored: the counting proxy sees nothing and the
// request reaches the server directly.
TEST_F(TransportTest, ProxyVariablesAreIgnored) {
    FakeHTTPServer proxy;
    proxy.server.Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("via proxy", "text/plain");
    });
    proxy.start();
    const std::string proxyURL = proxy.base();
    ScopedVariable lower("http_proxy", proxyURL), upper("HTTP_PROXY", proxyURL), all("ALL_PROXY", proxyURL),
        allLower("all_proxy", proxyURL), none("NO_PROXY", ""), noneLower("no_proxy", "");
    const auto result = checkedSend(get(fake.url("/body/5")));
    EXPECT_EQ(toString(result.body), "xxxxx");
    EXPECT_EQ(proxy.requests(), 0);
}

// A POST carries its body, sends no "Expect" header (so no 100-continue wait) and no cookie.
TEST_F(TransportTest, PostSendsBodyWithoutExpectOrCookie) {
    LoopbackHTTPRequest request = get(fake.url("/echo"));
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = toBytes(std::string(2048, 'b'));
    const auto result = checkedSend(request);
    EXPECT_EQ(toString(result.body), "POST " + std::string(2048, 'b') + " expect= cookie=");
}

// The request's timeout bounds the whole exchange and is reported as a timed-out load.
TEST_F(TransportTest, TimeoutEndsTheExchange) {
    LoopbackHTTPRequest request = get(fake.url("/slow"));
    request.timeout = std::chrono::milliseconds(150);
    EXPECT_THROW_CASE(checkedSend(request), NativeStudioLocalLLMURLError::timedOut);
}

// Cancelling the token during the body read ends the exchange as a cancelled load.
TEST_F(TransportTest, CancellationEndsTheExchange) {
    CancellationSource source;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        source.request_stop();
    });
    EXPECT_THROW_CASE(checkedSend(get(fake.url("/trickle")), source.get_token()),
                      NativeStudioLocalLLMURLError::cancelled);
}

// A server that is not there fails at once as a connection failure; nothing waits for it.
TEST(TransportExchange, UnreachableServerFailsAtOnce) {
    int port = 0;
    {
        ListeningSocket closed;
        port = closed.port();
    }
    EXPECT_THROW_CASE(checkedSend(get("http://127.0.0.1:" + std::to_string(port) + "/health")),
                      NativeStudioLocalLLMURLError::cannotConnectToHost);
}

// The send step keeps its checks over any substitute transport: a reply from another URL,
// a redirect status or an oversized body is refused; the task id reaches the transport.
TEST(TransportSendStep, ChecksRepliesOfSubstituteTransports) {
    std::string seenTask;
    const auto substitute = [&](std::optional<std::string> url, std::int64_t status, std::size_t size) {
        return NativeStudioLocalLLMTransport{
            [=, &seenTask](const LoopbackHTTPRequest&, const std::string& taskID, const CancellationToken&) {
                seenTask = taskID;
                LoopbackHTTPExchange exchange;
                exchange.response.statusCode = status;
                exchange.response.url = url;
                exchange.body.assign(size, 'z');
                return exchange;
            }};
    };
    const auto request = get("http://127.0.0.1:8080/v1/models");
    const auto contract = contractFor("http://127.0.0.1:8080");
    const auto send = [&](const NativeStudioLocalLLMTransport& transport) {
        return NativeStudioLocalLLMSend::send(transport, request, "task-7", contract, {});
    };
    EXPECT_EQ(send(substitute(request.url, 200, 3)).body.size(), 3u);
    EXPECT_EQ(seenTask, "task-7");
    EXPECT_EQ(send(substitute(request.url, 200, 2'000'000)).body.size(), 2'000'000u);
    EXPECT_THROW_CASE(send(substitute("http://127.0.0.1:8080/elsewhere", 200, 3)),
                      NativeStudioLocalLLMError::invalidResponse);
    EXPECT_THROW_CASE(send(substitute(std::nullopt, 200, 3)), NativeStudioLocalLLMError::invalidResponse);
    EXPECT_THROW_CASE(send(substitute(request.url, 302, 0)), NativeStudioLocalLLMError::invalidResponse);
    EXPECT_THROW_CASE(send(substitute(request.url, 200, 2'000'001)), NativeStudioLocalLLMError::invalidResponse);
}

} // namespace
} // namespace tavrix
