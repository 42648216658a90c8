/*
 * Checks caller-supplied relations, tasks, quarantine words and correlation rows, and answers with
 * a status or a finding. The three projections validate their input first, throw on a refusal and
 * otherwise build their result through the shared receipt helper. The correlation check reports
 * bad rows as a return value instead. Identifiers pass through the same handle test in all of
 * these, and the cycle search runs only once every relation has passed its checks.
 */
#include "runtime/ports/NativeResidualOperationsAuditRuntime.hpp"

#include "runtime/foundation/Unicode.hpp"

#include <map>
#include <set>
#include <utility>

namespace tavrix {

namespace {

constexpr std::size_t maximumHandleCharacters = 128;

// Tests scalars for their kind and graphemes for the length. Combining marks are in category M, so
// a letter followed by a separate U+0301 accent is refused while the precomposed letter passes.
bool isHandle(std::string_view text) {
    const auto scalars = unicode::decode(text);
    if (!scalars || scalars->empty()) {
        return false;
    }
    for (const char32_t scalar : *scalars) {
        const std::string_view category = unicode::generalCategory(scalar);
        const bool letterOrNumber = !category.empty() && (category.front() == 'L' || category.front() == 'N');
        if (!letterOrNumber && scalar != U'.' && scalar != U'_' && scalar != U'-' && scalar != U':' && scalar != U'@') {
            return false;
        }
    }
    // The limit counts graphemes, not bytes: 128 precomposed Hangul syllables take 384 bytes in
    // UTF-8 and still fit.
    const auto characters = unicode::graphemeCount(text);
    return characters && *characters <= maximumHandleCharacters;
}

bool isVerified(const NativeResidualVerifiedReference& reference) {
    return isHandle(reference.id) && reference.revision >= 1 && reference.verified;
}

// The values are positional, so they must follow the field order of the struct. The three effect
// flags are fixed to false here, which keeps a projection from reporting an effect.
NativeResidualOperationsAuditReceipt receipt(std::string status, std::vector<std::string> handles = {}) {
    return NativeResidualOperationsAuditReceipt{std::move(status), std::move(handles), false, false, false};
}

// Depth-first search with a visiting and a visited set, successors in edge order; iterative, so a
// long chain of relations cannot exhaust the stack.
bool hasCycle(const std::vector<NativeResidualRelation>& relations) {
    // Nodes are told apart by id alone; two references with the same id and different revisions
    // are one node.
    std::map<std::string, std::vector<std::string>> successors;
    for (const NativeResidualRelation& relation : relations) {
        successors[relation.source.id].push_back(relation.target.id);
        // Gives a node without outgoing edges an empty list, so that the lookup with at() below
        // finds every node.
        successors.try_emplace(relation.target.id);
    }
    // visiting holds the nodes on the current path, visited those fully explored. Only meeting a
    // visiting node closes a cycle: a->b, b->a returns true at the second edge, while a->b, a->c,
    // b->d, c->d meets d twice without one.
    std::set<std::string> visiting;
    std::set<std::string> visited;
    for (const auto& [start, ignored] : successors) {
        if (visited.contains(start)) {
            continue;
        }
        // Each frame: a node and the index of its next successor.
        std::vector<std::pair<const std::string*, std::size_t>> stack{{&start, 0}};
        visiting.insert(start);
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            const std::vector<std::string>& edges = successors.at(*node);
            if (next == edges.size()) {
                visiting.erase(*node);
                visited.insert(*node);
                stack.pop_back();
                continue;
            }
            // The index advances before the push below, because emplace_back may reallocate the
            // stack and leave node and next dangling. The frame then resumes at its following
            // edge.
            const std::string& successor = edges[next++];
            if (visiting.contains(successor)) {
                return true;
            }
            if (!visited.contains(successor)) {
                visiting.insert(successor);
                // Points at the map's own key, which stays in place because the map is not changed
                // during the search.
                stack.emplace_back(&successors.find(successor)->first, 0);
            }
        }
    }
    return false;
}

} // namespace

std::string_view rawValue(NativeResidualCorrelationIntegrity value) noexcept {
    switch (value) {
    case NativeResidualCorrelationIntegrity::valid:
        return "valid";
    case NativeResidualCorrelationIntegrity::duplicate:
        return "duplicate";
    case NativeResidualCorrelationIntegrity::corrupt:
        return "corrupt";
    case NativeResidualCorrelationIntegrity::orphan:
        return "orphan";
    }
    // Reached only for a value outside the enumerators.
    return {};
}

std::optional<NativeResidualCorrelationIntegrity> correlationIntegrity(std::string_view raw) noexcept {
    // Searches through rawValue, so the spellings live in one place. A new enumerator must be
    // added to this list too, or its string is not recognized.
    for (const auto value : {NativeResidualCorrelationIntegrity::valid, NativeResidualCorrelationIntegrity::duplicate,
                             NativeResidualCorrelationIntegrity::corrupt, NativeResidualCorrelationIntegrity::orphan}) {
        if (rawValue(value) == raw) {
            return value;
        }
    }
    return std::nullopt;
}

NativeResidualOperationsAuditReceipt
NativeResidualOperationsAuditRuntime::projectRelations(const std::vector<NativeResidualRelation>& relations) const {
    for (const NativeResidualRelation& relation : relations) {
        if (!isVerified(relation.source) || !isVerified(relation.target) || !relation.permissionCompatible) {
            fail(NativeResidualOperationsAuditError::unverifiedReference);
        }
    }
    if (hasCycle(relations)) {
        fail(NativeResidualOperationsAuditError::dependencyCycle);
    }
    return receipt("relations_projected_verified_refs_only");
}

NativeResidualOperationsAuditReceipt
NativeResidualOperationsAuditRuntime::projectDrain(bool admissionBlocked,
                                                   const std::vector<NativeResidualTaskProjection>& tasks) const {
    if (!admissionBlocked) {
        fail(NativeResidualOperationsAuditError::admissionNotBlocked);
    }
    std::vector<std::string> remaining;
    for (const NativeResidualTaskProjection& task : tasks) {
        // Checked before the terminal flag, so a bad handle refuses the whole drain even on a
        // finished task.
        if (!isHandle(task.taskID)) {
            fail(NativeResidualOperationsAuditError::invalidTask);
        }
        if (!task.terminal) {
            remaining.push_back("task:" + task.taskID);
        }
    }
    return receipt("drain_projected_no_effect", std::move(remaining));
}

NativeResidualOperationsAuditReceipt NativeResidualOperationsAuditRuntime::projectQuarantine(std::string_view operation,
                                                                                             bool reverified) const {
    if (operation == "quarantine") {
        return receipt("quarantined");
    }
    // A failed revalidation is a normal status here; it does not throw.
    if (operation == "revalidate") {
        return receipt(reverified ? "revalidated_quarantine_ready" : "revalidation_failed_quarantine_preserved");
    }
    if (operation == "release" && reverified) {
        return receipt("released_inactive");
    }
    fail(NativeResidualOperationsAuditError::releaseRequiresRevalidation);
}

NativeResidualCorrelationIntegrity NativeResidualOperationsAuditRuntime::correlationIntegrity(
    const std::vector<NativeResidualCorrelationRow>& rows) const {
    using enum NativeResidualCorrelationIntegrity;
    std::set<std::string> events;
    std::set<std::string> invocations;
    std::set<std::string> runs;
    std::int64_t last = 0;
    for (const NativeResidualCorrelationRow& row : rows) {
        // Shape comes before uniqueness: a row with a bad handle is corrupt even if it also
        // repeats an earlier identifier.
        if (!isHandle(row.eventID) || !isHandle(row.invocationID) || !isHandle(row.runID) || row.sequence < 1) {
            return corrupt;
        }
        // Each kind of identifier has its own set, so an event and a run may share the same text.
        if (!events.insert(row.eventID).second || !invocations.insert(row.invocationID).second ||
            !runs.insert(row.runID).second) {
            return duplicate;
        }
        // Sequences must rise but may have gaps: terminal rows 1 and 5 are valid. As last starts
        // at 0 and a sequence is at least 1, the first row cannot fail on order.
        if (row.sequence > last && row.terminal) {
            last = row.sequence;
            continue;
        }
        // A row out of order is corrupt, terminal or not: 3 followed by 2. A row in order that is
        // not terminal is an orphan: 1, then a non-terminal 2.
        return row.sequence > last ? orphan : corrupt;
    }
    return valid;
}

} // namespace tavrix
