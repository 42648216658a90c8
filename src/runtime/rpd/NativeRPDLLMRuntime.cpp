/*
 * Scores candidate patterns, records observed outcomes and projects provider health, answering in
 * one shared response shape. The two recording operations take the same path: validate the
 * request, digest it, then enter withLedger, where a stored answer is looked up before anything is
 * computed and new entries are appended last. The digest ties the steps together, since replay
 * compares it and the receipt and decision identifiers are cut from it. An outcome is accepted
 * only once the matching decision's result is in the ledger. Health stays outside the ledger and
 * derives its rows from the connection detector.
 */
#include "runtime/rpd/NativeRPDLLMRuntime.hpp"

#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace tavrix {

namespace {

using JSON = nlohmann::json;

[[noreturn]] void invalidRequest() { fail(NativeRPDLLMError::invalidRequest); }

bool inUnitRange(double value) { return value >= 0 && value <= 1; } // false for NaN

NativeConnectionDetector defaultConnectionDetector() {
    const auto environment = processEnvironment();
    const std::filesystem::path home = lookup(environment, "HOME").value_or("");
    std::vector<std::filesystem::path> applications{"/Applications"};
    // Without HOME the path would be the relative "Applications", resolved against the working
    // directory, so it is left out and only the system folder is listed.
    if (!home.empty()) applications.push_back(home / "Applications");
    return NativeConnectionDetector{home,
                                    NativeConnectionDetector::defaultExecutableSearchPaths(std::nullopt, environment),
                                    std::move(applications)};
}

// How many elements of `items` occur anywhere in `pool` (repeated items count each time).
std::size_t occurrences(const std::vector<std::string>& items, const std::vector<std::string>& pool) {
    return static_cast<std::size_t>(std::count_if(items.begin(), items.end(), [&](const std::string& item) {
        return std::find(pool.begin(), pool.end(), item) != pool.end();
    }));
}

// Scales the candidate's confidence by the share of its triggers found among the cues, then adds
// 0.02 for each context signal found in the earlier feedback. With confidence 0.8, 2 of 4 triggers
// hit and 3 context hits, the score is 0.8 * 0.5 + 0.06 = 0.46.
double recognitionScore(const NativeRPDLLMCandidate& candidate, const NativeRPDDecideRequest& request) {
    const double triggerHits = static_cast<double>(occurrences(candidate.triggers, request.cues));
    const double contextHits =
        static_cast<double>(occurrences(candidate.context_signals, request.prior_context_feedback));
    const double ratio = triggerHits / static_cast<double>(std::max<std::size_t>(1, candidate.triggers.size()));
    // The context bonus does not depend on the triggers, so a candidate with no trigger hit can
    // still score above zero. The cap keeps the sum within the unit range.
    return std::min(1.0, candidate.confidence_score * ratio + contextHits * 0.02);
}

NativeRPDLLMResponse envelope(std::string_view operation, std::string status, const std::string& key,
                              const std::string& digest) {
    NativeRPDLLMResponse response;
    response.operation = std::string(operation);
    response.status = std::move(status);
    response.idempotency_key = key;
    response.request_digest = digest;
    return response;
}

// The identifier depends on the digest alone, so a retry of the same request names the same
// receipt.
std::string receiptID(const std::string& digest) { return "receipt-" + digest.substr(0, 24); }

// One bad candidate refuses the whole request. The scoring relies on these checks: a confidence
// within 0 to 1 is never NaN, which keeps the later sort's ordering valid.
void validate(const NativeRPDDecideRequest& request) {
    if (!NativeRPDLLMRuntime::validID(request.idempotency_key) || request.cues.empty() || request.candidates.empty() ||
        !inUnitRange(request.min_recognition_score)) {
        invalidRequest();
    }
    for (const auto& candidate : request.candidates) {
        const auto& type = candidate.pattern_type;
        // The type names are matched exactly, including the capital in "Decision".
        if (!NativeRPDLLMRuntime::validID(candidate.pattern_id) ||
            (type != "fixed" && type != "flexible" && type != "Decision") || candidate.triggers.empty() ||
            !inUnitRange(candidate.confidence_score)) {
            invalidRequest();
        }
    }
}

void validate(const NativeRPDFeedbackRequest& request) {
    if (!NativeRPDLLMRuntime::validID(request.idempotency_key) ||
        !NativeRPDLLMRuntime::validID(request.rpd_decision_id) || !NativeRPDLLMRuntime::validID(request.pattern_id) ||
        (request.event != "feedback_pass" && request.event != "feedback_fail") ||
        !inUnitRange(request.recognition_score) || !inUnitRange(request.cue_score) || request.feedback_signal.empty() ||
        request.evidence_surface.empty()) {
        invalidRequest();
    }
}

} // namespace

NativeLLMExecutors::NativeLLMExecutors(Executor local_, Executor hostAdapter_, Executor external_)
    : local(std::move(local_)), hostAdapter(std::move(hostAdapter_)), external(std::move(external_)) {}

NativeLLMExecutors::Executor NativeLLMExecutors::notConfigured(std::string error) {
    // The lambda owns its copy of the error text, so it can outlive the caller's string and be
    // called repeatedly. The flag for reaching a provider keeps its default of false.
    return [error = std::move(error)](const NativeLLMCompleteRequest& request) {
        NativeLLMExecutionResult result;
        result.completion.model = request.model;
        result.completion.provider = request.provider;
        result.completion.error = error;
        return result;
    };
}

// The initializers run in the order the members are declared. The default privacy store is built
// from dataRoot_, so that member must stay declared before privacyPolicyStore_; the dataRoot
// parameter has been moved from by then.
NativeRPDLLMRuntime::NativeRPDLLMRuntime(std::optional<std::filesystem::path> dataRoot, NativeLLMExecutors executors,
                                         std::optional<NativeConnectionDetector> connectionDetector,
                                         std::shared_ptr<const NativePrivacyPolicyStore> privacyPolicyStore)
    : dataRoot_(dataRoot ? std::move(*dataRoot) : NativeRuntimeDataRoot::userTavrixRoot()),
      executors_(std::move(executors)),
      connectionDetector_(connectionDetector ? std::move(*connectionDetector) : defaultConnectionDetector()),
      privacyPolicyStore_(privacyPolicyStore ? std::move(privacyPolicyStore)
                                             : std::make_shared<const NativePrivacyPolicyStore>(
                                                   dataRoot_ / NativePrivacyPolicyStore::settingsFileName)),
      ledgerMemory_(std::make_shared<LedgerMemory>()) {}

std::string NativeRPDLLMRuntime::digest(const JSON& request) { return PlatformJSON::compactSortedSHA256(request); }

bool NativeRPDLLMRuntime::validID(std::string_view text) {
    if (text.size() < 8 || text.size() > 128) return false; // every allowed character is one byte
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    });
}

// ---- Decide and feedback ----

NativeRPDLLMResponse NativeRPDLLMRuntime::decide(const NativeRPDDecideRequest& request) const {
    // Runs before the ledger is locked, so a malformed request fails without touching it.
    validate(request);
    const std::string requestDigest = digest(request);
    const std::string& key = request.idempotency_key;
    return withLedger([&](Ledger& ledger) {
        // A repeat of a recorded request returns the stored response here, without scoring again
        // or writing anything.
        if (auto stored = ledger.replay("rpd.decide", key, requestDigest)) return std::move(*stored);

        struct Scored {
            const NativeRPDLLMCandidate* candidate;
            double score;
        };
        // Holds pointers into request.candidates, which stay valid because the request outlives
        // this call.
        std::vector<Scored> kept;
        for (const auto& candidate : request.candidates) {
            const double score = recognitionScore(candidate, request);
            // A score equal to the minimum is kept, and a minimum of 0 keeps every candidate.
            if (score >= request.min_recognition_score) kept.push_back({&candidate, score});
        }
        // Highest score first, ties going to the smaller pattern id, so the order in which
        // candidates with different ids were sent does not affect the choice. With "pattern-b" and
        // "pattern-a" both at 0.6 and a third at 0.5, "pattern-a" is chosen.
        std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) {
            if (a.score != b.score) return a.score > b.score;
            return a.candidate->pattern_id < b.candidate->pattern_id;
        });
        // Throws before any append, so a rejected request adds no entry.
        if (kept.empty()) fail(NativeRPDLLMError::policyRejected);
        const NativeRPDLLMCandidate& chosen = *kept.front().candidate;
        const double score = kept.front().score;

        // Derived rather than random: a retry after an interrupted write must arrive at the
        // decision id its receipt already carries.
        const std::string decisionID = "decision-" + requestDigest.substr(0, 24);
        const NativeRPDLLMReceipt receipt{receiptID(requestDigest), "rpd.decide", key, requestDigest};
        const auto& entries = ledger.entries();
        // True when an earlier attempt wrote its receipt but stopped before the result; only the
        // result is then appended.
        const bool receiptRecorded = std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
            return entry.operation == "rpd.decide.receipt" && entry.key == key && entry.digest == requestDigest;
        });

        const double cueHits = static_cast<double>(occurrences(request.cues, chosen.triggers));
        // Abort conditions are not evaluated here: the presence of one is enough to hold, as is a
        // risk level other than exactly "normal".
        const bool passes = request.risk_level == "normal" && chosen.abort_conditions.empty();
        NativeRPDDecision decision;
        decision.status = passes ? "ready_to_execute" : "hold_for_evidence";
        decision.decision_then = passes ? "execute_safest_unit" : "keep_adaptive_and_collect_more_evidence";
        decision.pattern_id = chosen.pattern_id;
        decision.recognition_candidate_id = chosen.pattern_id;
        decision.pattern_type = chosen.pattern_type;
        decision.recognition_score = score;
        decision.cue_score = cueHits / static_cast<double>(std::max<std::size_t>(1, chosen.triggers.size()));
        decision.simulation_verdict = passes ? "pass" : "needs_evidence";
        // A passing pattern of another type is still executed but stays adaptive; only "fixed" is
        // promoted.
        decision.adaptation_decision =
            passes && chosen.pattern_type == "fixed" ? "promote_to_routinery" : "hold_adaptive";
        // Builds on the recognition score, not on the candidate's own confidence: 0.46 becomes
        // 0.49, and 0.99 is capped at 1.0. On a hold the member is left unset here.
        if (passes) decision.next_confidence_score = std::min(1.0, score + 0.03);
        // Empty when the hold comes from the risk level alone.
        decision.simulation_reasons = chosen.abort_conditions;

        auto response = envelope("rpd.decide", "decision_recorded", key, requestDigest);
        response.receipt = receipt;
        response.rpd_decision_id = decisionID;
        response.decision = std::move(decision);
        response.provider_or_network_called = false;
        // Both entries go to append in one call so that the size bound is checked for the pair
        // before the first is written. The receipt must come first, because a retry recognizes an
        // interrupted request by a receipt without its result.
        std::vector<Entry> written;
        if (!receiptRecorded) {
            written.push_back(
                Entry{"rpd.decide.receipt", key, requestDigest, decisionID, chosen.pattern_id, std::nullopt});
        }
        // The entry stores a copy of the very response returned below, so a later replay gives the
        // same answer.
        written.push_back(Entry{"rpd.decide", key, requestDigest, decisionID, chosen.pattern_id, response});
        ledger.append(std::move(written));
        return response;
    });
}

NativeRPDLLMResponse NativeRPDLLMRuntime::feedback(const NativeRPDFeedbackRequest& request) const {
    validate(request);
    const std::string requestDigest = digest(request);
    const std::string& key = request.idempotency_key;
    return withLedger([&](Ledger& ledger) {
        if (auto stored = ledger.replay("rpd.feedback", key, requestDigest)) return std::move(*stored);
        const auto& entries = ledger.entries();
        // Looks for the decision's result entry, not its receipt, so a decision whose result was
        // never recorded does not count. The pattern must also be the one that decision chose.
        const bool decided = std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
            return entry.operation == "rpd.decide" && entry.decision == request.rpd_decision_id &&
                   entry.pattern == request.pattern_id;
        });
        if (!decided) fail(NativeRPDLLMError::unknownDecision);

        const NativeRPDLLMReceipt receipt{receiptID(requestDigest), "rpd.feedback", key, requestDigest};
        // Comparing the key without the digest is enough here, because replay has already thrown
        // if the key was recorded for this operation with another digest.
        const bool receiptRecorded = std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) {
            return entry.key == key && (entry.operation == "rpd.feedback" || entry.operation == "rpd.feedback.receipt");
        });
        auto response = envelope("rpd.feedback", "feedback_recorded", key, requestDigest);
        response.receipt = receipt;
        response.rpd_decision_id = request.rpd_decision_id;
        // Filled by position, so the values must follow the order in which the members are
        // declared.
        response.feedback = NativeRPDFeedbackObservation{
            request.rpd_decision_id, request.pattern_id,      request.event,           request.recognition_score,
            request.cue_score,       request.feedback_signal, request.evidence_surface};
        response.provider_or_network_called = false;
        std::vector<Entry> written;
        if (!receiptRecorded) {
            written.push_back(Entry{"rpd.feedback.receipt", key, requestDigest, request.rpd_decision_id,
                                    request.pattern_id, std::nullopt});
        }
        written.push_back(
            Entry{"rpd.feedback", key, requestDigest, request.rpd_decision_id, request.pattern_id, response});
        ledger.append(std::move(written));
        return response;
    });
}

// ---- Health ----

NativeRPDLLMResponse NativeRPDLLMRuntime::health(const NativeLLMHealthRequest& request) const {
    // Only a dry run that asks for neither credential discovery nor a provider call is accepted.
    // The key is checked and echoed but not recorded, so a repeated request is answered from the
    // detector again.
    if (!validID(request.idempotency_key) || !request.dry_run || request.credential_discovery ||
        request.provider_or_network_call) {
        invalidRequest();
    }
    std::map<std::string, std::string> states;
    for (const auto& connection : connectionDetector_.connectionsResponse().connections) {
        // emplace keeps the first state when a provider is listed more than once.
        states.emplace(connection.provider, connection.state);
    }
    // Narrows the detector's states to two: a provider that is missing or in another state counts
    // as "unavailable".
    const auto hostState = [&](NativeLLMProvider provider) {
        const auto found = states.find(std::string(rawValue(provider)));
        return found != states.end() && found->second == "detected_unverified" ? "detected_unverified" : "unavailable";
    };
    using P = NativeLLMProvider;
    using R = NativeRPDLLMRoute;
    // Only the three host adapter rows depend on detection; the first and last are constants,
    // whatever executors were injected.
    std::vector<NativeLLMHealthProvider> rows{
        {P::localRuntime, R::credentialFreeLocalRuntime, "unavailable", "none"},
        {P::claude, R::authenticatedLocalHostAdapter, hostState(P::claude), "none"},
        {P::codex, R::authenticatedLocalHostAdapter, hostState(P::codex), "none"},
        {P::antigravity, R::authenticatedLocalHostAdapter, hostState(P::antigravity), "none"},
        {P::zendry, R::zendryAppLoginExternal, "app_login_required", "start_zendry_app_login"},
    };
    auto response = envelope("llm.health", "health_projected", request.idempotency_key, digest(request));
    response.providers = std::move(rows);
    response.provider_or_network_called = false;
    return response;
}

} // namespace tavrix
