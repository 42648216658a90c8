/*
 * Builds a provider's settings and converts them to and from JSON. `toJSON` and `fromJSON` mirror
 * each other, so a field added to one must be added to the other or it is lost between writing and
 * reading. `fromJSON` checks presence, types and known enum names, but not ranges or the schema
 * text, so a contract it returns still has to pass the store's `validate`.
 */
#include "runtime/localmodel/NativeStudioCLIServiceContract.hpp"

#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONFields.hpp"

namespace tavrix {

namespace fields = StrictJSONFields;

NativeStudioCLIServiceContract NativeStudioCLIServiceContract::make(NativeTaskExecutionProvider provider,
                                                                    std::optional<std::string> declaredModel,
                                                                    std::optional<std::string> workingDirectory,
                                                                    std::int64_t timeoutSeconds,
                                                                    NativeTaskExecutionAuthorityMode authorityMode) {
    NativeStudioCLIServiceContract contract;
    contract.provider = provider;
    contract.declaredModel = std::move(declaredModel);
    contract.workingDirectory = std::move(workingDirectory);
    contract.timeoutSeconds = timeoutSeconds;
    contract.authorityMode = authorityMode;
    return contract;
}

NativeStudioCLIServiceContract NativeStudioCLIServiceContract::defaultFor(NativeTaskExecutionProvider provider) {
    return make(provider, std::nullopt, std::nullopt, 120, NativeTaskExecutionAuthorityMode::readOnly);
}

nlohmann::json NativeStudioCLIServiceContract::toJSON() const {
    nlohmann::json object = {
        {"schema", schema},
        {"provider", rawValue(provider)},
        {"timeoutSeconds", timeoutSeconds},
        {"authorityMode", rawValue(authorityMode)},
    };
    // An unset optional adds no key, which `fromJSON` reads back as unset, so a contract without a
    // model or folder survives the round trip.
    if (declaredModel) object["declaredModel"] = *declaredModel;
    if (workingDirectory) object["workingDirectory"] = *workingDirectory;
    return object;
}

// Sorted keys make equal contracts encode to the same bytes. Serialization can throw
// `PlatformJSONError`, which the store's `save` turns into its own `invalid`.
std::string NativeStudioCLIServiceContract::encoded() const { return PlatformJSON::compactSorted(toJSON()); }

std::optional<NativeStudioCLIServiceContract> NativeStudioCLIServiceContract::fromJSON(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto member = [&](std::string_view key) { return fields::member(object, key); };
    const auto schema = fields::string(member("schema"));
    const auto providerText = fields::string(member("provider"));
    const auto timeout = fields::int64(member("timeoutSeconds"));
    const auto authorityText = fields::string(member("authorityMode"));
    if (!schema || !providerText || !timeout || !authorityText) return std::nullopt;
    // A text that names no known enum value gives nothing here and refuses the whole object; it
    // does not fall back to the default provider or mode.
    const auto provider = fromRawValue<NativeTaskExecutionProvider>(*providerText);
    const auto authority = fromRawValue<NativeTaskExecutionAuthorityMode>(*authorityText);
    if (!provider || !authority) return std::nullopt;

    NativeStudioCLIServiceContract contract;
    // A missing key leaves the model unset, but a key whose value does not read as a string
    // refuses the object, so a damaged setting is not mistaken for an absent one.
    if (const auto* value = member("declaredModel")) {
        contract.declaredModel = fields::string(value);
        if (!contract.declaredModel) return std::nullopt;
    }
    if (const auto* value = member("workingDirectory")) {
        contract.workingDirectory = fields::string(value);
        if (!contract.workingDirectory) return std::nullopt;
    }
    // The schema is kept as found, so a different one reaches `validate` and is refused there.
    contract.schema = *schema;
    contract.provider = *provider;
    contract.timeoutSeconds = *timeout;
    contract.authorityMode = *authority;
    return contract;
}

} // namespace tavrix
