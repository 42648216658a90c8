#pragma once
// The identity port: the identity of one file (its absolute path, the path with every link
// resolved, device and inode numbers and the SHA-256 of its bytes), and the comparison of two
// files by that identity. The one port that touches the file system: it reads metadata and,
// for a regular file of at most 2 MiB, its bytes, once, through a read-only non-blocking open
// whose file must be the one examined (same device and inode; a swapped name is "unavailable").
// It never writes and never throws: every outcome is a receipt whose "status" says what
// happened.
//
// Observation receipt, 10 keys: "schema" "tavrix.identity_port.v1", "status" ("observed",
// "absolute_path_required", "unavailable", "broken_link", "not_regular_file",
// "size_limit_exceeded"), "selected_path" (the path with "." and ".." resolved lexically),
// "realpath", "sha256" (only when observed), "device" and "inode" (when observed or over the
// size limit), null otherwise; "symlink_observed", "read_only" true, "link_replaced" false.
// Comparison receipt, 7 keys: "schema" "tavrix.identity_peer_comparison.v1", "source",
// "peer" (both observation receipts), "relation" ("unverified", "different_bytes",
// "same_bytes_separate_file", "same_file"), "read_only" true, "link_replaced" false,
// "runtime_execution" "not_run".
// Safe on any thread; the answer depends on the file system at the moment of the call.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrix::NativeIdentityPortRuntime {

// The largest file whose bytes are read.
inline constexpr std::uint64_t maximumReadBytes = 2'097'152;

[[nodiscard]] nlohmann::json observe(std::string_view path);
[[nodiscard]] nlohmann::json compare(std::string_view sourcePath, std::string_view peerPath);

} // namespace tavrix::NativeIdentityPortRuntime
