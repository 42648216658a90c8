/*
 * Follows a browser's return to the local login address from raw bytes to answer. RequestReader
 * gathers pieces until it reports that reading is over, decide() turns its text and the expected
 * state into an outcome with status and body, and response() wraps such a status and body as HTTP.
 * The tests use plain strings, so no socket is opened.
 */
#include "runtime/auth/LoopbackCallback.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

using namespace LoopbackCallback;

// Each request line gets its answer and its effect on the login.
TEST(LoopbackCallbackTest, Decisions) {
    struct Case {
        const char* request;
        Outcome outcome;
        const char* status;
        std::string body;
    };
    // The path must be exactly /callback: another case or a trailing slash is not found. An error
    // parameter is looked at before state and code, so it is reported even when no state came with
    // it. With repeated parameters the first counts: "code=&code=c" is refused as empty, while the
    // last row is accepted although a second code follows.
    const Case cases[] = {
        {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", Outcome::notFound, "404 Not Found", "Not found"},
        {"GET /Callback?code=c&state=n HTTP/1.1\r\n", Outcome::notFound, "404 Not Found", "Not found"},
        {"GET /callback/?code=c&state=n HTTP/1.1\r\n", Outcome::notFound, "404 Not Found", "Not found"},
        {"GET /call<back HTTP/1.1\r\n", Outcome::notFound, "404 Not Found", "Not found"},
        {"GET\r\n", Outcome::badRequest, "400 Bad Request", "Bad request"},
        {"", Outcome::badRequest, "400 Bad Request", "Bad request"},
        {"GET /callback?code=c HTTP/1.1\r\n", Outcome::invalidState, "400 Bad Request",
         "Invalid state or missing code."},
        {"GET /callback?code=c&state=wrong HTTP/1.1\r\n", Outcome::invalidState, "400 Bad Request",
         "Invalid state or missing code."},
        {"GET /callback?state=n HTTP/1.1\r\n", Outcome::invalidState, "400 Bad Request",
         "Invalid state or missing code."},
        {"GET /callback?code=&state=n HTTP/1.1\r\n", Outcome::invalidState, "400 Bad Request",
         "Invalid state or missing code."},
        {"GET /callback?code&state=n HTTP/1.1\r\n", Outcome::invalidState, "400 Bad Request",
         "Invalid state or missing code."},
        {"GET /callback?code=&code=c&state=n HTTP/1.1\r\n", Outcome::invalidState, "400 Bad Request",
         "Invalid state or missing code."},
        {"GET /callback?error=access_denied HTTP/1.1\r\n", Outcome::returnedError, "400 Bad Request",
         "Error: access_denied. You can close this window."},
        {"GET /callback?error=%3Cb%3E&code=c&state=n HTTP/1.1\r\n", Outcome::returnedError, "400 Bad Request",
         "Error: &lt;b&gt;. You can close this window."},
        {"GET /callback?code=c%2F1&state=n&code=other HTTP/1.1\r\n", Outcome::success, "200 OK", successPage()},
    };
    for (const auto& c : cases) {
        // The request itself names the row in a failure message.
        SCOPED_TRACE(c.request);
        const Decision decision = decide(c.request, std::string_view("n"));
        EXPECT_EQ(decision.outcome, c.outcome);
        EXPECT_EQ(decision.status, c.status);
        EXPECT_EQ(decision.body, c.body);
    }
    // The error field holds the decoded text as it is; only the HTML body carries it escaped, as
    // the table shows.
    EXPECT_EQ(decide("GET /callback?error=%3Cb%3E HTTP/1.1\r\n", std::nullopt).error, "<b>");
    const Decision success = decide("GET /callback?code=c%2F1&state=n HTTP/1.1\r\n", std::string_view("n"));
    // %2F is decoded, so the code is ready to be encoded afresh for the token request.
    EXPECT_EQ(success.code, "c/1");
    EXPECT_EQ(success.state, "n");
    // With no expected state nothing can match, so even a complete callback is refused.
    EXPECT_EQ(decide("GET /callback?code=c&state=n HTTP/1.1\r\n", std::nullopt).outcome, Outcome::invalidState);
}

// The answer counts its body in bytes; the success page has no script.
TEST(LoopbackCallbackTest, ResponseBytes) {
    const std::string page = successPage();
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("Tavrix 인증 완료"), std::string::npos);
    const std::string bytes = response("200 OK", page);
    // The 4 takes in the blank line that ends the headers. Content-Length must be the size in
    // bytes: each Korean syllable on the page takes three in UTF-8, so a count of characters would
    // cut the page short.
    EXPECT_EQ(bytes.substr(0, bytes.find("\r\n\r\n") + 4),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(bytes.substr(bytes.find("\r\n\r\n") + 4), page);
    // Each character is escaped once; escaping the ampersand after the others would turn "&lt;"
    // into "&amp;lt;".
    EXPECT_EQ(htmlEscaped("&<>\"'"), "&amp;&lt;&gt;&quot;&#39;");
}

// A request line split over several pieces is collected up to its CR LF; the bound and the
// peer's close also end the read.
TEST(LoopbackCallbackTest, ReaderCollectsRequestLine) {
    RequestReader reader;
    EXPECT_FALSE(reader.feed("GET /callback?co"));
    // The piece ends between CR and LF, so the reader has to find the line's end across two
    // pieces; a lone CR does not finish it.
    EXPECT_FALSE(reader.feed("de=c&state=n HTTP/1.1\r"));
    EXPECT_TRUE(reader.feed("\nHost: x\r\n"));
    EXPECT_EQ(decide(reader.text(), std::string_view("n")).outcome, Outcome::success);

    RequestReader big;
    // 9000 bytes without a line end exceed the bound: reading stops, and the text is cut to
    // maximumRequestBytes.
    EXPECT_TRUE(big.feed(std::string(9000, 'a')));
    EXPECT_EQ(big.text().size(), maximumRequestBytes);

    RequestReader closed;
    EXPECT_FALSE(closed.feed("GET"));
    // The peer's close ends the read even without a line end, and the fragment "GET" is then
    // judged as a bad request.
    EXPECT_TRUE(closed.finish());
    EXPECT_EQ(decide(closed.text(), std::string_view("n")).outcome, Outcome::badRequest);
}

} // namespace
} // namespace tavrix
