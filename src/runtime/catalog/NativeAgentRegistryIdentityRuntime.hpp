#pragma once
// Stable identities for the agents a registry reports. A request carries the complete snapshot
// of discovery rows and the digest its caller computed over it; a request that passes every rule
// gets an identity receipt exactly once per idempotency key, kept in a ledger under the data root.
// A repeat with the same key and content gets the stored receipt back; other content under a used
// key is refused.
//
// Digests are SHA-256 (lower-case hex) of PlatformJSON::compactSorted ("/" unescaped): the
// snapshot digest over the rows, the stable-id digest over the ids alone, the request digest over
// the whole request and the identity receipt digest over the receipt without that digest.
//
// Ledger: "native-agent-registry-identities.json" in the root, compact sorted JSON without a final
// newline: {"canonical_profile": canonicalProfile, "records": {key: {"receipt", "request",
// "requestDigest"}}}. A call reads it whole and re-checks every entry (key, request digest,
// receipt verified and bound to its request) unless it is the very file the process last read
// or wrote (same device, inode, size, modification and change time), and writes it back by
// rename, under one lock shared
// by every instance of the process and, inside it, an exclusive flock on
// "native-agent-registry-identities.lock" beside the ledger (empty, 0600, a regular file of the
// user's with one link, never removed), so that calls of two processes never lose each other's
// receipts; both waits have no time limit. A ledger that fails a check blocks every call until it
// is repaired outside; nothing here repairs, trims or discards it. A ledger larger than
// maximumLedgerBytes is not read (durabilityFailure), checked on the open file before anything
// is allocated, and a call whose ledger would pass it is refused the same way before anything
// is written.
// Cost: the process keeps the last ledger it verified and each record's encoded text, so a call
// on an unchanged file checks only its own request and joins the kept texts: about a plain
// durable rewrite of the ledger's bytes. A file changed by anyone else is read and checked whole
// once.
// Leftovers: a write goes through ".native-agent-registry-identities-<UUID>.tmp" beside the
// ledger; a failed write removes it, but a process killed between creating and renaming it
// leaves it behind. Nothing here sweeps such files; they are never read and may be deleted by hand.
//
// Failures: NativeAgentRegistryIdentityError. A refused request touches nothing and creates no
// folder; every failure leaves the stored ledger whole.

#include "runtime/catalog/NativeAgentRegistryIdentityRecords.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

struct NativeAgentRegistryIdentityStoredReceipt {
    std::string requestDigest; // "requestDigest"
    NativeAgentRegistryIdentityRequest request;
    NativeAgentRegistryIdentityReceipt receipt;

    friend bool operator==(const NativeAgentRegistryIdentityStoredReceipt&,
                           const NativeAgentRegistryIdentityStoredReceipt&) = default;
};

struct NativeAgentRegistryIdentityLedger {
    std::string canonicalProfile; // "canonical_profile"
    std::map<std::string, NativeAgentRegistryIdentityStoredReceipt> records;

    friend bool operator==(const NativeAgentRegistryIdentityLedger&,
                           const NativeAgentRegistryIdentityLedger&) = default;
};

class NativeAgentRegistryIdentityRuntime {
  public:
    static constexpr std::string_view schema = NativeAgentRegistryIdentityText::schema;
    static constexpr std::string_view canonicalProfile = "tavrix.canonical_json.sha256.v1";
    static constexpr std::string_view ledgerFileName = "native-agent-registry-identities.json";
    static constexpr std::string_view lockFileName = "native-agent-registry-identities.lock";
    static constexpr std::size_t maximumRows = 512;
    // Far above any ledger of real use: a few hundred full-size records.
    static constexpr std::size_t maximumLedgerBytes = 64 * 1024 * 1024;

    std::filesystem::path root;

    // Touches no file. Without a root: the user's own data root (<user data home>/Tavrix), which
    // no environment override, the test data root included, redirects.
    explicit NativeAgentRegistryIdentityRuntime(std::optional<std::filesystem::path> dataRoot = std::nullopt);

    // The receipt of `request`: stored under its idempotency key by the first call, returned as
    // stored by a repeat of the same request.
    [[nodiscard]] NativeAgentRegistryIdentityReceipt validate(const NativeAgentRegistryIdentityRequest& request) const;

    [[nodiscard]] static std::string
    canonicalSnapshotDigest(const std::vector<NativeAgentRegistryIdentityDiscoveryRow>& rows);
    [[nodiscard]] static std::string stableIDDigest(const std::vector<NativeAgentRegistryIdentityDiscoveryRow>& rows);
    [[nodiscard]] static std::string requestDigest(const NativeAgentRegistryIdentityRequest& request);
    // True when the receipt is internally consistent.
    [[nodiscard]] static bool verifyReceipt(const NativeAgentRegistryIdentityReceipt& receipt);
    // True when the receipt is consistent and is the receipt of exactly this request.
    [[nodiscard]] static bool verifyReceipt(const NativeAgentRegistryIdentityReceipt& receipt,
                                            const NativeAgentRegistryIdentityRequest& request);
    // The first failing rule of the request, thrown; returns when every rule holds.
    static void validateRequest(const NativeAgentRegistryIdentityRequest& request);
    // The receipt of a request that passed validateRequest: a pure function of the request.
    [[nodiscard]] static NativeAgentRegistryIdentityReceipt
    makeReceipt(const NativeAgentRegistryIdentityRequest& request, const std::string& requestDigest);

    // The ledger's file form and its checked reading (the invariants above).
    [[nodiscard]] static std::string encodeLedger(const NativeAgentRegistryIdentityLedger& ledger);
    [[nodiscard]] static NativeAgentRegistryIdentityLedger decodeLedger(std::string_view bytes);

  private:
    static void validateRows(const std::vector<NativeAgentRegistryIdentityDiscoveryRow>& rows);
    [[nodiscard]] static NativeAgentRegistryIdentityLedger load(int rootDirectory);
};

} // namespace tavrix
