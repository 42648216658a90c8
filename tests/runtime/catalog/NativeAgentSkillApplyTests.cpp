// Applying overlay catalog changes: confirmation, digests bound to the preview, identity-bound
// creation, receipts and rollback snapshots written before the subject changes, replay of a
// repeated key, completion of an interrupted change, rollback, the growth bound, and the state file
// under failed and killed writes.
#include "runtime/catalog/NativeAgentRegistryIdentityRuntime.hpp"
#include "runtime/catalog/NativeAgentSkillRuntime.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/KillLoop.hpp"
#include "support/LeftOutRows.hpp"
#include "support/TestSandbox.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tavrix::NativeAgentSkillApplyTests {
namespace {

namespace fs = std::filesystem;
using Failure = NativeAgentSkillError;
using State = NativeAgentSkillRuntime::State;
using Parameters = NativeAgentSkillRuntime::AgentParameters;
using Binding = NativeAgentRegistryIdentityBinding;
using IdentityRow = NativeAgentRegistryIdentityDiscoveryRow;
using IdentityRuntime = NativeAgentRegistryIdentityRuntime;

const std::string kZeroDigest(64, '0');
constexpr const char* kApplyPreviewKey = "apply.preview-0001";

// The discovery row the overlay reports for one of its agents, written out from its definition.
IdentityRow overlayRow(const std::string& id) {
    return IdentityRow{.stableID = id,
                       .ownerHandle = "owner.local",
                       .family = "agent",
                       .subjectDigest = sha256Hex("{\"family\":\"agent\",\"stable_id\":\"" + id + "\"}"),
                       .source = {"tavrix.local.overlay", "tavrix.overlay.ledger",
                                  sha256Hex("tavrix.agent_registry_identity.tavrix.local.overlay.v1")},
                       .revision = 1,
                       .supportedPlatforms = {"macos", "windows"}};
}

// A validation over rows of these ids (sorted) with the receipt issued for it.
Binding bindingOver(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    std::vector<IdentityRow> rows;
    for (const auto& id : ids)
        rows.push_back(overlayRow(id));
    NativeAgentRegistryIdentityRequest request(rows, IdentityRuntime::canonicalSnapshotDigest(rows), "identity.key",
                                               "identity.corr", "2026-12-15T23:41:10Z");
    auto receipt = IdentityRuntime::makeReceipt(request, IdentityRuntime::requestDigest(request));
    return Binding{std::move(request), std::move(receipt)};
}

NativeSkillSource applySource(char digest = 'a') {
    return NativeSkillSource{"canonical_skill_store", "store:skills/writer", std::string(64, digest), "local.user"};
}

const NativeAgentSubject& agentOf(const NativeAgentSkillResponse& response) {
    return std::get<NativeAgentSubject>(*response.subject);
}

class ApplyTest : public test::SandboxTest {
  protected:
    fs::path root() const { return sandbox.work() / "data" / "Tavrix"; }
    fs::path stateFile() const { return root() / NativeAgentSkillRuntime::stateFileName; }
    NativeAgentSkillRuntime runtime() const { return NativeAgentSkillRuntime(root()); }
    State stored() const { return State::decode(asBytes(test::readFile(stateFile()))); }
    std::string bytes() const { return test::readFile(stateFile()); }

    NativeAgentSkillPreview preview(const std::string& id, const std::string& action,
                                    const Parameters& parameters = {}) const {
        return *runtime().previewAgent(id, action, parameters, kApplyPreviewKey).preview;
    }
    // A create bound to its preview and a binding over the given ids.
    NativeAgentSkillResponse create(const std::string& id, const std::string& key,
                                    const std::vector<std::string>& bindingIDs) const {
        const auto bound = preview(id, "create");
        return runtime().applyAgent(id, "create", {}, bound, bound.after_digest, bound.after_digest, key,
                                    bindingOver(bindingIDs), true);
    }
    // A change presented by its digests alone.
    NativeAgentSkillResponse change(const std::string& id, const std::string& action, const Parameters& parameters,
                                    const std::string& key) const {
        const auto digest = preview(id, action, parameters).after_digest;
        return runtime().applyAgent(id, action, parameters, std::nullopt, digest, digest, key, std::nullopt, true);
    }
    std::vector<std::string> temporaries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(NativeAgentSkillRuntime::temporaryPrefix)) names.push_back(name);
        }
        return names;
    }
};

// The rows of a create cover the stored agents and the new id, sorted; over "agent.alpha" alone
// their snapshot digest is the known one.
TEST_F(ApplyTest, ExpectedRowsOfACreate) {
    const auto rows = NativeAgentSkillRuntime::expectedDiscoveryRows(State{}, "agent.alpha");
    ASSERT_EQ(rows, std::vector<IdentityRow>{overlayRow("agent.alpha")});
    EXPECT_EQ(IdentityRuntime::canonicalSnapshotDigest(rows),
              "8d7565056a3543c2a0c630d39277d3ab302896afee61487869da663846a05b51");
    State two;
    two.agents.resize(2);
    two.agents[0].id = "zed";
    two.agents[1].id = "agent.beta";
    const auto sorted = NativeAgentSkillRuntime::expectedDiscoveryRows(two, "agent.alpha");
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].stableID, "agent.alpha");
    EXPECT_EQ(sorted[1].stableID, "agent.beta");
    EXPECT_EQ(sorted[2].stableID, "zed");
}

// A create bound to its preview and a matching identity creates the agent at revision 1 and
// records one receipt (zero digest before) and one snapshot without a before subject; the
// response says what was applied.
TEST_F(ApplyTest, CreateUnderAnIdentityBinding) {
    const auto response = create("agent.alpha", "create.key-0001", {"agent.alpha"});
    EXPECT_EQ(response.operation, "agent.lifecycle.apply");
    EXPECT_EQ(response.status, "applied_local_overlay");
    EXPECT_EQ(response.execution_class, "explicit_user_decision");
    ASSERT_TRUE(response.receipt);
    const auto& receipt = *response.receipt;
    EXPECT_EQ(receipt.receipt_id, "receipt-" + response.request_digest.substr(0, 24));
    EXPECT_TRUE(matchesAnchored("^receipt-[a-f0-9]{24}$", receipt.receipt_id));
    EXPECT_EQ(receipt.subject_digest_before, kZeroDigest);
    EXPECT_EQ(receipt.subject_digest_after, agentOf(response).subject_digest);
    EXPECT_EQ(receipt.idempotency_key, "create.key-0001");
    EXPECT_TRUE(receipt.recorded_before_mutation);
    EXPECT_EQ(response.subject_digest, receipt.subject_digest_after);
    EXPECT_EQ(agentOf(response).revision, 1);
    EXPECT_EQ(agentOf(response).lifecycle_state, "draft");

    const State state = stored();
    ASSERT_EQ(state.agents.size(), 1u);
    EXPECT_EQ(state.agents[0], agentOf(response));
    EXPECT_EQ(state.receipts, std::vector<NativeAgentSkillReceipt>{receipt});
    ASSERT_EQ(state.rollbackSnapshots.size(), 1u);
    EXPECT_FALSE(state.rollbackSnapshots.at(receipt.receipt_id).before_subject);
    EXPECT_EQ(state.responses.at("create.key-0001"), response);
    const auto document = nlohmann::json::parse(bytes());
    EXPECT_FALSE(document["rollback_snapshots"][receipt.receipt_id].contains("before_subject"));
    EXPECT_EQ(bytes(), PlatformJSON::compactSorted(state.toJSON()));
    EXPECT_EQ(test::fileMode(stateFile()), 0600u);
    EXPECT_TRUE(temporaries().empty());
}

// A repeated key is answered from what is stored: the same request gets the stored response and
// writes nothing; the same key with other digests is a conflict; the same digests with other
// parameters (which do not enter the request digest) get the stored response.
TEST_F(ApplyTest, RepeatedKeyReplaysOrConflicts) {
    const auto bound = preview("agent.alpha", "create");
    const auto binding = bindingOver({"agent.alpha"});
    const auto first = runtime().applyAgent("agent.alpha", "create", {}, bound, bound.after_digest, bound.after_digest,
                                            "create.key-0001", binding, true);
    const std::string written = bytes();
    const auto again = runtime().applyAgent("agent.alpha", "create", {}, bound, bound.after_digest, bound.after_digest,
                                            "create.key-0001", binding, true);
    EXPECT_EQ(again, first);
    EXPECT_EQ(bytes(), written);
    const auto otherParameters =
        runtime().applyAgent("agent.alpha", "create", {{"notes", "other"}}, std::nullopt, bound.after_digest,
                             bound.after_digest, "create.key-0001", binding, true);
    EXPECT_EQ(otherParameters, first);
    EXPECT_THROW_CASE((void)runtime().applyAgent("agent.alpha", "create", {}, bound, bound.after_digest,
                                                 bound.before_digest, "create.key-0001", binding, true),
                      Failure::idempotencyConflict);
    // Keys are shared by both families and all actions.
    EXPECT_THROW_CASE((void)runtime().applySkill("skill.alpha", "install", applySource(), applySource().source_digest,
                                                 "create.key-0001", true, false),
                      Failure::idempotencyConflict);
    EXPECT_EQ(bytes(), written);
}

// A create needs a binding over exactly the stored agents plus the new one, whose receipt verifies
// against its request; anything else is invalidRequest and leaves the file as it was.
TEST_F(ApplyTest, CreateBindingMustCoverExactlyTheOverlay) {
    (void)create("agent.alpha", "create.key-0001", {"agent.alpha"});
    const auto staleBinding = bindingOver({"agent.alpha", "agent.gamma"}); // built before agent.beta existed
    (void)create("agent.beta", "create.key-0002", {"agent.alpha", "agent.beta"});
    const std::string written = bytes();
    auto unverified = bindingOver({"agent.alpha", "agent.beta", "agent.gamma"});
    unverified.receipt.correlationID = "other.corr";
    auto otherDigest = bindingOver({"agent.alpha", "agent.beta", "agent.gamma"});
    otherDigest.request.expectedSnapshotDigest = std::string(64, 'f');
    otherDigest.receipt =
        IdentityRuntime::makeReceipt(otherDigest.request, IdentityRuntime::requestDigest(otherDigest.request));
    struct Row {
        const char* label;
        std::optional<Binding> binding;
    };
    const Row rows[] = {
        {"no binding", std::nullopt},
        {"leaves out an existing agent", bindingOver({"agent.alpha", "agent.gamma"})},
        {"adds an agent", bindingOver({"agent.alpha", "agent.beta", "agent.delta", "agent.gamma"})},
        {"built before another create", staleBinding},
        {"receipt not of its request", unverified},
        {"request digest differs", otherDigest},
    };
    const auto bound = preview("agent.gamma", "create");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_THROW_CASE((void)runtime().applyAgent("agent.gamma", "create", {}, bound, bound.after_digest,
                                                     bound.after_digest, "create.key-0003", row.binding, true),
                          Failure::invalidRequest);
        EXPECT_EQ(bytes(), written);
    }
    EXPECT_NO_THROW((void)create("agent.gamma", "create.key-0003", {"agent.alpha", "agent.beta", "agent.gamma"}));
}

// An unconfirmed change is refused after the request and key checks and before any digest is
// compared; a same-trust skill change needs no confirmation and says so.
TEST_F(ApplyTest, ConfirmationAndSameTrust) {
    EXPECT_THROW_CASE((void)runtime().applyAgent("agent.alpha", "activate", {}, std::nullopt, std::nullopt, "wrong",
                                                 "apply.key-0001", std::nullopt, false),
                      Failure::invalidRequest);
    EXPECT_THROW_CASE(
        (void)runtime().applySkill("skill.alpha", "install", applySource(), "wrong", "apply.key-0001", false, false),
        Failure::invalidRequest);
    EXPECT_THROW_CASE((void)runtime().improveAgent("agent.alpha", std::nullopt, "wrong", "apply.key-0001", false),
                      Failure::invalidRequest);
    EXPECT_FALSE(fs::exists(stateFile()));

    const auto source = applySource();
    const auto response =
        runtime().applySkill("skill.alpha", "install", source, source.source_digest, "apply.key-0001", true, false);
    EXPECT_EQ(response.execution_class, "automatic_same_trust_bounded");
    EXPECT_EQ(response.receipt->execution_class, "automatic_same_trust_bounded");
    EXPECT_EQ(response.operation, "skill.install");
    // The request digest is that of the apply input, compact with sorted keys.
    const std::string sourceJSON = PlatformJSON::compactSorted(nlohmann::json(source));
    EXPECT_EQ(response.request_digest,
              sha256Hex(R"({"action":"install","execution_class":"automatic_same_trust_bounded","expected_digest":")" +
                        source.source_digest +
                        R"(","idempotency_key":"apply.key-0001","operation":"skill.install",)"
                        R"("overlay_scope":"tavrix_local_overlay","same_trust_verified":true,)"
                        R"("schema":"tavrix.native_agent_skill_api.v1","source":)" +
                        sourceJSON +
                        R"(,"target":{"family":"skill","id":"skill.alpha","scope":"tavrix_local_overlay"}})"));
    const auto confirmed =
        runtime().applySkill("skill.alpha", "enable", source, source.source_digest, "apply.key-0002", false, true);
    EXPECT_EQ(confirmed.execution_class, "explicit_user_decision");
    EXPECT_EQ(std::get<NativeSkillSubject>(*confirmed.subject).lifecycle_state, "installed_enabled");
}

// Operation names and statuses per family and action.
TEST_F(ApplyTest, OperationNamesPerFamilyAndAction) {
    const auto source = applySource();
    struct Row {
        const char* action;
        const char* operation;
        const char* status;
    };
    int n = 0;
    for (const auto& row : {Row{"install", "skill.install", "applied_local_overlay"},
                            Row{"adapt", "skill.adaptation", "applied_local_overlay"},
                            Row{"rollback", "skill.rollback", "rolled_back_local_overlay"},
                            Row{"disable", "skill.update", "applied_local_overlay"},
                            Row{"uninstall", "skill.update", "applied_local_overlay"}}) {
        SCOPED_TRACE(row.action);
        const auto response = runtime().applySkill("skill.alpha", row.action, source, source.source_digest,
                                                   "skill.key-000" + std::to_string(++n), true, false);
        EXPECT_EQ(response.operation, row.operation);
        EXPECT_EQ(response.status, row.status);
    }
    (void)create("agent.alpha", "create.key-0001", {"agent.alpha"});
    const auto digest = preview("agent.alpha", "improve").after_digest;
    const auto improved = runtime().improveAgent("agent.alpha", digest, digest, "improve.key-0001", true);
    EXPECT_EQ(improved.operation, "agent.improve");
    EXPECT_EQ(agentOf(improved).revision, 2);
}

// The expected digest is the after digest for agents and the source digest for skills; a bound
// preview must match the request and the current state.
TEST_F(ApplyTest, DigestsMustMatch) {
    (void)create("agent.alpha", "create.key-0001", {"agent.alpha"});
    const auto configure = preview("agent.alpha", "configure", {{"notes", "one"}});
    EXPECT_THROW_CASE((void)runtime().applyAgent("agent.alpha", "configure", {{"notes", "one"}}, configure,
                                                 configure.after_digest, configure.before_digest, "apply.key-0001",
                                                 std::nullopt, true),
                      Failure::expectedDigestMismatch);
    const auto source = applySource();
    const auto skillPreview = runtime().previewSkill("skill.alpha", "install", source, kApplyPreviewKey).preview;
    EXPECT_THROW_CASE((void)runtime().applySkill("skill.alpha", "install", source, skillPreview->after_digest,
                                                 "apply.key-0001", true, false),
                      Failure::expectedDigestMismatch);
    // A preview digest that is not the after digest.
    EXPECT_THROW_CASE((void)runtime().applyAgent("agent.alpha", "configure", {{"notes", "one"}}, std::nullopt,
                                                 std::string(64, 'e'), configure.after_digest, "apply.key-0001",
                                                 std::nullopt, true),
                      Failure::previewMismatch);
    // A bound preview of another action, or without its preview digest.
    EXPECT_THROW_CASE((void)runtime().applyAgent("agent.alpha", "improve", {}, configure, configure.after_digest,
                                                 configure.after_digest, "apply.key-0001", std::nullopt, true),
                      Failure::previewMismatch);
    EXPECT_THROW_CASE((void)runtime().applyAgent("agent.alpha", "configure", {{"notes", "one"}}, configure,
                                                 std::nullopt, configure.after_digest, "apply.key-0001", std::nullopt,
                                                 true),
                      Failure::previewMismatch);

    // Another change lands between preview and apply: the handed-back preview no longer fits the
    // state, and the digests alone no longer fit the new candidate.
    (void)change("agent.alpha", "pause", {}, "apply.key-0002");
    const std::string written = bytes();
    EXPECT_THROW_CASE((void)runtime().applyAgent("agent.alpha", "configure", {{"notes", "one"}}, configure,
                                                 configure.after_digest, configure.after_digest, "apply.key-0003",
                                                 std::nullopt, true),
                      Failure::previewMismatch);
    EXPECT_THROW_CASE((void)runtime().applyAgent("agent.alpha", "configure", {{"notes", "one"}}, std::nullopt,
                                                 configure.after_digest, configure.after_digest, "apply.key-0003",
                                                 std::nullopt, true),
                      Failure::expectedDigestMismatch);
    EXPECT_EQ(bytes(), written);
}

// A bound preview's candidate is stored only when it is what its digest describes: an edited
// candidate that keeps the genuine digest, one naming another id, or a skill for an agent change
// is refused and nothing is written.
TEST_F(ApplyTest, EditedCandidateOfABoundPreviewIsRefused) {
    (void)create("agent.alpha", "create.key-0001", {"agent.alpha"});
    const auto genuine = preview("agent.alpha", "configure", {{"notes", "one"}});
    const std::string written = bytes();
    auto edited = genuine;
    std::get<NativeAgentSubject>(edited.candidate_subject).notes = "smuggled";
    auto otherID = genuine;
    std::get<NativeAgentSubject>(otherID.candidate_subject).id = "agent.other";
    auto skill = genuine;
    skill.candidate_subject = NativeSkillSubject{.id = "agent.alpha",
                                                 .lifecycle_state = "installed_enabled",
                                                 .installed = true,
                                                 .enabled = true,
                                                 .source = applySource(),
                                                 .last_action = "enable",
                                                 .revision = 2,
                                                 .subject_digest = genuine.after_digest};
    for (const auto& [label, offered] : {std::pair{"edited notes", edited}, {"other id", otherID}, {"skill", skill}}) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)runtime().applyAgent("agent.alpha", "configure", {{"notes", "one"}}, offered,
                                                     genuine.after_digest, genuine.after_digest, "apply.key-0001",
                                                     std::nullopt, true),
                          Failure::previewMismatch);
        EXPECT_EQ(bytes(), written);
    }
    // Self-consistent candidates of another content: every digest recomputed to describe them,
    // yet not what "configure" makes of the stored agent.
    const auto consistent = [&](auto change) {
        auto offered = genuine;
        auto& agent = std::get<NativeAgentSubject>(offered.candidate_subject);
        change(agent);
        agent.subject_digest = NativeAgentSkillRuntime::digestOfSubject(offered.candidate_subject);
        offered.after_digest = agent.subject_digest;
        return offered;
    };
    const auto notes = consistent([](NativeAgentSubject& agent) { agent.notes = "smuggled"; });
    const auto lower = consistent([](NativeAgentSubject& agent) { agent.revision = 0; });
    const auto state = consistent([](NativeAgentSubject& agent) { agent.lifecycle_state = "retired"; });
    for (const auto& [label, offered] :
         {std::pair{"other notes", notes}, {"lower revision", lower}, {"other state", state}}) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)runtime().applyAgent("agent.alpha", "configure", {{"notes", "one"}}, offered,
                                                     offered.after_digest, offered.after_digest, "apply.key-0001",
                                                     std::nullopt, true),
                          Failure::previewMismatch);
        EXPECT_EQ(bytes(), written);
    }
    const auto applied =
        runtime().applyAgent("agent.alpha", "configure", {{"notes", "one"}}, genuine, genuine.after_digest,
                             genuine.after_digest, "apply.key-0001", std::nullopt, true);
    EXPECT_EQ(agentOf(applied).notes, "one");
}

// A rollback by an earlier change's receipt restores the agent's fields from that change's
// snapshot, as a new revision; a create's snapshot has nothing to restore.
TEST_F(ApplyTest, RollbackRestoresTheSnapshotAsANewRevision) {
    const auto created = create("agent.alpha", "create.key-0001", {"agent.alpha"});
    (void)change("agent.alpha", "configure", {{"notes", "first"}, {"timeout_seconds", "60"}}, "apply.key-0001");
    const auto second =
        change("agent.alpha", "configure", {{"notes", "second"}, {"max_parallel_tasks", "2"}}, "apply.key-0002");
    (void)change("agent.alpha", "activate", {}, "apply.key-0003");
    const std::string receiptID = "receipt-" + second.request_digest.substr(0, 24);
    ASSERT_TRUE(stored().rollbackSnapshots.contains(receiptID));

    const auto rolledBack = change("agent.alpha", "rollback", {{"rollback_receipt_id", receiptID}}, "apply.key-0004");
    EXPECT_EQ(rolledBack.status, "rolled_back_local_overlay");
    const auto& agent = agentOf(rolledBack);
    EXPECT_EQ(agent.notes, "first");
    EXPECT_EQ(agent.timeout_seconds, 60);
    EXPECT_FALSE(agent.max_parallel_tasks);
    EXPECT_EQ(agent.lifecycle_state, "draft");
    EXPECT_EQ(agent.last_action, "rollback");
    EXPECT_EQ(agent.revision, 5);
    EXPECT_EQ(stored().agents, std::vector<NativeAgentSubject>{agent});

    EXPECT_THROW_CASE((void)runtime().previewAgent("agent.alpha", "rollback",
                                                   {{"rollback_receipt_id", created.receipt->receipt_id}},
                                                   kApplyPreviewKey),
                      Failure::unknownSubject);
    EXPECT_THROW_CASE((void)runtime().applyAgent(
                          "agent.alpha", "rollback", {{"rollback_receipt_id", created.receipt->receipt_id}},
                          std::nullopt, std::nullopt, agent.subject_digest, "apply.key-0005", std::nullopt, true),
                      Failure::unknownSubject);
}

// A changed subject moves to the end of its family's list; the other family is not touched.
TEST_F(ApplyTest, ChangedSubjectMovesToTheEnd) {
    (void)create("agent.alpha", "create.key-0001", {"agent.alpha"});
    (void)create("agent.beta", "create.key-0002", {"agent.alpha", "agent.beta"});
    const auto source = applySource();
    (void)runtime().applySkill("skill.a", "install", source, source.source_digest, "skill.key-0001", true, false);
    (void)runtime().applySkill("skill.b", "install", source, source.source_digest, "skill.key-0002", true, false);
    (void)change("agent.alpha", "activate", {}, "apply.key-0001");
    const State state = stored();
    ASSERT_EQ(state.agents.size(), 2u);
    EXPECT_EQ(state.agents[0].id, "agent.beta");
    EXPECT_EQ(state.agents[1].id, "agent.alpha");
    EXPECT_EQ(state.skills[0].id, "skill.a");
    EXPECT_EQ(state.skills[1].id, "skill.b");
}

// Both writes give the state's one written form (compact, keys sorted by their bytes), whatever
// keys the stored responses have: the file always equals the encoding of what it decodes to.
TEST_F(ApplyTest, WritesAreTheStatesWrittenForm) {
    const auto created = create("agent.alpha", "create.key-0001", {"agent.alpha"});
    State state = stored();
    for (const std::string key : {"a\x01", "a!", "z\"q", "\xC3\xA9", "apply.key-0000", "apply.key-0002"}) {
        state.responses[key] = created;
    }
    test::writeFile(stateFile(), PlatformJSON::compactSorted(state.toJSON()));
    (void)change("agent.alpha", "pause", {}, "apply.key-0001");
    EXPECT_EQ(bytes(), PlatformJSON::compactSorted(stored().toJSON()));
    EXPECT_EQ(stored().responses.size(), 8u);
}

// Applies one after another write the state the file holds plus their change, in its written
// form, whether the file is the one the last apply wrote or one another writer put there since.
TEST_F(ApplyTest, SuccessiveAppliesStartFromTheFileAsItStands) {
    (void)create("agent.alpha", "create.key-0001", {"agent.alpha"});
    const auto source = applySource();
    (void)runtime().applySkill("skill.a", "install", source, source.source_digest, "skill.key-0001", true, false);
    (void)runtime().applySkill("skill.a", "enable", source, source.source_digest, "skill.key-0002", true, false);
    EXPECT_EQ(bytes(), PlatformJSON::compactSorted(stored().toJSON()));

    State byHand = stored();
    NativeSkillSubject other = byHand.skills.front();
    other.id = "skill.by-hand";
    byHand.skills.push_back(other);
    test::writeFile(stateFile(), PlatformJSON::compactSorted(byHand.toJSON()));
    (void)change("agent.alpha", "pause", {}, "apply.key-0001");
    (void)runtime().applySkill("skill.a", "disable", source, source.source_digest, "skill.key-0003", true, false);
    const State after = stored();
    EXPECT_EQ(bytes(), PlatformJSON::compactSorted(after.toJSON()));
    ASSERT_EQ(after.skills.size(), 2u);
    EXPECT_EQ(after.skills[0].id, "skill.by-hand");
    EXPECT_EQ(after.skills[1].id, "skill.a");
    EXPECT_EQ(after.receipts.size(), 5u);
    EXPECT_EQ(after.responses.size(), 5u);
    EXPECT_EQ(runtime().withState([](const State& read) { return read; }), after);
}

// A key recorded without its response, whose subject already stands as the receipt says, is
// answered from the receipt with one write, exactly as the uninterrupted change answered.
TEST_F(ApplyTest, RecordedChangeWhoseSubjectIsInPlaceIsAnsweredFromItsReceipt) {
    (void)create("agent.alpha", "create.key-0001", {"agent.alpha"});
    const auto answered = change("agent.alpha", "pause", {}, "apply.key-0001");
    State state = stored();
    state.responses.erase("apply.key-0001");
    test::writeFile(stateFile(), PlatformJSON::compactSorted(state.toJSON()));
    const std::string digest = *answered.subject_digest;
    const auto again = runtime().applyAgent("agent.alpha", "pause", {}, std::nullopt, digest, digest, "apply.key-0001",
                                            std::nullopt, true);
    EXPECT_EQ(again, answered);
    const State after = stored();
    EXPECT_EQ(after.receipts.size(), 2u);
    EXPECT_EQ(after.responses.at("apply.key-0001"), answered);
}

// A change whose state would pass the read bound is refused before anything is written: the
// catalog never writes a state it could not read back.
TEST_F(ApplyTest, StatePastTheReadBoundIsRefusedBeforeAnyWrite) {
    // The agent is stored within the bound. Recording the change holds it twice (list and
    // snapshot), still within; the answered change three times (and the response), past it.
    NativeAgentSubject big;
    big.id = "agent.big";
    big.lifecycle_state = "active";
    big.notes = std::string(NativeAgentSkillRuntime::maximumStateBytes / 3 + 1024, 'n');
    big.last_action = "create";
    big.revision = 1;
    big.subject_digest = std::string(64, 'c');
    State state;
    state.agents.push_back(std::move(big));
    test::writeFile(stateFile(), PlatformJSON::compactSorted(state.toJSON()));
    const std::string before = bytes();
    const auto digest = preview("agent.big", "configure", {{"timeout_seconds", "5"}}).after_digest;
    EXPECT_THROW_CASE((void)runtime().applyAgent("agent.big", "configure", {{"timeout_seconds", "5"}}, std::nullopt,
                                                 digest, digest, "apply.key-0001", std::nullopt, true),
                      Failure::durabilityFailure);
    EXPECT_TRUE(bytes() == before);
    EXPECT_TRUE(temporaries().empty());
}

// Temporaries a killed writer left are removed by the next apply, under the lock; other names
// stay.
TEST_F(ApplyTest, LeftoverTemporariesAreRemovedByTheNextApply) {
    (void)create("agent.alpha", "create.key-0001", {"agent.alpha"});
    const std::string leftover = ".native-agent-skill-" + Uuid::random().uppercaseString() + ".tmp";
    const std::string lowerCase = ".native-agent-skill-" + Uuid::random().lowercaseString() + ".tmp";
    test::writeFile(root() / leftover, "{\"agents\":");
    test::writeFile(root() / lowerCase, "x");
    test::writeFile(root() / "other.json", "{}");
    (void)runtime().listAgents("list.key-0001");
    EXPECT_TRUE(fs::exists(root() / leftover));
    (void)change("agent.alpha", "pause", {}, "apply.key-0001");
    EXPECT_FALSE(fs::exists(root() / leftover));
    EXPECT_TRUE(fs::exists(root() / lowerCase));
    EXPECT_TRUE(fs::exists(root() / "other.json"));
}

// The state an apply starts from, and what a clean run of it leaves and answers.
struct ApplyRun {
    std::string oldBytes;
    std::string finalBytes;
    NativeAgentSkillResponse response;
};

class ApplyFaultTest : public ApplyTest {
  protected:
    // A configure of a created agent, presented by its digests.
    NativeAgentSkillResponse run() const {
        return runtime().applyAgent("agent.alpha", "configure", {{"notes", "n"}}, std::nullopt, digest_, digest_,
                                    "fault.key-0001", std::nullopt, true);
    }
    ApplyRun prepare() {
        (void)create("agent.alpha", "create.key-0001", {"agent.alpha"});
        digest_ = preview("agent.alpha", "configure", {{"notes", "n"}}).after_digest;
        ApplyRun clean;
        clean.oldBytes = bytes();
        clean.response = run();
        clean.finalBytes = bytes();
        restore(clean.oldBytes);
        return clean;
    }
    void restore(const std::string& oldBytes) const {
        for (const auto& name : temporaries())
            fs::remove(root() / name);
        test::writeFile(stateFile(), oldBytes);
    }
    // The file holds the old state, the change recorded (receipt and snapshot, old subject, no
    // response), or the new state; the name of which.
    std::string classify(const ApplyRun& clean) const {
        const std::string now = bytes();
        if (now == clean.oldBytes) return "old";
        if (now == clean.finalBytes) return "new";
        const State state = State::decode(asBytes(now));
        const State old = State::decode(asBytes(clean.oldBytes));
        if (state.agents == old.agents && state.receipts.size() == 2 &&
            state.receipts.back() == *clean.response.receipt && !state.responses.contains("fault.key-0001") &&
            state.rollbackSnapshots.contains(clean.response.receipt->receipt_id)) {
            return "recorded";
        }
        return "other";
    }

  private:
    std::string digest_;
};

// Each failed system call of an apply gives a typed or platform error and leaves the old state,
// the recorded change or the new state, never a temporary; the same request then completes with
// one receipt and the response of a clean run.
TEST_F(ApplyFaultTest, FailedCallsLeaveOldRecordedOrNewStateAndTheRetryCompletes) {
    if (test::leftOutWithoutFaultHook()) return;
    const ApplyRun clean = prepare();
    bool sawRecorded = false;
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        restore(clean.oldBytes);
        bool fired = false;
        {
            fault::Scope scope(nth, EIO);
            try {
                EXPECT_EQ(run(), clean.response);
            } catch (const Error<NativeAgentSkillError>&) {
            } catch (const std::system_error&) {
            }
            fired = fault::fired();
        }
        const std::string found = classify(clean);
        EXPECT_NE(found, "other");
        sawRecorded = sawRecorded || found == "recorded";
        EXPECT_TRUE(temporaries().empty());
        EXPECT_EQ(run(), clean.response);
        EXPECT_EQ(bytes(), clean.finalBytes);
        if (!fired) break;
    }
    EXPECT_TRUE(sawRecorded);
}

// When the second write fails, the receipt is on disk and the subject is not; the retry with the
// same key appends no receipt and answers with the same receipt.
TEST_F(ApplyFaultTest, SecondWriteFailureCompletesOnTheNextAttempt) {
    if (test::leftOutWithoutFaultHook()) return;
    const ApplyRun clean = prepare();
    for (int nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        ASSERT_LT(nth, 1000) << "no failure left the change recorded";
        restore(clean.oldBytes);
        bool threw = false;
        {
            fault::Scope scope(nth, EIO);
            try {
                (void)run();
            } catch (const Error<NativeAgentSkillError>&) {
                threw = true;
            } catch (const std::system_error&) {
                threw = true;
            }
        }
        if (!threw || classify(clean) != "recorded") continue;
        const State recorded = stored();
        EXPECT_EQ(recorded.agents, State::decode(asBytes(clean.oldBytes)).agents);
        const auto response = run();
        EXPECT_EQ(response.receipt->receipt_id, clean.response.receipt->receipt_id);
        EXPECT_EQ(response, clean.response);
        EXPECT_EQ(stored().receipts, recorded.receipts);
        EXPECT_EQ(bytes(), clean.finalBytes);
        break;
    }
}

// An apply killed at any system call leaves a state file that decodes (old, recorded or new), and
// the same request then completes, removing what the killed writer left.
TEST_F(ApplyFaultTest, KilledApplyLeavesADecodableStateAndCompletesNextTime) {
    if (test::leftOutWithoutFaultHook()) return;
    const ApplyRun clean = prepare();
    const int kills = test::forEachKilledCall(
        [&] {
            for (const auto& name : temporaries())
                fs::remove(root() / name);
            test::writeFile(stateFile(), clean.oldBytes);
        },
        [&] { (void)run(); },
        [&] {
            EXPECT_NO_THROW((void)stored());
            EXPECT_NE(classify(clean), "other");
            EXPECT_EQ(run(), clean.response);
            EXPECT_EQ(bytes(), clean.finalBytes);
            EXPECT_TRUE(temporaries().empty());
        });
    EXPECT_GT(kills, 10);
}

} // namespace
} // namespace tavrix::NativeAgentSkillApplyTests
