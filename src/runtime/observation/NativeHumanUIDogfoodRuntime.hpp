#pragma once
// The usability observation ledger: records trials in which people use the application (one
// participant alias, one of nine trial tasks, one build, three instants and eleven findings per
// observation) in one hash-chained ledger, and counts the evidence against fixed minimums of 3
// participants and 27 attempts. It never claims a usability result.
//
// Files in the root (0700): the ledger "native-human-ui-dogfood-ledger.json" (0600, compact
// sorted JSON), the lock file "native-human-ui-dogfood.lock" (0600, never written), and while a
// write runs ".native-human-ui-dogfood-<UUID>.tmp". Both files must be regular, owned by this
// user and singly linked. Every call holds an exclusive flock on the lock file, across threads
// and processes, while it loads, verifies and (for a new observation) replaces the ledger.
// Errors: Error<NativeHumanUIDogfoodError>.

#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeHumanUIDogfoodError, invalidObservation, explicitConsentRequired, idempotencyConflict,
                   corruptLedger, unsafeFilesystem, durabilityFailure)

struct NativeHumanUIDogfoodObservation {
    std::string schema{"tavrix.human_ui_dogfood_observation.v1"};
    std::string observation_id;
    bool consent = false;
    std::string participant_alias;
    std::string platform{"macos"};
    std::string app_build;
    std::string task_id;
    std::string started_at;
    std::string finished_at;
    std::string observed_at;
    bool completed_without_help = false;
    bool first_action_correct = false;
    bool status_question_asked = false;
    bool status_understood = false;
    bool recovery_attempted = false;
    bool recovery_succeeded = false;
    bool decision_trial = false;
    bool decision_consequence_explained = false;
    bool keyboard_only_attempted = false;
    bool keyboard_only_completed = false;
    bool critical_error = false;

    [[nodiscard]] nlohmann::json encode() const;
    // Every key required; JSONDecodingError otherwise.
    [[nodiscard]] static NativeHumanUIDogfoodObservation decode(const nlohmann::json& object);
    friend bool operator==(const NativeHumanUIDogfoodObservation&, const NativeHumanUIDogfoodObservation&) = default;
};

struct NativeHumanUIDogfoodLedgerRecord {
    std::string schema;
    NativeHumanUIDogfoodObservation observation;
    std::string observation_digest;
    std::optional<std::string> previous_record_digest;
    std::string record_digest;

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativeHumanUIDogfoodLedgerRecord decode(const nlohmann::json& object);
    friend bool operator==(const NativeHumanUIDogfoodLedgerRecord&, const NativeHumanUIDogfoodLedgerRecord&) = default;
};

struct NativeHumanUIDogfoodReceipt {
    std::string receipt_id;
    std::string observation_id;
    std::string observation_digest;
    std::string record_digest;
    bool replayed = false;
    bool recorded_before_response = true;

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativeHumanUIDogfoodReceipt decode(const nlohmann::json& object);
    friend bool operator==(const NativeHumanUIDogfoodReceipt&, const NativeHumanUIDogfoodReceipt&) = default;
};

struct NativeHumanUIDogfoodEffects {
    bool network_called = false;
    bool credential_accessed = false;
    bool provider_called = false;
    bool process_started = false;
    bool upstream_mutated = false;
    bool legacy_sidecar_fallback = false;

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativeHumanUIDogfoodEffects decode(const nlohmann::json& object);
    friend bool operator==(const NativeHumanUIDogfoodEffects&, const NativeHumanUIDogfoodEffects&) = default;
};

struct NativeHumanUIDogfoodClaimBoundary {
    bool usability_pass = false;
    std::string human_outcome{"not_proven"};

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativeHumanUIDogfoodClaimBoundary decode(const nlohmann::json& object);
    friend bool operator==(const NativeHumanUIDogfoodClaimBoundary&,
                           const NativeHumanUIDogfoodClaimBoundary&) = default;
};

struct NativeHumanUIDogfoodStatus {
    std::string schema{"tavrix.native_human_ui_dogfood_status.v1"};
    std::int64_t participants_observed = 0;
    std::int64_t attempts_observed = 0;
    std::int64_t minimum_participants = 3;
    std::int64_t minimum_attempts = 27;
    bool minimum_evidence_reached = false;
    bool usability_pass = false;
    NativeHumanUIDogfoodClaimBoundary claim_boundary;
    NativeHumanUIDogfoodEffects effects;
    std::string integrity{"verified"};
    std::optional<std::string> last_record_digest;

    [[nodiscard]] nlohmann::json encode() const;
    [[nodiscard]] static NativeHumanUIDogfoodStatus decode(const nlohmann::json& object);
    friend bool operator==(const NativeHumanUIDogfoodStatus&, const NativeHumanUIDogfoodStatus&) = default;
};

class NativeHumanUIDogfoodRuntime {
  public:
    static constexpr std::string_view observationSchema = "tavrix.human_ui_dogfood_observation.v1";
    static constexpr std::string_view statusSchema = "tavrix.native_human_ui_dogfood_status.v1";
    static constexpr std::string_view ledgerRecordSchema = "tavrix.native_human_ui_dogfood_ledger.v1";
    static constexpr std::string_view ledgerStoreSchema = "tavrix.native_human_ui_dogfood_ledger_store.v1";
    static constexpr std::string_view ledgerFileName = "native-human-ui-dogfood-ledger.json";
    static constexpr std::string_view lockFileName = "native-human-ui-dogfood.lock";
    static constexpr std::size_t maximumLedgerBytes = std::size_t{256} * 1024 * 1024;

    // `dataRoot` becomes the root unchanged; without one, the user's own Tavrix folder
    // (userTavrixRoot(), never the test root) + "native-human-ui-dogfood". Touches no file.
    explicit NativeHumanUIDogfoodRuntime(std::optional<std::filesystem::path> dataRoot = std::nullopt);

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

    // Validates (a refused observation touches no file), then under the lock replays a stored
    // observation or appends a new record and replaces the ledger.
    [[nodiscard]] NativeHumanUIDogfoodReceipt record(const NativeHumanUIDogfoodObservation& observation) const;
    // The evidence counted over the verified ledger; makes the root and the lock file if missing.
    [[nodiscard]] NativeHumanUIDogfoodStatus status() const;

    // The validation rules of one observation (explicitConsentRequired first, then
    // invalidObservation).
    static void validate(const NativeHumanUIDogfoodObservation& observation);

  private:
    std::filesystem::path root_;
};

} // namespace tavrix
