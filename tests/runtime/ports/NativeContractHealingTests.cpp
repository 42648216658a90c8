// Contract check, report evidence, correction event and healing state: the fixture packet's
// binding, each refusal, the verdicts, and the healing history's records, proposals and ordinals.
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/ports/NativeContractCheckRuntime.hpp"
#include "runtime/ports/NativeCorrectionEventPortRuntime.hpp"
#include "runtime/ports/NativeHealingStateProjection.hpp"
#include "runtime/ports/NativeReportEvidencePortRuntime.hpp"
#include "support/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace tavrix {
namespace {

using JSON = nlohmann::json;

// Builds a new packet on each call, so a test can spoil one field without touching the others. The
// evidence list is wrapped in JSON::array so that its single entry stays an array holding one
// object. The binding digest expected in FixturePacketBinds is pinned to exactly these values, so
// editing the fixture means updating that digest too.
JSON contractPacket() {
    return {{"task_id", "u02-fixture"},
            {"target", "tavrix-fixture"},
            {"artifact_kind", "route-contract"},
            {"direction", "plan-to-report"},
            {"contract_sha256", std::string(64, 'a')},
            {"evidence", JSON::array({{{"path", "receipt.json"}, {"sha256", std::string(64, 'b')}}})},
            {"instruction_is_grant", false},
            {"effect_verified", false}};
}

// Compares the message as well as the error type, because the refusals checked here share one
// error case and differ only in their text. The cast to void discards the receipt, which is not
// expected to be produced.
void expectContractCode(const JSON& plan, const JSON& report, const std::string& code) {
    EXPECT_THROW_MESSAGE((void)NativeContractCheckRuntime::checkReceipt(plan, report),
                         NativeContractCheckError::failure, code);
}

TEST(NativeContractPorts, FixturePacketBinds) {
    const auto receipt = NativeContractCheckRuntime::checkReceipt(contractPacket(), contractPacket());
    EXPECT_EQ(receipt.size(), 8U);
    EXPECT_EQ(receipt.at("schema"), "tavrix.contract_check_port.v1");
    EXPECT_EQ(receipt.at("status"), "contract_checked");
    EXPECT_EQ(receipt.at("task_id"), "u02-fixture");
    // This is a literal rather than a value computed by the test, so a change in how the packets
    // are written before hashing shows up here even when both sides change alike.
    EXPECT_EQ(receipt.at("binding_digest"), "86e8e1aff05f0802c3127eb0f21f24cfb549b202a760e4bb939bcaf8139f84dc");
    EXPECT_EQ(receipt.at("authority"), "none");
    EXPECT_TRUE(NativeContractCheckRuntime::check(contractPacket(), contractPacket()));

    // A field that only the report carries does not cause a refusal, yet it alters the digest. The
    // digest therefore covers more than the fields that must agree.
    auto extra = contractPacket();
    extra["note"] = "x";
    EXPECT_NE(NativeContractCheckRuntime::checkReceipt(contractPacket(), extra).at("binding_digest"),
              receipt.at("binding_digest"));

    // Evidence is matched by path, not by position: the report lists the plan's entries in the
    // order 2, 0, 1 and still binds. The two added paths also mark the edge of the path rule,
    // since an empty inner segment passes and leading dots are fine when the whole segment is not
    // "..".
    auto plan = contractPacket();
    plan["evidence"].push_back({{"path", "a//b"}, {"sha256", std::string(64, 'c')}});
    plan["evidence"].push_back({{"path", "..a/b"}, {"sha256", std::string(64, 'd')}});
    auto report = contractPacket();
    report["evidence"] = JSON::array({plan["evidence"][2], plan["evidence"][0], plan["evidence"][1]});
    EXPECT_EQ(NativeContractCheckRuntime::checkReceipt(plan, report).at("status"), "contract_checked");

    // The text "true" is not the boolean true, so it does not count as a grant here. CheckRefusals
    // shows the boolean being refused.
    auto grantText = contractPacket();
    grantText["instruction_is_grant"] = "true";
    EXPECT_NO_THROW((void)NativeContractCheckRuntime::checkReceipt(grantText, grantText));
    // An empty evidence list is valid as long as both sides have it.
    auto empty = contractPacket();
    empty["evidence"] = JSON::array();
    EXPECT_NO_THROW((void)NativeContractCheckRuntime::checkReceipt(empty, empty));
}

TEST(NativeContractPorts, CheckRefusals) {
    // Two identity fields differ at once, and the single message names both, target before
    // direction, joined by a comma.
    auto report = contractPacket();
    report["target"] = "other";
    report["direction"] = "report-to-plan";
    expectContractCode(contractPacket(), report, "identity_mismatch:target,direction");

    report = contractPacket();
    report["contract_sha256"] = std::string(64, 'c');
    expectContractCode(contractPacket(), report, "contract_digest_mismatch");
    report = contractPacket();
    // The path still matches and only the file's digest differs, which separates this code from
    // the ones for malformed evidence.
    report["evidence"][0]["sha256"] = std::string(64, 'c');
    expectContractCode(contractPacket(), report, "evidence_digest_mismatch");

    // Changes the path in the plan alone. The report stays valid, so the expected code has to name
    // the plan's evidence.
    const auto withPath = [](const JSON& path) {
        auto packet = contractPacket();
        packet["evidence"][0]["path"] = path;
        return packet;
    };
    // An absolute path, a ".." segment in the middle, an empty path and a bare ".." are refused.
    // Compare "..a/b", which passes in FixturePacketBinds.
    for (const char* path : {"/x", "a/../b", "", ".."}) {
        SCOPED_TRACE(path);
        expectContractCode(withPath(path), contractPacket(), "invalid_plan_evidence");
    }
    // Repeating an entry makes the report itself invalid, even though both copies agree. The
    // expected code is the one for malformed evidence, not a mismatch with the plan's shorter
    // list.
    auto twice = contractPacket();
    twice["evidence"].push_back(twice["evidence"][0]);
    expectContractCode(contractPacket(), twice, "invalid_report_evidence");
    auto many = contractPacket();
    many["evidence"] = JSON::array();
    // The loop adds f0 to f63, which is 64 distinct paths and the largest accepted list. Adding
    // f64 makes 65 and is refused.
    for (int i = 0; i < 64; ++i)
        many["evidence"].push_back({{"path", "f" + std::to_string(i)}, {"sha256", std::string(64, 'e')}});
    EXPECT_NO_THROW((void)NativeContractCheckRuntime::checkReceipt(many, many));
    many["evidence"].push_back({{"path", "f64"}, {"sha256", std::string(64, 'e')}});
    expectContractCode(many, many, "invalid_plan_evidence");

    auto granting = contractPacket();
    granting["instruction_is_grant"] = true;
    expectContractCode(contractPacket(), granting, "authorizing_report_rejected");
    auto noTask = contractPacket();
    noTask["task_id"] = "";
    expectContractCode(noTask, granting, "invalid_plan_identity"); // the plan is checked first
    auto upper = contractPacket();
    // The value has the right length and consists of hex digits, so only its upper case can be the
    // reason for refusal. Digests have to be written in lower case.
    upper["contract_sha256"] = std::string(64, 'A');
    expectContractCode(upper, contractPacket(), "invalid_plan_contract");
}

TEST(NativeContractPorts, UnwritablePacketValuesAreTypedErrors) {
    auto notUtf8 = contractPacket();
    // The byte 0xFF never occurs in UTF-8. It sits in a field that is not compared between plan
    // and report, so the refusal comes from writing the packet out.
    notUtf8["note"] = "\xFF\xFE";
    expectContractCode(notUtf8, notUtf8, "unencodable_packet");
    auto badKey = contractPacket();
    // 0xC3 opens a two-byte sequence that never ends. Keys have to be encodable just like values.
    badKey["\xC3"] = 1;
    expectContractCode(badKey, badKey, "unencodable_packet");
    auto notANumber = contractPacket();
    // JSON has no way to write NaN. This error keeps the JSON layer's own type instead of becoming
    // a contract failure, so a caller has to expect both kinds.
    notANumber["score"] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW_CASE((void)NativeContractCheckRuntime::checkReceipt(notANumber, notANumber),
                      PlatformJSONError::invalidNumber);

    // Nested past the writer's depth: refused before the packet is copied or written.
    JSON nested = JSON::array();
    // Each pass wraps the previous value in one more array. Starting from one empty array, this
    // gives maximumDepth + 51 nested arrays, well past the limit.
    for (std::size_t level = 0; level < PlatformJSON::maximumDepth + 50; ++level)
        nested = JSON::array({std::move(nested)});
    auto deep = contractPacket();
    deep["note"] = std::move(nested);
    EXPECT_THROW_CASE((void)NativeContractCheckRuntime::checkReceipt(deep, deep), PlatformJSONError::tooDeep);
    auto shallow = contractPacket();
    JSON inner = JSON::array();
    // Stays just inside the limit. If the maximum were 10, the loop would run 7 times, giving 8
    // arrays, and the packet object around them would make 9 levels. Writing level + 3 on the left
    // avoids subtracting from an unsigned value.
    for (std::size_t level = 0; level + 3 < PlatformJSON::maximumDepth; ++level)
        inner = JSON::array({std::move(inner)});
    shallow["note"] = std::move(inner);
    EXPECT_NO_THROW((void)NativeContractCheckRuntime::checkReceipt(shallow, shallow));
}

TEST(NativeContractPorts, ReportEvidenceVerdicts) {
    // The receipt of the contract check is the input of the evidence step. Its binding digest must
    // come out unchanged, which ties the verdict to the checked packets.
    const auto binding = NativeContractCheckRuntime::checkReceipt(contractPacket(), contractPacket());
    // Without a readback the actor's claim of being finished is not enough: the status is unknown
    // rather than blocked, and no completion claim is allowed.
    auto receipt = NativeReportEvidencePortRuntime::evaluate(binding, "reported_finished", std::nullopt);
    EXPECT_EQ(receipt.size(), 11U);
    EXPECT_EQ(receipt.at("status"), "unknown");
    EXPECT_EQ(receipt.at("verdict_origin"), "missing_target_readback");
    EXPECT_EQ(receipt.at("completion_claim_allowed"), false);
    EXPECT_EQ(receipt.at("readback_performed"), false);
    EXPECT_EQ(receipt.at("effect_verified"), false);
    EXPECT_EQ(receipt.at("binding_digest"), binding.at("binding_digest"));

    // A passing readback needs both a "pass" status and equal digests. The cases below break one
    // of these at a time.
    const JSON readback{{"verifier", "independent"},
                        {"status", "pass"},
                        {"expected_sha256", std::string(64, '1')},
                        {"observed_sha256", std::string(64, '1')}};
    receipt = NativeReportEvidencePortRuntime::evaluate(binding, "reported_finished", readback);
    EXPECT_EQ(receipt.size(), 11U);
    EXPECT_EQ(receipt.at("status"), "verified");
    EXPECT_EQ(receipt.at("effect_verified"), true);
    EXPECT_EQ(receipt.at("completion_claim_allowed"), true);
    EXPECT_EQ(receipt.at("readback_performed"), true);
    // The readback still says "pass", but the observed digest differs from the expected one, so
    // the digests outweigh the stated status.
    auto differing = readback;
    differing["observed_sha256"] = std::string(64, '2');
    EXPECT_EQ(NativeReportEvidencePortRuntime::evaluate(binding, "reported_finished", differing).at("status"),
              "blocked");
    // The opposite case: the digests agree and the status alone reports failure.
    auto failed = readback;
    failed["status"] = "fail";
    EXPECT_EQ(NativeReportEvidencePortRuntime::evaluate(binding, "reported_finished", failed).at("verdict_origin"),
              "target_readback_mismatch_or_failure");

    // The actor that made the report may not verify it, and a readback with an unknown field is
    // refused. Both raise an error rather than yield a "blocked" receipt. Contract packets, by
    // contrast, tolerate extra fields.
    auto self = readback;
    self["verifier"] = "reporting_actor";
    auto extra = readback;
    extra["note"] = "x";
    for (const auto& bad : {self, extra}) {
        EXPECT_THROW_CASE((void)NativeReportEvidencePortRuntime::evaluate(binding, "reported_finished", bad),
                          NativeReportEvidencePortError::invalid);
    }
    EXPECT_THROW_CASE((void)NativeReportEvidencePortRuntime::evaluate(binding, "reported_started", std::nullopt),
                      NativeReportEvidencePortError::invalid);
    // An empty object stands in for the contract receipt, so a report cannot be evaluated without
    // a binding.
    EXPECT_THROW_CASE(
        (void)NativeReportEvidencePortRuntime::evaluate(JSON::object(), "reported_finished", std::nullopt),
        NativeReportEvidencePortError::invalid);
}

// The affected ids are in sorted order, without repeats, and include t1, the request's own
// task_id. The edits below break each of these in turn. The "ignored" field is there to show that
// unknown input is dropped from the receipt instead of being refused.
JSON correctionRequest() {
    return {{"correction_id", "c1"},
            {"task_id", "t1"},
            {"kind", "factual_error"},
            {"statement", "The report named the wrong file."},
            {"original_receipt_sha256", std::string(64, 'a')},
            {"original_report_sha256", std::string(64, 'b')},
            {"affected_projection_ids", {"p0", "t1"}},
            {"ignored", true}};
}

TEST(NativeContractPorts, CorrectionIsProposedUnapplied) {
    const auto receipt = NativeCorrectionEventPortRuntime::propose(correctionRequest());
    EXPECT_EQ(receipt.size(), 15U);
    EXPECT_EQ(receipt.at("application_status"), "correction_proposed_unapplied");
    EXPECT_EQ(receipt.at("user_approval_required"), true);
    EXPECT_FALSE(receipt.contains("ignored"));
    // A statement of 2048 characters is the longest accepted; the table below tries 2049.
    auto longest = correctionRequest();
    longest["statement"] = std::string(2048, 's');
    EXPECT_NO_THROW((void)NativeCorrectionEventPortRuntime::propose(longest));

    // The first three edits concern the id list: wrong order, a repeated p0, and a list that
    // leaves out the task's own t1. The rest try a statement one character too long, an empty one,
    // an unlisted kind and an id that starts with a dot.
    const std::vector<std::pair<const char*, JSON>> edits{
        {"affected_projection_ids", {"t1", "p0"}},
        {"affected_projection_ids", {"p0", "p0", "t1"}},
        {"affected_projection_ids", {"p0"}},
        {"statement", std::string(2049, 's')},
        {"statement", ""},
        {"kind", "typo"},
        {"correction_id", ".c"},
    };
    for (const auto& [key, value] : edits) {
        SCOPED_TRACE(key);
        // Starts from a valid request each time, so each refusal is due to the one edited field.
        auto request = correctionRequest();
        request[key] = value;
        EXPECT_THROW_CASE((void)NativeCorrectionEventPortRuntime::propose(request),
                          NativeCorrectionEventPortError::invalid);
    }
}

// The base record has no proposal and no ordinal, and its execution, effect and grant flags are
// false. Its fixed timestamp matters to the proposal tests, which compare created_at with it.
JSON healingRecord(const std::string& eventID, const std::string& status = "remediation_proposed") {
    return {{"event_id", eventID},
            {"error_signature", "build_failed"},
            {"root_cause", "cause"},
            {"action_taken", "none"},
            {"recovered_resources", "none"},
            {"preventive_rule_id", nullptr},
            {"timestamp", "2026-12-17T07:00:00Z"},
            {"project_id", "proj"},
            {"project_scope", "proj"},
            {"schema", "tavrix.healing_record.v1"},
            {"status", status},
            {"action_executed", false},
            {"remediation_executed", false},
            {"effect_verified", false},
            {"rpd_written", false},
            {"attribution_verified", false},
            {"instruction_is_grant", false}};
}

// The nested proposal repeats the record's proposal id, error signature and project, as the two
// have to agree. Only created_at is left to the caller, so that it can be set against the record's
// timestamp of 07:00:00Z. The tab in proposed_action is deliberate and must be accepted.
JSON pendingRecord(const std::string& eventID, const std::string& createdAt) {
    auto record = healingRecord(eventID, "proposal_pending");
    record["proposal_id"] = "prop-1";
    record["proposal"] = {{"proposal_id", "prop-1"},           {"level", "level_2_human_gated"},
                          {"error_signature", "build_failed"}, {"proposed_action", "retry\twith clean cache"},
                          {"risk_assessment", "low"},          {"status", "pending"},
                          {"created_at", createdAt},           {"project_id", "proj"}};
    return record;
}

void expectHealingCode(const std::vector<JSON>& rows, const std::string& code) {
    EXPECT_THROW_MESSAGE((void)NativeHealingStateProjection::project(rows, "proj"),
                         NativeHealingStateProjectionError::invalid, code);
}

TEST(NativeHealingState, ProjectsCountsProposalsAndContinuity) {
    // An empty history is valid, but it proves nothing, so continuity stays false.
    auto result = NativeHealingStateProjection::project({}, "proj");
    EXPECT_EQ(result.size(), 11U);
    EXPECT_EQ(result.at("history_status"), "no_recorded_proposals");
    EXPECT_EQ(result.at("continuity_verified"), false);
    EXPECT_EQ(result.at("record_count"), 0);

    // The ordinal is the record's place among failures with the same signature. e1 is the first
    // build_failed and e2 the second, so 2 is correct and failure_counts ends at 2. Swapping the
    // rows would break this.
    auto second = healingRecord("e2", "rpd_promotion_pending");
    second["classification_ordinal"] = 2;
    // The foreign scope is looked at before the rest of the row. The row is only counted as
    // excluded, although its contents would not pass as a record.
    const JSON otherProject{{"project_scope", "other"}, {"garbage", true}};
    result = NativeHealingStateProjection::project(
        {pendingRecord("e1", "2026-12-17T07:00:00+00:00"), second, otherProject}, "proj");
    EXPECT_EQ(result.at("history_status"), "restored_recorded_proposals");
    EXPECT_EQ(result.at("continuity_verified"), true);
    EXPECT_EQ(result.at("failure_counts"), JSON({{"build_failed", 2}}));
    EXPECT_EQ(result.at("record_count"), 2);
    EXPECT_EQ(result.at("excluded_records"), 1);
    EXPECT_EQ(result.at("proposals").at("prop-1").at("level"), "level_2_human_gated");

    // A row with this project's scope but none of the record fields counts as legacy. It is left
    // out of record_count, and a single such row is enough to withhold continuity.
    result = NativeHealingStateProjection::project({healingRecord("e1"), JSON{{"project_scope", "proj"}}}, "proj");
    EXPECT_EQ(result.at("history_status"), "legacy_unverified");
    EXPECT_EQ(result.at("legacy_records"), 1);
    EXPECT_EQ(result.at("record_count"), 1);
    EXPECT_EQ(result.at("continuity_verified"), false);

    // An unverified report adds to the record count without counting as a recorded proposal.
    result = NativeHealingStateProjection::project({healingRecord("e1", "reported_unverified")}, "proj");
    EXPECT_EQ(result.at("record_count"), 1);
    EXPECT_EQ(result.at("history_status"), "no_recorded_proposals");
}

TEST(NativeHealingState, RefusesMalformedHistories) {
    // Changes or adds one field in an otherwise valid record, so a refusal can be traced to that
    // field.
    const auto withField = [](const char* key, JSON value) {
        auto record = healingRecord("e1");
        record[key] = std::move(value);
        return record;
    };
    // 4096 characters is the limit for root_cause, and a tab is allowed in it. The table below
    // shows 4097 failing, and a tab failing in error_signature.
    EXPECT_NO_THROW(
        (void)NativeHealingStateProjection::project({withField("root_cause", std::string(4096, 'r'))}, "proj"));
    EXPECT_NO_THROW((void)NativeHealingStateProjection::project({withField("root_cause", "a\tb")}, "proj"));
    // Besides text limits, this covers a flag that is true, a flag given as text, an unknown
    // status, a project_id that differs from the scope, and an unknown key. Text made only of
    // whitespace counts as empty.
    const std::vector<std::pair<const char*, JSON>> invalidRecords{
        {"root_cause", std::string(4097, 'r')},
        {"root_cause", "cafe\xCC\x81"}, // e + combining acute: not composed
        {"root_cause", "a\rb"},
        {"root_cause", " \n "},
        {"error_signature", "a\tb"},
        {"action_executed", true},
        {"rpd_written", "false"},
        {"status", "done"},
        {"project_id", "other"},
        {"unexpected", 1},
    };
    for (const auto& [key, value] : invalidRecords) {
        SCOPED_TRACE(key);
        expectHealingCode({withField(key, value)}, "invalid_record");
    }
    // Each record is valid alone; the repeated event_id is what makes the history invalid.
    expectHealingCode({healingRecord("e1"), healingRecord("e1")}, "invalid_record");

    // An ordinal must be an integer, so true and 1.0 are refused even though they could convert to
    // 1. The integer 2 is refused because this is the first failure with its signature.
    for (const JSON& ordinal : {JSON(true), JSON(1.0), JSON(2)}) {
        expectHealingCode({withField("classification_ordinal", ordinal)}, "invalid_classification_ordinal");
    }
    // Status and ordinal have to fit together. A first failure cannot await promotion, and a
    // second one cannot be merely remediation_proposed, even when the ordinal itself counts
    // correctly.
    auto promotedFirst = healingRecord("e1", "rpd_promotion_pending");
    promotedFirst["classification_ordinal"] = 1;
    expectHealingCode({promotedFirst}, "invalid_classification_ordinal");
    auto proposedSecond = healingRecord("e2");
    proposedSecond["classification_ordinal"] = 2;
    expectHealingCode({healingRecord("e1"), proposedSecond}, "invalid_classification_ordinal");
    // An unverified record may not carry an ordinal at all. 1 would be the right number here, so
    // the code differs from the one for wrong ordinals.
    auto unverified = healingRecord("e1", "reported_unverified");
    unverified["classification_ordinal"] = 1;
    expectHealingCode({unverified}, "unexpected_classification_ordinal");

    EXPECT_NO_THROW((void)NativeHealingStateProjection::project({pendingRecord("e1", "2026-12-17T07:00:00Z")}, "proj"));
    // The first value is one second after the record. The second is the same instant, since 16:00
    // at +09:00 is 07:00 UTC, but its offset is not zero and it is refused. The third is earlier
    // and has a fraction of a second.
    for (const char* createdAt : {"2026-12-17T07:00:01Z", "2026-12-17T16:00:00+09:00", "2026-12-17T06:00:00.5Z"}) {
        SCOPED_TRACE(createdAt);
        expectHealingCode({pendingRecord("e1", createdAt)}, "proposal_mismatch");
    }
    // The event ids differ, so only the shared prop-1 can cause the refusal.
    auto duplicate = pendingRecord("e2", "2026-12-17T07:00:00Z");
    expectHealingCode({pendingRecord("e1", "2026-12-17T07:00:00Z"), duplicate}, "duplicate_proposal_id");
    // A proposal id is only accepted on a record whose status calls for one.
    auto stray = healingRecord("e1");
    stray["proposal_id"] = "prop-1";
    expectHealingCode({stray}, "unexpected_proposal");
    // Without a project_scope the row cannot be assigned to any project, so it is refused rather
    // than excluded or counted as legacy.
    expectHealingCode({JSON{{"schema", "x"}}}, "invalid_project_envelope");
    // The project id is checked even when there are no rows, and upper case is not accepted.
    EXPECT_THROW_MESSAGE((void)NativeHealingStateProjection::project({}, "Proj"),
                         NativeHealingStateProjectionError::invalid, "invalid_project_id");
}

} // namespace
} // namespace tavrix
