#pragma once
// The four requests of the decision and completion interface "tavrix.native_rpd_llm_api.v1"
// ("rpd.decide", "rpd.feedback", "llm.health", "llm.complete") and their nested records.
//
// Every request begins with the fixed members "schema" (the interface schema) and "operation"
// (its operation's name): written always, never read (whatever the document holds there, or
// its absence, changes nothing), so they are not fields. Every other listed member is required
// when reading; unlisted keys are ignored; a wrong JSON type, a fractional number for an integer
// or an unknown route or provider fails with the JSON decoding error. Values are checked by the
// operations, not here. Equality: member by member, texts by canonical equivalence.

#include "runtime/rpd/NativeRPDLLMResponse.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

struct NativeRPDLLMCandidate {
    std::string pattern_id;
    std::string pattern_type;
    std::vector<std::string> triggers;
    std::vector<std::string> context_signals;
    double confidence_score = 0;
    std::vector<std::string> expected_outcomes;
    std::vector<std::string> abort_conditions;
};

struct NativeRPDDecideRequest {
    static constexpr std::string_view operation = "rpd.decide";
    std::string idempotency_key;
    std::vector<std::string> cues;
    std::vector<std::string> constraints;
    std::vector<std::string> prior_context_feedback;
    std::string risk_level;
    std::vector<NativeRPDLLMCandidate> candidates;
    double min_recognition_score = 0;
};

struct NativeRPDFeedbackRequest {
    static constexpr std::string_view operation = "rpd.feedback";
    std::string idempotency_key;
    std::string rpd_decision_id;
    std::string pattern_id;
    std::string event;
    double recognition_score = 0;
    double cue_score = 0;
    std::string feedback_signal;
    std::string evidence_surface;
};

struct NativeLLMHealthRequest {
    static constexpr std::string_view operation = "llm.health";
    std::string idempotency_key;
    bool dry_run = true;
    bool credential_discovery = false;
    bool provider_or_network_call = false;
};

struct NativeLLMMessage {
    std::string role;
    std::string content;
};

struct NativeLLMCompleteRequest {
    static constexpr std::string_view operation = "llm.complete";
    std::string idempotency_key;
    NativeRPDLLMRoute route = NativeRPDLLMRoute::credentialFreeLocalRuntime;
    NativeLLMProvider provider = NativeLLMProvider::localRuntime;
    std::string model;
    std::vector<NativeLLMMessage> messages;
    std::int64_t max_tokens = 0;
    double temperature = 0;
    bool explicit_user_permission = false;
};

#define TAVRIX_RPD_LLM_REQUEST(Type)                                                                                   \
    void to_json(nlohmann::json& json, const Type& value);                                                             \
    void from_json(const nlohmann::json& json, Type& value);                                                           \
    [[nodiscard]] bool operator==(const Type& a, const Type& b);
TAVRIX_RPD_LLM_REQUEST(NativeRPDLLMCandidate)
TAVRIX_RPD_LLM_REQUEST(NativeRPDDecideRequest)
TAVRIX_RPD_LLM_REQUEST(NativeRPDFeedbackRequest)
TAVRIX_RPD_LLM_REQUEST(NativeLLMHealthRequest)
TAVRIX_RPD_LLM_REQUEST(NativeLLMMessage)
TAVRIX_RPD_LLM_REQUEST(NativeLLMCompleteRequest)
#undef TAVRIX_RPD_LLM_REQUEST

} // namespace tavrix
