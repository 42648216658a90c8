#pragma once
// Ed25519 signature checks (RFC 8032) over OpenSSL libcrypto: a raw 32-byte public key, the
// message as signed, and the 64-byte signature. One-shot; no state, no allocation kept.

#include "runtime/foundation/Bytes.hpp"

#include <cstddef>

namespace tavrix::Ed25519 {

inline constexpr std::size_t publicKeyBytes = 32;
inline constexpr std::size_t signatureBytes = 64;

// True only when `publicKey` is accepted as a raw Ed25519 key and `signature` verifies over
// `message`. Every refusal (a key or signature of another length included) is false.
[[nodiscard]] bool verify(ByteView publicKey, ByteView message, ByteView signature);

} // namespace tavrix::Ed25519
