/*
 * Converts a manifest classification receipt and its no-effect flags to and from JSON, and also
 * writes the receipt directly as canonical text. One table of keys and member pointers drives all
 * work on the flags, so testing, writing and reading them cannot disagree on names. The receipt's
 * fields are instead spelled out separately in appendCanonical, unsignedJSON and fromJSON, which
 * have to be kept in step by hand. The receipt's digest is left out of unsignedJSON and is
 * optional in appendCanonical, which gives a form without it to compute a digest over.
 */
#include "runtime/capability/NativeCapabilityManifestClassificationReceipt.hpp"

#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <array>
#include <utility>

namespace tavrix {

using CapabilityManifestClassificationReceiptNoEffect = NativeCapabilityManifestClassificationNoEffect;
namespace D = JSONDecoding;

namespace {

using JSON = nlohmann::json;

// The flags under their keys, in the byte order of the keys.
std::array<std::pair<const char*, bool CapabilityManifestClassificationReceiptNoEffect::*>, 15> sortedFlags() {
    // appendCanonical emits the flags in exactly this order, so a new entry belongs at its sorted
    // place: "authorization_grant_created" follows "activate_performed" because 'u' sorts after
    // 'c'. The array size has to grow with the table. A size larger than the number of entries
    // would leave null keys and null member pointers at the end.
    return {
        {{"activate_performed", &CapabilityManifestClassificationReceiptNoEffect::activatePerformed},
         {"authorization_grant_created", &CapabilityManifestClassificationReceiptNoEffect::authorizationGrantCreated},
         {"credential_accessed", &CapabilityManifestClassificationReceiptNoEffect::credentialAccessed},
         {"dispatch_performed", &CapabilityManifestClassificationReceiptNoEffect::dispatchPerformed},
         {"install_performed", &CapabilityManifestClassificationReceiptNoEffect::installPerformed},
         {"legacy_sidecar_fallback", &CapabilityManifestClassificationReceiptNoEffect::legacySidecarFallback},
         {"native_host_slot_written", &CapabilityManifestClassificationReceiptNoEffect::nativeHostSlotWritten},
         {"network_called", &CapabilityManifestClassificationReceiptNoEffect::networkCalled},
         {"package_copied", &CapabilityManifestClassificationReceiptNoEffect::packageCopied},
         {"process_started", &CapabilityManifestClassificationReceiptNoEffect::processStarted},
         {"provider_adapter_created", &CapabilityManifestClassificationReceiptNoEffect::providerAdapterCreated},
         {"registry_written", &CapabilityManifestClassificationReceiptNoEffect::registryWritten},
         {"sidecar_removable", &CapabilityManifestClassificationReceiptNoEffect::sidecarRemovable},
         {"update_performed", &CapabilityManifestClassificationReceiptNoEffect::updatePerformed},
         {"upstream_mutated", &CapabilityManifestClassificationReceiptNoEffect::upstreamMutated}}};
}

// Writes one string member with a trailing comma, so key "status" with value "x" appends
// "status":"x", to the text. The key is copied without escaping and must therefore need none; only
// the value goes through appendQuoted. The caller has to deal with the comma after the last
// member.
void appendMember(std::string& out, const char* key, std::string_view value) {
    out += '"';
    out += key;
    out += "\":";
    PlatformJSON::appendQuoted(out, value);
    out += ',';
}

} // namespace

// Stops at the first flag that is set. Because it walks the shared table, a flag missing there
// would go unnoticed here.
bool CapabilityManifestClassificationReceiptNoEffect::anySet() const noexcept {
    for (const auto& [key, flag] : sortedFlags()) {
        if (this->*flag) return true;
    }
    return false;
}

// Writes each flag, including those that are false, which matches fromJSON demanding a boolean
// under every key of the table.
JSON CapabilityManifestClassificationReceiptNoEffect::toJSON() const {
    JSON json = JSON::object();
    for (const auto& [key, flag] : sortedFlags())
        json[key] = this->*flag;
    return json;
}

CapabilityManifestClassificationReceiptNoEffect
CapabilityManifestClassificationReceiptNoEffect::fromJSON(const JSON& json) {
    const JSON& object = D::object(json);
    CapabilityManifestClassificationReceiptNoEffect flags;
    // Asks for each key in table order, so no flag falls back silently to its default. Keys
    // outside the table are not looked at.
    for (const auto& [key, flag] : sortedFlags())
        flags.*flag = D::requiredBoolean(object, key);
    return flags;
}

// Appends to whatever out already holds and does not clear it. The members are written in byte
// order of their keys, which is also the order nlohmann::json keeps with its default sorted map. A
// new member must go at its sorted position here as well as into unsignedJSON and fromJSON.
void NativeCapabilityManifestClassificationReceipt::appendCanonical(std::string& out, bool withDigest) const {
    out += '{';
    // Comes first when present, because "classification_receipt_digest" sorts before
    // "classified_at": the two part at the ninth letter, 'c' against 'e'.
    if (withDigest) appendMember(out, "classification_receipt_digest", classificationReceiptDigest);
    appendMember(out, "classified_at", classifiedAt);
    appendMember(out, "classified_family", classifiedFamily);
    appendMember(out, "content_digest", contentDigest);
    appendMember(out, "correlation_id", correlationID);
    appendMember(out, "event", event);
    appendMember(out, "idempotency_key", idempotencyKey);
    appendMember(out, "manifest_digest", manifestDigest);
    // The nested object is written by hand because its values are bare booleans, which
    // appendMember would quote.
    out += "\"no_effect\":{";
    bool first = true;
    for (const auto& [key, flag] : sortedFlags()) {
        // The comma goes before each flag except the first, so the inner object ends without one
        // and can be closed directly.
        if (!first) out += ',';
        first = false;
        out += '"';
        out += key;
        out += "\":";
        // The member access binds tighter than the conditional, and the assignment comes last, so
        // the chosen literal is what gets appended.
        out += noEffect.*flag ? "true" : "false";
    }
    out += "},";
    appendMember(out, "operation", operation);
    appendMember(out, "package_id", packageID);
    appendMember(out, "receipt_id", receiptID);
    // Also a bare boolean. The comma is part of the literal to keep the rule that each member
    // leaves one behind.
    out += "\"receipt_replayed\":";
    out += receiptReplayed ? "true," : "false,";
    appendMember(out, "request_digest", requestDigest);
    appendMember(out, "schema", schema);
    appendMember(out, "source_digest", sourceDigest);
    appendMember(out, "state_after", stateAfter);
    appendMember(out, "state_before", stateBefore);
    appendMember(out, "status", status);
    appendMember(out, "trust_tuple_digest", trustTupleDigest);
    // Overwrites the comma left by the last member with the closing brace. This works only while
    // the final member is written unconditionally and ends in a comma; an optional member placed
    // last would need its own handling.
    out.back() = '}';
}

// Holds the same 19 members as appendCanonical writes without the digest. The listing order here
// has no effect on the result, since the object sorts its keys.
JSON NativeCapabilityManifestClassificationReceipt::unsignedJSON() const {
    return JSON{{"schema", schema},
                {"operation", operation},
                {"status", status},
                {"receipt_id", receiptID},
                {"idempotency_key", idempotencyKey},
                {"correlation_id", correlationID},
                {"request_digest", requestDigest},
                {"event", event},
                {"package_id", packageID},
                {"classified_family", classifiedFamily},
                {"manifest_digest", manifestDigest},
                {"content_digest", contentDigest},
                {"source_digest", sourceDigest},
                {"trust_tuple_digest", trustTupleDigest},
                {"state_before", stateBefore},
                {"state_after", stateAfter},
                {"receipt_replayed", receiptReplayed},
                {"classified_at", classifiedAt},
                {"no_effect", noEffect.toJSON()}};
}

// Adds the digest as a separate step, so the unsigned form stays the single source for the other
// members.
JSON NativeCapabilityManifestClassificationReceipt::toJSON() const {
    JSON json = unsignedJSON();
    json["classification_receipt_digest"] = classificationReceiptDigest;
    return json;
}

// Requires every field, the digest included, but does not recompute the digest or test whether a
// no-effect flag is set. A caller that depends on either has to check it on the returned receipt,
// for the flags through anySet.
NativeCapabilityManifestClassificationReceipt
NativeCapabilityManifestClassificationReceipt::fromJSON(const JSON& json) {
    const JSON& object = D::object(json);
    NativeCapabilityManifestClassificationReceipt receipt;
    receipt.schema = D::requiredString(object, "schema");
    receipt.operation = D::requiredString(object, "operation");
    receipt.status = D::requiredString(object, "status");
    receipt.receiptID = D::requiredString(object, "receipt_id");
    receipt.idempotencyKey = D::requiredString(object, "idempotency_key");
    receipt.correlationID = D::requiredString(object, "correlation_id");
    receipt.requestDigest = D::requiredString(object, "request_digest");
    receipt.event = D::requiredString(object, "event");
    receipt.packageID = D::requiredString(object, "package_id");
    receipt.classifiedFamily = D::requiredString(object, "classified_family");
    receipt.manifestDigest = D::requiredString(object, "manifest_digest");
    receipt.contentDigest = D::requiredString(object, "content_digest");
    receipt.sourceDigest = D::requiredString(object, "source_digest");
    receipt.trustTupleDigest = D::requiredString(object, "trust_tuple_digest");
    receipt.stateBefore = D::requiredString(object, "state_before");
    receipt.stateAfter = D::requiredString(object, "state_after");
    receipt.receiptReplayed = D::requiredBoolean(object, "receipt_replayed");
    receipt.classifiedAt = D::requiredString(object, "classified_at");
    receipt.noEffect = CapabilityManifestClassificationReceiptNoEffect::fromJSON(D::required(object, "no_effect"));
    receipt.classificationReceiptDigest = D::requiredString(object, "classification_receipt_digest");
    return receipt;
}

} // namespace tavrix
