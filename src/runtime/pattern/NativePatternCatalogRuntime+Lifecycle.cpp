// Simulation, candidates, feedback, decisions and export: the operations on the lifecycle state
// file.
#include "runtime/foundation/GraphemePrefix.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/pattern/NativePatternCatalogFiles.hpp"
#include "runtime/pattern/NativePatternCatalogRuntime.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

namespace tavrix {

namespace {

namespace Files = PatternCatalogFiles;
using Case = NativePatternCatalogError;
using PatternCatalogLifecycleFailure = NativePatternCatalogFailure;

// Counted in grapheme clusters rather than bytes, so the cut never splits a character. It limits
// only the stored summary: the candidate id hashes the whole context, so two contexts that first
// differ at character 200 share a summary but remain two candidates.
constexpr std::size_t kSummaryCharacters = 180;
constexpr std::int64_t kLargestCount = std::numeric_limits<std::int64_t>::max();

// prefix + the first 12 hex digits of SHA-256 over the parts joined by "|".
std::string catalogID(std::string_view prefix, std::initializer_list<std::string_view> parts) {
    std::string text;
    // A flag rather than a test for empty text, because an empty first part must still be followed
    // by its separator: {"", "b"} becomes "|b", and {"t", "c", ""} becomes "t|c|".
    bool first = true;
    for (std::string_view part : parts) {
        if (!first) text += '|';
        text += part;
        first = false;
    }
    // The stored ids are compared with freshly computed ones to recognise repeats. Changing the
    // separator, the order of the parts or the digest length would make every earlier record look
    // new.
    return std::string(prefix) + sha256Hex(text).substr(0, 12);
}

// The placeholder is used for the id as well as for display, so "" and "  " lead to the same
// candidate. Trimming takes off spaces and tabs only; a context made of a line break counts as
// given.
std::string normalisedContext(const std::string& localContext) {
    std::string context = Files::trimmed(localContext);
    return context.empty() ? std::string("local context not provided") : context;
}

// The first template whose id equals the trimmed id; templateNotFound carries the id as passed.
const NativePatternTemplateEntry& findTemplate(const NativePatternTemplateStore& store, const std::string& templateID) {
    const std::string wanted = Files::trimmed(templateID);
    const auto found =
        std::find_if(store.entries.begin(), store.entries.end(),
                     [&](const NativePatternTemplateEntry& entry) { return entry.template_id == wanted; });
    if (found == store.entries.end()) throw PatternCatalogLifecycleFailure(Case::templateNotFound, templateID);
    // The reference points into the caller's store, so the store has to be a named object that
    // outlives every use of the entry.
    return *found;
}

// The first candidate whose id equals the trimmed id; candidateNotFound carries the id as passed.
NativePatternCandidate& findCandidate(NativePatternLifecycleState& state, const std::string& candidateID) {
    const std::string wanted = Files::trimmed(candidateID);
    const auto found =
        std::find_if(state.candidates.begin(), state.candidates.end(),
                     [&](const NativePatternCandidate& candidate) { return candidate.candidate_id == wanted; });
    if (found == state.candidates.end()) throw PatternCatalogLifecycleFailure(Case::candidateNotFound, candidateID);
    // Changes made through this reference reach the disk only when the caller writes the same
    // state back. Growing the candidates list while holding it could leave it dangling;
    // recordFeedback and decide append to the feedback and decision lists instead.
    return *found;
}

// Reads no file and checks nothing. The context is expected to have gone through
// normalisedContext, while the evidence surface is kept exactly as passed, edge spaces included.
NativePatternSimulationPacket simulationOf(const NativePatternTemplateEntry& entry, const std::string& context,
                                           const std::string& evidenceSurface) {
    NativePatternSimulationPacket packet;
    packet.template_id = entry.template_id;
    packet.template_type = entry.template_type;
    packet.local_context = context;
    packet.evidence_surface = evidenceSurface;
    // Only the first cue is reported. The emptiness test is needed because front() on an empty
    // list is undefined.
    packet.recognized_cue = entry.cue_schema.empty() ? std::string() : entry.cue_schema.front();
    packet.intended_action = entry.action_script;
    packet.action_script_template = entry.action_script_template;
    packet.expected_evidence_path = entry.verifier_template;
    packet.stop_rules = entry.stop_rules;
    packet.local_adaptation_required = entry.local_adaptation_required;
    packet.promotion_rule = entry.promotion_rule;
    return packet;
}

// Expects the trimmed, lowercased word that decide has already checked against decisionValues.
// Every accepted word other than the three tested here falls through to held_local, and so would
// "Promote" with its capital.
std::string statusOfDecision(const std::string& decision) {
    if (decision == "promote") return "promoted_local";
    if (decision == "demote") return "demoted_local";
    if (decision == "stop") return "stopped_local";
    return "held_local";
}

// The catalog folder of a lifecycle operation that needs a stored candidate: without a folder
// there is none, and nothing is made.
Files::LockedFolder folderWithCandidates(const std::filesystem::path& root, const std::string& candidateID) {
    std::optional<Files::LockedFolder> folder = Files::LockedFolder::openExisting(root);
    if (!folder) throw PatternCatalogLifecycleFailure(Case::candidateNotFound, candidateID);
    // The folder's lock moves out with the object, so it stays held until the caller's own
    // LockedFolder ends.
    return std::move(*folder);
}

} // namespace

// Records nothing in the lifecycle file, yet it is not free of writes: the folder is made when
// missing, and loadTemplates writes the seeded store when there is none.
NativePatternSimulationPacket NativePatternCatalogRuntime::simulate(const std::string& templateID,
                                                                    const std::string& localContext,
                                                                    const std::string& evidenceSurface) const {
    // The process mutex comes first and the folder's flock second, in every operation that takes
    // both. With the order reversed in one of them, two threads could each hold one lock and wait
    // for the other. On return the flock is released before the mutex.
    const std::lock_guard<std::mutex> serial(Files::processLock());
    const Files::LockedFolder folder = Files::LockedFolder::create(dataRoot_);
    const NativePatternTemplateStore store = Files::loadTemplates(folder.fd());
    return simulationOf(findTemplate(store, templateID), normalisedContext(localContext), evidenceSurface);
}

// Installing is idempotent: the same template, normalised context and evidence surface give the
// same id, and a second call returns the stored candidate with its present status and counts
// instead of adding another.
NativePatternCandidatePacket NativePatternCatalogRuntime::installCandidate(const std::string& templateID,
                                                                           const std::string& localContext,
                                                                           const std::string& evidenceSurface) const {
    const std::lock_guard<std::mutex> serial(Files::processLock());
    const Files::LockedFolder folder = Files::LockedFolder::create(dataRoot_);
    const NativePatternTemplateStore store = Files::loadTemplates(folder.fd());
    const NativePatternTemplateEntry& entry = findTemplate(store, templateID);
    const std::string context = normalisedContext(localContext);

    NativePatternCandidatePacket packet;
    packet.simulation = simulationOf(entry, context, evidenceSurface);

    NativePatternLifecycleState state = Files::loadLifecycle(folder.fd());
    // Built from the entry's own id and the normalised context, not from the raw arguments, so
    // spaces around either do not produce a second candidate.
    const std::string id = candidateID(entry.template_id, context, evidenceSurface);
    const auto stored =
        std::find_if(state.candidates.begin(), state.candidates.end(),
                     [&](const NativePatternCandidate& candidate) { return candidate.candidate_id == id; });
    // The simulation in the packet reflects the template as it is now, while the candidate keeps
    // the cue and evidence path copied when it was first installed.
    if (stored != state.candidates.end()) {
        packet.candidate = *stored;
        return packet;
    }
    NativePatternCandidate candidate;
    candidate.candidate_id = id;
    candidate.template_id = entry.template_id;
    candidate.local_context_summary = unicode::graphemePrefix(context, kSummaryCharacters);
    candidate.evidence_surface = evidenceSurface;
    candidate.recognized_cue = packet.simulation.recognized_cue;
    candidate.expected_evidence_path = entry.verifier_template;
    // The list takes a copy because the candidate is still needed for the packet, which receives
    // it only after the write has succeeded.
    state.candidates.push_back(candidate);
    Files::writeLifecycleState(folder.fd(), state);
    packet.candidate = std::move(candidate);
    return packet;
}

// Returns the whole lifecycle state, not just the candidates, and the initial state when there is
// no folder. It takes no flock: the mutex holds off writers in this process, and another process
// replaces the file as a whole, so a read sees either the old or the new one.
NativePatternLifecycleState NativePatternCatalogRuntime::listCandidates() const {
    const std::lock_guard<std::mutex> serial(Files::processLock());
    const std::optional<UniqueFd> folder = Files::openForReading(dataRoot_);
    if (!folder) return {};
    return Files::loadLifecycle(folder->get());
}

// Stores one feedback event per distinct candidate, signal, outcome and evidence surface. The
// signal is checked before the folder is opened, so a blank one fails without touching the disk.
NativePatternFeedbackPacket NativePatternCatalogRuntime::recordFeedback(const std::string& candidateID,
                                                                        const std::string& feedbackSignal,
                                                                        const std::string& outcome,
                                                                        const std::string& evidenceSurface) const {
    const std::lock_guard<std::mutex> serial(Files::processLock());
    const std::string signal = Files::trimmed(feedbackSignal);
    if (signal.empty()) throw PatternCatalogLifecycleFailure(Case::invalidRequest, "feedback_signal is required");
    const Files::LockedFolder folder = folderWithCandidates(dataRoot_, candidateID);
    NativePatternLifecycleState state = Files::loadLifecycle(folder.fd());
    NativePatternCandidate& candidate = findCandidate(state, candidateID);

    std::string result = Files::trimmed(outcome);
    // Done before the id is computed, so an empty outcome and "observed" count as the same event.
    if (result.empty()) result = "observed";
    NativePatternFeedbackPacket packet;
    packet.feedback.feedback_id = feedbackID(candidate.candidate_id, signal, result, evidenceSurface);
    packet.feedback.candidate_id = candidate.candidate_id;
    packet.feedback.template_id = candidate.template_id;
    packet.feedback.feedback_signal = signal;
    packet.feedback.outcome = result;
    packet.feedback.evidence_surface = evidenceSurface;

    const bool recorded =
        std::any_of(state.feedback.begin(), state.feedback.end(), [&](const NativePatternFeedbackEvent& event) {
            return event.feedback_id == packet.feedback.feedback_id;
        });
    // A repeat changes neither the count nor the status, so resending the same feedback after a
    // lost reply does not count it twice.
    if (!recorded) {
        if (candidate.feedback_count == kLargestCount)
            throw PatternCatalogLifecycleFailure(Case::invalidRequest, "counter_overflow");
        state.feedback.push_back(packet.feedback);
        candidate.feedback_count += 1;
        // Once a decision exists its status stands: later feedback on a promoted_local candidate
        // raises the count but leaves the status alone.
        if (candidate.decision_count == 0) candidate.status = "feedback_observed";
        Files::writeLifecycleState(folder.fd(), state);
    }
    packet.candidate = candidate;
    return packet;
}

// Records a decision and moves the candidate to the matching status. " Promote" is accepted as
// "promote"; a refused word is reported as it was passed, before the folder is opened.
NativePatternDecisionPacket NativePatternCatalogRuntime::decide(const std::string& candidateID,
                                                                const std::string& decision,
                                                                const std::string& evidenceSurface) const {
    const std::lock_guard<std::mutex> serial(Files::processLock());
    const std::string normalised = unicode::lowercased(Files::trimmed(decision));
    if (std::find(decisionValues.begin(), decisionValues.end(), normalised) == decisionValues.end()) {
        throw PatternCatalogLifecycleFailure(Case::unsupportedDecision, decision);
    }
    const Files::LockedFolder folder = folderWithCandidates(dataRoot_, candidateID);
    NativePatternLifecycleState state = Files::loadLifecycle(folder.fd());
    NativePatternCandidate& candidate = findCandidate(state, candidateID);

    // These conditions apply to promotion alone, and they run before the replay check, so
    // repeating an earlier promotion also fails if its template has since gone.
    if (normalised == "promote") {
        if (candidate.feedback_count < 1) throw PatternCatalogLifecycleFailure(Case::promotionRequiresFeedback);
        const NativePatternTemplateStore store = Files::loadTemplates(folder.fd());
        const auto entry =
            std::find_if(store.entries.begin(), store.entries.end(), [&](const NativePatternTemplateEntry& stored) {
                return stored.template_id == candidate.template_id;
            });
        if (entry == store.entries.end())
            throw PatternCatalogLifecycleFailure(Case::templateNotFound, candidate.template_id);
        if (entry->procedure_card_json)
            throw PatternCatalogLifecycleFailure(Case::invalidRequest, "procedure_review_required");
    }

    NativePatternDecisionPacket packet;
    packet.status = statusOfDecision(normalised);
    packet.decision.decision_id = decisionID(candidate.candidate_id, normalised, evidenceSurface);
    packet.decision.candidate_id = candidate.candidate_id;
    packet.decision.template_id = candidate.template_id;
    packet.decision.decision = normalised;
    packet.decision.candidate_status = packet.status;
    packet.decision.evidence_surface = evidenceSurface;

    const bool recorded =
        std::any_of(state.decisions.begin(), state.decisions.end(), [&](const NativePatternDecisionEvent& event) {
            return event.decision_id == packet.decision.decision_id;
        });
    if (recorded) {
        // The same decision on the same evidence: a replay while it still holds, else stale.
        if (candidate.status != packet.status)
            throw PatternCatalogLifecycleFailure(Case::invalidRequest, "stale_decision_replay");
    } else {
        // Tested before anything is added, so a count at the limit is never incremented and the
        // file stays as it was.
        if (candidate.decision_count == kLargestCount)
            throw PatternCatalogLifecycleFailure(Case::invalidRequest, "counter_overflow");
        state.decisions.push_back(packet.decision);
        candidate.decision_count += 1;
        candidate.status = packet.status;
        Files::writeLifecycleState(folder.fd(), state);
    }
    packet.candidate = candidate;
    return packet;
}

// Exporting needs no particular status; the candidate's current one is reported in the packet.
// Both the template and the card check come before the event is built, so a refused export leaves
// no record.
NativePatternExportPacket NativePatternCatalogRuntime::exportCandidate(const std::string& candidateID) const {
    const std::lock_guard<std::mutex> serial(Files::processLock());
    const Files::LockedFolder folder = folderWithCandidates(dataRoot_, candidateID);
    NativePatternLifecycleState state = Files::loadLifecycle(folder.fd());
    const NativePatternCandidate& candidate = findCandidate(state, candidateID);
    const NativePatternTemplateStore store = Files::loadTemplates(folder.fd());
    const auto entry =
        std::find_if(store.entries.begin(), store.entries.end(), [&](const NativePatternTemplateEntry& stored) {
            return stored.template_id == candidate.template_id;
        });
    if (entry == store.entries.end())
        throw PatternCatalogLifecycleFailure(Case::templateNotFound, candidate.template_id);
    // A card's text has had no sensitivity review: it never leaves the catalog.
    if (entry->procedure_card_json)
        throw PatternCatalogLifecycleFailure(Case::invalidRequest, "procedure_sensitivity_review_required");

    NativePatternExportPacket packet;
    packet.exportEvent.export_id = exportID(candidate.candidate_id);
    packet.exportEvent.candidate_id = candidate.candidate_id;
    packet.exportEvent.template_id = candidate.template_id;
    packet.exportEvent.candidate_status = candidate.status;
    packet.template_packet = NativePatternExportTemplatePacket::of(*entry);

    const bool recorded =
        std::any_of(state.exports.begin(), state.exports.end(), [&](const NativePatternExportEvent& event) {
            return event.export_id == packet.exportEvent.export_id;
        });
    // The id depends on the candidate alone, so one event is stored per candidate, with the status
    // it had at its first export. A later export writes nothing but still returns the current
    // status.
    if (!recorded) {
        state.exports.push_back(packet.exportEvent);
        Files::writeLifecycleState(folder.fd(), state);
    }
    return packet;
}

std::string NativePatternCatalogRuntime::exportID(const std::string& candidateID) {
    return catalogID("pexp_", {candidateID});
}

// Nothing is normalised here or in the two functions below: the caller must pass the values in the
// form it stores, or a repeat will not be recognised.
std::string NativePatternCatalogRuntime::candidateID(const std::string& templateID, const std::string& localContext,
                                                     const std::string& evidenceSurface) {
    return catalogID("pcand_", {templateID, localContext, evidenceSurface});
}

std::string NativePatternCatalogRuntime::feedbackID(const std::string& candidateID, const std::string& signal,
                                                    const std::string& outcome, const std::string& evidenceSurface) {
    return catalogID("pfb_", {candidateID, signal, outcome, evidenceSurface});
}

// The evidence surface is part of the id, so the same decision on new evidence is a new event and
// raises the decision count.
std::string NativePatternCatalogRuntime::decisionID(const std::string& candidateID, const std::string& decision,
                                                    const std::string& evidenceSurface) {
    return catalogID("pdec_", {candidateID, decision, evidenceSurface});
}

} // namespace tavrix
