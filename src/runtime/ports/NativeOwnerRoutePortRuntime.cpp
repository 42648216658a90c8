/*
 * Selects the owner of a capability from a catalog that is checked in full before any matching
 * starts, so one bad entry refuses the whole request even if it belongs to another project. Each
 * accepted entry is copied with its capabilities sorted, and both the matching and the catalog
 * digest work on those copies. The number of matches then decides the outcome. The JSON
 * conversions serve two ends: to_json() shapes the digest's input, and from_json() reads entries
 * with an error type of its own.
 */
#include "runtime/ports/NativeOwnerRoutePortRuntime.hpp"

#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/ports/NativeProductPort.hpp"

#include <algorithm>
#include <set>

namespace tavrix::NativeOwnerRoutePortRuntime {
namespace {

constexpr std::size_t maximumOwners = 64;

void require(bool condition) {
    if (!condition) fail(Error::invalid);
}

// The returned reference points into the JSON passed in and is valid only as long as that value
// lives unchanged.
const std::string& decodedString(const nlohmann::json& in, const char* key) {
    const auto* value = NativeProductPort::member(in, key);
    if (value == nullptr || !value->is_string()) fail(NativeOwnerDecodingError::malformedOwner);
    return value->get_ref<const std::string&>();
}

} // namespace

// nlohmann finds this by argument-dependent lookup when route() converts the catalog for its
// digest. Renaming or adding a key here changes the digest of every catalog.
void to_json(nlohmann::json& out, const Owner& owner) {
    out = {{"owner_id", owner.ownerID},
           {"project_id", owner.projectID},
           {"capabilities", owner.capabilities},
           {"status", owner.status}};
}

void from_json(const nlohmann::json& in, Owner& owner) {
    // Filled separately and moved over at the end, so the caller's owner is untouched if a field
    // is malformed.
    Owner read;
    read.ownerID = decodedString(in, "owner_id");
    read.projectID = decodedString(in, "project_id");
    const auto* capabilities = NativeProductPort::member(in, "capabilities");
    if (capabilities == nullptr || !capabilities->is_array()) fail(NativeOwnerDecodingError::malformedOwner);
    for (const auto& capability : *capabilities) {
        if (!capability.is_string()) fail(NativeOwnerDecodingError::malformedOwner);
        read.capabilities.push_back(capability.get<std::string>());
    }
    read.status = decodedString(in, "status");
    owner = std::move(read);
}

nlohmann::json route(const std::string& requestID, const std::string& requestDigest, const std::string& projectID,
                     const std::string& requestedCapability, const std::vector<Owner>& ownerCatalog) {
    // Identifiers have 1 to 128 characters: a letter or digit, then up to 127 more that may
    // include dot, underscore, colon and hyphen.
    require(matchesAnchored("^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$", requestID));
    require(isSha256Hex(requestDigest));
    require(matchesAnchored("^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$", projectID));
    require(matchesAnchored("^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$", requestedCapability));
    // An empty catalog is an invalid request, not a "no match" answer.
    require(!ownerCatalog.empty() && ownerCatalog.size() <= maximumOwners);

    std::vector<Owner> normalised;
    std::set<std::string, std::less<>> ownerIDs;
    for (const auto& owner : ownerCatalog) {
        require(matchesAnchored("^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$", owner.ownerID));
        require(matchesAnchored("^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$", owner.projectID));
        // insert() reports false for an ID already seen. IDs are unique across the whole catalog,
        // not per project.
        require(ownerIDs.insert(owner.ownerID).second);
        require(owner.status == "active" || owner.status == "inactive");
        require(!owner.capabilities.empty());
        // Sorting serves three later steps: equal names become neighbours for the duplicate test,
        // binary_search() gets the order it needs, and the digest ignores the order in which
        // capabilities were listed.
        auto sorted = owner.capabilities;
        std::sort(sorted.begin(), sorted.end());
        require(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end());
        require(std::all_of(owner.capabilities.begin(), owner.capabilities.end(), [](const std::string& capability) {
            return matchesAnchored("^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$", capability);
        }));
        normalised.push_back({owner.ownerID, owner.projectID, std::move(sorted), owner.status});
    }

    std::vector<std::string> matched;
    for (const auto& owner : normalised) {
        // Inactive owners stay in the catalog and its digest but cannot match.
        if (owner.projectID == projectID && owner.status == "active" &&
            std::binary_search(owner.capabilities.begin(), owner.capabilities.end(), requestedCapability)) {
            matched.push_back(owner.ownerID);
        }
    }
    std::sort(matched.begin(), matched.end());
    // Capabilities b, a and a, b give the same digest, but swapping two owners changes it because
    // catalog order is kept.
    const auto snapshotDigest = PlatformJSON::compactSortedSHA256(nlohmann::json(normalised));

    // Starts from the review outcome, and only exactly one match replaces it. Zero and two matches
    // thus differ in their reason but share the status and a null owner.
    nlohmann::json selected = nullptr;
    std::string status = "needs_owner_review";
    std::string reason = matched.empty() ? "no_active_capability_match" : "multiple_active_capability_matches";
    if (matched.size() == 1) {
        selected = matched.front();
        status = "route_candidate";
        reason = "single_active_capability_match";
    }
    return {{"schema", "tavrix.owner_route_port.v1"},
            {"status", status},
            {"request_id", requestID},
            {"request_digest", requestDigest},
            {"project_id", projectID},
            {"requested_capability", requestedCapability},
            {"selected_owner", selected},
            {"selection_reason", reason},
            {"catalog_snapshot_sha256", snapshotDigest},
            {"matched_owner_ids", matched},
            {"human_owner_review_required", matched.size() != 1},
            {"authority", "none"},
            {"planning_started", false},
            {"execution_started", false},
            {"catalog_read_only", true},
            {"external_tools_called", 0}};
}

} // namespace tavrix::NativeOwnerRoutePortRuntime
