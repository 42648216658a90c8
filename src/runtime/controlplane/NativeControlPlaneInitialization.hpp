#pragma once
// The product folder's operating contract and broker folders, by plan, approved digest,
// apply and read-back. The product folder (the root, always named "Tavrix", mode exactly
// 0700) lives in the data root's parent; below it:
//   contracts/control-plane-activation-v2.json   activation document   (0600, one link)
//   state/control-plane-ownership-v2.json        ownership document    (0600, one link)
//   control-plane-initialization-intent.json     initialization intent (0600, one link)
//   runs/host-receipts/session-bridge            broker folders
// Every folder is 0700 (at least owner rwx, no group or other write for subfolders) and
// owned by the current user; nothing is followed through a link. Policy files are at most
// 65,536 bytes.
//
// Documents written here are compact JSON with sorted keys and "/" unescaped; a plan is
// named by the SHA-256 of its plan document, which also binds the identities (device,
// inode, size, links, times) of the folders it was made on, so any change since the plan
// was shown makes apply refuse it.
//
// Locking: flock on folder descriptors, never waiting: inspect holds shared locks on the
// parent and the root; apply holds exclusive locks on the parent, then the root; the broker
// apply holds an exclusive lock on the root. A held lock gives `busy` at once.
// Nothing existing is ever overwritten or removed. Once apply has begun to create folders
// or write files, every failure is `outcomeUncertain` and what was created stays; the next
// inspection then reports partial or invalid state and offers no second initialization.
// Stateless; any thread.

#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::NativeControlPlaneInitialization {

TAVRIX_ERROR_CASES(Failure, invalidTemplate, unsafeFilesystem, existingPolicy, stalePlan, approvalRequired, busy,
                   outcomeUncertain)

inline constexpr std::string_view rootName = "Tavrix";
inline constexpr std::string_view activationPath = "contracts/control-plane-activation-v2.json";
inline constexpr std::string_view ownershipPath = "state/control-plane-ownership-v2.json";
inline constexpr std::string_view intentPath = "control-plane-initialization-intent.json";
inline constexpr std::array<std::string_view, 3> policyPaths = {activationPath, ownershipPath, intentPath};
inline constexpr std::array<std::string_view, 3> preparedBrokerDirectories = {"runs", "runs/host-receipts",
                                                                              "runs/host-receipts/session-bridge"};
inline constexpr std::size_t maximumPolicyBytes = 65536;

enum class Status {
    notInitialized,
    partial,
    invalidPolicy,
    invalidIntent,
    validWithoutIntent,
    validWithMatchingIntent,
};
// "not_initialized", "partial_publication", "invalid_policy", "invalid_intent",
// "valid_policy_without_intent", "valid_policy_with_matching_intent".
[[nodiscard]] std::string_view rawValue(Status status);

struct Inspection {
    std::filesystem::path root;
    Status status = Status::notInitialized;
    std::vector<std::string> presentPaths;
    std::optional<std::string> mode;
    bool intentMatchesCurrentFiles = false;
    std::optional<std::string> claimedPlanSHA256;
    std::string hostReceipt = "not_collected";
    std::string providerOutcome = "not_evaluated";

    [[nodiscard]] bool canInitialize() const { return status == Status::notInitialized; }
    friend bool operator==(const Inspection&, const Inspection&) = default;
};

struct Plan {
    std::filesystem::path root;
    std::string mode;
    std::string digest;
    std::string sourceActivationSHA256;
    std::string ownershipSHA256;
    Bytes activation;
    Bytes ownership;
    Bytes intent;
    ChosenFolder::Identity parentIdentity;
    std::optional<ChosenFolder::Identity> rootIdentity;
};

struct Receipt {
    std::filesystem::path root;
    std::string planSHA256;
    std::string mode;
    bool readbackVerified = true;
    bool hostChanged = false;
    bool providerDispatched = false;
};

struct BrokerDirectoryPlan {
    std::filesystem::path root;
    std::vector<std::string> missingDirectories;
    std::string digest;
    std::map<std::string, std::string> policySHA256;
    friend bool operator==(const BrokerDirectoryPlan&, const BrokerDirectoryPlan&) = default;
};

// Stages of apply a test can act on; the public apply passes a hook that does nothing.
enum class PublicationCheckpoint { foldersCreated, ownershipWritten, intentWritten, activationWritten };
using PublicationHook = std::function<void(PublicationCheckpoint)>;

// Throws Failure or ChosenFolderError. Reads only.
[[nodiscard]] Inspection inspect(const std::filesystem::path& root);
// A plan from the runtime bundle's templates. Reads only.
[[nodiscard]] Plan prepareBundled(const std::filesystem::path& root, std::string_view mode);
[[nodiscard]] Plan prepare(const std::filesystem::path& root, std::string_view mode, ByteView activation,
                           ByteView ownership);
// Creates the folders and the three files once, when `approvedDigest` is exactly the plan's.
[[nodiscard]] Receipt apply(const Plan& plan, std::string_view approvedDigest);
[[nodiscard]] Receipt apply(const Plan& plan, std::string_view approvedDigest, const PublicationHook& checkpoint);

// Plans the missing broker folders of a root whose contract is valid. Reads only.
[[nodiscard]] BrokerDirectoryPlan prepareBrokerDirectories(const std::filesystem::path& root);
// Creates the missing broker folders when the approved digest still names the current
// state; returns the plan of the state after the apply.
[[nodiscard]] BrokerDirectoryPlan applyBrokerDirectories(const BrokerDirectoryPlan& plan,
                                                         std::string_view approvedDigest);

} // namespace tavrix::NativeControlPlaneInitialization
