#include "support/SessionBridgeRepository.hpp"

#include "foundation/Sha256.hpp"
#include "json/NativeHandoffJSON.hpp"
#include "support/TestSandbox.hpp"

#include <sys/stat.h>

namespace tavrix::test {

namespace fs = std::filesystem;

SessionBridgeRepository::SessionBridgeRepository(fs::path root) : root_(std::move(root)) {
    makeDirectory(root_);
    makeDirectory(root_ / "runs");
    makeDirectory(root_ / "runs" / "host-receipts");
    makeDirectory(receipts());
    writeContracts(defaultWorkContract(), defaultHostIntegration());
}

fs::path SessionBridgeRepository::receipts() const { return NativeSessionObservation::receiptDirectory(root_); }

nlohmann::json SessionBridgeRepository::defaultWorkContract() {
    return {{"schema", "tavrix.work_contract.v1"},
            {"authority", "existing_scope_grants_only"},
            {"instruction_is_grant", false},
            {"axiom", "Keep presuppositions."},
            {"conditions", {"tests pass", "recheck before acting"}}};
}

nlohmann::json SessionBridgeRepository::defaultHostIntegration() {
    const auto host = [](const char* event) { return nlohmann::json{{"hook_event", event}, {"delivery", "context"}}; };
    return {{"authority", "existing_scope_grants_only"},
            {"hosts",
             {{"codex", host("UserPromptSubmit")}, {"claude", host("UserPromptSubmit")}, {"gemini", host("BeforeAgent")}}}};
}

std::string SessionBridgeRepository::contractText(std::string_view name, const nlohmann::json& body) {
    return "# Contract\n\nText before the block.\n\n```" + std::string(name) + "\n" + body.dump(2) +
           "\n```\n\nText after the block.\n";
}

void SessionBridgeRepository::writeContracts(const nlohmann::json& work, const nlohmann::json& hostIntegration,
                                             const fs::path& folder) {
    const fs::path target = folder.empty() ? root_ : folder;
    writeFile(target / "AGENTS.md", contractText("tavrix-host-integration", hostIntegration));
    writeFile(target / "SYSTEM_CONTRACT.md", contractText("tavrix-work-contract", work));
    contractSHA256_ =
        sha256Hex(ByteView(NativeHandoffJSON::canonical({{"work", work}, {"host_integration", hostIntegration}})));
}

nlohmann::json SessionBridgeRepository::observation(std::string_view host, std::string_view event,
                                                    std::string_view session, double observedAt) const {
    return {{"schema", "tavrix.bridge_observation.v1"},
            {"host", host},
            {"event", event},
            {"session_sha256", session},
            {"cwd_sha256", cwdSHA256},
            {"observed_at", observedAt},
            {"auth_status", "unverified"},
            {"source_claim_untrusted", true}};
}

std::string SessionBridgeRepository::writeObservation(std::string_view selector, const nlohmann::json& record) {
    return writeObservationBytes(selector, record.dump());
}

std::string SessionBridgeRepository::writeObservationBytes(std::string_view selector, std::string_view bytes) {
    const std::string name = "event-" + std::string(selector) + ".json";
    writeFile(receipts() / name, bytes);
    return name;
}

NativeSessionObservation::Inspection SessionBridgeRepository::observe(std::string_view selector, std::string_view host,
                                                                      std::string_view event,
                                                                      std::string_view session) {
    const std::string name = writeObservation(selector, observation(host, event, session));
    return NativeSessionObservation::inspect(receipts(), name, host, session, cwdSHA256, now);
}

NativeSessionObservation::Inspection SessionBridgeRepository::source(std::string_view host) {
    return observe(std::string(24, 'a'), host, host == "gemini" ? "AfterAgent" : "Stop", sourceSessionSHA256);
}

NativeSessionObservation::Inspection SessionBridgeRepository::target(std::string_view host) {
    return observe(std::string(24, 'b'), host, host == "gemini" ? "BeforeAgent" : "UserPromptSubmit",
                   targetSessionSHA256);
}

std::string SessionBridgeRepository::writeEvidence(const std::string& relativePath, std::string_view bytes) {
    writeFile(root_ / relativePath, bytes);
    return sha256Hex(bytes);
}

nlohmann::json SessionBridgeRepository::snapshot(std::string_view runID, const nlohmann::json& projectID,
                                                 std::string_view contractSHA256, const nlohmann::json& tasks) {
    return seal({{"schema", "tavrix.task_execution_snapshot.v1"},
                 {"run_id", runID},
                 {"project_id", projectID},
                 {"contract_sha256", contractSHA256},
                 {"plan_sha256", std::string(64, '1')},
                 {"source_snapshot_sha256", std::string(64, '2')},
                 {"observed_at", "2025-12-15T22:00:00+00:00"},
                 {"tasks", tasks},
                 {"freshness", "snapshot_only_recheck_before_action"},
                 {"snapshot_sha256", std::string(64, '0')},
                 {"source_claim_untrusted", true},
                 {"host_received", false},
                 {"provider_effect_verified", false},
                 {"effect_verified", false},
                 {"instruction_is_grant", false},
                 {"auto_resume_allowed", false}});
}

nlohmann::json SessionBridgeRepository::seal(nlohmann::json snapshot) {
    nlohmann::json unsealed = snapshot;
    unsealed.erase("snapshot_sha256");
    snapshot["snapshot_sha256"] = sha256Hex(ByteView(NativeHandoffJSON::canonical(unsealed)));
    return snapshot;
}

nlohmann::json SessionBridgeRepository::pendingTask() {
    return {{"state", "pending"},
            {"attempt_sha256", nullptr},
            {"receipt_sha256", nullptr},
            {"reported_status", nullptr},
            {"reported_exit_code", nullptr}};
}

nlohmann::json SessionBridgeRepository::finishedTask(std::string_view attempt, std::int64_t exitCode) {
    return {{"state", "reported_finished"},
            {"attempt_sha256", attempt},
            {"receipt_sha256", std::string(64, 'e')},
            {"reported_status", "pass"},
            {"reported_exit_code", exitCode}};
}

nlohmann::json SessionBridgeRepository::packetV1(const std::map<std::string, std::string>& evidence,
                                                 std::string_view sourceHost) const {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& [path, sha256] : evidence) {
        entries.push_back({{"path", path}, {"sha256", sha256}});
    }
    return {{"schema", "tavrix.task_handoff.v1"},
            {"contract_sha256", contractSHA256_},
            {"authority", "existing_scope_grants_only"},
            {"source_host", sourceHost},
            {"task_id", "task-1"},
            {"goal", "Finish the parser"},
            {"scope", {"src/parser"}},
            {"constraints", {"keep the API"}},
            {"completed", {"tokenizer"}},
            {"pending", {"error recovery"}},
            {"next_action", "write the recovery tests"},
            {"evidence", std::move(entries)}};
}

nlohmann::json SessionBridgeRepository::packetV2(const std::map<std::string, std::string>& evidence,
                                                 std::string_view sourceHost) const {
    nlohmann::json packet = packetV1(evidence, sourceHost);
    packet["schema"] = "tavrix.task_handoff.v2";
    packet["project_id"] = "project-1";
    packet["execution_state"] =
        snapshot("task-1", "project-1", contractSHA256_, {{"step-1", pendingTask()}});
    return packet;
}

void SessionBridgeRepository::writePacket(const std::string& relativePath, const nlohmann::json& packet) {
    writeFile(root_ / relativePath, packet.dump());
}

} // namespace tavrix::test
