/*
 * Answers an operator's control action on an agent's route with a receipt, after checking the
 * request, and carries nothing out. The action then selects a fixed status and resulting state,
 * which are copied into the receipt with the request's task and route version. One table ties each
 * action to its text in both directions, and the receipt can be written to JSON, read back and
 * compared. There is no shared mutable state, so calls need no particular order.
 */
#include "runtime/verification/NativeAgentOperatingControlRuntime.hpp"

#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <algorithm>
#include <utility>

namespace tavrix {

namespace {

using enum NativeAgentOperatingControlOperation;

// Both rawValue and fromRawValue scan this table, so the two directions cannot disagree. A new
// action needs a row here, a larger array size and a case in projection. A size raised without a
// row would leave a default entry that maps empty text to routeOverlay.
constexpr std::array<std::pair<NativeAgentOperatingControlOperation, std::string_view>, 6>
    kAgentOperatingControlOperations{{
        {routeOverlay, "route_overlay"},
        {relationOverlay, "relation_overlay"},
        {drain, "drain"},
        {cancel, "cancel"},
        {quarantine, "quarantine"},
        {revalidate, "revalidate"},
    }};

constexpr std::size_t maximumIdentityCharacters = 128;

// Not empty, at most 128 user-perceived characters, each a letter or number by its first scalar
// or one of "._-:".
bool valid(std::string_view identity) {
    // Without this test an empty identity would pass, because all_of over no elements is true.
    if (identity.empty()) return false;
    // One lead scalar stands for each user-perceived character, so the limit counts characters and
    // not bytes: an "e" followed by a combining accent counts once.
    const auto leads = unicode::graphemeLeadScalars(identity);
    if (!leads || leads->size() > maximumIdentityCharacters) return false;
    return std::all_of(leads->begin(), leads->end(), [](char32_t scalar) {
        return scalar == U'.' || scalar == U'_' || scalar == U'-' || scalar == U':' ||
               unicode::isLetterOrNumber(scalar);
    });
}

void require(bool holds, NativeAgentOperatingControlError error) {
    if (!holds) fail(error);
}

struct Projection {
    std::string_view status;
    std::string_view stateAfter;
};

// The passed flag matters for revalidate alone. The views point at string literals, so they stay
// valid after the return.
Projection projection(NativeAgentOperatingControlOperation operation, bool revalidationPassed) {
    switch (operation) {
    case routeOverlay:
        return {"route_overlay_applied", "route_versioned"};
    case relationOverlay:
        return {"relation_overlay_applied", "relations_versioned"};
    case drain:
        return {"drain_projected_no_effect", "paused"};
    case cancel:
        return {"cancel_requested_projected_no_effect", "cancel_requested"};
    case quarantine:
        return {"quarantined", "quarantined"};
    case revalidate:
        // A failed revalidation ends in the same state as quarantine itself, while a passed one
        // ends in "inactive".
        return revalidationPassed ? Projection{"revalidated_inactive", "inactive"}
                                  : Projection{"revalidation_failed_quarantine_preserved", "quarantined"};
    }
    // Reached only by a value outside the named cases, which gives empty status and state.
    return {};
}

} // namespace

std::string_view rawValue(NativeAgentOperatingControlOperation value) {
    for (const auto& [operation, raw] : kAgentOperatingControlOperations) {
        if (operation == value) return raw;
    }
    return {};
}

template <>
std::optional<NativeAgentOperatingControlOperation> fromRawValue(std::string_view raw) {
    for (const auto& [operation, text] : kAgentOperatingControlOperations) {
        if (text == raw) return operation;
    }
    return std::nullopt;
}

// Direction counts: a relation from A to B is not equal to one from B to A.
bool operator==(const NativeAgentOperatingRelation& a, const NativeAgentOperatingRelation& b) {
    return unicode::canonicallyEqual(a.source, b.source) && unicode::canonicallyEqual(a.target, b.target) &&
           a.permissionCompatible == b.permissionCompatible;
}

nlohmann::json NativeAgentOperatingControlReceipt::json() const {
    return {{"schema", std::string(schema)},
            {"operation", operation},
            {"status", status},
            {"stateAfter", stateAfter},
            {"canonicalTaskID", canonicalTaskID},
            {"routeVersion", routeVersion},
            {"dependencyGate", dependencyGate},
            {"processEffect", processEffect},
            {"processCancelled", processCancelled},
            {"externalEffect", externalEffect},
            {"sidecarRemovable", sidecarRemovable}};
}

// A receipt read back may hold what apply never produces, such as route version 0. A document with
// "processEffect" true is written out again with false.
NativeAgentOperatingControlReceipt NativeAgentOperatingControlReceipt::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSONDecoding::object(value);
    NativeAgentOperatingControlReceipt receipt;
    receipt.operation = JSONDecoding::requiredString(object, "operation");
    receipt.status = JSONDecoding::requiredString(object, "status");
    receipt.stateAfter = JSONDecoding::requiredString(object, "stateAfter");
    receipt.canonicalTaskID = JSONDecoding::requiredString(object, "canonicalTaskID");
    receipt.routeVersion = JSONDecoding::requiredInt64(object, "routeVersion");
    receipt.dependencyGate = JSONDecoding::requiredString(object, "dependencyGate");
    return receipt;
}

bool operator==(const NativeAgentOperatingControlReceipt& a, const NativeAgentOperatingControlReceipt& b) {
    return unicode::canonicallyEqual(a.operation, b.operation) && unicode::canonicallyEqual(a.status, b.status) &&
           unicode::canonicallyEqual(a.stateAfter, b.stateAfter) &&
           unicode::canonicallyEqual(a.canonicalTaskID, b.canonicalTaskID) && a.routeVersion == b.routeVersion &&
           unicode::canonicallyEqual(a.dependencyGate, b.dependencyGate);
}

NativeAgentOperatingControlReceipt
NativeAgentOperatingControlRuntime::apply(NativeAgentOperatingControlOperation operation,
                                          const NativeAgentOperatingControlRequest& request) const {
    using enum NativeAgentOperatingControlError;
    require(valid(request.agentID), invalidIdentity);
    require(valid(request.canonicalTaskID), invalidIdentity);
    require(request.routeVersion >= 1, invalidIdentity);
    if (operation == relationOverlay) {
        for (const NativeAgentOperatingRelation& relation : request.relations) {
            require(valid(relation.source) && valid(relation.target) && relation.permissionCompatible,
                    permissionIncompatible);
        }
        // Only a relation onto itself or two relations pointing at each other count; longer loops
        // are not looked for.
        for (const NativeAgentOperatingRelation& r : request.relations) {
            // The inner loop also meets r itself, which is how A to A is caught. With A to B and B
            // to A, r as the first and s as the second match crosswise and fail.
            for (const NativeAgentOperatingRelation& s : request.relations) {
                require(
                    !(unicode::canonicallyEqual(r.source, s.target) && unicode::canonicallyEqual(r.target, s.source)),
                    dependencyCycle);
            }
        }
    }
    const Projection projected = projection(operation, request.revalidationPassed);
    NativeAgentOperatingControlReceipt receipt;
    receipt.operation = std::string(rawValue(operation));
    receipt.status = std::string(projected.status);
    receipt.stateAfter = std::string(projected.stateAfter);
    receipt.canonicalTaskID = request.canonicalTaskID;
    receipt.routeVersion = request.routeVersion;
    // Fixed text: an overlay whose relations fail the checks above never gets this far.
    receipt.dependencyGate = "pass";
    return receipt;
}

} // namespace tavrix
