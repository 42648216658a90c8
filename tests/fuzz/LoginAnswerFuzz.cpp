// Answers of the login proxy's registration and token endpoints and ID tokens, read as the
// login reads them:
//  - the readers refuse only with their own errors;
//  - an accepted token answer, written as an answer of its own, reads back the same token;
//  - the subject of an ID token never throws.
#include "FuzzSupport.hpp"
#include "runtime/auth/LoginProtocol.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace {

namespace fuzz = tavrix::fuzz;
namespace P = tavrix::LoginProtocol;
using tavrix::AuthError;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const tavrix::ByteView body(data, size);
    const long status = size == 0 ? 200 : 200 + data[0] % 4;
    try {
        const std::string client = P::clientIDFromRegistration(status, body);
        fuzz::require(!client.empty(), "an empty client id was accepted");
    } catch (...) {
        fuzz::expectRefusal({AuthError::registrationFailed, AuthError::decodingFailed});
    }
    try {
        const auto token = P::tokenFromAnswer(200, body);
        nlohmann::json written{
            {"access_token", token.accessToken}, {"token_type", token.tokenType}, {"expires_in", *token.expiresIn}};
        if (token.idToken) written["id_token"] = *token.idToken;
        const auto again = P::tokenFromAnswer(200, tavrix::asBytes(written.dump()));
        fuzz::require(again.accessToken == token.accessToken && again.expiresIn == token.expiresIn &&
                          again.idToken == token.idToken,
                      "a written token answer reads back otherwise");
    } catch (...) {
        fuzz::expectRefusal({AuthError::decodingFailed, AuthError::invalidTokenResponse});
    }
    (void)P::decodedSubject(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
