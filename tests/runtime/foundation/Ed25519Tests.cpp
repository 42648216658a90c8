// Ed25519 verification against the first test vector of RFC 8032 (section 7.1), and refusals.
#include "runtime/foundation/Ed25519.hpp"

#include <gtest/gtest.h>
#include <string_view>

namespace tavrix {
namespace {

// Reads two digits at a time, so "d75a" gives 0xd7, 0x5a; an odd last digit is dropped, and a pair
// that does not start as a number makes std::stoi throw.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Built during static initialization, where an exception from fromHex would end the program before
// any test runs.
const Bytes kPublicKey = fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const Bytes kSignature = fromHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e"
                                 "39701cf9b46bd25bf5f0595bbe24655141438e7a100b");

// The RFC's signature over the empty message verifies; any change to key, message or signature does not.
TEST(Ed25519Test, VerifiesTheRFCVectorAndNothingElse) {
    EXPECT_TRUE(Ed25519::verify(kPublicKey, {}, kSignature));

    // Each variant differs from the valid vector in one place: here a single bit, e2 becoming e3
    // in the signature's first half.
    Bytes flippedSignature = kSignature;
    flippedSignature[10] ^= 1;
    Bytes flippedKey = kPublicKey;
    flippedKey[0] ^= 1;
    const Bytes message{0x72};
    Bytes shortKey = kPublicKey;
    shortKey.pop_back();
    // The first 64 bytes stay a valid signature, so only a check of the full length can refuse
    // this one.
    Bytes longSignature = kSignature;
    longSignature.push_back(0);
    // Holds references, so the byte strings it names must outlive the loop; that is why the empty
    // message is a named local.
    struct Case {
        const char* label;
        const Bytes& key;
        const Bytes& text;
        const Bytes& signature;
    };
    const Bytes empty;
    for (const auto& c :
         {Case{"signature changed", kPublicKey, empty, flippedSignature},
          Case{"key changed", flippedKey, empty, kSignature}, Case{"message changed", kPublicKey, message, kSignature},
          Case{"31-byte key", shortKey, empty, kSignature},
          Case{"65-byte signature", kPublicKey, empty, longSignature}}) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(Ed25519::verify(c.key, c.text, c.signature));
    }
}

} // namespace
} // namespace tavrix
