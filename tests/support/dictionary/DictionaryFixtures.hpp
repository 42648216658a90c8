/*
 * Builds canonical dictionaries and candidate ledgers as plain JSON values, from single entries up
 * to whole documents. A test changes a member of the returned value, then either writes it to disk
 * with writeJSON or parses it directly with documentOf. Nothing is validated while building, so a
 * broken document reaches the parser as the test left it.
 */
#pragma once
// Small dictionary documents for the tests, built as JSON so a test can break one member.

#include "runtime/dictionary/AgentDictionaryDocuments.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavrix::test {

// The descriptive texts are derived from the term ("agent" gives "agent meaning", "agent
// procedure"), so entries with different terms can be told apart by them. The verb, route, scope
// and source are the same for each entry.
inline nlohmann::json dictionaryEntry(const std::string& id, const std::string& term,
                                      std::vector<std::string> aliases = {}) {
    return {{"id", id},
            {"term", term},
            {"aliases", aliases},
            {"scope", "tavrix.test"},
            {"status", "accepted"},
            {"meaning", term + " meaning"},
            {"procedure", term + " procedure"},
            {"condition", term + " condition"},
            {"purpose_rationale", term + " purpose"},
            {"cognitive", term + " cognitive"},
            {"bound_verb", "관찰하다"},
            {"intent_route", "의미"},
            {"state_transition", "candidate -> accepted"},
            {"sources", {"test:source"}},
            {"disallowed_meanings", nlohmann::json::array()}};
}

inline nlohmann::json canonicalDocument(nlohmann::json entries, const std::string& version = "1.0") {
    return {{"schema", "tavrix.agent-dictionary.v1"},
            {"version", version},
            {"core_verbs", {"통어하다", "기억하다", "조율하다", "관찰하다", "개입하다", "표상하다", "결속하다"}},
            {"intent_routes",
             {{"fact", {"의미", "맥락", "순서", "조건", "근거"}}, {"decision", {"목적", "선택", "중요도", "자신감"}}}},
            {"entries", std::move(entries)}};
}

// "agent" (forbidding "autonomous controller") and "broker" with the alias "alias".
inline nlohmann::json standardCanonical(const std::string& version = "1.0") {
    auto agent = dictionaryEntry("core.agent", "agent", {"에이전트"});
    agent["disallowed_meanings"] = {"autonomous controller", "자율 통제자"};
    // The braces make a JSON array here: nlohmann builds an object from a list only when each
    // element is a two-element array starting with a string, and these elements are objects.
    return canonicalDocument({agent, dictionaryEntry("core.broker", "broker", {"alias"})}, version);
}

// The default version equals that of canonicalDocument, so the two documents agree; pass another
// version to one of them to make them differ.
inline nlohmann::json ledgerDocument(nlohmann::json candidates, const std::string& version = "1.0") {
    return {{"schema", "tavrix.agent-dictionary-ledger.v1"},
            {"canonical_version", version},
            {"semantic_drift_detection_active", true},
            {"candidates", std::move(candidates)}};
}

inline void writeJSON(const std::filesystem::path& location, const nlohmann::json& value) {
    writeFile(location, PlatformJSON::prettySorted(value));
}

inline AgentDictionaryDocument documentOf(const nlohmann::json& value) {
    return AgentDictionaryDocument::fromJSON(value);
}

} // namespace tavrix::test
