// Compiled alone, not in a unity batch: its file-local names clash with other runtime sources.
#include "runtime/capability/NativeCapabilityTransactionCoordinationRuntime.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <utility>

namespace tavrix {

namespace {

using json = nlohmann::json;
namespace D = JSONDecoding;
using Err = NativeCapabilityTransactionCoordinationError;
using Kind = NativeCapabilityTransactionKind;

constexpr std::string_view identifierPattern = "^[a-z][a-z0-9._:-]{2,127}$";

bool isIdentifier(std::string_view text) { return matchesAnchored(identifierPattern, text); }

Kind decodeKind(std::string_view raw) {
    const std::optional<Kind> kind = fromRawValue<Kind>(raw);
    if (!kind) D::corrupted("kind", "unknown transaction kind");
    return *kind;
}

} // namespace

std::string_view rawValue(NativeCapabilityTransactionKind kind) {
    switch (kind) {
    case Kind::improvement:
        return "improvement";
    case Kind::update:
        return "update";
    case Kind::retirement:
        return "retirement";
    }
    return "improvement";
}

template <>
std::optional<NativeCapabilityTransactionKind> fromRawValue(std::string_view raw) {
    for (const Kind kind : {Kind::improvement, Kind::update, Kind::retirement}) {
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

json NativeCapabilityTransactionActive::toJSON() const {
    return json{{"capabilityID", capabilityID},
                {"transactionID", transactionID},
                {"kind", std::string(rawValue(kind))},
                {"revision", revision}};
}

NativeCapabilityTransactionActive NativeCapabilityTransactionActive::fromJSON(const json& value) {
    const json& object = D::object(value);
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
    for (const auto& [capabilityID, claim] : activeByCapability_)
        active.push_back(claim);
    return active;
}

NativeCapabilityTransactionCoordinationReceipt
NativeCapabilityTransactionCoordinationRuntime::begin(const NativeCapabilityTransactionBeginRequest& request) {
    if (!isIdentifier(request.capabilityID)) fail(Err::invalidRequest);
    if (!isIdentifier(request.transactionID)) fail(Err::invalidRequest);
    if (request.revision < 1) fail(Err::invalidRequest);
    if (activeByCapability_.contains(request.capabilityID)) fail(Err::capabilityBusy);
    if (request.kind == Kind::retirement && !(request.admissionBlocked && request.drained)) {
        fail(Err::retirementPreconditionRequired);
    }
    NativeCapabilityTransactionActive claim{request.capabilityID, request.transactionID, request.kind,
                                            request.revision};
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
    if (!isIdentifier(request.capabilityID) || !isIdentifier(request.transactionID)) fail(Err::invalidRequest);
    const auto held = activeByCapability_.find(request.capabilityID);
    if (held == activeByCapability_.end() || held->second.transactionID != request.transactionID) {
        fail(Err::transactionMismatch);
    }
    activeByCapability_.erase(held);
    NativeCapabilityTransactionCoordinationReceipt receipt;
    receipt.action = std::string(action);
    receipt.outcome = std::string(outcome);
    return receipt;
}

} // namespace tavrix
