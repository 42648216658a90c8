/*
 * Builds service contracts and carries them to and from their JSON form. Enum values travel as the
 * strings of rawValue, which toJSON writes and fromJSON looks up again, so a renamed string makes
 * contracts already written unreadable. fromJSON returns a whole contract or nothing, never a
 * partly filled one. Neither make nor fromJSON checks ranges or whether fields fit together, so a
 * contract from either still has to be validated before use.
 */
#include "runtime/localmodel/NativeStudioLocalLLMServiceContract.hpp"

#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONFields.hpp"

namespace tavrix {

namespace fields = StrictJSONFields;

std::string_view rawValue(NativeStudioLocalLLMContractStatus status) noexcept {
    // Any status other than verified is written as "configured", so a new enumerator would lose
    // its identity here without an error.
    return status == NativeStudioLocalLLMContractStatus::verified ? "verified" : "configured";
}

NativeStudioLocalLLMServiceContract
NativeStudioLocalLLMServiceContract::make(std::string endpoint, NativeStudioLocalLLMServiceKind serviceKind,
                                          std::optional<NativeStudioLocalLLMProtocol> protocolKind, std::string model,
                                          std::int64_t timeoutSeconds, std::int64_t maxOutputTokens, double temperature,
                                          NativeStudioLocalLLMContractStatus status, std::optional<WallTime> verifiedAt,
                                          std::optional<std::string> verificationReceiptID) {
    NativeStudioLocalLLMServiceContract contract;
    contract.endpoint = std::move(endpoint);
    contract.serviceKind = serviceKind;
    // A protocol given by the caller wins even when it does not suit the service kind: ollama with
    // openAICompatible is kept as passed. Only an absent one is derived, so lmStudio with no
    // protocol becomes openAICompatible.
    contract.protocolKind = protocolKind.value_or(serviceKind == NativeStudioLocalLLMServiceKind::ollama
                                                      ? NativeStudioLocalLLMProtocol::ollama
                                                      : NativeStudioLocalLLMProtocol::openAICompatible);
    contract.model = std::move(model);
    contract.timeoutSeconds = timeoutSeconds;
    contract.maxOutputTokens = maxOutputTokens;
    contract.temperature = temperature;
    contract.status = status;
    contract.verifiedAt = verifiedAt;
    contract.verificationReceiptID = std::move(verificationReceiptID);
    return contract;
}

nlohmann::json NativeStudioLocalLLMServiceContract::toJSON() const {
    nlohmann::json object = {
        {"schema", schema},
        {"route", route},
        {"endpoint", endpoint},
        {"serviceKind", rawValue(serviceKind)},
        {"protocolKind", rawValue(protocolKind)},
        {"model", model},
        {"timeoutSeconds", timeoutSeconds},
        {"maxOutputTokens", maxOutputTokens},
        {"temperature", temperature},
        {"status", rawValue(status)},
    };
    // Written only when set, so an unverified contract reads back with both optionals still empty.
    if (verifiedAt) object["verifiedAt"] = fields::referenceDateValue(*verifiedAt);
    if (verificationReceiptID) object["verificationReceiptID"] = *verificationReceiptID;
    return object;
}

std::string NativeStudioLocalLLMServiceContract::encoded() const { return PlatformJSON::compactSorted(toJSON()); }

std::optional<NativeStudioLocalLLMServiceContract>
NativeStudioLocalLLMServiceContract::fromJSON(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto member = [&](std::string_view key) { return fields::member(object, key); };

    NativeStudioLocalLLMServiceContract contract;
    const auto schema = fields::string(member("schema"));
    const auto route = fields::string(member("route"));
    const auto endpoint = fields::string(member("endpoint"));
    const auto protocolText = fields::string(member("protocolKind"));
    const auto model = fields::string(member("model"));
    const auto timeout = fields::int64(member("timeoutSeconds"));
    const auto statusText = fields::string(member("status"));
    // A missing key and a value of the wrong type both arrive here as an empty optional and are
    // refused alike. The dereferences further down rely on this check.
    if (!schema || !route || !endpoint || !protocolText || !model || !timeout || !statusText) return std::nullopt;

    const auto protocolKind = NativeStudioLocalLLMServiceKinds::protocolKind(*protocolText);
    if (!protocolKind) return std::nullopt;
    // The match is exact, so "Verified" is refused rather than read as configured.
    if (*statusText == "configured")
        contract.status = NativeStudioLocalLLMContractStatus::configured;
    else if (*statusText == "verified")
        contract.status = NativeStudioLocalLLMContractStatus::verified;
    else
        return std::nullopt;

    // A missing key keeps the default kind, but a present one with an unknown name refuses the
    // whole contract. The protocol plays no part: an object without this key and with protocolKind
    // "ollama" comes out as llamaCPP paired with ollama.
    if (const auto* value = member("serviceKind")) {
        const auto kind = NativeStudioLocalLLMServiceKinds::serviceKind(fields::string(value).value_or(""));
        if (!kind) return std::nullopt;
        contract.serviceKind = *kind;
    }
    if (const auto* value = member("maxOutputTokens")) {
        const auto tokens = fields::int64(value);
        if (!tokens) return std::nullopt;
        contract.maxOutputTokens = *tokens;
    }
    if (const auto* value = member("temperature")) {
        const auto temperature = fields::number(value);
        if (!temperature) return std::nullopt;
        contract.temperature = *temperature;
    }
    // A failed conversion leaves the field empty, just as a missing key does. Testing it inside
    // this branch keeps a malformed date from passing as no date.
    if (const auto* value = member("verifiedAt")) {
        contract.verifiedAt = fields::referenceDate(value);
        if (!contract.verifiedAt) return std::nullopt;
    }
    if (const auto* value = member("verificationReceiptID")) {
        contract.verificationReceiptID = fields::string(value);
        if (!contract.verificationReceiptID) return std::nullopt;
    }
    // Schema and route are copied as read, not compared with schemaValue and routeValue, so a
    // returned contract is no proof that they match.
    contract.schema = *schema;
    contract.route = *route;
    contract.endpoint = *endpoint;
    contract.protocolKind = *protocolKind;
    contract.model = *model;
    contract.timeoutSeconds = *timeout;
    return contract;
}

} // namespace tavrix
