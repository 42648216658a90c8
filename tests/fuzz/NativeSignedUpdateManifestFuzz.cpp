// Signed update manifests: the verifier either accepts or refuses with its own typed error, for
// the bytes as they come and for the same document signed afresh with a key made here (so the
// checks behind the signature are reached). The canonical signed payload is a fixed point:
// written, read and written again it keeps its bytes. An accepted verification survives its own
// JSON form, and names the manifest by the SHA-256 of that payload.
#include "FuzzSupport.hpp"
#include "runtime/foundation/Base64.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONScan.hpp"
#include "runtime/update/NativeSignedUpdateManifestVerifier.hpp"

#include <cstdint>
#include <openssl/evp.h>
#include <optional>
#include <string>

namespace {

using nlohmann::json;
using tavrix::Bytes;
using tavrix::NativeSignedUpdateManifestVerifierError;
using tavrix::NativeUpdateReplayState;
namespace Verifier = tavrix::NativeSignedUpdateManifestVerifier;
namespace fuzz = tavrix::fuzz;

constexpr const char* kKeyID = "fuzz-key";

// A key pair made once per process; never a product key.
EVP_PKEY* signingKey() {
    static EVP_PKEY* key = [] {
        EVP_PKEY* made = nullptr;
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        if (context == nullptr || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &made) != 1) {
            fuzz::broken("cannot make an Ed25519 key");
        }
        EVP_PKEY_CTX_free(context);
        return made;
    }();
    return key;
}

Bytes publicKey() {
    Bytes raw(32);
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(signingKey(), raw.data(), &length) != 1) fuzz::broken("cannot export the key");
    return raw;
}

std::string sign(const std::string& payload) {
    Bytes signature(64);
    std::size_t length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr || EVP_DigestSignInit(context, nullptr, nullptr, nullptr, signingKey()) != 1 ||
        EVP_DigestSign(context, signature.data(), &length, reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size()) != 1) {
        fuzz::broken("cannot sign");
    }
    EVP_MD_CTX_free(context);
    return tavrix::Base64::encode(signature);
}

void verify(const Bytes& raw, const std::optional<std::string>& canonical) {
    const Bytes key = publicKey();
    const NativeUpdateReplayState previous{"stable", 0, "0.0.0", 0, "", ""};
    const auto now = *tavrix::iso8601::parse("2026-06-01T00:00:00Z");
    try {
        const auto result = Verifier::verify(raw, key, kKeyID, "https://updates.example.test", "stable", "macos",
                                             "arm64", "1.1.0", 110, "TEAM123456", "", now, previous);
        fuzz::require(canonical.has_value(), "a manifest without a signed object was accepted");
        fuzz::require(result.manifest.manifest_digest == tavrix::sha256Hex(*canonical),
                      "the manifest is not named by its canonical payload");
        fuzz::require(tavrix::NativeSignedUpdateManifestVerification::fromJSON(result.toJSON()) == result,
                      "the verification changed through its JSON form");
    } catch (...) {
        fuzz::expectRefusal({NativeSignedUpdateManifestVerifierError::invalidManifest,
                             NativeSignedUpdateManifestVerifierError::signatureRejected,
                             NativeSignedUpdateManifestVerifierError::policyRejected,
                             NativeSignedUpdateManifestVerifierError::replayRejected});
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Bytes raw(data, data + size);
    const auto scanned = tavrix::StrictJSONScan::scan(text, 512);
    if (!scanned.syntaxValid || !scanned.topLevelIsObject) {
        verify(raw, std::nullopt);
        return 0;
    }
    json document = json::parse(text, nullptr, false);
    const auto found = document.find("signed");
    if (found == document.end() || !found->is_object()) {
        verify(raw, std::nullopt);
        return 0;
    }
    std::string canonical;
    try {
        canonical = tavrix::PlatformJSON::compactSorted(*found);
    } catch (...) {
        fuzz::expectRefusal({tavrix::PlatformJSONError::invalidNumber});
        verify(raw, std::nullopt);
        return 0;
    }
    fuzz::require(tavrix::PlatformJSON::compactSorted(json::parse(canonical)) == canonical,
                  "the canonical payload changed when read and written again");
    verify(raw, canonical);
    document["signatures"] =
        json::array({{{"key_id", kKeyID}, {"algorithm", "ed25519"}, {"signature", sign(canonical)}}});
    verify(tavrix::toBytes(document.dump()), canonical);
    return 0;
}
