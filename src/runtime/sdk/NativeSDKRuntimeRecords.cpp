/*
 * Turns the SDK runtime's records into JSON text and back, and builds the installer's error texts.
 * Each encoder hands its members to an ObjectWriter in the order the keys shall appear, and
 * pointer and receipt reuse the descriptor's encoder for their nested objects. Each decoder parses
 * once, fills a local record key by key and returns it only when every read succeeded. Decoding
 * failures come back as nothing rather than as exceptions of this code, so the caller picks the
 * error that fits.
 */
#include "runtime/sdk/NativeSDKRuntimeRecords.hpp"

#include "runtime/sdk/NativeSDKRuntimeJSON.hpp"

namespace tavrix {

std::string sdkRuntimeErrorText(NativeSDKRuntimeInstallerError code, std::string_view carried) {
    std::string text(tavrixCaseName(code));
    text += "(\"";
    for (const char c : carried) {
        // Quotes and backslashes get a backslash so that the closing quote stays recognisable:
        // carried text a"b under invalidArtifact becomes invalidArtifact("a\"b").
        if (c == '"' || c == '\\') text.push_back('\\');
        text.push_back(c);
    }
    text += "\")";
    return text;
}

// The code travels beside the text, so a handler can branch on the case without parsing the
// message.
NativeSDKRuntimeError sdkRuntimeError(NativeSDKRuntimeInstallerError code, std::string_view carried) {
    return NativeSDKRuntimeError(code, sdkRuntimeErrorText(code, carried));
}

void failSDKRuntime(NativeSDKRuntimeInstallerError code) { throw NativeSDKRuntimeError(code); }

void failSDKRuntime(NativeSDKRuntimeInstallerError code, std::string_view carried) {
    throw sdkRuntimeError(code, carried);
}

namespace NativeSDKRuntimeEvent {

// Anything but the two authorizations tested here, an unknown or empty text included, counts as an
// install. A new authorization with an event of its own therefore needs a line here and its event
// in isKnown().
std::string_view forAuthorization(std::string_view authorization) {
    if (authorization == NativeSDKRuntimeAuthorization::sameTrustSignedAppUpdate) return sdkUpdate;
    if (authorization == NativeSDKRuntimeAuthorization::explicitUserRollback) return rollback;
    return install;
}

// An exact, case-sensitive comparison.
bool isKnown(std::string_view event) { return event == install || event == sdkUpdate || event == rollback; }

} // namespace NativeSDKRuntimeEvent

std::string_view recoveryStateText(NativeSDKRuntimeActiveState state) {
    switch (state) {
    case NativeSDKRuntimeActiveState::notInstalled:
        return "not_installed";
    case NativeSDKRuntimeActiveState::activated:
        return "ready";
    case NativeSDKRuntimeActiveState::invalid:
        // Leaves the switch for the return below it, which also answers for a value outside the
        // enumeration.
        break;
    }
    return "active_state_invalid";
}

std::string encodeJSON(const NativeSDKRuntimeDescriptor& descriptor) {
    using namespace NativeSDKRuntimeJSON;
    ObjectWriter writer;
    writer.text("collection_sha256", descriptor.collectionSHA256);
    writer.text("manifest_sha256", descriptor.manifestSHA256);
    writer.text("version_relpath", descriptor.versionRelpath);
    return writer.finish();
}

std::string encodeJSON(const NativeSDKRuntimePointer& pointer) {
    using namespace NativeSDKRuntimeJSON;
    ObjectWriter writer;
    writer.text("schema", pointer.schema);
    writer.text("authorization", pointer.authorization);
    // The nested descriptor is already JSON, so it goes in raw; text() would turn it into a quoted
    // string.
    writer.raw("active", encodeJSON(pointer.active));
    if (pointer.previous) writer.raw("previous", encodeJSON(*pointer.previous));
    writer.text("updated_at", pointer.updatedAt);
    writer.text("transaction_id", pointer.transactionID);
    return writer.finish();
}

// The result has no line feed. The ledger holds one receipt per line, so whoever appends this text
// adds the line feed.
std::string encodeJSON(const NativeSDKRuntimeReceipt& receipt) {
    using namespace NativeSDKRuntimeJSON;
    ObjectWriter writer;
    writer.text("schema", receipt.schema);
    writer.text("event", receipt.event);
    writer.text("authorization", receipt.authorization);
    writer.raw("active", encodeJSON(receipt.active));
    if (receipt.previous) writer.raw("previous", encodeJSON(*receipt.previous));
    writer.text("recorded_at", receipt.recordedAt);
    writer.text("transaction_id", receipt.transactionID);
    return writer.finish();
}

// Unlike the optional members, the plain ones are written even when empty or false, because the
// decoder requires their keys.
std::string encodeJSON(const NativeSDKRuntimeInstallResult& result) {
    using namespace NativeSDKRuntimeJSON;
    ObjectWriter writer;
    writer.text("schema", result.schema);
    writer.text("status", result.status);
    writer.flag("active", result.active);
    writer.text("message", result.message);
    writer.optionalText("error", result.error);
    writer.optionalText("collection_sha256", result.collectionSHA256);
    writer.flag("rollback_available", result.rollbackAvailable);
    writer.text("recovery_state", result.recoveryState);
    writer.optionalFlag("requires_explicit_user_confirmation", result.requiresExplicitUserConfirmation);
    writer.optionalText("auto_update", result.autoUpdate);
    writer.optionalText("transaction_id", result.transactionID);
    writer.optionalText("receipt_event", result.receiptEvent);
    return writer.finish();
}

std::optional<NativeSDKRuntimePointer> decodeSDKRuntimePointer(std::string_view text) {
    using namespace NativeSDKRuntimeJSON;
    const auto object = parseObject(text);
    if (!object) return std::nullopt;
    NativeSDKRuntimePointer pointer;
    // The || chain stops at the first failed read and leaves the pointer partly filled; that is
    // harmless because the local record is dropped. The order of the reads need not match the
    // order of the keys in the text.
    if (!readText(*object, "schema", pointer.schema) || !readText(*object, "updated_at", pointer.updatedAt) ||
        !readText(*object, "transaction_id", pointer.transactionID) ||
        !readText(*object, "authorization", pointer.authorization) ||
        !readDescriptorMember(*object, "active", pointer.active) ||
        !readOptionalDescriptor(*object, "previous", pointer.previous)) {
        return std::nullopt;
    }
    return pointer;
}

// The receipt index calls this for each non-empty ledger line and treats an empty answer as
// invalidReceipt. Event and authorization are taken as any text here; isKnown() is the test for
// the event.
std::optional<NativeSDKRuntimeReceipt> decodeSDKRuntimeReceipt(std::string_view text) {
    using namespace NativeSDKRuntimeJSON;
    const auto object = parseObject(text);
    if (!object) return std::nullopt;
    NativeSDKRuntimeReceipt receipt;
    if (!readText(*object, "schema", receipt.schema) || !readText(*object, "recorded_at", receipt.recordedAt) ||
        !readText(*object, "transaction_id", receipt.transactionID) || !readText(*object, "event", receipt.event) ||
        !readText(*object, "authorization", receipt.authorization) ||
        !readDescriptorMember(*object, "active", receipt.active) ||
        !readOptionalDescriptor(*object, "previous", receipt.previous)) {
        return std::nullopt;
    }
    return receipt;
}

std::optional<NativeSDKRuntimeInstallResult> decodeSDKRuntimeInstallResult(std::string_view text) {
    using namespace NativeSDKRuntimeJSON;
    const auto object = parseObject(text);
    if (!object) return std::nullopt;
    // The record starts with the result schema as its default, but readText() still demands the
    // key, so the default never stands in for a missing schema.
    NativeSDKRuntimeInstallResult result;
    if (!readText(*object, "schema", result.schema) || !readText(*object, "status", result.status) ||
        !readOptionalText(*object, "collection_sha256", result.collectionSHA256) ||
        !readFlag(*object, "active", result.active) || !readText(*object, "message", result.message) ||
        !readFlag(*object, "rollback_available", result.rollbackAvailable) ||
        !readText(*object, "recovery_state", result.recoveryState) ||
        !readOptionalFlag(*object, "requires_explicit_user_confirmation", result.requiresExplicitUserConfirmation) ||
        !readOptionalText(*object, "auto_update", result.autoUpdate) ||
        !readOptionalText(*object, "error", result.error) ||
        !readOptionalText(*object, "transaction_id", result.transactionID) ||
        !readOptionalText(*object, "receipt_event", result.receiptEvent)) {
        return std::nullopt;
    }
    return result;
}

} // namespace tavrix
