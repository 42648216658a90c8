/*
 * Turns ledger documents into one fixed byte form and hashes it, so equal content gives equal
 * bytes and equal digests. Records and bundles are written straight into a string, while
 * tombstones, receipts and a bundle's lifecycle go through their JSON form and the general
 * encoder. Both ways must agree byte for byte, so a member added to a record's JSON form also
 * needs its sorted place in the hand-written one. No state is kept between calls; the append
 * helpers change only the string they are given.
 */
#include "runtime/provenance/NativeUOPCanonical.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"

namespace tavrix::NativeUOPCanonical {

namespace {
using JSON = nlohmann::json;
} // namespace

std::string encode(const JSON& value) { return PlatformJSON::compactSorted(value, PlatformJSON::Slash::unescaped); }

std::string digest(const JSON& value) { return sha256Hex(encode(value)); }

namespace {

// Writes one member with no comma on either side. The caller places the separators, so the member
// can stand first, last or between others.
void appendText(std::string& out, std::string_view key, std::string_view value) {
    PlatformJSON::appendQuoted(out, key);
    out += ':';
    PlatformJSON::appendQuoted(out, value);
}

void appendOptionalText(std::string& out, std::string_view key, const std::optional<std::string>& value) {
    if (value) {
        appendText(out, key, *value);
        return;
    }
    // An absent value still writes its key: the first record of a chain holds
    // "previous_record_digest":null. Leaving the member out would change the bytes and so the
    // digest.
    PlatformJSON::appendQuoted(out, key);
    out += ":null";
}

void appendTexts(std::string& out, std::string_view key, const std::vector<std::string>& values) {
    PlatformJSON::appendQuoted(out, key);
    out += ":[";
    for (std::size_t index = 0; index < values.size(); ++index) {
        // The comma goes before every entry but the first, so two entries give ["a","b"] and an
        // empty list gives [].
        if (index > 0) out += ',';
        PlatformJSON::appendQuoted(out, values[index]);
    }
    out += ']';
}

void appendFlag(std::string& out, std::string_view key, bool value) {
    PlatformJSON::appendQuoted(out, key);
    out += value ? ":true" : ":false";
}

// A record in the canonical writer's bytes, written member by member in sorted key order (every
// record is encoded again each time the chain is checked); the same bytes as `encode` of its
// JSON form, which the tests compare.
void appendRecord(std::string& out, const NativeUOPRecord& record, bool withDigest) {
    out += '{';
    appendText(out, "event_type", record.event_type);
    out += ',';
    appendTexts(out, "evidence_digest_refs", record.evidence_digest_refs);
    out += ',';
    appendText(out, "occurred_at", record.occurred_at);
    out += ',';
    appendOptionalText(out, "previous_record_digest", record.previous_record_digest);
    const auto& privacy = record.privacy;
    // The literal begins with the comma that ends the member before it, so none is appended
    // separately here.
    out += R"(,"privacy":{)";
    appendFlag(out, "credentials_stored", privacy.credentials_stored);
    out += ',';
    appendFlag(out, "environment_or_secret_stored", privacy.environment_or_secret_stored);
    out += ',';
    appendFlag(out, "filesystem_paths_stored", privacy.filesystem_paths_stored);
    out += ',';
    appendFlag(out, "hidden_reasoning_stored", privacy.hidden_reasoning_stored);
    out += ',';
    appendFlag(out, "raw_output_stored", privacy.raw_output_stored);
    out += ',';
    appendFlag(out, "raw_prompt_stored", privacy.raw_prompt_stored);
    out += ',';
    appendFlag(out, "raw_transcript_stored", privacy.raw_transcript_stored);
    out += "},";
    // In key order the digest falls between privacy and record_id. Its comma is inside the branch,
    // so without it the closing "}," of privacy runs straight into "record_id". A digest cannot
    // cover itself, so it is left out of the bytes being hashed.
    if (withDigest) {
        appendText(out, "record_digest", record.record_digest);
        out += ',';
    }
    appendText(out, "record_id", record.record_id);
    out += ',';
    appendText(out, "root_correlation_id", record.root_correlation_id);
    const auto& summary = record.safe_summary;
    out += R"(,"safe_summary":{)";
    appendTexts(out, "alternative_handles", summary.alternative_handles);
    out += ',';
    appendText(out, "claim_handle", summary.claim_handle);
    out += ',';
    appendTexts(out, "constraint_handles", summary.constraint_handles);
    out += ',';
    appendText(out, "outcome_handle", summary.outcome_handle);
    out += ',';
    appendText(out, "selected_action_handle", summary.selected_action_handle);
    out += ',';
    appendOptionalText(out, "uncertainty_handle", summary.uncertainty_handle);
    out += R"(},"sequence":)";
    out += std::to_string(record.sequence);
    out += '}';
}

} // namespace

std::string canonicalBytes(const NativeUOPRecord& record) {
    std::string out;
    out.reserve(768);
    appendRecord(out, record, false);
    return out;
}

std::string recordsText(const std::vector<NativeUOPRecord>& records) {
    std::string out;
    // Only a capacity estimate; longer records make the string grow and the bytes stay the same.
    out.reserve(records.size() * 900);
    for (const NativeUOPRecord& record : records)
        appendToRecordsText(out, record);
    return out;
}

void appendToRecordsText(std::string& text, const NativeUOPRecord& record) {
    // Empty text means that no record precedes this one, since a written record has at least its
    // braces. Two calls on an empty string give {...},{...} with no comma at either end.
    if (!text.empty()) text += ',';
    appendRecord(text, record, true);
}

std::string bundleBytes(const NativeUOPBundle& bundle) { return bundleBytes(bundle, recordsText(bundle.records)); }

// The records come from the text alone and are not compared with bundle.records, so the caller
// must keep the two in step. Empty text gives "records":[].
std::string bundleBytes(const NativeUOPBundle& bundle, std::string_view records) {
    std::string out = R"({"lifecycle":)";
    out += encode(JSON(bundle.lifecycle));
    out += R"(,"records":[)";
    out.reserve(out.size() + records.size() + 256);
    out += records;
    out += "],";
    appendText(out, "root_correlation_id", bundle.root_correlation_id);
    out += ',';
    appendText(out, "schema", bundle.schema);
    out += R"(,"schema_version":)";
    out += std::to_string(bundle.schema_version);
    out += '}';
    return out;
}

std::string recordDigest(const NativeUOPRecord& record) { return sha256Hex(canonicalBytes(record)); }

std::string tombstoneDigest(const NativeUOPTombstone& tombstone) {
    JSON json = tombstone;
    // The member is removed, not blanked, so the result does not depend on what the tombstone
    // holds there. A caller can therefore digest a tombstone first and fill in the field
    // afterwards.
    json.erase("tombstone_digest");
    return digest(json);
}

std::string receiptDigest(const NativeUOPDeletionReceipt& receipt) {
    JSON json = receipt;
    json.erase("receipt_digest");
    return digest(json);
}

// Copies the tombstone's digest as it stands, so the caller must have set it before this call.
NativeUOPDeletionReceipt makeReceipt(std::string_view root, const NativeUOPDeleteRequest& deletion,
                                     const NativeUOPTombstone& tombstone) {
    NativeUOPDeletionReceipt receipt;
    receipt.schema = std::string(NativeUOPValues::deletionReceiptSchema);
    receipt.schema_version = NativeUOPValues::schemaVersion;
    receipt.root_correlation_id = std::string(root);
    receipt.delete_request_handle = deletion.request_handle;
    receipt.delete_requested_at = deletion.requested_at;
    receipt.tombstone_handle = tombstone.tombstone_handle;
    receipt.tombstone_created_at = tombstone.created_at;
    receipt.deleted_record_count = tombstone.deleted_record_count;
    receipt.last_record_digest = tombstone.tombstone_anchor_digest;
    receipt.tombstone_digest = tombstone.tombstone_digest;
    // Comes last because it covers every field set above; a field changed after this line would no
    // longer match the digest.
    receipt.receipt_digest = receiptDigest(receipt);
    return receipt;
}

std::string canonicalGoldenBytes() {
    // One small document exercises a boolean, an integer, an array, non-ASCII text and a slash, so
    // a change in how the encoder writes one of them shows up in the digest.
    JSON golden = JSON::object();
    golden["enabled"] = false;
    golden["label"] = "\xED\x8C\x90\xEB\x8B\xA8"; // 판단
    golden["sequence"] = 1;
    golden["values"] = JSON::array({"\xCE\xB1", "/not-a-path-token"}); // α
    return encode(golden);
}

std::string canonicalGoldenDigest() { return sha256Hex(canonicalGoldenBytes()); }

} // namespace tavrix::NativeUOPCanonical
