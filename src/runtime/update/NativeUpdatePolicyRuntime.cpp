/*
 * Keeps the user's update permissions and walks one update through preflight and then the phases
 * check, download and install. Each request validates its arguments, takes the exclusive lock,
 * loads the whole state from one file, decides, and, when something changed, saves the whole state
 * before answering. No state is held in memory between calls, so the file under the lock is the
 * single source of truth. A request's digest ties its idempotency key to its exact content:
 * changing requests store their answer under the key, a repeat gets that answer back, and other
 * content under the same key is a conflict.
 */
#include "runtime/update/NativeUpdatePolicyRuntime.hpp"

#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Base64.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>

namespace tavrix {

namespace {

using JSON = nlohmann::json;
using PolicyError = NativeUpdatePolicyError;

// Hex digits of the request digest used in receipt and transaction ids: 24 digits carry 96 bits.
constexpr std::size_t kIdentifierPrefix = 24;
// The state file's temporaries.
constexpr TemporaryPrefix updatePolicyTemporaries{".native-update-policy-"};

// Exact, case-sensitive match against a fixed list.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// "check" -> "updates.check" (rank 1), "download" -> "updates.download" (2), "install" -> "updates.apply" (3).
struct PhaseRule {
    std::string_view phase;
    std::string_view permission;
    // Position in the required sequence. Ranks must start at 1 and have no gaps, because
    // phaseAuthorize accepts only the highest granted rank plus one.
    int rank;
};
constexpr std::array<PhaseRule, 3> kPhases{
    {{"check", "updates.check", 1}, {"download", "updates.download", 2}, {"install", "updates.apply", 3}}};

// The pointer refers to the static table and stays valid for the whole run; an unknown phase gives
// null.
const PhaseRule* phaseRule(std::string_view phase) {
    for (const auto& rule : kPhases) {
        if (rule.phase == phase) return &rule;
    }
    return nullptr;
}

// An RFC 3339 date-time with a zone designator, with or without fractional seconds.

NativeUpdatePolicyResponse answer(std::string_view operation, std::string_view status, std::string_view key,
                                  const std::string& digest) {
    // The two false values are credentialAccessed and providerOrNetworkCalled. Optional fields
    // start unset and are filled in by the caller.
    return NativeUpdatePolicyResponse::make(std::string(NativeUpdatePolicyRuntime::schema), std::string(operation),
                                            std::string(status), std::string(key), digest, false, false);
}

// Derived from the digest, not drawn at random, so the same request has the same receipt id:
// "receipt-" plus 24 digits, 32 characters in all.
std::string updatePolicyReceiptID(const std::string& digest) {
    return "receipt-" + digest.substr(0, kIdentifierPrefix);
}

} // namespace

// MARK: - State

JSON NativeUpdatePolicyRuntime::Transaction::toJSON() const {
    JSON object{{"digest", digest}, {"permissions", permissions}, {"scopeDigests", scopeDigests}};
    if (expiresAt) object["expiresAt"] = *expiresAt;
    return object;
}

// Only the digest is required. A missing map reads as empty and a missing expiry as unset, and
// phaseAuthorize then refuses the transaction, since it needs both an expiry and a recorded scope.
NativeUpdatePolicyRuntime::Transaction NativeUpdatePolicyRuntime::Transaction::fromJSON(const JSON& value) {
    const JSON& object = JSONDecoding::object(value);
    Transaction transaction;
    transaction.digest = JSONDecoding::requiredString(object, "digest");
    if (const JSON* phases = JSONDecoding::optional(object, "permissions")) {
        for (const auto& [phase, granted] : JSONDecoding::object(*phases).items()) {
            transaction.permissions.emplace(phase, JSONDecoding::boolean(granted, phase));
        }
    }
    transaction.expiresAt = JSONDecoding::optionalString(object, "expiresAt");
    if (const JSON* scopes = JSONDecoding::optional(object, "scopeDigests")) {
        for (const auto& [id, scope] : JSONDecoding::object(*scopes).items()) {
            transaction.scopeDigests.emplace(id, JSONDecoding::string(scope, id));
        }
    }
    return transaction;
}

JSON NativeUpdatePolicyRuntime::State::toJSON() const {
    // Each of the three maps starts as an object so that an empty one is written as {} and not as
    // null, which the reader would not take for an object.
    JSON permissionMap = JSON::object();
    for (const auto& [id, permission] : permissions)
        permissionMap[id] = permission.toJSON();
    JSON transactionMap = JSON::object();
    for (const auto& [id, transaction] : transactions)
        transactionMap[id] = transaction.toJSON();
    JSON responseMap = JSON::object();
    for (const auto& [key, response] : responses)
        responseMap[key] = response.toJSON();
    return JSON{{"permissions", std::move(permissionMap)},
                {"transactions", std::move(transactionMap)},
                {"responses", std::move(responseMap)}};
}

// All three maps are required, and one bad entry throws before anything is returned, so a damaged
// file is never taken for a smaller valid state.
NativeUpdatePolicyRuntime::State NativeUpdatePolicyRuntime::State::fromJSON(const JSON& value) {
    const JSON& object = JSONDecoding::object(value);
    State state;
    for (const auto& [id, permission] : JSONDecoding::object(JSONDecoding::required(object, "permissions")).items()) {
        state.permissions.emplace(id, Permission::fromJSON(permission));
    }
    for (const auto& [id, transaction] : JSONDecoding::object(JSONDecoding::required(object, "transactions")).items()) {
        state.transactions.emplace(id, Transaction::fromJSON(transaction));
    }
    for (const auto& [key, response] : JSONDecoding::object(JSONDecoding::required(object, "responses")).items()) {
        state.responses.emplace(key, NativeUpdatePolicyResponse::fromJSON(response));
    }
    return state;
}

// MARK: - Runtime

std::filesystem::path NativeUpdatePolicyRuntime::defaultRoot() { return NativeRuntimeDataRoot::userTavrixRoot(); }

// Without a clock the shared system clock is used through an aliasing shared_ptr with an empty
// owner: it points at the clock but owns nothing, so it never deletes it.
NativeUpdatePolicyRuntime::NativeUpdatePolicyRuntime(std::optional<std::filesystem::path> dataRoot,
                                                     std::shared_ptr<const Clock> clock, CancellationToken stop)
    : root_(dataRoot ? std::move(*dataRoot) : defaultRoot()),
      clock_(clock ? std::move(clock)
                   : std::shared_ptr<const Clock>(std::shared_ptr<const Clock>{}, &SystemClock::shared())),
      stop_(std::move(stop)) {}

WallTime NativeUpdatePolicyRuntime::now() const { return clock_->now(); }

bool NativeUpdatePolicyRuntime::validKey(std::string_view key) {
    // The length is checked first, which also makes front() below valid for an empty key. With 8
    // to 128 characters, "update-1" passes, "Update-1" fails on its capital and "-update1" on its
    // first character.
    if (key.size() < 8 || key.size() > 128) return false;
    const auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lowerOrDigit(key.front())) return false;
    return std::all_of(key.begin() + 1, key.end(),
                       [&](char c) { return lowerOrDigit(c) || c == '.' || c == '_' || c == '-'; });
}

// Keys are sorted before hashing, so the digest depends on the names and values of the body and
// not on the order in which a caller lists them. Adding or renaming a body field changes the
// digests, and stored answers then conflict with their own repeats.
std::string NativeUpdatePolicyRuntime::hash(const JSON& body) { return sha256Hex(PlatformJSON::compactSorted(body)); }

// Runs body with the open root directory while holding the lock, and returns its result by value.
// Locals are destroyed in reverse order, so the lock goes before the descriptor it was taken
// under, also when body throws. The return type is deduced, so this definition has to stand above
// its callers.
template <class Body>
auto NativeUpdatePolicyRuntime::withExclusiveLock(Body&& body) const {
    const UniqueFd root = SecureDirectory::openRoot(root_, true, 0700, PolicyError::unsafeFilesystem);
    const FileLock lock =
        LockFile::acquire(root.get(), std::string(lockFileName), PolicyError::unsafeFilesystem, stop_);
    auto result = body(root.get());
    // The path is compared with the open directory after the work: if it was replaced meanwhile,
    // what body read or wrote belongs to a directory the path no longer names, and the caller gets
    // an error instead of the result.
    if (!SecureDirectory::matchesRoot(root_, root.get())) fail(PolicyError::unsafeFilesystem);
    return result;
}

// The caller must hold the lock, and keep it until a following saveUnlocked is done; otherwise two
// callers could load the same state and the later save would drop the earlier one's change.
NativeUpdatePolicyRuntime::State NativeUpdatePolicyRuntime::loadUnlocked(int rootDescriptor) const {
    UniqueFd file;
    // Only SecureDirectoryError is turned into an empty state; a failure reported as
    // unsafeFilesystem passes through, so an unsafe file is not mistaken for a first run.
    try {
        file = SecureDirectory::openExistingRegularLeaf(std::string(stateFileName), rootDescriptor,
                                                        PolicyError::unsafeFilesystem);
    } catch (const Error<SecureDirectoryError>&) {
        return State{}; // missingLeaf: nothing recorded yet
    }
    // A state reached through a second hard link, or owned by someone else, is not ours to trust.
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), PolicyError::unsafeFilesystem);
    // An oversized file and a failed read both end as durabilityFailure. The limit is the one
    // saveUnlocked applies before writing.
    const Bytes bytes = SecureDirectory::readBounded(file.get(), maximumStateBytes, PolicyError::durabilityFailure,
                                                     PolicyError::durabilityFailure);
    file.reset();
    return State::decoded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Replaces the file with the complete state, so it must be given everything loaded plus the
// change, never just the change.
void NativeUpdatePolicyRuntime::saveUnlocked(const State& state, int rootDescriptor) const {
    const std::string bytes = state.encoded();
    // A state its own reader would refuse is never written.
    if (bytes.size() > maximumStateBytes) fail(PolicyError::durabilityFailure);
    SecureDirectory::atomicReplace(asBytes(bytes), std::string(stateFileName), updatePolicyTemporaries, rootDescriptor,
                                   PolicyError::unsafeFilesystem, PolicyError::durabilityFailure);
}

// Writes nothing and neither looks up nor reserves the key: the same key can still be used for a
// later grant, and a key already spent on a grant still gets a status.
NativeUpdatePolicyResponse NativeUpdatePolicyRuntime::status(std::string_view key) const {
    if (!validKey(key)) fail(PolicyError::invalidRequest);
    return withExclusiveLock([&](int root) {
        const State state = loadUnlocked(root);
        const std::string digest = hash(JSON{{"idempotency_key", key}, {"operation", "update.status"}});
        auto response = answer("update.status", "status", key, digest);
        // Set even when nothing is recorded, so the answer then carries an empty map. Revoked
        // permissions appear too, with active false.
        response.permissions = state.permissions;
        response.automatic_check_only = true;
        return response;
    });
}

NativeUpdatePolicyResponse NativeUpdatePolicyRuntime::grant(std::string_view permission,
                                                            std::string_view expectedScopeDigest,
                                                            bool explicitUserDecision, std::string_view key) const {
    return mutation("update.grant", permission, expectedScopeDigest, explicitUserDecision, key, true);
}

// Differs from grant in the operation name and the final flag. The name is part of the digest, so
// a revoke that reuses a grant's key is a conflict.
NativeUpdatePolicyResponse NativeUpdatePolicyRuntime::revoke(std::string_view permission,
                                                             std::string_view expectedScopeDigest,
                                                             bool explicitUserDecision, std::string_view key) const {
    return mutation("update.revoke", permission, expectedScopeDigest, explicitUserDecision, key, false);
}

NativeUpdatePolicyResponse NativeUpdatePolicyRuntime::mutation(std::string_view operation, std::string_view permission,
                                                               std::string_view expectedScopeDigest,
                                                               bool explicitUserDecision, std::string_view key,
                                                               bool active) const {
    // A malformed key is an invalidRequest; an unknown permission, a bad scope digest or a missing
    // user decision is a policyRejected. Both are settled before the lock, so a refused request
    // does not touch the data directory.
    if (!validKey(key)) fail(PolicyError::invalidRequest);
    if (!contains(permissionIDs, permission) || !isSha256Hex(expectedScopeDigest) || !explicitUserDecision) {
        fail(PolicyError::policyRejected);
    }
    return withExclusiveLock([&](int root) {
        State state = loadUnlocked(root);
        // explicitUserDecision is not part of the digest because it can only be true at this
        // point, and active follows from the operation.
        const std::string digest = hash(JSON{{"expected_scope_digest", expectedScopeDigest},
                                             {"idempotency_key", key},
                                             {"operation", operation},
                                             {"permission_id", permission}});
        const Permission recorded{std::string(expectedScopeDigest), active};
        if (const auto stored = state.responses.find(std::string(key)); stored != state.responses.end()) {
            // Checked before any change, so a conflict leaves the stored permissions as they were.
            if (stored->second.request_digest != digest) fail(PolicyError::idempotencyConflict);
            // The same request again: its permission is recorded again, the answer stays.
            auto response = stored->second;
            state.permissions[std::string(permission)] = recorded;
            saveUnlocked(state, root);
            return response;
        }
        // One entry per permission, holding the latest decision. A revoke keeps the entry with
        // active false and also replaces its scope.
        state.permissions[std::string(permission)] = recorded;
        auto response = answer(operation, active ? "grant_recorded" : "revoke_recorded", key, digest);
        response.receipt_id = updatePolicyReceiptID(digest);
        response.permission_id = std::string(permission);
        response.active = recorded.active;
        response.scope_digest = recorded.scope;
        // emplace would keep an existing entry, but the lookup above has shown that the key is
        // free and the lock keeps it so.
        state.responses.emplace(std::string(key), response);
        // Permission and answer go out in the same write, so neither is recorded without the
        // other. If saving throws, the caller gets no answer and the changed copy of the state is
        // dropped.
        saveUnlocked(state, root);
        return response;
    });
}

NativeUpdatePolicyResponse
NativeUpdatePolicyRuntime::preflight(std::string_view platform, std::string_view architecture,
                                     std::string_view currentVersion, std::int64_t currentBuild,
                                     const NativeUpdateManifest& manifest, std::string_view key) const {
    if (!validKey(key)) fail(PolicyError::invalidRequest);
    const auto signature = Base64::decode(manifest.native_signature);
    const auto expiresAt = iso8601::parse(manifest.expires_at);
    // The order matters where an optional is used: signature and expiresAt are tested before they
    // are dereferenced. Newness is judged by build alone: 41 to 42 passes, 42 to 42 does not. An
    // offer is already expired at the exact instant of expires_at. The native signature is only
    // measured here (64 bytes after Base64); the verdicts on signature and replay are taken from
    // the manifest's two flags.
    const bool acceptable = contains(platforms, platform) && contains(architectures, architecture) &&
                            !currentVersion.empty() && currentBuild >= 1 && isSha256Hex(manifest.manifest_digest) &&
                            isSha256Hex(manifest.artifact_sha256) && currentBuild < manifest.target_build &&
                            manifest.artifact_size >= 1 && manifest.artifact_url.starts_with("https://") && signature &&
                            signature->size() == 64 && expiresAt && now() < *expiresAt && manifest.signature_verified &&
                            manifest.replay_safe;
    if (!acceptable) fail(PolicyError::policyRejected);

    return withExclusiveLock([&](int root) {
        State state = loadUnlocked(root);
        // Every listed permission must be active, not just the one for the first phase. The scopes
        // are copied so that phaseAuthorize can tell later whether a permission was granted again
        // for something else.
        std::map<std::string, std::string> scopes;
        for (const auto id : permissionIDs) {
            const auto found = state.permissions.find(std::string(id));
            if (found == state.permissions.end() || !found->second.active || !isSha256Hex(found->second.scope)) {
                fail(PolicyError::policyRejected);
            }
            scopes.emplace(id, found->second.scope);
        }
        // The scopes are part of the digest: after a grant with a different scope, the same key
        // and manifest no longer count as the same request.
        const std::string digest = hash(JSON{{"architecture", architecture},
                                             {"current_build", currentBuild},
                                             {"current_version", currentVersion},
                                             {"idempotency_key", key},
                                             {"manifest", manifest.toJSON()},
                                             {"operation", "update.preflight"},
                                             {"platform", platform},
                                             {"scope_digests", scopes}});
        // A repeat returns the stored answer without saving. It gets this far only if the offer is
        // still acceptable and the permissions still active, so an expired offer is refused even
        // under a known key.
        if (const auto stored = state.responses.find(std::string(key)); stored != state.responses.end()) {
            if (stored->second.request_digest != digest) fail(PolicyError::idempotencyConflict);
            return stored->second;
        }
        // The digest includes the key, so the same offer under a new key opens a separate
        // transaction that starts again at the first phase.
        const std::string transactionID = "update-" + digest.substr(0, kIdentifierPrefix);
        // The empty second member is the map of granted phases: nothing is authorized yet, and
        // "check" has to come first.
        state.transactions[transactionID] = Transaction{manifest.manifest_digest, {}, manifest.expires_at, scopes};
        auto response = answer("update.preflight", "preflight_authorized", key, digest);
        response.receipt_id = updatePolicyReceiptID(digest);
        response.transaction_id = transactionID;
        response.manifest_digest = manifest.manifest_digest;
        state.responses.emplace(std::string(key), response);
        saveUnlocked(state, root);
        return response;
    });
}

// Grants one phase of a transaction opened by preflight. Only the permission belonging to that
// phase is looked at, so revoking "updates.apply" does not stop a download, but does stop the
// install.
NativeUpdatePolicyResponse NativeUpdatePolicyRuntime::phaseAuthorize(std::string_view transaction,
                                                                     std::string_view manifestDigest,
                                                                     std::string_view phase,
                                                                     std::string_view key) const {
    if (!validKey(key)) fail(PolicyError::invalidRequest);
    const PhaseRule* rule = phaseRule(phase);
    if (!isSha256Hex(manifestDigest) || rule == nullptr) fail(PolicyError::invalidRequest);

    return withExclusiveLock([&](int root) {
        State state = loadUnlocked(root);
        const auto found = state.transactions.find(std::string(transaction));
        if (found == state.transactions.end()) fail(PolicyError::policyRejected);
        // A reference into state, not a copy: the phase marked below is saved with the rest.
        Transaction& bound = found->second;
        // A missing or unreadable expiry becomes an empty optional and is refused below, never
        // treated as "does not expire".
        const auto expiresAt = bound.expiresAt ? iso8601::parse(*bound.expiresAt) : std::nullopt;
        const auto permission = state.permissions.find(std::string(rule->permission));
        const auto scopeAtPreflight = bound.scopeDigests.find(std::string(rule->permission));
        // Compares the current scope with the one recorded at preflight. Revoking and granting
        // again with the same scope keeps the transaction usable; granting with another scope
        // blocks it, and a new preflight is needed.
        if (bound.digest != manifestDigest || !expiresAt || !(now() < *expiresAt) ||
            permission == state.permissions.end() || !permission->second.active ||
            scopeAtPreflight == bound.scopeDigests.end() || scopeAtPreflight->second != permission->second.scope) {
            fail(PolicyError::policyRejected);
        }
        const std::string digest = hash(JSON{{"idempotency_key", key},
                                             {"manifest_digest", manifestDigest},
                                             {"operation", "update.phase_authorize"},
                                             {"phase", phase},
                                             {"transaction_id", transaction}});
        // Has to come before the rank test: after "check" is granted the next rank is 2, so a
        // repeated "check" request would be refused instead of getting its stored answer.
        if (const auto stored = state.responses.find(std::string(key)); stored != state.responses.end()) {
            if (stored->second.request_digest != digest) fail(PolicyError::idempotencyConflict);
            return stored->second;
        }
        // The phases run strictly one after another. With nothing granted highest is 0 and only
        // "check" (1) fits; after it "download" (2) fits, while "install" (3) is refused as a
        // skip, and "check" under a new key as a step back. Entries that are false or name an
        // unknown phase do not count.
        int highest = 0;
        for (const auto& [done, granted] : bound.permissions) {
            const PhaseRule* doneRule = phaseRule(done);
            if (granted && doneRule != nullptr) highest = std::max(highest, doneRule->rank);
        }
        if (rule->rank != highest + 1) fail(PolicyError::policyRejected);
        bound.permissions[std::string(phase)] = true;
        auto response = answer("update.phase_authorize", "phase_authorized", key, digest);
        response.receipt_id = updatePolicyReceiptID(digest);
        response.permission_id = std::string(rule->permission);
        // The iterator is still valid, since this call changes the transaction and the responses
        // but not the permissions. The value is true, as tested above.
        response.active = permission->second.active;
        response.scope_digest = permission->second.scope;
        response.transaction_id = std::string(transaction);
        response.manifest_digest = std::string(manifestDigest);
        response.phase = std::string(phase);
        // For the other phases the field stays unset and is left out of the JSON, rather than
        // being written as false.
        if (rule->phase == "check") response.automatic_check_only = true;
        state.responses.emplace(std::string(key), response);
        // The phase mark and its answer are saved together: a later repeat finds the answer, and a
        // failed save leaves the phase ungranted for the caller.
        saveUnlocked(state, root);
        return response;
    });
}

} // namespace tavrix
