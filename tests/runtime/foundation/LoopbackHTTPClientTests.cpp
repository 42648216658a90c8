// The loopback HTTP client: its body limit, answers passed on whatever their status, no redirect
// followed, and its refusals before and while connecting.
#include "fakes/FakeHTTPServer.hpp"
#include "runtime/foundation/LoopbackHTTPClient.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace tavrix {
namespace {

using test::FakeHTTPServer;
using test::ListeningSocket;

LoopbackHTTPRequest get(std::optional<std::string> url) {
    LoopbackHTTPRequest request;
    request.url = std::move(url);
    request.timeout = std::chrono::milliseconds(10'000);
    return request;
}

class LoopbackHTTPClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake.server.Get("/body/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(std::string(std::stoul(request.matches[1].str()), 'x'), "text/plain");
        });
        fake.server.Get("/status/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
            response.status = std::stoi(request.matches[1].str());
        });
        fake.server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.method + " " + request.body + " token=" + request.get_header_value("X-Token"),
                                 "text/plain");
        });
        fake.start();
    }

    LoopbackHTTPExchange send(const LoopbackHTTPRequest& request, std::size_t limit = 100,
                              const CancellationToken& token = {}) {
        return LoopbackHTTPClient::libcurl(limit).send(request, "task", token);
    }

    FakeHTTPServer fake;
};

// A body of exactly the client's limit comes back whole; one byte more is responseTooLarge.
TEST_F(LoopbackHTTPClientTest, BodyLimitIsTheClients) {
    const LoopbackHTTPExchange whole = send(get(fake.url("/body/100")), 100);
    EXPECT_EQ(whole.body, Bytes(100, 'x'));
    EXPECT_EQ(whole.response.statusCode, 200);
    EXPECT_EQ(whole.response.url, fake.url("/body/100"));
    EXPECT_THROW_CASE(send(get(fake.url("/body/101")), 100), LoopbackHTTPError::responseTooLarge);
}

// Every HTTP answer comes back with its status, a redirect among them, which is not followed.
TEST_F(LoopbackHTTPClientTest, AnswersComeBackWithTheirStatus) {
    FakeHTTPServer target;
    target.server.Get("/landing", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("moved here", "text/plain");
    });
    target.start();
    fake.server.Get("/moved", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(target.url("/landing"), 302);
    });
    for (const auto& [label, path, status] : {std::tuple{"no content", "/status/204", 204},
                                              {"not found", "/status/404", 404},
                                              {"server error", "/status/503", 503},
                                              {"redirect", "/moved", 302}}) {
        SCOPED_TRACE(label);
        const LoopbackHTTPExchange answer = send(get(fake.url(path)));
        EXPECT_EQ(answer.response.statusCode, status);
        EXPECT_EQ(answer.response.url, fake.url(path));
    }
    EXPECT_EQ(target.requests(), 0);
}

// A POST sends its body and headers as given; header() finds a header whatever its letter case.
TEST_F(LoopbackHTTPClientTest, PostSendsBodyAndHeaders) {
    LoopbackHTTPRequest request = get(fake.url("/echo"));
    request.method = "POST";
    request.body = toBytes("hello");
    request.headers = {{"X-Token", "abc"}};
    EXPECT_EQ(request.header("x-token"), "abc");
    EXPECT_EQ(request.header("Authorization"), std::nullopt);
    EXPECT_EQ(toString(send(request).body), "POST hello token=abc");
}

// A request without an http URL, or with a token cancelled already, is refused before anything
// is sent; a port nobody listens on is cannotConnectToHost.
TEST_F(LoopbackHTTPClientTest, RefusesBeforeSending) {
    CancellationSource cancelled;
    cancelled.request_stop();
    const struct Row {
        const char* label;
        std::optional<std::string> url;
        bool cancel;
        LoopbackHTTPError expected;
    } rows[] = {
        {"no URL", std::nullopt, false, LoopbackHTTPError::badURL},
        {"not an URL", "not a url", false, LoopbackHTTPError::badURL},
        {"https", "https://127.0.0.1:" + std::to_string(fake.port()) + "/body/1", false,
         LoopbackHTTPError::unsupportedURL},
        {"cancelled", fake.url("/body/1"), true, LoopbackHTTPError::cancelled},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE(send(get(row.url), 100, row.cancel ? cancelled.get_token() : CancellationToken{}),
                          row.expected);
    }
    EXPECT_EQ(fake.requests(), 0);

    int port = 0;
    {
        ListeningSocket closed;
        port = closed.port();
    }
    EXPECT_THROW_CASE(send(get("http://127.0.0.1:" + std::to_string(port) + "/health")),
                      LoopbackHTTPError::cannotConnectToHost);
}

} // namespace
} // namespace tavrix
