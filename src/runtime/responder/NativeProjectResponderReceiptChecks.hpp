#pragma once
// The file and member checks of the project responder's receipt verifier. Everything they look
// at comes from an outside runner and is untrusted: paths are confined to permitted roots and
// free of symbolic links, files are read within a size bound and compared before and after the
// read, digests are recomputed, and members are read by exact JSON type. Stateless; nothing is
// written. Every refusal is a NativeProjectResponderVerificationError (`invalidContract`
// carries its code as the message).
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/responder/JSONValue.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix::NativeProjectResponderReceiptChecks {

using Path = std::filesystem::path;
using Members = JSONValue::Object;

inline constexpr std::size_t documentLimit = 524288;
inline constexpr std::size_t fileLimit = 4194304;
inline constexpr std::size_t readChunk = 65536;

// The absolute path with "." and ".." removed and no trailing "/"; links are left alone.
[[nodiscard]] Path standardized(const Path& path);

// The folders one verification has opened, by absolute path: a file in a folder already reached
// from "/" without a link is opened from that descriptor instead of walking from "/" again. The
// path's own identity is still compared at the end of every read. At most 16 folders are kept;
// moving it keeps the descriptors, destroying it closes them.
class OpenedFolders {
  public:
    // The folder the components below "/" name, opened one component at a time without
    // following a link (kept), or the kept descriptor; -1 when a step fails.
    [[nodiscard]] int open(const std::vector<std::string>& components);
    // The kept descriptor of a folder opened before, else -1; nothing is opened.
    [[nodiscard]] int find(std::string_view folder) const;

  private:
    static constexpr std::size_t capacity = 16;
    std::vector<std::pair<std::string, UniqueFd>> folders_;
};

// The standardized path of `path` (relative paths against the first root) when it lies at or
// under one of the roots (whole components compared), passes through no symbolic link and
// exists. missingPath (absent, empty or not there), pathOutsideAllowedRoots, unsafePath. With
// `folders`, a path whose folder was opened before is checked by its last component alone.
[[nodiscard]] Path selected(const std::optional<std::string>& path, const std::vector<Path>& roots,
                            const OpenedFolders* folders = nullptr);
// unsafePath when an existing prefix of the standardized path is a symbolic link.
void rejectSymlinkComponents(const Path& path);
// The path itself (a link not followed) exists and is a directory.
[[nodiscard]] bool isDirectory(const Path& path);
// Each root with every link resolved, in order; missingPath when one is not an existing
// directory.
[[nodiscard]] std::vector<Path> resolvedRoots(const std::vector<Path>& roots);

// Called after each chunk `read` appends; lets a test change the file mid-read.
using ReadHook = std::function<void()>;
// The bytes of a regular, singly linked file of at most `limit` bytes, opened from "/" by
// descriptor without following any link, read in chunks of at most 65536 bytes. The file's
// device, inode, size and times, and the identity the path names, must be the same at the end.
// unsafeOrOversizedFile, fileChangedDuringRead. With `folders`, the file's folder is taken from
// (or kept in) it.
[[nodiscard]] Bytes read(const Path& path, std::size_t limit, const ReadHook& afterChunk = {},
                         OpenedFolders* folders = nullptr);
[[nodiscard]] std::string sha256(ByteView bytes);
// Reads the file (4 MiB at most) and compares its digest: invalidContract
// "invalid_<label>_sha256" (before the file is touched) or "<label>_hash_mismatch".
void verifyFile(const Path& path, const std::optional<std::string>& expectedHash, std::string_view label,
                OpenedFolders* folders = nullptr);

// Bytes that are written over as soon as they are made: growing leaves the new bytes
// uninitialised instead of zero-filling them first (a 4 MiB artifact is read straight in).
template <class T>
struct OverwrittenAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = OverwrittenAllocator<U>;
    };
    OverwrittenAllocator() = default;
    template <class U>
    OverwrittenAllocator(const OverwrittenAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Arguments>
    void construct(U* place, Arguments&&... arguments) {
        ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
    }
};
using ArtifactBytes = std::vector<std::uint8_t, OverwrittenAllocator<std::uint8_t>>;
[[nodiscard]] inline bool operator==(const ArtifactBytes& a, const Bytes& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

struct Artifact {
    bool verified = false;
    std::optional<ArtifactBytes> raw;
    bool operator==(const Artifact&) const = default;
};
// The artifact the receipt's "<prefix>_bytes", "<prefix>_sha256" and "<prefix>_ref" describe:
// unverified and unread for a null reference (size and digest still checked), else read under
// `root` and compared (artifactMismatch). Without `keepBytes` a verified artifact is read and
// hashed in one pass and its bytes are not kept (`raw` absent).
[[nodiscard]] Artifact artifact(std::string_view prefix, const Members& receipt, const Path& root,
                                bool keepBytes = true, OpenedFolders* folders = nullptr);

// Member checks: the value back, or invalidContract "invalid_<field>".
[[nodiscard]] std::string digest(const std::optional<std::string>& text, std::string_view field);
[[nodiscard]] std::string safeID(const std::optional<std::string>& text, std::string_view field);
// RFC 3339 with or without fractional seconds.
[[nodiscard]] WallTime date(const std::optional<std::string>& text, std::string_view field);
// Nothing for null, the text for a string; "missing_<key>" or "invalid_<key>".
[[nodiscard]] std::optional<std::string> nullableString(const Members& members, std::string_view key);
// Every required name present, every other name optional: else "invalid_<name>_fields".
void exactFields(const Members& members, std::span<const std::string_view> required,
                 std::span<const std::string_view> optional, std::string_view name);

// Member readers (names compared under canonical equivalence).
[[nodiscard]] const JSONValue* valueIfPresent(const Members& members, std::string_view name);
// invalidContract "missing_<name>" when the member does not exist.
[[nodiscard]] const JSONValue& value(const Members& members, std::string_view name);
[[nodiscard]] std::optional<std::string> string(const Members& members, std::string_view name);
[[nodiscard]] std::optional<std::string> stringValue(const Members& members, std::string_view name);
[[nodiscard]] std::optional<std::int64_t> intValue(const Members& members, std::string_view name);
[[nodiscard]] std::optional<bool> boolValue(const Members& members, std::string_view name);

// The model of a ["local-qwen-http", endpoint, model] command whose endpoint is plain http on
// 127.0.0.1 or ::1 with no path, query, fragment or user; invalidContract
// "local_qwen_endpoint_invalid".
[[nodiscard]] std::string verifyLocalQwenCommand(const Members& request, const JSONValue::Array& command);

} // namespace tavrix::NativeProjectResponderReceiptChecks
