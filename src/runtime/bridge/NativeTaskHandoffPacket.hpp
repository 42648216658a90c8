#pragma once
// The three documents a task handoff is checked against, all written outside this program:
//
// - "AGENTS.md" holds one fenced block "tavrix-host-integration": a JSON object with "authority"
//   "existing_scope_grants_only" and "hosts", an object keyed by host whose entries carry the
//   host's "hook_event" ("BeforeAgent" for gemini, "UserPromptSubmit" for the others).
// - "SYSTEM_CONTRACT.md" holds one fenced block "tavrix-work-contract": a JSON object with
//   "schema" "tavrix.work_contract.v1", "authority" "existing_scope_grants_only" and
//   "instruction_is_grant" false.
//   Other keys of both blocks are allowed; the contract digest is the SHA-256 of the canonical
//   {"work": <work block>, "host_integration": <host block>}.
// - A handoff packet, "tavrix.task_handoff.v1" or ".v2", bound to the contract by that digest.
//
// A fenced block is a line holding exactly three backticks and the name, the body, and a line of
// three backticks; it must occur exactly once in its file. Bodies and packets are read with
// NativeHandoffJSON::object (one object, no duplicate keys, integers only), whose errors pass
// through. Refusals are NativeTaskHandoff::Failure cases.

#include "runtime/bridge/NativeTaskHandoff.hpp"
#include "runtime/foundation/Bytes.hpp"

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::NativeTaskHandoffPacket {

inline constexpr std::string_view hostIntegrationFile = "AGENTS.md";
inline constexpr std::string_view workContractFile = "SYSTEM_CONTRACT.md";
inline constexpr std::string_view hostIntegrationBlock = "tavrix-host-integration";
inline constexpr std::string_view workContractBlock = "tavrix-work-contract";

// The body of the one block `name` in a contract file, parsed (invalidContract when the text is
// not UTF-8 or holds the block not exactly once).
[[nodiscard]] nlohmann::json block(ByteView text, std::string_view name);
// invalidContract unless the work-contract block meets its rules.
void checkWorkContract(const nlohmann::json& work);
// invalidContract unless the host-integration block has a valid entry for `host`.
void checkHostIntegration(const nlohmann::json& hostIntegration, std::string_view host);
// Lower-case hex SHA-256 of the canonical {"work", "host_integration"} object.
[[nodiscard]] std::string contractDigest(const nlohmann::json& work, const nlohmann::json& hostIntegration);

// What a packet says, once its checks pass.
struct Packet {
    int version = 1;
    std::string taskID;
    std::string goal;
    std::string nextAction;
    std::vector<std::string> scope;
    std::vector<std::string> constraints;
    std::vector<std::string> completed;
    std::vector<std::string> pending;
    // From a version-2 packet's execution snapshot.
    std::map<std::string, std::string> taskStates;
};

// The packet's own checks in their order, up to but not including "evidence" (invalidPacket; a
// version-2 packet's snapshot refusal passes through as NativeTaskExecutionSnapshotError).
[[nodiscard]] Packet check(const nlohmann::json& packet, std::string_view contractSHA256, std::string_view sourceHost);

struct EvidenceEntry {
    std::string path;
    std::string sha256;
};

// The packet's "evidence" entries in order: 1 to 16 objects (invalidPacket) whose "path" texts are
// exactly the selected paths (bindingMismatch), each with a "sha256" digest (invalidPacket) and a
// valid relative path (ChosenFolder's unsafePath).
[[nodiscard]] std::vector<EvidenceEntry> evidence(const nlohmann::json& packet,
                                                  const std::vector<std::string>& selectedPaths);

} // namespace tavrix::NativeTaskHandoffPacket
