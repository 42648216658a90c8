#pragma once
// Source routing for one knowledge query: among the candidates the caller hands over, is
// there a verified canonical owner record that names an owner, and do the external candidates
// that came with it agree? The answer is a 15-key receipt ("tavrix.knowledge_source_routing.v1")
// that only classifies: no external collection, no ledger write, no knowledge stored, no
// promotion ("external_tools_called" and "ledger_writes" are the integer 0).
// Only a query digest that is not 64 lower-case hex digits is refused; empty lists and unknown
// roles, grades and statuses are classified. Pure; safe on any thread.

#include "runtime/foundation/Error.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeKnowledgeSourceRoutingError, invalid)

namespace NativeKnowledgeSourceRoutingRuntime {
using Error = NativeKnowledgeSourceRoutingError;

struct Candidate {
    std::string identifier; // the caller's label, not interpreted
    std::optional<std::string> owner;
    std::string sourceGrade;
    std::string verificationStatus; // "verified" counts as verified, anything else not
    std::string role;               // "canonical_owner_record" marks a local owner record

    friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The first local "canonical_owner_record" that is "verified" and names a non-empty owner is
// the route; an unverified external, or verified externals of more than one grade, is a
// conflict; no route or a conflict holds the query for a human owner's review.
// Throws Error<NativeKnowledgeSourceRoutingError>::invalid for a malformed digest.
[[nodiscard]] nlohmann::json route(const std::string& queryDigest, const std::vector<Candidate>& localCandidates,
                                   const std::vector<Candidate>& externalCandidates);

} // namespace NativeKnowledgeSourceRoutingRuntime
} // namespace tavrix
