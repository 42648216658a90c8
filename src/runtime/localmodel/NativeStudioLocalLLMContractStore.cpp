#include "localmodel/NativeStudioLocalLLMContractStore.hpp"

#include "foundation/HttpURL.hpp"
#include "foundation/Regex.hpp"

#include <cmath>

namespace tavrix {

namespace {
constexpr std::string_view kModelPattern = "^[A-Za-z0-9][A-Za-z0-9._:/-]{0,255}$";
constexpr std::string_view kReceiptIDPattern = "^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$";

bool endpointIsLoopbackBase(std::string_view endpoint) {
    const auto url = HttpURL::parse(endpoint);
    return url && url->scheme == "http" && url->host == "127.0.0.1" && !url->user && !url->password &&
           !url->query && !url->fragment && (url->path.empty() || url->path == "/") && url->port &&
           *url->port >= 1 && *url->port <= 65535;
}
} // namespace

void NativeStudioLocalLLMContractStore::validate(const NativeStudioLocalLLMServiceContract& contract) {
    const auto invalid = [] { fail(NativeStudioLocalLLMContractError::invalid); };
    if (contract.schema != NativeStudioLocalLLMServiceContract::schemaValue) invalid();
    if (contract.route != NativeStudioLocalLLMServiceContract::routeValue) invalid();
    if (contract.timeoutSeconds < 1 || contract.timeoutSeconds > 300) invalid();
    if (contract.maxOutputTokens < 1 || contract.maxOutputTokens > 8192) invalid();
    if (!std::isfinite(contract.temperature) || contract.temperature < 0.0 || contract.temperature > 2.0) invalid();
    if ((contract.serviceKind == NativeStudioLocalLLMServiceKind::ollama) !=
        (contract.protocolKind == NativeStudioLocalLLMProtocol::ollama)) {
        invalid();
    }
    if (!matchesAnchored(kModelPattern, contract.model)) invalid();
    if (!endpointIsLoopbackBase(contract.endpoint)) invalid();
    if (contract.status == NativeStudioLocalLLMContractStatus::verified) {
        if (!contract.verifiedAt || !contract.verificationReceiptID ||
            !matchesAnchored(kReceiptIDPattern, *contract.verificationReceiptID)) {
            invalid();
        }
    } else if (contract.verifiedAt || contract.verificationReceiptID) {
        invalid();
    }
}

} // namespace tavrix
