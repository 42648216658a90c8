/*
 * Classifies candidates in two independent passes and merges the results into one receipt. The
 * local list is searched for a usable owner record, while the external list is checked for
 * verification and then for agreement on grade. Either pass can hold the query, so a found owner
 * does not by itself release it.
 */
#include "runtime/ports/NativeKnowledgeSourceRoutingRuntime.hpp"

#include "runtime/foundation/Sha256.hpp"
#include "runtime/ports/NativeProductPort.hpp"

#include <algorithm>
#include <set>

namespace tavrix::NativeKnowledgeSourceRoutingRuntime {

nlohmann::json route(const std::string& queryDigest, const std::vector<Candidate>& localCandidates,
                     const std::vector<Candidate>& externalCandidates) {
    if (!isSha256Hex(queryDigest)) fail(Error::invalid);

    // List order decides between several qualifying records: the first wins. The owner's presence
    // is tested before it is dereferenced, so a record without an owner is passed over.
    const auto selected = std::find_if(localCandidates.begin(), localCandidates.end(), [](const Candidate& candidate) {
        return candidate.role == "canonical_owner_record" && candidate.owner && !candidate.owner->empty() &&
               candidate.verificationStatus == "verified";
    });
    const bool routed = selected != localCandidates.end();

    // An empty list counts as verified, so a query without external candidates raises no conflict.
    const bool externalsVerified =
        std::all_of(externalCandidates.begin(), externalCandidates.end(),
                    [](const Candidate& candidate) { return candidate.verificationStatus == "verified"; });
    bool conflict = !externalsVerified;
    // Grades are compared only once all externals are verified; otherwise the conflict already
    // stands. Grades A, A leave one entry in the set and agree, while A, B leave two and conflict.
    if (externalsVerified) {
        std::set<std::string> grades;
        for (const auto& candidate : externalCandidates)
            grades.insert(candidate.sourceGrade);
        conflict = grades.size() > 1;
    }
    const bool clarification = !routed || conflict;

    // "route" reflects the local search alone, so it can read "canonical_owner" while the status
    // is held because of an external conflict. The owner is dereferenced only when routed, since
    // the iterator is otherwise the end of the list.
    return {{"schema", "tavrix.knowledge_source_routing.v1"},
            {"status", clarification ? "held_for_human_owner_review" : "route_candidate"},
            {"query_digest", queryDigest},
            {"route", routed ? "canonical_owner" : "clarification_required"},
            {"selected_owner", routed ? nlohmann::json(*selected->owner) : nlohmann::json(nullptr)},
            {"external_source_grade",
             externalCandidates.empty() ? std::string("not_observed") : externalCandidates.front().sourceGrade},
            {"external_conflict_observed", conflict},
            {"clarification_required", clarification},
            {"promotion", clarification ? "hold" : "not_requested"},
            {"verification_status", externalsVerified ? "verified" : "unverified"},
            {"human_owner_review_required", clarification},
            {"external_tools_called", 0},
            {"ledger_writes", 0},
            {"knowledge_stored", false},
            {"claim_boundary", "Classifies only supplied candidates; it does not collect externally, write a ledger, "
                               "store knowledge, or promote a source."}};
}

} // namespace tavrix::NativeKnowledgeSourceRoutingRuntime
