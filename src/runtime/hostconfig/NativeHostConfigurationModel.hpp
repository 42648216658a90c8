#pragma once
// The shared ground of the host configuration transaction: naming and locating a target under its
// scope root, opening directories from "/" without following links, recording and re-checking
// directory chains, bounded file observations, and the metadata that is recorded and compared.
// For the transaction's own operations (prepare, inspection, receipts) and their tests.
//
// Linux: only `user.` extended attributes are recorded (the system's `security.` and
// `system.posix_acl_*` names are not the file's own data); the extended access list is the POSIX
// access ACL read by libacl, refused when it holds entries beyond the mode bits; "file flags" are
// the immutable and append-only inode flags (FS_IOC_GETFLAGS; a file system without them has none).

#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/hostconfig/NativeHostConfigurationTransaction.hpp"

namespace tavrix::NativeHostConfigurationTransaction {

inline constexpr std::int64_t maximumTargetBytes = 1048576;
inline constexpr std::int64_t maximumDependencyBytes = 33554432;
inline constexpr std::int64_t maximumDependencyTotal = 67108864;
inline constexpr std::int64_t maximumReceiptBytes = 65536;
inline constexpr std::size_t maximumDependencies = 64;
inline constexpr std::string_view artifactPrefix = ".tavrix-host-transaction-";
// The provenance attribute the system may give a new file; nothing sets it on Linux.
inline constexpr std::string_view provenanceAttribute = "user.com.apple.provenance";

// Bytes and the identity they were read with.
using Snapshot = ChosenFolder::SelectedFile;

// Paths.
[[nodiscard]] std::vector<std::string> absoluteParts(const Path& path);
[[nodiscard]] std::vector<std::string> relativeParts(const Path& target, const Path& scopeRoot);
[[nodiscard]] std::vector<std::string> inspectionParts(const std::string& hostID, const Path& targetURL,
                                                       const Path& scopeRoot, const Path& artifactDirectory);
// The path text of the parent of an absolute path ("/" for a top-level name).
[[nodiscard]] std::string parentPath(const std::string& path);
[[nodiscard]] bool isDigest(std::string_view text) noexcept;
[[nodiscard]] bool isInspectableHost(std::string_view hostID) noexcept;
// The prefix followed by a lower-case canonical UUID.
[[nodiscard]] bool isArtifactName(std::string_view name);

// Directories.
[[nodiscard]] UniqueFd openAbsoluteDirectory(const Path& path);
[[nodiscard]] std::vector<DirectoryRecord> absoluteDirectoryChain(const Path& path);
void checkChain(const std::vector<DirectoryRecord>& chain);
[[nodiscard]] bool sameChain(const std::vector<DirectoryRecord>& a, const std::vector<DirectoryRecord>& b);
[[nodiscard]] bool sameFile(const Identity& a, const Identity& b) noexcept;

struct ParentWalk {
    UniqueFd directory;                 // the deepest directory opened
    std::vector<DirectoryRecord> chain; // the scope root first
    std::vector<std::string> missing;   // shallowest first
};
[[nodiscard]] ParentWalk walkParent(int root, const Path& scope, const std::vector<std::string>& parts,
                                    bool allowMissing);

// Files.
[[nodiscard]] std::optional<Snapshot> selectedOrNil(const std::string& name, int directory, std::int64_t maximumBytes);
[[nodiscard]] Snapshot readAbsoluteFile(const Path& path, std::int64_t maximumBytes);
void sameSnapshot(const std::optional<Snapshot>& a, const std::optional<Snapshot>& b);
[[nodiscard]] std::string byteStatus(const std::optional<Bytes>& bytes, const std::optional<std::string>& expected);

// Metadata.
void rejectExtendedACL(int descriptor);
// The `user.` attribute names, sorted.
[[nodiscard]] std::vector<std::string> attributeNames(int descriptor);
[[nodiscard]] std::map<std::string, Bytes> readBoundedAttributes(int descriptor);
[[nodiscard]] FileMetadata checkedTargetMetadata(const std::string& name, int directory, const Identity& identity);

// Re-validation.
void validateTarget(const Plan& plan, const std::string& name, int parent, bool missing);
void validateDependencies(const std::vector<DependencyRecord>& dependencies);

// The exclusive, non-blocking advisory lock a transaction holds on its target (or on the deepest
// existing directory while the target does not exist), released before the descriptor closes.
class HeldLock {
  public:
    explicit HeldLock(UniqueFd descriptor) : descriptor_(std::move(descriptor)) {}
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock();
    // stalePlan when another open description holds it.
    void take();
    [[nodiscard]] int get() const noexcept { return descriptor_.get(); }

  private:
    UniqueFd descriptor_;
    bool locked_ = false;
};

// Opens a file of an artifact folder without following links (unsafePath), refuses an extended
// access list and closes it again.
void checkArtifactFile(int artifact, const char* name);
// The folder at `path`, opened again from "/", is still the file `identity` names (stalePlan) and
// carries no extended access list.
void requireArtifact(const std::string& path, const Identity& identity);

// The compact, key-sorted "receipt.json" of an apply or an absence recovery into `artifactPath`
// (version 1 to 4 after the plan's kind); `stagedMetadata` is what was published.
[[nodiscard]] std::string receiptText(const Plan& plan, const std::string& artifactPath,
                                      const FileMetadata& stagedMetadata);

// The full form of prepare, for recovery and hook installation.
[[nodiscard]] Plan prepare(const std::string& hostID, const Path& targetURL, const Path& scopeRoot,
                           const std::optional<Bytes>& expectedBefore, const Bytes& after,
                           const std::vector<Path>& dependencies, const std::optional<Path>& replacementSource,
                           const std::optional<Path>& recoverySource,
                           const std::optional<std::string>& recoveryReceiptSHA256, bool restoresAbsence,
                           const std::optional<SelectedRecoveryContext>& selectedRecovery,
                           MetadataPolicy metadataPolicy);

} // namespace tavrix::NativeHostConfigurationTransaction
