// The context packet and prompt draft ports: redaction, seals over plans, comparisons, packets and
// drafts, the lineage re-derived by the task plan port, and each reason code in its check order.
#include "runtime/bridge/NativeTaskPlanPortRuntime.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/ports/NativeContextPacketPortRuntime.hpp"
#include "runtime/ports/NativePromptDraftPortRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <string>

namespace tavrix {
namespace {

using JSON = nlohmann::json;

// The seal of the packet from packetV1(). The draft tests expect it inside the draft text as well,
// so a change to the sample fields, to either source document or to the way JSON is hashed means a
// new value here.
const std::string packetSampleDigest = "ce28175e19fc85141c62af3fada0cd29a982ec0f0b43807a0320d52a3bc95929";

// Seals a document the way the ports do: the old seal is removed first, so that the digest never
// covers itself, and the rest is hashed in compact form with sorted keys. Tests use it after an
// edit to get past the digest check and reach the rule behind it; an edit left unsealed is how
// they provoke a digest mismatch.
JSON sealedUnder(JSON document, const char* key) {
    document.erase(key);
    document[key] = PlatformJSON::compactSortedSHA256(document);
    return document;
}

// Works on its own copy, so the sample passed in stays intact. The pointer may name a key that
// does not exist yet: "/note" adds one to an object.
JSON packetWith(JSON document, const std::string& pointer, JSON value) {
    document[JSON::json_pointer(pointer)] = std::move(value);
    return document;
}

// A small source that compile accepts: a schema, no authority, three flags that are false, and a
// seal under the key the caller names. Plans and comparisons differ here only in the schema and
// that key.
JSON sourceDocument(const char* schema, const char* key) {
    return sealedUnder({{"schema", schema},
                        {"authority", "none"},
                        {"files_written", false},
                        {"network_called", false},
                        {"host_or_provider_effect_verified", false}},
                       key);
}

// Version 1 plans are put together by hand, while taskPlanV2() asks the task plan port for a real
// one, because compile checks the lineage of a version 2 plan.
JSON taskPlanV1() { return sourceDocument("tavrix.task_plan_port.v1", "plan_sha256"); }
JSON comparisonDocument() { return sourceDocument("tavrix.capability_match_port.v1", "comparison_sha256"); }

JSON contextField(std::string id, std::string classification, std::string value) {
    return {{"field_id", std::move(id)}, {"classification", std::move(classification)}, {"value", std::move(value)}};
}

// The ids are out of order on purpose (zeta, alpha, beta), so the expected packet shows sorting as
// well as redaction: beta and zeta stay readable, in that order, and alpha loses its value.
std::vector<JSON> sampleContextFields() {
    return {contextField("zeta", "safe", "z"), contextField("alpha", "sensitive", "secret"),
            contextField("beta", "safe", "b")};
}

JSON planStep(const char* id, std::vector<std::string> dependsOn) {
    return {{"step_id", id}, {"goal", "do " + std::string(id)}, {"depends_on", dependsOn}, {"verification", "check"}};
}

// A v2 plan: fetch -> build, with one lineage row into build.
JSON taskPlanV2() {
    // The lineage row runs from "fetch" to "build", and "build" lists "fetch" in its dependencies.
    // The two have to agree: a row without a matching dependency is refused as
    // undeclared_input_dependency.
    return NativeTaskPlanPortRuntime::createPlan({planStep("fetch", {}), planStep("build", {"fetch"})},
                                                 std::vector<JSON>{{{"source_step", "fetch"},
                                                                    {"source_field", "archive"},
                                                                    {"target_step", "build"},
                                                                    {"target_field", "input"},
                                                                    {"required_state", "reported"}}});
}

JSON packetV1() {
    return NativeContextPacketPortRuntime::compile(taskPlanV1(), comparisonDocument(), sampleContextFields());
}
JSON packetV2() {
    return NativeContextPacketPortRuntime::compile(taskPlanV2(), comparisonDocument(), sampleContextFields());
}

// Turns a call into a string, so that accepted and refused cases fit in one table. Only errors of
// type E are caught; an error raised by another port escapes and fails the test, so naming E also
// states which port has to refuse.
template <class E, class F>
std::string portRefusal(F&& call) {
    try {
        (void)call();
    } catch (const ::tavrix::Error<E>& error) {
        return error.message();
    }
    return "accepted";
}

// Covers compile only. A result that fails in validate needs packetValidateRefusal, as the two
// apply different limits.
std::string packetCompileRefusal(const JSON& plan, const JSON& comparison, const std::vector<JSON>& fields) {
    return portRefusal<NativeContextPacketPortError>(
        [&] { return NativeContextPacketPortRuntime::compile(plan, comparison, fields); });
}

std::string packetValidateRefusal(const JSON& packet) {
    return portRefusal<NativeContextPacketPortError>([&] { return NativeContextPacketPortRuntime::validate(packet); });
}

TEST(NativeContextPacketPort, CompilesARedactedSealedPacket) {
    const auto packet = packetV1();
    // The count closes the key set: the seven named keys, four flags and the seal checked below
    // make 12, so an added key fails here even if nothing else looks at it.
    EXPECT_EQ(packet.size(), 12U);
    EXPECT_EQ(packet.at("schema"), "tavrix.context_packet_port.v1");
    EXPECT_EQ(packet.at("plan_sha256"), taskPlanV1().at("plan_sha256"));
    EXPECT_EQ(packet.at("comparison_sha256"), comparisonDocument().at("comparison_sha256"));
    EXPECT_EQ(packet.at("safe_context"),
              JSON::parse(R"([{"field_id":"beta","value":"b"},{"field_id":"zeta","value":"z"}])"));
    // A redacted field leaves its id and classification behind, so a reader can tell that
    // something was withheld, but not its value.
    EXPECT_EQ(packet.at("redacted_fields"), JSON::parse(R"([{"classification":"sensitive","field_id":"alpha"}])"));
    EXPECT_EQ(packet.at("delivery_state"), "not_started");
    EXPECT_EQ(packet.at("authority"), "none");
    for (const char* flag : {"executor_called", "files_written", "network_called", "host_or_provider_effect_verified"})
        EXPECT_EQ(packet.at(flag), false) << flag;
    EXPECT_EQ(packet.at("packet_sha256"), packetSampleDigest);
    // The whole text is searched, so the value cannot survive under some other key. The word
    // occurs in the input only as the value of alpha.
    EXPECT_EQ(PlatformJSON::compactSorted(packet).find("secret"), std::string::npos);
    EXPECT_EQ(NativeContextPacketPortRuntime::validate(packet), packet);

    // No fields at all is valid input, and the two lists are then present and empty, not missing.
    const auto empty = NativeContextPacketPortRuntime::compile(taskPlanV1(), comparisonDocument(), {});
    EXPECT_EQ(empty.at("safe_context"), JSON::array());
    EXPECT_EQ(empty.at("redacted_fields"), JSON::array());
}

TEST(NativeContextPacketPort, CompileCodesInCheckOrder) {
    // Adds a fourth field behind three valid ones, so a refusal can be traced to the added one.
    const auto fieldsWith = [](JSON extra) {
        auto fields = sampleContextFields();
        fields.push_back(std::move(extra));
        return fields;
    };
    std::vector<JSON> sixtyFour;
    for (int i = 0; i < 64; ++i)
        sixtyFour.push_back(contextField("f" + std::to_string(i), "safe", "v"));
    auto sixtyFive = sixtyFour;
    // The extra item is not even an object, so it would fail as a field too. The answer
    // "invalid_context_fields", about the list, instead of "invalid_context_field" shows that the
    // count is checked before the items.
    sixtyFive.push_back(JSON("not even an object"));
    auto wideOpen = taskPlanV1();
    // Left unsealed, so both the authority and the digest are wrong. The expected invalid_source
    // shows that the authority is looked at before the digest.
    wideOpen["authority"] = "all";
    auto written = taskPlanV1();
    written["files_written"] = true;
    // Sealed again, so the flag alone is left as the reason for the refusal.
    written = sealedUnder(written, "plan_sha256");
    auto wrongSeal = taskPlanV1();
    // Well formed as a digest but not the right one, so it gets as far as the comparison and
    // yields source_digest_mismatch. The upper-case seal further down fails earlier, on its form,
    // as invalid_source.
    wrongSeal["plan_sha256"] = std::string(64, '0');
    auto extraKey = taskPlanV1();
    extraKey["note"] = "kept";
    extraKey = sealedUnder(extraKey, "plan_sha256");
    auto numberFlag = taskPlanV1();
    // The number 0 passes for false in these flags; the packet's evidence flag, tested further
    // down, does not allow that.
    numberFlag["network_called"] = 0;
    numberFlag = sealedUnder(numberFlag, "plan_sha256");
    auto upperSeal = taskPlanV1();
    upperSeal["plan_sha256"] = std::string(64, 'A');
    auto grown = taskPlanV2();
    // The same addition that a version 1 plan tolerates is refused in version 2, even with a
    // correct seal.
    grown["note"] = "added";
    grown = sealedUnder(grown, "plan_sha256");
    auto noSteps = taskPlanV2();
    noSteps.erase("steps");
    noSteps = sealedUnder(noSteps, "plan_sha256");
    auto badComparison = comparisonDocument();
    badComparison["schema"] = "tavrix.capability_match_port.v2";

    // Columns are plan, comparison, fields and expected code. "empty sensitive" shows that a value
    // is checked even when it would be redacted, and "repeated id" that beta may not return under
    // another classification. The rows with two faults fix the order: a bad plan is reported
    // before a bad comparison, and a bad comparison before bad fields.
    const std::vector<std::tuple<const char*, JSON, JSON, std::vector<JSON>, const char*>> cases = {
        {"64 fields", taskPlanV1(), comparisonDocument(), sixtyFour, "accepted"},
        {"65 fields", taskPlanV1(), comparisonDocument(), sixtyFive, "invalid_context_fields"},
        {"2048 bytes", taskPlanV1(), comparisonDocument(),
         fieldsWith(contextField("big", "safe", std::string(2048, 'x'))), "accepted"},
        {"2049 bytes", taskPlanV1(), comparisonDocument(),
         fieldsWith(contextField("big", "safe", std::string(2049, 'x'))), "invalid_context_field"},
        {"empty sensitive", taskPlanV1(), comparisonDocument(), fieldsWith(contextField("gamma", "sensitive", "")),
         "invalid_context_field"},
        {"id a-b_1", taskPlanV1(), comparisonDocument(), fieldsWith(contextField("a-b_1", "safe", "v")), "accepted"},
        {"id of 64", taskPlanV1(), comparisonDocument(), fieldsWith(contextField(std::string(64, 'a'), "safe", "v")),
         "accepted"},
        {"id of 65", taskPlanV1(), comparisonDocument(), fieldsWith(contextField(std::string(65, 'a'), "safe", "v")),
         "invalid_context_field"},
        {"id 1a", taskPlanV1(), comparisonDocument(), fieldsWith(contextField("1a", "safe", "v")),
         "invalid_context_field"},
        {"id A", taskPlanV1(), comparisonDocument(), fieldsWith(contextField("A", "safe", "v")),
         "invalid_context_field"},
        {"id a.b", taskPlanV1(), comparisonDocument(), fieldsWith(contextField("a.b", "safe", "v")),
         "invalid_context_field"},
        {"repeated id", taskPlanV1(), comparisonDocument(), fieldsWith(contextField("beta", "unnecessary", "v")),
         "invalid_context_field"},
        {"class Safe", taskPlanV1(), comparisonDocument(), fieldsWith(contextField("gamma", "Safe", "v")),
         "invalid_context_field"},
        {"extra field key", taskPlanV1(), comparisonDocument(),
         fieldsWith(packetWith(contextField("gamma", "safe", "v"), "/note", "x")), "invalid_context_field"},
        {"authority all", wideOpen, comparisonDocument(), sampleContextFields(), "invalid_source"},
        {"files written", written, comparisonDocument(), sampleContextFields(), "invalid_source"},
        {"upper-case seal", upperSeal, comparisonDocument(), sampleContextFields(), "invalid_source"},
        {"wrong seal", wrongSeal, comparisonDocument(), sampleContextFields(), "source_digest_mismatch"},
        {"v1 extra key", extraKey, comparisonDocument(), sampleContextFields(), "accepted"},
        {"flag as 0", numberFlag, comparisonDocument(), sampleContextFields(), "accepted"},
        {"no schema", JSON::object(), comparisonDocument(), sampleContextFields(), "invalid_source"},
        {"v2 with a key added", grown, comparisonDocument(), sampleContextFields(), "invalid_lineage_plan"},
        {"v2 without steps", noSteps, comparisonDocument(), sampleContextFields(), "invalid_lineage_plan"},
        {"plan before comparison", wideOpen, badComparison, sampleContextFields(), "invalid_source"},
        {"comparison schema", taskPlanV1(), badComparison, sampleContextFields(), "invalid_source"},
        {"comparison before fields", taskPlanV1(), JSON::object(), sixtyFive, "invalid_source"},
    };
    for (const auto& [label, plan, compared, fields, expected] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(packetCompileRefusal(plan, compared, fields), expected);
    }
}

TEST(NativeContextPacketPort, LineagePacket) {
    const auto plan = taskPlanV2();
    const auto packet = packetV2();
    // Three more than version 1: the lineage steps, the lineage rows, and the flag saying that
    // their evidence was not verified.
    EXPECT_EQ(packet.size(), 15U);
    EXPECT_EQ(packet.at("schema"), "tavrix.context_packet_port.v2");
    // Steps are reduced to id and dependencies, without goal or verification, and sorted by id, so
    // build comes before fetch although the plan listed fetch first.
    EXPECT_EQ(packet.at("lineage_steps"), JSON::parse(R"([{"depends_on":["fetch"],"step_id":"build"},
                                                          {"depends_on":[],"step_id":"fetch"}])"));
    EXPECT_EQ(packet.at("input_lineage"), plan.at("input_lineage"));
    EXPECT_EQ(packet.at("input_lineage_evidence_verified"), false);

    // Rows out of the task plan port's order no longer match what it rebuilds.
    auto stepsSwapped = packet;
    std::swap(stepsSwapped["lineage_steps"][0], stepsSwapped["lineage_steps"][1]);
    auto thirdKey = packet;
    // Carries several faults at once: a third key in a step, an unknown key at the top, and a seal
    // that no longer fits. Getting invalid_packet_lineage shows that the step rows are checked
    // before the key set and the digest.
    thirdKey["lineage_steps"][0]["goal"] = "x";
    thirdKey["unexpected"] = true;
    auto numberVerified = packet;
    // This flag has to be a real false; 0 is refused even though the other flags accept it.
    numberVerified["input_lineage_evidence_verified"] = 0;
    auto extra = packet;
    extra["note"] = "x";
    const std::vector<std::tuple<const char*, JSON, const char*>> cases = {
        {"evidence verified 0", sealedUnder(numberVerified, "packet_sha256"), "invalid_packet_lineage"},
        {"third step key first", thirdKey, "invalid_packet_lineage"},
        {"steps reordered", sealedUnder(stepsSwapped, "packet_sha256"), "invalid_packet_lineage"},
        {"extra key", sealedUnder(extra, "packet_sha256"), "invalid_packet"},
    };
    for (const auto& [label, changed, expected] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(packetValidateRefusal(changed), expected);
    }

    // A row the plan never declared is the task plan port's own refusal.
    auto undeclared = packet;
    // Turns the row around, from build to fetch. Both steps exist, but fetch depends on nothing,
    // so the row has no dependency to rest on.
    undeclared["input_lineage"][0]["source_step"] = "build";
    undeclared["input_lineage"][0]["target_step"] = "fetch";
    // The error type is the task plan port's, since validate lets that port's refusal through
    // unchanged. Caught as a context packet error, it would escape the helper.
    EXPECT_EQ(portRefusal<NativeTaskPlanPortError>(
                  [&] { return NativeContextPacketPortRuntime::validate(sealedUnder(undeclared, "packet_sha256")); }),
              "undeclared_input_dependency");
}

TEST(NativeContextPacketPort, ValidateRules) {
    const auto packet = packetV1();
    auto numberFlag = packet;
    numberFlag["executor_called"] = 0;
    auto trueFlag = packet;
    trueFlag["files_written"] = true;
    auto edited = packet;
    // The one edit in this test that is not sealed again, which is why its row expects
    // packet_digest_mismatch while the others reach the rule they break.
    edited["safe_context"][0]["value"] = "changed";
    auto extra = packet;
    extra["note"] = "x";
    auto wrongSchema = packet;
    wrongSchema["schema"] = "tavrix.context_packet_port.v3";
    auto repeated = packet;
    // The id beta already stands in the safe list, so ids have to be unique across both lists, not
    // just within one.
    repeated["redacted_fields"][0]["field_id"] = "beta";
    auto emptyValue = packet;
    emptyValue["safe_context"][0]["value"] = "";
    auto badClass = packet;
    // The safe classification has no place in the redacted list, since a safe field keeps its
    // value and belongs in the other one.
    badClass["redacted_fields"][0]["classification"] = "safe";
    auto delivered = packet;
    delivered["delivery_state"] = "delivered";

    auto hundred = packet;
    hundred["safe_context"] = JSON::array();
    // Counts down from f99 to f0. Validate accepts both the number and the order, so the limit of
    // 64 fields and the sorting belong to compile and are not demanded of a finished packet.
    for (int i = 99; i >= 0; --i)
        hundred["safe_context"].push_back({{"field_id", "f" + std::to_string(i)}, {"value", "v"}});

    const std::vector<std::tuple<const char*, JSON, const char*>> cases = {
        {"executor 0", sealedUnder(numberFlag, "packet_sha256"), "accepted"},
        {"100 unsorted", sealedUnder(hundred, "packet_sha256"), "accepted"},
        {"files written", sealedUnder(trueFlag, "packet_sha256"), "invalid_packet"},
        {"edited value", edited, "packet_digest_mismatch"},
        {"extra key", sealedUnder(extra, "packet_sha256"), "invalid_packet"},
        {"schema", sealedUnder(wrongSchema, "packet_sha256"), "invalid_packet"},
        {"id in both lists", sealedUnder(repeated, "packet_sha256"), "invalid_packet"},
        {"empty value", sealedUnder(emptyValue, "packet_sha256"), "invalid_packet"},
        {"redacted as safe", sealedUnder(badClass, "packet_sha256"), "invalid_packet"},
        {"delivered", sealedUnder(delivered, "packet_sha256"), "invalid_packet"},
        {"not an object", JSON::array(), "invalid_packet"},
    };
    for (const auto& [label, changed, expected] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(packetValidateRefusal(changed), expected);
    }
}

std::string draftRefusal(const JSON& packet, const std::string& stepID) {
    return portRefusal<NativePromptDraftPortError>(
        [&] { return NativePromptDraftPortRuntime::compile(packet, stepID); });
}

TEST(NativePromptDraftPort, DraftFromAFrozenPacket) {
    // A version 1 packet lists no steps, so the step id cannot be looked up: "build" and, below,
    // "step-2" pass because they are well formed.
    const auto draft = NativePromptDraftPortRuntime::compile(packetV1(), "build");
    EXPECT_EQ(draft.size(), 11U);
    EXPECT_EQ(draft.at("schema"), "tavrix.prompt_draft_port.v1");
    EXPECT_EQ(draft.at("step_id"), "build");
    EXPECT_EQ(draft.at("packet_sha256"), packetSampleDigest);
    // One line per safe field in the packet's order, with no line break at the end. The redacted
    // alpha is not mentioned at all, not even by id.
    EXPECT_EQ(draft.at("draft_text"),
              "step_id: build\npacket_sha256: " + packetSampleDigest + "\nsafe_context:\n- beta: b\n- zeta: z");
    EXPECT_EQ(draft.at("delivery_state"), "not_started");
    EXPECT_EQ(draft.at("authority"), "none");
    for (const char* flag : {"executor_called", "files_written", "network_called", "host_or_provider_effect_verified"})
        EXPECT_EQ(draft.at(flag), false) << flag;
    // The draft is sealed by the same rule as sealedUnder: remove the seal, then hash the rest.
    auto unsealed = draft;
    unsealed.erase("draft_sha256");
    EXPECT_EQ(draft.at("draft_sha256"), PlatformJSON::compactSortedSHA256(unsealed));
    EXPECT_EQ(NativePromptDraftPortRuntime::validate(draft), draft);
    EXPECT_EQ(NativePromptDraftPortRuntime::compile(packetV1(), "step-2").at("step_id"), "step-2");

    // Without safe fields the heading stays and nothing follows it, not even a line break.
    const auto bare = NativePromptDraftPortRuntime::compile(
        NativeContextPacketPortRuntime::compile(taskPlanV1(), comparisonDocument(), {}), "build");
    EXPECT_EQ(bare.at("draft_text"),
              "step_id: build\npacket_sha256: " + bare.at("packet_sha256").get<std::string>() + "\nsafe_context:");

    // Version 2: the rows that feed the step, under the declarations heading.
    const auto heading = std::string("\ninput_requirements (declarations only; not verified results or permission):\n");
    // Comparing the end of the text shows that the rows come last and in compact form with sorted
    // keys. The build step is the row's target, so it receives the row.
    const auto build = NativePromptDraftPortRuntime::compile(packetV2(), "build").at("draft_text").get<std::string>();
    EXPECT_TRUE(build.ends_with(
        heading +
        R"([{"required_state":"reported","source_field":"archive","source_step":"fetch","target_field":"input","target_step":"build"}])"))
        << build;
    // The fetch step is only a source in the lineage, so no row feeds it; the heading still
    // appears, with an empty list.
    const auto fetch = NativePromptDraftPortRuntime::compile(packetV2(), "fetch").at("draft_text").get<std::string>();
    EXPECT_TRUE(fetch.ends_with(heading + "[]")) << fetch;
}

TEST(NativePromptDraftPort, CompileCodesInCheckOrder) {
    const auto packet = packetV1();
    auto wideOpen = packet;
    // Not sealed again, so packet_boundary_mismatch shows that this port looks at the authority
    // before the digest.
    wideOpen["authority"] = "all";
    auto edited = packet;
    edited["safe_context"][0]["value"] = "changed";
    auto claimed = packet;
    claimed["host_or_provider_effect_verified"] = true;
    auto extra = packet;
    extra["note"] = "x";
    auto lineageEdited = packetV2();
    lineageEdited["input_lineage_evidence_verified"] = 0;
    auto large = packet;
    large["safe_context"] = JSON::array();
    // Five values of 2048 bytes, 10240 in all. A single value of that length is allowed, so what
    // is refused is the draft as a whole, hence invalid_draft and not invalid_packet.
    for (int i = 0; i < 5; ++i)
        large["safe_context"].push_back({{"field_id", "f" + std::to_string(i)}, {"value", std::string(2048, 'x')}});
    auto badEntry = packet;
    // A capital letter breaks the id rule, and the new seal in the table takes the request past
    // the digest check to reach it.
    badEntry["safe_context"][0]["field_id"] = "Beta";

    // The first three rows pass null as the packet, so invalid_step_id proves that the step id is
    // checked before the packet is looked at. "deploy" is well formed but not among the steps of
    // the version 2 packet, which gives it a code of its own.
    const std::vector<std::tuple<const char*, JSON, std::string, const char*>> cases = {
        {"capital step", JSON(nullptr), "Build", "invalid_step_id"},
        {"digit first", JSON(nullptr), "2step", "invalid_step_id"},
        {"65 characters", JSON(nullptr), std::string(65, 'a'), "invalid_step_id"},
        {"authority all", wideOpen, "build", "packet_boundary_mismatch"},
        {"v3 schema", packetWith(packet, "/schema", "tavrix.context_packet_port.v3"), "build",
         "packet_boundary_mismatch"},
        {"edited value", edited, "build", "packet_digest_mismatch"},
        {"effect claimed, sealed", sealedUnder(claimed, "packet_sha256"), "build", "accepted"},
        {"extra key, sealed", sealedUnder(extra, "packet_sha256"), "build", "accepted"},
        {"bad safe entry, sealed", sealedUnder(badEntry, "packet_sha256"), "build", "invalid_packet"},
        {"five full values", sealedUnder(large, "packet_sha256"), "build", "invalid_draft"},
        {"unknown step", packetV2(), "deploy", "unknown_consumer_step"},
    };
    for (const auto& [label, given, stepID, expected] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(draftRefusal(given, stepID), expected);
    }
    // A version 2 packet is held to the context packet port's own rules.
    EXPECT_EQ(portRefusal<NativeContextPacketPortError>([&] {
                  // The edit is sealed, so the digest is in order and the evidence flag is what
                  // fails. The refusal arrives as the context packet port's error type, which is
                  // why draftRefusal cannot be used here.
                  return NativePromptDraftPortRuntime::compile(sealedUnder(lineageEdited, "packet_sha256"), "build");
              }),
              "invalid_packet_lineage");
}

TEST(NativePromptDraftPort, ValidateRules) {
    const auto draft = NativePromptDraftPortRuntime::compile(packetV1(), "build");
    auto added = draft;
    added["note"] = "x";
    auto edited = draft;
    // Shortened but not sealed again, so the digest no longer fits. The empty text below is sealed
    // and therefore fails on the content rule instead.
    edited["draft_text"] = "step_id: build";
    auto empty = draft;
    empty["draft_text"] = "";
    auto numberFlag = draft;
    numberFlag["network_called"] = 0;
    // The step id row shows that validate applies the rule for ids to a finished draft too, not
    // just to the request that compile receives. A flag given as 0 passes here as it does in
    // packets.
    const std::vector<std::tuple<const char*, JSON, const char*>> cases = {
        {"added key", sealedUnder(added, "draft_sha256"), "invalid_draft"},
        {"edited text", edited, "draft_digest_mismatch"},
        {"empty text", sealedUnder(empty, "draft_sha256"), "invalid_draft"},
        {"flag as 0", sealedUnder(numberFlag, "draft_sha256"), "accepted"},
        {"step id", sealedUnder(packetWith(draft, "/step_id", "Build"), "draft_sha256"), "invalid_draft"},
        {"delivered", sealedUnder(packetWith(draft, "/delivery_state", "delivered"), "draft_sha256"), "invalid_draft"},
    };
    for (const auto& [label, given, expected] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(
            portRefusal<NativePromptDraftPortError>([&] { return NativePromptDraftPortRuntime::validate(given); }),
            expected);
    }
}

} // namespace
} // namespace tavrix
