#pragma once
// SHA-256 over OpenSSL libcrypto; digests are written as 64 lower-case hex digits.

#include "runtime/foundation/Bytes.hpp"

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace tavrix {

using Sha256Digest = std::array<std::uint8_t, 32>;

[[nodiscard]] Sha256Digest sha256(ByteView bytes);
[[nodiscard]] std::string sha256Hex(ByteView bytes);
[[nodiscard]] std::string sha256Hex(std::string_view text);
[[nodiscard]] std::string hexLower(ByteView bytes);
// True when some byte of `text` lies outside "0"-"9" and "a"-"f" (an upper-case letter, any
// other ASCII character, any byte of a non-ASCII character); false for the empty text.
[[nodiscard]] bool containsNonLowerHexByte(std::string_view text) noexcept;
// True for exactly 64 characters of [a-f0-9].
[[nodiscard]] bool isSha256Hex(std::string_view text) noexcept;

// Incremental hashing for data that arrives in pieces.
class Sha256Hasher {
  public:
    Sha256Hasher();
    ~Sha256Hasher();
    // A copy goes on from the same point as the original: the bytes given so far are not
    // hashed again for a second text that begins with them.
    Sha256Hasher(const Sha256Hasher& other);
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;
    void update(ByteView bytes);
    [[nodiscard]] Sha256Digest finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace tavrix
