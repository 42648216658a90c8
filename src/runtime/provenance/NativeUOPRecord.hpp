#pragma once
// The records of the provenance ledger: one observable step of a flow (which event, when, with
// which evidence digests), told only through handles of a fixed registry and digests, never raw
// content. The shared value rules (identifier, digest, timestamp, event type), the handle
// registry and the error enumeration of the whole ledger live here.
//
// Records are made by the ledger runtime's append and by decoding a stored bundle. Decoding
// checks only the JSON types and the privacy flags; patterns, registry and chain are checked by
// the ledger verification (verifyRecords).

#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeUnifiedObservableProvenanceError, invalidRequest, unknownSafeHandle, integrityFailure,
                   unsafeFilesystem, durabilityFailure, lockFailure, lifecycleViolation,
                   ledgerTooLarge) // a bundle or receipt file holds, or would hold, more than maximumFileBytes

namespace NativeUOPRules {
// "^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$".
[[nodiscard]] bool isIdentifier(std::string_view text);
// 64 lower-case hexadecimal characters.
// An internet date-time with whole seconds and a zone "Z" or "+HH:MM"/"-HH:MM"; fields must
// form a real date and time. Fractional seconds are refused.
[[nodiscard]] bool isTimestamp(std::string_view text);
// One of the five event types.
[[nodiscard]] bool isEventType(std::string_view text);
} // namespace NativeUOPRules

// Seven flags that must all be false: a block with any of them true cannot be built or decoded.
struct NativeUOPPrivacy {
    bool raw_prompt_stored = false;
    bool raw_output_stored = false;
    bool hidden_reasoning_stored = false;
    bool credentials_stored = false;
    bool raw_transcript_stored = false;
    bool filesystem_paths_stored = false;
    bool environment_or_secret_stored = false;

    friend bool operator==(const NativeUOPPrivacy&, const NativeUOPPrivacy&) = default;
};

struct NativeUOPSafeSummary {
    std::string claim_handle;
    std::optional<std::string> uncertainty_handle;
    std::vector<std::string> alternative_handles;
    std::string selected_action_handle;
    std::vector<std::string> constraint_handles;
    std::string outcome_handle;

    NativeUOPSafeSummary() = default;
    NativeUOPSafeSummary(std::string claim, std::optional<std::string> uncertainty,
                         std::vector<std::string> alternatives, std::string action,
                         std::vector<std::string> constraints, std::string outcome);
    friend bool operator==(const NativeUOPSafeSummary&, const NativeUOPSafeSummary&) = default;
};

struct NativeUOPRecord {
    std::string record_id;
    std::string root_correlation_id;
    std::int64_t sequence = 0;
    std::optional<std::string> previous_record_digest;
    std::string event_type;
    std::string occurred_at;
    NativeUOPSafeSummary safe_summary;
    std::vector<std::string> evidence_digest_refs;
    NativeUOPPrivacy privacy;
    std::string record_digest;

    friend bool operator==(const NativeUOPRecord&, const NativeUOPRecord&) = default;
};

// The fixed handle sets a safe summary may use. Immutable; `standard()` is the shared instance.
class NativeUOPSafeHandleRegistry {
  public:
    static constexpr std::size_t maximumAlternatives = 8;
    static constexpr std::size_t maximumConstraints = 16;

    // Built once, on first use, even when first used from several threads at once.
    [[nodiscard]] static const NativeUOPSafeHandleRegistry& standard();

    // True when every handle of the summary is registered and its lists are within bounds.
    [[nodiscard]] bool summary(const NativeUOPSafeSummary& summary) const;

  private:
    NativeUOPSafeHandleRegistry() = default;

    std::set<std::string, std::less<>> claims_;
    std::set<std::string, std::less<>> uncertainties_;
    std::set<std::string, std::less<>> actions_;
    std::set<std::string, std::less<>> constraints_;
    std::set<std::string, std::less<>> outcomes_;
};

// JSON forms: every key always written, absent optionals as null. Decoding fails with the
// JSON decoding error on a missing or mistyped member, and with invalidRequest on a true
// privacy flag; unknown keys are ignored.
void to_json(nlohmann::json& json, const NativeUOPPrivacy& privacy);
void from_json(const nlohmann::json& json, NativeUOPPrivacy& privacy);
void to_json(nlohmann::json& json, const NativeUOPSafeSummary& summary);
void from_json(const nlohmann::json& json, NativeUOPSafeSummary& summary);
void to_json(nlohmann::json& json, const NativeUOPRecord& record);
void from_json(const nlohmann::json& json, NativeUOPRecord& record);

namespace NativeUOPRecords {
inline constexpr std::size_t maximumEvidenceDigests = 32;
// The record without its own digest: the object `record_digest` is computed over.
[[nodiscard]] nlohmann::json unsignedJSON(const NativeUOPRecord& record);
// True when the list holds at most 32 entries, each a digest.
[[nodiscard]] bool validEvidence(const std::vector<std::string>& digests);
// The record rules of a bundle's records, in array order; the first broken rule throws
// integrityFailure.
void verifyRecords(const std::vector<NativeUOPRecord>& records, std::string_view rootCorrelationID,
                   const NativeUOPSafeHandleRegistry& registry);
// The same rules for one record at `position` (from 1) after a record whose digest is
// `previous` (nullptr for the first).
void verifyRecord(const NativeUOPRecord& record, std::int64_t position, const std::string* previous,
                  std::string_view rootCorrelationID, const NativeUOPSafeHandleRegistry& registry);
} // namespace NativeUOPRecords

} // namespace tavrix
