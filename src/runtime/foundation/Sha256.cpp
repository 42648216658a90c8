/*
 * Hashes bytes with libcrypto, either in one call through sha256() or in pieces through
 * Sha256Hasher, which owns one digest context. Both take the algorithm from sha256Method(), and a
 * call that libcrypto refuses becomes an exception. The hex functions turn digests into text and
 * check such text without using libcrypto.
 */
#include "runtime/foundation/Sha256.hpp"

#include <openssl/evp.h>
#include <stdexcept>

namespace tavrix {

namespace {

// The provider's SHA-256, fetched once: naming EVP_sha256() fetches it again on every digest,
// which costs a locked table lookup each time.
const EVP_MD* sha256Method() {
    // Made once, also when several threads come first together, and kept until the process ends. A
    // failed fetch is remembered too, and then each call falls back to EVP_sha256().
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
}

} // namespace

struct Sha256Hasher::State {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, sha256Method(), nullptr) != 1) {
        // A constructor that throws never reaches its destructor, so the context is freed here;
        // freeing null does nothing.
        EVP_MD_CTX_free(state_->ctx);
        throw std::bad_alloc();
    }
}

Sha256Hasher::Sha256Hasher(const Sha256Hasher& other) : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (state_->ctx == nullptr || EVP_MD_CTX_copy_ex(state_->ctx, other.state_->ctx) != 1) {
        EVP_MD_CTX_free(state_->ctx);
        throw std::bad_alloc();
    }
}

Sha256Hasher::~Sha256Hasher() { EVP_MD_CTX_free(state_->ctx); }

void Sha256Hasher::update(ByteView bytes) {
    if (!bytes.empty() && EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("sha256 update failed");
    }
}

Sha256Digest Sha256Hasher::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    // Finalising uses the context up and nothing starts it again, so this is the hasher's last
    // call. For a digest partway through, copy the hasher and finish the copy.
    if (EVP_DigestFinal_ex(state_->ctx, digest.data(), &length) != 1 || length != digest.size()) {
        throw std::runtime_error("sha256 final failed");
    }
    return digest;
}

Sha256Digest sha256(ByteView bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256Method(), nullptr) != 1) {
        throw std::runtime_error("sha256 failed");
    }
    return digest;
}

std::string hexLower(ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // High half first: 0xA5 gives digits[10] and digits[5], "a5".
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return out;
}

std::string sha256Hex(ByteView bytes) {
    const auto digest = sha256(bytes);
    return hexLower(digest);
}

std::string sha256Hex(std::string_view text) { return sha256Hex(asBytes(text)); }

bool containsNonLowerHexByte(std::string_view text) noexcept {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return true;
        }
    }
    return false;
}

// The length has to be tested as well, since empty text contains no wrong byte.
bool isSha256Hex(std::string_view text) noexcept { return text.size() == 64 && !containsNonLowerHexByte(text); }

} // namespace tavrix
