/*
 * Sets up a repository folder with contracts and receipts, and builds the JSON records that pass a
 * task from one host session to another. Writing the contracts fixes the contract digest that
 * later packets quote. A handoff is evidence files plus a packet naming their digests; preview()
 * adds a source and a target observation and has the handoff prepared from all of them. The broker
 * records form a chain: a claim carries its offer's digest, and a replacement embeds the original
 * offer, the claim and the new offer. A record changed after its digest was taken no longer fits
 * those that quote it.
 */
#include "support/SessionBridgeRepository.hpp"

#include "runtime/bridge/NativeBrokerRecordIndex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/json/NativeBrokerJSON.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "support/TestSandbox.hpp"

#include <cstdio>
#include <sys/stat.h>

namespace tavrix::test {

namespace fs = std::filesystem;

// The contracts are written last, once the root exists; this also sets contractSHA256_, so packets
// can be built straight after construction.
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

// The event names agree with those target() reports: "BeforeAgent" for gemini, "UserPromptSubmit"
// for the other two.
nlohmann::json SessionBridgeRepository::defaultHostIntegration() {
    const auto host = [](const char* event) { return nlohmann::json{{"hook_event", event}, {"delivery", "context"}}; };
    return {
        {"authority", "existing_scope_grants_only"},
        {"hosts",
         {{"codex", host("UserPromptSubmit")}, {"claude", host("UserPromptSubmit")}, {"gemini", host("BeforeAgent")}}}};
}

// The JSON sits in a fenced block whose info string is `name`, with prose on both sides, so a
// reader has to find the block and cannot parse the whole file.
std::string SessionBridgeRepository::contractText(std::string_view name, const nlohmann::json& body) {
    return "# Contract\n\nText before the block.\n\n```" + std::string(name) + "\n" + body.dump(2) +
           "\n```\n\nText after the block.\n";
}

// Writing to another folder also replaces contractSHA256_, so packets built afterwards quote the
// contracts written last, wherever they went.
void SessionBridgeRepository::writeContracts(const nlohmann::json& work, const nlohmann::json& hostIntegration,
                                             const fs::path& folder) {
    const fs::path target = folder.empty() ? root_ : folder;
    writeFile(target / "AGENTS.md", contractText("tavrix-host-integration", hostIntegration));
    writeFile(target / "SYSTEM_CONTRACT.md", contractText("tavrix-work-contract", work));
    // The digest covers the canonical form of both documents together, not the Markdown, so prose
    // and indentation around the JSON do not affect it.
    contractSHA256_ =
        sha256Hex(ByteView(NativeHandoffJSON::canonical({{"work", work}, {"host_integration", hostIntegration}})));
}

// Only builds the record. The working-folder digest is the same one observe() passes to the
// inspection, so the two agree unless a test edits the record.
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

// The bytes are stored unchanged, which lets a test leave malformed or oddly formatted JSON as a
// receipt. The name depends on the selector alone, so using a selector twice means the same file.
std::string SessionBridgeRepository::writeObservationBytes(std::string_view selector, std::string_view bytes) {
    const std::string name = "event-" + std::string(selector) + ".json";
    writeFile(receipts() / name, bytes);
    return name;
}

// Host and session go both into the record and into the inspection as the expected values, so they
// match. The event is only in the record; the inspection has to read it from there.
NativeSessionObservation::Inspection SessionBridgeRepository::observe(std::string_view selector, std::string_view host,
                                                                      std::string_view event,
                                                                      std::string_view session) {
    const std::string name = writeObservation(selector, observation(host, event, session));
    return NativeSessionObservation::inspect(receipts(), name, host, session, cwdSHA256, now);
}

// A source has finished its turn, hence "AfterAgent" or "Stop". Its selector of 24 "a" keeps its
// receipt apart from the target's, which uses 24 "b".
NativeSessionObservation::Inspection SessionBridgeRepository::source(std::string_view host) {
    return observe(std::string(24, 'a'), host, host == "gemini" ? "AfterAgent" : "Stop", sourceSessionSHA256);
}

NativeSessionObservation::Inspection SessionBridgeRepository::target(std::string_view host) {
    return observe(std::string(24, 'b'), host, host == "gemini" ? "BeforeAgent" : "UserPromptSubmit",
                   targetSessionSHA256);
}

// The digest is taken from the bytes passed in, ready to go into a packet's evidence map under the
// same relative path.
std::string SessionBridgeRepository::writeEvidence(const std::string& relativePath, std::string_view bytes) {
    writeFile(root_ / relativePath, bytes);
    return sha256Hex(bytes);
}

// projectID is JSON rather than text, so a test can also pass null. The snapshot_sha256 set here
// has no influence on the result, because seal() removes it before hashing and then writes the
// computed digest.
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

// A digest cannot cover itself, so the field is erased from a copy before hashing. A snapshot may
// therefore be sealed again after a test edits it, whether or not it already has a digest.
nlohmann::json SessionBridgeRepository::seal(nlohmann::json snapshot) {
    nlohmann::json unsealed = snapshot;
    unsealed.erase("snapshot_sha256");
    snapshot["snapshot_sha256"] = sha256Hex(ByteView(NativeHandoffJSON::canonical(unsealed)));
    return snapshot;
}

// The fields a pending task has no value for are present as null, not left out.
nlohmann::json SessionBridgeRepository::pendingTask() {
    return {{"state", "pending"},
            {"attempt_sha256", nullptr},
            {"receipt_sha256", nullptr},
            {"reported_status", nullptr},
            {"reported_exit_code", nullptr}};
}

// The status is "pass" whatever exitCode says, so the two can be set against each other: exit code
// 3 still comes with "pass".
nlohmann::json SessionBridgeRepository::finishedTask(std::string_view attempt, std::int64_t exitCode) {
    return {{"state", "reported_finished"},
            {"attempt_sha256", attempt},
            {"receipt_sha256", std::string(64, 'e')},
            {"reported_status", "pass"},
            {"reported_exit_code", exitCode}};
}

nlohmann::json SessionBridgeRepository::packetV1(const std::map<std::string, std::string>& evidence,
                                                 std::string_view sourceHost) const {
    // Starting from an explicit array keeps "evidence" an empty list when the map is empty; a
    // default-constructed value would stay null. The map is ordered, so entries come out sorted by
    // path.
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

// Extends the first version's packet, so both share the task fields. The snapshot repeats the
// packet's own values: its run id equals the task id "task-1", and project id and contract digest
// are the same. A test that changes one side creates a mismatch, and a change inside the snapshot
// also needs a new seal().
nlohmann::json SessionBridgeRepository::packetV2(const std::map<std::string, std::string>& evidence,
                                                 std::string_view sourceHost) const {
    nlohmann::json packet = packetV1(evidence, sourceHost);
    packet["schema"] = "tavrix.task_handoff.v2";
    packet["project_id"] = "project-1";
    packet["execution_state"] = snapshot("task-1", "project-1", contractSHA256_, {{"step-1", pendingTask()}});
    return packet;
}

void SessionBridgeRepository::writePacket(const std::string& relativePath, const nlohmann::json& packet) {
    writeFile(root_ / relativePath, packet.dump());
}

// Evidence is written first, since the packet quotes the digests those writes return.
void SessionBridgeRepository::writeHandoff() {
    std::map<std::string, std::string> evidence;
    evidence["evidence/log.txt"] = writeEvidence("evidence/log.txt", "build passed\n");
    evidence["evidence/notes/plan.md"] = writeEvidence("evidence/notes/plan.md", "# plan\n");
    writePacket(std::string(packetPath), packetV2(evidence));
}

// Both evidence paths must match the ones writeHandoff() stores. The observations are inspected at
// `now`, while `at` is the time given to prepare(), so a test can move the preparation without
// moving the inspections.
NativeTaskHandoff::Preview SessionBridgeRepository::preview(double at) {
    writeHandoff();
    const auto sourceInspection = source();
    const auto targetInspection = target();
    return NativeTaskHandoff::prepare(root_, std::string(packetPath), {"evidence/log.txt", "evidence/notes/plan.md"},
                                      sourceInspection, targetInspection, at);
}

// The digests use a different repeated digit per field, so a mix-up between two of them shows in a
// comparison. Only the task id's digest is computed from a text.
nlohmann::json SessionBridgeRepository::offer(double offeredAt) {
    return {{"schema", "tavrix.bridge_offer.v1"},
            {"status", "offered_local"},
            {"handoff_ref", "runs/handoff.json"},
            {"handoff_sha256", std::string(64, '1')},
            {"contract_sha256", std::string(64, '2')},
            {"task_id_sha256", sha256Hex(std::string_view("task-1"))},
            {"source_host", "codex"},
            {"source_session_sha256", std::string(64, '3')},
            {"target_host", "claude"},
            {"target_session_sha256", std::string(64, '4')},
            {"cwd_sha256", std::string(64, '5')},
            {"offered_at", offeredAt},
            {"auth_status", "unverified"},
            {"host_received", false},
            {"provider_effect_proven", false}};
}

// Takes over whatever identifies the handoff and its two sessions from the preview; status, time
// and the unverified flags stay as offer() sets them. The preview holds the task id in plain text,
// the record only its digest.
nlohmann::json SessionBridgeRepository::offerFor(const NativeTaskHandoff::Preview& preview, double offeredAt) {
    nlohmann::json record = offer(offeredAt);
    record["handoff_ref"] = preview.handoffRelativePath;
    record["handoff_sha256"] = preview.handoffSHA256;
    record["contract_sha256"] = preview.contractSHA256;
    record["task_id_sha256"] = sha256Hex(preview.taskID);
    record["source_host"] = preview.sourceHost;
    record["source_session_sha256"] = preview.sourceSessionSHA256;
    record["target_host"] = preview.targetHost;
    record["target_session_sha256"] = preview.targetSessionSHA256;
    record["cwd_sha256"] = preview.cwdSHA256;
    return record;
}

// Parsing and writing the record in the broker's canonical form makes the digest independent of
// the key order and spacing of the dump. Snapshots are hashed through the handoff form instead, in
// seal().
std::string SessionBridgeRepository::recordSHA256(const nlohmann::json& record) {
    return sha256Hex(ByteView(NativeBrokerJSON::canonical(NativeBrokerJSON::parse(toBytes(record.dump())))));
}

// The key comes from host, session and offer digest, not from the time: claims at 10 and at 20 on
// one offer share a key and hence a file name. The offer must contain both target fields, and any
// later edit to it leaves the claim pointing at the old digest.
nlohmann::json SessionBridgeRepository::claim(const nlohmann::json& offer, double claimedAt) {
    const std::string offerSHA256 = recordSHA256(offer);
    const std::string host = offer["target_host"];
    const std::string session = offer["target_session_sha256"];
    return {{"schema", "tavrix.bridge_render_claim.v1"},
            {"status", "render_reserved_local"},
            {"offer_sha256", offerSHA256},
            {"idempotency_key", NativeBrokerRecordIndex::claimKey(host, session, offerSHA256)},
            {"target_host", host},
            {"target_session_sha256", session},
            {"claimed_at", claimedAt},
            {"auth_status", "unverified"},
            {"host_received", false},
            {"provider_effect_proven", false},
            {"delivery_unconfirmed", true}};
}

nlohmann::json SessionBridgeRepository::replacement(const nlohmann::json& original, const nlohmann::json& claim,
                                                    const nlohmann::json& replacementOffer, std::string_view root,
                                                    std::string_view receiptDirectory) {
    nlohmann::json plan = {{"schema", "tavrix.delivery_replacement_plan.v1"},
                           {"intent", "replace_delivery_unconfirmed"},
                           {"root", root},
                           {"receipt_dir", receiptDirectory},
                           {"snapshot_sha256", std::string(64, '6')},
                           {"original_offer", original},
                           {"original_claim", claim},
                           {"replacement_offer", replacementOffer},
                           {"approval_kind", "explicit_local_caller_confirmation"},
                           {"host_received", false},
                           {"provider_effect_proven", false},
                           {"human_identity_verified", false},
                           {"quiescence_verified", false},
                           {"instruction_is_grant", false}};
    // Hashed while the plan has no digest field yet, then added to it. A test that edits the plan
    // must remove the field, hash again and update approved_plan_sha256 as well.
    plan["plan_sha256"] = recordSHA256(plan);
    return {{"schema", "tavrix.bridge_replacement.v1"},
            {"status", "replacement_offered_local"},
            {"plan", plan},
            {"approved_plan_sha256", plan["plan_sha256"]},
            {"acknowledge_duplicate_delivery_risk", true},
            {"quiescent_delivery_confirmed", true},
            {"host_received", false},
            {"provider_effect_proven", false},
            {"instruction_is_grant", false}};
}

// The selector matters for offers and observations only. A claim is named after its own key and a
// replacement after the original claim's key, so two replacements of one claim get the same name.
// Without a selector, two offers also share one name, made with 24 zeros.
std::string SessionBridgeRepository::recordName(const nlohmann::json& record, std::string_view selector) {
    const std::string schema = record["schema"];
    const std::string stem = selector.empty() ? std::string(24, '0') : std::string(selector);
    if (schema == "tavrix.bridge_offer.v1") return "offer-" + stem + ".json";
    if (schema == "tavrix.bridge_render_claim.v1")
        return "claim-" + record["idempotency_key"].get<std::string>() + ".json";
    if (schema == "tavrix.bridge_replacement.v1") {
        return "replacement-" + record["plan"]["original_claim"]["idempotency_key"].get<std::string>() + ".json";
    }
    // Every other schema is filed as an observation.
    return "event-" + stem + ".json";
}

// Pads to 24 lowercase hex digits: 26 becomes 22 zeros followed by "1a". The buffer has room for
// these and the closing NUL.
std::string SessionBridgeRepository::selector(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "%024x", i);
    return text;
}

// Writes the plain dump, not the canonical form; recordSHA256() gives the same digest for either.
std::string SessionBridgeRepository::writeRecord(const nlohmann::json& record, std::string_view selector) {
    const std::string name = recordName(record, selector);
    writeFile(receipts() / name, record.dump());
    return name;
}

} // namespace tavrix::test
