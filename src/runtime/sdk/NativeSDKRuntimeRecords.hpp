#pragma once
// The SDK runtime's records: the descriptor of one verified packet copy, the pointer file
// "current.json", the lines of the receipt ledger "install-events.jsonl", the result every
// installer operation returns, and the installer's errors.
//
// JSON forms: compact, keys in each record's fixed order (not sorted), an absent optional
// field left out. Reading wants every required key with its JSON type; optional keys may be
// missing or null; other keys are ignored.
//
// Errors are Error<NativeSDKRuntimeInstallerError>. Their text (what(), also the result's
// "error") is the case name, and for the four cases that carry a text the case name followed
// by that text in double quotes inside parentheses: symlinkRejected("SDK packet manifest").
// ledgerLockTimeout, the answer a person may meet while another process works on the store,
// is a sentence instead (NativeSDKRuntimeLedger::lockTimeoutText); its case stays the same.

#include "runtime/foundation/Error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeSDKRuntimeInstallerError, artifactDigestMismatch, invalidArtifact, symlinkRejected,
                   invalidFilesystemEntry, packetMissing, confirmationRequired, digestMismatch, stageVerificationFailed,
                   invalidManifest, invalidPointer, invalidReceipt, pointerMissing, noRollbackVersion, notInstalledRoot,
                   collectionDigestMismatch, unexpectedPacketEntry, invalidLogicalRequest, ledgerLockFailure,
                   ledgerLockTimeout, durabilityFailure, stagingFailed, writtenUnconfirmed)

using NativeSDKRuntimeError = Error<NativeSDKRuntimeInstallerError>;

// The error's text form, for a case that carries a text.
[[nodiscard]] std::string sdkRuntimeErrorText(NativeSDKRuntimeInstallerError code, std::string_view carried);
// The error of a case that carries a text (artifactDigestMismatch, invalidArtifact,
// symlinkRejected, invalidFilesystemEntry).
[[nodiscard]] NativeSDKRuntimeError sdkRuntimeError(NativeSDKRuntimeInstallerError code, std::string_view carried);
[[noreturn]] void failSDKRuntime(NativeSDKRuntimeInstallerError code);
[[noreturn]] void failSDKRuntime(NativeSDKRuntimeInstallerError code, std::string_view carried);

namespace NativeSDKRuntimeSchema {
inline constexpr std::string_view result = "tavrix.sdk_runtime_install.v1";
inline constexpr std::string_view logical = "tavrix.native_sdk_runtime.v1";
inline constexpr std::string_view packet = "tavrix.embedded_sdk_runtime.v1";
inline constexpr std::string_view pointer = "tavrix.sdk_runtime_current.v1";
inline constexpr std::string_view receipt = "tavrix.sdk_runtime_install_receipt.v1";
} // namespace NativeSDKRuntimeSchema

namespace NativeSDKRuntimeAuthorization {
inline constexpr std::string_view explicitOnboarding = "explicit_onboarding";
inline constexpr std::string_view sameTrustSignedAppUpdate = "same_trust_signed_app_update";
inline constexpr std::string_view explicitUserRollback = "explicit_user_rollback";
} // namespace NativeSDKRuntimeAuthorization

namespace NativeSDKRuntimeEvent {
inline constexpr std::string_view install = "install_activation_authorized";
inline constexpr std::string_view sdkUpdate = "sdk_update_activation_authorized";
inline constexpr std::string_view rollback = "rollback_activation_authorized";
// The event a transaction with this authorization records.
[[nodiscard]] std::string_view forAuthorization(std::string_view authorization);
// One of the three events above.
[[nodiscard]] bool isKnown(std::string_view event);
} // namespace NativeSDKRuntimeEvent

enum class NativeSDKRuntimeActiveState { notInstalled, activated, invalid };
// "not_installed", "ready", "active_state_invalid".
[[nodiscard]] std::string_view recoveryStateText(NativeSDKRuntimeActiveState state);

// One verified copy of the packet.
struct NativeSDKRuntimeDescriptor {
    std::string collectionSHA256;
    std::string manifestSHA256;
    std::string versionRelpath; // "versions/" + collectionSHA256

    friend bool operator==(const NativeSDKRuntimeDescriptor&, const NativeSDKRuntimeDescriptor&) = default;
};

// The whole of "current.json".
struct NativeSDKRuntimePointer {
    std::string schema;
    std::string updatedAt;
    std::string transactionID;
    std::string authorization;
    NativeSDKRuntimeDescriptor active;
    std::optional<NativeSDKRuntimeDescriptor> previous;

    friend bool operator==(const NativeSDKRuntimePointer&, const NativeSDKRuntimePointer&) = default;
};

// One line of "install-events.jsonl".
struct NativeSDKRuntimeReceipt {
    std::string schema;
    std::string recordedAt;
    std::string transactionID;
    std::string event;
    std::string authorization;
    NativeSDKRuntimeDescriptor active;
    std::optional<NativeSDKRuntimeDescriptor> previous;

    friend bool operator==(const NativeSDKRuntimeReceipt&, const NativeSDKRuntimeReceipt&) = default;
};

struct NativeSDKRuntimeInstallResult {
    std::string schema{NativeSDKRuntimeSchema::result};
    std::string status;
    std::optional<std::string> collectionSHA256;
    bool active = false;
    std::string message;
    bool rollbackAvailable = false;
    std::string recoveryState;
    std::optional<bool> requiresExplicitUserConfirmation;
    std::optional<std::string> autoUpdate;
    std::optional<std::string> error;
    std::optional<std::string> transactionID;
    std::optional<std::string> receiptEvent;

    friend bool operator==(const NativeSDKRuntimeInstallResult&, const NativeSDKRuntimeInstallResult&) = default;
};

// Encoders: compact JSON in the record's key order.
[[nodiscard]] std::string encodeJSON(const NativeSDKRuntimeDescriptor& descriptor);
[[nodiscard]] std::string encodeJSON(const NativeSDKRuntimePointer& pointer);
[[nodiscard]] std::string encodeJSON(const NativeSDKRuntimeReceipt& receipt);
[[nodiscard]] std::string encodeJSON(const NativeSDKRuntimeInstallResult& result);

// Decoders: nothing when the text is not JSON, not an object, or lacks a required key of the
// right type. The schema text is not judged here.
[[nodiscard]] std::optional<NativeSDKRuntimePointer> decodeSDKRuntimePointer(std::string_view text);
[[nodiscard]] std::optional<NativeSDKRuntimeReceipt> decodeSDKRuntimeReceipt(std::string_view text);
[[nodiscard]] std::optional<NativeSDKRuntimeInstallResult> decodeSDKRuntimeInstallResult(std::string_view text);

} // namespace tavrix
