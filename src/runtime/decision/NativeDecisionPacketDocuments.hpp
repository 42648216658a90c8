#pragma once
// The documents of the decision packet API ("tavrix.native_decision_packet_api.v1"): the packet
// value, the request, the projection of an answer, the answer itself and the export receipt.
//
// A packet value is the bare JSON value of a packet field: text, a signed 64-bit integer, a
// flag, an object, an array or null. Reading a value takes null, a flag, an integer (any JSON
// number that is a whole number within signed 64 bits, "2.0" included), a string, an object or
// an array, in that order; any other number makes the whole document unreadable
// (JSONDecodingError::dataCorrupted). Objects compare as maps, arrays element by element.
//
// JSON forms are nlohmann documents; callers write them with PlatformJSON (keys sorted).
// Optional members are left out when absent, never written as null.

#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeDecisionPacketError,
                   invalidRequest,               // a failed check of the envelope or the packet
                   explicitConfirmationRequired, // an explicit-decision operation without confirmation
                   idempotencyConflict,          // a recorded export key with another request
                   corruptLedger,                // a receipts line that fails its checks
                   unsafeFilesystem,             // a link, a missing file or a non-folder where a folder belongs
                   durabilityFailure)            // a failed file write

class NativeDecisionPacketValue {
  public:
    using Object = std::map<std::string, NativeDecisionPacketValue>;
    using Array = std::vector<NativeDecisionPacketValue>;
    enum class Kind { string, integer, boolean, object, array, null };

    // null
    NativeDecisionPacketValue() = default;
    [[nodiscard]] static NativeDecisionPacketValue string(std::string text);
    [[nodiscard]] static NativeDecisionPacketValue integer(std::int64_t number);
    [[nodiscard]] static NativeDecisionPacketValue boolean(bool flag);
    [[nodiscard]] static NativeDecisionPacketValue object(Object members);
    [[nodiscard]] static NativeDecisionPacketValue array(Array elements);
    [[nodiscard]] static NativeDecisionPacketValue null() { return {}; }

    [[nodiscard]] Kind kind() const noexcept;
    // The text of a string value; nothing for every other case.
    [[nodiscard]] std::optional<std::string> stringValue() const;
    // The number of an integer value; nothing for every other case.
    [[nodiscard]] std::optional<std::int64_t> integerValue() const;
    // The text of a string value without a copy, or nullptr.
    [[nodiscard]] const std::string* text() const noexcept;

    [[nodiscard]] nlohmann::json json() const;
    // Throws Error<JSONDecodingError> (dataCorrupted) for a number that is not a whole signed 64-bit one.
    [[nodiscard]] static NativeDecisionPacketValue fromJSON(const nlohmann::json& value);

    friend bool operator==(const NativeDecisionPacketValue&, const NativeDecisionPacketValue&) = default;

  private:
    std::variant<std::monostate, std::string, std::int64_t, bool, Object, Array> value_;
};

using NativeDecisionPacketFields = NativeDecisionPacketValue::Object;

// A packet's fields as one JSON object.
[[nodiscard]] nlohmann::json packetJSON(const NativeDecisionPacketFields& fields);

struct NativeDecisionPacketRequest {
    std::string schema;
    std::string operation;
    std::string execution_class;
    std::string idempotency_key;
    std::string correlation_id;
    std::optional<bool> explicit_user_confirmed;
    NativeDecisionPacketFields packet;

    NativeDecisionPacketRequest(std::string schema, std::string operation, std::string execution_class,
                                std::string idempotency_key, std::string correlation_id,
                                std::optional<bool> explicit_user_confirmed, NativeDecisionPacketFields packet);

    // The seven keys; explicit_user_confirmed left out when absent.
    [[nodiscard]] nlohmann::json json() const;
    // Every key but explicit_user_confirmed required (absent or null there gives none); unknown
    // keys ignored. Error<JSONDecodingError> for a missing key or a wrong type.
    [[nodiscard]] static NativeDecisionPacketRequest fromJSON(const nlohmann::json& document);
    // The same from one strict JSON text (Error<StrictJSONReaderError> for bad JSON).
    [[nodiscard]] static NativeDecisionPacketRequest decode(std::string_view text);

    friend bool operator==(const NativeDecisionPacketRequest&, const NativeDecisionPacketRequest&) = default;
};

// The projected fields of an answer, written {"fields": {...}}.
struct NativeDecisionPacketProjection {
    NativeDecisionPacketFields fields;

    explicit NativeDecisionPacketProjection(NativeDecisionPacketFields fields_ = {}) : fields(std::move(fields_)) {}
    [[nodiscard]] nlohmann::json json() const;
    [[nodiscard]] static NativeDecisionPacketProjection fromJSON(const nlohmann::json& document);
    friend bool operator==(const NativeDecisionPacketProjection&, const NativeDecisionPacketProjection&) = default;
};

// Written only; every member is fixed.
struct NativeDecisionPacketClaimBoundary {
    [[nodiscard]] static nlohmann::json json();
};

struct NativeDecisionPacketResponse {
    std::string schema;
    std::string operation;
    std::string execution_class;
    std::string status;
    std::string idempotency_key;
    std::string correlation_id;
    std::string request_digest;
    bool legacy_sidecar_fallback = false;
    bool network_called = false;
    bool credential_accessed = false;
    bool upstream_mutated = false;
    std::optional<NativeDecisionPacketProjection> guardrail_result;
    std::optional<NativeDecisionPacketProjection> prototype_cycle;
    std::optional<NativeDecisionPacketProjection> expression_packet;
    std::optional<NativeDecisionPacketProjection> semantic_correction_packet;
    std::optional<NativeDecisionPacketProjection> token_management_packet;
    std::optional<NativeDecisionPacketProjection> vemora_packet;
    std::optional<NativeDecisionPacketProjection> zkrt_judgment_packet;
    std::optional<NativeDecisionPacketProjection> ratings_packet;
    std::optional<NativeDecisionPacketProjection> packet_export;
    std::optional<NativeDecisionPacketProjection> unsupported_native_capability;

    // The twelve fixed keys, claim_boundary included, and the projections that are set.
    [[nodiscard]] nlohmann::json json() const;
    friend bool operator==(const NativeDecisionPacketResponse&, const NativeDecisionPacketResponse&) = default;
};

struct NativeDecisionPacketExportReceipt {
    std::string receipt_id;
    std::string operation;
    std::string request_digest;
    std::string safe_relative_handle;
    bool recorded_before_response = true;

    [[nodiscard]] nlohmann::json json() const;
    // All five keys required; Error<JSONDecodingError> otherwise.
    [[nodiscard]] static NativeDecisionPacketExportReceipt fromJSON(const nlohmann::json& document);
    friend bool operator==(const NativeDecisionPacketExportReceipt&,
                           const NativeDecisionPacketExportReceipt&) = default;
};

} // namespace tavrix
