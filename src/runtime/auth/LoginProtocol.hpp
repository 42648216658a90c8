#pragma once
// The wire side of the proxy login (OAuth 2 authorization code with PKCE, S256): secure
// random base64url texts, the code challenge, the authorize URL, the registration and token
// request bodies, the reading of their answers, and the subject of an ID token. Pure
// functions apart from the random source; no I/O, no logging of tokens.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

// what() is the text the login shows in its failed state.
TAVRIX_ERROR_CASES(AuthError, registrationFailed, tokenExchangeFailed, keychainFailure, invalidAuthorizationURL,
                   callbackListenerFailed, invalidRegistrationResponse, invalidTokenResponse, randomSourceFailed,
                   decodingFailed, transportFailed)

namespace LoginProtocol {

inline constexpr std::string_view staticClientID = "mn-app";
inline constexpr std::string_view scope = "openid profile email";

// base64url without padding of `length` bytes from the system's secure random source;
// throws AuthError::randomSourceFailed when the source fails.
[[nodiscard]] std::string randomURLSafe(std::size_t length);
[[nodiscard]] std::string base64URL(ByteView bytes);
[[nodiscard]] std::string codeChallenge(std::string_view verifier);

// Percent-encoding of a URL query value (unreserved characters and the query's other allowed
// characters kept; "&", "+", "=" and "#" encoded, space as "%20").
[[nodiscard]] std::string queryValue(std::string_view text);

// issuer + "/authorize" with the query items in the order the service expects; nothing when
// the issuer is not an http(s) origin.
[[nodiscard]] std::optional<std::string> authorizeURL(std::string_view issuer, std::string_view clientID,
                                                      std::string_view redirectURI, std::string_view challenge,
                                                      std::string_view state);
// issuer + "/" + name.
[[nodiscard]] std::string endpoint(std::string_view issuer, std::string_view name);

[[nodiscard]] std::string registrationRequestBody(std::string_view redirectURI);
[[nodiscard]] std::string formEncodedBody(const std::vector<std::pair<std::string, std::string>>& pairs);

// The body as UTF-8 text, or "(no body)" when it is not valid UTF-8.
[[nodiscard]] std::string bodyText(ByteView body);

// The client id of a registration answer (the static one where the service refuses to
// register); throws AuthError otherwise.
[[nodiscard]] std::string clientIDFromRegistration(long status, ByteView body);

struct TokenResponse {
    std::string accessToken;
    std::string tokenType;
    std::optional<std::int64_t> expiresIn;
    std::optional<std::string> idToken;
};
// Decodes and validates a 200 answer of the token endpoint; a non-200 status throws
// tokenExchangeFailed, a bad or invalid answer decodingFailed / invalidTokenResponse.
[[nodiscard]] TokenResponse tokenFromAnswer(long status, ByteView body);

// The "sub" text of an unverified JWT's payload; nothing when absent or unreadable.
[[nodiscard]] std::optional<std::string> decodedSubject(std::string_view idToken);

} // namespace LoginProtocol
} // namespace tavrix
