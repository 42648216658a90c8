/*
 * Loads, checks and replaces the settings file of one provider. Both directions go through
 * `validate`: `load` applies it to what it parsed, and `save` to what it is given before touching
 * the file. `save` holds the process mutex and then the provider's file lock while it checks the
 * present file, replaces it and reads the result back through `load`, which takes neither lock and
 * so can be called from inside.
 */
#include "runtime/localmodel/NativeStudioCLIServiceContractStore.hpp"

#include "runtime/broker/NativeTaskExecutionApprovalScope.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/FileURL.hpp"
#include "runtime/foundation/Regex.hpp"
#include "runtime/json/NativeContractFile.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <system_error>

namespace tavrix {

namespace {
using ContractError = NativeStudioCLIServiceContractError;
// One letter or digit plus up to 127 more characters, so a model name has 1 to 128 characters and
// cannot start with punctuation.
constexpr std::string_view kStudioCLIServiceContractStoreDeclaredModelPattern = "^[A-Za-z0-9][A-Za-z0-9._:/-]{0,127}$";

// True when no component of the absolute path is a symbolic link: its standardized form
// equals the standardized form of the path with every existing component resolved. The
// folder itself need not exist.
bool reachedWithoutLinks(const std::filesystem::path& path) {
    const std::string standardized = standardizedPath(path);
    std::error_code error;
    // If `/a/link` points to `/b`, then `/a/link/x` resolves to `/b/x`, the two texts differ and
    // the path is refused. A path that cannot be resolved is refused too.
    const auto resolved = std::filesystem::weakly_canonical(standardized, error);
    if (error) return false;
    return standardizedPath(resolved) == standardized;
}
} // namespace

NativeStudioCLIServiceContractStore::NativeStudioCLIServiceContractStore(
    NativeTaskExecutionProvider provider, std::optional<std::filesystem::path> contractURL)
    : provider_(provider),
      contractURL_(contractURL ? std::move(*contractURL)
                               : NativeRuntimeDataRoot::applicationSupportRoot(processEnvironment()) /
                                     NativeRuntimeDataRoot::productFolderName / "studio" / fileName(provider)) {}

std::string NativeStudioCLIServiceContractStore::fileName(NativeTaskExecutionProvider provider) {
    return "cli-service-" + std::string(rawValue(provider)) + ".json";
}

// The mutex is not recursive: code that already holds it must not call `save`.
std::mutex& NativeStudioCLIServiceContractStore::lock() {
    static std::mutex mutex;
    return mutex;
}

void NativeStudioCLIServiceContractStore::validate(const NativeStudioCLIServiceContract& contract) const {
    const auto invalid = [] { fail(ContractError::invalid); };
    if (contract.schema != NativeStudioCLIServiceContract::schemaValue) invalid();
    if (contract.provider != provider_) invalid();
    if (contract.timeoutSeconds < 1 || contract.timeoutSeconds > 86400) invalid();
    if (contract.declaredModel &&
        !matchesAnchored(kStudioCLIServiceContractStoreDeclaredModelPattern, *contract.declaredModel))
        invalid();
    if (contract.workingDirectory) {
        // This looks at the file system at the time of the call, so a stored contract that was
        // valid when saved stops loading once a component of its folder becomes a link.
        const auto path = FileURL::decode(*contract.workingDirectory);
        if (!path || !path->is_absolute() || !reachedWithoutLinks(*path)) invalid();
    }
}

NativeStudioCLIServiceContract NativeStudioCLIServiceContractStore::load() const {
    const auto document = NativeContractFile::readObject(
        contractURL_, maximumFileBytes,
        NativeContractFile::Errors<ContractError>{ContractError::missing, ContractError::unsafeFilesystem,
                                                  ContractError::invalid, ContractError::durabilityFailure});
    const auto contract = NativeStudioCLIServiceContract::fromJSON(document);
    if (!contract) fail(ContractError::invalid);
    validate(*contract);
    return *contract;
}

NativeStudioCLIServiceContract
NativeStudioCLIServiceContractStore::save(const NativeStudioCLIServiceContract& contract) {
    const std::lock_guard guard(lock());
    const std::string provider(rawValue(provider_));
    const std::string temporaryPrefix = ".cli-service-" + provider + "-";
    // Declared after the mutex guard, so it is released first. It spans the check, the replacement
    // and the reading back, which keeps other writers using this lock out between those steps.
    const NativeContractFile::WriterLock held(contractURL_.parent_path(), ".cli-service-" + provider + ".lock",
                                              temporaryPrefix, ContractError::unsafeFilesystem,
                                              ContractError::durabilityFailure);
    validate(contract);
    try {
        (void)load();
    } catch (const Error<ContractError>& error) {
        // Only an absent file lets the save go on; any other failure to load the present one is
        // passed to the caller before anything is replaced.
        if (error.code() != ContractError::missing) throw;
    }
    std::string bytes;
    try {
        bytes = contract.encoded();
    } catch (const Error<PlatformJSONError>&) {
        fail(ContractError::invalid);
    }
    NativeContractFile::replace(contractURL_, asBytes(bytes), temporaryPrefix, ContractError::unsafeFilesystem,
                                ContractError::durabilityFailure);
    // The comparison covers every field. When it fails, the new file is already in place, so this
    // error does not mean that the old contract was kept.
    if (load() != contract) fail(ContractError::durabilityFailure);
    return contract;
}

} // namespace tavrix
