#pragma once
// The local pattern catalog: reusable pattern templates (three built in, others authored and
// revised, others imported from procedure cards), their simulation against a local context,
// candidates installed from a simulation, the feedback and decisions recorded against candidates,
// and the sanitised export of a candidate. Local only: no network, no process.
//
// Files, directly in the catalog folder (default <data root>/pattern-catalog, made 0700 by the
// first operation that may write, never followed through a link):
//   "pattern-catalog-templates.json"  the template store {"schema", "entries"}; written with the
//       three seeded templates by the first operation that needs templates and finds none.
//   "pattern-catalog-lifecycle.json"  the lifecycle state {"schema", "status", "claim_boundary",
//       "candidate_status_values", "decision_values", "candidates", "feedback", "decisions",
//       "exports", "excluded_claims"}; written by the first installed candidate.
// Both are rewritten whole, pretty-printed with sorted keys ("/" written "\/"), through a 0600
// temporary in the folder renamed over the target and the folder flushed, so a reader (or a
// process killed mid-write) leaves the old file or the new one, never a mix. The stored schema
// values are kept as read. A file is read only when it is a regular file of ours with a single
// link and at most 64 MiB; a planted pipe never blocks the open.
//
// Locks: one process-wide mutex, shared by every catalog object, serialises whole operations
// (waiting without limit, not reentrant). An operation that may write also holds an exclusive
// flock on the catalog folder's own descriptor from its first read to its write, so two
// processes on one folder never lose each other's changes. listCandidates takes no flock and
// creates nothing, and neither does listProcedureCards; previewProcedureCard takes no lock.
//
// Errors: NativePatternCatalogFailure (an Error<NativePatternCatalogError> with its payload).
// File failures are the foundation's own (std::system_error, Error<AtomicFileWriterError>), and a
// file that does not decode is a JSONDecodingError; neither is ever repaired or rewritten, and a
// failed call leaves both files as they were. A text that is not valid UTF-8 cannot be written:
// the write fails with std::system_error(EILSEQ) and the files stay as they were.

#include "runtime/pattern/NativePatternCatalogError.hpp"
#include "runtime/pattern/NativePatternLifecycleState.hpp"
#include "runtime/pattern/NativePatternTemplateStore.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

class NativePatternCatalogRuntime {
  public:
    static constexpr std::string_view schema = "tavrix.pattern_catalog_product_surface.v1";
    static constexpr std::string_view simulationSchema = "tavrix.pattern_catalog_simulation_packet.v1";
    static constexpr std::string_view lifecycleSchema = "tavrix.pattern_catalog_lifecycle.v1";
    static constexpr std::string_view candidateSchema = "tavrix.pattern_catalog_candidate_packet.v1";
    static constexpr std::string_view feedbackSchema = "tavrix.pattern_catalog_feedback_packet.v1";
    static constexpr std::string_view decisionSchema = "tavrix.pattern_catalog_decision_packet.v1";
    static constexpr std::string_view exportSchema = "tavrix.pattern_catalog_export_packet.v1";
    static constexpr const auto& defaultExcludedClaims = NativePatternCatalogValues::defaultExcludedClaims;
    static constexpr const auto& decisionValues = NativePatternCatalogValues::decisionValues;
    static constexpr const auto& localStatusValues = NativePatternCatalogValues::localStatusValues;
    static constexpr const auto& candidateStatusValues = NativePatternCatalogValues::candidateStatusValues;

    static constexpr std::string_view folderName = "pattern-catalog";
    static constexpr std::string_view templateStoreFileName = "pattern-catalog-templates.json";
    static constexpr std::string_view lifecycleFileName = "pattern-catalog-lifecycle.json";
    static constexpr std::size_t maximumFileBytes = std::size_t{64} * 1024 * 1024;
    // The largest procedure card, checked before it is parsed.
    static constexpr std::size_t maximumProcedureCardBytes = 65536;

    // The three built-in templates, in seed order.
    [[nodiscard]] static const std::vector<NativePatternTemplateEntry>& seedTemplates();

    // `dataRoot` is the catalog folder itself; without one, tavrixRoot() + "pattern-catalog"
    // (which may stop the process for an unsafe test data root). Touches no file.
    explicit NativePatternCatalogRuntime(std::optional<std::filesystem::path> dataRoot = std::nullopt);

    [[nodiscard]] const std::filesystem::path& dataRoot() const noexcept { return dataRoot_; }

    // One card per stored template, in store order; seeds the store when it is missing.
    [[nodiscard]] NativePatternCatalogProductPacket listCards() const;
    // Validates the input (validationFailed with every message at once, nothing read), then
    // appends it as an authored template at revision 1; duplicateTemplate for an id already
    // stored (compared exactly). Returns the entry as stored.
    [[nodiscard]] NativePatternTemplateEntry authorTemplate(const NativePatternTemplateAuthoringInput& input) const;
    // Validates the input, then replaces the first entry whose id equals `templateID` exactly by
    // its next revision, keeping its origin and place. templateNotFound(templateID);
    // invalidRequest("procedure_revision_requires_new_card") for a procedure card's template;
    // invalidRequest("template_id_mismatch") when the input names another id.
    [[nodiscard]] NativePatternTemplateEntry updateTemplate(const std::string& templateID,
                                                            const NativePatternTemplateAuthoringInput& input) const;

    // A dry run of the template (found by its trimmed id) against the local context; writes
    // nothing but a missing seeded store. templateNotFound carries the id as passed.
    [[nodiscard]] NativePatternSimulationPacket simulate(const std::string& templateID, const std::string& localContext,
                                                         const std::string& evidenceSurface) const;
    // Records the simulated template as a candidate, once per (template, context, evidence): a
    // repeated install returns the stored candidate and writes nothing.
    [[nodiscard]] NativePatternCandidatePacket installCandidate(const std::string& templateID,
                                                                const std::string& localContext,
                                                                const std::string& evidenceSurface) const;
    // The whole lifecycle state, or the initial one when there is no file (nothing is made).
    [[nodiscard]] NativePatternLifecycleState listCandidates() const;

    // Records one feedback signal on a candidate (found by its trimmed id), once per
    // (candidate, signal, outcome, evidence). invalidRequest("feedback_signal is required") for an
    // empty signal (nothing read), candidateNotFound with the id as passed,
    // invalidRequest("counter_overflow") when the count cannot grow.
    [[nodiscard]] NativePatternFeedbackPacket recordFeedback(const std::string& candidateID,
                                                             const std::string& feedbackSignal,
                                                             const std::string& outcome,
                                                             const std::string& evidenceSurface) const;
    // Records one decision (promote, demote, stop, hold after trimming and lower-casing;
    // unsupportedDecision with the text as passed, nothing read). Promotion needs a feedback
    // (promotionRequiresFeedback) and a stored template without a procedure card
    // (templateNotFound, invalidRequest("procedure_review_required")). Repeating a recorded
    // decision is a replay while the candidate still holds its status, else
    // invalidRequest("stale_decision_replay"); invalidRequest("counter_overflow") when the count
    // cannot grow.
    [[nodiscard]] NativePatternDecisionPacket decide(const std::string& candidateID, const std::string& decision,
                                                     const std::string& evidenceSurface) const;

    // The template entry a procedure card becomes: the bytes must be a card in canonical form
    // (compact, keys sorted, "/" plain) that keeps every rule of the card format, else
    // invalidRequest("invalid_procedure_card"); bytes that are not JSON, or a scalar at the top,
    // fail with the reader's own error (StrictJSONReaderError). Pure: no lock, no file.
    [[nodiscard]] static NativePatternTemplateEntry previewProcedureCard(std::string_view canonicalJSON);
    // Stores the previewed card's entry (seeding a missing store first) and returns it; the same
    // card again returns the stored entry and writes nothing. An entry holding the card's id
    // without that exact card: invalidRequest("procedure_import_conflict").
    [[nodiscard]] NativePatternTemplateEntry importProcedureCard(std::string_view canonicalJSON) const;
    // The stored entries that carry a procedure card, in store order; without a store, none
    // (and nothing is made).
    [[nodiscard]] std::vector<NativePatternTemplateEntry> listProcedureCards() const;

    // The sanitised template packet of a candidate (found by its trimmed id; candidateNotFound
    // with the id as passed), its export recorded once in "exports". templateNotFound for a
    // candidate whose template is gone; invalidRequest("procedure_sensitivity_review_required")
    // for a procedure card's template. A repeated export writes nothing.
    [[nodiscard]] NativePatternExportPacket exportCandidate(const std::string& candidateID) const;
    // "pexp_" + the first 12 hex digits of SHA-256(candidate id).
    [[nodiscard]] static std::string exportID(const std::string& candidateID);

    // The catalog's trimming: Unicode space separators (Zs) and tabs removed from both ends, line
    // breaks kept.
    [[nodiscard]] static std::string trimmed(std::string_view text);

    // SHA-256 of the seeded ids joined by "|", in lower-case hex.
    [[nodiscard]] static std::string seedDigest();
    // SHA-256 of "id|intent|cues,|actions,|stops,|verifier|revision", in lower-case hex.
    [[nodiscard]] static std::string computeTemplateDigest(const NativePatternTemplateAuthoringInput& input,
                                                           std::int64_t revision);
    // "pcand_" + the first 12 hex digits of SHA-256("template|context|evidence"); the context is
    // taken as given (callers pass the normalised one).
    [[nodiscard]] static std::string candidateID(const std::string& templateID, const std::string& localContext,
                                                 const std::string& evidenceSurface);
    [[nodiscard]] static std::string feedbackID(const std::string& candidateID, const std::string& signal,
                                                const std::string& outcome, const std::string& evidenceSurface);
    [[nodiscard]] static std::string decisionID(const std::string& candidateID, const std::string& decision,
                                                const std::string& evidenceSurface);

  private:
    std::filesystem::path dataRoot_;
};

} // namespace tavrix
