// Route candidate observation: read-only, one table of catalog states, identifiers checked first.
#include "runtime/catalog/NativeAgentSkillRuntime.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/TestSandbox.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace tavrix::NativeAgentSkillRouteObservationTests {
namespace {

namespace fs = std::filesystem;
using State = NativeAgentSkillRuntime::State;

// Checks what observeRouteCandidates reports for one agent id and one skill id against catalog
// states written straight to disk. The two builders fill complete records, the fixture's store
// turns a State into the state file under root(), and a fresh runtime then reads that file back.
// Answers are compared as typed fields and as JSON, and the folder is inspected afterwards to show
// that observing left nothing behind. The fixture does not create the root, so a test that skips
// store observes a catalog that does not exist yet.
NativeAgentSubject agent(std::string id, std::string lifecycle) {
    return NativeAgentSubject{.id = std::move(id),
                              .lifecycle_state = std::move(lifecycle),
                              .model_preference = "local",
                              .timeout_seconds = 300,
                              .max_parallel_tasks = std::nullopt,
                              .notes = std::nullopt,
                              .last_action = "create",
                              .revision = 1,
                              .subject_digest = std::string(64, 'c')};
}

// The lifecycle word follows the flags, with installed deciding first: (true, false) gives
// "installed_disabled", while (false, true) gives "uninstalled" although enabled stays true in the
// record. The table needs that last, contradictory pair.
NativeSkillSubject skill(std::string id, bool installed, bool enabled) {
    return NativeSkillSubject{.id = std::move(id),
                              .lifecycle_state =
                                  installed ? (enabled ? "installed_enabled" : "installed_disabled") : "uninstalled",
                              .installed = installed,
                              .enabled = enabled,
                              .source = {"product_bundle", "bundle:skills/x", std::string(64, 'a'), "product"},
                              .last_action = "install",
                              .revision = 1,
                              .subject_digest = std::string(64, 'b')};
}

class RouteObservationTest : public test::SandboxTest {
  protected:
    // Two levels below the work folder, neither made in advance, so a test can tell a partly
    // created path from an untouched one.
    fs::path root() const { return sandbox.work() / "data" / "Tavrix"; }
    NativeAgentSkillRuntime runtime() const { return NativeAgentSkillRuntime(root()); }
    // Writes the file directly instead of going through the runtime, so no lock file appears and
    // the state file is the folder's sole entry. Calling it again replaces the earlier state.
    void store(const State& state) const {
        fs::create_directories(root());
        test::writeFile(root() / NativeAgentSkillRuntime::stateFileName, PlatformJSON::compactSorted(state.toJSON()));
    }
};

// With no data root the pair is unbound, both sides missing with only their three keys, every
// boundary flag false, and still no data root afterwards.
TEST_F(RouteObservationTest, NoRootIsUnboundAndCreatesNothing) {
    const auto observation = runtime().observeRouteCandidates("agent.alpha", "skill.alpha");
    const nlohmann::json json = observation;
    EXPECT_EQ(json["schema"], "tavrix.agent_skill_route_observation.v1");
    EXPECT_EQ(json["status"], "candidate_unbound");
    // Comparing the whole object also rules out extra keys, such as an "installed" member written
    // as null for a missing record.
    EXPECT_EQ(json["agent"], (nlohmann::json{{"id", "agent.alpha"}, {"family", "agent"}, {"status", "missing"}}));
    EXPECT_EQ(json["skill"], (nlohmann::json{{"id", "skill.alpha"}, {"family", "skill"}, {"status", "missing"}}));
    // The size is asserted first because the loop below would pass without checking anything if
    // the object were empty.
    ASSERT_EQ(json["boundary"].size(), 7u);
    for (const auto& [key, flag] : json["boundary"].items())
        EXPECT_EQ(flag, false) << key;
    EXPECT_FALSE(fs::exists(root()));
    // The parent is checked too, since creating the path and removing just its last folder would
    // still leave "data" behind.
    EXPECT_FALSE(fs::exists(root().parent_path()));
    EXPECT_EQ(json.get<NativeAgentSkillRouteObservation>(), observation);
}

// The stored pair decides the status; the agent's lifecycle plays no part; the first record
// of an id counts; nothing is created beside the state file.
TEST_F(RouteObservationTest, StoredPairsTable) {
    struct Row {
        const char* label;
        State state;
        const char* status;
        const char* agentStatus;
        const char* skillStatus;
        std::optional<bool> installed;
        std::optional<bool> enabled;
    };
    // Members other than the two lists keep their defaults, so a row differs from the next only in
    // its agents and skills.
    auto with = [](std::vector<NativeAgentSubject> agents, std::vector<NativeSkillSubject> skills) {
        State state;
        state.agents = std::move(agents);
        state.skills = std::move(skills);
        return state;
    };
    // Ready needs a present agent and a skill that is both installed and enabled. The (false,
    // true) row shows that enabled alone is not enough, and the last row stores a disabled
    // "skill.alpha" before an enabled one, so picking the later duplicate would wrongly give
    // ready.
    const Row rows[] = {
        {"draft agent, enabled skill", with({agent("agent.alpha", "draft")}, {skill("skill.alpha", true, true)}),
         "candidate_ready_for_separate_authority", "present", "installed_enabled", true, true},
        {"retired agent, enabled skill", with({agent("agent.alpha", "retired")}, {skill("skill.alpha", true, true)}),
         "candidate_ready_for_separate_authority", "present", "installed_enabled", true, true},
        {"installed, not enabled", with({agent("agent.alpha", "active")}, {skill("skill.alpha", true, false)}),
         "candidate_unbound", "present", "installed_disabled", true, false},
        {"not installed, enabled", with({agent("agent.alpha", "active")}, {skill("skill.alpha", false, true)}),
         "candidate_unbound", "present", "uninstalled", false, true},
        {"missing agent", with({agent("agent.other", "active")}, {skill("skill.alpha", true, true)}),
         "candidate_unbound", "missing", "installed_enabled", true, true},
        {"first record counts",
         with({agent("agent.alpha", "paused")}, {skill("skill.alpha", true, false), skill("skill.alpha", true, true)}),
         "candidate_unbound", "present", "installed_disabled", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        store(row.state);
        const auto observation = runtime().observeRouteCandidates("agent.alpha", "skill.alpha");
        EXPECT_EQ(observation.status, row.status);
        EXPECT_EQ(observation.agent.status, row.agentStatus);
        // The expected word is turned into a std::string so that == compares text; two const char*
        // values would compare addresses.
        EXPECT_EQ(observation.agent.lifecycleState.has_value(), std::string(row.agentStatus) == "present");
        EXPECT_FALSE(observation.agent.installed);
        EXPECT_FALSE(observation.agent.enabled);
        EXPECT_EQ(observation.skill.status, row.skillStatus);
        EXPECT_EQ(observation.skill.installed, row.installed);
        EXPECT_EQ(observation.skill.enabled, row.enabled);
        // The boundary is the same for ready and unbound rows: a ready status switches no flag on.
        EXPECT_EQ(observation.boundary, NativeAgentSkillRouteObservationBoundary{});
        const nlohmann::json json = observation;
        EXPECT_EQ(json.get<NativeAgentSkillRouteObservation>(), observation);
        // One entry means the state file alone; a lock or temporary file left by the observation
        // would raise the count.
        EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1);
    }
}

// Identifiers the pattern refuses are refused before anything is read, even when stored; the
// agent's is checked first; a root that is a link is unsafe.
TEST_F(RouteObservationTest, RefusalsTable) {
    State state;
    // These ids are stored on purpose. A well-formed id that is absent gives "missing" without an
    // error, so a throw for a stored one can come only from the identifier check.
    state.agents = {agent("ab", "active"), agent("1abc", "active"), agent("Abc", "active")};
    store(state);
    for (const char* id : {"ab", "1abc", "Abc", "agent alpha", ""}) {
        SCOPED_TRACE(id);
        EXPECT_THROW_CASE((void)runtime().observeRouteCandidates(id, "skill.alpha"),
                          NativeAgentSkillError::invalidRequest);
        // The same bad id in the skill position, with a valid agent id in front so that the agent
        // check passes.
        EXPECT_THROW_CASE((void)runtime().observeRouteCandidates("agent.alpha", id),
                          NativeAgentSkillError::invalidRequest);
    }
    // One letter plus 127 makes 128 characters, the longest accepted here; the next call has 129
    // and is refused. Neither id is stored, so acceptance just means an answer of "missing".
    EXPECT_NO_THROW((void)runtime().observeRouteCandidates(std::string("a") + std::string(127, 'b'), "skill.alpha"));
    EXPECT_THROW_CASE((void)runtime().observeRouteCandidates(std::string("a") + std::string(128, 'b'), "skill.alpha"),
                      NativeAgentSkillError::invalidRequest);

    const auto linked = sandbox.work() / "linked";
    // The link leads to a real root holding a decodable state, so the refusal is due to the link
    // and not to what lies behind it.
    fs::create_directory_symlink(root(), linked);
    EXPECT_THROW_CASE((void)NativeAgentSkillRuntime(linked).observeRouteCandidates("agent.alpha", "skill.alpha"),
                      NativeAgentSkillError::unsafeFilesystem);
}

} // namespace
} // namespace tavrix::NativeAgentSkillRouteObservationTests
