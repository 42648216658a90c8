// The dictionary's documents: JSON forms, the handle normal form, and the canonical and ledger
// rules with the messages the person sees.
#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/dictionary/AgentDictionaryDocuments.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "support/TestSandbox.hpp"
#include "support/dictionary/DictionaryFixtures.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace tavrix {
namespace {

using test::canonicalDocument;
using test::dictionaryEntry;
using test::documentOf;
using Err = AgentDictionaryError;

// One row of the canonical rule table. The message is read only when expected holds a case, so
// passing rows leave it empty.
struct RuleCase {
    const char* label;
    // Edits the JSON form in place before it is decoded. The edited document must still decode,
    // because decoding happens outside the throw expectation and an error there would end the
    // whole test.
    std::function<void(nlohmann::json&)> change;
    std::optional<Err> expected; // nothing: passes
    std::string message;
};

// Each canonical rule refuses with its own case and detail; its boundary cases pass.
TEST(AgentDictionaryDocuments, CanonicalRules) {
    // The rows lean on the fixture's order: entries[0] is core.agent and entries[1] is
    // core.broker. Handles are compared in folded form but reported as written, so " BROKER "
    // collides with its own term as "broker" while the message keeps the blanks and capitals. A
    // lone combining accent folds to nothing, which makes it a blank alias (invalidEntry) and not
    // a duplicate.
    const std::vector<RuleCase> cases = {
        {"standard document passes", [](nlohmann::json&) {}, std::nullopt, ""},
        {"other schema", [](nlohmann::json& d) { d["schema"] = "tavrix.agent-dictionary.v2"; }, Err::invalidSchema,
         "지원하지 않는 사전 schema입니다: tavrix.agent-dictionary.v2"},
        {"verbs reordered", [](nlohmann::json& d) { std::swap(d["core_verbs"][0], d["core_verbs"][1]); },
         Err::invalidEntry, "유효하지 않은 사전 항목입니다: document metadata"},
        {"an eighth verb", [](nlohmann::json& d) { d["core_verbs"].push_back("보다"); }, Err::invalidEntry,
         "유효하지 않은 사전 항목입니다: document metadata"},
        {"blank version", [](nlohmann::json& d) { d["version"] = " \n"; }, Err::invalidEntry,
         "유효하지 않은 사전 항목입니다: document metadata"},
        {"decision routes short", [](nlohmann::json& d) { d["intent_routes"]["decision"].erase(3); }, Err::invalidEntry,
         "유효하지 않은 사전 항목입니다: document metadata"},
        {"id with a leading hyphen", [](nlohmann::json& d) { d["entries"][0]["id"] = "-abc"; }, Err::invalidEntry,
         "유효하지 않은 사전 항목입니다: -abc"},
        {"id with a trailing line break", [](nlohmann::json& d) { d["entries"][0]["id"] = "abc\n"; }, Err::invalidEntry,
         "유효하지 않은 사전 항목입니다: abc\n"},
        {"id with a space", [](nlohmann::json& d) { d["entries"][0]["id"] = "a b"; }, Err::invalidEntry,
         "유효하지 않은 사전 항목입니다: a b"},
        {"id with inner dots, underscores and hyphens", [](nlohmann::json& d) { d["entries"][0]["id"] = "a.b_c-1"; },
         std::nullopt, ""},
        {"repeated id", [](nlohmann::json& d) { d["entries"][1]["id"] = d["entries"][0]["id"]; }, Err::invalidEntry,
         "유효하지 않은 사전 항목입니다: core.agent"},
        {"full-width repeat of a term", [](nlohmann::json& d) { d["entries"][1]["term"] = "ａｇｅｎｔ"; },
         Err::duplicateHandle, "중복된 term 또는 alias입니다: ａｇｅｎｔ"},
        {"accented repeat of a term", [](nlohmann::json& d) { d["entries"][1]["term"] = "Agént"; },
         Err::duplicateHandle, "중복된 term 또는 alias입니다: Agént"},
        {"alias folding to its own term", [](nlohmann::json& d) { d["entries"][1]["aliases"] = {" BROKER "}; },
         Err::duplicateHandle, "중복된 term 또는 alias입니다:  BROKER "},
        {"blank alias", [](nlohmann::json& d) { d["entries"][1]["aliases"] = {"\u0301"}; }, Err::invalidEntry,
         "유효하지 않은 사전 항목입니다: core.broker"},
        {"deprecated canonical entry", [](nlohmann::json& d) { d["entries"][1]["status"] = "deprecated"; },
         std::nullopt, ""},
        {"rejected is no canonical status", [](nlohmann::json& d) { d["entries"][1]["status"] = "rejected"; },
         Err::invalidEntry, "유효하지 않은 사전 항목입니다: core.broker"},
        {"accepted without cognitive", [](nlohmann::json& d) { d["entries"][1]["cognitive"] = ""; }, std::nullopt, ""},
        {"accepted without meaning", [](nlohmann::json& d) { d["entries"][1]["meaning"] = " "; }, Err::invalidEntry,
         "유효하지 않은 사전 항목입니다: core.broker"},
        {"accepted without sources", [](nlohmann::json& d) { d["entries"][1]["sources"] = nlohmann::json::array(); },
         Err::invalidEntry, "유효하지 않은 사전 항목입니다: core.broker"},
        {"accepted with a blank source", [](nlohmann::json& d) { d["entries"][1]["sources"] = {"  "}; },
         Err::invalidEntry, "유효하지 않은 사전 항목입니다: core.broker"},
        {"candidate needs no lenses",
         [](nlohmann::json& d) {
             // The status has to change together with the two emptied members: with the fixture's
             // status left alone, a blank meaning or an empty source list is refused, as the rows
             // above show.
             d["entries"][1]["status"] = "candidate";
             d["entries"][1]["meaning"] = "";
             d["entries"][1]["sources"] = nlohmann::json::array();
         },
         std::nullopt, ""},
        {"unknown verb", [](nlohmann::json& d) { d["entries"][1]["bound_verb"] = "보다"; }, Err::invalidEntry,
         "유효하지 않은 사전 항목입니다: core.broker"},
        {"decision route accepted", [](nlohmann::json& d) { d["entries"][1]["intent_route"] = "자신감"; }, std::nullopt,
         ""},
        {"unknown route", [](nlohmann::json& d) { d["entries"][1]["intent_route"] = "기분"; }, Err::invalidEntry,
         "유효하지 않은 사전 항목입니다: core.broker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Built anew for each row, so one row's edit can't leak into the next and trigger its
        // error.
        nlohmann::json document = test::standardCanonical();
        c.change(document);
        const auto decoded = documentOf(document);
        // Only the other branch may dereference expected, since passing rows hold no value there.
        if (!c.expected) {
            EXPECT_NO_THROW(AgentDictionary::validate(decoded));
        } else {
            EXPECT_THROW_MESSAGE(AgentDictionary::validate(decoded), *c.expected, c.message);
        }
    }
}

// Candidates may repeat the handles of the canonical entry they override or their own, never
// those of another id; every candidate needs a source.
TEST(AgentDictionaryDocuments, LedgerCandidateRules) {
    const auto canonical = documentOf(test::standardCanonical());
    // Starts from the shared entry fixture, which brings a source and a known verb and route, and
    // sets the status itself. A row therefore fails only for the member it changes afterwards.
    const auto candidate = [](const std::string& id, const std::string& term) {
        auto entry = AgentDictionaryEntry::fromJSON(dictionaryEntry(id, term));
        entry.status = "candidate";
        return entry;
    };
    // Each row holds a whole candidate list, because the handle and id rules compare candidates
    // with one another as well as with the canonical document.
    struct Case {
        const char* label;
        std::vector<AgentDictionaryEntry> candidates;
        std::optional<Err> expected;
        std::string message;
    };
    // "NEW" folds to "new", the entry's own term. A ledger candidate may repeat itself like this,
    // whereas the canonical rules refuse an alias that folds to its own term.
    auto ownAlias = candidate("c1", "new");
    ownAlias.aliases = {"NEW"};
    // Stricter than the canonical rules, where an entry with candidate status passes with no
    // sources at all.
    auto noSources = candidate("c1", "new");
    noSources.sources.clear();
    // The allowed statuses differ between the two documents: deprecated passes in the canonical
    // document and is refused here, and rejected is the reverse.
    auto deprecated = candidate("c1", "new");
    deprecated.status = "deprecated";
    // Uses a canonical id and that entry's own term, so the handle check has to let it through as
    // an override.
    auto rejected = candidate("core.agent", "agent");
    rejected.status = "rejected";
    // " ALIAS" folds to "alias", a handle the canonical document already holds, so c1 may not take
    // it. "new" and "New" fold alike, and the error names the later one. The repeated id row uses
    // two different terms, which leaves the id as the only clash and gives invalidEntry instead of
    // duplicateHandle.
    const std::vector<Case> cases = {
        {"override with the canonical id and term", {candidate("core.agent", "Agent")}, std::nullopt, ""},
        {"rejected override", {rejected}, std::nullopt, ""},
        {"another id with a canonical term",
         {candidate("c1", "agent")},
         Err::duplicateHandle,
         "중복된 term 또는 alias입니다: agent"},
        {"another id with a canonical alias",
         {candidate("c1", " ALIAS")},
         Err::duplicateHandle,
         "중복된 term 또는 alias입니다:  ALIAS"},
        {"own term among its aliases", {ownAlias}, std::nullopt, ""},
        {"two ids sharing a handle",
         {candidate("c1", "new"), candidate("c2", "New")},
         Err::duplicateHandle,
         "중복된 term 또는 alias입니다: New"},
        {"repeated id",
         {candidate("c1", "new"), candidate("c1", "other")},
         Err::invalidEntry,
         "유효하지 않은 사전 항목입니다: c1"},
        {"empty sources", {noSources}, Err::invalidEntry, "유효하지 않은 사전 항목입니다: c1"},
        {"deprecated candidate", {deprecated}, Err::invalidEntry, "유효하지 않은 사전 항목입니다: c1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (!c.expected) {
            EXPECT_NO_THROW(AgentDictionary::validateCandidates(c.candidates, canonical));
        } else {
            EXPECT_THROW_MESSAGE(AgentDictionary::validateCandidates(c.candidates, canonical), *c.expected, c.message);
        }
    }
}

// The normal form folds width, case, accents and surrounding blanks, and keeps Hangul whole.
TEST(AgentDictionaryDocuments, HandleNormalForm) {
    // Folding goes beyond case: the single ligature character in "ﬁle" becomes the two letters
    // "fi", and the ideographic space U+3000 is trimmed like an ordinary blank. Blanks inside a
    // handle stay, as in "code review". Hangul must come back as composed syllables, since accent
    // removal that splits characters and doesn't rejoin them would break this row.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" ÀLIAS ", "alias"},     {"ａｇｅｎｔ", "agent"},
        {"Agént", "agent"},       {"\tcode review\n", "code review"},
        {"에이전트", "에이전트"}, {"Ｔａｖｒｉｘ\u3000", "tavrix"},
        {"ﬁle", "file"},          {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(AgentDictionary::normalizedHandle(input), expected);
    }
}

// A ledger without the drift flag is unreadable; a root key this version does not know is
// ignored; an entry round-trips through its JSON form.
TEST(AgentDictionaryDocuments, LedgerJSON) {
    auto ledger = test::ledgerDocument({dictionaryEntry("c1", "x")});
    ledger["future_key"] = 1;
    const auto decoded = AgentDictionaryLedger::fromJSON(ledger);
    // at(0) throws on an empty list, so the unchecked index below is reached only when a candidate
    // exists.
    EXPECT_EQ(decoded.candidates.at(0).term, "x");
    EXPECT_EQ(AgentDictionaryEntry::fromJSON(decoded.candidates[0].toJSON()), decoded.candidates[0]);
    // Four root keys come back out, without future_key: decoding drops unknown keys, so a plain
    // decode and toJSON loses them.
    EXPECT_EQ(decoded.toJSON().size(), 4u);

    ledger.erase("semantic_drift_detection_active");
    EXPECT_THROW(AgentDictionaryLedger::fromJSON(ledger), Error<JSONDecodingError>);
    // Needs a new document, because the first one now lacks the drift flag and would throw for
    // that reason alone.
    auto nullMember = test::ledgerDocument({dictionaryEntry("c1", "x")});
    // Null is not read as an empty string. An empty cognitive passes the canonical rules, but a
    // null one already fails at decoding.
    nullMember["candidates"][0]["cognitive"] = nullptr;
    EXPECT_THROW(AgentDictionaryLedger::fromJSON(nullMember), Error<JSONDecodingError>);
}

// A fresh candidate carries the fixed defaults and a lower-case random id.
TEST(AgentDictionaryDocuments, UndefinedCandidate) {
    const auto made = AgentDictionaryEntry::undefinedCandidate("new term", "s");
    // The pattern is the prefix plus a version 4 UUID: the third group starts with 4 and the
    // fourth with 8, 9, a or b. Upper-case hex digits would fail it.
    EXPECT_TRUE(
        matchesAnchored("^candidate-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$", made.id));
    EXPECT_EQ(made.scope, "unassigned");
    EXPECT_EQ(made.status, "candidate");
    // Candidate validation refuses a verb that the canonical document doesn't list, so this
    // default has to stay among its core verbs.
    EXPECT_EQ(made.boundVerb, "관찰하다");
    EXPECT_EQ(made.intentRoute, "의미");
    EXPECT_EQ(made.stateTransition, "unreviewed -> candidate");
    // The second argument becomes the only source, which meets the ledger's rule that each
    // candidate has one.
    EXPECT_EQ(made.sources, std::vector<std::string>{"s"});
    EXPECT_TRUE(made.meaning.empty() && made.cognitive.empty() && made.aliases.empty());
    // The same arguments give a different id, so recording one term twice doesn't repeat an id.
    EXPECT_NE(made.id, AgentDictionaryEntry::undefinedCandidate("new term", "s").id);
}

// The dictionary shipped in the runtime's bundle meets the canonical rules, and its accepted
// entries carry four lenses and a source, one of them forbidden meanings.
TEST(AgentDictionaryDocuments, ShippedDictionaryIsValid) {
    const auto resources = NativeCanonicalBundle::sourceResourcesFolder();
    // Stops the test before the result is dereferenced when no resources folder is found.
    ASSERT_TRUE(resources);
    const auto text = test::readFile(*resources / NativeCanonicalBundle::bundleFolderName / "agent-dictionary.json");
    const auto shipped = AgentDictionaryDocument::decode(text);
    EXPECT_NO_THROW(AgentDictionary::validate(shipped));
    // With no entries the loop below would check nothing and still pass.
    ASSERT_FALSE(shipped.entries.empty());
    bool forbids = false;
    for (const auto& entry : shipped.entries) {
        SCOPED_TRACE(entry.id);
        // Tighter than validate, which also lets deprecated and candidate entries through.
        // Shipping an entry with either status fails here even though the document is valid.
        EXPECT_EQ(entry.status, "accepted");
        // Validate asks less than this of cognitive, which may be empty on an accepted entry, so
        // it is left out of the list.
        EXPECT_FALSE(entry.meaning.empty() || entry.procedure.empty() || entry.condition.empty() ||
                     entry.purposeRationale.empty() || entry.sources.empty());
        // Gathered over the whole loop, since one entry with disallowed meanings is enough and the
        // others may have none.
        forbids = forbids || !entry.disallowedMeanings.empty();
    }
    EXPECT_TRUE(forbids);
}

} // namespace
} // namespace tavrix
