#pragma once
// Keeps at most one active improvement, update or retirement transaction per capability id, in the
// memory of the runtime value only: begin claims a capability, finish and abort release it. A
// retirement may begin only once admission is blocked and in-flight work has drained. Nothing is
// written or called; every no-effect flag is false. No lock of its own: the one holder of the value
// calls it one call at a time, and separate values do not see each other's claims.

#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeCapabilityTransactionCoordinationError, invalidRequest, capabilityBusy,
                   retirementPreconditionRequired, transactionMismatch)

enum class NativeCapabilityTransactionKind { improvement, update, retirement };

// "improvement", "update", "retirement".
[[nodiscard]] std::string_view rawValue(NativeCapabilityTransactionKind kind);
// The case whose raw value is exactly `raw` (case-sensitive, untrimmed), or nothing.
template <class E>
[[nodiscard]] std::optional<E> fromRawValue(std::string_view raw);
template <>
std::optional<NativeCapabilityTransactionKind> fromRawValue(std::string_view raw);

struct NativeCapabilityTransactionBeginRequest {
    std::string capabilityID;
    std::string transactionID;
    NativeCapabilityTransactionKind kind = NativeCapabilityTransactionKind::improvement;
    std::int64_t revision = 0; // at least 1
    bool admissionBlocked = false;
    bool drained = false;

    bool operator==(const NativeCapabilityTransactionBeginRequest&) const = default;
};

struct NativeCapabilityTransactionCompletionRequest {
    std::string capabilityID;
    std::string transactionID;

    bool operator==(const NativeCapabilityTransactionCompletionRequest&) const = default;
};

struct NativeCapabilityTransactionActive {
    std::string capabilityID;
    std::string transactionID;
    NativeCapabilityTransactionKind kind = NativeCapabilityTransactionKind::improvement;
    std::int64_t revision = 0;

    bool operator==(const NativeCapabilityTransactionActive&) const = default;
    // {"capabilityID", "transactionID", "kind", "revision"}.
    [[nodiscard]] nlohmann::json toJSON() const;
    // The four keys required and "kind" one of its raw values; nothing further is checked.
    [[nodiscard]] static NativeCapabilityTransactionActive fromJSON(const nlohmann::json& json);
};

struct NativeCapabilityTransactionCoordinationNoEffect {
    bool persistentStateWritten = false;
    bool packageWritten = false;
    bool archiveDeleted = false;
    bool providerCalled = false;
    bool credentialAccessed = false;
    bool networkCalled = false;
    bool sidecarRemovable = false;

    bool operator==(const NativeCapabilityTransactionCoordinationNoEffect&) const = default;
};

struct NativeCapabilityTransactionCoordinationReceipt {
    std::string schema = "tavrix.capability_transaction_coordination.runtime.v1";
    std::string action;  // "begin", "finish" or "abort"
    std::string outcome; // "<begun|finished|aborted>_process_local_no_effect"
    std::optional<NativeCapabilityTransactionActive> activeTransaction; // the claim just made, on begin only
    NativeCapabilityTransactionCoordinationNoEffect noEffect;

    bool operator==(const NativeCapabilityTransactionCoordinationReceipt&) const = default;
};

class NativeCapabilityTransactionCoordinationRuntime {
  public:
    // The claims sorted ascending by capability id.
    [[nodiscard]] std::vector<NativeCapabilityTransactionActive> activeTransactions() const;

    // invalidRequest (ids, revision), capabilityBusy (any claim on the capability),
    // retirementPreconditionRequired (a retirement not yet blocked and drained). A failure claims
    // nothing and leaves existing claims as they were.
    NativeCapabilityTransactionCoordinationReceipt begin(const NativeCapabilityTransactionBeginRequest& request);
    // Release the claim held by the request's transaction id; transactionMismatch when the
    // capability holds no claim or another transaction's, and nothing changes.
    NativeCapabilityTransactionCoordinationReceipt finish(const NativeCapabilityTransactionCompletionRequest& request);
    NativeCapabilityTransactionCoordinationReceipt abort(const NativeCapabilityTransactionCompletionRequest& request);

  private:
    NativeCapabilityTransactionCoordinationReceipt clear(const NativeCapabilityTransactionCompletionRequest& request,
                                                         std::string_view action, std::string_view outcome);

    std::map<std::string, NativeCapabilityTransactionActive> activeByCapability_;
};

} // namespace tavrix
