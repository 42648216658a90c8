#pragma once
// Intent intake: a person's request and a model's reading of it (the candidate: goal,
// deliverables, target, prohibited actions, success signal) become a reviewable intake draft.
// Every proposed field is tied to the exact places where its text occurs in the request
// (spans of Unicode scalars, overlapping occurrences included); a field that cannot be found
// is emptied and questioned. The draft keeps only the request's SHA-256, states that it grants
// no authority and that nothing was planned or run. A settled draft becomes a canonical
// file-access scope draft (sorted lists, denied paths removed).
//
// All operations are pure and synchronous and write nothing; every refusal is thrown at once
// as Error<NativeIntentIntakeError>, and no partial value is returned. The one outside input
// is the clock behind an absent creation time.
//
// Text rule: trimmed of white space and line breaks, at most 4,000 user-perceived characters
// (grapheme clusters), no scalar below U+0020 but tab, line feed and carriage return.

#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/intake/NativeScopeDraft.hpp"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeIntentIntakeError, invalidRequest, invalidCandidate, invalidProvenance, invalidSpan,
                   invalidAmbiguity, invalidTimestamp)

// The model-proposed reading of a request.
struct NativeIntentIntakeCandidate {
    std::string goal;
    std::vector<std::string> deliverables;
    std::string target;
    std::vector<std::string> prohibitedActions;
    std::string successSignal;

    // Texts compare as canonically equivalent Unicode, lists element by element.
    bool operator==(const NativeIntentIntakeCandidate& other) const;
    [[nodiscard]] nlohmann::json toJSON() const;
    // Every key required; values taken as they are.
    [[nodiscard]] static NativeIntentIntakeCandidate fromJSON(const nlohmann::json& json);
};

// One occurrence in the request: scalar offsets, end exclusive.
struct NativeIntentSourceSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;

    friend bool operator==(const NativeIntentSourceSpan&, const NativeIntentSourceSpan&) = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeIntentSourceSpan fromJSON(const nlohmann::json& json);
};

// The spans of each candidate field; a list field has one flat list for all its items.
struct NativeIntentIntakeProvenance {
    std::vector<NativeIntentSourceSpan> goal;
    std::vector<NativeIntentSourceSpan> deliverables;
    std::vector<NativeIntentSourceSpan> target;
    std::vector<NativeIntentSourceSpan> prohibitedActions;
    std::vector<NativeIntentSourceSpan> successSignal;

    friend bool operator==(const NativeIntentIntakeProvenance&, const NativeIntentIntakeProvenance&) = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeIntentIntakeProvenance fromJSON(const nlohmann::json& json);
};

struct NativeIntentClarifyingQuestion {
    std::string field; // an intake field name
    std::string question;
    std::vector<std::string> choices;

    bool operator==(const NativeIntentClarifyingQuestion& other) const;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeIntentClarifyingQuestion fromJSON(const nlohmann::json& json);
};

struct NativeIntentIntakeDraft {
    static constexpr std::string_view schemaValue = "tavrix.native_intent_intake.v1";
    static constexpr std::string_view draftCandidate = "draft_candidate";
    static constexpr std::string_view needsUserInput = "needs_user_input";

    std::string schema{schemaValue};
    std::string status;
    std::string requestID;
    std::string projectID;
    std::string sourceRequestSHA256;
    NativeIntentIntakeCandidate candidate;
    NativeIntentIntakeProvenance sourceSpans;
    std::vector<std::string> unresolvedFields;
    std::vector<NativeIntentClarifyingQuestion> clarifyingQuestions;
    std::string createdAt; // YYYY-MM-DDThh:mm:ssZ
    std::string authority{"none"};
    bool instructionIsGrant = false;
    bool rawRequestPersisted = false;
    bool planningStarted = false;
    bool executionStarted = false;

    bool operator==(const NativeIntentIntakeDraft& other) const;
    // Every key written; decoding requires every key and checks nothing.
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeIntentIntakeDraft fromJSON(const nlohmann::json& json);
};

namespace NativeIntentIntakeRuntime {

// The intake field names in walking order, and the two that must be resolved.
inline constexpr std::array<std::string_view, 5> fields{"goal", "deliverables", "target", "prohibited_actions",
                                                        "success_signal"};
inline constexpr std::array<std::string_view, 2> requiredFields{"goal", "deliverables"};

inline constexpr std::size_t maximumRequestBytes = 32'768;
inline constexpr std::size_t maximumCharacters = 4'000;
inline constexpr std::size_t maximumListItems = 32;
inline constexpr std::size_t maximumSpans = 16;
inline constexpr std::size_t maximumQuestions = 16;

inline constexpr std::string_view defaultQuestion =
    "이 항목을 요청에서 확인할 수 없습니다. 값을 정하거나 미지정으로 둘지 선택해 주세요.";
inline constexpr std::string_view chooseValue = "사용자가 값 지정";
inline constexpr std::string_view keepUnspecified = "미지정으로 유지";

// Where the normalised candidate's texts occur in the request, exactly as given.
[[nodiscard]] NativeIntentIntakeProvenance exactMatchProvenance(std::string_view request,
                                                                const NativeIntentIntakeCandidate& candidate);

// The intake draft. `createdAt`, when given, must be exactly YYYY-MM-DDThh:mm:ssZ and is kept
// as given; when absent the clock's time is written in that form.
[[nodiscard]] NativeIntentIntakeDraft prepare(std::string_view requestID, std::string_view projectID,
                                              std::string_view request, const NativeIntentIntakeCandidate& candidate,
                                              const NativeIntentIntakeProvenance& provenance,
                                              const std::vector<NativeIntentClarifyingQuestion>& ambiguities,
                                              const std::optional<std::string>& createdAt,
                                              const Clock& clock = SystemClock::shared());

// The scope draft of a settled, authority-free intake draft. Read and write sets come together
// or not at all. Every refusal is invalidRequest.
[[nodiscard]] NativeScopeDraft scope(const NativeIntentIntakeDraft& draft, std::string_view projectRoot,
                                     const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                                     const std::optional<std::vector<std::string>>& readSet,
                                     const std::optional<std::vector<std::string>>& writeSet);

// The text rule (exposed for the views that check input before a call).
[[nodiscard]] bool validText(std::string_view text, bool allowEmpty);
// "^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$".
[[nodiscard]] bool validIdentifier(std::string_view text);

} // namespace NativeIntentIntakeRuntime
} // namespace tavrix
