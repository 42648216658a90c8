/*
 * Checks an Ed25519 signature with OpenSSL. The raw key is wrapped in a library object, a
 * verification context is set up with it, and the message is checked in a single call.
 */
#include "runtime/foundation/Ed25519.hpp"

#include <memory>
#include <openssl/evp.h>

namespace tavrix::Ed25519 {

namespace {
// Lets unique_ptr release the OpenSSL objects on every return path.
struct KeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
} // namespace

// EVP_DigestVerify returns 1 for a match and 0 or a negative number otherwise, hence the
// comparison with 1: as a plain condition, a negative error would count as true.
bool verify(ByteView publicKey, ByteView message, ByteView signature) {
    if (publicKey.size() != publicKeyBytes || signature.size() != signatureBytes) {
        return false;
    }
    const std::unique_ptr<EVP_PKEY, KeyFree> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    if (!key) {
        return false;
    }
    const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // Ed25519 is one-shot: the whole message in one call, no digest chosen.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

} // namespace tavrix::Ed25519
