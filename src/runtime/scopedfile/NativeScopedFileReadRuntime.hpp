#pragma once
// Reading a person's workspace files in three steps: propose (prepare pins the root
// folder and each selected file to its identity and timestamps, and names the whole
// selection by a SHA-256 digest), approve (confirm turns the person's explicit
// confirmation of exactly that digest into an approval bound to this instance), and
// read (every identity is checked again before and after the bytes are taken).
//
// Writes nothing and keeps nothing on disk. Each instance draws a random runtimeID and
// honours only the scopes and approvals it made itself. Stateless otherwise: calls on
// one instance may overlap. Races with other writers are detected, not prevented.
//
// Linux: the device number kept in scopes is the full 64-bit st_dev.

#include "runtime/files/ChosenFolder.hpp"
#include "runtime/files/NativeScopedFileReadResult.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/intake/NativeScopeDraft.hpp"
#include "runtime/localmodel/NativeStudioToolCall.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeScopedFileReadError, invalidScope, denied, confirmationRequired, staleScope, unsafeFilesystem,
                   fileTooLarge)

// What prepare saw of one selected file.
struct NativeScopedFileReadMetadata {
    std::string relativePath;
    std::int64_t byteCount = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;

    // The eight field names as keys.
    [[nodiscard]] nlohmann::json toJSON() const;
    friend bool operator==(const NativeScopedFileReadMetadata&, const NativeScopedFileReadMetadata&) = default;
};

class NativeScopedFileReadRuntime;

// A proposal made only by NativeScopedFileReadRuntime::prepare. Readable, not buildable.
class NativeScopedFileReadScope {
  public:
    [[nodiscard]] const std::string& rootPath() const noexcept { return rootPath_; }
    [[nodiscard]] std::uint64_t rootDevice() const noexcept { return rootDevice_; }
    [[nodiscard]] std::uint64_t rootInode() const noexcept { return rootInode_; }
    // Ascending by relativePath.
    [[nodiscard]] const std::vector<NativeScopedFileReadMetadata>& selectedFiles() const noexcept {
        return selectedFiles_;
    }
    // Ascending.
    [[nodiscard]] const std::vector<std::string>& deniedPaths() const noexcept { return deniedPaths_; }
    [[nodiscard]] std::int64_t maxBytesPerFile() const noexcept { return maxBytesPerFile_; }
    [[nodiscard]] const std::string& scopeDigest() const noexcept { return scopeDigest_; }
    [[nodiscard]] const std::optional<NativeScopeDraft>& taskScope() const noexcept { return taskScope_; }

  private:
    friend class NativeScopedFileReadRuntime;
    NativeScopedFileReadScope() = default;

    std::string rootPath_;
    std::uint64_t rootDevice_ = 0;
    std::uint64_t rootInode_ = 0;
    std::vector<NativeScopedFileReadMetadata> selectedFiles_;
    std::vector<std::string> deniedPaths_;
    std::int64_t maxBytesPerFile_ = 0;
    std::string scopeDigest_;
    std::optional<NativeScopeDraft> taskScope_;
    Uuid runtimeID_;
};

// The person's confirmation of one digest, made only by confirm; opaque.
class NativeScopedFileReadApproval {
  private:
    friend class NativeScopedFileReadRuntime;
    NativeScopedFileReadApproval(Uuid runtimeID, std::string scopeDigest)
        : runtimeID_(runtimeID), scopeDigest_(std::move(scopeDigest)) {}

    Uuid runtimeID_;
    std::string scopeDigest_;
};

// One byte range of one host session transcript, proposed for reading until `expiresAt`
// (exclusive). Made only by NativeScopedFileReadRuntime::prepareTranscript; readable, not
// buildable. The bytes read are for memory only ("memory_only").
class NativeTranscriptReadScope {
  public:
    [[nodiscard]] const std::string& sessionID() const noexcept { return sessionID_; }
    [[nodiscard]] const std::string& projectID() const noexcept { return projectID_; }
    [[nodiscard]] const std::string& purpose() const noexcept { return purpose_; }
    [[nodiscard]] const std::string& relativePath() const noexcept { return relativePath_; }
    [[nodiscard]] const ChosenFolder::ByteRange& byteRange() const noexcept { return byteRange_; }
    [[nodiscard]] WallTime expiresAt() const noexcept { return expiresAt_; }
    [[nodiscard]] const std::string& digest() const noexcept { return digest_; }
    [[nodiscard]] const std::string& retention() const noexcept { return retention_; }

  private:
    friend class NativeScopedFileReadRuntime;
    NativeTranscriptReadScope() = default;

    std::string sessionID_;
    std::string projectID_;
    std::string purpose_;
    std::string relativePath_;
    ChosenFolder::ByteRange byteRange_;
    WallTime expiresAt_;
    std::string digest_;
    std::string retention_ = "memory_only";
    std::string root_;
    ChosenFolder::Identity rootIdentity_;
    ChosenFolder::Identity fileIdentity_;
    Uuid runtimeID_;
    WallTime preparedAt_;
};

// The person's single-use consent to one transcript scope, made only by confirmTranscript and
// shared by reference; opaque. Spent by the first read that presents it, whatever that read's
// outcome.
class NativeTranscriptReadConsent {
  public:
    NativeTranscriptReadConsent(const NativeTranscriptReadConsent&) = delete;
    NativeTranscriptReadConsent& operator=(const NativeTranscriptReadConsent&) = delete;

  private:
    friend class NativeScopedFileReadRuntime;
    NativeTranscriptReadConsent(std::string digest, Uuid runtimeID)
        : digest_(std::move(digest)), runtimeID_(runtimeID) {}

    std::string digest_;
    Uuid runtimeID_;
    std::mutex lock_;
    bool consumed_ = false; // guarded by lock_; set once, never cleared
};

class NativeScopedFileReadRuntime {
  public:
    static constexpr std::int64_t absoluteMaxBytesPerFile = 1'048'576;
    static constexpr std::size_t maximumSelectedFiles = 128;
    static constexpr std::size_t maximumDeniedPaths = 128;
    static constexpr std::size_t maximumProposalArgumentBytes = 4096;
    static constexpr std::string_view readToolName = "tavrix_read_selected_file";
    static constexpr std::string_view digestSchema = "tavrix.native_scoped_file_read.v1";

    NativeScopedFileReadRuntime();

    // Checks names, counts, limit and task scope, opens the root and every file without
    // following links and records their identities. Reads no content.
    [[nodiscard]] NativeScopedFileReadScope
    prepare(const std::filesystem::path& root, const std::vector<std::string>& selectedFiles,
            const std::vector<std::string>& deniedPaths, std::int64_t maxBytesPerFile,
            const std::optional<NativeScopeDraft>& taskScope = std::nullopt,
            const std::optional<std::string>& selectedRootID = std::nullopt) const;

    // confirmationRequired without explicit confirmation (before anything else), then the
    // scope is checked in full and the digest shown must be the scope's (staleScope).
    [[nodiscard]] NativeScopedFileReadApproval
    confirm(const NativeScopedFileReadScope& scope, std::string_view expectedDigest, bool explicitConfirmation) const;

    // The whole selected file and its SHA-256, after the scope, task scope, approval, path
    // and every identity were checked again.
    [[nodiscard]] NativeScopedFileReadResult read(const NativeScopedFileReadScope& scope,
                                                  const std::optional<NativeScopedFileReadApproval>& approval,
                                                  std::string_view relativePath,
                                                  const std::optional<NativeScopeDraft>& currentTaskScope) const;

    // The path a local model proposes to read: a call of readToolName whose arguments (at
    // most 4,096 bytes) are exactly {"relative_path": <string>}; denied otherwise. A parse
    // failure of the strict reader passes through as its own error. The path is not checked.
    [[nodiscard]] static std::string proposedRelativePath(const NativeStudioToolCall& call);

    // Lower-case hex SHA-256 of the compact sorted digest payload of these values.
    [[nodiscard]] static std::string scopeDigest(std::string_view rootPath, std::uint64_t rootDevice,
                                                 std::uint64_t rootInode,
                                                 const std::vector<NativeScopedFileReadMetadata>& files,
                                                 const std::vector<std::string>& deniedPaths, std::int64_t limit,
                                                 const std::optional<NativeScopeDraft>& taskScope);

    // The path rules, exposed for callers that pre-check what they offer.
    [[nodiscard]] static bool validRoot(std::string_view path);
    [[nodiscard]] static bool validRelativePath(std::string_view path);

    // Transcript ranges: propose one byte range of a transcript (the file `relativePath` in the
    // folder `root`), confirm it once, read it once, alone or as a header and excerpt pair.
    static constexpr std::int64_t maximumTranscriptRangeBytes = 1'048'576;
    static constexpr std::int64_t maximumTranscriptHeaderEnd = 65'536;
    static constexpr std::size_t maximumTranscriptFieldBytes = 4096;
    static constexpr std::string_view transcriptDigestSchema = "tavrix.transcript_range.v1";

    // invalidScope for empty or over-long session, project or purpose, a bad range or window,
    // a bad path, a file of another user or shorter than the range; the foundation's relative
    // path and identity failures unchanged; unsafeFilesystem for what cannot be opened safely.
    [[nodiscard]] NativeTranscriptReadScope
    prepareTranscript(const std::filesystem::path& root, const std::string& relativePath,
                      ChosenFolder::ByteRange byteRange, const std::string& sessionID, const std::string& projectID,
                      const std::string& purpose, WallTime expiresAt, WallTime now) const;
    // confirmationRequired without explicit confirmation; staleScope for a scope of another
    // instance, another digest, or `now` outside [preparedAt, expiresAt).
    [[nodiscard]] std::shared_ptr<NativeTranscriptReadConsent> confirmTranscript(const NativeTranscriptReadScope& scope,
                                                                                 std::string_view expectedDigest,
                                                                                 bool explicitConfirmation,
                                                                                 WallTime now) const;
    // The range's bytes: confirmationRequired for a missing or foreign consent, staleScope for a
    // spent one, a time outside the window, another requester or a replaced root; the bounded
    // reader's failures (a changed transcript) unchanged.
    [[nodiscard]] NativeScopedFileReadResult readTranscript(const NativeTranscriptReadScope& scope,
                                                            const std::shared_ptr<NativeTranscriptReadConsent>& consent,
                                                            const std::string& sessionID, const std::string& projectID,
                                                            const std::string& purpose, WallTime now) const;
    // Header (from byte 0, ending by byte 65,536) and excerpt (from the header's end on) of one
    // unchanged file, both consents spent together: invalidScope for scopes that do not describe
    // that, confirmationRequired for missing, foreign, equal or spent consents, staleScope when
    // a clock reading falls outside the windows or runs backwards.
    [[nodiscard]] NativeTranscriptSourcePair readTranscriptPair(
        const NativeTranscriptReadScope& header, const std::shared_ptr<NativeTranscriptReadConsent>& headerConsent,
        const NativeTranscriptReadScope& excerpt, const std::shared_ptr<NativeTranscriptReadConsent>& excerptConsent,
        const std::function<WallTime()>& clock) const;

  private:
    void validate(const NativeScopedFileReadScope& scope) const;
    // Root walk, identity check against the scope's root, bounded read of `range`, root walk
    // and identity check again.
    [[nodiscard]] NativeScopedFileReadResult readTranscriptRange(const NativeTranscriptReadScope& scope,
                                                                 ChosenFolder::ByteRange range,
                                                                 std::int64_t maximumBytes) const;

    Uuid runtimeID_;
};

} // namespace tavrix
