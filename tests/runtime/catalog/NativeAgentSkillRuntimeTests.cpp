// The overlay catalog: its data root, lock and state file, the locked and the read-only state
// reads, the idempotency key rule and the three list operations.
#include "runtime/catalog/NativeAgentSkillRuntime.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/LeftOutRows.hpp"
#include "support/PlantedFiles.hpp"
#include "support/TestSandbox.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace tavrix::NativeAgentSkillRuntimeTests {
namespace {

namespace fs = std::filesystem;
using Failure = NativeAgentSkillError;
using State = NativeAgentSkillRuntime::State;
using test::readFile;
using test::writeFile;

// Exercises the catalog's list operations and its locked and lock-free state reads against a real
// directory tree. A typical test plants a root, lock or state file through the fixture, calls the
// runtime, then checks both the answer and what is left on disk. List calls create the root and
// hold the lock while they read; withState hands its body the state under that same lock, and
// readStateForDetail does without either. Many tests probe the lock at the end, because one left
// held would make the next list wait.
constexpr const char* kKey = "monitor.key-0001";

// A filler with the length of a SHA-256 hex digest, not a hash of the record. Lists return records
// carrying it, so reading does not check a subject digest against its content.
std::string digest(char c) { return std::string(64, c); }

// The revision tells apart records that share an id, which the stable sort check depends on.
NativeSkillSubject skill(std::string id, std::int64_t revision = 1) {
    return NativeSkillSubject{.id = std::move(id),
                              .lifecycle_state = "installed_enabled",
                              .installed = true,
                              .enabled = true,
                              .source = {"product_bundle", "bundle:skills/x", digest('a'), "product"},
                              .last_action = "install",
                              .revision = revision,
                              .subject_digest = digest('b')};
}

// Both optional members stay empty, so tests that store this agent also cover how absent values
// are written and read back.
NativeAgentSubject agent(std::string id) {
    return NativeAgentSubject{.id = std::move(id),
                              .lifecycle_state = "active",
                              .model_preference = "local",
                              .timeout_seconds = 300,
                              .max_parallel_tasks = std::nullopt,
                              .notes = std::nullopt,
                              .last_action = "create",
                              .revision = 1,
                              .subject_digest = digest('c')};
}

// Keeps the order of the list, so comparing the result checks sorting as well as content.
std::vector<std::string> ids(const std::vector<NativeSkillSubject>& skills) {
    std::vector<std::string> out;
    for (const auto& s : skills)
        out.push_back(s.id);
    return out;
}

State catalog(std::vector<NativeSkillSubject> skills, std::vector<NativeAgentSubject> agents = {}) {
    State state;
    state.skills = std::move(skills);
    state.agents = std::move(agents);
    return state;
}

// Opens its own descriptor, so a lock held elsewhere in this same process is noticed too. There is
// no O_CREAT: a missing lock file counts as not free, which means a true result also proves that
// the file exists. A lock won here belongs to a temporary and is gone when the function returns.
bool lockIsFree(const fs::path& lockFile) {
    UniqueFd fd(::open(lockFile.c_str(), O_RDWR | O_CLOEXEC));
    return fd && FileLock::tryLock(std::move(fd)).has_value();
}

class CatalogTest : public test::SandboxTest {
  protected:
    // Neither "data" nor "Tavrix" exists until a test or the runtime makes it, which lets tests
    // check that a call created nothing.
    fs::path root() const { return sandbox.work() / "data" / "Tavrix"; }
    fs::path stateFile() const { return root() / NativeAgentSkillRuntime::stateFileName; }
    fs::path lockFile() const { return root() / NativeAgentSkillRuntime::lockFileName; }
    NativeAgentSkillRuntime runtime() const { return NativeAgentSkillRuntime(root()); }
    // Tests call this before any root exists and rely on writeFile to make the missing parent
    // folders.
    void store(const State& state) const { writeFile(stateFile(), PlatformJSON::compactSorted(state.toJSON())); }
    // Takes raw text, for documents that State::toJSON would not produce, such as broken JSON or
    // mistyped members.
    void storeText(std::string_view text) const { writeFile(stateFile(), text); }
};

// Without a root the catalog lives in <user data home>/Tavrix, not under the test data root, and
// constructing the runtime touches nothing.
TEST_F(CatalogTest, DefaultRootIsTheUserDataHomeAndConstructionTouchesNothing) {
    const NativeAgentSkillRuntime byDefault;
    EXPECT_EQ(byDefault.dataRoot, sandbox.home() / ".local/share" / "Tavrix");
    EXPECT_NE(byDefault.dataRoot, sandbox.dataRoot());
    EXPECT_FALSE(byDefault.agentMonitorPathOverride);
    const NativeAgentSkillRuntime given(root(), sandbox.work() / "monitor.jsonl");
    EXPECT_EQ(given.agentMonitorPathOverride, sandbox.work() / "monitor.jsonl");
    // Checked after both objects are built, so it covers the default and the explicit constructor.
    EXPECT_FALSE(fs::exists(byDefault.dataRoot));
    EXPECT_FALSE(fs::exists(root()));
}

// A first list makes the root 0700 (parents included) and an empty 0600 lock file, writes no
// state, and answers the fixed list document with its request digest.
TEST_F(CatalogTest, FirstListMakesRootAndLockAndAnswersTheListDocument) {
    const auto response = runtime().listSkills(kKey);
    EXPECT_EQ(test::fileMode(root()), 0700u);
    EXPECT_EQ(test::fileMode(root().parent_path()), 0700u);
    // symlink_status does not follow links, so a link to a regular file would not pass as the lock
    // file.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(lockFile())));
    EXPECT_EQ(fs::file_size(lockFile()), 0u);
    EXPECT_EQ(test::fileMode(lockFile()), 0600u);
    // Looking at the name itself also catches a dangling link, which a plain exists call would
    // report as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(stateFile())));
    // The single entry is the lock file; a temporary file left behind would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);

    const nlohmann::json written = response;
    // The comparison covers the whole document, so an added member, for instance an empty
    // "agents", fails as surely as a changed word. The digest is written out in full so that any
    // change in how a request is hashed shows up here.
    const nlohmann::json expected = {
        {"schema", "tavrix.native_agent_skill_api.v1"},
        {"operation", "skill.list"},
        {"action", "list"},
        {"execution_class", "automatic_read_only"},
        {"status", "listed"},
        {"idempotency_key", kKey},
        {"request_digest", "6c4137255343d180ff5cdb56a1c1b5991c030bd7743636522773b5b0dacbf910"},
        {"legacy_sidecar_fallback", false},
        {"network_called", false},
        {"credential_accessed", false},
        {"native_host_skill_slot_written", false},
        {"upstream_mutated", false},
        {"skills", nlohmann::json::array()},
        {"claim_boundary",
         {{"implementation", "native_linux"},
          {"sidecar_removal", "not_proven"},
          {"provider_effect", "not_proven"},
          {"human_outcome", "not_proven"}}}};
    EXPECT_EQ(written, expected);
}

// The three reads differ only in their words, list member and request digest.
TEST_F(CatalogTest, SyncAndAgentListAnswerTheirOwnWords) {
    // The skills are stored out of order, so the equality below also shows that sync sorts the way
    // list does.
    store(catalog({skill("b"), skill("a")}, {agent("planner")}));
    const auto listed = runtime().listSkills(kKey);
    const auto synced = runtime().syncSkills(kKey);
    EXPECT_EQ(synced.skills, listed.skills);
    EXPECT_EQ(synced.operation, "skill.sync");
    EXPECT_EQ(synced.action, "sync");
    EXPECT_EQ(synced.execution_class, "automatic_read_only");
    EXPECT_EQ(synced.status, "detected_read_only");
    EXPECT_EQ(synced.request_digest, "a612e3706eabce0e1161b22ead64038004f1d63c3cda95183294c362a5e8d6e2");
    // Both calls used the same key, so the digest must cover more of the request than the key.
    EXPECT_NE(synced.request_digest, listed.request_digest);
    // The list that was not asked for is absent, not empty.
    EXPECT_FALSE(synced.agents);

    const auto agents = runtime().listAgents(kKey);
    EXPECT_EQ(agents.operation, "agent.list");
    EXPECT_EQ(agents.action, "list");
    EXPECT_EQ(agents.status, "listed");
    EXPECT_EQ(agents.request_digest, "d4f134eed8c950bfc59da4f088a2b42b2c12126161c0bdf17641a13b5d292b9d");
    EXPECT_EQ(agents.agents, std::vector<NativeAgentSubject>{agent("planner")});
    EXPECT_FALSE(agents.skills);

    // A root without a state still answers with an empty array, while "skills" is left out
    // altogether. Callers can thus tell "none stored" from "not part of this answer".
    const nlohmann::json empty = NativeAgentSkillRuntime(sandbox.work() / "other").listAgents(kKey);
    EXPECT_EQ(empty.at("agents"), nlohmann::json::array());
    EXPECT_FALSE(empty.contains("skills"));
}

// Keys must match "^[a-z0-9][a-z0-9._-]{7,127}$" as a whole; a refused key touches no file.
TEST_F(CatalogTest, IdempotencyKeyRule) {
    // One leading character plus 7 to 127 more gives lengths from 8 to 128. Seven letters are
    // therefore one short, 129 one too many, and "0.a_b-c9" is exactly 8. The newline row has a
    // valid 8-character start, so it would slip through a match that ignores a final line break.
    const struct {
        const char* label;
        std::string key;
        bool accepted;
    } rows[] = {
        {"7 characters", std::string(7, 'a'), false},
        {"129 characters", std::string(129, 'a'), false},
        {"upper case", "Abcdefgh", false},
        {"space", "abc defgh", false},
        {"colon", "abc:defgh", false},
        {"leading dot", ".abcdefg", false},
        {"leading underscore", "_abcdefg", false},
        {"leading hyphen", "-abcdefg", false},
        {"trailing newline", "abcdefgh\n", false},
        {"empty", "", false},
        {"8 characters", std::string(8, 'a'), true},
        {"128 characters", std::string(128, 'a'), true},
        {"every kind of character", "0.a_b-c9", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Accepted keys go to the validator alone. Listing with them would create the root and
        // spoil the check for an absent folder on any refused row that came later.
        if (row.accepted) {
            EXPECT_NO_THROW(NativeAgentSkillRuntime::validateIdempotencyKey(row.key));
            continue;
        }
        EXPECT_THROW_CASE(NativeAgentSkillRuntime::validateIdempotencyKey(row.key), Failure::invalidRequest);
        EXPECT_THROW_CASE((void)runtime().listSkills(row.key), Failure::invalidRequest);
        EXPECT_THROW_CASE((void)runtime().syncSkills(row.key), Failure::invalidRequest);
        EXPECT_THROW_CASE((void)runtime().listAgents(row.key), Failure::invalidRequest);
        // Even the parent is missing, so the key is checked before the root or the lock is made.
        EXPECT_FALSE(fs::exists(root().parent_path()));
    }
}

// Lists are sorted stably by the bytes of the canonical identifier; the stored order and bytes stay.
TEST_F(CatalogTest, ListsSortByIdentifierAndLeaveTheFileAlone) {
    store(catalog({skill("b"), skill("a"), skill("B")}));
    // Kept to show that sorting happens on the answer and is not written back.
    const std::string before = readFile(stateFile());
    const auto first = runtime().listSkills(kKey);
    // Byte order puts upper case first: "B" is 0x42, "a" 0x61 and "b" 0x62.
    EXPECT_EQ(ids(*first.skills), (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(readFile(stateFile()), before);
    EXPECT_EQ(runtime().listSkills(kKey), first);

    // Equal identifiers keep their stored order; "e" with a combining acute accent sorts as "é".
    store(catalog({skill("x", 2), skill("e\u0301"), skill("x", 1), skill("f"), skill(".a-:Z_")}));
    // Copies the list, because the response it belongs to is a temporary that ends with this
    // statement.
    const auto skills = *runtime().listSkills(kKey).skills;
    // The composed "é" starts with byte 0xC3 and so follows "x" (0x78); sorted by its stored bytes
    // it would start with "e" (0x65) and come before "f". Only the comparison uses the composed
    // form, the returned id keeps the stored one.
    EXPECT_EQ(ids(skills), (std::vector<std::string>{".a-:Z_", "f", "x", "x", "e\u0301"}));
    // Revision 2 was stored ahead of revision 1 and stays ahead, which an unstable sort would not
    // guarantee.
    EXPECT_EQ(skills[2].revision, 2);
    EXPECT_EQ(skills[3].revision, 1);
}

// Kinds of the root, lock and state file, and what each wrong kind gives; the lock is free after.
TEST_F(CatalogTest, FileKindsTable) {
    // Lies outside "data", so it survives the clean-up between rows and can show at the end
    // whether anything was written through a link.
    const auto target = sandbox.work() / "elsewhere";
    test::makeDirectory(target);
    // A state that decodes, so following a link to it would succeed and the row would fail for
    // lack of an error.
    writeFile(target / "state.json", R"({"skills":[]})");
    const struct {
        const char* label;
        std::function<void()> plant;
        std::optional<Failure> failure;
    } rows[] = {
        {"root is a link to a folder",
         [&] {
             fs::create_directories(root().parent_path());
             fs::create_directory_symlink(target, root());
         },
         Failure::unsafeFilesystem},
        {"root is a file", [&] { writeFile(root(), ""); }, Failure::unsafeFilesystem},
        {"lock is a folder", [&] { fs::create_directories(lockFile()); }, Failure::unsafeFilesystem},
        {"lock is a link to a file",
         [&] {
             fs::create_directories(root());
             fs::create_symlink(target / "state.json", lockFile());
         },
         Failure::unsafeFilesystem},
        {"lock is a dangling link",
         [&] {
             fs::create_directories(root());
             // With no target the failure is lockFailure, unlike the link to an existing file
             // above. The count at the end of the test shows that "missing" was not created
             // through the link.
             fs::create_symlink(target / "missing", lockFile());
         },
         Failure::lockFailure},
        {"state is a link to a valid state",
         [&] {
             fs::create_directories(root());
             fs::create_symlink(target / "state.json", stateFile());
         },
         Failure::unsafeFilesystem},
        {"state is a folder", [&] { fs::create_directories(stateFile()); }, Failure::unsafeFilesystem},
        {"state is a pipe",
         [&] {
             fs::create_directories(root());
             // Opening a pipe for reading normally blocks until a writer appears, so a reader that
             // did this would hang here. A failed ASSERT leaves just this lambda; the row then
             // goes on.
             ASSERT_EQ(::mkfifo(stateFile().c_str(), 0600), 0);
         },
         Failure::unsafeFilesystem},
        {"state has a second hard link",
         [&] {
             storeText("{}");
             // The content is valid and the file regular; the link count of two is the sole reason
             // for refusal.
             fs::create_hard_link(stateFile(), root() / "copy");
         },
         Failure::unsafeFilesystem},
        {"state is past the bound",
         [&] {
             storeText("{}");
             // Growing the file by resize fills it with zero bytes, which would not decode.
             // Getting unsafeFilesystem instead of a decoding error shows that the size is judged
             // before the content.
             fs::resize_file(stateFile(), NativeAgentSkillRuntime::maximumStateBytes + 1);
         },
         Failure::unsafeFilesystem},
        {"state is a dangling link",
         [&] {
             fs::create_directories(root());
             // A locked list treats this as no state at all. The read-only read refuses the same
             // link, as its own table shows.
             fs::create_symlink(target / "missing", stateFile());
         },
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Each row starts without a root, so what it plants is all there is.
        test::removeTree(sandbox.work() / "data");
        row.plant();
        if (row.failure) {
            EXPECT_THROW_CASE((void)runtime().listSkills(kKey), *row.failure);
        } else {
            EXPECT_EQ(runtime().listSkills(kKey).skills, std::vector<NativeSkillSubject>{});
            EXPECT_EQ(runtime().listAgents(kKey).agents, std::vector<NativeAgentSubject>{});
        }
        // Some rows fail before a lock file is made, or have a folder or link in its place; there
        // is nothing to probe then.
        if (fs::is_regular_file(fs::symlink_status(lockFile()))) {
            EXPECT_TRUE(lockIsFree(lockFile()));
        }
    }
    EXPECT_EQ(readFile(target / "state.json"), R"({"skills":[]})");
    // A lock file made through the linked root would turn up here as a second entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 1);
}

// A lock file with a second name, or of another user, is refused before its mode is touched:
// nothing is written and the file stays as planted.
TEST_F(CatalogTest, SharedOrForeignLockFileIsRefusedUntouched) {
    const struct {
        const char* label;
        std::function<void()> plant;
    } rows[] = {
        {"second hard link", [&] { fs::create_hard_link(lockFile(), sandbox.work() / "other-name"); }},
        {"another owner", [&] { ASSERT_EQ(::chown(lockFile().c_str(), 65534, 65534), 0); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Giving a file to another user needs root rights, so this row is skipped without them.
        if (std::string_view(row.label) == "another owner" && test::leftOutUnlessRoot(row.label)) continue;
        test::removeTree(sandbox.work() / "data");
        std::error_code ignored;
        // The second name lies outside "data", where the removal above does not reach.
        fs::remove(sandbox.work() / "other-name", ignored);
        // 0644 differs from the 0600 the runtime gives its lock, so a mode change made before the
        // refusal would be visible.
        writeFile(lockFile(), "", 0644);
        row.plant();
        EXPECT_THROW_CASE((void)runtime().listSkills(kKey), Failure::unsafeFilesystem);
        EXPECT_EQ(test::fileMode(lockFile()), 0644u);
        EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);
    }
}

// Once a refused state is gone, the next list takes the lock at once.
TEST_F(CatalogTest, RefusedStateLeavesTheLockFree) {
    writeFile(sandbox.work() / "valid.json", "{}");
    fs::create_directories(root());
    fs::create_symlink(sandbox.work() / "valid.json", stateFile());
    EXPECT_THROW_CASE((void)runtime().listSkills(kKey), Failure::unsafeFilesystem);
    EXPECT_TRUE(lockIsFree(lockFile()));
    // Removes the link and not its target, so the next document becomes a regular file under the
    // root.
    fs::remove(stateFile());
    // This refusal comes later than the first one, at decoding instead of at the file check, so
    // both ways out of the locked section are covered.
    storeText("not json");
    EXPECT_THROW_CASE((void)runtime().listSkills(kKey), JSONDecodingError::dataCorrupted);
    EXPECT_TRUE(lockIsFree(lockFile()));
    fs::remove(stateFile());
    EXPECT_EQ(runtime().listSkills(kKey).skills, std::vector<NativeSkillSubject>{});
}

// State documents: what decodes, what empties, what fails with the decoder's error.
TEST_F(CatalogTest, StateDocumentsTable) {
    const auto agentJSON = PlatformJSON::compactSorted(nlohmann::json(agent("planner")));
    // Syntax is judged before types: {"skills":{}} is a typeMismatch, but the same mistyped member
    // followed by broken text is dataCorrupted. The oversized revision is reported as
    // dataCorrupted although that agent also lacks its other members. The agents count matters
    // only for rows without a failure.
    const struct {
        const char* label;
        std::string text;
        std::optional<JSONDecodingError> failure;
        std::size_t agents;
    } rows[] = {
        {"zero bytes", "", JSONDecodingError::dataCorrupted, 0},
        {"invalid JSON", "{\"agents\":[", JSONDecodingError::dataCorrupted, 0},
        {"not an object", "[]", JSONDecodingError::typeMismatch, 0},
        {"not JSON after a mistyped member", R"({"skills":{},)", JSONDecodingError::dataCorrupted, 0},
        {"not JSON from the start", "not json", JSONDecodingError::dataCorrupted, 0},
        {"revision that does not fit", R"({"agents":[{"revision":1e300}]})", JSONDecodingError::dataCorrupted, 0},
        {"skills not a list", R"({"skills":{}})", JSONDecodingError::typeMismatch, 0},
        {"responses not a table", R"({"responses":[]})", JSONDecodingError::typeMismatch, 0},
        {"skill lacking its source", R"({"skills":[{"id":"a"}]})", JSONDecodingError::keyNotFound, 0},
        {"empty object", "{}", std::nullopt, 0},
        {"byte-order mark", "\xEF\xBB\xBF{}", std::nullopt, 0},
        {"nulls and unknown members", R"({"agents":null,"skills":null,"extra":1})", std::nullopt, 0},
        {"only agents", "{\"agents\":[" + agentJSON + "]}", std::nullopt, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        storeText(row.text);
        if (row.failure) {
            EXPECT_THROW_CASE((void)runtime().listAgents(kKey), *row.failure);
            // Both reads must fail alike, so a caller can handle one set of errors whichever read
            // it uses.
            EXPECT_THROW_CASE((void)runtime().readStateForDetail(), *row.failure);
            // The list above created the lock file before decoding failed, so there is one to
            // probe.
            EXPECT_TRUE(lockIsFree(lockFile()));
            continue;
        }
        // The body gets a reference, and the lambda returns a copy that outlives the locked
        // section.
        const State state = runtime().withState([](const State& read) { return read; });
        EXPECT_EQ(state.agents.size(), row.agents);
        // Absent, null and empty members all end up as empty containers, so callers need no
        // separate case for null.
        EXPECT_TRUE(state.skills.empty());
        EXPECT_TRUE(state.receipts.empty());
        EXPECT_TRUE(state.responses.empty());
        EXPECT_TRUE(state.rollbackSnapshots.empty());
        EXPECT_EQ(runtime().readStateForDetail(), state);
    }
}

// Fixed members of stored agents and skills are not read: they list with their one value.
TEST_F(CatalogTest, StoredFixedMembersListFixed) {
    nlohmann::json stored = nlohmann::json(agent("planner"));
    stored["overlay_scope"] = "x";
    stored["process_started"] = true;
    stored["provider_adapter_created"] = true;
    nlohmann::json storedSkill = nlohmann::json(skill("a"));
    storedSkill["native_host_skill_slot_written"] = true;
    // An object where a string belongs: had the member been decoded, this would be a type error
    // and not merely a wrong value.
    storedSkill["overlay_scope"] = {{"nested", {1, 2}}};
    // The inner braces around a single record make a one-element array.
    storeText(nlohmann::json{{"agents", {stored}}, {"skills", {storedSkill}}}.dump());
    const nlohmann::json agents = runtime().listAgents(kKey);
    EXPECT_EQ(agents.at("agents").at(0).at("overlay_scope"), "tavrix_local_overlay");
    EXPECT_EQ(agents.at("agents").at(0).at("process_started"), false);
    EXPECT_EQ(agents.at("agents").at(0).at("provider_adapter_created"), false);
    // Equal to an agent that never had the altered members, so the stored values leave no trace in
    // the typed record either.
    EXPECT_EQ(runtime().listAgents(kKey).agents->at(0), agent("planner"));
    const nlohmann::json skills = runtime().listSkills(kKey);
    EXPECT_EQ(skills.at("skills").at(0).at("native_host_skill_slot_written"), false);
    EXPECT_EQ(skills.at("skills").at(0).at("overlay_scope"), "tavrix_local_overlay");
}

// A full state reads back as it was written, in the locked and the read-only read alike.
TEST_F(CatalogTest, FullStateRoundTrips) {
    NativeAgentSkillResponse response;
    response.operation = "skill.apply";
    response.action = "install";
    response.execution_class = "explicit_user_confirmation";
    response.status = "applied";
    response.idempotency_key = "apply.key-0001";
    response.request_digest = digest('d');
    // The subject can hold a skill or an agent; this response uses the skill form and the second
    // snapshot below the agent form.
    response.subject = skill("a");
    const NativeAgentSkillReceipt receipt{"receipt-" + digest('d').substr(0, 24),
                                          "skill.apply",
                                          "install",
                                          "explicit_user_confirmation",
                                          "apply.key-0001",
                                          digest('d'),
                                          digest('0'),
                                          digest('b'),
                                          true};
    response.receipt = receipt;
    // Every container is filled, so one dropped while writing or reading breaks the equality. The
    // snapshots cover both cases of the optional earlier subject: none for the skill, a full
    // record for the agent.
    const State state{.agents = {agent("planner")},
                      .skills = {skill("a")},
                      .receipts = {receipt},
                      .responses = {{"apply.key-0001", response}},
                      .rollbackSnapshots = {{receipt.receipt_id, {"skill", "a", std::nullopt}},
                                            {"receipt-2", {"agent", "planner", agent("planner")}}}};
    store(state);
    EXPECT_EQ(runtime().withState([](const State& read) { return read; }), state);
    EXPECT_EQ(runtime().readStateForDetail(), state);
    // Compares documents as well, which would expose a member that is written but read back
    // differently.
    EXPECT_EQ(State::fromJSON(state.toJSON()).toJSON(), state.toJSON());
    const auto stored = nlohmann::json::parse(readFile(stateFile()));
    // Skill and agent records share several member names, so decoding has to settle on the right
    // alternative. The decoded State is a temporary that lasts until the whole expression is done,
    // which makes the dereference valid.
    EXPECT_TRUE(
        std::holds_alternative<NativeSkillSubject>(*State::fromJSON(stored).responses.at("apply.key-0001").subject));
    EXPECT_TRUE(std::holds_alternative<NativeAgentSubject>(
        *State::fromJSON(stored).rollbackSnapshots.at("receipt-2").before_subject));
}

// The read-only read creates nothing, takes no lock, and refuses every error other than absence.
TEST_F(CatalogTest, ReadOnlyReadTable) {
    const auto target = sandbox.work() / "elsewhere";
    test::makeDirectory(target);
    // An acceptable state behind the links, so a refusal cannot be blamed on its content.
    writeFile(target / "state.json", "{}");
    const struct {
        const char* label;
        std::function<void()> plant;
        bool refused;
    } rows[] = {
        {"no root", [] {}, false},
        {"root without a state", [&] { fs::create_directories(root()); }, false},
        {"root is a link to a folder",
         [&] {
             fs::create_directories(root().parent_path());
             fs::create_directory_symlink(target, root());
         },
         true},
        {"root is a file", [&] { writeFile(root(), ""); }, true},
        {"state is a link",
         [&] {
             fs::create_directories(root());
             fs::create_symlink(target / "state.json", stateFile());
         },
         true},
        {"state is a dangling link",
         [&] {
             fs::create_directories(root());
             // Absence here means that the name itself is missing; a link that leads nowhere still
             // counts as something present and is refused.
             fs::create_symlink(target / "missing", stateFile());
         },
         true},
        {"state is a folder", [&] { fs::create_directories(stateFile()); }, true},
        {"state is a pipe",
         [&] {
             fs::create_directories(root());
             ASSERT_EQ(::mkfifo(stateFile().c_str(), 0600), 0);
         },
         true},
        {"state is past the bound",
         [&] {
             storeText("{}");
             fs::resize_file(stateFile(), NativeAgentSkillRuntime::maximumStateBytes + 1);
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        test::removeTree(sandbox.work() / "data");
        row.plant();
        // Taken before the read, so the comparison below works for rows with and without a root.
        const bool rootExisted = fs::exists(fs::symlink_status(root()));
        if (row.refused) {
            EXPECT_THROW_CASE((void)runtime().readStateForDetail(), Failure::unsafeFilesystem);
        } else {
            EXPECT_EQ(runtime().readStateForDetail(), State{});
        }
        EXPECT_EQ(fs::exists(fs::symlink_status(root())), rootExisted);
        EXPECT_FALSE(fs::exists(fs::symlink_status(lockFile())));
        // When the root is a link, a lock file would land in the target folder, so that is checked
        // by its own path.
        EXPECT_FALSE(fs::exists(fs::symlink_status(target / NativeAgentSkillRuntime::lockFileName)));
    }
}

// A root that cannot be made is the platform's error, unchanged.
TEST_F(CatalogTest, RootThatCannotBeMadeIsAPlatformError) {
    // A plain file stands where the root's parent belongs, so creating the folder fails in the
    // system call. A file at the root itself is a different case and gives unsafeFilesystem.
    writeFile(sandbox.work() / "data", "");
    EXPECT_THROW((void)runtime().listSkills(kKey), std::system_error);
}

// Every failed system call during a list gives a typed or platform error, changes no byte of the
// state and leaves the lock free; the next list succeeds.
TEST_F(CatalogTest, FaultsDuringAListChangeNothing) {
    if (test::leftOutWithoutFaultHook()) return;
    store(catalog({skill("b"), skill("a")}));
    const std::string before = readFile(stateFile());
    // Has no upper bound: run n fails the nth hooked call, and the loop ends at the first run in
    // which nothing fired. If a list made five such calls, runs 1 to 5 would each hit one and run
    // 6 would stop.
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        bool fired = false;
        {
            // The inner block ends the scope before the checks below, so their own file access
            // does not meet the planned failure.
            fault::Scope scope(nth, EIO);
            try {
                const auto response = runtime().listSkills(kKey);
                // A list may get past a failed call and still answer, but then the answer has to
                // be complete and sorted.
                EXPECT_EQ(ids(*response.skills), (std::vector<std::string>{"a", "b"}));
            } catch (const Error<NativeAgentSkillError>&) {
            } catch (const std::system_error&) {
            }
            // Read while the scope is alive, then kept in a variable declared outside it for the
            // loop's exit test.
            fired = fault::fired();
        }
        EXPECT_EQ(readFile(stateFile()), before);
        EXPECT_TRUE(lockIsFree(lockFile()));
        if (!fired) break;
    }
    EXPECT_EQ(ids(*runtime().listSkills(kKey).skills), (std::vector<std::string>{"a", "b"}));
}

// Two accesses in one process exclude each other: the lock is per open file description.
TEST_F(CatalogTest, AccessHoldsTheLockForItsBody) {
    store(catalog({skill("a")}));
    // The probe runs inside the body. It would also report "not free" if the lock file were
    // missing; the last check, after the body, shows that the file does exist.
    const bool heldInside = runtime().withState([&](const State&) { return !lockIsFree(lockFile()); });
    EXPECT_TRUE(heldInside);
    EXPECT_TRUE(lockIsFree(lockFile()));
}

// While another process holds the lock, a list waits for it and returns once it is released.
TEST_F(CatalogTest, ListWaitsForAnotherProcessHoldingTheLock) {
    store(catalog({skill("a")}));
    (void)runtime().listSkills(kKey); // makes the lock file
    // A marker outside the catalog, created by the child while it still holds the lock.
    const auto released = sandbox.work() / "released";
    // Tells the parent when the lock is taken, so the order does not depend on timing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child uses direct system calls and leaves through _exit, so it runs no test clean-up and
    // cannot remove the sandbox that the parent is still using.
    if (child == 0) {
        // A fresh open gives the child an open file description of its own, and flock ties the
        // lock to that.
        const int fd = ::open(lockFile().c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        const char byte = 1;
        // Sent after flock has succeeded; any earlier failure exits with 1 and sends nothing.
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        ::usleep(300'000);
        // Created after the 0.3 second pause and before the exit that frees the lock, so whoever
        // gets the lock next must find it.
        const int marker = ::open(released.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (marker < 0 || ::fsync(marker) != 0) ::_exit(1);
        ::_exit(0); // the lock goes with the process
    }
    ::close(ready[1]);
    char byte = 0;
    // Waits until the child holds the lock. The parent has closed its own write end, so if the
    // child dies early the read returns 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    const auto response = runtime().listSkills(kKey);
    // A list that had not waited would have returned during the pause, before the marker existed.
    EXPECT_TRUE(fs::exists(released));
    EXPECT_EQ(ids(*response.skills), std::vector<std::string>{"a"});
    int status = 0;
    // Collects the child, whose exit code 0 confirms that its lock, write and marker steps all
    // succeeded.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
} // namespace tavrix::NativeAgentSkillRuntimeTests
