// The workflow journal: revisions, the envelope and its digest, refusals of unsafe folders and
// files, the catalog's bounds, the editable draft, role leases and publication faults.
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/ProcessQuit.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/workflow/NativeAgentWorkflowJournal.hpp"
#include "support/FaultLoop.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/ProcessesTogether.hpp"
#include "support/TestSandbox.hpp"
#include "support/workflow/WorkflowRunFixture.hpp"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tavrix::NativeAgentWorkflowJournalTests {
namespace {

using J = nlohmann::json;
using JE = NativeAgentWorkflowJournalError;
using Journal = NativeAgentWorkflowJournal;
using Checkpoint = NativeAgentWorkflowCheckpoint;
namespace fs = std::filesystem;

template <class E>
void expectFailure(const std::function<void()>& body, E expected) {
    try {
        body();
        ADD_FAILURE() << "no failure";
    } catch (const Error<E>& error) {
        EXPECT_EQ(error.code(), expected);
    }
}

// A lock wait whose clock moves on a second at each pause: a lock held throughout runs out the
// wait at once, in no real time.
FileLock::Pacing passingClock() {
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    return {[now] { return *now; }, [now](std::chrono::milliseconds) { *now += std::chrono::seconds(1); }};
}

NativeTaskExecutionReceipt receipt() {
    NativeTaskExecutionReceipt r;
    r.taskID = "agent-run-1-planner";
    r.correlationID = "corr-1";
    r.idempotencyKey = "idem-1";
    r.command = {"/usr/bin/codex", {"exec", "a/b"}};
    r.state = NativeTaskExecutionState::succeeded;
    r.startedAt = WallTime(std::chrono::microseconds(1'700'000'000'123'456));
    r.updatedAt = WallTime(std::chrono::microseconds(1'700'000'005'000'001));
    r.exitCode = 0;
    return r;
}

Checkpoint checkpoint(const std::string& runID = "run-1") {
    NativeAgentWorkflowRole planner;
    planner.id = "planner";
    planner.prompt = "Plan the fix in src/login";
    planner.skills = {{"style", "Be brief.", sha256Hex(std::string_view("Be brief.")), std::nullopt}};
    Checkpoint c;
    c.runID = runID;
    c.goal = "Fix the login bug";
    c.roles = {planner};
    c.states = {{"planner", "succeeded"}};
    NativeStudioTaskCompletion completion;
    completion.text = "done";
    completion.provider = "codex";
    completion.state = "succeeded";
    completion.taskID = "agent-run-1-planner";
    completion.receipt = receipt();
    c.completions.emplace("planner", NativeAgentWorkflowStoredCompletion(completion));
    return c;
}

// What a save of `cp` as `revision` must leave in its file: the envelope of its tree in the
// platform's compact sorted form, built apart from the journal's own writer.
std::string savedFile(const Checkpoint& cp, std::int64_t revision) {
    const auto tree = cp.toJSON();
    return PlatformJSON::compactSorted(J{{"schema", "tavrix.agent_workflow_checkpoint.v1"},
                                         {"revision", revision},
                                         {"checkpoint", tree},
                                         {"sha256", sha256Hex(PlatformJSON::compactSorted(tree))}});
}

class WorkflowJournal : public test::JournalFolderTest {
  protected:
    std::vector<std::string> temporaries() const {
        std::vector<std::string> out;
        if (!fs::exists(folder())) return out;
        for (const auto& entry : fs::directory_iterator(folder())) {
            const auto name = entry.path().filename().string();
            if (name.starts_with(".workflow-")) out.push_back(name);
        }
        return out;
    }
    // A run file written as given (mode 0600), with the digest recomputed unless told otherwise.
    void writeEnvelope(const std::string& id, const J& checkpointJSON,
                       std::optional<std::string> digest = std::nullopt) {
        test::makeDirectory(folder());
        test::writeFile(runFile(id), envelope(checkpointJSON, std::move(digest)));
    }
};

// An absent root reads as nothing and is not created by reading.
TEST_F(WorkflowJournal, AbsentRootCreatesNothing) {
    const auto j = journal();
    EXPECT_FALSE(j.load("run-1"));
    EXPECT_FALSE(j.loadDraft());
    EXPECT_TRUE(j.listRunIDs().empty());
    EXPECT_FALSE(fs::exists(folder()));
}

// The first save writes revision 1 as the compact sorted envelope; stale revisions keep the file.
TEST_F(WorkflowJournal, SaveWritesEnvelopeAndChecksRevisions) {
    const auto j = journal();
    const auto cp = checkpoint();
    EXPECT_EQ(j.save(cp, 0), 1);
    EXPECT_EQ(test::fileMode(folder()), 0700U);
    EXPECT_EQ(test::fileMode(runFile("run-1")), 0600U);
    const auto stored = test::readFile(runFile("run-1"));
    EXPECT_EQ(stored, savedFile(cp, 1));
    EXPECT_NE(stored.find("src/login"), std::string::npos);

    for (const std::int64_t expected : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(expected);
        expectFailure([&] { (void)j.save(cp, expected); }, JE::staleRevision);
    }
    EXPECT_EQ(test::readFile(runFile("run-1")), stored);
    const auto loaded = j.load("run-1");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->revision, 1);
    EXPECT_EQ(loaded->checkpoint, cp);
    EXPECT_EQ(loaded->checkpoint.completions.at("planner").completion().receipt, receipt());
    EXPECT_EQ(j.save(cp, 1), 2);
    EXPECT_EQ(j.listRunIDs(), std::vector<std::string>{"run-1"});
    EXPECT_TRUE(temporaries().empty());
}

// A run whose criterion expects JSON null is saved, loaded and saved again, unchanged.
TEST_F(WorkflowJournal, NullExpectedValueRoundTrips) {
    const auto j = journal();
    auto cp = checkpoint();
    auto criterion = test::criterionJSON();
    criterion["expected"] = nullptr;
    cp.roles[0].acceptance = std::vector{NativeAgentAcceptanceCriterion::fromJSON(criterion)};
    EXPECT_EQ(j.save(cp, 0), 1);
    const auto loaded = j.load("run-1");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->checkpoint, cp);
    EXPECT_EQ(loaded->checkpoint.roles[0].acceptance->front().expected, NativeCanonicalJSON::null());
    EXPECT_EQ(j.save(loaded->checkpoint, 1), 2);
    EXPECT_EQ(test::readFile(runFile("run-1")), savedFile(cp, 2));
    EXPECT_EQ(j.load("run-1")->checkpoint, cp);
}

// Texts with escapes, controls, non-ASCII letters and slashes come back exactly, as do numbers.
TEST_F(WorkflowJournal, TextsSurviveStorage) {
    auto cp = checkpoint();
    cp.goal = "Tab\there, \"quoted\", back\\slash, a/b, \x01 control, \xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x98\x80";
    cp.roles[0].prompt = std::string(5000, '\n') + "\u2028";
    cp.completions.at("planner").receipt->exitCode = -2147483647 - 1;
    const auto j = journal();
    EXPECT_EQ(j.save(cp, 0), 1);
    const auto loaded = j.load("run-1");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->checkpoint, cp);
    EXPECT_EQ(j.save(loaded->checkpoint, 1), 2);
}

// Checkpoints of every shape the record takes, for comparing the two ways of writing one.
std::vector<std::pair<std::string, Checkpoint>> variedCheckpoints() {
    std::vector<std::pair<std::string, Checkpoint>> cases;
    Checkpoint empty;
    empty.runID = "r";
    empty.stopped = true;
    cases.emplace_back("empty", empty);
    cases.emplace_back("basic", checkpoint());

    auto texts = checkpoint();
    texts.goal = std::string("controls \x01\x1f\x7f\b\f\n\r\t, \"quoted\", back\\slash, a/b, ") +
                 "\xED\x95\x9C\xEA\xB8\x80 \xF0\x9F\x98\x80 \u2028";
    texts.roles[0].prompt = std::string(70'000, 'p') + "\n/\"" + std::string(70'000, 'q');
    texts.completions.at("planner").text = "\xC3\xA9" + std::string(200'000, '/');
    texts.states = {{"Z", "held"}, {"a", "ready"}, {"\xC3\xA9", "running"}, {"a\x01", "a\\b"}, {"", ""}};
    cases.emplace_back("texts and keys", texts);

    auto contracts = checkpoint();
    auto writer = test::role("writer", {"planner"}, false);
    writer.inputBindings = std::vector<NativeAgentWorkflowInputBinding>{{"planner", "plan", "input", "reported"}};
    writer.skills.push_back(test::skill("long", std::string(20'000, 's')));
    NativeSkillSourceBinding binding;
    binding.documentSHA256 = {{"SKILL.md", std::string(64, 'c')}};
    binding.sourceSHA256 = std::string(64, 'd');
    writer.skills.back().sourceBinding = binding;
    contracts.roles.push_back(writer);
    contracts.states["writer"] = "blocked";
    auto bare = contracts.completions.at("planner");
    bare.receipt.reset();
    contracts.completions.emplace("writer", bare);
    NativeAgentWorkflowReplacementReview review;
    review.sourceSHA256 = std::string(64, 'a');
    review.candidateSHA256 = std::string(64, 'b');
    review.sourceRunID = "run-0";
    review.candidateRunID = "run-1";
    review.roleIDs = {"planner", "writer"};
    contracts.replacementSource = review;
    cases.emplace_back("contracts, unbound review", contracts);
    contracts.replacementSource = review.boundToCheckpoint(3);
    cases.emplace_back("contracts, bound review", contracts);

    auto intake = checkpoint();
    NativeIntentIntakeCandidate candidate;
    candidate.goal = intake.goal;
    candidate.deliverables = {"a regression test"};
    const std::string request = "Fix the login bug and add a regression test.";
    intake.reviewedIntake = NativeAgentWorkflowReviewedIntake::make(
        NativeIntentIntakeRuntime::prepare("req-1", "proj", request, candidate,
                                           NativeIntentIntakeRuntime::exactMatchProvenance(request, candidate), {},
                                           std::string("2026-01-31T08:15:00Z")),
        std::string("session-1"), 1, std::string(64, 'b'),
        NativeAgentWorkflowReviewedIntake::contentSHA256(intake.runID, intake.goal, intake.roles), std::nullopt);
    cases.emplace_back("reviewed intake", intake);

    // Bytes that are not UTF-8 have no canonical form; the journal's form writes them as they are.
    auto broken = checkpoint("broken-1");
    broken.goal = "a\xFF"
                  "b";
    cases.emplace_back("broken goal", broken);
    broken = checkpoint("broken-2");
    broken.states["\xC0\xAF"] = "x";
    cases.emplace_back("broken key", broken);
    broken = texts;
    broken.runID = "broken-3";
    broken.completions.at("planner").text += "\xED\xA0\x80";
    cases.emplace_back("broken late text", broken);
    return cases;
}

// The checkpoint written straight from the record is byte for byte the compact sorted form of its
// tree, and so are its digest and a saved file; whatever it holds comes back from a load.
TEST_F(WorkflowJournal, CheckpointTextEqualsTreeForm) {
    const auto j = journal();
    for (const auto& [label, cp] : variedCheckpoints()) {
        SCOPED_TRACE(label);
        const auto tree = PlatformJSON::compactSorted(cp.toJSON());
        EXPECT_EQ(Journal::encodeCheckpoint(cp), tree);
        EXPECT_EQ(Journal::digest(cp), sha256Hex(tree));
        const auto revision = j.load(cp.runID) ? j.load(cp.runID)->revision : 0;
        ASSERT_EQ(j.save(cp, revision), revision + 1);
        EXPECT_EQ(test::readFile(runFile(cp.runID)), savedFile(cp, revision + 1));
        if (label.starts_with("broken")) continue; // stored, but not a JSON document any more
        const auto loaded = j.load(cp.runID);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->checkpoint, cp);
        EXPECT_EQ(j.save(cp, revision + 1), revision + 2);
    }
}

// Saving a checkpoint over itself again and again, small or large, writes each time exactly the
// envelope of the next revision, through the change from one revision digit to two.
TEST_F(WorkflowJournal, RepeatedSavesOfOneCheckpoint) {
    const auto j = journal();
    for (const std::size_t size : {std::size_t{10}, std::size_t{300'000}}) {
        SCOPED_TRACE(size);
        auto cp = checkpoint("run-" + std::to_string(size));
        cp.completions.at("planner").text = std::string(size, 't');
        for (std::int64_t revision = 0; revision < 11; ++revision) {
            ASSERT_EQ(j.save(cp, revision), revision + 1);
            EXPECT_EQ(test::readFile(runFile(cp.runID)), savedFile(cp, revision + 1));
        }
        const auto loaded = j.load(cp.runID);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->revision, 11);
        EXPECT_EQ(loaded->checkpoint, cp);
        expectFailure([&] { (void)j.save(cp, 10); }, JE::staleRevision);
    }
    EXPECT_TRUE(temporaries().empty());
}

// Each save goes over the checkpoint the one before it stored. Wherever the two differ (at the
// front, inside the first 64 bytes, in the middle, at the end, in length, not at all) and whatever
// the new one holds (text that is not UTF-8 included), the file is exactly the envelope of the new
// checkpoint, and a load gives it back.
TEST_F(WorkflowJournal, SavesOverTheStoredCheckpoint) {
    const auto j = journal();
    auto cp = checkpoint();
    for (const std::string id : {"a-role", "m-role", "z-role"}) {
        auto role = test::role(id, {}, false);
        role.prompt = std::string(40'000, id[0]);
        cp.roles.push_back(role);
        cp.states[id] = "pending";
    }
    cp.completions.at("planner").text = std::string(100'000, 'x');
    const std::vector<std::pair<std::string, std::function<void(Checkpoint&)>>> changes = {
        {"nothing", [](Checkpoint&) {}},
        {"stopped", [](Checkpoint& c) { c.stopped = !c.stopped; }},
        {"last state", [](Checkpoint& c) { c.states["z-role"] = "running"; }},
        {"first completion's first byte", [](Checkpoint& c) { c.completions.at("planner").text[0] = 'y'; }},
        {"completion added in front",
         [](Checkpoint& c) { c.completions.emplace("a-role", c.completions.at("planner")); }},
        {"completion removed", [](Checkpoint& c) { c.completions.erase("a-role"); }},
        {"one byte longer in the middle", [](Checkpoint& c) { c.roles[2].prompt += "/"; }},
        {"one byte shorter in the middle", [](Checkpoint& c) { c.roles[2].prompt.pop_back(); }},
        {"a byte in the first block", [](Checkpoint& c) { c.completions.at("planner").provider = "claude"; }},
        {"much shorter", [](Checkpoint& c) { c.roles.resize(1); }},
        {"much longer", [](Checkpoint& c) { c.goal += std::string(300'000, 'g'); }},
        {"not UTF-8 near the end", [](Checkpoint& c) { c.states["planner"] = "a\xFF"; }},
    };
    std::int64_t revision = j.save(cp, 0);
    for (const auto& [label, change] : changes) {
        SCOPED_TRACE(label);
        change(cp);
        ASSERT_EQ(j.save(cp, revision), revision + 1);
        ++revision;
        EXPECT_EQ(test::readFile(runFile(cp.runID)), savedFile(cp, revision));
        if (label == "not UTF-8 near the end") {
            // Stored, but no JSON document any more: the next save refuses it and keeps it.
            expectFailure([&] { (void)j.save(cp, revision); }, NativeJSONSettingError::invalid);
            continue;
        }
        const auto loaded = j.load(cp.runID);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->checkpoint, cp);
    }
    EXPECT_TRUE(temporaries().empty());
}

// A save over a run this process saved before trusts what it kept of that file only while the
// file is the one that save left: a change by any other hand between two saves is read and
// checked as any stored run is, and the next save goes on from what it finds.
TEST_F(WorkflowJournal, SavesOverAKeptRunSeeOtherHands) {
    const auto j = journal();
    auto later = checkpoint();
    later.goal = "Written by another hand";
    struct Case {
        const char* label;
        std::function<void(std::int64_t)> outside;
        JE expected;
        std::int64_t found; // the revision the file holds afterwards (0: none)
    };
    const auto editInPlace = [&](const std::function<void(std::string&)>& edit) {
        std::string bytes = test::readFile(runFile("run-1"));
        edit(bytes);
        std::fstream out(runFile("run-1"), std::ios::in | std::ios::out | std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    const Case cases[] = {
        {"a later revision written by another writer",
         [&](std::int64_t revision) { test::writeFile(runFile("run-1"), savedFile(later, revision + 2)); },
         JE::staleRevision, 0},
        {"the digest's first digit changed in place",
         [&](std::int64_t) {
             editInPlace([](std::string& bytes) {
                 const auto at = bytes.find("\"sha256\":\"") + 10;
                 bytes[at] = bytes[at] == '0' ? '1' : '0';
             });
         },
         JE::corrupt, -1},
        {"the file removed", [&](std::int64_t) { fs::remove(runFile("run-1")); }, JE::staleRevision, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::error_code ignored;
        fs::remove(runFile("run-1"), ignored);
        auto cp = checkpoint();
        std::int64_t revision = j.save(cp, 0);
        cp.stopped = true;
        revision = j.save(cp, revision); // over the run it kept
        c.outside(revision);
        const bool exists = fs::exists(runFile("run-1"));
        const std::string outside = exists ? test::readFile(runFile("run-1")) : std::string();
        cp.stopped = false;
        expectFailure([&] { (void)j.save(cp, revision); }, c.expected);
        ASSERT_EQ(fs::exists(runFile("run-1")), exists);
        if (exists) {
            EXPECT_EQ(test::readFile(runFile("run-1")), outside);
        }
        if (c.found < 0) continue; // a damaged run stays refused
        const std::int64_t found = c.found == 0 && exists ? revision + 2 : c.found;
        EXPECT_EQ(j.save(cp, found), found + 1);
        EXPECT_EQ(test::readFile(runFile("run-1")), savedFile(cp, found + 1));
    }
}

// A save over a kept run that meets a failing system call anywhere leaves nothing the next save
// would trust wrongly: the next save finds the revision the file holds, whichever it is, and writes exactly
// its envelope.
TEST_F(WorkflowJournal, FailedSaveOverAKeptRun) {
    const auto j = journal();
    auto cp = checkpoint();
    std::int64_t revision = j.save(cp, 0);
    test::forEachInjectedFault<JE>(
        {JE::unsafeStorage, JE::corrupt, JE::durabilityFailure, JE::writtenUnconfirmed},
        [&] {
            cp.stopped = !cp.stopped;
            revision = j.save(cp, revision);
        },
        [&](bool) {
            // Whether the save failed, or met its fault where a failure is not its to report.
            const auto stored = j.load("run-1");
            ASSERT_TRUE(stored);
            revision = stored->revision;
            cp.stopped = !cp.stopped;
            revision = j.save(cp, revision);
            EXPECT_EQ(test::readFile(runFile("run-1")), savedFile(cp, revision));
            EXPECT_TRUE(temporaries().empty());
        });
    EXPECT_EQ(test::readFile(runFile("run-1")), savedFile(cp, revision));
}

// The digest covers the checkpoint as decoded and written again, never the stored text as it
// stands: a stored text in another spelling loads only with the digest of the journal's own
// form, small or large, and a save over it goes on from its revision.
TEST_F(WorkflowJournal, DigestCoversCheckpointAsDecoded) {
    const auto j = journal();
    struct Respelling {
        std::string label;
        std::function<std::string(const std::string&)> respell;
    };
    const std::vector<Respelling> respellings = {
        {"escaped slash",
         [](const std::string& text) {
             std::string out;
             for (const char c : text) {
                 if (c == '/') out += '\\';
                 out += c;
             }
             return out;
         }},
        {"blank", [](const std::string& text) { return "{ " + text.substr(1); }},
        {"unknown key", [](const std::string& text) { return R"({"aaa":1,)" + text.substr(1); }},
    };
    for (const std::size_t size : {std::size_t{10}, std::size_t{300'000}}) {
        auto cp = checkpoint();
        cp.roles[0].prompt = "see a/b " + std::string(size, 'p');
        const auto canonical = Journal::encodeCheckpoint(cp);
        // The very text about to be saved, under a digest that is not its own.
        test::makeDirectory(folder());
        test::writeFile(runFile("run-1"), R"({"checkpoint":)" + canonical +
                                              R"(,"revision":4,"schema":"tavrix.agent_workflow_checkpoint.v1",)" +
                                              R"("sha256":")" + std::string(64, 'a') + R"("})");
        expectFailure([&] { (void)j.load("run-1"); }, JE::corrupt);
        expectFailure([&] { (void)j.save(cp, 4); }, JE::corrupt);
        for (const auto& [label, respell] : respellings) {
            SCOPED_TRACE(label + " " + std::to_string(size));
            const auto stored = respell(canonical);
            ASSERT_NE(stored, canonical);
            const auto file = [&](const std::string& digest) {
                return R"({"checkpoint":)" + stored +
                       R"(,"revision":4,"schema":"tavrix.agent_workflow_checkpoint.v1",)" + R"("sha256":")" + digest +
                       R"("})";
            };
            test::makeDirectory(folder());
            test::writeFile(runFile("run-1"), file(sha256Hex(stored)));
            expectFailure([&] { (void)j.load("run-1"); }, JE::corrupt);
            expectFailure([&] { (void)j.save(cp, 4); }, JE::corrupt);
            test::writeFile(runFile("run-1"), file(sha256Hex(canonical)));
            const auto loaded = j.load("run-1");
            ASSERT_TRUE(loaded);
            EXPECT_EQ(loaded->checkpoint, cp);
            EXPECT_EQ(loaded->revision, 4);
            EXPECT_EQ(j.save(cp, 4), 5);
            auto changed = cp;
            changed.states["planner"] = "failed";
            EXPECT_EQ(j.save(changed, 5), 6);
            EXPECT_EQ(j.load("run-1")->checkpoint, changed);
        }
    }
}

// Content that is not a valid checkpoint of that run is corrupt.
TEST_F(WorkflowJournal, CorruptFiles) {
    const auto j = journal();
    auto nullIntake = checkpoint().toJSON();
    nullIntake["reviewedIntake"] = nullptr;
    writeEnvelope("run-1", nullIntake);
    expectFailure([&] { (void)j.load("run-1"); }, JE::corrupt);
    writeEnvelope("run-1", checkpoint().toJSON(), std::string(64, 'a'));
    expectFailure([&] { (void)j.load("run-1"); }, JE::corrupt);
    writeEnvelope("run-1", checkpoint("run-2").toJSON());
    expectFailure([&] { (void)j.load("run-1"); }, JE::corrupt);
    // A key it does not know is ignored: the digest covers the checkpoint as decoded.
    auto unknownKey = checkpoint().toJSON();
    unknownKey["later"] = 1;
    writeEnvelope("run-1", unknownKey, Journal::digest(checkpoint()));
    EXPECT_TRUE(j.load("run-1"));
    test::writeFile(runFile("run-1"), R"({"revision":1,"revision":2})");
    EXPECT_THROW((void)j.load("run-1"), Error<NativeJSONSettingError>);
}

// Links, open modes and linked roots are refused as unsafe storage at once; a journal lock held
// past the wait is busy.
TEST_F(WorkflowJournal, UnsafeStorage) {
    const Journal j(folder(), passingClock());
    (void)j.save(checkpoint(), 0);
    fs::create_hard_link(runFile("run-1"), sandbox.work() / "second");
    expectFailure([&] { (void)j.load("run-1"); }, JE::unsafeStorage);
    expectFailure([&] { (void)j.listRunIDs(); }, JE::unsafeStorage);
    fs::remove(sandbox.work() / "second");
    EXPECT_TRUE(j.load("run-1"));

    {
        UniqueFd lockFile(::open((folder() / ".workflow.lock").c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_EQ(::flock(lockFile.get(), LOCK_EX | LOCK_NB), 0);
        expectFailure([&] { (void)j.load("run-1"); }, JE::busy);
        expectFailure([&] { (void)j.save(checkpoint(), 1); }, JE::busy);
    }
    EXPECT_TRUE(j.load("run-1"));

    // A journal lock with a second name is refused before its mode is set; the run stays.
    const std::string saved = test::readFile(runFile("run-1"));
    fs::permissions(folder() / ".workflow.lock", static_cast<fs::perms>(0644));
    fs::create_hard_link(folder() / ".workflow.lock", sandbox.work() / "second-lock");
    expectFailure([&] { (void)j.save(checkpoint(), 1); }, JE::unsafeStorage);
    EXPECT_EQ(test::fileMode(folder() / ".workflow.lock"), 0644u);
    EXPECT_EQ(test::readFile(runFile("run-1")), saved);
    fs::remove(sandbox.work() / "second-lock");
    EXPECT_TRUE(j.load("run-1"));

    fs::permissions(folder(), static_cast<fs::perms>(0755));
    expectFailure([&] { (void)j.load("run-1"); }, JE::unsafeStorage);
    fs::permissions(folder(), static_cast<fs::perms>(0700));

    fs::create_directory_symlink(folder(), sandbox.work() / "linked");
    expectFailure([&] { (void)Journal(sandbox.work() / "linked").load("run-1"); }, JE::unsafeStorage);
    for (const char* id : {"Run-1", "a234567890123456789012345678901234567890123456789"}) {
        SCOPED_TRACE(id);
        expectFailure([&] { (void)j.load(id); }, JE::unsafeStorage);
    }
}

// A journal lock held by another process past the wait fails an operation as busy, told in a
// sentence; its end frees the lock. Once the process quits, an operation is busy at once, with
// the quit's own sentence.
TEST_F(WorkflowJournal, LockHeldByAnotherProcess) {
    const Journal j(folder(), passingClock());
    (void)j.save(checkpoint(), 0);
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open((folder() / ".workflow.lock").c_str(), O_RDWR | O_CLOEXEC);
        char byte = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    EXPECT_THROW_MESSAGE((void)j.load("run-1"), JE::busy, std::string(Journal::busyText));
    EXPECT_THROW_MESSAGE((void)j.acquireRoleLease("run-1", "planner"), JE::busy, std::string(Journal::busyText));
    ASSERT_EQ(::write(release[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (const int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
    EXPECT_TRUE(j.load("run-1"));

    // A quitting process (a child: a quit cannot be taken back).
    EXPECT_TRUE(test::runProcessesTogether(1, [&](int) {
        ProcessQuit::request();
        try {
            (void)j.save(checkpoint(), 1);
        } catch (const Error<JE>& error) {
            return error.code() == JE::busy && std::string(error.what()) == Journal::quittingText ? 0 : 3;
        }
        return 4;
    }));
    EXPECT_EQ(j.load("run-1")->revision, 1);
}

// Another operation's hold on the journal lock is waited out: a lock held on another thread and
// released while the call waits lets the call go through; one held past the wait ends it as busy,
// with the run file as it was.
TEST_F(WorkflowJournal, BusyLockIsWaitedForWithinTheBound) {
    (void)journal().save(checkpoint(), 0);
    const std::string saved = test::readFile(runFile("run-1"));
    // The other holder: takes the lock, then lets it go when told.
    struct Holder {
        std::promise<void> locked;
        std::promise<void> release;
        std::promise<void> released;
        std::thread thread;
        explicit Holder(const fs::path& lockFile) {
            thread = std::thread([this, lockFile, letGo = release.get_future()]() mutable {
                UniqueFd fd(::open(lockFile.c_str(), O_RDWR | O_CLOEXEC));
                EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
                locked.set_value();
                letGo.wait();
                fd.reset();
                released.set_value();
            });
            locked.get_future().wait();
        }
        ~Holder() {
            if (!thread.joinable()) return;
            try {
                release.set_value(); // not yet told: a failed check above must not leave it waiting
            } catch (const std::future_error&) {
                // already told
            }
            thread.join();
        }
    };

    {
        Holder holder(folder() / ".workflow.lock");
        auto gone = holder.released.get_future();
        int pauses = 0;
        // At the first pause the holder lets go; the next try takes the lock.
        const Journal waiting(folder(), {{}, [&](std::chrono::milliseconds) {
                                             if (pauses++ == 0) {
                                                 holder.release.set_value();
                                                 gone.wait();
                                             }
                                         }});
        EXPECT_EQ(waiting.save(checkpoint(), 1), 2);
        EXPECT_EQ(pauses, 1);
        EXPECT_EQ(waiting.load("run-1")->revision, 2);
    }

    const std::string second = test::readFile(runFile("run-1"));
    Holder holder(folder() / ".workflow.lock");
    int pauses = 0;
    auto now = std::chrono::steady_clock::time_point{};
    const Journal held(folder(), {[&] { return now; },
                                  [&](std::chrono::milliseconds) {
                                      ++pauses;
                                      now += std::chrono::milliseconds(500);
                                  }});
    expectFailure([&] { (void)held.save(checkpoint(), 2); }, JE::busy);
    expectFailure([&] { (void)held.saveDraft("plan", 0); }, JE::busy);
    EXPECT_GE(pauses, 2 * static_cast<int>(Journal::lockWait / std::chrono::milliseconds(500)));
    EXPECT_EQ(test::readFile(runFile("run-1")), second);
    EXPECT_FALSE(fs::exists(folder() / "editable-draft.json"));
    EXPECT_TRUE(temporaries().empty());
    holder.release.set_value();
    holder.thread.join();
    EXPECT_EQ(held.load("run-1")->revision, 2);
    EXPECT_NE(second, saved);
}

// A reviewed intake that no longer matches the checkpoint is refused before anything is written.
TEST_F(WorkflowJournal, StaleReviewedIntakeIsNotSaved) {
    NativeIntentIntakeCandidate candidate;
    candidate.goal = "Fix the login bug";
    candidate.deliverables = {"a regression test"};
    const std::string request = "Fix the login bug and add a regression test.";
    const auto intake = NativeIntentIntakeRuntime::prepare(
        "req-1", "proj", request, candidate, NativeIntentIntakeRuntime::exactMatchProvenance(request, candidate), {},
        std::string("2026-01-31T08:15:00Z"));
    auto cp = checkpoint();
    cp.reviewedIntake = NativeAgentWorkflowReviewedIntake::make(
        intake, std::nullopt, 1, std::string(64, 'b'),
        NativeAgentWorkflowReviewedIntake::contentSHA256(cp.runID, cp.goal, cp.roles), std::nullopt);
    const auto j = journal();
    EXPECT_EQ(j.save(cp, 0), 1);
    EXPECT_EQ(j.load("run-1")->checkpoint, cp);
    cp.roles[0].prompt += "!";
    try {
        (void)j.save(cp, 1);
        ADD_FAILURE() << "saved";
    } catch (const Error<NativeAgentWorkflowError>& error) {
        EXPECT_EQ(error.code(), NativeAgentWorkflowError::staleReviewedIntake);
    }
    EXPECT_EQ(j.load("run-1")->revision, 1);
}

// More than 1,024 entries in the folder stop the listing even with few runs.
TEST_F(WorkflowJournal, EntryLimit) {
    const auto j = journal();
    (void)j.save(checkpoint(), 0);
    // ".", "..", the lock file and the run file are four entries.
    for (int i = 0; i < 1020; ++i)
        test::writeFile(folder() / (".stray-" + std::to_string(i)), "");
    EXPECT_EQ(j.listRunIDs().size(), 1U);
    test::writeFile(folder() / ".stray-last", "");
    expectFailure([&] { (void)j.listRunIDs(); }, JE::catalogLimit);
}

// The catalog lists 128 runs, refuses a 129th and a foreign run file name.
TEST_F(WorkflowJournal, CatalogBounds) {
    const auto j = journal();
    (void)j.save(checkpoint("r0"), 0);
    for (int i = 1; i < 128; ++i)
        test::writeFile(runFile("r" + std::to_string(i)), "");
    EXPECT_EQ(j.listRunIDs().size(), 128U);
    test::writeFile(runFile("r128"), "");
    expectFailure([&] { (void)j.listRunIDs(); }, JE::catalogLimit);
    fs::remove(runFile("r128"));
    test::writeFile(runFile("Upper"), "");
    expectFailure([&] { (void)j.listRunIDs(); }, JE::unsafeStorage);
}

// The draft keeps its text up to 262,144 bytes; one more byte is refused before anything is written.
TEST_F(WorkflowJournal, EditableDraft) {
    const auto j = journal();
    expectFailure([&] { (void)j.saveDraft(std::string(Journal::maximumDraftBytes + 1, 'x'), 0); }, JE::corrupt);
    EXPECT_FALSE(fs::exists(folder()));
    const std::string text(Journal::maximumDraftBytes, 'x');
    EXPECT_EQ(j.saveDraft(text, 0), 1);
    expectFailure([&] { (void)j.saveDraft("{}", 0); }, JE::staleRevision);
    EXPECT_EQ(j.saveDraft("{\"a\":\"b/c\"}", 1), 2);
    const auto loaded = j.loadDraft();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->text, "{\"a\":\"b/c\"}");
    EXPECT_EQ(loaded->revision, 2);
    EXPECT_NE(test::readFile(folder() / "editable-draft.json").find("b/c"), std::string::npos);

    const std::string digest = sha256Hex(std::string_view("text"));
    const struct {
        const char* label;
        J envelope;
    } corrupt[] = {
        {"digest",
         {{"schema", "tavrix.agent_workflow_editable_draft.v1"},
          {"revision", 1},
          {"text", "text"},
          {"sha256", std::string(64, 'a')}}},
        {"schema", {{"schema", "other"}, {"revision", 1}, {"text", "text"}, {"sha256", digest}}},
        {"revision 0",
         {{"schema", "tavrix.agent_workflow_editable_draft.v1"},
          {"revision", 0},
          {"text", "text"},
          {"sha256", digest}}},
        {"no text", {{"schema", "tavrix.agent_workflow_editable_draft.v1"}, {"revision", 1}, {"sha256", digest}}},
    };
    for (const auto& c : corrupt) {
        SCOPED_TRACE(c.label);
        test::writeFile(folder() / "editable-draft.json", c.envelope.dump());
        expectFailure([&] { (void)j.loadDraft(); }, JE::corrupt);
    }
}

// One holder per role, this process included; a released lease's file is reused; replaced runs are superseded.
TEST_F(WorkflowJournal, RoleLeases) {
    const auto j = journal();
    auto lease = j.acquireRoleLease("run-1", "planner");
    EXPECT_EQ(test::fileMode(folder()), 0700U);
    EXPECT_NO_THROW(lease->validate());
    expectFailure([&] { (void)j.acquireRoleLease("run-1", "planner"); }, JE::leaseBusy);
    auto other = j.acquireRoleLease("run-1", "builder");
    struct stat before {};
    ASSERT_EQ(::stat((folder() / lease->name()).c_str(), &before), 0);
    lease->release();
    lease->release();
    expectFailure([&] { lease->validate(); }, JE::unsafeStorage);
    auto again = j.acquireRoleLease("run-1", "planner");
    struct stat after {};
    ASSERT_EQ(::stat((folder() / again->name()).c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    expectFailure([&] { (void)j.acquireRoleLease("run-1", "Planner"); }, JE::unsafeStorage);

    (void)j.save(checkpoint("run-1"), 0);
    auto replacement = checkpoint("run-2");
    NativeAgentWorkflowReplacementReview review;
    review.sourceSHA256 = std::string(64, 'a');
    review.candidateSHA256 = std::string(64, 'b');
    review.sourceRunID = "run-1";
    review.candidateRunID = "run-2";
    review.roleIDs = {"planner"};
    replacement.replacementSource = review.boundToCheckpoint(1);
    (void)j.save(replacement, 0);
    expectFailure([&] { (void)j.acquireRoleLease("run-1", "writer"); }, JE::superseded);
    EXPECT_TRUE(j.load("run-1"));
    EXPECT_NO_THROW((void)j.acquireRoleLease("run-2", "writer"));
}

// Whichever system call of a save or a draft save fails, with an input/output error or a full
// disk, the error is the journal's own, told in a sentence (a full disk as one), and never unsafe
// storage or a corrupt file; no temporary file stays; and wherever a load shows the new revision after the failure
// (the file was renamed into place), the error is writtenUnconfirmed, never a plain failure.
TEST_F(WorkflowJournal, SaveFaults) {
    if (test::leftOutWithoutFaultHook()) return;
    const auto j = journal();
    (void)j.save(checkpoint("run-0"), 0);
    const auto cp = checkpoint();
    const struct {
        const char* label;
        std::function<void()> reset;
        std::function<void()> write;
        std::function<bool()> landed;
    } rows[] = {
        {"run save",
         [&] {
             std::error_code ignored;
             fs::remove(runFile("run-1"), ignored);
         },
         [&] { (void)j.save(cp, 0); },
         [&] {
             const auto loaded = j.load("run-1");
             return loaded && loaded->revision == 1;
         }},
        {"draft save",
         [&] {
             std::error_code ignored;
             fs::remove(folder() / "editable-draft.json", ignored);
             (void)j.saveDraft("old text", 0);
         },
         [&] { (void)j.saveDraft("new text", 1); },
         [&] {
             const auto loaded = j.loadDraft();
             return loaded && loaded->revision == 2 && loaded->text == "new text";
         }},
    };
    for (const auto& row : rows) {
        for (const int errorNumber : {EIO, ENOSPC}) {
            SCOPED_TRACE(std::string(row.label) + ", errno " + std::to_string(errorNumber));
            row.reset();
            std::optional<JE> failed;
            bool sawUnconfirmed = false;
            bool saidFullDisk = false;
            test::forEachInjectedFault<JE>(
                {JE::durabilityFailure, JE::writtenUnconfirmed},
                [&] {
                    failed.reset();
                    try {
                        row.write();
                    } catch (const Error<JE>& error) {
                        failed = error.code();
                        EXPECT_NE(std::string(error.what()), error.caseName()) << "a failure without its sentence";
                        saidFullDisk = saidFullDisk || std::string(error.what()) == Journal::diskFullText;
                        throw;
                    }
                },
                [&](bool threw) {
                    if (threw) {
                        const bool landed = row.landed();
                        EXPECT_EQ(failed, landed ? JE::writtenUnconfirmed : JE::durabilityFailure);
                        sawUnconfirmed = sawUnconfirmed || landed;
                    }
                    EXPECT_TRUE(temporaries().empty());
                    row.reset();
                },
                errorNumber);
            EXPECT_TRUE(sawUnconfirmed);
            EXPECT_EQ(saidFullDisk, errorNumber == ENOSPC) << "a full disk is told as one";
            EXPECT_TRUE(temporaries().empty());
        }
    }
}

// A save killed at any system call leaves the old checkpoint or the new one, never a mix; a
// stray temporary leaf it leaves does not disturb the listing, and the next save removes it.
TEST_F(WorkflowJournal, SaveKilledAtAnyCall) {
    const auto j = journal();
    const auto before = checkpoint();
    auto after = before;
    after.states["planner"] = "failed";
    after.stopped = true;
    const int kills = test::forEachKilledCall(
        [&] {
            test::removeTree(folder());
            (void)j.save(before, 0);
        },
        [&] { (void)j.save(after, 1); },
        [&] {
            const auto loaded = j.load("run-1");
            ASSERT_TRUE(loaded);
            EXPECT_TRUE((loaded->revision == 1 && loaded->checkpoint == before) ||
                        (loaded->revision == 2 && loaded->checkpoint == after));
            EXPECT_EQ(j.listRunIDs(), std::vector<std::string>{"run-1"});
            EXPECT_EQ(j.save(before, loaded->revision), loaded->revision + 1);
            EXPECT_EQ(temporaries(), std::vector<std::string>{});
        });
    if (!test::leftOutWithoutFaultHook()) {
        EXPECT_GT(kills, 5);
    }
}

// A write of a run or of the draft removes the temporary leaves killed writers left (one link,
// an upper-case UUID), keeps a leaf that still shares its file with a run file (the replacement
// repair reads it) and anything under another name, and reads none of them.
TEST_F(WorkflowJournal, WritesSweepKilledWritersTemporaries) {
    const auto j = journal();
    (void)j.save(checkpoint("run-0"), 0);
    const std::string leftover = ".workflow-0F1E2D3C-4B5A-4697-8877-665544332211.tmp";
    const std::string shared = ".workflow-11111111-2222-4333-8444-555555555555.tmp";
    const std::string lowerCase = ".workflow-0f1e2d3c-4b5a-4697-8877-665544332211.tmp";
    const std::string otherName = ".workflow-leftover.tmp";
    struct Row {
        const char* label;
        std::function<void()> write;
    };
    const std::vector<Row> rows{
        {"run save", [&] { (void)j.save(checkpoint("run-1"), 0); }},
        {"draft save", [&] { (void)j.saveDraft("draft text", 0); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        for (const auto& name : {leftover, lowerCase, otherName})
            test::writeFile(folder() / name, "{\"copy\":true}");
        fs::create_hard_link(runFile("run-0"), folder() / shared);
        row.write();
        std::vector<std::string> expected{shared, lowerCase, otherName};
        std::sort(expected.begin(), expected.end());
        auto found = temporaries();
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected);
        for (const auto& name : expected)
            fs::remove(folder() / name);
        EXPECT_TRUE(j.load("run-0"));
    }
}

} // namespace
} // namespace tavrix::NativeAgentWorkflowJournalTests
