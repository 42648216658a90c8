#pragma once
// The bytes of the provenance ledger: every stored document and every digested form is written
// compact, keys sorted by their bytes, absent optionals as null, "/" unescaped, non-ASCII text as
// its own UTF-8 bytes, no final line break. Digests are the lower-case hexadecimal SHA-256 of
// those bytes. Pure functions: no files, no lock.

#include "runtime/provenance/NativeUOPBundle.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrix::NativeUOPCanonical {

// The digest profile's name; written into no document.
inline constexpr std::string_view canonicalProfile = "tavrix.canonical_json.sha256.v1";
// The SHA-256 of the golden document's canonical bytes.
inline constexpr std::string_view canonicalGoldenSHA256 =
    "ca2286cdb1cf0651588cc085af6531d18d4ded75b2d72b3c41a0b6255f8fc845";

[[nodiscard]] std::string encode(const nlohmann::json& value);
[[nodiscard]] std::string digest(const nlohmann::json& value);

// The canonical bytes of a record without its own digest; the stored record_digest plays no part.
[[nodiscard]] std::string canonicalBytes(const NativeUOPRecord& record);
[[nodiscard]] std::string recordDigest(const NativeUOPRecord& record);
// The bundle's canonical bytes, as `encode` of its JSON form writes them, without building that form.
[[nodiscard]] std::string bundleBytes(const NativeUOPBundle& bundle);
// The same bytes from `recordsText`, the bundle's records as recordsText writes them (kept by a
// caller that adds records one at a time, so that a record is encoded once).
[[nodiscard]] std::string bundleBytes(const NativeUOPBundle& bundle, std::string_view recordsText);
// The records between the brackets of the bundle's "records" list: each record's canonical
// bytes with its digest, separated by commas.
[[nodiscard]] std::string recordsText(const std::vector<NativeUOPRecord>& records);
// Adds `record` at the end of `text`, records text of the records before it.
void appendToRecordsText(std::string& text, const NativeUOPRecord& record);
// Over tombstone_handle, created_at, deleted_record_count and tombstone_anchor_digest.
[[nodiscard]] std::string tombstoneDigest(const NativeUOPTombstone& tombstone);
// Over every field of the receipt but receipt_digest.
[[nodiscard]] std::string receiptDigest(const NativeUOPDeletionReceipt& receipt);
// The signed receipt of a deletion.
[[nodiscard]] NativeUOPDeletionReceipt makeReceipt(std::string_view root, const NativeUOPDeleteRequest& deletion,
                                                   const NativeUOPTombstone& tombstone);

// The golden self-test: {"enabled":false,"label":"판단","sequence":1,"values":["α","/not-a-path-token"]}.
[[nodiscard]] std::string canonicalGoldenBytes();
[[nodiscard]] std::string canonicalGoldenDigest();

} // namespace tavrix::NativeUOPCanonical
