#pragma once
// The agent dictionary's two documents and their shared pieces.
//
// The canonical document "agent-dictionary.json" (schema "tavrix.agent-dictionary.v1") ships
// read-only in the runtime's resource bundle; the person's ledger "agent-dictionary-ledger.json"
// (schema "tavrix.agent-dictionary-ledger.v1") in the data root holds review candidates,
// accepted or rejected overrides of canonical entries and the semantic-drift flag.
//
// Every listed key must be present when a document is read (missing or null: the document is
// unreadable, JSONDecodingError); keys not listed are ignored. Writing always writes every key.
//
// Handles (a term and its aliases) are compared in their normal form: compatibility composition
// (NFKC), white space and line breaks trimmed at both ends, then case folding and mark stripping
// on the decomposed form, recomposed (Hangul syllables stay whole).

#include "runtime/foundation/Error.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(AgentDictionaryError, invalidSchema, invalidEntry, duplicateHandle, corruptedLedger, lockUnavailable,
                   resourceMissing, externalChange, readbackMismatch, busy)

// The person-facing message of a case: its fixed text followed directly by `detail` (cases
// without a detail ignore it).
[[nodiscard]] std::string agentDictionaryMessage(AgentDictionaryError code, std::string_view detail = {});
// The error with that message. Two errors are equal when their what() texts are equal.
[[nodiscard]] Error<AgentDictionaryError> agentDictionaryError(AgentDictionaryError code, std::string_view detail = {});
[[noreturn]] void failAgentDictionary(AgentDictionaryError code, std::string_view detail = {});
// The detail part of a dictionary error's message (empty for cases without one).
[[nodiscard]] std::string agentDictionaryErrorDetail(const Error<AgentDictionaryError>& error);

struct AgentDictionaryEntry {
    std::string id;
    std::string term;
    std::vector<std::string> aliases;
    std::string scope;
    std::string status;
    std::string meaning;
    std::string procedure;
    std::string condition;
    std::string purposeRationale;
    std::string cognitive;
    std::string boundVerb;
    std::string intentRoute;
    std::string stateTransition;
    std::vector<std::string> sources;
    std::vector<std::string> disallowedMeanings;

    // A fresh review candidate for a term the dictionary lacks: id "candidate-" + a lower-case
    // random UUID, scope "unassigned", status "candidate", empty lenses, verb "관찰하다", route
    // "의미", transition "unreviewed -> candidate", the one source given. The caller trims `term`.
    [[nodiscard]] static AgentDictionaryEntry undefinedCandidate(std::string_view term, std::string_view source);

    // The term followed by the aliases.
    [[nodiscard]] std::vector<std::string_view> handles() const;

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static AgentDictionaryEntry fromJSON(const nlohmann::json& value);

    friend bool operator==(const AgentDictionaryEntry&, const AgentDictionaryEntry&) = default;
};

struct AgentDictionaryIntentRoutes {
    std::vector<std::string> fact;
    std::vector<std::string> decision;

    friend bool operator==(const AgentDictionaryIntentRoutes&, const AgentDictionaryIntentRoutes&) = default;
};

struct AgentDictionaryDocument {
    std::string schema;
    std::string version;
    std::vector<std::string> coreVerbs;
    AgentDictionaryIntentRoutes intentRoutes;
    std::vector<AgentDictionaryEntry> entries;

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static AgentDictionaryDocument fromJSON(const nlohmann::json& value);
    // Parses and decodes the bytes of a file (nlohmann parse errors and JSONDecodingError pass on).
    [[nodiscard]] static AgentDictionaryDocument decode(std::string_view bytes);

    friend bool operator==(const AgentDictionaryDocument&, const AgentDictionaryDocument&) = default;
};

struct AgentDictionaryLedger {
    std::string schema;
    std::string canonicalVersion;
    bool semanticDriftDetectionActive = true;
    std::vector<AgentDictionaryEntry> candidates;

    // The ledger of a person who has recorded nothing yet against `canonicalVersion`.
    [[nodiscard]] static AgentDictionaryLedger fresh(std::string canonicalVersion);

    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static AgentDictionaryLedger fromJSON(const nlohmann::json& value);
    [[nodiscard]] static AgentDictionaryLedger decode(std::string_view bytes);

    friend bool operator==(const AgentDictionaryLedger&, const AgentDictionaryLedger&) = default;
};

namespace AgentDictionary {

inline constexpr std::string_view canonicalSchema = "tavrix.agent-dictionary.v1";
inline constexpr std::string_view ledgerSchema = "tavrix.agent-dictionary-ledger.v1";
inline constexpr std::array<std::string_view, 7> coreVerbs7 = {"통어하다", "기억하다", "조율하다", "관찰하다",
                                                               "개입하다", "표상하다", "결속하다"};
inline constexpr std::array<std::string_view, 5> factIntentRoutes5 = {"의미", "맥락", "순서", "조건", "근거"};
inline constexpr std::array<std::string_view, 4> decisionIntentRoutes4 = {"목적", "선택", "중요도", "자신감"};

inline constexpr std::string_view canonicalFileName = "agent-dictionary.json";
inline constexpr std::string_view ledgerFileName = "agent-dictionary-ledger.json";

// The handle normal form (see above). Invalid UTF-8 is only trimmed.
[[nodiscard]] std::string normalizedHandle(std::string_view text);
// True when the normal form is empty.
[[nodiscard]] bool isBlankHandle(std::string_view text);
// What the merged dictionary sorts a term by: its canonical composition (NFC), compared by
// scalar value, the platform's string order.
[[nodiscard]] std::string termSortKey(std::string_view term);

// The canonical document's rules, in order; throws the first broken one.
void validate(const AgentDictionaryDocument& document);
// The ledger's candidate rules against the canonical document; throws the first broken one.
// Given `forms`, fills it with the normal forms of each candidate's handles (term, then aliases),
// in the candidates' order.
void validateCandidates(const std::vector<AgentDictionaryEntry>& candidates, const AgentDictionaryDocument& canonical,
                        std::vector<std::vector<std::string>>* forms = nullptr);
// The normal form of each canonical handle → the id of the canonical entry that has it.
[[nodiscard]] std::unordered_map<std::string, std::string>
canonicalHandleOwners(const AgentDictionaryDocument& canonical);
// Whether `candidate` keeps every ledger rule about itself alone (not the uniqueness of its id
// nor who else has its handles); when it does, `forms` holds the normal forms of its handles.
[[nodiscard]] bool keepsOwnRules(const AgentDictionaryEntry& candidate, const AgentDictionaryDocument& canonical,
                                 std::vector<std::string>& forms);

} // namespace AgentDictionary

} // namespace tavrix
