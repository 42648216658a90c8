#pragma once
// The records of the two-role Pellix review: the caller's request and its validation, the
// two roles and the review states, the authorization context built for each role run, the
// authorization an outside authority hands back, the journalled events and the snapshot
// every runtime operation returns, and the two collaborators the review is built over (an
// authorization provider and a review journal), which callers supply.
//
// JSON: keys are the field names; the working directory is its file URL text, limits the
// broker's object, roles and states their raw texts, the provider and model the broker's raw
// texts. Optional members are left out when absent. Digests of these records are
// NativeDrumoModelBytes::digest of their JSON form.

#include "runtime/broker/NativeTaskExecutionRequest.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Error.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeDrumoPellixReviewError, invalidRequest, alreadyReserved, requestConflict, authorityUnavailable,
                   journalUnavailable, authorizationRejected, invalidTransition, incompleteOutput,
                   reviewerInputTooLarge, terminationUnconfirmed)

// The analyst always runs first.
enum class NativeDrumoPellixReviewRole { analyst, reviewer };
enum class NativeDrumoPellixReviewState {
    idle,
    analystRunning,
    analystFinished,
    reviewerRunning,
    succeeded,
    failed,
    timedOut,
    cancelled,
    blocked,
    terminationUnconfirmed
};

// "pattern_analyst", "evidence_reviewer"; the states' raw texts are their case names.
[[nodiscard]] std::string_view rawValue(NativeDrumoPellixReviewRole role);
[[nodiscard]] std::string_view rawValue(NativeDrumoPellixReviewState state);
template <>
std::optional<NativeDrumoPellixReviewRole> fromRawValue(std::string_view raw);
template <>
std::optional<NativeDrumoPellixReviewState> fromRawValue(std::string_view raw);

struct NativeDrumoPellixReviewRequest {
    static constexpr std::size_t maximumAnalystPromptBytes = 32768;
    static constexpr std::size_t maximumReviewerInstructionBytes = 16384;
    static constexpr std::int64_t maximumTimeoutSeconds = 240;
    static constexpr std::int64_t maximumOutputBytes = 65536;

    std::string workflowID;
    std::filesystem::path workingDirectory;
    std::string corpusReceiptSHA256;
    std::string sourceExcerptSHA256;
    std::string codeSnapshotSHA256;
    std::string analystPrompt;
    std::string reviewerInstruction;
    NativeTaskExecutionLimits limits;

    bool operator==(const NativeDrumoPellixReviewRequest&) const = default;
    // Throws Error<NativeDrumoPellixReviewError> invalidRequest at the first rule broken.
    void validate() const;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeDrumoPellixReviewRequest fromJSON(const nlohmann::json& json);
};

// "^[A-Za-z0-9][A-Za-z0-9._:-]{2,95}$": workflow ids and authorization references.
[[nodiscard]] bool isValidPellixReference(std::string_view text) noexcept;

struct NativeDrumoPellixAuthorizationContext {
    std::string actionID;
    std::string permissionID;
    std::string workflowID;
    NativeDrumoPellixReviewRole role = NativeDrumoPellixReviewRole::analyst;
    NativeTaskExecutionProvider provider = NativeTaskExecutionProvider::codex;
    NativeTaskExecutionModel model = NativeTaskExecutionModel::gpt6Astra;
    std::string requestDigest;
    std::string promptSHA256;
    std::optional<std::string> priorOutputSHA256;
    std::filesystem::path workingDirectory;
    std::vector<std::string> arguments;
    std::string corpusReceiptSHA256;
    std::string sourceExcerptSHA256;
    std::string codeSnapshotSHA256;

    bool operator==(const NativeDrumoPellixAuthorizationContext&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
};

// An outside authority's grant (not encoded).
struct NativeDrumoPellixExistingAuthorization {
    std::string reference;
    std::string contextDigest;
    WallTime expiresAt;

    bool operator==(const NativeDrumoPellixExistingAuthorization&) const = default;
};

struct NativeDrumoPellixReviewEvent {
    std::string workflowID;
    NativeDrumoPellixReviewState state = NativeDrumoPellixReviewState::idle;
    std::string phase;
    std::optional<NativeDrumoPellixReviewRole> role;
    std::optional<std::string> contextDigest;
    std::optional<std::string> authorizationReference;
    std::optional<NativeTaskExecutionReceipt> processReceipt;
    NativeTaskExecutionProvider requestedProvider = NativeTaskExecutionProvider::codex;
    NativeTaskExecutionModel requestedModel = NativeTaskExecutionModel::gpt6Astra;
    std::optional<std::string> argumentsSHA256;

    [[nodiscard]] nlohmann::json toJSON() const;
};

// The review proves no provider execution, validates no result schema and changes no site.
struct NativeDrumoPellixReviewSnapshot {
    NativeDrumoPellixReviewState state = NativeDrumoPellixReviewState::idle;
    std::vector<NativeTaskExecutionReceipt> processReceipts;

    [[nodiscard]] NativeTaskExecutionProvider requestedProvider() const noexcept {
        return NativeTaskExecutionProvider::codex;
    }
    [[nodiscard]] NativeTaskExecutionModel requestedModel() const noexcept {
        return NativeTaskExecutionModel::gpt6Astra;
    }
    [[nodiscard]] std::optional<std::string> observedModel() const { return std::nullopt; }
    [[nodiscard]] bool providerExecutionProven() const noexcept { return false; }
    [[nodiscard]] bool drumoResultSchemaValidated() const noexcept { return false; }
    [[nodiscard]] bool siteMutationExecuted() const noexcept { return false; }
};

// Supplied by the review's creator. No answer means the run is not authorized.
class NativeDrumoPellixAuthorizationProvider {
  public:
    virtual ~NativeDrumoPellixAuthorizationProvider() = default;
    [[nodiscard]] virtual std::optional<NativeDrumoPellixExistingAuthorization>
    authorization(const NativeDrumoPellixAuthorizationContext& context) = 0;
};

// Supplied by the review's creator: reservations and durable events.
class NativeDrumoPellixReviewJournal {
  public:
    virtual ~NativeDrumoPellixReviewJournal() = default;
    // True when the workflow is now reserved for this request, false when it cannot be.
    [[nodiscard]] virtual bool reserve(const std::string& workflowID, const std::string& requestDigest) = 0;
    virtual void append(const NativeDrumoPellixReviewEvent& event) = 0;
};

} // namespace tavrix
