// The transaction coordination: one claim per capability in the runtime value, the retirement
// preconditions, release only by the claiming transaction id, failures that leave the claims as
// they were, the sorted listing, the receipts and the claim's JSON form.
#include "runtime/capability/NativeCapabilityTransactionCoordinationRuntime.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "support/TestSandbox.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace tavrix {
namespace {

using CoordinationErr = NativeCapabilityTransactionCoordinationError;
using CoordinationKind = NativeCapabilityTransactionKind;
using CoordinationRuntime = NativeCapabilityTransactionCoordinationRuntime;
using CoordinationActive = NativeCapabilityTransactionActive;

// Builds a well-formed request with both retirement flags false, so a retirement built here is
// refused until the test sets them. The default revision 3 is the number the expected claims below
// repeat.
NativeCapabilityTransactionBeginRequest coordinationBegin(std::string capability, std::string transaction,
                                                          CoordinationKind kind = CoordinationKind::update,
                                                          std::int64_t revision = 3) {
    return {.capabilityID = std::move(capability),
            .transactionID = std::move(transaction),
            .kind = kind,
            .revision = revision,
            .admissionBlocked = false,
            .drained = false};
}

// Checks the receipt fields that begin, finish and abort have in common. The claim is left to the
// caller, because begin returns one while finish and abort return none.
void expectCoordinationReceipt(const NativeCapabilityTransactionCoordinationReceipt& receipt, const char* action,
                               const char* outcome) {
    // Spelled out as a literal, so a change to the runtime's schema text fails here instead of
    // passing unnoticed.
    EXPECT_EQ(receipt.schema, "tavrix.capability_transaction_coordination.runtime.v1");
    EXPECT_EQ(receipt.action, action);
    EXPECT_EQ(receipt.outcome, outcome);
    EXPECT_EQ(receipt.noEffect, NativeCapabilityTransactionCoordinationNoEffect{});
}

// Takes one capability through begin, refused repeats, finish, a second begin and abort, on a
// single runtime value so that each step depends on the claim left by the one before.
TEST(CapabilityTransactionCoordination, OneClaimPerCapabilityUntilFinished) {
    CoordinationRuntime runtime;
    EXPECT_TRUE(runtime.activeTransactions().empty());

    const auto begun = runtime.begin(coordinationBegin("cap.a", "txn.one"));
    expectCoordinationReceipt(begun, "begin", "begun_process_local_no_effect");
    // The claim keeps four of the request's fields; the admission and drain flags are not part of
    // it.
    const CoordinationActive claim{"cap.a", "txn.one", CoordinationKind::update, 3};
    // Fatal on failure, because the next check dereferences the optional.
    ASSERT_TRUE(begun.activeTransaction.has_value());
    EXPECT_EQ(*begun.activeTransaction, claim);

    // Busy whatever the kind or transaction id, the same id included.
    for (const auto& again :
         {coordinationBegin("cap.a", "txn.one"), coordinationBegin("cap.a", "txn.two", CoordinationKind::improvement),
          coordinationBegin("cap.a", "txn.three", CoordinationKind::update, 9)}) {
        // These requests are well formed, so the held cap.a is the sole ground for refusal.
        // Repeating the exact begin is refused too: a caller cannot retry it as if it were
        // idempotent.
        EXPECT_THROW_CASE((void)runtime.begin(again), CoordinationErr::capabilityBusy);
    }
    // Comparing the whole list shows that the refused begins neither added an entry nor changed
    // the stored one: the revision is still 3, not the 9 of the last attempt.
    EXPECT_EQ(runtime.activeTransactions(), std::vector<CoordinationActive>{claim});

    const auto finished = runtime.finish({"cap.a", "txn.one"});
    expectCoordinationReceipt(finished, "finish", "finished_process_local_no_effect");
    EXPECT_FALSE(finished.activeTransaction.has_value());
    EXPECT_TRUE(runtime.activeTransactions().empty());

    // Finishing frees the capability completely, so a different transaction id and kind can now
    // claim it.
    const auto next = runtime.begin(coordinationBegin("cap.a", "txn.two", CoordinationKind::improvement));
    EXPECT_EQ(next.activeTransaction->transactionID, "txn.two");
    // Abort releases the claim just as finish does; the two receipts differ in their action and
    // outcome texts.
    const auto aborted = runtime.abort({"cap.a", "txn.two"});
    expectCoordinationReceipt(aborted, "abort", "aborted_process_local_no_effect");
    EXPECT_FALSE(aborted.activeTransaction.has_value());
    EXPECT_TRUE(runtime.activeTransactions().empty());
}

// The claims are begun as cap.b, then cap.a, so a listing in order of arrival would fail the index
// checks below.
TEST(CapabilityTransactionCoordination, ListsClaimsByCapabilityAndKeepsValuesApart) {
    CoordinationRuntime runtime;
    (void)runtime.begin(coordinationBegin("cap.b", "txn.b"));
    (void)runtime.begin(coordinationBegin("cap.a", "txn.a", CoordinationKind::improvement, 1));
    const auto active = runtime.activeTransactions();
    ASSERT_EQ(active.size(), 2u);
    // The extra parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(active[0], (CoordinationActive{"cap.a", "txn.a", CoordinationKind::improvement, 1}));
    EXPECT_EQ(active[1], (CoordinationActive{"cap.b", "txn.b", CoordinationKind::update, 3}));

    // A second value holds claims of its own.
    CoordinationRuntime fresh;
    EXPECT_TRUE(fresh.activeTransactions().empty());
    // The first runtime still holds cap.a under txn.a, so state shared between values would make
    // this begin fail as busy.
    EXPECT_NO_THROW((void)fresh.begin(coordinationBegin("cap.a", "txn.other")));
}

// Tries the three flag combinations that must be refused, then the one that is accepted, both
// flags true.
TEST(CapabilityTransactionCoordination, RetirementNeedsAdmissionBlockedAndDrained) {
    CoordinationRuntime runtime;
    for (const auto& [blocked, drained] :
         std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {false, true}}) {
        auto request = coordinationBegin("cap.r", "txn.retire", CoordinationKind::retirement);
        request.admissionBlocked = blocked;
        request.drained = drained;
        EXPECT_THROW_CASE((void)runtime.begin(request), CoordinationErr::retirementPreconditionRequired);
    }
    // A refused begin must not reserve cap.r, or the valid retirement that follows would find it
    // busy.
    EXPECT_TRUE(runtime.activeTransactions().empty());

    auto ready = coordinationBegin("cap.r", "txn.retire", CoordinationKind::retirement);
    ready.admissionBlocked = true;
    ready.drained = true;
    EXPECT_EQ(runtime.begin(ready).activeTransaction->kind, CoordinationKind::retirement);

    // Other kinds ignore both flags.
    for (const CoordinationKind kind : {CoordinationKind::update, CoordinationKind::improvement}) {
        // A new runtime for each kind, since both claim cap.u and the second would otherwise be
        // refused as busy.
        CoordinationRuntime other;
        EXPECT_NO_THROW((void)other.begin(coordinationBegin("cap.u", "txn.u", kind)));
    }
}

TEST(CapabilityTransactionCoordination, MalformedRequestsAndMismatchesChangeNothing) {
    CoordinationRuntime runtime;
    (void)runtime.begin(coordinationBegin("cap.a", "txn.one"));
    // Snapshot of the one valid claim, compared again after the run of failing calls.
    const auto before = runtime.activeTransactions();

    // Each request breaks one rule: revision 0, revision -1, a capability id starting with a
    // digit, a two-character transaction id, a slash, an upper-case letter. Revision 1 is accepted
    // in the listing test, so 1 is the lowest valid value.
    for (const auto& request :
         {coordinationBegin("cap.z", "txn.z", CoordinationKind::update, 0),
          coordinationBegin("cap.z", "txn.z", CoordinationKind::update, -1), coordinationBegin("1ab", "txn.z"),
          coordinationBegin("cap.z", "tx"), coordinationBegin("cap/z", "txn.z"), coordinationBegin("cap.z", "Txn.z")}) {
        EXPECT_THROW_CASE((void)runtime.begin(request), CoordinationErr::invalidRequest);
    }
    // The id checks come before the busy check.
    EXPECT_THROW_CASE((void)runtime.begin(coordinationBegin("cap.a", "TXN")), CoordinationErr::invalidRequest);

    // Here cap.a is held, but by txn.one. On the next line txn.one exists, but cap.b has no claim.
    // Both cases give the same error, so a caller cannot tell them apart.
    EXPECT_THROW_CASE((void)runtime.abort({"cap.a", "txn.two"}), CoordinationErr::transactionMismatch);
    EXPECT_THROW_CASE((void)runtime.finish({"cap.b", "txn.one"}), CoordinationErr::transactionMismatch);
    // An id of one character matches no claim either, yet the error is invalidRequest: the format
    // is checked before the claim is looked up.
    EXPECT_THROW_CASE((void)runtime.finish({"cap.a", "t"}), CoordinationErr::invalidRequest);
    EXPECT_THROW_CASE((void)runtime.abort({"Cap.a", "txn.one"}), CoordinationErr::invalidRequest);
    EXPECT_EQ(runtime.activeTransactions(), before);

    (void)runtime.finish({"cap.a", "txn.one"});
    // Release is not idempotent. Once the claim is gone, a second finish or a late abort is
    // reported as a mismatch.
    EXPECT_THROW_CASE((void)runtime.finish({"cap.a", "txn.one"}), CoordinationErr::transactionMismatch);
    EXPECT_THROW_CASE((void)runtime.abort({"cap.a", "txn.one"}), CoordinationErr::transactionMismatch);
    EXPECT_TRUE(runtime.activeTransactions().empty());
}

TEST(CapabilityTransactionCoordination, ActiveClaimJSONForm) {
    const CoordinationActive claim{"cap.a", "txn.one", CoordinationKind::retirement, 4};
    const nlohmann::json json = claim.toJSON();
    EXPECT_EQ(json,
              nlohmann::json(
                  {{"capabilityID", "cap.a"}, {"transactionID", "txn.one"}, {"kind", "retirement"}, {"revision", 4}}));
    // Decoding must restore an equal claim, so a field added to the struct needs handling in both
    // directions.
    EXPECT_EQ(CoordinationActive::fromJSON(json), claim);
    for (const CoordinationKind kind :
         {CoordinationKind::improvement, CoordinationKind::update, CoordinationKind::retirement}) {
        // fromRawValue returns an optional, so an unrecognised text would compare unequal here.
        EXPECT_EQ(fromRawValue<CoordinationKind>(rawValue(kind)), kind);
    }
    EXPECT_EQ(rawValue(CoordinationKind::improvement), "improvement");
    EXPECT_EQ(rawValue(CoordinationKind::update), "update");
    EXPECT_FALSE(fromRawValue<CoordinationKind>("Update").has_value());

    // Nothing beyond the four keys and their types is checked.
    const auto loose = CoordinationActive::fromJSON(
        {{"capabilityID", "X"}, {"transactionID", ""}, {"kind", "update"}, {"revision", 0}});
    // Begin would refuse this capability id and revision 0 as invalid, so a decoded claim has not
    // passed the request checks.
    EXPECT_EQ(loose.capabilityID, "X");
    EXPECT_EQ(loose.revision, 0);

    for (const char* key : {"capabilityID", "transactionID", "kind", "revision"}) {
        // Works on a copy, so just one key is absent per pass and the error can be traced to it.
        nlohmann::json missing = json;
        missing.erase(key);
        EXPECT_THROW_CASE((void)CoordinationActive::fromJSON(missing), JSONDecodingError::keyNotFound);
    }
    nlohmann::json unknownKind = json;
    // The key is present with a string value, but the text names no kind; that is reported as
    // corrupted data, not as a missing key.
    unknownKind["kind"] = "install";
    EXPECT_THROW_CASE((void)CoordinationActive::fromJSON(unknownKind), JSONDecodingError::dataCorrupted);
}

} // namespace
} // namespace tavrix
