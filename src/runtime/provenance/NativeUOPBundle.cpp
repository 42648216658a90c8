/*
 * Builds the parts of a provenance bundle, converts them and the deletion receipt to and from
 * JSON, and checks that their fields agree with one another. Decoding settles presence and type
 * and refuses exported raw content; the other rules wait for the verify functions, so a decoded
 * bundle still has to pass verifyBundle. That call runs the header check, then the record rules,
 * then one row of the state table chosen by the lifecycle's state. A receipt is checked first by
 * itself and then against the bundle's delete request and tombstone. No function here changes a
 * bundle's state, and the digests are compared, not filled in.
 */
#include "runtime/provenance/NativeUOPBundle.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/provenance/NativeUOPCanonical.hpp"

namespace tavrix {

namespace {
using JSON = nlohmann::json;
} // namespace
using UOPBundleFailure = NativeUnifiedObservableProvenanceError;
namespace values = NativeUOPValues;
using NativeUOPRules::isIdentifier;
using NativeUOPRules::isTimestamp;

// Exact, case-sensitive match. Either handle passes here; the tie between a handle and a state is
// made in the state table, where a tombstoned bundle must carry tombstoneRetention.
bool NativeUOPValues::isRetentionHandle(std::string_view text) {
    return text == localRetention || text == tombstoneRetention;
}

NativeUOPExportAuthorization::NativeUOPExportAuthorization(std::string handle, std::string authorizedAt,
                                                           std::string exportDigest)
    : authorization_handle(std::move(handle)), authorized_at(std::move(authorizedAt)),
      export_digest(std::move(exportDigest)) {}

NativeUOPDeleteRequest::NativeUOPDeleteRequest(std::string handle, std::string requestedAt)
    : request_handle(std::move(handle)), requested_at(std::move(requestedAt)) {}

// Keeps both digests as given. If tombstoneDigest differs from what
// NativeUOPCanonical::tombstoneDigest computes for the finished object, the tombstoned row refuses
// the bundle.
NativeUOPTombstone::NativeUOPTombstone(std::string handle, std::string createdAt, std::int64_t deletedCount,
                                       std::string anchorDigest, std::string tombstoneDigest)
    : tombstone_handle(std::move(handle)), created_at(std::move(createdAt)), deleted_record_count(deletedCount),
      tombstone_anchor_digest(std::move(anchorDigest)), tombstone_digest(std::move(tombstoneDigest)) {}

NativeUOPLifecycle::NativeUOPLifecycle(std::string initialState, std::string retention)
    : state(std::move(initialState)), retention_policy_handle(std::move(retention)) {}

// Fills in the schema and version that verifyHeader expects, but checks neither root nor
// retention; a bad value surfaces only at verification. The state constant needs the explicit
// std::string because a string_view does not convert to one implicitly.
NativeUOPBundle::NativeUOPBundle(std::string root, std::string retention)
    : schema(values::bundleSchema), schema_version(values::schemaVersion), root_correlation_id(std::move(root)),
      lifecycle(std::string(values::activeState), std::move(retention)) {}

// JSON forms --------------------------------------------------------------------------------------

namespace {

template <class T>
JSON optionalDocument(const std::optional<T>& value) {
    // Writing null keeps the key present in every document, so absence is stated rather than left
    // out.
    return value ? JSON(*value) : JSON(nullptr);
}

// T must be default constructible, because get<T>() creates one and passes it to that type's
// from_json.
template <class T>
std::optional<T> nullableDocument(const JSON& object, std::string_view key) {
    const JSON* member = JSONDecoding::optional(object, key);
    if (!member) return std::nullopt;
    // A member that is present but malformed throws from its own from_json; it is never taken for
    // an absent one.
    return member->get<T>();
}

} // namespace

void to_json(JSON& json, const NativeUOPExportAuthorization& value) {
    // Writes raw_content_included as it stands in memory. A true value can therefore be written,
    // but from_json will refuse to read it back.
    json = JSON{{"authorization_handle", value.authorization_handle},
                {"authorized_at", value.authorized_at},
                {"export_digest", value.export_digest},
                {"raw_content_included", value.raw_content_included}};
}

void from_json(const JSON& json, NativeUOPExportAuthorization& value) {
    using namespace JSONDecoding;
    // The qualifier is required: the variable being declared is already in scope in its own
    // initializer and would hide the function of the same name.
    const JSON& object = JSONDecoding::object(json);
    // Decoding goes into a local, so a failure at any member leaves the caller's value untouched.
    NativeUOPExportAuthorization read;
    read.authorization_handle = requiredString(object, "authorization_handle");
    read.authorized_at = requiredString(object, "authorized_at");
    read.export_digest = requiredString(object, "export_digest");
    read.raw_content_included = requiredBoolean(object, "raw_content_included");
    if (read.raw_content_included) fail(UOPBundleFailure::integrityFailure);
    value = std::move(read);
}

void to_json(JSON& json, const NativeUOPDeleteRequest& value) {
    json = JSON{{"request_handle", value.request_handle}, {"requested_at", value.requested_at}};
}

void from_json(const JSON& json, NativeUOPDeleteRequest& value) {
    using namespace JSONDecoding;
    const JSON& object = JSONDecoding::object(json);
    // Both strings are read before the assignment, so a failure leaves value as it was. Argument
    // evaluation order is unspecified: when both members are bad, which one gets reported is not
    // fixed.
    value = NativeUOPDeleteRequest(requiredString(object, "request_handle"), requiredString(object, "requested_at"));
}

void to_json(JSON& json, const NativeUOPTombstone& value) {
    json = JSON{{"tombstone_handle", value.tombstone_handle},
                {"created_at", value.created_at},
                {"deleted_record_count", value.deleted_record_count},
                {"tombstone_anchor_digest", value.tombstone_anchor_digest},
                {"tombstone_digest", value.tombstone_digest}};
}

void from_json(const JSON& json, NativeUOPTombstone& value) {
    using namespace JSONDecoding;
    const JSON& object = JSONDecoding::object(json);
    // A zero or negative count decodes without complaint; the tombstoned row later demands more
    // than zero.
    value = NativeUOPTombstone(requiredString(object, "tombstone_handle"), requiredString(object, "created_at"),
                               requiredInt64(object, "deleted_record_count"),
                               requiredString(object, "tombstone_anchor_digest"),
                               requiredString(object, "tombstone_digest"));
}

void to_json(JSON& json, const NativeUOPLifecycle& value) {
    json = JSON::object();
    json["state"] = value.state;
    json["retention_policy_handle"] = value.retention_policy_handle;
    json["export_authorization"] = optionalDocument(value.export_authorization);
    json["delete_request"] = optionalDocument(value.delete_request);
    json["tombstone"] = optionalDocument(value.tombstone);
}

void from_json(const JSON& json, NativeUOPLifecycle& value) {
    using namespace JSONDecoding;
    const JSON& object = JSONDecoding::object(json);
    // Any string is accepted as the state. An unknown one, such as "archived", gets past decoding
    // and then matches no row of the state table.
    NativeUOPLifecycle read(requiredString(object, "state"), requiredString(object, "retention_policy_handle"));
    // The three documents are read whatever the state says; whether they may appear together is
    // the state table's decision.
    read.export_authorization = nullableDocument<NativeUOPExportAuthorization>(object, "export_authorization");
    read.delete_request = nullableDocument<NativeUOPDeleteRequest>(object, "delete_request");
    read.tombstone = nullableDocument<NativeUOPTombstone>(object, "tombstone");
    value = std::move(read);
}

void to_json(JSON& json, const NativeUOPBundle& value) {
    json = JSON::object();
    json["schema"] = value.schema;
    json["schema_version"] = value.schema_version;
    json["root_correlation_id"] = value.root_correlation_id;
    json["lifecycle"] = value.lifecycle;
    // An empty list is written as [], not null, which is the form the decoder's array check needs
    // for a tombstoned bundle.
    json["records"] = value.records;
}

void from_json(const JSON& json, NativeUOPBundle& value) {
    using namespace JSONDecoding;
    const JSON& object = JSONDecoding::object(json);
    // Starts from the default constructor rather than the one taking a root, so schema and version
    // come only from the document and are not prefilled with the expected values.
    NativeUOPBundle read;
    read.schema = requiredString(object, "schema");
    read.schema_version = requiredInt64(object, "schema_version");
    read.root_correlation_id = requiredString(object, "root_correlation_id");
    read.lifecycle = required(object, "lifecycle").get<NativeUOPLifecycle>();
    const JSON& records = required(object, "records");
    // Needed before the loop: iterating a JSON object would visit its member values, and null
    // would pass as an empty list.
    if (!records.is_array()) fail(JSONDecodingError::typeMismatch, "records: expected an array");
    read.records.reserve(records.size());
    // Document order is kept. It matters because the exported row compares against the last
    // record.
    for (const auto& record : records)
        read.records.push_back(record.get<NativeUOPRecord>());
    value = std::move(read);
}

void to_json(JSON& json, const NativeUOPDeletionReceipt& value) {
    json = JSON::object();
    json["schema"] = value.schema;
    json["schema_version"] = value.schema_version;
    json["root_correlation_id"] = value.root_correlation_id;
    json["delete_request_handle"] = value.delete_request_handle;
    json["delete_requested_at"] = value.delete_requested_at;
    json["tombstone_handle"] = value.tombstone_handle;
    json["tombstone_created_at"] = value.tombstone_created_at;
    json["deleted_record_count"] = value.deleted_record_count;
    json["last_record_digest"] = value.last_record_digest;
    json["tombstone_digest"] = value.tombstone_digest;
    // Written as stored, not recomputed; a receipt changed after its digest was set is refused by
    // verifyReceipt.
    json["receipt_digest"] = value.receipt_digest;
}

void from_json(const JSON& json, NativeUOPDeletionReceipt& value) {
    using namespace JSONDecoding;
    const JSON& object = JSONDecoding::object(json);
    NativeUOPDeletionReceipt read;
    read.schema = requiredString(object, "schema");
    read.schema_version = requiredInt64(object, "schema_version");
    read.root_correlation_id = requiredString(object, "root_correlation_id");
    read.delete_request_handle = requiredString(object, "delete_request_handle");
    read.delete_requested_at = requiredString(object, "delete_requested_at");
    read.tombstone_handle = requiredString(object, "tombstone_handle");
    read.tombstone_created_at = requiredString(object, "tombstone_created_at");
    read.deleted_record_count = requiredInt64(object, "deleted_record_count");
    read.last_record_digest = requiredString(object, "last_record_digest");
    read.tombstone_digest = requiredString(object, "tombstone_digest");
    read.receipt_digest = requiredString(object, "receipt_digest");
    value = std::move(read);
}

// Verification ------------------------------------------------------------------------------------

namespace {

// Shared by the delete_requested and tombstoned rows, so the request must survive unchanged in
// form from one state to the next. An absent request is false.
bool validDeleteRequest(const std::optional<NativeUOPDeleteRequest>& request) {
    return request && request->request_handle == values::deleteRequestHandle && isTimestamp(request->requested_at);
}

// The row of the state table for the lifecycle's state.
bool satisfiesStateTable(const NativeUOPBundle& bundle) {
    const auto& lifecycle = bundle.lifecycle;
    const auto& records = bundle.records;
    if (lifecycle.state == values::activeState) {
        // Records are not looked at, so a new bundle with none passes, as does one with many.
        return !lifecycle.export_authorization && !lifecycle.delete_request && !lifecycle.tombstone;
    }
    if (lifecycle.state == values::exportedState) {
        const auto& authorization = lifecycle.export_authorization;
        // The emptiness test must come first, since back() on an empty vector is undefined. The
        // export digest pins the end of the chain: with three records it must equal the third
        // one's digest, and appending a fourth makes this row fail.
        return !records.empty() && authorization &&
               authorization->authorization_handle == values::exportAuthorizationHandle &&
               isTimestamp(authorization->authorized_at) && !authorization->raw_content_included &&
               authorization->export_digest == records.back().record_digest && !lifecycle.delete_request &&
               !lifecycle.tombstone;
    }
    if (lifecycle.state == values::deleteRequestedState) {
        // Going from exported to delete_requested means clearing the export authorization. An
        // empty bundle cannot be in this state.
        return !records.empty() && !lifecycle.export_authorization && validDeleteRequest(lifecycle.delete_request) &&
               !lifecycle.tombstone;
    }
    if (lifecycle.state == values::tombstonedState) {
        const auto& tombstone = lifecycle.tombstone;
        // The records are gone, so the count and the anchor digest stand in for them. The header
        // accepts either retention handle, but localRetention fails here. The presence test on the
        // tombstone has to precede its field checks, and the digest is recomputed last, once the
        // fields are known to be well formed.
        return records.empty() && lifecycle.retention_policy_handle == values::tombstoneRetention &&
               !lifecycle.export_authorization && validDeleteRequest(lifecycle.delete_request) && tombstone &&
               tombstone->tombstone_handle == values::tombstoneHandle && isTimestamp(tombstone->created_at) &&
               tombstone->deleted_record_count > 0 && isSha256Hex(tombstone->tombstone_anchor_digest) &&
               isSha256Hex(tombstone->tombstone_digest) &&
               tombstone->tombstone_anchor_digest != tombstone->tombstone_digest &&
               tombstone->tombstone_digest == NativeUOPCanonical::tombstoneDigest(*tombstone);
    }
    // Reached by a state text outside the four known ones, which thus ends as lifecycleViolation.
    return false;
}

} // namespace

namespace {

void verifyHeader(const NativeUOPBundle& bundle) {
    // Schema and version must match exactly: version 2 fails just as version 0 does, the value a
    // default-constructed bundle holds.
    if (bundle.schema != values::bundleSchema || bundle.schema_version != values::schemaVersion ||
        !isIdentifier(bundle.root_correlation_id) ||
        !values::isRetentionHandle(bundle.lifecycle.retention_policy_handle)) {
        fail(UOPBundleFailure::integrityFailure);
    }
}

} // namespace

void NativeUOPBundleRules::verifyBundle(const NativeUOPBundle& bundle, const NativeUOPSafeHandleRegistry& registry) {
    verifyHeader(bundle);
    // Runs after the header, so the root id handed over is already a valid identifier, and before
    // the state table, which relies on the last record's digest. A bundle with both a bad record
    // and a bad lifecycle reports the record failure.
    NativeUOPRecords::verifyRecords(bundle.records, bundle.root_correlation_id, registry);
    if (!satisfiesStateTable(bundle)) fail(UOPBundleFailure::lifecycleViolation);
}

// The state table still reads the records, for emptiness and the last digest, so they must be
// loaded in the bundle even though they are not verified again.
void NativeUOPBundleRules::verifyLifecycle(const NativeUOPBundle& bundle) {
    verifyHeader(bundle);
    if (!satisfiesStateTable(bundle)) fail(UOPBundleFailure::lifecycleViolation);
}

// Needs no bundle. The field rules mirror the tombstoned row, with last_record_digest in the place
// of the anchor digest; a count of 0 is refused. The receipt's own digest is recomputed last.
void NativeUOPBundleRules::verifyReceipt(const NativeUOPDeletionReceipt& receipt) {
    if (receipt.schema != values::deletionReceiptSchema || receipt.schema_version != values::schemaVersion ||
        !isIdentifier(receipt.root_correlation_id) || receipt.delete_request_handle != values::deleteRequestHandle ||
        !isTimestamp(receipt.delete_requested_at) || receipt.tombstone_handle != values::tombstoneHandle ||
        !isTimestamp(receipt.tombstone_created_at) || receipt.deleted_record_count <= 0 ||
        !isSha256Hex(receipt.last_record_digest) || !isSha256Hex(receipt.tombstone_digest) ||
        receipt.last_record_digest == receipt.tombstone_digest || !isSha256Hex(receipt.receipt_digest) ||
        receipt.receipt_digest != NativeUOPCanonical::receiptDigest(receipt)) {
        fail(UOPBundleFailure::integrityFailure);
    }
}

void NativeUOPBundleRules::verifyReceiptMatches(const NativeUOPDeletionReceipt& receipt,
                                                const NativeUOPBundle& bundle) {
    const auto& request = bundle.lifecycle.delete_request;
    const auto& tombstone = bundle.lifecycle.tombstone;
    // The presence tests guard the dereferences that follow. Only equality is tested, so formats
    // and digests are left to verifyReceipt and verifyBundle. The names differ for one pair: the
    // receipt's last_record_digest is the tombstone's anchor digest.
    if (!request || !tombstone || receipt.root_correlation_id != bundle.root_correlation_id ||
        receipt.delete_request_handle != request->request_handle ||
        receipt.delete_requested_at != request->requested_at ||
        receipt.tombstone_handle != tombstone->tombstone_handle ||
        receipt.tombstone_created_at != tombstone->created_at ||
        receipt.deleted_record_count != tombstone->deleted_record_count ||
        receipt.last_record_digest != tombstone->tombstone_anchor_digest ||
        receipt.tombstone_digest != tombstone->tombstone_digest) {
        fail(UOPBundleFailure::integrityFailure);
    }
}

} // namespace tavrix
