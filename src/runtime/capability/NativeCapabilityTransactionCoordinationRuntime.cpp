/*
 * Implements the claim table, together with the text and JSON forms of a claim. Data enters
 * through begin, which tests the request's form, then the capability's existing claim, then the
 * retirement conditions, and touches the shared map only after the last test has passed. The two
 * ways out, finish and abort, share one private path that erases the entry, so they differ only in
 * the words of the receipt. A transaction must therefore begin before it can be finished or
 * aborted, and it can end once.
 */
#include "runtime/capability/NativeCapabilityTransactionCoordinationRuntime.hpp"

#include "runtime/foundation/Identifier.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <utility>

namespace tavrix {

namespace {

using JSON = nlohmann::json;
namespace D = JSONDecoding;
using CapabilityTransactionCoordinationErr = NativeCapabilityTransactionCoordinationError;
using CapabilityTransactionCoordinationKind = NativeCapabilityTransactionKind;

// Turns decoded text into a kind. The corrupted call has to leave by throwing, because
// dereferencing the empty optional after it would be undefined.
CapabilityTransactionCoordinationKind decodeKind(std::string_view raw) {
    const std::optional<CapabilityTransactionCoordinationKind> kind =
        fromRawValue<CapabilityTransactionCoordinationKind>(raw);
    if (!kind) D::corrupted("kind", "unknown transaction kind");
    return *kind;
}

} // namespace

std::string_view rawValue(NativeCapabilityTransactionKind kind) {
    switch (kind) {
    case CapabilityTransactionCoordinationKind::improvement:
        return "improvement";
    case CapabilityTransactionCoordinationKind::update:
        return "update";
    case CapabilityTransactionCoordinationKind::retirement:
        return "retirement";
    }
    // Reached only when the value is none of the three enumerators, such as an integer cast to the
    // enum; it keeps the function from running off its end.
    return "improvement";
}

// Tries each kind against rawValue, so the spellings live in one place. A new enumerator must also
// be added to this list, or its text would be written but not read back.
template <>
std::optional<NativeCapabilityTransactionKind> fromRawValue(std::string_view raw) {
    for (const CapabilityTransactionCoordinationKind kind :
         {CapabilityTransactionCoordinationKind::improvement, CapabilityTransactionCoordinationKind::update,
          CapabilityTransactionCoordinationKind::retirement}) {
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

JSON NativeCapabilityTransactionActive::toJSON() const {
    return JSON{{"capabilityID", capabilityID},
                {"transactionID", transactionID},
                {"kind", std::string(rawValue(kind))},
                {"revision", revision}};
}

// Braced initialisers run left to right, so with several bad keys the first in this order is the
// one reported. A revision of 0 decodes here although begin would refuse it.
NativeCapabilityTransactionActive NativeCapabilityTransactionActive::fromJSON(const JSON& value) {
    const JSON& object = D::object(value);
    return {.capabilityID = D::requiredString(object, "capabilityID"),
            .transactionID = D::requiredString(object, "transactionID"),
            .kind = decodeKind(D::requiredString(object, "kind")),
            .revision = D::requiredInt64(object, "revision")};
}

std::vector<NativeCapabilityTransactionActive>
NativeCapabilityTransactionCoordinationRuntime::activeTransactions() const {
    // The map is ordered by capability id in plain byte order.
    std::vector<NativeCapabilityTransactionActive> active;
    active.reserve(activeByCapability_.size());
    // Copies the claims, so the returned list does not change when a later begin or finish alters
    // the map.
    for (const auto& [capabilityID, claim] : activeByCapability_)
        active.push_back(claim);
    return active;
}

NativeCapabilityTransactionCoordinationReceipt
NativeCapabilityTransactionCoordinationRuntime::begin(const NativeCapabilityTransactionBeginRequest& request) {
    if (!isLowercaseIdentifier(request.capabilityID)) fail(CapabilityTransactionCoordinationErr::invalidRequest);
    if (!isLowercaseIdentifier(request.transactionID)) fail(CapabilityTransactionCoordinationErr::invalidRequest);
    if (request.revision < 1) fail(CapabilityTransactionCoordinationErr::invalidRequest);
    // Asks only whether a claim exists, not whose it is: repeating begin with the same transaction
    // id also ends in capabilityBusy.
    if (activeByCapability_.contains(request.capabilityID)) fail(CapabilityTransactionCoordinationErr::capabilityBusy);
    // Both flags matter for a retirement alone; an update with both false passes.
    if (request.kind == CapabilityTransactionCoordinationKind::retirement &&
        !(request.admissionBlocked && request.drained)) {
        fail(CapabilityTransactionCoordinationErr::retirementPreconditionRequired);
    }
    NativeCapabilityTransactionActive claim{request.capabilityID, request.transactionID, request.kind,
                                            request.revision};
    // The map receives a copy because the local claim is moved into the receipt below.
    activeByCapability_.emplace(request.capabilityID, claim);
    NativeCapabilityTransactionCoordinationReceipt receipt;
    receipt.action = "begin";
    receipt.outcome = "begun_process_local_no_effect";
    receipt.activeTransaction = std::move(claim);
    return receipt;
}

NativeCapabilityTransactionCoordinationReceipt
NativeCapabilityTransactionCoordinationRuntime::finish(const NativeCapabilityTransactionCompletionRequest& request) {
    return clear(request, "finish", "finished_process_local_no_effect");
}

NativeCapabilityTransactionCoordinationReceipt
NativeCapabilityTransactionCoordinationRuntime::abort(const NativeCapabilityTransactionCompletionRequest& request) {
    return clear(request, "abort", "aborted_process_local_no_effect");
}

NativeCapabilityTransactionCoordinationReceipt
NativeCapabilityTransactionCoordinationRuntime::clear(const NativeCapabilityTransactionCompletionRequest& request,
                                                      std::string_view action, std::string_view outcome) {
    // Kind and revision are not part of a completion; the two ids are enough to release a claim.
    if (!isLowercaseIdentifier(request.capabilityID) || !isLowercaseIdentifier(request.transactionID))
        fail(CapabilityTransactionCoordinationErr::invalidRequest);
    const auto held = activeByCapability_.find(request.capabilityID);
    // The end test must come first, since held may be dereferenced only when an entry was found.
    if (held == activeByCapability_.end() || held->second.transactionID != request.transactionID) {
        fail(CapabilityTransactionCoordinationErr::transactionMismatch);
    }
    // Once erased, a second finish or abort with the same ids ends in transactionMismatch, and the
    // capability is free for a new begin.
    activeByCapability_.erase(held);
    NativeCapabilityTransactionCoordinationReceipt receipt;
    receipt.action = std::string(action);
    receipt.outcome = std::string(outcome);
    return receipt;
}

} // namespace tavrix
