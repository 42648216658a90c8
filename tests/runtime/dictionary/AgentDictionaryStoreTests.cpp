// The dictionary store: finding the canonical document, loading and reloading the ledger, the
// merged view and lookup, and recording, accepting and rejecting candidates.
#include "runtime/dictionary/AgentDictionaryLedgerFile.hpp"
#include "runtime/dictionary/AgentDictionaryStore.hpp"
#include "runtime/foundation/Regex.hpp"
#include "support/TestSandbox.hpp"
#include "support/dictionary/DictionaryFixtures.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using Err = AgentDictionaryError;
using test::readFile;
using test::writeJSON;

class AgentDictionaryStoreTest : public test::SandboxTest {
  protected:
    void SetUp() override { writeJSON(canonicalPath(), test::standardCanonical()); }
    fs::path canonicalPath() const { return sandbox.work() / "canonical.json"; }
    fs::path ledgerPath() const { return sandbox.work() / "state" / "agent-dictionary-ledger.json"; }
    AgentDictionaryStore open() const { return AgentDictionaryStore(canonicalPath(), ledgerPath()); }
    std::vector<std::string> terms(const AgentDictionaryStore& store) const {
        std::vector<std::string> all;
        for (const auto& entry : store.entries())
            all.push_back(entry.term);
        return all;
    }
};

// The canonical document is looked for in the first existing bundle folder, then beside it;
// without either, loading fails with resourceMissing whatever the ledger.
TEST_F(AgentDictionaryStoreTest, FindsTheCanonicalDocument) {
    const fs::path resources = sandbox.work() / "resources";
    const fs::path bundle = resources / "Tavrix_TavrixNativeRuntime.bundle";
    const std::vector<fs::path> places = {sandbox.work() / "absent" / "Tavrix_TavrixNativeRuntime.bundle", bundle};
    test::makeDirectory(resources);
    EXPECT_THROW_MESSAGE(AgentDictionaryStore(std::nullopt, ledgerPath(), places), Err::resourceMissing,
                         "내장 사전 resource를 찾지 못했습니다.");
    test::makeDirectory(bundle);
    EXPECT_THROW_CASE(AgentDictionaryStore(std::nullopt, ledgerPath(), places), Err::resourceMissing);

    writeJSON(resources / "agent-dictionary.json", test::standardCanonical("beside"));
    EXPECT_EQ(AgentDictionaryStore(std::nullopt, ledgerPath(), places).canonical().version, "beside");
    writeJSON(bundle / "agent-dictionary.json", test::standardCanonical("inside"));
    EXPECT_EQ(AgentDictionaryStore(std::nullopt, ledgerPath(), places).canonical().version, "inside");

    // A given file is read as it is, through a link too; its read errors pass on unchanged.
    fs::create_symlink(canonicalPath(), sandbox.work() / "linked.json");
    EXPECT_EQ(AgentDictionaryStore(sandbox.work() / "linked.json", ledgerPath()).canonical().version, "1.0");
    EXPECT_THROW_CASE(AgentDictionaryStore(sandbox.work() / "none.json", ledgerPath()),
                      AgentDictionaryFileError::readFailed);
    test::writeFile(sandbox.work() / "broken.json", "{\"schema\":");
    EXPECT_THROW(AgentDictionaryStore(sandbox.work() / "broken.json", ledgerPath()), nlohmann::json::exception);
}

// The store of this process finds the shipped dictionary and places the ledger in the data root.
TEST_F(AgentDictionaryStoreTest, DefaultPlaces) {
    const AgentDictionaryStore store(std::nullopt, std::nullopt);
    EXPECT_EQ(store.ledgerURL(), sandbox.dataRoot() / "agent-dictionary-ledger.json");
    ASSERT_NE(store.entry("AGENT"), nullptr);
    EXPECT_EQ(store.entry("AGENT")->term, "agent");
}

// Without a ledger file the store starts with the drift flag on and no candidates, and creates
// nothing.
TEST_F(AgentDictionaryStoreTest, MissingLedger) {
    const auto store = open();
    EXPECT_TRUE(store.ledger().semanticDriftDetectionActive);
    EXPECT_TRUE(store.ledger().candidates.empty());
    EXPECT_EQ(store.ledger().canonicalVersion, "1.0");
    EXPECT_EQ(store.ledger().schema, "tavrix.agent-dictionary-ledger.v1");
    EXPECT_FALSE(store.baselineData());
    EXPECT_FALSE(fs::exists(ledgerPath().parent_path()));
}

// Every ledger read failure is corruptedLedger carrying the failure's own message, and the file
// stays as it was.
TEST_F(AgentDictionaryStoreTest, UnreadableLedgers) {
    const std::string prefix = "사전 원장을 읽지 못했습니다. 원본은 보존했습니다: ";
    writeJSON(ledgerPath(), test::ledgerDocument(nlohmann::json::array(), "0.9"));
    EXPECT_THROW_MESSAGE(open(), Err::corruptedLedger, prefix + "지원하지 않는 사전 schema입니다: 0.9");

    auto wrongSchema = test::ledgerDocument(nlohmann::json::array());
    wrongSchema["schema"] = "other";
    writeJSON(ledgerPath(), wrongSchema);
    EXPECT_THROW_MESSAGE(open(), Err::corruptedLedger, prefix + "지원하지 않는 사전 schema입니다: other");

    auto noFlag = test::ledgerDocument(nlohmann::json::array());
    noFlag.erase("semantic_drift_detection_active");
    writeJSON(ledgerPath(), noFlag);
    EXPECT_THROW_CASE(open(), Err::corruptedLedger);
    EXPECT_EQ(nlohmann::json::parse(readFile(ledgerPath())), noFlag);

    test::writeFile(ledgerPath(), "{");
    EXPECT_THROW_CASE(open(), Err::corruptedLedger);

    const fs::path target = sandbox.work() / "valid.json";
    writeJSON(target, test::ledgerDocument(nlohmann::json::array()));
    fs::remove(ledgerPath());
    fs::create_symlink(target, ledgerPath());
    EXPECT_THROW_MESSAGE(open(), Err::corruptedLedger, prefix + prefix + "ledger is not an owned regular file");
}

// A reload adopts another writer's file, names the schema for a foreign version, fails with
// externalChange when the file it read is gone, and gives a fresh ledger when it never saw one.
TEST_F(AgentDictionaryStoreTest, Reload) {
    auto store = open();
    writeJSON(ledgerPath(), test::ledgerDocument({test::dictionaryEntry("c1", "written elsewhere")}));
    store.reload();
    ASSERT_NE(store.entry("written elsewhere"), nullptr);
    EXPECT_EQ(store.baselineData(), readFile(ledgerPath()));

    writeJSON(ledgerPath(), test::ledgerDocument(nlohmann::json::array(), "0.9"));
    EXPECT_THROW_MESSAGE(store.reload(), Err::corruptedLedger,
                         "사전 원장을 읽지 못했습니다. 원본은 보존했습니다: 지원하지 않는 사전 schema입니다: "
                         "tavrix.agent-dictionary-ledger.v1");
    EXPECT_NE(store.entry("written elsewhere"), nullptr);

    fs::remove(ledgerPath());
    EXPECT_THROW_MESSAGE(store.reload(), Err::externalChange, "사전 원장이 읽은 뒤 다른 작성자에 의해 변경되었습니다.");
    EXPECT_NE(store.entry("written elsewhere"), nullptr);

    auto unseen = open();
    unseen.reload();
    EXPECT_TRUE(unseen.ledger().candidates.empty());
}

// Lookup matches whole handles in normal form; blank queries find nothing.
TEST_F(AgentDictionaryStoreTest, Lookup) {
    const auto store = open();
    const std::vector<std::pair<std::string, std::string>> found = {
        {" ÀLIAS ", "broker"},
        {"ＡＧＥＮＴ", "agent"},
        {"에이전트", "agent"},
        {"Broker\n", "broker"},
        {"\u110b\u1166\u110b\u1175\u110c\u1165\u11ab\u1110\u1173", "agent"}, // conjoining jamo
        {std::string(300, ' ') + "agent" + std::string(300, '\n'), "agent"},
        {"a" +
             [] {
                 std::string marks;
                 for (int i = 0; i < 200; ++i)
                     marks += "\u0301";
                 return marks;
             }() +
             "gent",
         "agent"}};
    for (const auto& [query, term] : found) {
        SCOPED_TRACE(query);
        ASSERT_NE(store.entry(query), nullptr);
        EXPECT_EQ(store.entry(query)->term, term);
    }
    for (const std::string& query : {std::string(), std::string("   "), std::string("age"), std::string("agents"),
                                     std::string("alias broker"), std::string(5000, 'a')}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(store.entry(query), nullptr);
    }
}

// Recording a term makes one front candidate with the fixed defaults; recording it again
// returns that candidate and leaves the file's bytes alone.
TEST_F(AgentDictionaryStoreTest, RecordsAnUndefinedTermOnce) {
    auto store = open();
    const auto made = store.persistUndefinedCandidate(" new term ", "s");
    EXPECT_EQ(made.term, "new term");
    EXPECT_TRUE(matchesAnchored("^candidate-[0-9a-f-]{36}$", made.id));
    EXPECT_EQ(made.scope, "unassigned");
    EXPECT_EQ(made.stateTransition, "unreviewed -> candidate");
    EXPECT_EQ(made.sources, std::vector<std::string>{"s"});
    ASSERT_EQ(store.ledger().candidates.size(), 1u);
    EXPECT_EQ(store.ledger().candidates[0], made);
    const std::string bytes = readFile(ledgerPath());

    EXPECT_EQ(store.persistUndefinedCandidate("NEW TERM", "other"), made);
    EXPECT_EQ(readFile(ledgerPath()), bytes);
    EXPECT_EQ(store.persistUndefinedCandidate("broker", "s").id, "core.broker");
    EXPECT_THROW_MESSAGE(store.persistUndefinedCandidate(" \n", "s"), Err::invalidEntry,
                         "유효하지 않은 사전 항목입니다: empty candidate term");

    const auto second = store.persistUndefinedCandidate("second", "s");
    EXPECT_EQ(store.ledger().candidates.front(), second);
}

// Accepting fills only empty lenses, moves "unassigned" to "tavrix.custom" and keeps the
// candidate's place; an id found nowhere fails and writes nothing.
TEST_F(AgentDictionaryStoreTest, Accepting) {
    auto store = open();
    const auto made = store.persistUndefinedCandidate("new term", "s");
    auto edited = made;
    edited.procedure = " ";
    const auto accepted = store.acceptCandidate(made.id, edited);
    EXPECT_EQ(accepted.meaning, "new term에 대한 공식 정의");
    EXPECT_EQ(accepted.procedure, " ");
    EXPECT_EQ(accepted.condition, "Tavrix 관련 작업 및 맥락에서 적용한다.");
    EXPECT_EQ(accepted.purposeRationale, "작업 맥락의 일관성과 명시성을 확보한다.");
    EXPECT_EQ(accepted.cognitive, "인지 마찰 저감 및 RPD 멘탈 모델 강화");
    EXPECT_EQ(accepted.scope, "tavrix.custom");
    EXPECT_EQ(accepted.status, "accepted");
    EXPECT_EQ(accepted.stateTransition, "candidate -> accepted");
    EXPECT_EQ(accepted.sources, std::vector<std::string>{"s"});
    EXPECT_EQ(store.ledger().candidates, std::vector<AgentDictionaryEntry>{accepted});

    const std::string bytes = readFile(ledgerPath());
    EXPECT_THROW_MESSAGE(
        store.acceptCandidate("nowhere"), Err::invalidEntry,
        "유효하지 않은 사전 항목입니다: entry with id nowhere not found in ledger or canonical entries");
    EXPECT_EQ(readFile(ledgerPath()), bytes);

    const auto override = store.acceptCandidate("core.broker");
    EXPECT_EQ(override.scope, "tavrix.test");
    EXPECT_EQ(store.ledger().candidates.front(), override);
}

// Rejecting a canonical id hides it from the merged view and lookup, and its term cannot be
// recorded again; rejecting the accepted override brings the canonical entry back.
TEST_F(AgentDictionaryStoreTest, Rejecting) {
    auto store = open();
    store.rejectCandidate("core.agent");
    EXPECT_EQ(terms(store), std::vector<std::string>{"broker"});
    EXPECT_EQ(store.entry("agent"), nullptr);
    EXPECT_EQ(store.entry("에이전트"), nullptr);
    EXPECT_EQ(store.ledger().candidates.at(0).status, "rejected");
    EXPECT_EQ(store.ledger().candidates.at(0).stateTransition, "candidate -> rejected");

    const std::string bytes = readFile(ledgerPath());
    EXPECT_THROW_MESSAGE(store.persistUndefinedCandidate("agent", "s"), Err::duplicateHandle,
                         "중복된 term 또는 alias입니다: agent");
    EXPECT_EQ(readFile(ledgerPath()), bytes);
    EXPECT_THROW_MESSAGE(store.rejectCandidate("nowhere"), Err::invalidEntry,
                         "유효하지 않은 사전 항목입니다: candidate with id nowhere not found");

    store.rejectCandidate("core.agent"); // removes the rejection
    store.acceptCandidate("core.broker");
    store.rejectCandidate("core.broker"); // removes the override
    EXPECT_EQ(terms(store), (std::vector<std::string>{"agent", "broker"}));
    EXPECT_TRUE(store.ledger().candidates.empty());
}

// The merged view is sorted by term, shows overrides in place of canonical entries and
// candidates beside them; updateEntry stores the entry as given.
TEST_F(AgentDictionaryStoreTest, MergedView) {
    auto store = open();
    store.persistUndefinedCandidate("zeta", "s");
    store.persistUndefinedCandidate("Ångström", "s");
    store.persistUndefinedCandidate("alpha", "s");
    auto override = *store.entry("broker");
    override.meaning = "changed";
    store.updateEntry(override);
    EXPECT_EQ(terms(store), (std::vector<std::string>{"agent", "alpha", "broker", "zeta", "Ångström"}));
    EXPECT_EQ(store.entry("alias")->meaning, "changed");
    store.setSemanticDriftDetectionActive(false);
    EXPECT_FALSE(store.ledger().semanticDriftDetectionActive);
    EXPECT_FALSE(open().ledger().semanticDriftDetectionActive);
}

// An older file previews as candidates: an entry list, a ledger (schema unchecked) or legacy
// particles, each particle becoming a "legacy-" candidate with two sources.
TEST_F(AgentDictionaryStoreTest, LegacyPreview) {
    const fs::path file = sandbox.work() / "legacy.json";
    writeJSON(file, nlohmann::json::array({test::dictionaryEntry("x", "x")}));
    EXPECT_EQ(AgentDictionaryStore::readLegacyCandidates(file).at(0).id, "x");

    auto ledger = test::ledgerDocument({test::dictionaryEntry("y", "y")});
    ledger["schema"] = "something else";
    writeJSON(file, ledger);
    EXPECT_EQ(AgentDictionaryStore::readLegacyCandidates(file).at(0).id, "y");

    writeJSON(file, nlohmann::json::array({{{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
                                            {"term", "old"},
                                            {"declarative", "d"},
                                            {"procedural", "p"},
                                            {"conditional", "c"},
                                            {"cognitive", "g"},
                                            {"sourceContext", "ctx"},
                                            {"sha256Hash", "abc"}}}));
    const auto legacy = AgentDictionaryStore::readLegacyCandidates(file);
    ASSERT_EQ(legacy.size(), 1u);
    EXPECT_EQ(legacy[0].id, "legacy-e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(legacy[0].scope, "legacy.review-only");
    EXPECT_EQ(legacy[0].meaning, "d");
    EXPECT_EQ(legacy[0].purposeRationale, "");
    EXPECT_EQ(legacy[0].stateTransition, "legacy -> review candidate");
    EXPECT_EQ(legacy[0].sources, (std::vector<std::string>{"ctx", "legacy-sha256:abc"}));

    writeJSON(file, nlohmann::json::array({{{"id", "not a uuid"}}}));
    EXPECT_ANY_THROW((void)AgentDictionaryStore::readLegacyCandidates(file));
}

} // namespace
} // namespace tavrix
