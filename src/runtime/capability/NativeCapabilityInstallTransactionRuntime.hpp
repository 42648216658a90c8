#pragma once
// Installs one capability package artifact into an install root, in a fixed order of
// durable writes:
//   packages/<sha256>.pkg  the artifact's bytes, named by their digest (written once)
//   intent.json            {"artifact_digest","capability_id","state":"intent_durable"}
//   registry.json          {"entries":[one entry of this install]}: the commit, replaced whole
//   user-override.json     {"overrides":{}}, only when no such file exists yet
// The caller's confirmation, the signature verdict, the owner and trust domain and the
// artifact's digest are checked first; a failure there leaves the root untouched.
// `failurePoint` stops the call with injectedFailure after the snapshot or after the intent,
// so callers can see how a failure leaves the root.
//
// Files: the root and "packages" are opened from "/" one component at a time without
// following a link (missing folders are created 0700); the artifact is opened non-blocking
// and must be a regular file. The snapshot is stored only from bytes that hashed to the
// digest: a second read, hashed again while it is copied to an exclusive 0600 temporary;
// bytes that changed in between give digestMismatch and nothing is published. A snapshot
// already there is taken only when it is a regular file of the user's with one link (else a
// platform error) of the artifact's size hashing to the digest (else digestMismatch), so a
// planted link, another's file, a FIFO or a sparse giant is never registered. JSON files are
// compact with sorted keys and "/" written "\/", published by rename from
// ".<name>.<UUID>.tmp"; "user-override.json" is published without ever replacing a file.
//
// Failures: the cases below, a folder, open, read or status failure as std::system_error,
// and a writer failure as Error<AtomicFileWriterError>, each passed up unchanged. Before the
// registry is written, a failure removes a snapshot this call created; once the registry
// names the snapshot, it stays. Nothing else is rolled back.
//
// Locking: an install holds an exclusive flock on "install.lock" in the root (0600, empty, a
// regular file of the user's with one link, never removed; no time limit) from the snapshot
// check to its clean-up, so a failing install never removes a snapshot another install has
// registered meanwhile; the last install's registry wins. Once the lock is held, the
// temporaries a killed install left in the root and in "packages" (partial snapshot copies
// included) are removed. Reaches no network, credential, provider or application.

#include "runtime/foundation/Error.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrix {

// Bare cases; callers word them. invalidRequest is raised only by receipt decoding.
TAVRIX_ERROR_CASES(NativeCapabilityInstallTransactionError, confirmationRequired, digestMismatch, signatureMismatch,
                   ownerMismatch, trustMismatch, injectedFailure, invalidRequest)

struct NativeCapabilityInstallTrust {
    std::string ownerID;
    std::string trustDomain;

    friend bool operator==(const NativeCapabilityInstallTrust&, const NativeCapabilityInstallTrust&) = default;
};

enum class NativeCapabilityInstallFailurePoint { none, afterSnapshot, afterIntent };

struct NativeCapabilityInstallTransactionRequest {
    std::string capabilityID;
    std::filesystem::path artifactURL;
    std::string expectedDigest; // lower-case hex SHA-256; compared as text
    bool signatureVerified = false;
    NativeCapabilityInstallTrust suppliedTrust;
    NativeCapabilityInstallTrust expectedTrust;
    bool explicitFirstInstallConfirmed = false;
    NativeCapabilityInstallFailurePoint failurePoint = NativeCapabilityInstallFailurePoint::none;
};

struct NativeCapabilityInstallTransactionReceipt {
    static constexpr const char* schemaID = "tavrix.capability_install_transaction.runtime.v1";

    std::string schema = schemaID;
    std::string capabilityID;
    std::string artifactDigest;
    std::string snapshotURL; // file-system path of the snapshot
    bool intentWrittenBeforeCommit = false;
    bool registryCommittedAtomically = false;
    bool overrideCreated = false;
    bool networkCalled = false;
    bool credentialAccessed = false;
    bool providerStarted = false;
    bool installedApplication = false;

    // All eleven field names as keys.
    [[nodiscard]] nlohmann::json toJSON() const;
    // Reads "capabilityID", "artifactDigest", "snapshotURL" (strings) and the flags
    // "intentWrittenBeforeCommit", "registryCommittedAtomically", "overrideCreated" (booleans),
    // each required (invalidRequest otherwise); the schema and the four effect flags take their
    // constant values whatever the document says.
    [[nodiscard]] static NativeCapabilityInstallTransactionReceipt fromJSON(const nlohmann::json& json);

    friend bool operator==(const NativeCapabilityInstallTransactionReceipt&,
                           const NativeCapabilityInstallTransactionReceipt&) = default;
};

class NativeCapabilityInstallTransactionRuntime {
  public:
    static constexpr std::string_view lockFileName = "install.lock";

    // Nothing is touched until install() runs. The root must be an absolute path.
    explicit NativeCapabilityInstallTransactionRuntime(std::filesystem::path root);

    [[nodiscard]] NativeCapabilityInstallTransactionReceipt
    install(const NativeCapabilityInstallTransactionRequest& request) const;

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }

  private:
    std::filesystem::path root_;
};

} // namespace tavrix
