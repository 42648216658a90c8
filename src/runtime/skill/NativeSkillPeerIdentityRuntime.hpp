#pragma once
// Peer identity of one selected skill file: is each peer path the very same file on disk (same
// device and inode), a separate file with the same bytes, or a different file? Only the named
// files are read; nothing is written, nothing is loaded into a host and no folder is listed. The
// receipt says what it does not prove in fixed fields.
//
// Each file is looked at (fstatat without following a final link), read in full through SHA-256,
// looked at and read again; it counts as present only when both looks agree on device, inode,
// size and modification time (microseconds), the second look still finds a regular file and both
// digests are equal. Reads stream 64 KiB pieces and never hold a whole file. Nothing is thrown:
// every problem becomes an unavailable observation inside the receipt. Safe from any thread.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace tavrix::NativeSkillPeerIdentityRuntime {

inline constexpr std::string_view schema = "tavrix.skill_peer_identity.v1";
inline constexpr std::string_view claimBoundary =
    "Selected-file physical identity only; no host loading, routing, deployment, or product acceptance is proven.";

// The receipt: "schema", "status", "skill", "peers", "peer_coverage", "host_loaded",
// "host_skill_slot_written", "vault_scanned" and "claim_boundary". `afterFirstRead`, when given,
// runs once between the first and the second read of the selected file (never for a peer).
[[nodiscard]] nlohmann::json audit(const std::filesystem::path& source, const std::vector<std::filesystem::path>& peers,
                                   const std::function<void()>& afterFirstRead = {});

} // namespace tavrix::NativeSkillPeerIdentityRuntime
