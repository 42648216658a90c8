#pragma once
// The result of one approved scoped read, and the header/excerpt pair read from one
// outside agent's session transcript. Plain values; the runtimes that make them check
// the scope, the consent and the file's identity.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Sha256.hpp"

#include <cstdint>
#include <string>

namespace tavrix {

struct NativeScopedFileReadResult {
    std::string relativePath;  // the path as requested
    Bytes content;             // the whole file (or the read range)
    std::string contentSHA256; // lower-case hex SHA-256 of content

    // A result whose digest is computed from its content.
    [[nodiscard]] static NativeScopedFileReadResult make(std::string relativePath, Bytes content) {
        std::string digest = sha256Hex(content);
        return NativeScopedFileReadResult{std::move(relativePath), std::move(content), std::move(digest)};
    }
    friend bool operator==(const NativeScopedFileReadResult&, const NativeScopedFileReadResult&) = default;
};

struct NativeTranscriptSourcePair {
    NativeScopedFileReadResult header;
    NativeScopedFileReadResult excerpt;
    std::int64_t excerptByteStart = 0; // first byte of the excerpt range in the file
    std::string sessionID;
    std::string projectID;
    bool sameSourceIdentityChecked = false; // true only when both ranges came from one unchanged file
    friend bool operator==(const NativeTranscriptSourcePair&, const NativeTranscriptSourcePair&) = default;
};

} // namespace tavrix
