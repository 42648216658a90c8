/*
 * Runs the observer against a fake local HTTP server and, in the last test, against a client
 * function put in its place. A port goes in, the reply to the version path is classified, and the
 * resulting observation is compared both as a value and as the Korean line shown to the user.
 * Failures come back as an observation with a reason, so the tests compare results and expect no
 * exception. The server helper is shared by the table rows, while the port tests call the observer
 * directly.
 */
#include "fakes/FakeHTTPServer.hpp"
#include "runtime/codex/NativeCDPEndpointObserver.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tavrix {
namespace {

// One fake browser endpoint answering "/json/version" with `status` and `body`.
NativeCDPEndpointObservation observeCDPFake(int status, const std::string& body) {
    test::FakeHTTPServer server;
    // The route is registered before the server starts, so it is already there when the probe's
    // request arrives. Status and body are captured by copy.
    server.server.Get("/json/version", [status, body](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body, "application/json");
    });
    server.start();
    // The observation is returned by value, so it outlives the server, which ends with this call;
    // each row therefore gets a server of its own.
    return NativeCDPEndpointObserver().observe(server.port());
}

TEST(NativeCDPEndpointObserverTest, ClassifiesTheVersionReply) {
    struct Case {
        const char* label;
        int status;
        std::string body;
        // The first text is the compatibility and the last the reason, which stays empty for
        // "supported" and "candidate".
        NativeCDPEndpointObservation expected;
        const char* display;
    };
    const std::string socket = R"("webSocketDebuggerUrl": "ws://127.0.0.1:9222/devtools/browser/abc")";
    const Case cases[] = {
        {"chrome",
         200,
         R"({"Browser": "Chrome/120.0.6099.109", )" + socket + "}",
         {"supported", "chrome", "Chrome/120.0.6099.109", ""},
         "연결 가능 · Chrome"},
        {"headless",
         200,
         R"({"Browser": "HeadlessChrome/120.0"})",
         {"supported", "headless chrome", "HeadlessChrome/120.0", ""},
         "연결 가능 · Headless Chrome"},
        {"edge",
         200,
         R"({"Browser": "Edg/120.0"})",
         {"supported", "microsoft edge", "Edg/120.0", ""},
         "연결 가능 · Microsoft Edge"},
        {"other product",
         200,
         R"({"Browser": "Firefox/121.0"})",
         {"candidate", "", "Firefox/121.0", ""},
         "CDP 후보 · 브라우저 확인 필요"},
        {"no Browser", 200, "{}", {"candidate", "", "", ""}, "CDP 후보 · 브라우저 확인 필요"},
        {"outside websocket",
         200,
         R"({"Browser": "Chrome/1", "webSocketDebuggerUrl": "ws://10.0.0.2:9222/x"})",
         {"rejected", "", "Chrome/1", "non_loopback_websocket"},
         "연결 거부 · non_loopback_websocket"},
        {"websocket not a text",
         200,
         R"({"webSocketDebuggerUrl": 1})",
         {"rejected", "", "", "non_loopback_websocket"},
         "연결 거부 · non_loopback_websocket"},
        {"not found", 404, "{}", {"inactive", "", "", "version_endpoint_unavailable"}, "연결 대기 · CDP 응답 없음"},
        {"not an object",
         200,
         "[1]",
         {"inactive", "", "", "version_endpoint_unavailable"},
         "연결 대기 · CDP 응답 없음"},
        {"not JSON", 200, "<html>", {"inactive", "", "", "version_endpoint_unavailable"}, "연결 대기 · CDP 응답 없음"},
        {"too deep",
         200,
         std::string(100, '[') + std::string(100, ']'),
         {"inactive", "", "", "version_endpoint_unavailable"},
         "연결 대기 · CDP 응답 없음"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto observation = observeCDPFake(c.status, c.body);
        EXPECT_EQ(observation, c.expected);
        EXPECT_EQ(observation.displayText(), c.display);
    }
}

TEST(NativeCDPEndpointObserverTest, NothingListeningOrNoPortIsInactive) {
    int freePort = 0;
    {
        // Binding a real socket yields a valid port number, and the inner scope ends before the
        // probe so that the number is no longer held here.
        test::ListeningSocket socket;
        freePort = socket.port();
    }
    const NativeCDPEndpointObserver observer;
    const auto closed = observer.observe(freePort);
    EXPECT_EQ(closed.compatibility, "inactive");
    EXPECT_EQ(closed.reason, "version_endpoint_unavailable");
    EXPECT_EQ(closed.displayText(), "연결 대기 · CDP 응답 없음");
    // Valid ports run from 1 to 65535, so 65536 is the first number past the end. These give
    // "invalid_endpoint", unlike a valid port that does not answer.
    for (const int port : {0, -1, 65536}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(observer.observe(port), (NativeCDPEndpointObservation{"inactive", "", "", "invalid_endpoint"}));
    }
}

// The probe asks exactly "/json/version" on 127.0.0.1 with a 3-second limit.
TEST(NativeCDPEndpointObserverTest, AsksTheVersionPathOnTheLoopback) {
    // Declared before the observer because the lambda inside it writes here by reference.
    LoopbackHTTPRequest seen;
    const NativeCDPEndpointObserver observer(
        LoopbackHTTPClient{[&seen](const LoopbackHTTPRequest& request, const std::string&, const CancellationToken&) {
            seen = request;
            // An empty object with status 200 is a usable reply that names no browser, hence
            // "candidate" below.
            return LoopbackHTTPExchange{toBytes("{}"), {200, request.url}};
        }});
    EXPECT_EQ(observer.observe(9222).compatibility, "candidate");
    EXPECT_EQ(seen.url, "http://127.0.0.1:9222/json/version");
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.timeout, std::chrono::seconds(3));
}

} // namespace
} // namespace tavrix
