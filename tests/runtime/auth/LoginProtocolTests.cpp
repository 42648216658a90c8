/*
 * Checks the text side of the login without any network: answers are passed in as a status and a
 * body, and requests come back as strings. The cases follow the login's steps, from the random
 * verifier and its challenge through the authorize URL, client registration and token answer to
 * the subject inside a token. Refused answers surface as Error<AuthError>, and the tables compare
 * their texts exactly, so rewording a message breaks these tests.
 */
#include "runtime/auth/LoginProtocol.hpp"
#include "runtime/foundation/Base64.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>

namespace tavrix {
namespace {

using namespace LoginProtocol;

// Verifier and state are base64url without padding of 64 and 32 random bytes; the challenge
// is the RFC 7636 S256 transform.
TEST(LoginProtocolTest, PkceTexts) {
    const std::regex urlSafe("[A-Za-z0-9_-]+");
    const std::string verifier = randomURLSafe(64);
    const std::string state = randomURLSafe(32);
    // Without padding, 64 bytes are 21 groups of three (84 characters) and one byte more (2
    // characters), giving 86. For 32 bytes it is 40 plus 3, giving 43.
    EXPECT_EQ(verifier.size(), 86u);
    EXPECT_EQ(state.size(), 43u);
    EXPECT_TRUE(std::regex_match(verifier, urlSafe));
    // Two calls of the same length must differ; a constant or reused value would fail here.
    EXPECT_NE(randomURLSafe(32), state);
    EXPECT_EQ(codeChallenge("tavrix-verifier"), "ffMgKc1ORUZVlQTcDxlCElk-CBj2PvggDB9VQ89PUjI");
    // A SHA-256 digest has 32 bytes, so the challenge is 43 characters long whatever the
    // verifier's length.
    EXPECT_EQ(codeChallenge(verifier).size(), 43u);
}

// The authorize URL carries its query items in the fixed order, the scope's spaces encoded.
TEST(LoginProtocolTest, AuthorizeURL) {
    // The colon and slashes of the redirect address stay as they are inside the query; only the
    // scope's spaces change.
    EXPECT_EQ(authorizeURL("https://z.example", "mn-app", "http://127.0.0.1:5/callback", "ch", "st"),
              "https://z.example/authorize?client_id=mn-app&redirect_uri=http://127.0.0.1:5/callback"
              "&response_type=code&scope=openid%20profile%20email&code_challenge=ch&code_challenge_method=S256"
              "&state=st");
    EXPECT_EQ(authorizeURL("ftp://x", "a", "b", "c", "d"), std::nullopt);
    // A space becomes %20 and a literal plus becomes %2B, because form decoders read a bare plus
    // as a space. Pairs keep the order they were given in.
    EXPECT_EQ(formEncodedBody({{"a b", "c&d=e+f"}, {"k", "v"}}), "a%20b=c%26d%3De%2Bf&k=v");
}

// Registration: refusals continue with the static client, other errors fail with their text.
TEST(LoginProtocolTest, RegistrationAnswers) {
    struct Case {
        const char* label;
        long status;
        std::string body;
        // Set when the answer must yield a client id, either the issued one or the static
        // "mn-app"; unset when it must fail with the text in error.
        std::optional<std::string> client;
        std::string error;
    };
    // An empty client_id falls back to the static client, but a missing one is an error. A 500
    // falls back only for the body about the client limit; "boom" fails. A body that is not UTF-8
    // is reported as "(no body)".
    const Case cases[] = {
        {"created", 201, R"({"client_id":"c-1","x":1})", "c-1", ""},
        {"empty id", 201, R"({"client_id":""})", "mn-app", ""},
        {"forbidden", 403, "no", "mn-app", ""},
        {"bad request", 400, "", "mn-app", ""},
        {"limit", 500, "client limit reached", "mn-app", ""},
        {"boom", 500, "boom", std::nullopt, "Client registration failed (HTTP 500): boom"},
        {"not utf-8", 502, "\xff", std::nullopt, "Client registration failed (HTTP 502): (no body)"},
        {"no id", 201, "{}", std::nullopt, "The registration answer could not be read: missing client_id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.client) {
            EXPECT_EQ(clientIDFromRegistration(c.status, asBytes(c.body)), *c.client);
        } else {
            try {
                (void)clientIDFromRegistration(c.status, asBytes(c.body));
                // Without this, an answer that is wrongly accepted would pass unnoticed.
                ADD_FAILURE() << "accepted";
            } catch (const Error<AuthError>& error) {
                EXPECT_EQ(std::string(error.what()), c.error);
            }
        }
    }
    // The body is parsed back, so the order of its keys does not matter. redirect_uris must be an
    // array even for a single address.
    const auto request = nlohmann::json::parse(registrationRequestBody("http://127.0.0.1:9/callback"));
    EXPECT_EQ(request["redirect_uris"], nlohmann::json::array({"http://127.0.0.1:9/callback"}));
    EXPECT_EQ(request["token_endpoint_auth_method"], "none");
    EXPECT_EQ(request["scope"], "openid profile email");
}

// Token answers: bearer in any case passes; other types, lifetimes out of range, line breaks
// in the token and non-200 statuses are refused with their texts.
TEST(LoginProtocolTest, TokenAnswers) {
    struct Case {
        const char* label;
        long status;
        std::string body;
        std::string error; // empty: accepted
    };
    const std::string invalid = "Invalid token response";
    // 2147483648 is one more than a signed 32-bit integer can hold. In the "line feed" row the raw
    // string keeps \n as a JSON escape, so the break appears only after parsing. A missing
    // token_type gives another message than a missing expires_in.
    const Case cases[] = {
        {"bearer", 200, R"({"access_token":"t","token_type":"Bearer","expires_in":60})", ""},
        {"mac", 200, R"({"access_token":"t","token_type":"mac","expires_in":60})", invalid},
        {"zero", 200, R"({"access_token":"t","token_type":"bearer","expires_in":0})", invalid},
        {"negative", 200, R"({"access_token":"t","token_type":"bearer","expires_in":-5})", invalid},
        {"missing", 200, R"({"access_token":"t","token_type":"bearer"})", invalid},
        {"too long", 200, R"({"access_token":"t","token_type":"bearer","expires_in":2147483648})", invalid},
        {"line feed", 200, R"({"access_token":"t\n","token_type":"bearer","expires_in":60})", invalid},
        {"empty", 200, R"({"access_token":"","token_type":"bearer","expires_in":60})", invalid},
        {"no type", 200, R"({"access_token":"t","expires_in":60})", "The token answer could not be read"},
        {"created", 201, "x", "Token exchange failed (HTTP 201): x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            const auto token = tokenFromAnswer(c.status, asBytes(c.body));
            // Reached only when the answer was accepted, so a row that expects an error fails
            // here. An accepted row that throws fails in the catch, where its expected text is
            // empty.
            EXPECT_EQ(c.error, "");
            EXPECT_EQ(token.accessToken, "t");
        } catch (const Error<AuthError>& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
    }
}

// The subject comes from the payload's "sub" text; anything else gives nothing.
TEST(LoginProtocolTest, Subject) {
    // Builds the three dotted parts of a token, of which only the middle one carries encoded data.
    const auto token = [](std::string payload) { return "h." + base64URL(asBytes(payload)) + ".s"; };
    EXPECT_EQ(decodedSubject(token(R"({"sub":"user-1"})")), "user-1");
    // A numeric subject is not turned into text.
    EXPECT_EQ(decodedSubject(token(R"({"sub":1})")), std::nullopt);
    EXPECT_EQ(decodedSubject(token("[1]")), std::nullopt);
    EXPECT_EQ(decodedSubject("not-a-jwt"), std::nullopt);
    // The exclamation marks lie outside the base64url alphabet, so the payload cannot be decoded.
    EXPECT_EQ(decodedSubject("a.!!!.b"), std::nullopt);
}

} // namespace
} // namespace tavrix
