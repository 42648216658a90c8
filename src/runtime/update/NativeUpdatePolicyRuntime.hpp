#pragma once
// The ledger of the person's update permissions and the gate in front of every update step.
// Three permissions ("updates.check", "updates.download", "updates.apply"), each bound to the
// scope digest the person approved; a preflight binds one verified release offer to a new
// transaction when all three are active; the transaction's phases "check", "download",
// "install" are then authorized in that order, each once, while the offer has not expired and
// the phase's permission still has the scope it had at preflight. Every answer is stored under
// the caller's idempotency key: the same request again gets the stored answer, another request
// under a used key is refused (idempotencyConflict). Status answers are not stored.
//
// Files, directly in the data root (0700, made when missing and set again on every call):
//   native-update-policy.lock   empty, 0600, only locked; created on first use, never removed
//   native-update-policy.json   the state, 0600: compact JSON, keys sorted, "/" not escaped,
//       {"permissions":{id:{"active":b,"scope":d}},"responses":{key:<answer>},
//        "transactions":{id:{"digest":d,"expiresAt":t,"permissions":{phase:true},"scopeDigests":{id:d}}}}
//       No schema of its own (the stored answers carry theirs). Nothing is ever removed. It is
//       read whole and holds at most maximumStateBytes: a larger file is refused from its size
//       before anything is read, and a save that would pass the bound is refused before its
//       temporary exists, both with durabilityFailure and the file unchanged. An answer takes
//       about 230 bytes, so the bound is some 290,000 grants away; a person makes a handful.
//   .native-update-policy-<UUID>.tmp   one save's new state before its rename
// Every call opens the root without links, takes an exclusive flock on the lock file (no time
// limit but the runtime's stop token: a cancelled token ends the wait with the cancellation
// error; it serialises threads and processes alike), reads the whole state, decides, rewrites
// the whole state when something changed (exclusive temporary, flush, rename, folder flush;
// a folder that cannot be flushed, EINVAL or EOPNOTSUPP, is accepted), checks that the root
// path still names the folder it holds, and unlocks. No state in memory; copies share only the
// disk. A failure before the save leaves the file untouched; a failed save leaves the old file
// and no temporary, except after a failed folder flush or final root check, when the new state
// is already in place. Errors carry no text (NativeUpdatePolicyError).

#include "runtime/foundation/Cancellation.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/update/NativeUpdatePolicyRecords.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

class NativeUpdatePolicyRuntime {
  public:
    static constexpr std::string_view schema = NativeUpdatePolicyResponse::schemaValue;
    static constexpr std::string_view stateFileName = "native-update-policy.json";
    static constexpr std::string_view lockFileName = "native-update-policy.lock";
    // The most the state file may hold, for its reader and its writer alike.
    static constexpr std::size_t maximumStateBytes = 64ull << 20;
    static constexpr std::array<std::string_view, 3> permissionIDs{"updates.check", "updates.download",
                                                                   "updates.apply"};
    static constexpr std::array<std::string_view, 2> platforms{"macos", "windows"};
    static constexpr std::array<std::string_view, 3> architectures{"arm64", "x86_64", "aarch64"};

    // A permission as stored: the approved scope digest and whether it is active.
    using Permission = NativeUpdatePermissionRecord;

    struct Transaction {
        std::string digest;                              // the offer's manifest digest
        std::map<std::string, bool> permissions;         // phases authorized so far
        std::optional<std::string> expiresAt;            // the offer's expires_at, unchanged
        std::map<std::string, std::string> scopeDigests; // permission id -> scope at preflight

        [[nodiscard]] nlohmann::json toJSON() const;
        [[nodiscard]] static Transaction fromJSON(const nlohmann::json& json);
        friend bool operator==(const Transaction&, const Transaction&) = default;
    };

    struct State {
        std::map<std::string, Permission> permissions;
        std::map<std::string, Transaction> transactions;
        std::map<std::string, NativeUpdatePolicyResponse> responses;

        [[nodiscard]] nlohmann::json toJSON() const;
        // All three members required; others ignored. Throws JSONDecodingError.
        [[nodiscard]] static State fromJSON(const nlohmann::json& json);
        // The state file's bytes, and back (policyRejected for anything that is not a state).
        [[nodiscard]] std::string encoded() const;
        [[nodiscard]] static State decoded(std::string_view bytes);
        friend bool operator==(const State&, const State&) = default;
    };

    // <user data home>/Tavrix; the test data root is not consulted.
    [[nodiscard]] static std::filesystem::path defaultRoot();

    // Touches no file. Without a clock, the system clock. `stop` ends a wait for the lock.
    explicit NativeUpdatePolicyRuntime(std::optional<std::filesystem::path> dataRoot = std::nullopt,
                                       std::shared_ptr<const Clock> clock = nullptr, CancellationToken stop = {});

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }

    // Every stored permission, automatic_check_only true. Writes no state.
    [[nodiscard]] NativeUpdatePolicyResponse status(std::string_view key) const;
    [[nodiscard]] NativeUpdatePolicyResponse grant(std::string_view permission, std::string_view expectedScopeDigest,
                                                   bool explicitUserDecision, std::string_view key) const;
    [[nodiscard]] NativeUpdatePolicyResponse revoke(std::string_view permission, std::string_view expectedScopeDigest,
                                                    bool explicitUserDecision, std::string_view key) const;
    // A new transaction bound to `manifest` when all three permissions are active.
    [[nodiscard]] NativeUpdatePolicyResponse preflight(std::string_view platform, std::string_view architecture,
                                                       std::string_view currentVersion, std::int64_t currentBuild,
                                                       const NativeUpdateManifest& manifest,
                                                       std::string_view key) const;
    // The next phase ("check", "download", "install") of a transaction.
    [[nodiscard]] NativeUpdatePolicyResponse phaseAuthorize(std::string_view transaction,
                                                            std::string_view manifestDigest, std::string_view phase,
                                                            std::string_view key) const;

    // "^[a-z0-9][a-z0-9._-]{7,127}$".
    [[nodiscard]] static bool validKey(std::string_view key);
    // Lower-case hex SHA-256 of the request body's compact sorted JSON.
    [[nodiscard]] static std::string hash(const nlohmann::json& body);

  private:
    template <class Body>
    auto withExclusiveLock(Body&& body) const;
    [[nodiscard]] State loadUnlocked(int rootDescriptor) const;
    void saveUnlocked(const State& state, int rootDescriptor) const;
    [[nodiscard]] NativeUpdatePolicyResponse mutation(std::string_view operation, std::string_view permission,
                                                      std::string_view expectedScopeDigest, bool explicitUserDecision,
                                                      std::string_view key, bool active) const;
    [[nodiscard]] WallTime now() const;

    std::filesystem::path root_;
    std::shared_ptr<const Clock> clock_;
    CancellationToken stop_;
};

} // namespace tavrix
