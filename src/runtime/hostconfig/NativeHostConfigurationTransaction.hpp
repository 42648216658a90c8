#pragma once
// A change to one configuration file of an outside coding tool, made as a transaction.
//
// prepare() records the target file (bytes, identity, mode, owner, group, `user.` extended
// attributes), every directory from "/" down to it and the files the change depends on, and names
// the resulting Plan by the SHA-256 of a canonical plan document; nothing is written and no lock
// is taken. read(), inspect() and inspectArtifacts() look at a target and at the artifact folder
// a transaction leaves beside it, reading every file twice and comparing identities, without
// changing anything. parseReceipt() is the one reader of an artifact folder's "receipt.json".
// apply() is the one step that changes the target: under an advisory lock it stages the new bytes
// and a backup in a fresh artifact folder beside the target, gives the staged file the recorded
// owner, group, mode and attributes, publishes it by an atomic exchange (target present) or an
// exclusive rename (target absent), reads the result back and writes "receipt.json".
//
// Every path is absolute and every directory is reached from "/" one component at a time without
// following links. Operations keep no state between calls. Failures are `Failure` (no message
// text: the case name, or "publicationDenied(<errno>)", is the code); the file primitives of
// ChosenFolder pass their own io case through where a status call fails.
//
// New content is what the target's host reads (NativeHostConfigurationFormat: JSON for a ".json"
// file, with comments where the host takes them, TOML for a ".toml" file): prepare refuses
// content that does not read so with `invalidContent`, which says where and why, and apply
// refuses such a plan before anything is written and parses what it reads back before it says
// verified. A recovery puts back bytes as they were and is not checked; a target of another kind
// is not checked.

#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::NativeHostConfigurationTransaction {

using Identity = ChosenFolder::Identity;
using Path = std::filesystem::path;

TAVRIX_ERROR_CASES(FailureCase, publicationDenied, invalidRequest, unsafePath, sizeLimit, stalePlan, approvalRequired,
                   ioFailure, invalidContent)

// Where and why new content does not read in the format its host reads the target in.
struct ContentFault {
    std::string format;     // "JSON", "JSON with comments" or "TOML"
    std::size_t line = 0;   // from 1; 0 for content refused whole
    std::size_t column = 0; // from 1, in characters
    std::string reason;     // the reader's own words (English)

    friend bool operator==(const ContentFault&, const ContentFault&) = default;
};

// The one failure of the transaction. `publicationDenied` carries the error number of the refused
// rename, `invalidContent` where the content stops reading; two failures are equal when case,
// number and fault are.
class Failure : public Error<FailureCase> {
  public:
    explicit Failure(FailureCase failureCase);
    [[nodiscard]] static Failure publicationDenied(std::int32_t errorNumber);
    [[nodiscard]] static Failure invalidContent(ContentFault fault);

    // The error number of publicationDenied, 0 for the other cases.
    [[nodiscard]] std::int32_t errorNumber() const noexcept { return errorNumber_; }
    // The fault of invalidContent, nothing for the other cases.
    [[nodiscard]] const std::optional<ContentFault>& contentFault() const noexcept { return contentFault_; }
    // "publicationDenied(13)", or the case name.
    [[nodiscard]] std::string reported() const { return what(); }

    friend bool operator==(const Failure& a, const Failure& b) noexcept {
        return a.code() == b.code() && a.errorNumber_ == b.errorNumber_ && a.contentFault_ == b.contentFault_;
    }

  private:
    Failure(FailureCase failureCase, std::int32_t errorNumber);
    std::int32_t errorNumber_ = 0;
    std::optional<ContentFault> contentFault_;
};

[[noreturn]] void raise(FailureCase failureCase);

enum class MetadataPolicy { strictCopy, retainOriginalProvenance };
[[nodiscard]] std::string_view rawValue(MetadataPolicy policy) noexcept;
// Nothing for a string that names no policy.
[[nodiscard]] std::optional<MetadataPolicy> metadataPolicy(std::string_view raw) noexcept;

// One opened directory: its absolute path text and its identity when opened. Chains compare
// device and inode only.
struct DirectoryRecord {
    std::string url;
    Identity identity;
};

// A file a plan relies on without changing it.
struct DependencyRecord {
    std::string url;
    Identity identity;
    std::string sha256;
    // Every directory from the first component below "/" down to the file's parent.
    std::vector<DirectoryRecord> directoryChain;
};

// What is kept or compared of a file besides its bytes. On Linux `attributes` holds the `user.`
// extended attributes only.
struct FileMetadata {
    Identity identity;
    std::uint16_t mode = 0; // permission and special bits (mask 07777)
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::map<std::string, Bytes> attributes;
};

// The artifact file a selected recovery restores, and what was observed when it was chosen.
struct SelectedRecoveryContext {
    std::string sourceFileName;
    std::string receiptStatus;
    std::string observationSHA256;
};

// A prepared change. The first eight fields are for any caller; the rest are what apply,
// recovery and inspection re-check.
struct Plan {
    std::string hostID;
    Path targetURL;
    Path scopeRoot;
    std::optional<std::string> beforeSHA256;
    std::string afterSHA256;
    std::string digest;
    std::vector<std::string> createdDirectoryPaths;
    MetadataPolicy metadataPolicy = MetadataPolicy::strictCopy;

    std::optional<Bytes> before;
    Bytes after;
    std::optional<Identity> targetIdentity;
    std::optional<std::uint16_t> targetMode;
    std::optional<std::uint32_t> targetUID;
    std::optional<std::uint32_t> targetGID;
    std::map<std::string, Bytes> targetAttributes;
    std::vector<DirectoryRecord> directoryChain;
    std::vector<DependencyRecord> dependencies;
    std::optional<FileMetadata> replacementMetadata;
    std::optional<Path> recoverySource;
    std::optional<std::string> recoveryReceiptSHA256;
    bool restoresAbsence = false;
    std::optional<SelectedRecoveryContext> selectedRecovery;
};

// Plans a change of `targetURL` (strictly below `scopeRoot`) from `expectedBefore` (nothing: the
// target must not exist) to `after`, which must read as the host reads the target (else
// invalidContent). Dependencies are recorded, not changed. Reads only.
[[nodiscard]] Plan prepare(const std::string& hostID, const Path& targetURL, const Path& scopeRoot,
                           const std::optional<Bytes>& expectedBefore, const Bytes& after,
                           const std::vector<Path>& dependencies, MetadataPolicy metadataPolicy);

// The outcome of an apply that published the target. A Result exists only once the target has
// changed; `localVerified` tells whether every read-back after that succeeded.
struct Result {
    std::string status; // "verified_local_config", "verified_local_recovery",
                        // "verified_local_selected_recovery", "verified_local_absence_recovery"
                        // or "mutation_unverified"
    Path targetURL;
    Path artifactDirectory;
    std::optional<Path> receiptURL;
    std::optional<Path> backupURL;
    bool configurationChanged = true;
    bool localVerified = false;
    bool authenticationVerified = false;
    bool hostReceiptVerified = false;
    bool providerEffectVerified = false;
};

// Operations a caller may run at fixed instants of an apply. A throwing
// `immediatelyBeforePublication` fails the apply with its own error; a throwing hook of the other
// three makes the apply return the unverified result.
struct ApplyHooks {
    std::function<void()> immediatelyBeforePublication; // after every check of "staged", before the rename
    std::function<void()> afterPublication;             // right after the rename
    std::function<void()> beforeReceipt;                // after the first read-back
    std::function<void()> afterReceipt;                 // after "receipt.json" was written and opened once
};

// Applies `plan` when `approvedDigest` is its digest (approvalRequired otherwise). Fails before
// publication with the Failure of the step (or the file primitives' own failure), leaving created
// folders and artifact files in place; never fails after it.
[[nodiscard]] Result apply(const Plan& plan, const std::string& approvedDigest);
[[nodiscard]] Result apply(const Plan& plan, const std::string& approvedDigest, const ApplyHooks& hooks);

// What parseReceipt accepts of a receipt.
struct ReceiptFields {
    std::string operation; // "install", "restore_original", "restore_absence", "restore_selected"
    std::string originalPlan;
    std::optional<std::string> beforeHash;
    std::optional<std::string> afterHash;
};

// Accepts a receipt written for this target and artifact folder, or throws invalidRequest
// (a "recovery_source" outside the scope root fails as the path check does).
[[nodiscard]] ReceiptFields parseReceipt(ByteView bytes, const std::string& hostID, const Path& targetURL,
                                         const Path& scopeRoot, const Path& artifactDirectory);

// The target file and scope root that the receipt in `artifactDirectory` was written for, once
// parseReceipt accepts the receipt for exactly those and this host; nothing when the folder holds
// no receipt, an unreadable one, one naming a file that is not beside the folder, or one
// parseReceipt refuses. Reads "receipt.json" once (bounded, from "/" without following links).
struct ReceiptLocation {
    Path targetURL;
    Path scopeRoot;
};
[[nodiscard]] std::optional<ReceiptLocation> receiptLocation(const std::string& hostID, const Path& artifactDirectory);

struct ArtifactFileObservation {
    std::string status; // "present" or "absent"
    std::optional<std::int64_t> byteCount;
    std::optional<std::string> sha256;
    friend bool operator==(const ArtifactFileObservation&, const ArtifactFileObservation&) = default;
};

struct Inspection {
    std::string status; // "observed_local_bytes_match" or "observed_local_bytes_differ"
    std::string operation;
    std::string hostID;
    Path targetURL;
    Path artifactDirectory;
    std::string receiptSHA256;
    std::string originalPlanSHA256;
    std::string targetStatus;
    std::string backupStatus;
    std::string displacedStatus;
    std::optional<std::string> currentTargetSHA256;
    bool originalTransactionCompletionProven = false;
    bool sourceAuthenticationProven = false;
    bool authenticationVerified = false;
    bool hostReceiptVerified = false;
    bool providerEffectVerified = false;
    bool recoveryAuthorized = false;
};

struct ArtifactInspection {
    std::string status;
    std::string hostID;
    Path targetURL;
    Path artifactDirectory;
    std::string receiptStatus; // "valid", "invalid" or "missing"
    ArtifactFileObservation receipt;
    ArtifactFileObservation target;
    ArtifactFileObservation backup;
    ArtifactFileObservation staged;
    std::optional<Inspection> receiptInspection;
    std::optional<bool> targetMatchesBackup;
    std::optional<bool> targetMatchesStaged;
    std::optional<bool> backupMatchesStaged;
    std::string executionPhase = "unknown";
    bool originalTransactionCompletionProven = false;
    bool sourceAuthenticationProven = false;
    bool authenticationVerified = false;
    bool hostReceiptVerified = false;
    bool providerEffectVerified = false;
    bool recoveryAuthorized = false;
};

// Called once between the first and the second reading of every file.
using AfterRead = std::function<void()>;

// The target's bytes (at most 1 MiB), or nothing when it or a directory on the way is absent.
[[nodiscard]] std::optional<Bytes> read(const Path& targetURL, const Path& scopeRoot);

[[nodiscard]] Inspection inspect(const std::string& hostID, const Path& targetURL, const Path& scopeRoot,
                                 const Path& artifactDirectory, const AfterRead& afterRead = nullptr);

[[nodiscard]] ArtifactInspection inspectArtifacts(const std::string& hostID, const Path& targetURL,
                                                  const Path& scopeRoot, const Path& artifactDirectory,
                                                  const AfterRead& afterRead = nullptr);

// The digest that pins the receipt verdict and the three artifact files' observations.
[[nodiscard]] std::string sourceObservationHash(const ArtifactInspection& inspection);

// For a plan restoring a selected artifact file: the folder still shows what was chosen.
void validateSelectedSource(const Plan& plan);

} // namespace tavrix::NativeHostConfigurationTransaction
