#pragma once
// The owner route port: which registered owner of a project holds a requested capability.
// The caller hands over a snapshot of the owner catalog; the whole snapshot is validated, the
// active owners of the project that declare the capability are matched, and the receipt names
// one route candidate or asks for an owner's review (no match, or more than one: ties are
// never broken). The receipt carries the SHA-256 of the normalised catalog (capabilities
// sorted, catalog order kept), so a later step can prove which catalog the answer came from.
//
// Receipt, 16 keys: "schema" "tavrix.owner_route_port.v1", "status" ("route_candidate" or
// "needs_owner_review"), "request_id", "request_digest", "project_id", "requested_capability",
// "selected_owner" (or null), "selection_reason", "catalog_snapshot_sha256",
// "matched_owner_ids" (sorted), "human_owner_review_required", "authority" "none",
// "planning_started" and "execution_started" false, "catalog_read_only" true,
// "external_tools_called" 0.
// Every refusal is the one case `invalid`. Pure; safe on any thread.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeOwnerRoutePortError, invalid)
// Reading an owner's JSON form: a key missing or of the wrong type.
TAVRIX_ERROR_CASES(NativeOwnerDecodingError, malformedOwner)

namespace NativeOwnerRoutePortRuntime {
using Error = NativeOwnerRoutePortError;

// One catalog entry. Its JSON form holds exactly "owner_id", "project_id", "capabilities" and
// "status"; reading needs all four with their types and ignores other keys. The port, not the
// reader, enforces the identifier and status rules.
struct Owner {
    std::string ownerID;
    std::string projectID;
    std::vector<std::string> capabilities;
    std::string status;
};

void to_json(nlohmann::json& out, const Owner& owner);
// Throws Error<NativeOwnerDecodingError>::malformedOwner.
void from_json(const nlohmann::json& in, Owner& owner);

// Throws Error<NativeOwnerRoutePortError>::invalid.
[[nodiscard]] nlohmann::json route(const std::string& requestID, const std::string& requestDigest,
                                   const std::string& projectID, const std::string& requestedCapability,
                                   const std::vector<Owner>& ownerCatalog);
} // namespace NativeOwnerRoutePortRuntime

} // namespace tavrix
