#pragma once
// What a manifest classification returns and keeps in its ledger,
// "tavrix.capability_manifest_classification.v1": the request that asked (idempotency key,
// correlation id, request digest, time stamp), the manifest, content, source and trust-tuple
// digests, the family the package was classified into, and fifteen flags stating that nothing
// else happened. "classification_receipt_digest" is the SHA-256 of the compact sorted-key JSON of
// every other field. The checks live in NativeCapabilityManifestClassificationRuntime.
//
// JSON form: one object with the twenty snake-case keys below, "no_effect" a nested object of
// fifteen booleans. Reading requires every key, ignores keys it does not name and refuses a value
// of the wrong type (JSONDecodingError).

#include "runtime/json/ReceiptNoEffect.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace tavrix {

struct NativeCapabilityManifestClassificationNoEffect : ReceiptNoEffect::Flags {
    bool processStarted = false;
    bool registryWritten = false;
    bool updatePerformed = false;
    bool authorizationGrantCreated = false;

    friend bool operator==(const NativeCapabilityManifestClassificationNoEffect&,
                           const NativeCapabilityManifestClassificationNoEffect&) = default;

    [[nodiscard]] bool anySet() const noexcept;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeCapabilityManifestClassificationNoEffect fromJSON(const nlohmann::json& json);
};

struct NativeCapabilityManifestClassificationReceipt {
    std::string schema;
    std::string operation;
    std::string status;
    std::string receiptID;
    std::string idempotencyKey;
    std::string correlationID;
    std::string requestDigest;
    std::string event;
    std::string packageID;
    std::string classifiedFamily;
    std::string manifestDigest;
    std::string contentDigest;
    std::string sourceDigest;
    std::string trustTupleDigest;
    std::string stateBefore;
    std::string stateAfter;
    bool receiptReplayed = false;
    std::string classifiedAt;
    NativeCapabilityManifestClassificationNoEffect noEffect;
    std::string classificationReceiptDigest;

    friend bool operator==(const NativeCapabilityManifestClassificationReceipt&,
                           const NativeCapabilityManifestClassificationReceipt&) = default;

    // Appends the compact sorted-key JSON of the receipt, with its own digest or without it
    // (the unsigned receipt, what that digest is taken over): the bytes PlatformJSON writes for
    // toJSON() or unsignedJSON(), without building a document.
    void appendCanonical(std::string& out, bool withDigest) const;
    // The receipt without "classification_receipt_digest".
    [[nodiscard]] nlohmann::json unsignedJSON() const;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeCapabilityManifestClassificationReceipt fromJSON(const nlohmann::json& json);
};

} // namespace tavrix
