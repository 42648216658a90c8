/*
 * Turns an agreement snapshot into a contract and maps contracts to and from JSON. seal() is the
 * checked way in: it tests the status, then the owner's decision, and only then runs the
 * constructor. The constructor and fromJSON() skip those checks, so holding a WorkContract does
 * not by itself prove that the agreement passed them. toJSON() and fromJSON() spell the same ten
 * keys, so a key renamed in one must be renamed in the other.
 */
#include "runtime/bridge/NativeWorkContractReviewRuntime.hpp"

#include <algorithm>

namespace tavrix::NativeWorkContractReviewRuntime {

namespace {

using Json = nlohmann::json;

} // namespace

// The namespace qualifiers matter: a bare schema or authority here would name the member being
// initialized, not the constant.
WorkContract::WorkContract(const NativeActionAgreementSnapshot& snapshot)
    : schema(NativeWorkContractReviewRuntime::schema), contractID(snapshot.proposalID), version(snapshot.revision),
      contractSHA256(snapshot.proposalDigest), agreementRecordHash(snapshot.recordHash), ownerID(snapshot.spec.owner),
      authority(NativeWorkContractReviewRuntime::authority) {
    participantIDs.reserve(snapshot.participants.size());
    for (const auto& participant : snapshot.participants)
        participantIDs.push_back(participant.id);
    // Makes equality and the JSON array independent of snapshot order: "b", "a" and "a", "b" give
    // equal contracts.
    std::sort(participantIDs.begin(), participantIDs.end());
}

Json WorkContract::toJSON() const {
    return Json{{"schema", schema},
                {"contractID", contractID},
                {"version", version},
                {"contractSHA256", contractSHA256},
                {"agreementRecordHash", agreementRecordHash},
                {"ownerID", ownerID},
                {"participantIDs", participantIDs},
                {"authority", authority},
                {"executionStarted", executionStarted},
                {"effectVerified", effectVerified}};
}

WorkContract WorkContract::fromJSON(const Json& json) {
    using namespace NativeActionAgreementMember;
    WorkContract contract;
    contract.schema = text(json, "schema");
    contract.contractID = text(json, "contractID");
    contract.version = integer(json, "version");
    contract.contractSHA256 = text(json, "contractSHA256");
    contract.agreementRecordHash = text(json, "agreementRecordHash");
    contract.ownerID = text(json, "ownerID");
    contract.participantIDs = texts(json, "participantIDs");
    contract.authority = text(json, "authority");
    contract.executionStarted = flag(json, "executionStarted");
    contract.effectVerified = flag(json, "effectVerified");
    return contract;
}

WorkContract seal(const NativeActionAgreementSnapshot& snapshot) {
    if (snapshot.status != "agreed") fail(Error::agreementRequired);
    const auto& owner = snapshot.spec.owner;
    const bool ownerAgreed =
        std::any_of(snapshot.decisions.begin(), snapshot.decisions.end(), [&](const NativeActionAgreementDecision& d) {
            // An agreement to an earlier text does not count: at revision 3, the owner's "agree"
            // for revision 2 is passed over. With no decisions at all, any_of gives false and
            // sealing is refused.
            return d.actor == owner && d.decision == "agree" && d.revision == snapshot.revision;
        });
    if (!ownerAgreed) fail(Error::ownerApprovalRequired);
    return WorkContract(snapshot);
}

} // namespace tavrix::NativeWorkContractReviewRuntime
