// SHA-256 digests, whole and in pieces, and the digest pattern check.
#include "runtime/foundation/Sha256.hpp"

#include <gtest/gtest.h>
#include <string>
#include <tuple>

namespace tavrix {
namespace {

// Known SHA-256 vectors, and the digest pattern check.
TEST(Sha256, KnownVectorsAndPattern) {
    EXPECT_EQ(sha256Hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256Hasher hasher;
    hasher.update(asBytes("a"));
    hasher.update(asBytes("bc"));
    EXPECT_EQ(hexLower(hasher.finish()), sha256Hex(std::string_view("abc")));
    // A copy taken part way goes on from there, independently of the original, across block
    // boundaries too.
    const std::string shared(100, 's');
    Sha256Hasher original;
    original.update(asBytes(shared));
    Sha256Hasher copy(original);
    original.update(asBytes("first"));
    copy.update(asBytes(std::string(70, 'c')));
    EXPECT_EQ(hexLower(original.finish()), sha256Hex(shared + "first"));
    EXPECT_EQ(hexLower(copy.finish()), sha256Hex(shared + std::string(70, 'c')));
    for (auto [label, text, ok] : {std::tuple{"valid", std::string(64, 'a'), true},
                                   {"upper", std::string(64, 'A'), false},
                                   {"short", std::string(63, 'a'), false},
                                   {"non-hex", std::string(63, 'a') + "g", false}}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(isSha256Hex(text), ok);
    }
}

} // namespace
} // namespace tavrix
