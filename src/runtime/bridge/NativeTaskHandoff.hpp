#pragma once
// The read-only, digest-bound preview of a task handoff that one host session left for another in
// the same working folder. prepare re-checks both sessions' observations, pins the contract files
// ("AGENTS.md", "SYSTEM_CONTRACT.md", 512 KiB each, in the contract root or else the repository),
// the handoff packet (16 KiB) and every evidence file it names (1 to 16, 4 MiB each) by bytes and
// file identity, checks the packet against the contract (NativeTaskHandoffPacket), reads every
// pinned file a second time, and returns a Preview whose `digest` covers all of it. revalidate
// proves an earlier preview still holds: the same digest, or an error.
//
// Paths are relative to folders opened from "/" without following links; every pinned file is a
// regular single-link file read within its limit, and its folder is re-opened by path and compared
// by device and inode. Nothing is written, published or granted; the preview says so in fixed
// fields. Runs on the caller's thread, without locks.
//
// Failures: bindingMismatch (the evidence selection, the receipt folder or the working folder
// does not match), invalidContract, invalidPacket, changed (a second reading or a revalidated
// preview differs). Errors of the file primitives (ChosenFolderError), the JSON
// readers, the session observations, the execution snapshot and the hook pass through unchanged.

#include "runtime/bridge/NativeSessionObservation.hpp"
#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/SharedBytes.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::NativeTaskHandoff {

TAVRIX_ERROR_CASES(Failure, invalidPacket, invalidContract, bindingMismatch, changed)

inline constexpr std::string_view previewSchema = "tavrix.native_handoff_preview.v1";
inline constexpr std::int64_t maximumContractFileBytes = 524288;
inline constexpr std::int64_t maximumPacketBytes = 16384;
inline constexpr std::int64_t maximumEvidenceBytes = 4194304;
inline constexpr std::size_t maximumEvidenceFiles = 16;

// One evidence file the packet names: its path in the repository, the digest the packet states
// (and the bytes match) and its size.
struct Evidence {
    std::string path;
    std::string sha256;
    std::int64_t byteCount = 0;

    friend bool operator==(const Evidence&, const Evidence&) = default;
};

// The SHA-256 a preparation computed over a pinned file's bytes, held with the very bytes it
// covers (defined and made only in this unit), so that a later preparation that keeps those bytes
// need not hash them again. A memo, not part of the file's value: any two compare equal.
class HashedBytes;
struct DigestMemo {
    std::shared_ptr<const HashedBytes> record;

    friend bool operator==(const DigestMemo&, const DigestMemo&) noexcept { return true; }
};

// A file as one preparation read it; kept for the second reading and for revalidate.
struct PinnedFile {
    // The folder `path` is relative to.
    std::filesystem::path root;
    std::string path;
    // Shared by copies of the preview; the evidence files' bytes lie in one block together.
    SharedBytes data;
    ChosenFolder::Identity identity;
    // The folder that directly holds the file.
    ChosenFolder::Identity parentIdentity;
    std::int64_t maximumBytes = 0;
    // The digest of `data`, once computed.
    DigestMemo hashed{};

    friend bool operator==(const PinnedFile&, const PinnedFile&) = default;
};

struct Preview {
    // What a preview never is or proves; fixed.
    std::string status = "prepared_local";
    std::string authStatus = "unverified";
    bool sourceClaimUntrusted = true;
    bool hostReceived = false;
    bool providerEffectProven = false;
    bool instructionIsGrant = false;
    bool autoResumeAllowed = false;
    bool published = false;
    bool latestObservationProven = false;

    // SHA-256 of the canonical "tavrix.native_handoff_preview.v1" document over everything below.
    std::string digest{};
    // SHA-256 of the packet's bytes.
    std::string handoffSHA256{};
    std::string contractSHA256{};
    // The packet's texts as written.
    std::string taskID{};
    std::string sourceHost{};
    std::string targetHost{};
    std::string sourceSessionSHA256{};
    std::string targetSessionSHA256{};
    // Digest of the working folder both sessions share.
    std::string cwdSHA256{};
    std::string goal{};
    std::vector<std::string> scope{};
    std::vector<std::string> constraints{};
    std::vector<std::string> completed{};
    std::vector<std::string> pending{};
    std::string nextAction{};
    // Sub-task identifier -> state, from a version-2 packet's execution snapshot; empty for v1.
    std::map<std::string, std::string> taskStates{};
    // The task handoff packet as read: a JSON object with at least "contract_sha256" and
    // "source_host", optionally "execution_state".
    Bytes packetBytes{};
    std::vector<Evidence> evidence{};

    // For revalidation and the bridge's own outputs from here on.
    // The work contract block, canonical: a JSON object with an "axiom" text and a "conditions"
    // value besides the keys the contract checks.
    Bytes workContractBytes{};
    // The host-integration block, canonical: "hosts" maps a host identifier to an object with a
    // "delivery" text and a "hook_event" value.
    Bytes hostIntegrationBytes{};
    // Without a trailing "/".
    std::filesystem::path repositoryRoot{};
    // The contract root used: the one passed, or the repository root.
    std::filesystem::path contractRoot{};
    std::string handoffRelativePath{};
    std::vector<std::string> selectedEvidencePaths{};
    NativeSessionObservation::Inspection source{};
    NativeSessionObservation::Inspection target{};
    // "AGENTS.md", "SYSTEM_CONTRACT.md", the packet, then the evidence files in packet order.
    std::vector<PinnedFile> files{};
    ChosenFolder::Identity rootIdentity{};

    friend bool operator==(const Preview&, const Preview&) = default;
};

// Runs once every file is pinned, before the second reading (tests change files there); may throw.
using AfterRead = std::function<void()>;

// The preview of the packet at `handoffRelativePath` with the evidence paths selected (1 to 16,
// all different; the packet must name exactly these), between the source and target sessions'
// inspections of <repositoryRoot>/runs/host-receipts/session-bridge, revalidated at `now`.
// Without `contractRoot` the contract files come from the repository.
[[nodiscard]] Preview prepare(const std::filesystem::path& repositoryRoot, const std::string& handoffRelativePath,
                              const std::vector<std::string>& selectedEvidencePaths,
                              const NativeSessionObservation::Inspection& source,
                              const NativeSessionObservation::Inspection& target, double now,
                              const AfterRead& afterRead,
                              const std::optional<std::filesystem::path>& contractRoot = std::nullopt);
[[nodiscard]] Preview prepare(const std::filesystem::path& repositoryRoot, const std::string& handoffRelativePath,
                              const std::vector<std::string>& selectedEvidencePaths,
                              const NativeSessionObservation::Inspection& source,
                              const NativeSessionObservation::Inspection& target, double now,
                              const std::optional<std::filesystem::path>& contractRoot = std::nullopt);

// Reads every pinned file of `earlier` again, prepares the preview anew at `now` and returns it
// when it has the same digest, root and files (changed otherwise).
[[nodiscard]] Preview revalidate(const Preview& earlier, double now);

} // namespace tavrix::NativeTaskHandoff
