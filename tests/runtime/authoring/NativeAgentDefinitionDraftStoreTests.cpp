// The draft store: the file a first draft writes, the revision chain, what round-trips, damaged
// stores and links refused on every call, two processes sharing one root, and faults and kills in
// the middle of a save.
#include "AuthoringFixtures.hpp"
#include "fakes/FakeClock.hpp"
#include "runtime/authoring/NativeAgentDefinitionDraftRuntime.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LedgerBound.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <sys/stat.h>

namespace tavrix {
namespace {

namespace fs = std::filesystem;
using namespace test::authoring;
using StoreRuntime = NativeAgentDefinitionDraftRuntime;
using StoreFailure = NativeAgentDefinitionDraftRuntimeError;

class DraftStore : public test::SandboxTest {
  protected:
    fs::path root() const { return sandbox.work() / "data"; }
    fs::path draftsFile() const { return root() / StoreRuntime::draftsFileName; }
    fs::path lockFile() const { return root() / StoreRuntime::lockFileName; }
    StoreRuntime runtime() const { return StoreRuntime(root(), clock); }

    // No temporary left beside the store.
    void expectNoTemporary() const {
        if (!fs::exists(root())) return;
        for (const auto& entry : fs::directory_iterator(root())) {
            EXPECT_EQ(entry.path().filename().string().find(".native-agent-definition-drafts-"), std::string::npos)
                << entry.path();
        }
    }

    // Every public call on the root fails with `expected`.
    void expectEveryCallFails(StoreFailure expected) const {
        const auto r = runtime();
        EXPECT_THROW_CASE((void)r.currentDraft("agent.draft"), expected);
        EXPECT_THROW_CASE((void)r.draftEnvelope("agent.draft"), expected);
        EXPECT_THROW_CASE((void)r.createDraft(emptyDraft("agent.other")), expected);
        EXPECT_THROW_CASE((void)r.replaceDraft("agent.draft", 1, emptyDraft()), expected);
        EXPECT_THROW_CASE((void)r.validateDraft("agent.draft", completeRegistry(), {}, completeMatrix()), expected);
    }

    test::FakeClock clock{januaryNoon()};
};

// The first draft: revision 1 without a prior digest, the folder and files with their modes, and
// the compact file whose digest covers the eleven other keys.
TEST_F(DraftStore, FirstDraftFile) {
    const auto r = runtime();
    EXPECT_THROW_CASE((void)r.currentDraft("agent.draft"), StoreFailure::draftNotFound);
    EXPECT_EQ(test::fileMode(root()), 0700u);
    EXPECT_EQ(test::fileMode(lockFile()), 0600u);
    EXPECT_FALSE(fs::exists(draftsFile()));

    const auto made = r.createDraft(emptyDraft());
    EXPECT_EQ(made.revision, 1);
    EXPECT_EQ(made.previousRevisionDigest, std::nullopt);
    EXPECT_EQ(made.body, emptyDraft());
    EXPECT_EQ(test::fileMode(draftsFile()), 0600u);
    EXPECT_EQ(fs::file_size(lockFile()), 0u);

    const std::string text = test::readFile(draftsFile());
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(PlatformJSON::compactSorted(json), text);
    ASSERT_EQ(json.size(), 1u);
    ASSERT_EQ(json["drafts"].size(), 1u);
    const auto& envelope = json["drafts"]["agent.draft"].at(0);
    EXPECT_EQ(envelope.size(), 12u);
    EXPECT_TRUE(envelope["prior_revision_digest"].is_null());
    EXPECT_TRUE(envelope["definition"].is_null());
    EXPECT_TRUE(envelope["template_provenance"].is_null());
    EXPECT_EQ(envelope["created_at"], "2025-01-31T12:00:00Z");
    EXPECT_EQ(envelope["schema"], "tavrix.capability_lifecycle.agent_definition_draft.v1");
    EXPECT_EQ(envelope["author_contract"]["success_criteria"], nlohmann::json::array());
    auto unsignedEnvelope = envelope;
    unsignedEnvelope.erase("draft_digest");
    EXPECT_EQ(envelope["draft_digest"], PlatformJSON::compactSortedSHA256(unsignedEnvelope));
    EXPECT_EQ(made.revisionDigest, envelope["draft_digest"]);
    EXPECT_EQ(r.currentDraft("agent.draft"), made);
    EXPECT_EQ(StoreRuntime::revision(r.draftEnvelope("agent.draft")), made);
}

// The store's bytes and every envelope digest are the platform writer's over the JSON forms,
// escapes, non-ASCII text, negative numbers and nulls included.
TEST(DraftStoreEncoding, MatchesPlatformWriter) {
    NativeAgentDefinitionDraftEnvelope e;
    e.schema = "s/\"q\"";
    e.schemaVersion = -1;
    e.canonicalProfile = "p\\";
    e.draftID = "agent.\xC3\xA9";
    e.revision = 9;
    e.authorContract = {"name\x01",
                        "owner",
                        "goal\n",
                        {"a", "b"},
                        {},
                        "stop",
                        {{"in", "t", true}, {"", "", false}},
                        {},
                        {{"agent.p"}, "h", {"e1", "e2"}},
                        "digest"};
    e.platformTargets = {"macos", "\xE2\x80\xA8"};
    e.createdAt = "2025-01-31T12:00:00Z";
    e.draftDigest = "d";
    auto withAll = e;
    withAll.priorRevisionDigest = "prior";
    withAll.templateProvenance = NativeAgentDefinitionDraftEnvelope::TemplateProvenance{"template.basic", 1, "x"};
    auto definition = definitionAlpha();
    definition.portableMCPRefs = {{"mcp.one", -2, "z"}};
    withAll.definition = NativeAgentDefinitionDocument::fromPortable(definition, "dd");
    for (const auto* envelope : {&e, &withAll}) {
        nlohmann::json json = *envelope;
        EXPECT_EQ(json.get<NativeAgentDefinitionDraftEnvelope>(), *envelope);
        json.erase("draft_digest");
        EXPECT_EQ(StoreRuntime::envelopeDigest(*envelope), PlatformJSON::compactSortedSHA256(json));
    }
    NativeAgentDefinitionDraftStore store;
    store.drafts["b.draft"] = {e};
    store.drafts["a.draft"] = {e, withAll};
    store.drafts["\xC3\xA9.draft"] = {withAll};
    nlohmann::json drafts = nlohmann::json::object();
    for (const auto& [id, envelopes] : store.drafts)
        drafts[id] = envelopes;
    EXPECT_EQ(store.encode(), PlatformJSON::compactSorted(nlohmann::json{{"drafts", drafts}}));
    EXPECT_EQ(NativeAgentDefinitionDraftStore::decode(store.encode()), store);
}

// The store reads any spelling of an envelope as the document model does: white space, member
// order, unknown members, escaped names and values, other number forms, missing or mistyped
// members (refused).
TEST(DraftStoreEncoding, EverySpellingReadsAsTheDocumentModelReadsIt) {
    auto envelope = NativeAgentDefinitionDraftEnvelope{};
    envelope.schema = std::string(NativeAgentDefinitionDraftEnvelope::schemaName);
    envelope.schemaVersion = 1;
    envelope.canonicalProfile = "tavrix.canonical_json.sha256.v1";
    envelope.draftID = "agent.draft";
    envelope.revision = 1;
    envelope.authorContract = {
        "Name",  "owner", "goal\nline", {"a"}, {}, "stop", {{"in", "t", true}}, {}, {{"agent.p"}, "h", {"e1"}},
        "digest"};
    envelope.templateProvenance = NativeAgentDefinitionDraftEnvelope::TemplateProvenance{"template.basic", 1, "x"};
    envelope.definition = NativeAgentDefinitionDocument::fromPortable(definitionAlpha(), "dd");
    envelope.createdAt = "2025-01-31T12:00:00Z";
    envelope.draftDigest = "d";
    NativeAgentDefinitionDraftStore store;
    store.drafts["agent.draft"] = {envelope};
    const std::string canonical = store.encode();
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = canonical;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    nlohmann::json document = nlohmann::json::parse(canonical);
    const auto edited = [&](const std::function<void(nlohmann::json&)>& edit, int indent = -1) {
        nlohmann::json copy = document;
        edit(copy["drafts"]["agent.draft"][0]);
        return copy.dump(indent);
    };
    const std::pair<const char*, std::string> rows[] = {
        {"canonical", canonical},
        {"indented", document.dump(2)},
        {"members reordered", edited([](nlohmann::json&) {}, 1)},
        {"unknown member", edited([](nlohmann::json& e) {
             e["note"] = {{"deep", {1, {{"x", nullptr}}}}};
         })},
        {"unknown nested member", edited([](nlohmann::json& e) { e["author_contract"]["extra"] = true; })},
        {"escaped name", replaced("\"goal\":", "\"g\\u006fal\":")},
        {"escaped value", replaced("\"owner\"", "\"\\u006fwner\"")},
        {"surrogate pair", replaced("\"owner\"", "\"\\ud83d\\ude00\"")},
        {"lone surrogate", replaced("\"owner\"", "\"\\ud83d\"")},
        {"revision as fraction", replaced("\"revision\":1,\"schema\"", "\"revision\":1.0,\"schema\"")},
        {"revision with exponent", replaced("\"revision\":1,\"schema\"", "\"revision\":1e0,\"schema\"")},
        {"revision minus zero", replaced("\"revision\":1,\"schema\"", "\"revision\":-0,\"schema\"")},
        {"revision too large", replaced("\"revision\":1,\"schema\"", "\"revision\":9223372036854775808,\"schema\"")},
        {"revision with leading zero", replaced("\"revision\":1,\"schema\"", "\"revision\":01,\"schema\"")},
        {"revision as text", replaced("\"revision\":1,\"schema\"", "\"revision\":\"1\",\"schema\"")},
        {"missing member", edited([](nlohmann::json& e) { e.erase("created_at"); })},
        {"missing nested member", edited([](nlohmann::json& e) { e["definition"].erase("revision"); })},
        {"null where text", edited([](nlohmann::json& e) { e["author_contract"]["goal"] = nullptr; })},
        {"null definition", edited([](nlohmann::json& e) { e["definition"] = nullptr; })},
        {"empty object", edited([](nlohmann::json& e) { e["template_provenance"] = nlohmann::json::object(); })},
        {"raw control byte", replaced("\"owner\"", "\"ow\x01ner\"")},
        {"invalid UTF-8", replaced("\"owner\"", "\"ow\xC3ner\"")},
        {"trailing comma", replaced("\"e1\"]", "\"e1\",]")},
    };
    for (const auto& [label, text] : rows) {
        SCOPED_TRACE(label);
        std::optional<NativeAgentDefinitionDraftStore> expected;
        try {
            const auto whole = nlohmann::json::parse(text);
            NativeAgentDefinitionDraftStore model;
            for (const auto& [id, list] : whole.at("drafts").items()) {
                for (const auto& item : list)
                    model.drafts[id].push_back(item.get<NativeAgentDefinitionDraftEnvelope>());
            }
            expected = std::move(model);
        } catch (const std::exception&) {
        }
        std::optional<NativeAgentDefinitionDraftStore> read;
        try {
            read = NativeAgentDefinitionDraftStore::decode(text);
        } catch (const std::exception&) {
        }
        EXPECT_EQ(read, expected);
    }
}

// A definition with its own digest is kept as a validated document; with another digest, or
// incomplete, the draft is kept without it. A template gets its source digest.
TEST_F(DraftStore, DefinitionAndTemplate) {
    const auto r = runtime();
    auto input = emptyDraft();
    input.portableDefinition = definitionAlpha();
    input.templateProvenance = "template.basic";
    const auto made = r.createDraft(input);
    EXPECT_EQ(made.body, input);
    const auto envelope = r.draftEnvelope("agent.draft");
    ASSERT_TRUE(envelope.definition);
    EXPECT_EQ(envelope.definition->definitionState, "validated");
    EXPECT_EQ(envelope.definition->definitionDigest,
              "cdedf5a7660787933d60be7581678180cd0148cd155ce0fb9f1411ae6ffca028");
    ASSERT_TRUE(envelope.templateProvenance);
    EXPECT_EQ(envelope.templateProvenance->templateVersion, 1);
    EXPECT_EQ(envelope.templateProvenance->sourceDigest,
              "803b1a02856b5f081544c41f2fb1baf73b105fe607a858a33c00fa476283516d");

    for (const auto& [label, change] :
         std::vector<std::pair<const char*, std::function<void(NativeAgentPortableDefinition&)>>>{
             {"another digest", [](auto& p) { p.definitionDigest = std::string(64, '0'); }},
             {"incomplete", [](auto& p) {
                  p.timeoutSeconds = 0;
                  p.definitionDigest = StoreRuntime::canonicalDefinitionDigest(p);
              }}}) {
        SCOPED_TRACE(label);
        auto other = emptyDraft(std::string("agent.") + (label[0] == 'a' ? "other" : "incomplete"));
        other.portableDefinition = definitionAlpha();
        change(*other.portableDefinition);
        const auto kept = r.createDraft(other);
        EXPECT_FALSE(kept.body.portableDefinition);
        EXPECT_FALSE(r.draftEnvelope(other.draftID).definition);
    }
    const auto json = nlohmann::json::parse(test::readFile(draftsFile()));
    EXPECT_TRUE(json["drafts"]["agent.other"][0]["definition"].is_null());
}

// The chain: a stale expected revision conflicts, the right one appends a revision chained to the
// last; a mismatched id and a second create are refused with the file unchanged.
TEST_F(DraftStore, RevisionChain) {
    const auto r = runtime();
    (void)r.createDraft(emptyDraft());
    clock.advance(std::chrono::seconds(1));
    auto changed = emptyDraft();
    changed.goal = "second";
    const auto second = r.replaceDraft("agent.draft", 1, changed);
    EXPECT_EQ(second.revision, 2);
    EXPECT_THROW_CASE((void)r.replaceDraft("agent.draft", 1, changed), StoreFailure::revisionConflict);
    const auto third = r.replaceDraft("agent.draft", 2, changed);
    EXPECT_EQ(third.revision, 3);
    EXPECT_EQ(third.previousRevisionDigest, second.revisionDigest);
    EXPECT_NE(third.revisionDigest, second.revisionDigest); // same input, another second

    const std::string before = test::readFile(draftsFile());
    EXPECT_THROW_CASE((void)r.replaceDraft("agent.draftX", 3, changed), StoreFailure::invalidRequest);
    EXPECT_THROW_CASE((void)r.createDraft(emptyDraft()), StoreFailure::revisionConflict);
    EXPECT_THROW_CASE((void)r.replaceDraft("agent.none", 1, emptyDraft("agent.none")), StoreFailure::draftNotFound);
    EXPECT_EQ(test::readFile(draftsFile()), before);
    EXPECT_EQ(r.currentDraft("agent.draft"), third);
}

// Success criteria and constraints are one block each: line feeds come back, "" is stored [].
TEST_F(DraftStore, TextBlocksRoundTrip) {
    const auto r = runtime();
    auto input = emptyDraft();
    input.successCriteria = "line1\nline2";
    input.constraints = "One constraint";
    input.inputs = {{"port.in", "type.text", true}};
    input.collaboration = {{"agent.peer"}, "action.handoff", {"evidence.one"}};
    input.platformTargets = {"macos"};
    const auto made = r.createDraft(input);
    EXPECT_EQ(made.body, input);
    EXPECT_EQ(r.currentDraft("agent.draft").body.successCriteria, "line1\nline2");
    input.successCriteria.clear();
    (void)r.replaceDraft("agent.draft", 1, input);
    EXPECT_EQ(r.currentDraft("agent.draft").body.successCriteria, "");
    const auto json = nlohmann::json::parse(test::readFile(draftsFile()));
    EXPECT_EQ(json["drafts"]["agent.draft"][0]["author_contract"]["success_criteria"],
              nlohmann::json::array({"line1\nline2"}));
    EXPECT_EQ(json["drafts"]["agent.draft"][1]["author_contract"]["success_criteria"], nlohmann::json::array());
    EXPECT_EQ(json["drafts"]["agent.draft"][1]["author_contract"]["constraints"],
              nlohmann::json::array({"One constraint"}));

    NativeAgentDefinitionDraftEnvelope envelope = r.draftEnvelope("agent.draft");
    envelope.authorContract.constraints = {"first", "second"};
    EXPECT_EQ(StoreRuntime::input(envelope).constraints, "first\nsecond");
}

// A damaged store fails every call, reads included, with durabilityFailure and is left as it is.
TEST_F(DraftStore, DamagedStoresRefused) {
    {
        const auto r = runtime();
        (void)r.createDraft(emptyDraft());
        (void)r.replaceDraft("agent.draft", 1, emptyDraft());
    }
    const std::string good = test::readFile(draftsFile());
    auto json = nlohmann::json::parse(good);
    auto editedGoal = json;
    editedGoal["drafts"]["agent.draft"][0]["author_contract"]["goal"] = "edited";
    auto swapped = json;
    std::swap(swapped["drafts"]["agent.draft"][0], swapped["drafts"]["agent.draft"][1]);
    auto wrongKey = json;
    wrongKey["drafts"]["agent.other"] = wrongKey["drafts"]["agent.draft"];
    auto missingKey = json;
    missingKey["drafts"]["agent.draft"][1].erase("created_at");
    const std::vector<std::pair<const char*, std::string>> rows{
        {"goal edited", PlatformJSON::compactSorted(editedGoal)},
        {"envelopes swapped", PlatformJSON::compactSorted(swapped)},
        {"empty list", R"({"drafts":{"x.y.z":[]}})"},
        {"empty file", ""},
        {"stored under another id", PlatformJSON::compactSorted(wrongKey)},
        {"key missing", PlatformJSON::compactSorted(missingKey)},
        {"not JSON", "{\"drafts\":"},
        {"too deep", std::string(100000, '[') + std::string(100000, ']')},
    };
    for (const auto& [label, bytes] : rows) {
        SCOPED_TRACE(label);
        test::writeFile(draftsFile(), bytes);
        expectEveryCallFails(StoreFailure::durabilityFailure);
        EXPECT_EQ(test::readFile(draftsFile()), bytes);
    }
    // A stored revision that no longer passes the persistable check fails with that check's case.
    auto unsafe = json;
    unsafe["drafts"]["agent.draft"][0]["author_contract"]["goal"] = "password";
    auto unsignedEnvelope = unsafe["drafts"]["agent.draft"][0];
    unsignedEnvelope.erase("draft_digest");
    const std::string digest = PlatformJSON::compactSortedSHA256(unsignedEnvelope);
    unsafe["drafts"]["agent.draft"][0]["draft_digest"] = digest;
    unsafe["drafts"]["agent.draft"][1]["prior_revision_digest"] = digest;
    unsignedEnvelope = unsafe["drafts"]["agent.draft"][1];
    unsignedEnvelope.erase("draft_digest");
    unsafe["drafts"]["agent.draft"][1]["draft_digest"] = PlatformJSON::compactSortedSHA256(unsignedEnvelope);
    test::writeFile(draftsFile(), PlatformJSON::compactSorted(unsafe));
    expectEveryCallFails(StoreFailure::unsafeContent);
}

// A link in place of the store or the lock file, a second hard link, or a link in the root's path
// is refused with unsafeFilesystem.
TEST_F(DraftStore, LinksRefused) {
    (void)runtime().createDraft(emptyDraft());
    const std::string good = test::readFile(draftsFile());
    const auto elsewhere = sandbox.work() / "elsewhere.json";
    test::writeFile(elsewhere, good);

    fs::rename(draftsFile(), sandbox.work() / "saved.json");
    fs::create_symlink(elsewhere, draftsFile());
    expectEveryCallFails(StoreFailure::unsafeFilesystem);
    fs::remove(draftsFile());

    fs::create_hard_link(elsewhere, draftsFile());
    expectEveryCallFails(StoreFailure::unsafeFilesystem);
    fs::remove(draftsFile());
    fs::rename(sandbox.work() / "saved.json", draftsFile());

    fs::remove(lockFile());
    fs::create_symlink(elsewhere, lockFile());
    expectEveryCallFails(StoreFailure::unsafeFilesystem);
    fs::remove(lockFile());

    const auto linkedRoot = sandbox.work() / "linked";
    fs::create_directory_symlink(root(), linkedRoot);
    EXPECT_THROW_CASE((void)StoreRuntime(linkedRoot, clock).currentDraft("agent.draft"),
                      StoreFailure::unsafeFilesystem);
    EXPECT_EQ(test::readFile(elsewhere), good);
    EXPECT_EQ(runtime().currentDraft("agent.draft").revision, 1);
}

// Two processes creating 200 drafts each at once on one root keep all 400, and a process that saw
// none of them reads each one back through the store's proof.
TEST_F(DraftStore, TwoProcessesKeepEveryDraft) {
    constexpr int perProcess = 200;
    EXPECT_TRUE(test::runProcessesTogether(2, [&](int process) {
        const auto r = runtime();
        for (int i = 0; i < perProcess; ++i) {
            (void)r.createDraft(emptyDraft("agent.p" + std::to_string(process) + "." + std::to_string(i)));
        }
        return 0;
    }));
    const auto json = nlohmann::json::parse(test::readFile(draftsFile()));
    EXPECT_EQ(json["drafts"].size(), 2u * perProcess);
    const auto fresh = runtime();
    for (int process = 0; process < 2; ++process) {
        for (int i = 0; i < perProcess; ++i) {
            EXPECT_EQ(fresh.currentDraft("agent.p" + std::to_string(process) + "." + std::to_string(i)).revision, 1);
        }
    }
}

// A failing system call in a create or a replace gives a typed error and leaves no temporary.
// Before the rename the old bytes stay; after it (the folder's flush, the root's re-check) the
// call still fails, with the new store already in place, and from there on every later fault does.
TEST_F(DraftStore, FaultsKeepTheOldStore) {
    if (test::leftOutWithoutFaultHook()) return;
    (void)runtime().createDraft(emptyDraft());
    std::string before;
    std::function<bool()> changeMade;
    bool published = false;
    int publishedFaults = 0;
    const auto afterFault = [&](bool threw) {
        expectNoTemporary();
        const std::string now = test::readFile(draftsFile());
        if (threw && now == before) {
            EXPECT_FALSE(published) << "a fault after the rename kept the old store";
        } else {
            EXPECT_TRUE(changeMade()) << "the store changed into something else";
            if (threw) {
                published = true;
                ++publishedFaults;
            }
            test::writeFile(draftsFile(), before); // every run starts from the same store
        }
        EXPECT_NO_THROW((void)runtime().currentDraft("agent.draft"));
    };

    before = test::readFile(draftsFile());
    changeMade = [&] { return runtime().currentDraft("agent.fault").revision == 1; };
    test::forEachInjectedFault<StoreFailure>(
        {StoreFailure::unsafeFilesystem, StoreFailure::durabilityFailure},
        [&] { (void)runtime().createDraft(emptyDraft("agent.fault")); }, afterFault);
    EXPECT_GT(publishedFaults, 0);

    test::writeFile(draftsFile(), before);
    published = false;
    changeMade = [&] { return runtime().currentDraft("agent.draft").revision == 2; };
    test::forEachInjectedFault<StoreFailure>(
        {StoreFailure::unsafeFilesystem, StoreFailure::durabilityFailure},
        [&] { (void)runtime().replaceDraft("agent.draft", 1, emptyDraft()); }, afterFault);
}

// A writer killed at any system call leaves a store that proves itself: the old one or the new;
// the next write succeeds and clears the temporary the killed one left.
TEST_F(DraftStore, KilledWriterLeavesProvableStore) {
    (void)runtime().createDraft(emptyDraft());
    const std::string start = test::readFile(draftsFile());
    std::set<std::string> seen;
    const int kills =
        test::forEachKilledCall([&] { test::writeFile(draftsFile(), start); },
                                [&] { (void)runtime().replaceDraft("agent.draft", 1, emptyDraft()); },
                                [&] {
                                    const auto current = runtime().currentDraft("agent.draft");
                                    EXPECT_TRUE(current.revision == 1 || current.revision == 2);
                                    seen.insert(std::to_string(current.revision));
                                    (void)runtime().replaceDraft("agent.draft", current.revision, emptyDraft());
                                    EXPECT_EQ(runtime().currentDraft("agent.draft").revision, current.revision + 1);
                                    expectNoTemporary();
                                });
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 0);
        EXPECT_TRUE(seen.contains("1"));
    }
}

// A store the process has just proved and remembered, then turned into a hard link shared with
// an outside file, a file of another owner, a sparse 3 GiB file or a FIFO: reads and writes are
// refused with the store's own error, and the outside file keeps its bytes, mode and time.
TEST_F(DraftStore, PlantedStoresAreRefusedAfterARememberedOne) {
    // In the order of test::plantRows().
    const StoreFailure errors[] = {StoreFailure::unsafeFilesystem, StoreFailure::unsafeFilesystem,
                                   StoreFailure::durabilityFailure, StoreFailure::unsafeFilesystem};
    const auto& planted = test::plantRows();
    for (std::size_t i = 0; i < planted.size(); ++i) {
        SCOPED_TRACE(planted[i].label);
        if (test::leftOutUnlessRoot(planted[i])) continue;
        test::removeTree(root());
        (void)runtime().createDraft(emptyDraft());
        (void)runtime().currentDraft("agent.draft"); // remembered now
        const fs::path kept = test::plantInPlace(planted[i].plant, draftsFile(), sandbox.work());
        const auto before = test::snapshotOf(kept);
        EXPECT_THROW_CASE((void)runtime().currentDraft("agent.draft"), errors[i]);
        EXPECT_THROW_CASE((void)runtime().replaceDraft("agent.draft", 1, emptyDraft()), errors[i]);
        EXPECT_EQ(test::snapshotOf(kept), before);
    }
}

// New drafts fill a store up to the bound, and it reads back whole; the draft that would pass it
// is refused with durabilityFailure and the store's bytes unchanged. The default bound is 256 MiB:
// a file one byte larger is refused before it is read.
TEST_F(DraftStore, WritesStopAtTheStoreBound) {
    constexpr std::size_t bound = 32 * 1024;
    const StoreRuntime bounded(root(), clock, bound);
    std::vector<NativeAgentDefinitionDraftRevision> made;
    const auto createNext = [&](int i) {
        char id[16];
        std::snprintf(id, sizeof id, "agent.b%03d", i); // one width: every envelope is as long
        made.push_back(bounded.createDraft(completeDraft(id)));
    };
    const int taken = test::writeUntilRefused(draftsFile(), bound, StoreFailure::durabilityFailure, createNext);
    ASSERT_EQ(made.size(), static_cast<std::size_t>(taken));
    expectNoTemporary();
    test::readBackEach(draftsFile(), made.size(),
                       [&](std::size_t i) { EXPECT_EQ(bounded.currentDraft(made[i].body.draftID), made[i]); });

    EXPECT_EQ(runtime().storeBound(), StoreRuntime::maximumStoreBytes);
    EXPECT_EQ(StoreRuntime::maximumStoreBytes, std::size_t{256} * 1024 * 1024);
    fs::resize_file(draftsFile(), StoreRuntime::maximumStoreBytes + 1); // sparse
    expectEveryCallFails(StoreFailure::durabilityFailure);
    EXPECT_EQ(fs::file_size(draftsFile()), StoreRuntime::maximumStoreBytes + 1);
}

} // namespace
} // namespace tavrix
