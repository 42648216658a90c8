/*
 * Converts a receipt to a JSON object and back, and makes receipt IDs. toJSON() and fromJSON()
 * spell the same keys by hand, so a renamed or retyped field has to change in both, or written
 * receipts stop reading back. Reading notes failures in one flag while it fills the receipt, so a
 * receipt lacking a required field is not handed out.
 */
#include "runtime/localmodel/NativeStudioLocalLLMReceipt.hpp"

#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/StrictJSONFields.hpp"

namespace tavrix {

namespace fields = StrictJSONFields;

std::string NativeStudioLocalLLMReceipt::newReceiptID() {
    return "local-llm-receipt-" + Uuid::random().lowercaseString();
}

nlohmann::json NativeStudioLocalLLMReceipt::toJSON() const {
    // Each inner list is a pair that starts with a string, which makes nlohmann build an object
    // here and not an array of arrays.
    nlohmann::json object = {
        {"receiptID", receiptID},
        {"taskID", taskID},
        {"correlationID", correlationID},
        {"idempotencyKey", idempotencyKey},
        {"endpoint", endpoint},
        {"serviceKind", rawValue(serviceKind)},
        {"protocolKind", rawValue(protocolKind)},
        {"model", model},
        {"state", state},
        {"startedAt", fields::referenceDateValue(startedAt)},
        {"updatedAt", fields::referenceDateValue(updatedAt)},
        {"healthVerified", healthVerified},
        {"modelVerified", modelVerified},
        {"inferenceSucceeded", inferenceSucceeded},
        {"contractPersisted", contractPersisted},
        {"requestSHA256", requestSHA256},
        {"clientCancellationRequested", clientCancellationRequested},
        {"clientCancellationConfirmed", clientCancellationConfirmed},
        {"credentialAccessed", credentialAccessed},
        {"proxyInherited", proxyInherited},
        {"redirectFollowed", redirectFollowed},
    };
    // An empty optional leaves its key out instead of writing null, so a call that got no HTTP
    // answer has no httpStatus key.
    if (httpStatus) object["httpStatus"] = *httpStatus;
    if (responseSHA256) object["responseSHA256"] = *responseSHA256;
    if (serverTerminationConfirmed) object["serverTerminationConfirmed"] = *serverTerminationConfirmed;
    return object;
}

// Looks up just the keys it knows: extra ones are ignored and would be gone after a toJSON() of
// the result.
std::optional<NativeStudioLocalLLMReceipt> NativeStudioLocalLLMReceipt::fromJSON(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto member = [&](std::string_view key) { return fields::member(object, key); };
    // The three readers below can clear this flag but not set it again, so one bad required field
    // condemns the receipt. They return a placeholder (empty text, false, a default time) to let
    // reading go on; the test after the last required key keeps placeholders from the caller.
    bool complete = true;
    const auto text = [&](std::string_view key) {
        auto value = fields::string(member(key));
        complete = complete && value.has_value();
        return value.value_or("");
    };
    const auto flag = [&](std::string_view key) {
        auto value = fields::boolean(member(key));
        complete = complete && value.has_value();
        return value.value_or(false);
    };
    const auto date = [&](std::string_view key) {
        auto value = fields::referenceDate(member(key));
        complete = complete && value.has_value();
        return value.value_or(WallTime{});
    };

    NativeStudioLocalLLMReceipt receipt;
    receipt.receiptID = text("receiptID");
    receipt.taskID = text("taskID");
    receipt.correlationID = text("correlationID");
    receipt.idempotencyKey = text("idempotencyKey");
    receipt.endpoint = text("endpoint");
    // A kind can fail in two ways: a missing or non-text value clears the flag, and text that
    // names no known kind gives an empty optional. Both are tested before the optionals are
    // dereferenced.
    const auto serviceKind = NativeStudioLocalLLMServiceKinds::serviceKind(text("serviceKind"));
    const auto protocolKind = NativeStudioLocalLLMServiceKinds::protocolKind(text("protocolKind"));
    receipt.model = text("model");
    receipt.state = text("state");
    receipt.startedAt = date("startedAt");
    receipt.updatedAt = date("updatedAt");
    receipt.healthVerified = flag("healthVerified");
    receipt.modelVerified = flag("modelVerified");
    receipt.inferenceSucceeded = flag("inferenceSucceeded");
    receipt.contractPersisted = flag("contractPersisted");
    receipt.requestSHA256 = text("requestSHA256");
    receipt.clientCancellationRequested = flag("clientCancellationRequested");
    receipt.clientCancellationConfirmed = flag("clientCancellationConfirmed");
    receipt.credentialAccessed = flag("credentialAccessed");
    receipt.proxyInherited = flag("proxyInherited");
    receipt.redirectFollowed = flag("redirectFollowed");
    if (!complete || !serviceKind || !protocolKind) return std::nullopt;
    receipt.serviceKind = *serviceKind;
    receipt.protocolKind = *protocolKind;

    // Absence is fine, a wrong type is not: httpStatus stored as the text "200" rejects the whole
    // receipt instead of reading as absent.
    if (const auto* value = member("httpStatus")) {
        receipt.httpStatus = fields::int64(value);
        if (!receipt.httpStatus) return std::nullopt;
    }
    if (const auto* value = member("responseSHA256")) {
        receipt.responseSHA256 = fields::string(value);
        if (!receipt.responseSHA256) return std::nullopt;
    }
    if (const auto* value = member("serverTerminationConfirmed")) {
        receipt.serverTerminationConfirmed = fields::boolean(value);
        if (!receipt.serverTerminationConfirmed) return std::nullopt;
    }
    return receipt;
}

} // namespace tavrix
