#pragma once
// The values that cross the border of the task execution broker: what a caller asks
// for (request and limits), what was started (command), what comes back (receipt with
// two bounded outputs), the small enumerations naming providers, models, authority
// modes, command profiles and states, and the process snapshot a process driver reports.
//
// JSON: camel-case keys as the fields are named, no "schema" member; absent optional
// members are left out and accepted as missing (or null) when read. Enumerations are
// written as their raw values and a raw value that is not listed fails decoding.
// Working directories and image files are file URLs ("file:///…"), standard input is
// base64, timestamps are seconds since 2001-01-01T00:00:00Z as a JSON number.

#include "runtime/broker/NativeTaskExecutionBrokerError.hpp"
#include "runtime/broker/NativeTaskExecutionImageInput.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/intake/NativeScopeDraft.hpp"
#include "runtime/json/JSONDecoding.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

enum class NativeTaskExecutionProvider { codex, claude, gemini };
enum class NativeTaskExecutionModel { gpt6Astra };
enum class NativeTaskExecutionAuthorityMode { readOnly };
enum class NativeTaskExecutionCommandProfile { drumoRestrictedJSON, projectResponderStdin };
enum class NativeTaskExecutionState { running, held, succeeded, failed, timedOut, cancelled };
// Not encoded: chooses at broker construction whether an approval authority is used.
enum class NativeTaskExecutionApprovalPolicy { requireExplicitApproval, automaticForTests };

inline constexpr std::array<NativeTaskExecutionProvider, 3> kNativeTaskExecutionProviderAllCases{
    NativeTaskExecutionProvider::codex, NativeTaskExecutionProvider::claude, NativeTaskExecutionProvider::gemini};
inline constexpr std::array<NativeTaskExecutionModel, 1> kNativeTaskExecutionModelAllCases{
    NativeTaskExecutionModel::gpt6Astra};

// The JSON form of each case ("codex", "gpt-6-astra", "read_only", "timed_out", …).
[[nodiscard]] std::string_view rawValue(NativeTaskExecutionProvider value);
[[nodiscard]] std::string_view rawValue(NativeTaskExecutionModel value);
[[nodiscard]] std::string_view rawValue(NativeTaskExecutionAuthorityMode value);
[[nodiscard]] std::string_view rawValue(NativeTaskExecutionCommandProfile value);
[[nodiscard]] std::string_view rawValue(NativeTaskExecutionState value);

// The case whose raw value is exactly `raw`, or nothing.
template <class E>
[[nodiscard]] std::optional<E> fromRawValue(std::string_view raw);
template <>
std::optional<NativeTaskExecutionProvider> fromRawValue(std::string_view raw);
template <>
std::optional<NativeTaskExecutionModel> fromRawValue(std::string_view raw);
template <>
std::optional<NativeTaskExecutionAuthorityMode> fromRawValue(std::string_view raw);
template <>
std::optional<NativeTaskExecutionCommandProfile> fromRawValue(std::string_view raw);
template <>
std::optional<NativeTaskExecutionState> fromRawValue(std::string_view raw);

// The member `key` of a JSON object read as a raw value of E; a value that is not
// listed fails with JSONDecodingError::dataCorrupted. The optional form accepts a
// missing or null member.
template <class E>
[[nodiscard]] E requiredRawValue(const nlohmann::json& object, std::string_view key) {
    const auto raw = JSONDecoding::requiredString(object, key);
    const auto decoded = fromRawValue<E>(raw);
    if (!decoded) JSONDecoding::corrupted(key, "Cannot initialize from invalid raw value " + raw);
    return *decoded;
}
template <class E>
[[nodiscard]] std::optional<E> optionalRawValue(const nlohmann::json& object, std::string_view key) {
    if (!JSONDecoding::optional(object, key)) return std::nullopt;
    return requiredRawValue<E>(object, key);
}

// True for succeeded, failed, timedOut and cancelled.
[[nodiscard]] bool isTerminal(NativeTaskExecutionState state);

struct NativeTaskExecutionLimits {
    std::int64_t timeoutSeconds = 0;   // valid 1 to 86400 (checked by the broker, not by decoding)
    std::int64_t stdoutLimitBytes = 0; // valid 1 to 1048576
    std::int64_t stderrLimitBytes = 0; // valid 1 to 1048576

    bool operator==(const NativeTaskExecutionLimits&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeTaskExecutionLimits fromJSON(const nlohmann::json& json);
};

struct NativeTaskExecutionRequest {
    std::optional<NativeScopeDraft> fileScope;
    std::string taskID;
    std::string correlationID;
    std::string idempotencyKey;
    NativeTaskExecutionProvider provider = NativeTaskExecutionProvider::codex;
    std::string prompt;
    std::optional<Bytes> standardInput;
    std::optional<NativeTaskExecutionImageInput> imageInput;
    std::optional<std::filesystem::path> workingDirectory;
    NativeTaskExecutionLimits limits;
    std::optional<NativeTaskExecutionModel> model;
    std::optional<NativeTaskExecutionCommandProfile> commandProfile;
    std::optional<std::string> declaredModel;
    std::optional<NativeTaskExecutionAuthorityMode> authorityMode;

    // Every argument explicit, `fileScope` last (it is stored first).
    [[nodiscard]] static NativeTaskExecutionRequest
    make(std::string taskID, std::string correlationID, std::string idempotencyKey,
         NativeTaskExecutionProvider provider, std::string prompt, std::optional<Bytes> standardInput,
         std::optional<NativeTaskExecutionImageInput> imageInput, std::optional<std::filesystem::path> workingDirectory,
         NativeTaskExecutionLimits limits, std::optional<NativeTaskExecutionModel> model,
         std::optional<NativeTaskExecutionCommandProfile> commandProfile, std::optional<std::string> declaredModel,
         std::optional<NativeTaskExecutionAuthorityMode> authorityMode, std::optional<NativeScopeDraft> fileScope);

    bool operator==(const NativeTaskExecutionRequest&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeTaskExecutionRequest fromJSON(const nlohmann::json& json);
};

struct NativeTaskExecutionCommand {
    std::filesystem::path executable;   // the resolved executable (a file URL in JSON)
    std::vector<std::string> arguments; // after the executable

    bool operator==(const NativeTaskExecutionCommand&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeTaskExecutionCommand fromJSON(const nlohmann::json& json);
};

struct NativeTaskExecutionOutput {
    std::string text; // kept bytes as UTF-8; empty when they are not valid UTF-8
    std::int64_t capturedBytes = 0;
    bool truncated = false;

    bool operator==(const NativeTaskExecutionOutput&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeTaskExecutionOutput fromJSON(const nlohmann::json& json);
};

struct NativeTaskExecutionReceipt {
    std::string taskID;
    std::string correlationID;
    std::string idempotencyKey;
    NativeTaskExecutionProvider provider = NativeTaskExecutionProvider::codex;
    NativeTaskExecutionCommand command;
    NativeTaskExecutionState state = NativeTaskExecutionState::running;
    WallTime startedAt;
    WallTime updatedAt;
    std::optional<std::int32_t> exitCode;
    // "stdout" and "stderr" in JSON; the C library reserves those names as macros.
    NativeTaskExecutionOutput stdout_;
    NativeTaskExecutionOutput stderr_;
    bool idempotentReplay = false;
    bool sidecarUsed = false;
    bool networkCalledByBroker = false;
    bool credentialAccessedByBroker = false;
    std::optional<std::string> inputSHA256;
    std::optional<std::string> preflightImageSHA256;
    std::optional<std::string> workingDirectory;
    std::optional<std::string> declaredModel;
    std::optional<std::string> observedModel;
    std::optional<NativeTaskExecutionAuthorityMode> authorityMode;

    bool operator==(const NativeTaskExecutionReceipt&) const = default;
    // Timestamps are written as seconds since the reference date and read back to the
    // nearest microsecond: receipts keep microsecond timestamps so they round-trip exactly.
    // A stored timestamp outside the dates a WallTime holds (isRepresentableReferenceDate)
    // fails decoding with JSONDecodingError::dataCorrupted.
    [[nodiscard]] nlohmann::json toJSON() const;
    [[nodiscard]] static NativeTaskExecutionReceipt fromJSON(const nlohmann::json& json);
};

// What a process driver reports about one child (not encoded).
struct NativeTaskExecutionProcessSnapshot {
    bool isRunning = false;
    std::optional<std::int32_t> exitCode;
    Bytes stdout_;
    Bytes stderr_;
    bool stdoutTruncated = false;
    bool stderrTruncated = false;
    bool stdoutEOF = false;
    bool stderrEOF = false;
    std::optional<std::int32_t> childPID;
    std::optional<std::int32_t> ownedProcessGroup;
    bool directChildReaped = false;
    bool cleanupIncomplete = false;
    bool groupTerminationObserved = false;
    bool groupTerminationSignalAccepted = false;
    // The driver's own deadline ended the run (its clock runs from the spawn, so it can
    // fire before the broker's own timeout check does).
    bool deadlineReached = false;

    bool operator==(const NativeTaskExecutionProcessSnapshot&) const = default;
};

} // namespace tavrix
