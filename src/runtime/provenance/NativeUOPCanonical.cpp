#include "provenance/NativeUOPCanonical.hpp"

#include "foundation/Sha256.hpp"
#include "json/PlatformJSON.hpp"

namespace tavrix::NativeUOPCanonical {

using JSON = nlohmann::json;

std::string encode(const JSON& value) { return PlatformJSON::compactSorted(value, PlatformJSON::Slash::unescaped); }

std::string digest(const JSON& value) { return sha256Hex(encode(value)); }

std::string canonicalBytes(const NativeUOPRecord& record) { return encode(NativeUOPRecords::unsignedJSON(record)); }

std::string recordDigest(const NativeUOPRecord& record) { return sha256Hex(canonicalBytes(record)); }

std::string tombstoneDigest(const NativeUOPTombstone& tombstone) {
    JSON json = tombstone;
    json.erase("tombstone_digest");
    return digest(json);
}

std::string receiptDigest(const NativeUOPDeletionReceipt& receipt) {
    JSON json = receipt;
    json.erase("receipt_digest");
    return digest(json);
}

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
    receipt.receipt_digest = receiptDigest(receipt);
    return receipt;
}

std::string canonicalGoldenBytes() {
    JSON golden = JSON::object();
    golden["enabled"] = false;
    golden["label"] = "\xED\x8C\x90\xEB\x8B\xA8"; // 판단
    golden["sequence"] = 1;
    golden["values"] = JSON::array({"\xCE\xB1", "/not-a-path-token"}); // α
    return encode(golden);
}

std::string canonicalGoldenDigest() { return sha256Hex(canonicalGoldenBytes()); }

} // namespace tavrix::NativeUOPCanonical
