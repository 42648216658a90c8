// Work contract review: the two refusals, the sealed contract and its JSON form.
#include "runtime/agreement/NativeActionAgreementError.hpp"
#include "runtime/bridge/NativeWorkContractReviewRuntime.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tavrix::NativeWorkContractReviewRuntimeTests {
namespace {

namespace Review = NativeWorkContractReviewRuntime;
using Decisions = std::vector<NativeActionAgreementDecision>;

// The baseline that seals: the status is agreed and the owner, alice, agreed at revision 2, the
// snapshot's own revision. Participants are out of order so that sorting shows, and the two hashes
// differ so that a mix-up of the fields would fail.
NativeActionAgreementSnapshot agreedSnapshot() {
    NativeActionAgreementSnapshot snapshot;
    snapshot.proposalID = "proposal-7";
    snapshot.revision = 2;
    snapshot.proposalDigest = "sha256:" + std::string(64, 'a');
    snapshot.recordHash = "sha256:" + std::string(64, 'b');
    snapshot.spec.owner = "alice";
    snapshot.spec.title = "Rotate the deploy key";
    snapshot.status = "agreed";
    snapshot.participants = {{"carol", "reviewer"}, {"alice", "owner"}, {"bob", "user"}};
    snapshot.decisions = {{"alice", "agree", "", 2}};
    snapshot.markdown = "# not read";
    return snapshot;
}

// Gives the refusal's case name, or "sealed" when none is thrown. An exception of another type is
// not caught and fails the test.
std::string outcome(const NativeActionAgreementSnapshot& snapshot) {
    try {
        (void)Review::seal(snapshot);
    } catch (const Error<Review::Error>& error) {
        return std::string(error.caseName());
    }
    return "sealed";
}

// The rows refused for their status all carry a valid owner agreement, so the status alone must
// cause agreementRequired. The rows refused for approval have the status "agreed" and lack an
// "agree" from alice at revision 2. Status and decision are matched with exact case.
TEST(NativeWorkContractReviewRuntime, RefusesUntilAgreedAndOwnerAgreedAtCurrentRevision) {
    const struct {
        const char* label;
        std::string status;
        Decisions decisions;
        std::string expected;
    } cases[] = {
        {"negotiating, owner agreed", "negotiating", {{"alice", "agree", "", 2}}, "agreementRequired"},
        {"rejected", "rejected", {{"alice", "agree", "", 2}}, "agreementRequired"},
        {"empty status", "", {{"alice", "agree", "", 2}}, "agreementRequired"},
        {"status in other case", "Agreed", {{"alice", "agree", "", 2}}, "agreementRequired"},
        {"owner agreed at revision 1 of 2", "agreed", {{"alice", "agree", "", 1}}, "ownerApprovalRequired"},
        {"only another participant",
         "agreed",
         {{"bob", "agree", "", 2}, {"carol", "agree", "", 2}},
         "ownerApprovalRequired"},
        {"owner objected at revision 2", "agreed", {{"alice", "object", "", 2}}, "ownerApprovalRequired"},
        {"owner's decision in other case", "agreed", {{"alice", "Agree", "", 2}}, "ownerApprovalRequired"},
        {"no decisions", "agreed", {}, "ownerApprovalRequired"},
        {"one qualifying among others",
         "agreed",
         {{"alice", "agree", "", 1}, {"alice", "object", "", 2}, {"bob", "agree", "", 2}, {"alice", "agree", "", 2}},
         "sealed"},
    };
    // In the last row an outdated agreement and an objection at the current revision come before
    // the one that counts. It still seals: one matching decision is enough, wherever it stands in
    // the list.
    for (const auto& c : cases) {
        auto snapshot = agreedSnapshot();
        snapshot.status = c.status;
        snapshot.decisions = c.decisions;
        EXPECT_EQ(outcome(snapshot), c.expected) << c.label;
    }
}

// The contract takes its identity from the snapshot: the proposal id becomes the contract id and
// the revision becomes the version. A new revision therefore gives a new version under the same
// id.
TEST(NativeWorkContractReviewRuntime, SealBindsTheAgreementAndGrantsNothing) {
    const auto snapshot = agreedSnapshot();
    const auto contract = Review::seal(snapshot);
    EXPECT_EQ(contract.schema, "tavrix.work_contract.v1");
    EXPECT_EQ(contract.contractID, "proposal-7");
    EXPECT_EQ(contract.version, 2);
    // The digest is carried over unchanged with its "sha256:" prefix, so the field holds 7 + 64 =
    // 71 characters, not bare hexadecimal.
    EXPECT_EQ(contract.contractSHA256, snapshot.proposalDigest);
    EXPECT_EQ(contract.agreementRecordHash, snapshot.recordHash);
    EXPECT_EQ(contract.ownerID, "alice");
    // Ids are sorted and roles dropped: carol, alice, bob become alice, bob, carol.
    EXPECT_EQ(contract.participantIDs, (std::vector<std::string>{"alice", "bob", "carol"}));
    EXPECT_EQ(contract.authority, "owner_agreement_receipt_only");
    EXPECT_FALSE(contract.executionStarted);
    EXPECT_FALSE(contract.effectVerified);
    EXPECT_EQ(contract, Review::WorkContract(snapshot));

    // Repeated participant ids are kept.
    auto repeated = snapshot;
    // Bob now takes part in two roles, so three people give four ids. The list's length is not a
    // count of people.
    repeated.participants.push_back({"bob", "reviewer"});
    EXPECT_EQ(Review::seal(repeated).participantIDs, (std::vector<std::string>{"alice", "bob", "bob", "carol"}));
}

TEST(NativeWorkContractReviewRuntime, JSONFormHasTheTenKeysAndDecodesToAnEqualContract) {
    const auto contract = Review::seal(agreedSnapshot());
    const auto json = contract.toJSON();
    std::vector<std::string> keys;
    for (const auto& item : json.items())
        keys.push_back(item.key());
    // Sorting makes the comparison independent of the order in which the JSON object yields its
    // keys.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"agreementRecordHash", "authority", "contractID", "contractSHA256",
                                              "effectVerified", "executionStarted", "ownerID", "participantIDs",
                                              "schema", "version"}));
    EXPECT_EQ(json.at("participantIDs"), nlohmann::json({"alice", "bob", "carol"}));
    EXPECT_EQ(json.at("version"), 2);
    EXPECT_EQ(Review::WorkContract::fromJSON(json), contract);

    // Decoding checks no value: a contract claiming an effect decodes as it says.
    auto claimed = json;
    // It is seal that checks the agreement; a decoded contract shows only what its JSON said.
    claimed["effectVerified"] = true;
    claimed["authority"] = "everything";
    const auto decoded = Review::WorkContract::fromJSON(claimed);
    EXPECT_TRUE(decoded.effectVerified);
    EXPECT_EQ(decoded.authority, "everything");
}

// Takes the keys from a real contract, so a field added to the JSON form is covered here without a
// change to the test. Each key is first removed, then given a value of the wrong type.
TEST(NativeWorkContractReviewRuntime, DecodingWantsEveryKeyWithItsType) {
    const auto json = Review::seal(agreedSnapshot()).toJSON();
    for (const auto& item : json.items()) {
        auto missing = json;
        missing.erase(item.key());
        try {
            (void)Review::WorkContract::fromJSON(missing);
            // This failure does not end the test, so the remaining keys are still tried.
            ADD_FAILURE() << "accepted without " << item.key();
        } catch (const Error<NativeActionAgreementError>& error) {
            EXPECT_EQ(error.code(), NativeActionAgreementError::invalidInput);
            // The message is the bare key name, which tells the caller which field is missing.
            EXPECT_EQ(error.message(), item.key());
        }
        auto mistyped = json;
        // An empty object is wrong for every key, since the fields hold strings, booleans, a
        // number and an array.
        mistyped[item.key()] = nlohmann::json::object();
        EXPECT_THROW((void)Review::WorkContract::fromJSON(mistyped), Error<NativeActionAgreementError>) << item.key();
    }
    // Input that is no object at all is refused with the same error type as a missing key.
    EXPECT_THROW((void)Review::WorkContract::fromJSON(nlohmann::json::array()), Error<NativeActionAgreementError>);
}

} // namespace
} // namespace tavrix::NativeWorkContractReviewRuntimeTests
