#pragma once
// A repository as the session bridge finds it, built in a test's scratch folder:
//   <root>/AGENTS.md, <root>/SYSTEM_CONTRACT.md      contract files with one fenced block each
//   <root>/runs/host-receipts/session-bridge/        observation records (folder 0700)
//   <root>/handoff/*.json, <root>/evidence/*          handoff packets and evidence files
// with helpers that write valid observations, sealed execution snapshots and v1/v2 packets bound
// to the contract, so a test changes only what it is about.

#include "runtime/bridge/NativeSessionObservation.hpp"
#include "runtime/bridge/NativeTaskHandoff.hpp"

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::test {

class SessionBridgeRepository {
  public:
    // Creates `root` (0700) with the receipt folder and the default contract files.
    explicit SessionBridgeRepository(std::filesystem::path root);

    // Seconds the observations are written at and inspected with.
    static constexpr double now = 1765836000.0;

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] std::filesystem::path receipts() const;

    // Hashes of the working folder and of the two sessions.
    std::string cwdSHA256 = std::string(64, 'c');
    std::string sourceSessionSHA256 = std::string(64, 'a');
    std::string targetSessionSHA256 = std::string(64, 'b');

    // The default blocks: the work contract ("schema", "authority", "instruction_is_grant",
    // "axiom", "conditions") and the host integration (codex, claude, gemini with their
    // "hook_event" and "delivery").
    [[nodiscard]] static nlohmann::json defaultWorkContract();
    [[nodiscard]] static nlohmann::json defaultHostIntegration();
    // A contract file: a heading, the fenced block `name` holding `body`, a closing paragraph.
    [[nodiscard]] static std::string contractText(std::string_view name, const nlohmann::json& body);
    // Writes AGENTS.md and SYSTEM_CONTRACT.md into `folder` (default: the repository root).
    void writeContracts(const nlohmann::json& work, const nlohmann::json& hostIntegration,
                        const std::filesystem::path& folder = {});
    // The digest of the blocks last written.
    [[nodiscard]] const std::string& contractSHA256() const { return contractSHA256_; }

    // A valid observation record of `host` for `session`, observed at `observedAt`.
    [[nodiscard]] nlohmann::json observation(std::string_view host, std::string_view event, std::string_view session,
                                             double observedAt = now) const;
    // Writes a record as "event-<selector>.json" (the JSON text, or raw bytes); returns the name.
    std::string writeObservation(std::string_view selector, const nlohmann::json& record);
    std::string writeObservationBytes(std::string_view selector, std::string_view bytes);
    // Writes a valid record and inspects it at `now`.
    [[nodiscard]] NativeSessionObservation::Inspection observe(std::string_view selector, std::string_view host,
                                                               std::string_view event, std::string_view session);
    // Inspections of a codex source and a claude target (or the hosts given).
    [[nodiscard]] NativeSessionObservation::Inspection source(std::string_view host = "codex");
    [[nodiscard]] NativeSessionObservation::Inspection target(std::string_view host = "claude");

    // Writes an evidence file; returns the SHA-256 of its bytes.
    std::string writeEvidence(const std::string& relativePath, std::string_view bytes);
    // A sealed execution snapshot for `runID` with the given sub-task entries.
    [[nodiscard]] static nlohmann::json snapshot(std::string_view runID, const nlohmann::json& projectID,
                                                 std::string_view contractSHA256, const nlohmann::json& tasks);
    // Sets "snapshot_sha256" to the digest of the rest.
    [[nodiscard]] static nlohmann::json seal(nlohmann::json snapshot);
    // Sub-task entries.
    [[nodiscard]] static nlohmann::json pendingTask();
    [[nodiscard]] static nlohmann::json finishedTask(std::string_view attempt, std::int64_t exitCode = 0);

    // A v1 packet from `sourceHost` bound to the current contract, naming `evidence` (path ->
    // the file's digest); a v2 packet adds a project and a sealed snapshot with one pending task.
    [[nodiscard]] nlohmann::json packetV1(const std::map<std::string, std::string>& evidence,
                                          std::string_view sourceHost = "codex") const;
    [[nodiscard]] nlohmann::json packetV2(const std::map<std::string, std::string>& evidence,
                                          std::string_view sourceHost = "codex") const;
    // Writes the packet's JSON text at `relativePath`.
    void writePacket(const std::string& relativePath, const nlohmann::json& packet);

    // The packet "handoff/task-1.json" (v2) with two evidence files, written, and the preview of
    // it between source() and target() at `at`.
    static constexpr std::string_view packetPath = "handoff/task-1.json";
    void writeHandoff();
    [[nodiscard]] NativeTaskHandoff::Preview preview(double at = now);

    // Broker records as this program writes them. An offer from codex session 64x"3" to claude
    // session 64x"4" in working folder 64x"5", for task "task-1" (the digest of its id), handoff
    // 64x"1" at "runs/handoff.json" and contract 64x"2".
    [[nodiscard]] static nlohmann::json offer(double offeredAt = 1000.0);
    // The offer a preview would be offered with at `offeredAt`.
    [[nodiscard]] static nlohmann::json offerFor(const NativeTaskHandoff::Preview& preview, double offeredAt);
    // A render claim of `offer` by its target at `claimedAt`.
    [[nodiscard]] static nlohmann::json claim(const nlohmann::json& offer, double claimedAt);
    // A replacement of `claim` on `original` by `replacementOffer`, its plan sealed.
    [[nodiscard]] static nlohmann::json replacement(const nlohmann::json& original, const nlohmann::json& claim,
                                                    const nlohmann::json& replacementOffer,
                                                    std::string_view root = "/a/b",
                                                    std::string_view receiptDirectory = "/a/b/runs");
    // The file name each record is read under (offers and observations take `selector`; a record of
    // no known kind is named as an observation).
    [[nodiscard]] static std::string recordName(const nlohmann::json& record, std::string_view selector = {});
    // 24 lower-case hex digits numbering record `i` ("%024x").
    [[nodiscard]] static std::string selector(int i);
    // Writes the record's JSON text into the receipt folder (0600); returns the name.
    std::string writeRecord(const nlohmann::json& record, std::string_view selector = {});
    // SHA-256 hex of a record's canonical broker bytes.
    [[nodiscard]] static std::string recordSHA256(const nlohmann::json& record);

  private:
    std::filesystem::path root_;
    std::string contractSHA256_;
};

} // namespace tavrix::test
