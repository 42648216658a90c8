#pragma once
// Procedure cards for tests: a small valid card as a document, its digest filled in, and its
// canonical bytes (compact, keys sorted, "/" plain), plus a card padded to an exact size.

#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace tavrix::test {

// The one-step card "card.one": trigger "when x", input "in.a", step "s1" ("do a") consuming
// "in.a" and producing "out.b"; candidate digest 64 "c", reports 64 "d" and 64 "e". Without its
// "card_sha256".
inline nlohmann::json procedureCardDocument() {
    return {
        {"schema", "tavrix.procedure_card.v1"},
        {"version", 1},
        {"specification",
         {{"card_id", "card.one"},
          {"author_model", "model-x"},
          {"trigger", "when x"},
          {"inputs", {"in.a"}},
          {"not_applicable", {"never"}},
          {"steps",
           {{{"id", "s1"},
             {"action", "do a"},
             {"consumes", {"in.a"}},
             {"produces", {"out.b"}},
             {"check", "b exists"},
             {"stop", "stop if missing"}}}}}},
        {"source_candidate_sha256", std::string(64, 'c')},
        {"source_report_sha256s", {std::string(64, 'd'), std::string(64, 'e')}},
        {"adoption_status", "candidate_unadopted"},
        {"review_status", "pending"},
        {"sensitivity_review", "pending"},
        {"independent_execution_review", "pending"},
        {"source_authenticity_verified", false},
        {"authority", "none"},
        {"files_written", false},
        {"execution_started", false},
    };
}

// The card with its "card_sha256" set to the digest of the rest.
inline nlohmann::json signedProcedureCard(nlohmann::json card) {
    card.erase("card_sha256");
    card["card_sha256"] = PlatformJSON::compactSortedSHA256(card);
    return card;
}

inline std::string canonicalProcedureCard(const nlohmann::json& card) { return PlatformJSON::compactSorted(card); }

// The sample card, signed, in canonical bytes (876 of them).
inline std::string procedureCardText() { return canonicalProcedureCard(signedProcedureCard(procedureCardDocument())); }

// A valid card of exactly `bytes` bytes (at least about 2 KiB, at most what 32 steps of 2,048-byte
// actions hold): 32 steps whose actions are padded with "x".
inline std::string procedureCardOfSize(std::size_t bytes) {
    nlohmann::json card = procedureCardDocument();
    nlohmann::json steps = nlohmann::json::array();
    for (int i = 0; i < 32; ++i) {
        const std::string n = std::to_string(i);
        steps.push_back({{"id", "s" + n},
                         {"action", "a"},
                         {"consumes", {"in.a"}},
                         {"produces", {"out." + n}},
                         {"check", "check " + n},
                         {"stop", "stop " + n}});
    }
    card["specification"]["steps"] = steps;
    const std::size_t base = canonicalProcedureCard(signedProcedureCard(card)).size();
    std::size_t missing = bytes > base ? bytes - base : 0;
    for (auto& step : card["specification"]["steps"]) {
        const std::size_t grow = std::min<std::size_t>(missing, 2047);
        step["action"] = "a" + std::string(grow, 'x');
        missing -= grow;
    }
    return canonicalProcedureCard(signedProcedureCard(card));
}

} // namespace tavrix::test
