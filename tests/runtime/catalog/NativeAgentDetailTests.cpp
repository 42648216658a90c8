// The agent detail read model: the request checks in their order, the summary digest, the viewed
// outcome with its health and digest-bound view receipt, the records' JSON, and that a view
// writes nothing.
#include "runtime/catalog/NativeAgentSkillRuntime.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "support/TestSandbox.hpp"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace tavrix::NativeAgentDetailTests {
namespace {

namespace fs = std::filesystem;
using Failure = NativeAgentSkillError;
using State = NativeAgentSkillRuntime::State;

constexpr const char* kAlphaSummaryDigest = "b9e2bdb4d5b1b9181a33bd0d3a3ccf1876605972d95e37b3deb063a07d05cca8";

std::string summaryDigest(const std::string& id) {
    return sha256Hex(R"({"stable_id":")" + id + R"(","summary_state":"summary"})");
}

NativeAgentDetailRequest detailRequest(const std::string& id = "agent.alpha") {
    return NativeAgentDetailRequest{"tavrix.agent_detail_read_model.v1",
                                    "agent.detail",
                                    "automatic_read_only",
                                    id,
                                    summaryDigest(id),
                                    "corr.detail",
                                    "2024-01-05T10:00:00Z"};
}

std::string reasonOf(const NativeAgentDetailOutcome& outcome) {
    const auto* unavailable = std::get_if<NativeAgentDetailUnavailableOutcome>(&outcome);
    return unavailable ? unavailable->reason : std::string(statusOf(outcome));
}

class DetailTest : public test::SandboxTest {
  protected:
    void SetUp() override { ::unsetenv("TAVRIX_AGENT_MONITOR_PATH"); }
    fs::path root() const { return sandbox.work() / "data" / "Tavrix"; }
    fs::path monitor() const { return sandbox.work() / "monitor.jsonl"; }
    NativeAgentSkillRuntime runtime() const { return NativeAgentSkillRuntime(root(), monitor()); }
    void storeAgent(const std::string& id, const std::string& lifecycle) const {
        State state;
        NativeAgentSubject agent;
        agent.id = id;
        agent.lifecycle_state = lifecycle;
        agent.last_action = "retire";
        agent.revision = 2;
        agent.subject_digest = std::string(64, 'c');
        state.agents.push_back(agent);
        test::writeFile(root() / NativeAgentSkillRuntime::stateFileName, PlatformJSON::compactSorted(state.toJSON()));
    }
};

// The summary digest callers compute is that of {"stable_id", "summary_state": "summary"}.
TEST(AgentDetailSummary, KnownDigest) { EXPECT_EQ(summaryDigest("agent.alpha"), kAlphaSummaryDigest); }

// A bad correlation id or a stable id of the wrong length is thrown; other faults of the request
// are a "malformed_detail_request" outcome; a strict UTC second passes.
TEST_F(DetailTest, RequestChecksInTheirOrder) {
    struct Row {
        const char* label;
        void (*edit)(NativeAgentDetailRequest&);
        const char* reason; // nullptr: thrown invalidRequest
    };
    const Row rows[] = {
        {"correlation of 2", [](auto& r) { r.correlation_id = "ab"; }, nullptr},
        {"correlation starting with a digit", [](auto& r) { r.correlation_id = "1abc"; }, nullptr},
        {"stable id of 129", [](auto& r) { r.selected_stable_id = std::string(129, 'a'); }, nullptr},
        {"empty stable id", [](auto& r) { r.selected_stable_id.clear(); }, nullptr},
        {"stable id of 2", [](auto& r) { r.selected_stable_id = "ab"; }, "malformed_detail_request"},
        {"upper-case stable id", [](auto& r) { r.selected_stable_id = "Agent.alpha"; }, "malformed_detail_request"},
        {"30 February", [](auto& r) { r.requested_at = "2024-02-30T10:00:00Z"; }, "malformed_detail_request"},
        {"fraction", [](auto& r) { r.requested_at = "2024-01-05T10:00:00.000Z"; }, "malformed_detail_request"},
        {"offset", [](auto& r) { r.requested_at = "2024-01-05T10:00:00+00:00"; }, "malformed_detail_request"},
        {"space", [](auto& r) { r.requested_at = "2024-01-05 10:00:00Z"; }, "malformed_detail_request"},
        {"lower-case z", [](auto& r) { r.requested_at = "2024-01-05T10:00:00z"; }, "malformed_detail_request"},
        {"hour 24", [](auto& r) { r.requested_at = "2024-01-05T24:00:00Z"; }, "malformed_detail_request"},
        {"other schema", [](auto& r) { r.schema = "tavrix.agent_detail_read_model.v2"; }, "malformed_detail_request"},
        {"other operation", [](auto& r) { r.operation = "agent.list"; }, "malformed_detail_request"},
        {"other class", [](auto& r) { r.execution_class = "explicit_user_decision"; }, "malformed_detail_request"},
        {"upper-case digest",
         [](auto& r) {
             for (auto& c : r.expected_summary_digest)
                 c = static_cast<char>(std::toupper(c));
         },
         "stale_summary"},
        {"strict second", [](auto&) {}, "unknown_selected_agent"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto request = detailRequest();
        row.edit(request);
        if (!row.reason) {
            EXPECT_THROW_CASE((void)runtime().agentDetail(request), Failure::invalidRequest);
        } else {
            EXPECT_EQ(reasonOf(runtime().agentDetail(request)), row.reason);
        }
    }
    EXPECT_TRUE(NativeAgentSkillRuntime::isStrictUTCSecond("2024-02-29T23:59:59Z"));
    EXPECT_FALSE(NativeAgentSkillRuntime::isStrictUTCSecond("2023-02-29T23:59:59Z"));
    EXPECT_FALSE(NativeAgentSkillRuntime::isStrictUTCSecond("2024-01-05T10:00:00Z\n"));
}

// A wrong summary digest is "stale_summary" before anything is read, even where the read would
// fail; a right one with no data root is "unknown_selected_agent", and nothing is created.
TEST_F(DetailTest, StaleSummaryComesBeforeAnyRead) {
    fs::create_directories(root().parent_path());
    fs::create_symlink(sandbox.work(), root()); // a root the read-only read refuses
    auto stale = detailRequest("agent.unknown");
    stale.expected_summary_digest = summaryDigest("agent.alpha");
    EXPECT_EQ(reasonOf(runtime().agentDetail(stale)), "stale_summary");
    EXPECT_THROW_CASE((void)runtime().agentDetail(detailRequest()), Failure::unsafeFilesystem);
    fs::remove(root());
    EXPECT_EQ(reasonOf(runtime().agentDetail(detailRequest())), "unknown_selected_agent");
    EXPECT_FALSE(fs::exists(root()));
}

// A stored agent, retired or not, is viewed: its subject, health, the fixed relations and a view
// receipt whose digests are those of the request, the three records and its own other fields.
TEST_F(DetailTest, StoredAgentIsViewedWithADigestBoundReceipt) {
    storeAgent("agent.alpha", "retired");
    const auto request = detailRequest();
    EXPECT_EQ(request.expected_summary_digest, kAlphaSummaryDigest);
    const auto outcome = runtime().agentDetail(request);
    ASSERT_EQ(statusOf(outcome), "detail_viewed");
    const auto& viewed = std::get<NativeAgentDetailViewedOutcome>(outcome);
    EXPECT_EQ(viewed.schema, "tavrix.agent_detail_read_model.v1");
    EXPECT_EQ(viewed.operation, "agent.detail");
    EXPECT_EQ(viewed.selected_stable_id, "agent.alpha");
    EXPECT_EQ(viewed.correlation_id, "corr.detail");
    EXPECT_EQ(viewed.state_before, "summary");
    EXPECT_EQ(viewed.state_after, "detail_viewed");
    EXPECT_EQ(viewed.subject, (NativeAgentDetailSubject{"agent.alpha", "agent"}));
    EXPECT_EQ(viewed.health, (NativeAgentDetailHealth{"ready", "tavrix.agent_monitor", "2024-01-05T10:00:00Z"}));
    EXPECT_EQ(nlohmann::json(viewed.relationships),
              nlohmann::json::parse(R"({"relationship_state":"fixed_local_projection",
                  "fixed":[{"relation":"managed_in","target_handle":"tavrix.local.overlay"},
                           {"relation":"observed_by","target_handle":"tavrix.agent_monitor"}],
                  "not_bound":["skill","tool","mcp","sdk","peer"]})"));

    const auto& receipt = viewed.view_receipt;
    const auto digestOf = [](const nlohmann::json& value) { return sha256Hex(PlatformJSON::compactSorted(value)); };
    EXPECT_EQ(receipt.request_digest, digestOf(nlohmann::json(request)));
    EXPECT_EQ(receipt.receipt_id, "view." + receipt.request_digest.substr(0, 48));
    EXPECT_EQ(receipt.receipt_id.size(), 53u);
    EXPECT_EQ(receipt.summary_digest, kAlphaSummaryDigest);
    EXPECT_EQ(receipt.subject_digest, digestOf(nlohmann::json(viewed.subject)));
    EXPECT_EQ(receipt.health_digest, digestOf(nlohmann::json(viewed.health)));
    EXPECT_EQ(receipt.relationship_digest, digestOf(nlohmann::json(viewed.relationships)));
    EXPECT_EQ(receipt.event, "agent.detail_viewed");
    EXPECT_EQ(receipt.viewed_at, "2024-01-05T10:00:00Z");
    EXPECT_TRUE(receipt.ephemeral);
    nlohmann::json unsignedReceipt = receipt;
    unsignedReceipt.erase("view_receipt_digest");
    EXPECT_EQ(unsignedReceipt.size(), 16u);
    EXPECT_EQ(receipt.view_receipt_digest, digestOf(unsignedReceipt));

    // Equal requests over an unchanged state and monitor give equal outcomes.
    EXPECT_EQ(runtime().agentDetail(request), outcome);
    EXPECT_EQ(std::distance(fs::directory_iterator(root()), fs::directory_iterator()), 1); // the state file only
}

// The detail health is "degraded" when the agent's report says so and "ready" otherwise, no
// report included; a monitor that is a folder is thrown even though the agent exists.
TEST_F(DetailTest, HealthFromTheMonitorReport) {
    storeAgent("agent.alpha", "paused");
    const auto lines = [](const char* event, int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += std::string(R"({"agent_id":"agent.alpha","event":")") + event + "\"}\n";
        return text;
    };
    struct Row {
        const char* label;
        std::string monitor;
        const char* health;
    };
    const Row rows[] = {
        {"degraded", lines("dispatched", 5) + lines("failed", 2), "degraded"},
        {"unobserved", lines("failed", 2), "ready"},
        {"adaptive", lines("dispatched", 2), "ready"},
        {"healthy", lines("dispatched", 5) + lines("succeeded", 5), "ready"},
        {"another agent's",
         R"({"agent_id":"agent.beta","event":"failed"})"
         "\n"
         R"({"agent_id":"agent.beta","event":"dispatched"})"
         "\n",
         "ready"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        test::writeFile(monitor(), row.monitor);
        const auto outcome = runtime().agentDetail(detailRequest());
        EXPECT_EQ(std::get<NativeAgentDetailViewedOutcome>(outcome).health.status, row.health);
    }
    fs::remove(monitor());
    EXPECT_EQ(std::get<NativeAgentDetailViewedOutcome>(runtime().agentDetail(detailRequest())).health.status, "ready");
    fs::create_directory(monitor());
    EXPECT_THROW_CASE((void)runtime().agentDetail(detailRequest()), Failure::unsafeFilesystem);
}

// Outcomes encode as their payload and decode by "status"; another status is invalidRequest; the
// no-effect block is written as ten false keys and read as all false whatever it holds.
TEST_F(DetailTest, OutcomeJSON) {
    storeAgent("agent.alpha", "active");
    const auto viewed = runtime().agentDetail(detailRequest());
    const nlohmann::json encoded = NativeAgentDetailOutcomeJSON::encode(viewed);
    EXPECT_EQ(encoded.at("status"), "detail_viewed");
    EXPECT_EQ(NativeAgentDetailOutcomeJSON::decode(encoded), viewed);

    auto stale = detailRequest();
    stale.expected_summary_digest = std::string(64, '0');
    const auto unavailable = runtime().agentDetail(stale);
    nlohmann::json written = NativeAgentDetailOutcomeJSON::encode(unavailable);
    EXPECT_EQ(written, nlohmann::json::parse(R"({"schema":"tavrix.agent_detail_read_model.v1",
        "operation":"agent.detail","status":"detail_unavailable","selected_stable_id":"agent.alpha",
        "correlation_id":"corr.detail","state_before":"summary","state_after":"detail_unavailable",
        "reason":"stale_summary","no_effect":{"persistent_state_written":false,"receipt_ledger_written":false,
        "network_called":false,"credential_accessed":false,"provider_called":false,"process_started":false,
        "native_slot_written":false,"upstream_mutated":false,"legacy_sidecar_fallback_used":false,
        "sidecar_removable":false}})"));
    written["no_effect"] = {{"network_called", true}, {"other", 1}};
    EXPECT_EQ(NativeAgentDetailOutcomeJSON::decode(written), unavailable);
    EXPECT_EQ(NativeAgentDetailOutcomeJSON::encode(NativeAgentDetailOutcomeJSON::decode(written))["no_effect"],
              encoded["view_receipt"]["no_effect"]);

    written["status"] = "x";
    EXPECT_THROW_CASE((void)NativeAgentDetailOutcomeJSON::decode(written), Failure::invalidRequest);
    written["status"] = "detail_viewed"; // then read as a viewed outcome, which it lacks the keys of
    EXPECT_THROW((void)NativeAgentDetailOutcomeJSON::decode(written), Error<JSONDecodingError>);
    nlohmann::json request = detailRequest();
    request.erase("requested_at");
    EXPECT_THROW((void)request.get<NativeAgentDetailRequest>(), Error<JSONDecodingError>);
}

} // namespace
} // namespace tavrix::NativeAgentDetailTests
