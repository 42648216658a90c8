#pragma once
// The records of one Drumo model attempt (one approved run of the restricted Codex agent
// for one review role): the binding naming it, the caller's request, the context an
// authorization is given for, the verifier's output, the attempt states, the receipt of a
// verified success, the journal event and the snapshot callers read; and the four
// replaceable components the attempt runtime is built from.
//
// The records check nothing when made or decoded; the journal and the runtime validate
// them. JSON: camel-case keys as the fields are named, except the binding's snake-case keys;
// optional members are left out when absent; URLs as file URL text, dates as seconds since
// 2001-01-01T00:00:00Z, states and roles as their raw texts, broker records in the broker's
// own forms. Decoding accepts any values of the right JSON types (JSONDecodingError).

#include "runtime/broker/NativeTaskExecutionRequest.hpp"
#include "runtime/drumo/NativeDrumoPellixReviewRequest.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeDrumoModelAttemptError, invalidRequest, requestConflict, authorityUnavailable,
                   journalUnavailable, verifierUnavailable, authorizationRejected, approvalRequired, alreadyReserved,
                   invalidTransition, incompleteOutput, invalidVerifiedOutput, terminationUnconfirmed,
                   journalIntegrityFailure)

enum class NativeDrumoModelAttemptState {
    idle,
    reserved,
    running,
    succeeded,
    failed,
    cancelled,
    timedOut,
    blocked,
    terminationUnconfirmed
};

// Raw texts equal the case names.
[[nodiscard]] std::string_view rawValue(NativeDrumoModelAttemptState state);
template <>
std::optional<NativeDrumoModelAttemptState> fromRawValue(std::string_view raw);

struct NativeDrumoModelBinding {
    std::string runID;
    std::string taskID;
    std::int64_t attempt = 0;
    std::string target;
    NativeDrumoPellixReviewRole role = NativeDrumoPellixReviewRole::analyst;
    NativeTaskExecutionModel requestedModel = NativeTaskExecutionModel::gpt6Astra;
    std::string promptSHA256;

    bool operator==(const NativeDrumoModelBinding&) const = default;
    // "drumo-" and the digest of {runID, taskID, attempt, target, role}: the same for every
    // prompt and model of one run, task, attempt number, target and role.
    [[nodiscard]] std::string reservationID() const;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeDrumoModelBinding fromJSON(const nlohmann::json& json);
};

struct NativeDrumoModelAttemptRequest {
    NativeDrumoModelBinding binding;
    std::string prompt;
    std::filesystem::path workingDirectory;
    std::string corpusReceiptSHA256;
    std::string sourceExcerptSHA256;
    std::string codeSnapshotSHA256;
    std::string executionProfileSHA256;
    std::optional<std::string> priorOutputSHA256;
    NativeTaskExecutionLimits limits;

    bool operator==(const NativeDrumoModelAttemptRequest&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeDrumoModelAttemptRequest fromJSON(const nlohmann::json& json);
};

// Exactly what an authorization is given for; its digest is the context digest.
struct NativeDrumoModelAttemptContext {
    std::string actionID;
    std::string permissionID;
    std::string attemptID;
    std::string requestDigest;
    NativeDrumoModelAttemptRequest request;
    std::vector<std::string> arguments;

    bool operator==(const NativeDrumoModelAttemptContext&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeDrumoModelAttemptContext fromJSON(const nlohmann::json& json);
};

// What the output verifier returns for an accepted output (not encoded).
struct NativeDrumoVerifiedModelOutput {
    Bytes canonicalOutputJSON;
    std::string observedModel;
    std::string evidenceReference;
};

struct NativeDrumoModelAttemptReceipt {
    NativeDrumoModelBinding binding;
    std::string attemptID;
    std::string contextDigest;
    std::string authorizationReference;
    std::string observationReference;
    std::string observedModel;
    std::string rawOutputSHA256;
    std::string outputSHA256;
    NativeTaskExecutionReceipt processReceipt;
    WallTime verifiedAt;

    bool operator==(const NativeDrumoModelAttemptReceipt&) const = default;
    // Dates are read back to the nearest microsecond.
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeDrumoModelAttemptReceipt fromJSON(const nlohmann::json& json);
};

struct NativeDrumoModelAttemptEvent {
    std::string attemptID;
    std::string requestDigest;
    NativeDrumoModelAttemptState state = NativeDrumoModelAttemptState::idle;
    std::string phase;
    WallTime timestamp;
    std::optional<NativeTaskExecutionReceipt> processReceipt;
    std::optional<NativeDrumoModelAttemptReceipt> verifiedReceipt;

    bool operator==(const NativeDrumoModelAttemptEvent&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeDrumoModelAttemptEvent fromJSON(const nlohmann::json& json);
};

// What callers of the attempt runtime read (not encoded).
struct NativeDrumoModelAttemptSnapshot {
    NativeDrumoModelAttemptState state = NativeDrumoModelAttemptState::idle;
    std::optional<NativeDrumoModelBinding> binding;
    std::optional<NativeTaskExecutionReceipt> processReceipt;
    std::optional<NativeDrumoModelAttemptReceipt> verifiedReceipt;
    std::optional<Bytes> canonicalOutputJSON;

    [[nodiscard]] bool ownerVerifiedModelExecution() const noexcept {
        return state == NativeDrumoModelAttemptState::succeeded && verifiedReceipt.has_value();
    }
    [[nodiscard]] bool drumoResultSchemaValidated() const noexcept { return false; }
    [[nodiscard]] bool siteMutationExecuted() const noexcept { return false; }
};

// Supplies the authorization under which an attempt context may run.
class NativeDrumoModelAttemptAuthority {
  public:
    virtual ~NativeDrumoModelAttemptAuthority() = default;
    [[nodiscard]] virtual std::optional<NativeDrumoPellixExistingAuthorization>
    authorization(const NativeDrumoModelAttemptContext& context) = 0;
};

// The execution-profile digest of the driver that runs attempts.
class NativeDrumoExecutionProfileSource {
  public:
    virtual ~NativeDrumoExecutionProfileSource() = default;
    [[nodiscard]] virtual std::string executionProfileSHA256() const = 0;
};

// Turns a finished process's output into a verified output, or refuses it by throwing.
class NativeDrumoModelOutputVerifier {
  public:
    virtual ~NativeDrumoModelOutputVerifier() = default;
    [[nodiscard]] virtual NativeDrumoVerifiedModelOutput verify(const NativeDrumoModelAttemptContext& context,
                                                                const NativeTaskExecutionReceipt& processReceipt) = 0;
};

// The durable journal of attempt events.
class NativeDrumoModelAttemptJournal {
  public:
    virtual ~NativeDrumoModelAttemptJournal() = default;
    // True when the record was made now, false when it already holds this request.
    [[nodiscard]] virtual bool reserve(const std::string& attemptID, const std::string& requestDigest) = 0;
    virtual void append(const NativeDrumoModelAttemptEvent& event) = 0;
};

} // namespace tavrix
