/*
 * Keeps the contract of a local model server in one file and moves it between two states,
 * configured and verified. `saveConfigured` stores new settings without any proof, and
 * `markVerified` upgrades the stored contract when a receipt shows a successful run against
 * exactly those settings. Both take the process mutex, then the file lock, and write through
 * `save`, which validates, replaces the file and reads it back. `load` and `save` take no lock
 * themselves, which lets the two writers call them while holding both.
 */
#include "runtime/localmodel/NativeStudioLocalLLMContractStore.hpp"

#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/HttpURL.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/json/NativeContractFile.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONFields.hpp"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

namespace tavrix {

namespace {
// One leading character plus up to 255 more: 1 to 256 in all. The receipt pattern below needs at
// least two more, so it takes 3 to 128, and it does not allow a slash.
constexpr std::string_view kModelPattern = "^[A-Za-z0-9][A-Za-z0-9._:/-]{0,255}$";
constexpr std::string_view kReceiptIDPattern = "^[A-Za-z0-9][A-Za-z0-9._:-]{2,127}$";

using StudioLocalLLMContractStoreContractError = NativeStudioLocalLLMContractError;

bool endpointIsLoopbackBase(std::string_view endpoint) {
    const auto url = HttpURL::parse(endpoint);
    return url && url->scheme == "http" && url->host == "127.0.0.1" && !url->user && !url->password && !url->query &&
           !url->fragment && (url->path.empty() || url->path == "/") && url->port && *url->port >= 1 &&
           *url->port <= 65535;
}
// The three task identifiers must be one and the same text, and the endpoint, kinds and model must
// equal the contract's, so a receipt earned with other settings cannot verify this one. Optional
// values are tested for presence before they are read. `receiptID` is not examined here;
// `validate` checks its form when the contract carrying it is saved.
bool receiptVerifies(const NativeStudioLocalLLMReceipt& receipt, const NativeStudioLocalLLMServiceContract& contract) {
    return receipt.taskID == receipt.correlationID && receipt.taskID == receipt.idempotencyKey &&
           matchesAnchored(kReceiptIDPattern, receipt.taskID) && receipt.endpoint == contract.endpoint &&
           receipt.serviceKind == contract.serviceKind && receipt.protocolKind == contract.protocolKind &&
           receipt.model == contract.model && receipt.httpStatus && *receipt.httpStatus >= 200 &&
           *receipt.httpStatus <= 299 && receipt.healthVerified && receipt.modelVerified &&
           receipt.inferenceSucceeded && !receipt.contractPersisted && isSha256Hex(receipt.requestSHA256) &&
           receipt.responseSHA256 && isSha256Hex(*receipt.responseSHA256) && !receipt.clientCancellationRequested &&
           !receipt.clientCancellationConfirmed && receipt.serverTerminationConfirmed == true &&
           !receipt.credentialAccessed && !receipt.proxyInherited && !receipt.redirectFollowed &&
           StrictJSONFields::isStorableDate(receipt.startedAt) && StrictJSONFields::isStorableDate(receipt.updatedAt) &&
           receipt.updatedAt >= receipt.startedAt && receipt.state == NativeStudioLocalLLMReceiptState::succeeded;
}

// The contract as the store writes it: fixed schema and route, the given server, model and limits.
NativeStudioLocalLLMServiceContract storedCopy(const NativeStudioLocalLLMServiceContract& contract,
                                               NativeStudioLocalLLMContractStatus status,
                                               std::optional<WallTime> verifiedAt,
                                               std::optional<std::string> receiptID) {
    // Status, date and receipt come from the arguments, not from `contract`, so marks of an
    // earlier verification are not carried over by accident.
    return NativeStudioLocalLLMServiceContract::make(contract.endpoint, contract.serviceKind, contract.protocolKind,
                                                     contract.model, contract.timeoutSeconds, contract.maxOutputTokens,
                                                     contract.temperature, status, verifiedAt, std::move(receiptID));
}
} // namespace

NativeStudioLocalLLMContractStore::NativeStudioLocalLLMContractStore()
    : contractURL_(NativeRuntimeDataRoot::applicationSupportRoot(processEnvironment()) /
                   NativeRuntimeDataRoot::productFolderName / "studio" / fileName) {}

NativeStudioLocalLLMContractStore::NativeStudioLocalLLMContractStore(std::filesystem::path contractURL)
    : contractURL_(std::move(contractURL)) {}

// One mutex serves every store in the process, whatever its file. It is not recursive, so neither
// public writer may be called from within the other.
std::mutex& NativeStudioLocalLLMContractStore::lock() {
    static std::mutex mutex;
    return mutex;
}

NativeStudioLocalLLMServiceContract NativeStudioLocalLLMContractStore::load() const {
    const auto document =
        NativeContractFile::readObject(contractURL_, maximumFileBytes,
                                       NativeContractFile::Errors<StudioLocalLLMContractStoreContractError>{
                                           StudioLocalLLMContractStoreContractError::missing,
                                           StudioLocalLLMContractStoreContractError::unsafeFilesystem,
                                           StudioLocalLLMContractStoreContractError::invalid,
                                           StudioLocalLLMContractStoreContractError::durabilityFailure});
    const auto contract = NativeStudioLocalLLMServiceContract::fromJSON(document);
    if (!contract) fail(StudioLocalLLMContractStoreContractError::invalid);
    validate(*contract);
    return *contract;
}

// The lock is held until `body` has returned or thrown. The `auto` return type is deduced from
// this definition, so it must stay above the methods that call it.
template <class Body>
auto NativeStudioLocalLLMContractStore::withWriterLock(Body body) {
    const NativeContractFile::WriterLock held(contractURL_.parent_path(), std::string(lockFileName),
                                              std::string(temporaryPrefix),
                                              StudioLocalLLMContractStoreContractError::unsafeFilesystem,
                                              StudioLocalLLMContractStoreContractError::durabilityFailure);
    return body();
}

// Expects the caller to hold both locks. Validation and encoding come before the replacement, so a
// contract that fails either leaves the present file untouched.
void NativeStudioLocalLLMContractStore::save(const NativeStudioLocalLLMServiceContract& contract) {
    validate(contract);
    std::string bytes;
    try {
        bytes = contract.encoded();
    } catch (const Error<PlatformJSONError>&) {
        fail(StudioLocalLLMContractStoreContractError::invalid);
    }
    NativeContractFile::replace(contractURL_, asBytes(bytes), std::string(temporaryPrefix),
                                StudioLocalLLMContractStoreContractError::unsafeFilesystem,
                                StudioLocalLLMContractStoreContractError::durabilityFailure);
    // Equality here needs every value to survive the trip through JSON, which is why
    // `markVerified` converts its date to the stored form beforehand.
    if (load() != contract) fail(StudioLocalLLMContractStoreContractError::durabilityFailure);
}

NativeStudioLocalLLMServiceContract
NativeStudioLocalLLMContractStore::saveConfigured(const NativeStudioLocalLLMServiceContract& contract) {
    const std::lock_guard guard(lock());
    return withWriterLock([&] {
        try {
            (void)load();
        } catch (const Error<StudioLocalLLMContractStoreContractError>& error) {
            // A first save finds no file and goes on; a present file that cannot be loaded stops
            // the save instead of being overwritten.
            if (error.code() != StudioLocalLLMContractStoreContractError::missing) throw;
        }
        // Saving settings drops any verification: a contract passed in as verified is stored as
        // configured, without date or receipt.
        const auto stored =
            storedCopy(contract, NativeStudioLocalLLMContractStatus::configured, std::nullopt, std::nullopt);
        save(stored);
        return stored;
    });
}

NativeStudioLocalLLMServiceContract
NativeStudioLocalLLMContractStore::markVerified(const NativeStudioLocalLLMServiceContract& contract,
                                                const NativeStudioLocalLLMReceipt& receipt) {
    const std::lock_guard guard(lock());
    return withWriterLock([&] {
        // The stored contract must still equal the one that was tested, status and verification
        // fields included. If the model was changed from `a` to `b` during the test, the receipt
        // for `a` ends in `staleRevision` here. Reading and saving under the same lock keeps
        // another writer from slipping in between.
        if (load() != contract) fail(StudioLocalLLMContractStoreContractError::staleRevision);
        if (!receiptVerifies(receipt, contract)) fail(StudioLocalLLMContractStoreContractError::invalid);
        // The date as the file holds it, so the contract read back equals the one returned.
        const auto stored = storedCopy(contract, NativeStudioLocalLLMContractStatus::verified,
                                       StrictJSONFields::storedForm(receipt.updatedAt), receipt.receiptID);
        save(stored);
        return stored;
    });
}

void NativeStudioLocalLLMContractStore::validate(const NativeStudioLocalLLMServiceContract& contract) {
    const auto invalid = [] { fail(NativeStudioLocalLLMContractError::invalid); };
    if (contract.schema != NativeStudioLocalLLMServiceContract::schemaValue) invalid();
    if (contract.route != NativeStudioLocalLLMServiceContract::routeValue) invalid();
    if (contract.timeoutSeconds < 1 || contract.timeoutSeconds > 300) invalid();
    if (contract.maxOutputTokens < 1 || contract.maxOutputTokens > 8192) invalid();
    // NaN compares false with both bounds and would pass the range test alone, so finiteness is
    // checked first. Both 0.0 and 2.0 are allowed.
    if (!std::isfinite(contract.temperature) || contract.temperature < 0.0 || contract.temperature > 2.0) invalid();
    // The service kind and the protocol must both be `ollama` or both be something else; the
    // inequality of the two tests catches either mixed pair.
    if ((contract.serviceKind == NativeStudioLocalLLMServiceKind::ollama) !=
        (contract.protocolKind == NativeStudioLocalLLMProtocol::ollama)) {
        invalid();
    }
    if (!matchesAnchored(kModelPattern, contract.model)) invalid();
    if (!endpointIsLoopbackBase(contract.endpoint)) invalid();
    // A verified contract needs both a date and a well-formed receipt identifier, while any other
    // status must have neither. A configured contract with a leftover date is therefore refused,
    // and status and proof cannot disagree in the file.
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
