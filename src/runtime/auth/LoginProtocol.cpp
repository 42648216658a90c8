/*
 * Builds the texts a proxy login sends and reads the answers that come back. A random verifier is
 * turned into a challenge, the challenge and state go into the authorize URL, and the registration
 * and token answers are parsed into a client id and a TokenResponse. Query and form texts share
 * one percent-encoder, so both escape the same characters. Nothing is kept between calls; unusable
 * answers throw AuthError, while the URL builder and the subject reader return nothing instead.
 */
#include "runtime/auth/LoginProtocol.hpp"

#include "runtime/foundation/Base64.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>
#include <sys/random.h>

namespace tavrix::LoginProtocol {
namespace {

using json = nlohmann::json;

// Tells which bytes queryValue copies unchanged. "%" is not among them, so a text that already
// holds "%20" comes out as "%2520" and decodes back to what was passed in.
bool keptInQuery(unsigned char c) {
    if (std::isalnum(c) != 0) return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '\'':
    case '(':
    case ')':
    case '*':
    case ',':
    case ';':
    case ':':
    case '@':
    case '/':
    case '?':
        return true;
    default:
        return false;
    }
}

} // namespace

// Encodes as standard Base64 first, then swaps the two characters that have a meaning in URLs and
// drops the padding. The bytes FB FF go from "+/8=" to "-_8".
std::string base64URL(ByteView bytes) {
    std::string text = Base64::encode(bytes);
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    text.erase(std::remove(text.begin(), text.end(), '='), text.end());
    return text;
}

// The length counts random bytes, not characters: 32 bytes give a text of 43 characters.
std::string randomURLSafe(std::size_t length) {
    Bytes bytes(length);
    std::size_t filled = 0;
    while (filled < length) {
        // One call may deliver fewer bytes than asked for, so the loop goes on from the filled
        // part until the buffer is full.
        const ssize_t got = ::getrandom(bytes.data() + filled, length - filled, 0);
        if (got < 0) {
            // A signal interrupted the call before it delivered anything; that is no failure of
            // the source, so it is tried again.
            if (errno == EINTR) continue;
            throw Error(AuthError::randomSourceFailed, "Could not create a secure login code");
        }
        filled += static_cast<std::size_t>(got);
    }
    return base64URL(bytes);
}

// Hashes the characters of the verifier as they are sent, not the random bytes behind them, since
// the server repeats the hash over the text it receives. The 32-byte digest gives 43 characters.
std::string codeChallenge(std::string_view verifier) {
    const Sha256Digest digest = sha256(asBytes(verifier));
    return base64URL(digest);
}

std::string queryValue(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (keptInQuery(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits pick the first digit and the low four the second: a space, 0x20,
            // becomes "%20". The byte must be unsigned for the shift to stay within 0 to 15.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string endpoint(std::string_view issuer, std::string_view name) {
    std::string base(issuer);
    // Trailing slashes go first, so an issuer written with or without them gives the same address
    // with a single slash before the name.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/" + std::string(name);
}

std::optional<std::string> authorizeURL(std::string_view issuer, std::string_view clientID,
                                        std::string_view redirectURI, std::string_view challenge,
                                        std::string_view state) {
    // The scheme must be in lower case. A "?" or "#" in the issuer would push the appended path
    // into the query or fragment, so such an issuer is refused, as is one with a space or line
    // break; a path is let through.
    if (!(issuer.starts_with("https://") || issuer.starts_with("http://")) ||
        issuer.find_first_of("?# \r\n") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::pair<std::string_view, std::string_view> items[] = {
        {"client_id", clientID},       {"redirect_uri", redirectURI},     {"response_type", "code"}, {"scope", scope},
        {"code_challenge", challenge}, {"code_challenge_method", "S256"}, {"state", state}};
    std::string url = endpoint(issuer, "authorize");
    char separator = '?';
    for (const auto& [name, value] : items) {
        url += separator;
        url += name;
        url += '=';
        url += queryValue(value);
        separator = '&';
    }
    return url;
}

std::string registrationRequestBody(std::string_view redirectURI) {
    // Spelling out json::array keeps each one-element list a JSON array. The redirect URI must be
    // valid UTF-8, as dump throws on anything else.
    const json body{{"redirect_uris", json::array({std::string(redirectURI)})},
                    {"client_name", "Tavrix"},
                    {"grant_types", json::array({"authorization_code"})},
                    {"response_types", json::array({"code"})},
                    {"scope", std::string(scope)},
                    {"token_endpoint_auth_method", "none"}};
    return body.dump();
}

std::string formEncodedBody(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        // Every finished pair holds at least "=", so a non-empty text reliably means that a pair
        // came before, even one with an empty key and value.
        if (!out.empty()) out += '&';
        out += queryValue(key) + "=" + queryValue(value);
    }
    return out;
}

std::string bodyText(ByteView body) {
    const std::string text = toString(body);
    return unicode::isValidUtf8(text) ? text : std::string("(no body)");
}

// A 200 or 201 must carry a readable client_id. A 400, a 403, or another status whose body says
// "limit reached" yields the static id: 429 with that text does, while 500 without it throws
// registrationFailed.
std::string clientIDFromRegistration(long status, ByteView body) {
    if (status == 200 || status == 201) {
        json answer;
        try {
            answer = json::parse(body.begin(), body.end());
        } catch (const json::exception& error) {
            throw Error(AuthError::decodingFailed,
                        std::string("The registration answer could not be read: ") + "not valid JSON");
        }
        const auto found = answer.is_object() ? answer.find("client_id") : answer.end();
        if (!answer.is_object() || found == answer.end() || !found->is_string()) {
            throw Error(AuthError::decodingFailed, "The registration answer could not be read: missing client_id");
        }
        const auto& id = found->get_ref<const std::string&>();
        // An empty id is treated like a refusal to register, so the caller does not receive an
        // empty text.
        return id.empty() ? std::string(staticClientID) : id;
    }
    const std::string text = bodyText(body);
    if (status == 403 || status == 400 || text.find("limit reached") != std::string::npos) {
        return std::string(staticClientID);
    }
    throw Error(AuthError::registrationFailed,
                "Client registration failed (HTTP " + std::to_string(status) + "): " + text);
}

// Works in two stages: an answer with missing fields or wrong types throws decodingFailed, and one
// that is well formed but has unusable values throws invalidTokenResponse.
TokenResponse tokenFromAnswer(long status, ByteView body) {
    if (status != 200) {
        throw Error(AuthError::tokenExchangeFailed,
                    "Token exchange failed (HTTP " + std::to_string(status) + "): " + bodyText(body));
    }
    const Error<AuthError> undecodable(AuthError::decodingFailed, "The token answer could not be read");
    json answer;
    try {
        answer = json::parse(body.begin(), body.end());
    } catch (const json::exception&) {
        throw undecodable;
    }
    if (!answer.is_object()) throw undecodable;
    TokenResponse token;
    // Reads one text field. JSON null counts as absent, which is an error only for a required
    // field; a value of another type is an error even for an optional one.
    const auto text = [&](const char* key, bool required) -> std::optional<std::string> {
        const auto found = answer.find(key);
        if (found == answer.end() || found->is_null()) {
            if (required) throw undecodable;
            return std::nullopt;
        }
        if (!found->is_string()) throw undecodable;
        return found->get<std::string>();
    };
    token.accessToken = *text("access_token", true);
    token.tokenType = *text("token_type", true);
    // The refresh token below goes through the same type check as this one, but its value is not
    // kept.
    token.idToken = text("id_token", false);
    (void)text("refresh_token", false);
    if (const auto found = answer.find("expires_in"); found != answer.end() && !found->is_null()) {
        // A number written with a fraction, such as 3600.0, is not an integer to the parser and is
        // refused.
        if (!found->is_number_integer()) throw undecodable;
        // An unsigned value above the signed range would turn negative in the conversion below, so
        // it is refused before that.
        if (found->is_number_unsigned() && found->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) throw undecodable;
        token.expiresIn = found->get<std::int64_t>();
    }

    const Error<AuthError> invalid(AuthError::invalidTokenResponse, "Invalid token response");
    std::string type = token.tokenType;
    // Only the copy is lower-cased: "Bearer" passes the comparison while the returned tokenType
    // keeps its spelling.
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    // The lifetime is optional while decoding but required here, from 1 to 2147483647. A line
    // break in the access token is refused because it would split a header line that carried it.
    if (!token.expiresIn || *token.expiresIn < 1 || *token.expiresIn > std::numeric_limits<std::int32_t>::max() ||
        type != "bearer" || token.accessToken.empty() || token.accessToken.find_first_of("\r\n") != std::string::npos) {
        throw invalid;
    }
    return token;
}

// Takes the second non-empty piece between the dots as the payload. The signature is not checked,
// so the result is only what the token claims.
std::optional<std::string> decodedSubject(std::string_view idToken) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= idToken.size()) {
        const auto dot = idToken.find('.', start);
        const auto piece = idToken.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!piece.empty()) pieces.push_back(piece);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (pieces.size() < 2) return std::nullopt;
    std::string payload(pieces[1]);
    // Undoes base64URL before decoding: the standard alphabet is restored and "=" is added up to a
    // multiple of four, so a payload of 6 characters gets two.
    std::replace(payload.begin(), payload.end(), '-', '+');
    std::replace(payload.begin(), payload.end(), '_', '/');
    while (payload.size() % 4 != 0)
        payload += '=';
    const auto bytes = Base64::decode(payload);
    if (!bytes) return std::nullopt;
    try {
        const json object = json::parse(bytes->begin(), bytes->end());
        if (!object.is_object()) return std::nullopt;
        const auto sub = object.find("sub");
        if (sub == object.end() || !sub->is_string()) return std::nullopt;
        return sub->get<std::string>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

} // namespace tavrix::LoginProtocol
