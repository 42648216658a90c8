#pragma once
// The receipts an installed-record document carries about its capability (install, activation,
// rollback), its readiness checks in contract form, the source binding, and the evidence that
// bundles binding and receipts for the contract adapter.
//
// Plain values: nothing is checked when one is made, and they hold no digest of their own (the
// installed-record document's digest covers them); the adapter's validation is the one judge of
// their content. Only the makers set the fixed texts ("install", "activate", "rollback") and the
// recorded-before-mutation flag; a receipt read from JSON keeps what the JSON says.
//
// JSON: snake-case keys, every field required ("receipt_id", "action", "idempotency_key",
// "recorded_before_mutation", "subject_digest_after", ...). Reading wants each key with its JSON
// type and looks at no other key: the adapter's raw key check refuses unknown keys
// before any of these readers runs. A missing or mistyped key throws JSONDecodingError.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace tavrix {

// Where a capability's content came from.
struct NativeCapabilitySourceBinding {
    std::string provenanceHandle;
    std::string sourceDigest;

    NativeCapabilitySourceBinding() = default;
    NativeCapabilitySourceBinding(std::string handle, std::string digest)
        : provenanceHandle(std::move(handle)), sourceDigest(std::move(digest)) {}

    bool operator==(const NativeCapabilitySourceBinding&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeCapabilitySourceBinding fromJSON(const nlohmann::json& json);
};

struct NativeCapabilityContractInstallReceipt {
    std::string receiptID;
    std::string action;
    std::string idempotencyKey;
    bool recordedBeforeMutation = false;
    std::string subjectDigestAfter; // the content digest after the install

    // action "install", recorded before mutation.
    [[nodiscard]] static NativeCapabilityContractInstallReceipt make(std::string receiptID, std::string idempotencyKey,
                                                                     std::string subjectDigestAfter);

    bool operator==(const NativeCapabilityContractInstallReceipt&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeCapabilityContractInstallReceipt fromJSON(const nlohmann::json& json);
};

struct NativeCapabilityContractActivationReceipt {
    std::string receiptID;
    std::string action;
    bool recordedBeforeMutation = false;
    std::string readinessDigest; // the readiness digest the activation rested on

    // action "activate", recorded before mutation.
    [[nodiscard]] static NativeCapabilityContractActivationReceipt make(std::string receiptID,
                                                                        std::string readinessDigest);

    bool operator==(const NativeCapabilityContractActivationReceipt&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeCapabilityContractActivationReceipt fromJSON(const nlohmann::json& json);
};

struct NativeCapabilityContractRollbackReceipt {
    std::string receiptID;
    std::string action;
    bool recordedBeforeMutation = false;
    std::string restoredContentDigest; // the content digest the rollback restored

    // action "rollback", recorded before mutation.
    [[nodiscard]] static NativeCapabilityContractRollbackReceipt make(std::string receiptID,
                                                                      std::string restoredContentDigest);

    bool operator==(const NativeCapabilityContractRollbackReceipt&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeCapabilityContractRollbackReceipt fromJSON(const nlohmann::json& json);
};

struct NativeCapabilityContractReadinessCheck {
    std::string checkID;
    std::string status; // "passed", "failed" or "not_run"
    std::string evidenceDigest;

    bool operator==(const NativeCapabilityContractReadinessCheck&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeCapabilityContractReadinessCheck fromJSON(const nlohmann::json& json);
};

// What a caller hands the contract adapter beside a lifecycle record; no JSON form of its own.
struct NativeCapabilityContractEvidence {
    NativeCapabilitySourceBinding sourceBinding;
    NativeCapabilityContractInstallReceipt installReceipt;
    std::optional<NativeCapabilityContractActivationReceipt> activationReceipt;
    std::optional<NativeCapabilityContractRollbackReceipt> rollbackReceipt;

    bool operator==(const NativeCapabilityContractEvidence&) const = default;
};

} // namespace tavrix
