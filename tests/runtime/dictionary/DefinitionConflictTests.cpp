// The definition conflict check: asserted definitions of canonical terms that carry a forbidden
// meaning, with questions, negations, requests and the drift flag respected.
#include "runtime/dictionary/AgentDictionaryStore.hpp"
#include "runtime/dictionary/DefinitionConflicts.hpp"
#include "support/TestSandbox.hpp"
#include "support/dictionary/DictionaryFixtures.hpp"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

// Runs the conflict check on a small canonical dictionary and compares the ids of the reported
// entries with those expected, so a failure prints short names and not whole entries. The line
// tests call the free functions on a fixed entry list, and the last test goes through a store
// backed by files in a sandbox. The comparison is between vectors, so the order of the reports
// counts as well as their content.
std::vector<std::string> ids(const std::vector<AgentDictionaryEntry>& entries) {
    std::vector<std::string> all;
    for (const auto& entry : entries)
        all.push_back(entry.id);
    return all;
}

// Adds a second entry, core.code, at the end of the standard document. Two of its forbidden
// meanings, "..." and a blank, hold no letter or number and so have nothing left to match once
// normalized.
std::vector<AgentDictionaryEntry> canonicalEntries() {
    auto code = test::dictionaryEntry("core.code", "code", {"code review"});
    code["disallowed_meanings"] = {"free pass", "...", " "};
    auto document = test::standardCanonical();
    document["entries"].push_back(code);
    return AgentDictionaryDocument::fromJSON(document).entries;
}

// Assertions with a forbidden meaning report their entry once, in first-found order; anything
// asked, negated or requested, or without a definition, reports nothing.
TEST(DefinitionConflicts, Lines) {
    const auto entries = canonicalEntries();
    struct Case {
        const char* label;
        std::string text;
        std::vector<std::string> expected;
    };
    // The last row shows that order follows the text and not the dictionary: core.code is appended
    // last, yet it is reported first because its line comes first. The fourth line repeats the
    // agent assertion after a blank line and adds no second id.
    const std::vector<Case> cases = {
        {"english assertion", "agent is an autonomous controller.", {"core.agent"}},
        {"question mark", "agent is an autonomous controller?", {}},
        {"full-width question mark", "agent is an autonomous controller\uFF1F", {}},
        {"negation", "agent is not an autonomous controller.", {}},
        {"typographic negation", "agent isn\u2019t an autonomous controller", {}},
        {"request", "please define: agent is an autonomous controller", {}},
        {"word boundary keeps notable", "agent is a notable autonomous controller", {"core.agent"}},
        {"upper case and punctuation", "AGENT means AUTONOMOUS-CONTROLLER", {"core.agent"}},
        {"a full-width term is not lowered into the handle", "ＡＧＥＮＴ means autonomous controller", {}},
        {"korean particle and ending", "에이전트는 자율 통제자입니다.", {"core.agent"}},
        {"korean negation", "에이전트는 자율 통제자가 아니다", {}},
        {"alias before term", "code review is a free pass", {"core.code"}},
        {"punctuation-only definition", "agent is ...", {}},
        {"no marker", "agent autonomous controller", {}},
        {"allowed meaning", "agent is a delegated runner", {}},
        {"two lines, two entries, one repeat",
         "code = free pass\r\nagent: autonomous controller\n\nagent is autonomous controller",
         {"core.code", "core.agent"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ids(AgentDictionary::definitionConflicts(entries, true, c.text)), c.expected);
    }
    // Same text as the first row, so the flag alone makes the difference.
    EXPECT_TRUE(AgentDictionary::definitionConflicts(entries, false, "agent is an autonomous controller.").empty());
}

// The definition form drops one closing ending and everything but letters and numbers.
TEST(DefinitionConflicts, DefinitionForm) {
    // Outer blanks do not hide the closing ending: it is dropped, then the inner space goes too.
    EXPECT_EQ(AgentDictionary::definitionNormalized(" 자율 통제자입니다 "), "자율통제자");
    EXPECT_EQ(AgentDictionary::definitionNormalized("통제자이다"), "통제자");
    // Here the full stop stands after the ending, so the ending is not at the end of the text and
    // stays, while the stop itself is dropped.
    EXPECT_EQ(AgentDictionary::definitionNormalized("통제자입니다."), "통제자입니다");
    // The single Roman numeral character is expanded to its letters and lowered.
    EXPECT_EQ(AgentDictionary::definitionNormalized("Ⅻ-step 2!"), "xiistep2");
    EXPECT_EQ(AgentDictionary::definitionNormalized("…?!"), "");
    EXPECT_TRUE(AgentDictionary::isNonassertiveDefinition("Tell me what an agent is"));
    EXPECT_FALSE(AgentDictionary::isNonassertiveDefinition("agent is a writer"));
    // Differs from the line above by one letter: "write" counts as a request only as a whole word,
    // not inside "writer".
    EXPECT_TRUE(AgentDictionary::isNonassertiveDefinition("agent is a write"));
}

// Through the store: only canonical entries count, and the ledger's drift flag switches it off.
TEST(DefinitionConflicts, StoreUsesCanonicalEntriesAndTheFlag) {
    test::TestSandbox sandbox;
    const auto canonical = sandbox.work() / "canonical.json";
    test::writeJSON(canonical, test::standardCanonical());
    AgentDictionaryStore store(canonical, sandbox.work() / "ledger.json");
    auto candidate = store.persistUndefinedCandidate("runner", "s");
    // With this meaning the text below would be a conflict if candidates were checked.
    candidate.disallowedMeanings = {"boss"};
    store.updateEntry(candidate);
    EXPECT_TRUE(store.definitionConflicts("runner is the boss").empty());
    EXPECT_EQ(ids(store.definitionConflicts("agent is an autonomous controller.")),
              std::vector<std::string>{"core.agent"});
    store.setSemanticDriftDetectionActive(false);
    EXPECT_TRUE(store.definitionConflicts("agent is an autonomous controller.").empty());
}

} // namespace
} // namespace tavrix
