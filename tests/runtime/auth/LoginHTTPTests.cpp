#include "fakes/FakeHTTPServer.hpp"
#include "runtime/auth/LoginHTTP.hpp"
#include "runtime/auth/LoginProtocol.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

// A POST carries its content type and body; the status and body of any answer come back;
// a redirect to plain http is not followed and no cookie is sent back.
TEST(LoginHTTPTest, PostAndRedirects) {
    test::FakeHTTPServer server;
    std::string seenType, seenBody, seenCookie;
    server.server.Post("/register", [&](const httplib::Request& request, httplib::Response& response) {
        seenType = request.get_header_value("Content-Type");
        seenBody = request.body;
        seenCookie = request.get_header_value("Cookie");
        response.status = 500;
        response.set_header("Set-Cookie", "a=b");
        response.set_content("boom", "text/plain");
    });
    server.server.Post("/moved", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(server.url("/register"), 307);
    });
    server.start();

    const auto answer = LoginHTTP::post({server.url("/register"), "application/json", R"({"x":1})"});
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(toString(answer.body), "boom");
    EXPECT_EQ(seenType, "application/json");
    EXPECT_EQ(seenBody, R"({"x":1})");
    (void)LoginHTTP::post({server.url("/register"), "application/json", "{}"});
    EXPECT_EQ(seenCookie, "");

    EXPECT_THROW_CASE((void)LoginHTTP::post({server.url("/moved"), "application/json", "{}"}),
                      AuthError::transportFailed);
    EXPECT_EQ(server.requests(), 3);
}

// Nothing listening is a transport failure with a description.
TEST(LoginHTTPTest, RefusedConnection) {
    try {
        (void)LoginHTTP::post({"http://127.0.0.1:1/token", "application/x-www-form-urlencoded", "a=b"});
        ADD_FAILURE() << "no failure";
    } catch (const Error<AuthError>& error) {
        EXPECT_EQ(error.code(), AuthError::transportFailed);
        EXPECT_STRNE(error.what(), "");
    }
}

} // namespace
} // namespace tavrix
