#pragma once
// The one response document of the decision and completion interface
// "tavrix.native_rpd_llm_api.v1", its nested records, its route and provider enumerations and
// its error.
//
// Fixed members are written always with their one value and never read, so they are not fields
// of the records: the response's "schema", "legacy_sidecar_fallback", "credential_accessed",
// "credential_storage_queried" (false) and "claim_boundary" {"native_implementation":
// nativeImplementationTag, "sidecar_removal", "provider_effect", "human_outcome": "not_proven"};
// a receipt's "recorded_before_mutation" (true); a health row's "credential_discovery",
// "credential_storage_queried", "provider_or_network_called" (false); a decision's
// "feedback_scope" ("prior_context_only") and "current_decision_outcome_observed" (false); a
// feedback observation's "task_execution_proven" and "human_outcome_proven" (false).
//
// Reading: every other listed member is required unless it is optional; optional members may be
// missing or null and are left out when absent; unlisted keys are ignored; a wrong JSON type, a
// fractional number for an integer or an unknown enumeration value fails with the JSON decoding
// error. Equality: member by member, texts by canonical equivalence (equal NFC forms).

#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeRPDLLMError, invalidRequest, policyRejected, unknownDecision, idempotencyConflict,
                   unsafeFilesystem, lockFailure, durabilityFailure)

inline constexpr std::string_view nativeRPDLLMSchema = "tavrix.native_rpd_llm_api.v1";

enum class NativeRPDLLMRoute { credentialFreeLocalRuntime, authenticatedLocalHostAdapter, zendryAppLoginExternal };
enum class NativeLLMProvider { localRuntime, claude, codex, antigravity, zendry };

[[nodiscard]] std::string_view rawValue(NativeRPDLLMRoute route) noexcept;
[[nodiscard]] std::string_view rawValue(NativeLLMProvider provider) noexcept;
[[nodiscard]] std::optional<NativeRPDLLMRoute> nativeRPDLLMRoute(std::string_view raw) noexcept;
[[nodiscard]] std::optional<NativeLLMProvider> nativeLLMProvider(std::string_view raw) noexcept;
void to_json(nlohmann::json& json, NativeRPDLLMRoute route);
void from_json(const nlohmann::json& json, NativeRPDLLMRoute& route);
void to_json(nlohmann::json& json, NativeLLMProvider provider);
void from_json(const nlohmann::json& json, NativeLLMProvider& provider);

// Texts equal by canonical equivalence, in every member of a JSON tree (keys included).
[[nodiscard]] bool nativeRPDLLMEqual(const nlohmann::json& a, const nlohmann::json& b);

struct NativeRPDLLMReceipt {
    std::string receipt_id;
    std::string operation;
    std::string idempotency_key;
    std::string request_digest;
};

// The fixed claim boundary; read alone it accepts any JSON object.
struct NativeRPDLLMClaimBoundary {
    [[nodiscard]] static nlohmann::json fixedJSON();
};
void to_json(nlohmann::json& json, const NativeRPDLLMClaimBoundary& boundary);
void from_json(const nlohmann::json& json, NativeRPDLLMClaimBoundary& boundary);
inline bool operator==(const NativeRPDLLMClaimBoundary&, const NativeRPDLLMClaimBoundary&) { return true; }

struct NativeLLMCompletion {
    std::string content;
    std::string model;
    NativeLLMProvider provider = NativeLLMProvider::localRuntime;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    bool ok = false;
    std::optional<std::string> error;
};

struct NativeLLMHealthProvider {
    NativeLLMProvider provider = NativeLLMProvider::localRuntime;
    NativeRPDLLMRoute route = NativeRPDLLMRoute::credentialFreeLocalRuntime;
    std::string state;
    std::string explicit_user_action;
};

struct NativeRPDDecision {
    std::string status;
    std::string decision_then;
    std::optional<std::string> pattern_id;
    std::optional<std::string> recognition_candidate_id;
    std::optional<std::string> pattern_type;
    double recognition_score = 0;
    double cue_score = 0;
    std::string simulation_verdict;
    std::string adaptation_decision;
    std::optional<double> next_confidence_score;
    std::vector<std::string> simulation_reasons;
};

struct NativeRPDFeedbackObservation {
    std::string rpd_decision_id;
    std::string pattern_id;
    std::string event;
    double recognition_score = 0;
    double cue_score = 0;
    std::string feedback_signal;
    std::string evidence_surface;
};

struct NativeRPDLLMResponse {
    std::string operation;
    std::string status;
    std::string idempotency_key;
    std::string request_digest;
    std::optional<NativeRPDLLMReceipt> receipt;
    std::optional<std::string> rpd_decision_id;
    std::optional<NativeRPDDecision> decision;
    std::optional<NativeRPDFeedbackObservation> feedback;
    std::optional<NativeRPDLLMRoute> route;
    std::optional<NativeLLMProvider> provider;
    std::optional<NativeLLMCompletion> completion;
    std::optional<std::vector<NativeLLMHealthProvider>> providers;
    std::optional<bool> external_dispatch_authorized;
    std::optional<bool> provider_or_network_called;
};

#define TAVRIX_RPD_LLM_RECORD(Type)                                                                                    \
    void to_json(nlohmann::json& json, const Type& value);                                                             \
    void from_json(const nlohmann::json& json, Type& value);                                                           \
    [[nodiscard]] bool operator==(const Type& a, const Type& b);
TAVRIX_RPD_LLM_RECORD(NativeRPDLLMReceipt)
TAVRIX_RPD_LLM_RECORD(NativeLLMCompletion)
TAVRIX_RPD_LLM_RECORD(NativeLLMHealthProvider)
TAVRIX_RPD_LLM_RECORD(NativeRPDDecision)
TAVRIX_RPD_LLM_RECORD(NativeRPDFeedbackObservation)
TAVRIX_RPD_LLM_RECORD(NativeRPDLLMResponse)
#undef TAVRIX_RPD_LLM_RECORD

} // namespace tavrix
