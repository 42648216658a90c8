/*
 * Turns capability evidence (a source binding, three kinds of receipt and a readiness check) into
 * JSON objects with snake-case keys and back. Writing emits each key unconditionally and reading
 * requires the same keys, so a change to a key has to be made in both directions. The make
 * functions set the action name and the recorded-before-mutation flag themselves, while decoding
 * takes both from the JSON as stored.
 */
#include "runtime/capability/NativeCapabilityContractEvidence.hpp"

#include "runtime/json/JSONDecoding.hpp"

namespace tavrix {

namespace D = JSONDecoding;
namespace {
using JSON = nlohmann::json;
} // namespace

JSON NativeCapabilitySourceBinding::toJSON() const {
    // The JSON library builds an object from such a list only while every entry is a pair starting
    // with a string; an entry of another shape would turn the whole value into an array.
    return {{"provenance_handle", provenanceHandle}, {"source_digest", sourceDigest}};
}

NativeCapabilitySourceBinding NativeCapabilitySourceBinding::fromJSON(const JSON& value) {
    const JSON& object = D::object(value);
    // The values fill the members by position, so their order must follow the declaration. Both
    // are strings, and a swap would still compile.
    return {D::requiredString(object, "provenance_handle"), D::requiredString(object, "source_digest")};
}

NativeCapabilityContractInstallReceipt NativeCapabilityContractInstallReceipt::make(std::string receiptID,
                                                                                    std::string idempotencyKey,
                                                                                    std::string subjectDigestAfter) {
    // Filled by position as well: make("r1", "k1", "d1") gives receipt "r1", action "install", key
    // "k1", flag true and digest "d1".
    return {std::move(receiptID), "install", std::move(idempotencyKey), true, std::move(subjectDigestAfter)};
}

JSON NativeCapabilityContractInstallReceipt::toJSON() const {
    return {{"receipt_id", receiptID},
            {"action", action},
            {"idempotency_key", idempotencyKey},
            {"recorded_before_mutation", recordedBeforeMutation},
            {"subject_digest_after", subjectDigestAfter}};
}

NativeCapabilityContractInstallReceipt NativeCapabilityContractInstallReceipt::fromJSON(const JSON& value) {
    const JSON& object = D::object(value);
    // Assigning by name keeps this reader independent of member order, unlike make.
    NativeCapabilityContractInstallReceipt receipt;
    receipt.receiptID = D::requiredString(object, "receipt_id");
    receipt.action = D::requiredString(object, "action");
    receipt.idempotencyKey = D::requiredString(object, "idempotency_key");
    receipt.recordedBeforeMutation = D::requiredBoolean(object, "recorded_before_mutation");
    receipt.subjectDigestAfter = D::requiredString(object, "subject_digest_after");
    return receipt;
}

NativeCapabilityContractActivationReceipt NativeCapabilityContractActivationReceipt::make(std::string receiptID,
                                                                                          std::string readinessDigest) {
    // An activation receipt has no idempotency key, so the flag follows the action directly here.
    return {std::move(receiptID), "activate", true, std::move(readinessDigest)};
}

JSON NativeCapabilityContractActivationReceipt::toJSON() const {
    return {{"receipt_id", receiptID},
            {"action", action},
            {"recorded_before_mutation", recordedBeforeMutation},
            {"readiness_digest", readinessDigest}};
}

NativeCapabilityContractActivationReceipt NativeCapabilityContractActivationReceipt::fromJSON(const JSON& value) {
    const JSON& object = D::object(value);
    NativeCapabilityContractActivationReceipt receipt;
    receipt.receiptID = D::requiredString(object, "receipt_id");
    receipt.action = D::requiredString(object, "action");
    receipt.recordedBeforeMutation = D::requiredBoolean(object, "recorded_before_mutation");
    // This key sets the shape apart from a rollback receipt: an object holding
    // "restored_content_digest" instead fails here, whatever its action says.
    receipt.readinessDigest = D::requiredString(object, "readiness_digest");
    return receipt;
}

NativeCapabilityContractRollbackReceipt
NativeCapabilityContractRollbackReceipt::make(std::string receiptID, std::string restoredContentDigest) {
    // The digest names the content that was restored, whereas an install receipt holds the
    // subject's digest after the change.
    return {std::move(receiptID), "rollback", true, std::move(restoredContentDigest)};
}

JSON NativeCapabilityContractRollbackReceipt::toJSON() const {
    return {{"receipt_id", receiptID},
            {"action", action},
            {"recorded_before_mutation", recordedBeforeMutation},
            {"restored_content_digest", restoredContentDigest}};
}

NativeCapabilityContractRollbackReceipt NativeCapabilityContractRollbackReceipt::fromJSON(const JSON& value) {
    const JSON& object = D::object(value);
    NativeCapabilityContractRollbackReceipt receipt;
    receipt.receiptID = D::requiredString(object, "receipt_id");
    receipt.action = D::requiredString(object, "action");
    // Read as a JSON boolean, matching what toJSON writes; the other three members are strings.
    receipt.recordedBeforeMutation = D::requiredBoolean(object, "recorded_before_mutation");
    receipt.restoredContentDigest = D::requiredString(object, "restored_content_digest");
    return receipt;
}

JSON NativeCapabilityContractReadinessCheck::toJSON() const {
    return {{"check_id", checkID}, {"status", status}, {"evidence_digest", evidenceDigest}};
}

NativeCapabilityContractReadinessCheck NativeCapabilityContractReadinessCheck::fromJSON(const JSON& value) {
    const JSON& object = D::object(value);
    // The status is kept as plain text and not matched against a list here, so any string survives
    // a round trip. Three strings in a row again depend on declaration order.
    return {D::requiredString(object, "check_id"), D::requiredString(object, "status"),
            D::requiredString(object, "evidence_digest")};
}

} // namespace tavrix
