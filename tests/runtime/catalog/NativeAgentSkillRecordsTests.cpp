// The catalog's documents: subjects with their fixed members, the subject wrapper, the response
// with its fixed flags and claim boundary, and the change and health records.
#include "runtime/catalog/NativeAgentSkillRecords.hpp"
#include "runtime/catalog/NativeAgentSkillResponse.hpp"
#include "runtime/catalog/NativeAgentSkillSubjects.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>

namespace tavrix::NativeAgentSkillRecordsTests {
namespace {

using Failure = NativeAgentSkillError;
using nlohmann::json;

// Has the form of a digest but is not computed from any of the documents below. They decode all
// the same, so reading a subject does not recompute its digest.
const std::string kDigest(64, 'a');

// The scope and the two flags hold values that differ from the fixed ones, so a reader that took
// them over would be caught when the subject is written again. Of the optional fields only notes
// is present.
json agentDocument() {
    return json{{"id", "planner"},         {"lifecycle_state", "active"}, {"last_action", "create"},
                {"revision", 3},           {"overlay_scope", "x"},        {"provider_adapter_created", true},
                {"process_started", true}, {"subject_digest", kDigest},   {"notes", "n"}};
}

// Built on the same idea: the scope and the host slot flag are wrong on purpose, while the other
// members are meant to be read as they stand.
json skillDocument() {
    return json{{"id", "writer"},
                {"lifecycle_state", "installed_disabled"},
                {"installed", true},
                {"enabled", false},
                {"source",
                 {{"kind", "canonical_skill_store"},
                  {"provenance_handle", "store:writer"},
                  {"source_digest", kDigest},
                  {"trust_domain", "local"}}},
                {"last_action", "disable"},
                {"revision", 2},
                {"overlay_scope", "elsewhere"},
                {"native_host_skill_slot_written", true},
                {"subject_digest", kDigest}};
}

// Fixed members are not read: an agent's scope and flags read back fixed and are written so.
TEST(AgentSkillRecords, AgentFixedMembersReadAndWriteFixed) {
    const auto agent = agentDocument().get<NativeAgentSubject>();
    EXPECT_EQ(agent.id, "planner");
    EXPECT_EQ(agent.notes, "n");
    EXPECT_FALSE(agent.model_preference);
    EXPECT_EQ(agent.revision, 3);
    const json written = agent;
    EXPECT_EQ(written.at("overlay_scope"), "tavrix_local_overlay");
    EXPECT_EQ(written.at("process_started"), false);
    EXPECT_EQ(written.at("provider_adapter_created"), false);
    // An absent optional field is left out when written, not written as null.
    EXPECT_FALSE(written.contains("model_preference"));
    EXPECT_FALSE(written.contains("timeout_seconds"));
    // Reading the written form gives an equal subject, although the first document and the written
    // one differ in their fixed members.
    EXPECT_EQ(written.get<NativeAgentSubject>(), agent);

    const json skillWritten = skillDocument().get<NativeSkillSubject>();
    EXPECT_EQ(skillWritten.at("overlay_scope"), "tavrix_local_overlay");
    EXPECT_EQ(skillWritten.at("native_host_skill_slot_written"), false);
    // The target has a fixed scope as well: "other" is dropped on reading, and writing puts the
    // overlay scope in its place.
    json target = json{{"family", "skill"}, {"id", "writer"}, {"scope", "other"}};
    EXPECT_EQ(json(target.get<NativeOverlayTarget>()).at("scope"), "tavrix_local_overlay");
}

// The wrapper reads a skill as the skill case, an agent as the agent case, anything else as invalidRequest.
TEST(AgentSkillRecords, SubjectWrapperChoosesItsCase) {
    const auto skill = NativeAgentSkillSubjectJSON::decode(skillDocument());
    ASSERT_TRUE(std::holds_alternative<NativeSkillSubject>(skill));
    EXPECT_EQ(std::get<NativeSkillSubject>(skill).source.kind, "canonical_skill_store");
    const auto agent = NativeAgentSkillSubjectJSON::decode(agentDocument());
    ASSERT_TRUE(std::holds_alternative<NativeAgentSubject>(agent));
    // Encoding adds no tag that names the case; the result is the plain agent document. Decoding
    // therefore has to tell the cases apart by their members.
    EXPECT_EQ(NativeAgentSkillSubjectJSON::encode(agent), json(std::get<NativeAgentSubject>(agent)));
    // The first pair sets the element type of the list, which lets the following entries use bare
    // braces. The object with only an id has the right JSON type but lacks the required members of
    // both cases.
    for (const auto& [label, document] :
         {std::pair{"only an id", json{{"id", "x"}}}, {"a list", json::array()}, {"a string", json("x")}}) {
        SCOPED_TRACE(label);
        EXPECT_THROW_CASE((void)NativeAgentSkillSubjectJSON::decode(document), Failure::invalidRequest);
    }
}

// A response's schema, flags and claim boundary are fixed whatever the document held.
TEST(AgentSkillRecords, ResponseFixedMembers) {
    // Some fixed members have the wrong type and not just a wrong value: "upstream_mutated" is a
    // string. Decoding would fail on it if the member were read as a flag.
    const json document = {{"schema", "x"},
                           {"operation", "skill.list"},
                           {"action", "list"},
                           {"execution_class", "automatic_read_only"},
                           {"status", "listed"},
                           {"idempotency_key", "monitor.key-0001"},
                           {"request_digest", kDigest},
                           {"network_called", true},
                           {"upstream_mutated", "yes"},
                           {"claim_boundary", json::object()},
                           {"subject", agentDocument()},
                           {"skills", json::array({skillDocument()})}};
    const auto response = document.get<NativeAgentSkillResponse>();
    const json written = response;
    EXPECT_EQ(written.at("network_called"), false);
    EXPECT_EQ(written.at("upstream_mutated"), false);
    EXPECT_EQ(written.at("schema"), "tavrix.native_agent_skill_api.v1");
    EXPECT_EQ(written.at("claim_boundary"), NativeAgentSkillClaimBoundary::json());
    EXPECT_EQ(written.at("claim_boundary").at("implementation"), "native_linux");
    // The response does not say which case its subject is, so the choice is made from the members
    // of the document.
    EXPECT_TRUE(std::holds_alternative<NativeAgentSubject>(*response.subject));
    EXPECT_EQ(response.skills->size(), 1u);
    // Lists and records that the document lacked stay absent; an empty list or a null would change
    // the written form.
    EXPECT_FALSE(written.contains("agents"));
    EXPECT_FALSE(written.contains("receipt"));
    EXPECT_EQ(written.get<NativeAgentSkillResponse>(), response);
    // The contents of the boundary are ignored, so an unrelated member still gives the fixed
    // value. It must be an object, though: the next line shows a list being refused as a type
    // mismatch.
    EXPECT_EQ(NativeAgentSkillClaimBoundary::fromJSON(json{{"anything", 1}}), NativeAgentSkillClaimBoundary{});
    EXPECT_THROW_CASE((void)NativeAgentSkillClaimBoundary::fromJSON(json::array()), JSONDecodingError::typeMismatch);

    // Works on a copy with one member removed. Unlike the fixed members, the request digest has no
    // value to fall back on, so its absence is an error.
    json missing = document;
    missing.erase("request_digest");
    EXPECT_THROW_CASE((void)missing.get<NativeAgentSkillResponse>(), JSONDecodingError::keyNotFound);
}

// A rollback snapshot of a created subject has no "before_subject"; one with it keeps its case.
TEST(AgentSkillRecords, RollbackSnapshotBeforeSubject) {
    const NativeAgentSkillRollbackSnapshot created{"agent", "planner", std::nullopt};
    const json written = created;
    // Compares the whole object, so a "before_subject" written as null would fail here.
    EXPECT_EQ(written, (json{{"family", "agent"}, {"id", "planner"}}));
    EXPECT_EQ(written.get<NativeAgentSkillRollbackSnapshot>(), created);
    const auto withSkill = json{{"family", "skill"}, {"id", "writer"}, {"before_subject", skillDocument()}}
                               .get<NativeAgentSkillRollbackSnapshot>();
    // Fatal, because the next line dereferences the value.
    ASSERT_TRUE(withSkill.before_subject);
    EXPECT_TRUE(std::holds_alternative<NativeSkillSubject>(*withSkill.before_subject));
}

// Preview, receipt and health report want every key; a health report keeps a foreign schema.
TEST(AgentSkillRecords, RecordsWantEveryKey) {
    // The values are given by position, so a new or moved member in the record has to be followed
    // here. The digest of zeros and kDigest differ, which would show the before and after digests
    // being swapped in the round trip below.
    const json preview = NativeAgentSkillPreview{{"skill", "writer"},
                                                 "disable",
                                                 std::string(64, '0'),
                                                 kDigest,
                                                 {"overlay only"},
                                                 true,
                                                 NativeAgentSkillSubjectJSON::decode(skillDocument())};
    // The id is the prefix followed by the first 24 characters of a digest.
    const json receipt = NativeAgentSkillReceipt{"receipt-" + kDigest.substr(0, 24),
                                                 "skill.apply",
                                                 "disable",
                                                 "explicit_user_confirmation",
                                                 "apply.key-0001",
                                                 kDigest,
                                                 kDigest,
                                                 kDigest,
                                                 true};
    // The constructor takes nine values and sets the schema itself, which makes ten members in the
    // document.
    const json report = NativeAgentHealthReport("planner", 4, 2, 1, 1, 0, 12.5, 0.5, "degraded");
    EXPECT_EQ(report.at("schema"), "tavrix.agent_monitor.health_report.v1");
    // Hides the three record types behind a function that decodes and drops the result, so one
    // loop can test them all.
    const struct {
        const char* label;
        json document;
        std::function<void(const json&)> decode;
    } rows[] = {
        {"preview", preview, [](const json& j) { (void)j.get<NativeAgentSkillPreview>(); }},
        {"receipt", receipt, [](const json& j) { (void)j.get<NativeAgentSkillReceipt>(); }},
        {"health report", report, [](const json& j) { (void)j.get<NativeAgentHealthReport>(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_NO_THROW(row.decode(row.document));
        // Ties each record to its number of members. Adding one to a record fails here until the
        // number is raised, and the loop below then covers the new key without further changes.
        EXPECT_EQ(row.document.size(), std::string_view(row.label) == "receipt"   ? 9u
                                       : std::string_view(row.label) == "preview" ? 7u
                                                                                  : 10u);
        // Removes one key at a time from a fresh copy, since erasing from the document being
        // iterated would disturb the loop. Over the three records this makes 9 + 7 + 10 = 26
        // refusals.
        for (const auto& [key, value] : row.document.items()) {
            SCOPED_TRACE(key);
            json lacking = row.document;
            lacking.erase(key);
            EXPECT_THROW_CASE(row.decode(lacking), JSONDecodingError::keyNotFound);
        }
    }
    EXPECT_EQ(preview.get<NativeAgentSkillPreview>(), json(preview).get<NativeAgentSkillPreview>());
    EXPECT_EQ(json(preview.get<NativeAgentSkillPreview>()), preview);
    EXPECT_EQ(json(receipt.get<NativeAgentSkillReceipt>()), receipt);

    // The health report treats its schema differently from the response: the value read is kept,
    // not replaced. The status is not checked against a list of known words either.
    json foreign = report;
    foreign["schema"] = "another.schema.v9";
    foreign["health_status"] = "whatever";
    const auto decoded = foreign.get<NativeAgentHealthReport>();
    EXPECT_EQ(decoded.schema, "another.schema.v9");
    EXPECT_EQ(decoded.health_status, "whatever");
    // 12.5 has an exact binary form, so comparing with == is reliable here.
    EXPECT_EQ(decoded.avg_duration_ms, 12.5);
    // Writing gives back the foreign schema and status too, so a report survives being read and
    // written unchanged.
    EXPECT_EQ(json(decoded), foreign);
}

} // namespace
} // namespace tavrix::NativeAgentSkillRecordsTests
