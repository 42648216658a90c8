#pragma once
// Seals an agreed action agreement into a work contract. The review wants the agreement
// as a whole agreed and its owner's "agree" at the current revision; the contract then
// binds the agreement's identity, revision, digests, owner and participants. It grants
// nothing: its authority is fixed to "owner_agreement_receipt_only", and it states that
// no execution started and no effect was verified. Reads and writes no files; pure, safe
// on any thread.
//
// The task handoff's work-contract block shares the schema id but is another document
// (bridge/NativeTaskHandoffPacket.hpp).

#include "runtime/agreement/NativeActionAgreementSnapshot.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavrix::NativeWorkContractReviewRuntime {

// Bare cases; callers word them.
TAVRIX_ERROR_CASES(Error,
                   agreementRequired,     // the agreement's status is not "agreed"
                   ownerApprovalRequired) // no "agree" of the owner at the current revision

inline constexpr const char* schema = "tavrix.work_contract.v1";
inline constexpr const char* authority = "owner_agreement_receipt_only";

struct WorkContract {
    std::string schema;
    std::string contractID;
    std::int64_t version = 0;
    std::string contractSHA256;
    std::string agreementRecordHash;
    std::string ownerID;
    std::vector<std::string> participantIDs;
    std::string authority;
    bool executionStarted = false;
    bool effectVerified = false;

    WorkContract() = default;
    // Fills the contract from the snapshot without reviewing it: participant ids sorted
    // ascending (repeats kept, roles dropped), digests copied unchanged.
    explicit WorkContract(const NativeActionAgreementSnapshot& snapshot);

    // The ten field names as keys, all written.
    [[nodiscard]] nlohmann::json toJSON() const;
    // Wants all ten keys with their types (invalidInput of the agreement errors names a
    // missing or mistyped one); values are not checked, so a decoded contract is not
    // reviewed again.
    [[nodiscard]] static WorkContract fromJSON(const nlohmann::json& json);

    friend bool operator==(const WorkContract&, const WorkContract&) = default;
};

// Throws Error<Error>::agreementRequired or ::ownerApprovalRequired.
[[nodiscard]] WorkContract seal(const NativeActionAgreementSnapshot& snapshot);

} // namespace tavrix::NativeWorkContractReviewRuntime
