// Previews of overlay catalog changes: the request checks, the candidate rules per family and
// action, the digests, and that a preview writes nothing.
#include "runtime/catalog/NativeAgentSkillRuntime.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

namespace tavrix::NativeAgentSkillPreviewTests {
namespace {

namespace fs = std::filesystem;
using Failure = NativeAgentSkillError;
using State = NativeAgentSkillRuntime::State;
using Parameters = NativeAgentSkillRuntime::AgentParameters;

// Used wherever a test is not about the key. The expected request digests in the create and skill
// tests spell this text out, so a change here must be made there too.
constexpr const char* kPreviewKey = "preview-key-0001";
// The before digest expected for a subject the catalog does not hold. It has 64 characters, the
// length of a SHA-256 digest in hex.
const std::string kZero(64, '0');

// Builds a source that passes the request checks. Only the handle can be varied, which lets a
// stored skill carry a source different from the one a request sends. The digest has to be 64
// lower-case characters: the source table below shows 63, or upper case, being refused.
NativeSkillSource previewSource(std::string handle = "bundle:skills/writer") {
    return NativeSkillSource{"product_bundle", std::move(handle), std::string(64, 'a'), "product"};
}

// Fills every optional field, so a test can tell a value that was kept from one that was replaced
// or dropped. The state is "paused" because a new agent starts as "draft", and the two must not be
// confused. The digest is not computed from the fields, so finding the same 64 letters in a before
// digest shows that the stored digest was used as it stood.
NativeAgentSubject storedAgent(std::string id, std::int64_t revision = 3) {
    return NativeAgentSubject{.id = std::move(id),
                              .lifecycle_state = "paused",
                              .model_preference = "local-model",
                              .timeout_seconds = 300,
                              .max_parallel_tasks = 4,
                              .notes = "old notes",
                              .last_action = "pause",
                              .revision = revision,
                              .subject_digest = std::string(64, 'c')};
}

// Derives the lifecycle from the two flags, and a false installed flag wins: installed false with
// enabled true gives "uninstalled", while the enabled flag stays true in the record. The handle
// ends in "old", so a candidate that kept the stored source would differ from previewSource().
NativeSkillSubject storedSkill(std::string id, bool installed, bool enabled, std::int64_t revision = 2) {
    return NativeSkillSubject{.id = std::move(id),
                              .lifecycle_state = !installed ? "uninstalled"
                                                 : enabled  ? "installed_enabled"
                                                            : "installed_disabled",
                              .installed = installed,
                              .enabled = enabled,
                              .source = previewSource("bundle:skills/old"),
                              .last_action = "install",
                              .revision = revision,
                              .subject_digest = std::string(64, 'd')};
}

// Sets just the two subject lists. The other members of the state keep their defaults, and a test
// that needs rollback snapshots adds them to the result before storing it.
State catalogOf(std::vector<NativeAgentSubject> agents, std::vector<NativeSkillSubject> skills = {}) {
    State state;
    state.agents = std::move(agents);
    state.skills = std::move(skills);
    return state;
}

// Gives each test a catalog directory inside its sandbox. Tests first put a state file there with
// store(), if they need one, and then preview against it. A test that skips store() previews
// against a catalog with no state file.
class PreviewTest : public test::SandboxTest {
  protected:
    fs::path root() const { return sandbox.work() / "data" / "Tavrix"; }
    fs::path stateFile() const { return root() / NativeAgentSkillRuntime::stateFileName; }
    // Returns a new object on each call, so two previews in one test share nothing in memory. What
    // one preview could pass on to the next would have to go through the files under root().
    NativeAgentSkillRuntime runtime() const { return NativeAgentSkillRuntime(root()); }
    // Writes the document directly instead of going through the runtime, which allows states that
    // would take many changes to reach, such as a revision at the integer limit. It must run
    // before the preview that is meant to see the state.
    void store(const State& state) const { test::writeFile(stateFile(), PlatformJSON::compactSorted(state.toJSON())); }
    // Reads the preview without checking that it is there, so it suits requests that are expected
    // to succeed. A refused request throws out of the helper and fails the test. std::get also
    // throws if the candidate is a skill and not an agent.
    NativeAgentSubject previewedAgent(const std::string& id, const std::string& action,
                                      const Parameters& parameters) const {
        const auto response = runtime().previewAgent(id, action, parameters, kPreviewKey);
        return std::get<NativeAgentSubject>(response.preview->candidate_subject);
    }
    // Sends previewSource() with every request, which differs from the source of the skills made
    // by storedSkill().
    NativeSkillSubject previewedSkill(const std::string& id, const std::string& action) const {
        const auto response = runtime().previewSkill(id, action, previewSource(), kPreviewKey);
        return std::get<NativeSkillSubject>(response.preview->candidate_subject);
    }
};

// A create on an empty catalog: the zero digest before, a draft at revision 1 after, the fixed
// effects, confirmation required, the read-only class, and no state file.
TEST_F(PreviewTest, CreateOnAnEmptyCatalog) {
    const auto response = runtime().previewAgent("agent.alpha", "create", {}, kPreviewKey);
    EXPECT_EQ(response.operation, "agent.lifecycle.preview");
    EXPECT_EQ(response.action, "create");
    EXPECT_EQ(response.status, "preview_ready");
    EXPECT_EQ(response.execution_class, "automatic_read_only");
    EXPECT_EQ(response.idempotency_key, kPreviewKey);
    // The request digest is that of the preview input, compact with sorted keys.
    EXPECT_EQ(
        response.request_digest,
        sha256Hex(
            R"({"action":"create","family":"agent","id":"agent.alpha","key":"preview-key-0001","parameters":{}})"));
    // A fatal check, because the next line dereferences the preview and the test could not go on
    // without it.
    ASSERT_TRUE(response.preview);
    const auto& preview = *response.preview;
    EXPECT_EQ(preview.target, (NativeOverlayTarget{"agent", "agent.alpha"}));
    EXPECT_EQ(preview.action, "create");
    EXPECT_EQ(preview.before_digest, kZero);
    EXPECT_EQ(preview.effects, (std::vector<std::string>{
                                   "Tavrix local overlay only",
                                   "No provider adapter, process, host skill slot, network, or credential access"}));
    EXPECT_TRUE(preview.requires_explicit_user_confirmation);
    const auto& agent = std::get<NativeAgentSubject>(preview.candidate_subject);
    EXPECT_EQ(agent.lifecycle_state, "draft");
    EXPECT_EQ(agent.revision, 1);
    EXPECT_EQ(agent.last_action, "create");
    // No parameter was given and there is no stored agent to take values from, so all four
    // optional fields stay absent.
    EXPECT_FALSE(agent.model_preference || agent.timeout_seconds || agent.max_parallel_tasks || agent.notes);
    // The subject digest is that of the digest input, absent fields left out.
    EXPECT_EQ(agent.subject_digest,
              sha256Hex(R"({"action":"create","id":"agent.alpha","lifecycle":"draft","revision":1})"));
    // The digest announced for the state after the change is the candidate's own digest, not a
    // second calculation with other input.
    EXPECT_EQ(preview.after_digest, agent.subject_digest);

    // Members without a value must be left out of the JSON altogether. One written as null would
    // still satisfy contains() and fail the loop below.
    const nlohmann::json written = response;
    for (const char* absent :
         {"subject_digest", "receipt", "agents", "agent_count", "total_dispatches", "reports", "skills", "subject"}) {
        EXPECT_FALSE(written.contains(absent)) << absent;
    }
    // symlink_status looks at the entry itself, so even a dangling link in the place of the state
    // file would count as existing. When nothing is there it reports "not found" and does not
    // throw.
    EXPECT_FALSE(fs::exists(fs::symlink_status(stateFile())));
}

// Every skill action previews as "skill.update"; the skill digest input holds the source object.
TEST_F(PreviewTest, SkillPreviewIsSkillUpdate) {
    // Nothing is stored, so the skill is new: the digest input below has revision 1, and install
    // leaves it installed but not enabled.
    const auto response = runtime().previewSkill("skill.alpha", "install", previewSource(), kPreviewKey);
    EXPECT_EQ(response.operation, "skill.update");
    const auto& skill = std::get<NativeSkillSubject>(response.preview->candidate_subject);
    // Serialized separately and joined into the expected text. This works because "source" sorts
    // after the other keys in both inputs, so it comes last and just the closing brace follows.
    const std::string source = PlatformJSON::compactSorted(nlohmann::json(previewSource()));
    EXPECT_EQ(skill.subject_digest,
              sha256Hex(R"({"action":"install","enabled":false,"id":"skill.alpha","installed":true,)"
                        R"("lifecycle":"installed_disabled","revision":1,"source":)" +
                        source + "}"));
    // previewSkill takes no parameters, yet its request digest still contains an empty
    // "parameters" object.
    EXPECT_EQ(response.request_digest,
              sha256Hex(R"({"action":"install","family":"skill","id":"skill.alpha","key":"preview-key-0001",)"
                        R"("parameters":{},"source":)" +
                        source + "}"));
}

// The key enters the request digest only: equal requests give equal previews, another key another
// request digest and the same candidate.
TEST_F(PreviewTest, OnlyTheKeyChangesTheRequestDigest) {
    store(catalogOf({storedAgent("agent.alpha")}));
    // One name with a value and one without. The valueless name is allowed here because configure
    // also receives a real change, the new notes.
    const Parameters parameters{{"notes", "new"}, {"timeout_seconds", std::nullopt}};
    const auto first = runtime().previewAgent("agent.alpha", "configure", parameters, kPreviewKey);
    const auto again = runtime().previewAgent("agent.alpha", "configure", parameters, kPreviewKey);
    const auto other = runtime().previewAgent("agent.alpha", "configure", parameters, "preview-key-0002");
    // Compares the whole responses. Each came from its own runtime object, so equality cannot be
    // the effect of something remembered in memory.
    EXPECT_EQ(first, again);
    EXPECT_NE(first.request_digest, other.request_digest);
    // The full previews are equal, including the candidate and both digests, so the key must stay
    // out of the subject digest input.
    EXPECT_EQ(first.preview, other.preview);
    EXPECT_EQ(first.preview->before_digest, std::string(64, 'c'));
}

// The request checks refuse a bad family member, action, parameter or source with invalidRequest,
// and accept the limits themselves.
TEST_F(PreviewTest, RequestChecksTable) {
    store(catalogOf({storedAgent("agent.alpha")}));
    // A well-formed receipt id, so that the rows using it are refused for where it appears and not
    // for how it is written.
    const std::string receipt = "receipt-" + std::string(24, 'a');
    // One request and its expected outcome; accepted false stands for invalidRequest and no other
    // error.
    struct Row {
        const char* label;
        const char* id;
        const char* action;
        Parameters parameters;
        bool accepted;
    };
    // The numeric and length rows stand in pairs on either side of a limit: a timeout of 86400 is
    // accepted and 86401 refused, 64 tasks pass and 65 do not. Each refused row should break a
    // single rule, or it no longer shows which check caught it. A name without a value still
    // counts as a parameter, so pause with valueless notes is refused.
    const Row agentRows[] = {
        {"timeout 0", "agent.alpha", "configure", {{"timeout_seconds", "0"}}, false},
        {"timeout 86401", "agent.alpha", "configure", {{"timeout_seconds", "86401"}}, false},
        {"timeout not a number", "agent.alpha", "configure", {{"timeout_seconds", "1x"}}, false},
        {"timeout blank", "agent.alpha", "configure", {{"timeout_seconds", " 1"}}, false},
        {"timeout 1", "agent.alpha", "configure", {{"timeout_seconds", "1"}}, true},
        {"timeout 86400", "agent.alpha", "configure", {{"timeout_seconds", "86400"}}, true},
        {"tasks 65", "agent.alpha", "configure", {{"max_parallel_tasks", "65"}}, false},
        {"tasks 0", "agent.alpha", "configure", {{"max_parallel_tasks", "0"}}, false},
        {"tasks 64", "agent.alpha", "configure", {{"max_parallel_tasks", "64"}}, true},
        {"model empty", "agent.alpha", "configure", {{"model_preference", ""}}, false},
        {"model 129", "agent.alpha", "configure", {{"model_preference", std::string(129, 'm')}}, false},
        {"model 128", "agent.alpha", "configure", {{"model_preference", std::string(128, 'm')}}, true},
        {"notes 1001", "agent.alpha", "configure", {{"notes", std::string(1001, 'n')}}, false},
        {"notes 1000", "agent.alpha", "configure", {{"notes", std::string(1000, 'n')}}, true},
        {"notes empty", "agent.alpha", "configure", {{"notes", ""}}, true},
        {"unknown name", "agent.alpha", "configure", {{"colour", "red"}}, false},
        {"configure with nothing", "agent.alpha", "configure", {}, false},
        {"configure with receipt", "agent.alpha", "configure", {{"rollback_receipt_id", receipt}}, false},
        {"pause with a parameter", "agent.alpha", "pause", {{"notes", "x"}}, false},
        {"pause with a valueless parameter", "agent.alpha", "pause", {{"notes", std::nullopt}}, false},
        {"improve with a parameter", "agent.alpha", "improve", {{"notes", "x"}}, false},
        {"rollback with a second",
         "agent.alpha",
         "rollback",
         {{"rollback_receipt_id", receipt}, {"notes", "x"}},
         false},
        {"rollback without value", "agent.alpha", "rollback", {{"rollback_receipt_id", std::nullopt}}, false},
        {"rollback bad receipt", "agent.alpha", "rollback", {{"rollback_receipt_id", "receipt-ABC"}}, false},
        {"create with receipt", "agent.alpha", "create", {{"rollback_receipt_id", receipt}}, false},
        {"unknown action", "agent.alpha", "install", {}, false},
        {"upper-case action", "agent.alpha", "Create", {}, false},
        {"id of 129", "", "create", {}, false}, // id filled below
        {"id of 128", "", "create", {}, true},
        {"id starting with a dot", ".a", "create", {}, false},
        {"id starting with a hyphen", "-a", "create", {}, false},
        {"id with a slash", "a/b", "create", {}, false},
        {"id of one upper-case letter", "A", "create", {}, true},
    };
    for (const auto& row : agentRows) {
        SCOPED_TRACE(row.label);
        std::string id = row.id;
        // The long ids are built here because a row holds plain character pointers. The labels are
        // compared as string views, since == on two pointers would compare addresses. A label
        // renamed in the table must be renamed here as well, otherwise the id stays empty.
        if (std::string_view(row.label) == "id of 129") id = std::string(129, 'a');
        if (std::string_view(row.label) == "id of 128") id = std::string(128, 'a');
        if (row.accepted) {
            // Shows just that the request passes the checks; the resulting candidates are covered
            // by the rule tests further down.
            EXPECT_NO_THROW((void)runtime().previewAgent(id, row.action, row.parameters, kPreviewKey));
        } else {
            EXPECT_THROW_CASE((void)runtime().previewAgent(id, row.action, row.parameters, kPreviewKey),
                              Failure::invalidRequest);
        }
    }

    struct SourceRow {
        const char* label;
        NativeSkillSource source;
        bool accepted;
    };
    const NativeSkillSource good = previewSource();
    // Copies the good source and applies one edit to the copy. The edits take their argument by
    // reference, so they change that copy, and every row starts again from the unchanged source.
    auto with = [&](auto edit) {
        NativeSkillSource source = good;
        edit(source);
        return source;
    };
    // The skill folder rows turn on what stands before the dot. ".claude/skills/x" starts the
    // handle and "a/.gemini/skills" follows a slash, so both are refused. In "x.claude/skills" the
    // dot follows a letter, and the handle is accepted.
    const SourceRow sourceRows[] = {
        {"good", good, true},
        {"unknown kind", with([](auto& s) { s.kind = "remote"; }), false},
        {"empty handle", with([](auto& s) { s.provenance_handle = ""; }), false},
        {"blank handle", with([](auto& s) { s.provenance_handle = " \n\t"; }), false},
        {"handle of 257", with([](auto& s) { s.provenance_handle = std::string(257, 'h'); }), false},
        {"handle of 256", with([](auto& s) { s.provenance_handle = std::string(256, 'h'); }), true},
        {"claude skills at the start", with([](auto& s) { s.provenance_handle = ".claude/skills/x"; }), false},
        {"gemini skills after a slash", with([](auto& s) { s.provenance_handle = "a/.gemini/skills"; }), false},
        {"dot after another character", with([](auto& s) { s.provenance_handle = "x.claude/skills"; }), true},
        {"trust domain upper-case", with([](auto& s) { s.trust_domain = "Product"; }), false},
        {"digest upper-case", with([](auto& s) { s.source_digest = std::string(64, 'A'); }), false},
        {"digest short", with([](auto& s) { s.source_digest = std::string(63, 'a'); }), false},
    };
    // The stored catalog has no skills, so every accepted row previews the install of a new one.
    for (const auto& row : sourceRows) {
        SCOPED_TRACE(row.label);
        if (row.accepted) {
            EXPECT_NO_THROW((void)runtime().previewSkill("skill.alpha", "install", row.source, kPreviewKey));
        } else {
            EXPECT_THROW_CASE((void)runtime().previewSkill("skill.alpha", "install", row.source, kPreviewKey),
                              Failure::invalidRequest);
        }
    }
    // The key is checked after the request: a bad key alone is refused too.
    EXPECT_THROW_CASE((void)runtime().previewAgent("agent.alpha", "activate", {}, "Bad-Key"), Failure::invalidRequest);
    // The source and the action are valid, which leaves the key as the reason for the refusal.
    EXPECT_THROW_CASE((void)runtime().previewSkill("skill.alpha", "adapt", good, "short"), Failure::invalidRequest);
}

// Lengths count user-perceived characters: 1000 letters with a combining accent (2000 code
// points) are notes of 1000 characters.
TEST_F(PreviewTest, LengthsCountUserPerceivedCharacters) {
    // Each round adds three bytes: the letter and the two-byte UTF-8 form of the accent. The
    // result has 3000 bytes and 2000 code points, so a check that counted either would refuse text
    // that is within the limit.
    std::string accented;
    for (int i = 0; i < 1000; ++i)
        accented += "e\xCC\x81";
    EXPECT_NO_THROW((void)runtime().previewAgent("agent.alpha", "create", {{"notes", accented}}, kPreviewKey));
    // One more plain letter makes 1001 characters, the first length over the limit.
    EXPECT_THROW_CASE((void)runtime().previewAgent("agent.alpha", "create", {{"notes", accented + "e"}}, kPreviewKey),
                      Failure::invalidRequest);
    // The byte 0xFF cannot occur in UTF-8, so this text is refused for its encoding although it is
    // far below the length limit.
    EXPECT_THROW_CASE((void)runtime().previewAgent("agent.alpha", "create", {{"notes", "\xFF"}}, kPreviewKey),
                      Failure::invalidRequest);
}

// Agent candidates: the action gives the lifecycle (create, configure and improve keep it), values
// present replace the stored ones, valueless names keep them, the revision counts up.
TEST_F(PreviewTest, AgentCandidateRules) {
    store(catalogOf({storedAgent("agent.alpha")}));
    struct Row {
        const char* action;
        const char* lifecycle;
    };
    // The stored agent is paused, so the improve row shows a state being kept, while the other
    // rows take theirs from the action.
    for (const auto& row : {Row{"activate", "active"}, Row{"resume", "active"}, Row{"pause", "paused"},
                            Row{"retire", "retired"}, Row{"improve", "paused"}}) {
        SCOPED_TRACE(row.action);
        const auto agent = previewedAgent("agent.alpha", row.action, {});
        EXPECT_EQ(agent.lifecycle_state, row.lifecycle);
        EXPECT_EQ(agent.last_action, row.action);
        // The stored revision 3 plus one. It is 4 in every round because each preview starts from
        // the same stored agent; if one were written back, the next would give 5.
        EXPECT_EQ(agent.revision, 4);
        EXPECT_EQ(agent.notes, "old notes");
        EXPECT_EQ(agent.model_preference, "local-model");
    }
    // Mixes the cases in one request: notes has no value and keeps the stored text, the other
    // three replace theirs. "+60" is read as 60, so a leading plus sign is accepted, unlike the
    // leading space refused in the request table.
    const auto configured = previewedAgent(
        "agent.alpha", "configure",
        {{"notes", std::nullopt}, {"timeout_seconds", "+60"}, {"max_parallel_tasks", "8"}, {"model_preference", "m2"}});
    EXPECT_EQ(configured.lifecycle_state, "paused");
    EXPECT_EQ(configured.notes, "old notes");
    EXPECT_EQ(configured.timeout_seconds, 60);
    EXPECT_EQ(configured.max_parallel_tasks, 8);
    EXPECT_EQ(configured.model_preference, "m2");
    // A create over a stored agent keeps its state; any action on an unknown id makes a new one.
    EXPECT_EQ(previewedAgent("agent.alpha", "create", {}).lifecycle_state, "paused");
    // This id is not stored, so the candidate starts at revision 1 without notes, and retire still
    // sets its own state.
    const auto fresh = previewedAgent("agent.beta", "retire", {});
    EXPECT_EQ(fresh.lifecycle_state, "retired");
    EXPECT_EQ(fresh.revision, 1);
    EXPECT_FALSE(fresh.notes);
    // Configure gives an unknown agent the "draft" state. Had the retire preview just above been
    // saved, this one would keep "retired" instead.
    EXPECT_EQ(previewedAgent("agent.beta", "configure", {{"notes", "n"}}).lifecycle_state, "draft");
}

// Skill candidates follow the action table; update, rollback and adapt keep what the skill is.
TEST_F(PreviewTest, SkillCandidateRules) {
    // The ids name the stored condition. The skill "gone" is not installed but has its enabled
    // flag set, a combination that shows whether an action keeps both flags or works them out
    // again.
    store(catalogOf(
        {}, {storedSkill("on", true, true), storedSkill("off", true, false), storedSkill("gone", false, true)}));
    struct Row {
        const char* id;
        const char* action;
        const char* lifecycle;
        bool installed;
        bool enabled;
        std::int64_t revision;
    };
    // Stored skills go from revision 2 to 3, and the unknown id "new" starts at 1. Install turns
    // the enabled flag off even for a skill that had it on. Enable and disable both leave the
    // skill installed, so disabling "gone" gives installed true and enabled false. Rollback on
    // "gone" keeps its pair of false and true.
    const Row rows[] = {
        {"on", "update", "installed_enabled", true, true, 3},
        {"on", "install", "installed_disabled", true, false, 3},
        {"on", "uninstall", "uninstalled", false, false, 3},
        {"off", "adapt", "installed_disabled", true, false, 3},
        {"off", "enable", "installed_enabled", true, true, 3},
        {"gone", "rollback", "uninstalled", false, true, 3},
        {"gone", "disable", "installed_disabled", true, false, 3},
        {"new", "update", "uninstalled", false, false, 1},
        {"new", "enable", "installed_enabled", true, true, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.id) + " " + row.action);
        const auto skill = previewedSkill(row.id, row.action);
        EXPECT_EQ(skill.lifecycle_state, row.lifecycle);
        EXPECT_EQ(skill.installed, row.installed);
        EXPECT_EQ(skill.enabled, row.enabled);
        EXPECT_EQ(skill.revision, row.revision);
        // The source of the request replaces the stored one for every action in the table,
        // including uninstall and rollback.
        EXPECT_EQ(skill.source, previewSource());
    }
}

// An agent and a skill with the same id are separate subjects.
TEST_F(PreviewTest, AgentAndSkillOfOneIdAreSeparate) {
    // The revisions differ on purpose, 3 for the agent and 9 for the skill, so the results 4 and
    // 10 show which record was found.
    store(catalogOf({storedAgent("same.id")}, {storedSkill("same.id", true, true, 9)}));
    EXPECT_EQ(previewedSkill("same.id", "update").revision, 10);
    EXPECT_EQ(previewedAgent("same.id", "activate", {}).revision, 4);
    const auto response = runtime().previewSkill("same.id", "update", previewSource(), kPreviewKey);
    // The letter d marks the skill's digest; the agent's would be all c.
    EXPECT_EQ(response.preview->before_digest, std::string(64, 'd'));
}

// A revision at the largest 64-bit integer cannot be raised: the request is refused.
TEST_F(PreviewTest, RevisionThatCannotBeRaisedIsRefused) {
    // Signed overflow is undefined in C++, so the limit has to be noticed before one is added.
    // Both families are stored at the limit because each has its own preview call.
    store(catalogOf({storedAgent("agent.alpha", std::numeric_limits<std::int64_t>::max())},
                    {storedSkill("skill.alpha", true, true, std::numeric_limits<std::int64_t>::max())}));
    EXPECT_THROW_CASE((void)runtime().previewAgent("agent.alpha", "activate", {}, kPreviewKey),
                      Failure::invalidRequest);
    EXPECT_THROW_CASE((void)runtime().previewSkill("skill.alpha", "update", previewSource(), kPreviewKey),
                      Failure::invalidRequest);
}

// An agent rollback needs the snapshot of an earlier change of this agent that had a before
// subject, and the agent itself; anything else is unknownSubject.
TEST_F(PreviewTest, RollbackWithoutAFittingSnapshotIsUnknownSubject) {
    // All five ids have a valid form. A malformed one would be refused earlier with invalidRequest
    // and would never reach the snapshot lookup.
    const std::string ofOther = "receipt-" + std::string(24, '1');
    const std::string ofCreate = "receipt-" + std::string(24, '2');
    const std::string ofSkill = "receipt-" + std::string(24, '3');
    const std::string ofSkillFamily = "receipt-" + std::string(24, '4');
    const std::string good = "receipt-" + std::string(24, '5');
    State state = catalogOf({storedAgent("agent.alpha")});
    // Each of these four snapshots misses one condition: here the agent is another one, then there
    // is no before subject, then the before subject is a skill, and last the family is "skill"
    // although the subject is an agent.
    state.rollbackSnapshots[ofOther] = {"agent", "agent.beta", storedAgent("agent.beta")};
    state.rollbackSnapshots[ofCreate] = {"agent", "agent.alpha", std::nullopt};
    state.rollbackSnapshots[ofSkill] = {"agent", "agent.alpha", storedSkill("agent.alpha", true, true)};
    state.rollbackSnapshots[ofSkillFamily] = {"skill", "agent.alpha", storedAgent("agent.alpha")};
    // Differs from the stored agent in state, notes and revision, so the checks at the end can
    // tell which record each restored field came from.
    auto before = storedAgent("agent.alpha", 1);
    before.lifecycle_state = "draft";
    before.notes = std::nullopt;
    state.rollbackSnapshots[good] = {"agent", "agent.alpha", before};
    store(state);
    // The first id, all zeros after the prefix, has no snapshot at all; the others find one that
    // does not fit.
    for (const auto& receipt : {"receipt-" + std::string(24, '0'), ofOther, ofCreate, ofSkill, ofSkillFamily}) {
        SCOPED_TRACE(receipt);
        EXPECT_THROW_CASE(
            (void)runtime().previewAgent("agent.alpha", "rollback", {{"rollback_receipt_id", receipt}}, kPreviewKey),
            Failure::unknownSubject);
    }
    EXPECT_THROW_CASE(
        (void)runtime().previewAgent("agent.beta", "rollback", {{"rollback_receipt_id", ofOther}}, kPreviewKey),
        Failure::unknownSubject); // the snapshot fits, the agent is not stored
    const auto restored = previewedAgent("agent.alpha", "rollback", {{"rollback_receipt_id", good}});
    EXPECT_EQ(restored.lifecycle_state, "draft");
    // The missing notes are restored as missing. A rollback takes over absent fields too, whereas
    // a valueless configure parameter would keep the stored "old notes".
    EXPECT_FALSE(restored.notes);
    // Counted from the stored agent, 3 plus one, and not from the snapshot, whose revision 1 would
    // give 2. A rollback therefore still moves the revision forward.
    EXPECT_EQ(restored.revision, 4);
    EXPECT_EQ(restored.last_action, "rollback");
}

// A preview writes nothing: the state file keeps its bytes and no response is kept.
TEST_F(PreviewTest, PreviewWritesNothing) {
    store(catalogOf({storedAgent("agent.alpha")}));
    // Read back from the disk after storing, so the comparison below is between the bytes of the
    // file and would notice a rewrite with the same meaning but other formatting.
    const std::string before = test::readFile(stateFile());
    (void)runtime().previewAgent("agent.alpha", "retire", {}, kPreviewKey);
    (void)runtime().previewSkill("skill.alpha", "install", previewSource(), kPreviewKey);
    EXPECT_EQ(test::readFile(stateFile()), before);
    // A third entry, such as a leftover temporary file or a saved response, would break this
    // count.
    EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 2); // state and lock
}

} // namespace
} // namespace tavrix::NativeAgentSkillPreviewTests
