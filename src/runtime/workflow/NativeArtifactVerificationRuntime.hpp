#pragma once
// Verification of the files a workflow role delivered against its acceptance contract.
//
// The caller names an artifact root and, per criterion, a path below it. The root is opened
// from "/" without following links and held; each selected file is read twice through it
// (regular, one link, at most 4,096 bytes), the root is re-opened by path after each round
// to notice a swap, and the file's content is compared as one JSON value with the
// criterion's expected value. Every per-file problem becomes a check with status
// "unknown"; only a bad request throws. The receipt states what it does not prove in fixed
// fields, which its reader sets instead of reading.
//
// Reads only: nothing is written, started or contacted. Stateless; safe on any thread.

#include "runtime/bridge/NativeCanonicalJSON.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/workflow/NativeAgentAcceptanceContract.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeArtifactVerificationError, invalidRequest, selectionMismatch)

struct NativeArtifactVerificationCheck {
    std::string criterionID;
    std::string artifactID;
    std::string status; // "pass", "fail" or "unknown"
    std::string reason;
    std::optional<std::string> fileSHA256; // with "pass" and "fail" only
    std::optional<std::int64_t> byteCount; // with "pass" and "fail" only

    bool operator==(const NativeArtifactVerificationCheck&) const = default;

    [[nodiscard]] nlohmann::json toJSON() const;
    // The first four keys required, the last two optional.
    [[nodiscard]] static NativeArtifactVerificationCheck fromJSON(const nlohmann::json& json);
};

struct NativeArtifactVerificationReceipt {
    static constexpr std::string_view schemaValue = "tavrix.native_artifact_verification.v1";
    static constexpr std::string_view methodValue = "bounded_json_file_readback.v1";

    // How "observedAt" is written and read: ISO 8601 text in UTC to the second, or a number
    // of seconds since 2001-01-01T00:00:00Z.
    enum class DateForm { iso8601Seconds, referenceDateSeconds };

    std::string schema{schemaValue};
    std::string method{methodValue};
    std::string runID;
    std::string roleID;
    std::string acceptanceSHA256;
    std::string selectionSHA256;
    std::string status;
    std::optional<std::string> rootIdentitySHA256;
    WallTime observedAt;
    std::vector<NativeArtifactVerificationCheck> checks;
    std::string claimScope{"selected_local_file_predicates_at_observation"};
    bool sourceMutated = false;
    bool executionAuthorized = false;
    bool effectVerified = false;
    bool completionClaimAllowed = false;
    bool providerOutcomeVerified = false;
    bool atomicSnapshotVerified = false;

    bool operator==(const NativeArtifactVerificationReceipt&) const = default;

    [[nodiscard]] nlohmann::json toJSON(DateForm form = DateForm::referenceDateSeconds) const;
    // Reads the varying fields ("rootIdentitySHA256" optional); the schema, method, claim
    // scope and the six flags are the constants whatever the JSON holds.
    [[nodiscard]] static NativeArtifactVerificationReceipt fromJSON(const nlohmann::json& json,
                                                                    DateForm form = DateForm::referenceDateSeconds);
};

// The verified values of a predecessor's files, frozen for the next role (memory only).
struct NativeArtifactInputSnapshot {
    NativeArtifactVerificationReceipt receipt; // status "pass"
    std::map<std::string, NativeCanonicalJSON> values;
};

namespace NativeArtifactVerificationRuntime {

inline constexpr std::int64_t maximumFileBytes = 4096;
inline constexpr std::size_t maximumRequestBytes = 65'536;
inline constexpr std::size_t maximumRequestDepth = 40;

using SelectedPaths = std::map<std::string, std::string>; // criterion id → path below the root
using Hook = std::function<void()>;

// `observe` without a hook.
[[nodiscard]] NativeArtifactVerificationReceipt verify(const NativeAgentAcceptanceContract& contract,
                                                       std::string_view expectedAcceptanceSHA256,
                                                       const std::filesystem::path& root,
                                                       const SelectedPaths& selectedPaths);

// selectionMismatch: another contract digest or a selected key that is no criterion;
// invalidRequest: an unsafe root or path, a "sessions" component, a path not in NFC.
// `afterFirstRead` runs once between the two rounds of reads; its failure passes on.
[[nodiscard]] NativeArtifactVerificationReceipt observe(const NativeAgentAcceptanceContract& contract,
                                                        std::string_view expectedAcceptanceSHA256,
                                                        const std::filesystem::path& root,
                                                        const SelectedPaths& selectedPaths, const Hook& afterFirstRead);

// The expected values of the criteria whose artifact ids are the source fields, once every
// file matched: selectionMismatch for empty, too many, repeated or ambiguous fields or an
// unselected criterion; invalidRequest when the receipt is not "pass".
[[nodiscard]] NativeArtifactInputSnapshot verifyInputSnapshot(const NativeAgentAcceptanceContract& contract,
                                                              std::string_view expectedAcceptanceSHA256,
                                                              const std::filesystem::path& root,
                                                              const SelectedPaths& selectedPaths,
                                                              const std::vector<std::string>& sourceFields);

// A request "tavrix.native_artifact_verification_request.v1" (1 to 65,536 bytes, nesting
// at most 40, exactly six keys) verified against `root`. invalidRequest for the bounds and
// shapes; the strict object reader's, the typed reading's and the contract's failures pass on.
[[nodiscard]] NativeArtifactVerificationReceipt verifyRequest(ByteView request, const std::filesystem::path& root);

} // namespace NativeArtifactVerificationRuntime
} // namespace tavrix
