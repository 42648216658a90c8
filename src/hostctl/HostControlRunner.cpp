#include "hostctl/HostControlRunner.hpp"

#include "hostctl/HostControlMessages.hpp"
#include "hostctl/HostControlRecords.hpp"
#include "runtime/controlplane/NativeControlPlaneInitialization.hpp"
#include "runtime/files/ChosenFolder.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/host/NativeHostIntegration.hpp"
#include "runtime/hostconfig/NativeHostConfigurationDiagnosis.hpp"
#include "runtime/hostconfig/NativeHostConfigurationRecovery.hpp"
#include "runtime/hostconfig/NativeHostConfigurationTransaction.hpp"
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/NativeHandoffJSON.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/NativePreservingJSONFile.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONReader.hpp"
#include "runtime/workflow/NativeAgentAcceptanceContract.hpp"
#include "runtime/workflow/NativeArtifactVerificationRuntime.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrix::hostctl {
namespace {

namespace CP = NativeControlPlaneInitialization;
namespace HCT = NativeHostConfigurationTransaction;
using nlohmann::json;
using Path = std::filesystem::path;

// prepare refuses more; one byte above it is read so that it can say so.
constexpr std::size_t maximumContentBytes = 1048576;

// A usage problem found only once the defaults are looked up (no usable $HOME).
struct LateUsageError {
    std::string message;
};

Outcome success(int exitStatus, const std::string& status, const char* key, json record) {
    return Outcome{exitStatus, json{{"status", status}, {key, std::move(record)}}, {}};
}

Outcome planned(json record) { return success(done, "planned", "plan", std::move(record)); }

Outcome looked(const char* key, json record) { return success(done, "ok", key, std::move(record)); }

// An apply that published: verified, or changed but not proven.
Outcome applied(const HCT::Result& result) {
    return success(result.localVerified ? done : unverified, result.status, "result", recordOf(result));
}

struct TypedFailure {
    std::string error;
    std::string message;
};

// A refusal of the chosen-folder primitives under the case name this tool prints for it. The
// message is left to the tool's own sentence for that case: the primitives' Korean text is
// meant for the app's pages.
std::string_view printedCase(ChosenFolderError failure) {
    switch (failure) {
    case ChosenFolderError::missing:
        return "missingFolder";
    case ChosenFolderError::unsafePath:
    case ChosenFolderError::link:
    case ChosenFolderError::specialFile:
    case ChosenFolderError::secondLink:
        return "unsafePath";
    case ChosenFolderError::invalidRequest:
        return "invalidRequest";
    case ChosenFolderError::tooLarge:
        return "sizeLimit";
    case ChosenFolderError::changed:
        return "stalePlan";
    case ChosenFolderError::io:
        break;
    }
    return "ioFailure";
}

// The case name of the typed errors the called runtime operations pass on.
std::optional<TypedFailure> typedFailure(const std::exception& error) {
    if (const auto* chosen = dynamic_cast<const Error<ChosenFolderError>*>(&error)) {
        const std::string name(printedCase(chosen->code()));
        return TypedFailure{name, name};
    }
    // Every runtime component's typed error: its case name and its message.
    if (const auto* typed = dynamic_cast<const TypedError*>(&error)) {
        return TypedFailure{std::string(typed->caseName()), typed->what()};
    }
    // The platform JSON parser's own errors, passed on by the settings readers.
    if (const auto* parse = dynamic_cast<const nlohmann::json::exception*>(&error)) {
        const int id = parse->id;
        const char* name = id < 200   ? "parseError"
                           : id < 300 ? "invalidIterator"
                           : id < 400 ? "typeError"
                           : id < 500 ? "outOfRange"
                                      : "otherError";
        return TypedFailure{name, parse->what()};
    }
    return std::nullopt;
}

template <class... E>
bool raisedByOneOf(const std::exception& error) {
    return ((dynamic_cast<const Error<E>*>(&error) != nullptr) || ...);
}

// Whether `error` is one of the refusals the tool's runtime operations give before they write
// (an apply's own transaction says itself when its outcome is uncertain). A typed error of any
// other component during an apply leaves unknown whether it got as far as writing.
bool isOperationsRefusal(const std::exception& error) {
    return raisedByOneOf<ChosenFolderError, HCT::FailureCase, CP::Failure, NativeHostIntegrationError,
                         NativeArtifactVerificationError, NativeAgentAcceptanceError, NativeHandoffJSONInvalid,
                         NativeJSONSettingError, NativePreservingJSONFileError, JSONDecodingError,
                         StrictJSONReaderError, PlatformJSONError, NativeRuntimeDataRootError, ReferenceDateError,
                         HostControlError>(error) ||
           dynamic_cast<const nlohmann::json::exception*>(&error) != nullptr;
}

bool writes(Operation operation) {
    switch (operation) {
    case Operation::brokerApply:
    case Operation::installApply:
    case Operation::configApply:
    case Operation::recoverOriginalApply:
    case Operation::recoverAbsenceApply:
    case Operation::recoverSelectedApply:
        return true;
    default:
        return false;
    }
}

Outcome failed(const std::string& error, const std::string& message, int exitStatus) {
    return Outcome{exitStatus, json{{"status", "failed"}, {"error", error}, {"message", message}},
                   error + ": " + message};
}

// Whether `inner` lies strictly inside `outer`, compared one path component at a time.
bool strictlyInside(const Path& inner, const Path& outer) {
    auto a = inner.begin();
    for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
        if (b->empty()) continue; // a trailing "/"
        if (a == inner.end() || *a != *b) return false;
    }
    return a != inner.end();
}

// Whether the file holds exactly the bytes the artifact folder's backup keeps (its recovery to the
// original was made); false when that cannot be seen.
bool holdsItsBackup(const std::string& host, const Path& file, const Path& scope, const Path& artifact) {
    try {
        return HCT::inspectArtifacts(host, file, scope, artifact).targetMatchesBackup.value_or(false);
    } catch (const Error<HCT::FailureCase>&) {
        return false;
    } catch (const Error<ChosenFolderError>&) {
        return false;
    }
}

// Whether the artifact folder's receipt records a change that made the file, where there was none
// before (so there is no original to put back); false when that cannot be seen.
bool recordsACreatedFile(const std::string& host, const Path& file, const Path& scope, const Path& artifact) {
    try {
        const HCT::Inspection inspection = HCT::inspect(host, file, scope, artifact);
        return inspection.operation == "install" && inspection.backupStatus == "not_applicable";
    } catch (const Error<HCT::FailureCase>&) {
        return false;
    } catch (const Error<ChosenFolderError>&) {
        return false;
    }
}

// The sentence for the first --dependency that does not exist (or a folder on the way to it
// does not); nothing when every one is there.
std::optional<std::string> missingDependencySentence(const Invocation& invocation) {
    for (const std::string& dependency : invocation.values("dependency")) {
        struct stat status {};
        if (::lstat(dependency.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            return "--dependency " + quotedEcho(dependency) +
                   " does not exist (or a folder on the way to it does not); nothing was changed. Give a file "
                   "that exists, or leave the option out.";
        }
    }
    return std::nullopt;
}

// Which argument a refusal is about, where the arguments themselves tell it; empty otherwise.
// This only explains a refusal the runtime made; it decides nothing.
std::string refusalDetail(const Invocation& invocation, std::string_view caseName) {
    const Operation operation = invocation.operation;
    const bool brokerOrContract = operation == Operation::brokerPlan || operation == Operation::brokerApply ||
                                  operation == Operation::controlPlaneInspect ||
                                  operation == Operation::controlPlanePlan || operation == Operation::controlPlaneApply;
    if (brokerOrContract && (caseName == "unsafeFilesystem" || caseName == "invalidTemplate") &&
        Path(invocation.value("root")).filename() != CP::rootName) {
        return "--root must name the product folder, a folder called \"Tavrix\" (the data root, for example "
               "~/.local/share/Tavrix), not " +
               quotedEcho(invocation.value("root")) + "; nothing was changed.";
    }
    // At apply, a dependency gone since the plan was made: the plan went stale, and this is why.
    if (caseName == "stalePlan" && operation == Operation::configApply) {
        if (auto sentence = missingDependencySentence(invocation)) return std::move(*sentence);
    }
    if (caseName != "invalidRequest" || !invocation.has("host")) return {};
    const bool direct = invocation.has("target");
    const Path target = invocation.value("target");
    if (direct && !strictlyInside(target, invocation.value("scope-root"))) {
        return "--target " + quotedEcho(target.native()) + " does not lie inside --scope-root " +
               quotedEcho(invocation.value("scope-root")) + "; nothing was changed.";
    }
    if (invocation.has("artifact")) {
        const Path artifact = invocation.value("artifact");
        const std::string beside = direct ? target.parent_path().native() : std::string();
        if (direct && artifact.parent_path() != target.parent_path()) {
            return "--artifact must be a transaction folder (\".tavrix-host-transaction-<UUID>\") in the folder of "
                   "--target, " +
                   quotedEcho(beside) + "; nothing was changed.";
        }
        if (!Path(artifact).filename().native().starts_with(".tavrix-host-transaction-")) {
            return "--artifact must name a transaction folder (\".tavrix-host-transaction-<UUID>\"), not " +
                   quotedEcho(artifact.native()) + "; nothing was changed.";
        }
        // Without --target, the file the folder's receipt names, as the recovery itself takes it.
        const auto named = direct ? std::nullopt : HCT::receiptLocation(invocation.value("host"), artifact);
        if (!direct && !named) {
            return "--target and --scope-root are needed because the artifact folder holds no valid receipt naming "
                   "its file and it does not lie beside the host's own configuration file; give the file as --target "
                   "and the folder it lies in (usually the home folder) as --scope-root.";
        }
        const Path file = named ? named->targetURL : target;
        const Path scope = named ? named->scopeRoot : Path(invocation.value("scope-root"));
        if ((operation == Operation::recoverOriginalPlan || operation == Operation::recoverOriginalApply) &&
            holdsItsBackup(invocation.value("host"), file, scope, artifact)) {
            return "the change this artifact folder records was undone already: " + quotedEcho(file.native()) +
                   " holds the bytes of the folder's backup, what it held before the change; nothing was changed.";
        }
        switch (operation) {
        case Operation::recoverSelectedPlan:
        case Operation::recoverSelectedApply:
            return "this artifact folder cannot be recovered from with \"recover selected\": --backup must be "
                   "\"backup\" or \"staged\", the folder must hold that file, and its receipt must be missing or "
                   "not valid (a folder with a valid receipt is recovered with \"config recover original\" or "
                   "\"absence\"); \"config artifacts\" shows the folder.";
        case Operation::recoverAbsencePlan:
        case Operation::recoverAbsenceApply:
            return "this artifact folder cannot be recovered from with \"recover absence\": its receipt must be "
                   "valid for --host and --target and record a transaction that created the file, and the file must "
                   "still be there; \"config artifacts\" shows the folder.";
        default:
            if (recordsACreatedFile(invocation.value("host"), file, scope, artifact)) {
                return "the change this artifact folder records created " + quotedEcho(file.native()) +
                       ", so there is no original to put back; \"config recover absence\" with the same arguments "
                       "undoes it (the file is moved into the folder); nothing was changed.";
            }
            return "this artifact folder cannot be recovered from with \"recover original\": its receipt must be "
                   "valid for --host and --target and its backup and the file must still match what it recorded; "
                   "\"config artifacts\" shows the folder (\"config recover selected\" works without a valid "
                   "receipt).";
        }
    }
    const auto dependencies = invocation.values("dependency");
    for (std::size_t i = 0; i < dependencies.size(); ++i) {
        if (dependencies[i] == target.native() ||
            std::find(dependencies.begin(), dependencies.begin() + static_cast<std::ptrdiff_t>(i), dependencies[i]) !=
                dependencies.begin() + static_cast<std::ptrdiff_t>(i)) {
            return "--dependency " + quotedEcho(dependencies[i]) +
                   " is given twice or names the target itself; nothing was changed.";
        }
    }
    if (operation == Operation::configPlan || operation == Operation::configApply) {
        return "--host " + quotedEcho(invocation.value("host")) +
               " is empty, too long or holds control characters, or more than 64 --dependency files were "
               "given; nothing was changed.";
    }
    return {};
}

Path absoluteHome(const Invocation& invocation) {
    if (invocation.has("home")) return invocation.value("home");
    const auto home = lookup(processEnvironment(), "HOME");
    if (!home || home->empty() || home->front() != '/') {
        throw LateUsageError{"no --home given and $HOME is not an absolute path"};
    }
    return *home;
}

std::optional<std::vector<Path>> folders(const Invocation& invocation, const std::string& name) {
    if (!invocation.has(name)) return std::nullopt;
    const auto values = invocation.values(name);
    return std::vector<Path>(values.begin(), values.end());
}

// The host integration record for the folders given; the data root stands in for those not given,
// as in the application. Without --home the programs' files are where the programs find them
// (CODEX_HOME, CLAUDE_CONFIG_DIR, GEMINI_CLI_HOME); a given --home holds them all.
NativeHostIntegration integration(const Invocation& invocation) {
    const Path home = absoluteHome(invocation);
    const bool needsDataRoot = !invocation.has("root") || !invocation.has("data-root");
    const Path dataRoot = needsDataRoot ? NativeRuntimeDataRoot::tavrixRoot() : Path();
    NativeHostIntegration hosts(home, invocation.has("root") ? Path(invocation.value("root")) : dataRoot,
                                invocation.has("data-root") ? Path(invocation.value("data-root")) : dataRoot,
                                folders(invocation, "app"), folders(invocation, "bin"));
    hosts.tools = NativeOutsideToolHomes::found(home, processEnvironment(), invocation.has("home"));
    // A host's own file where its program's home variable names no folder it can use: refused by
    // the variable's name before anything is read.
    if (const auto host = NativeHostIntegration::host(invocation.value("host"))) {
        if (const auto& unusable = hosts.unusableHome(*host)) {
            fail(HostControlError::unusableHome, unusableHomeRefusal(*unusable));
        }
    }
    return hosts;
}

Bytes readDescriptor(int descriptor, std::size_t maximum) {
    Bytes bytes;
    std::uint8_t buffer[65536];
    while (bytes.size() < maximum) {
        const std::size_t wanted = std::min(sizeof buffer, maximum - bytes.size());
        const ssize_t count = ::read(descriptor, buffer, wanted);
        if (count < 0) {
            if (errno == EINTR) continue;
            fail(HostControlError::unreadableInput, "the input could not be read");
        }
        if (count == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
    return bytes;
}

// The new content of a configuration file: a regular file (never a FIFO that would block) or
// standard input, at most one byte more than prepare accepts.
Bytes content(const Invocation& invocation, const InputReader& standardInput) {
    const std::string source = invocation.value("content");
    if (source == "-") return standardInput(maximumContentBytes + 1);
    const UniqueFd file(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        fail(HostControlError::unreadableInput, "--content names no readable regular file");
    }
    return readDescriptor(file.get(), maximumContentBytes + 1);
}

HCT::Plan configPlan(const Invocation& invocation, const InputReader& standardInput) {
    const Path target = invocation.value("target");
    const Path scope = invocation.value("scope-root");
    const auto current = HCT::read(target, scope);
    const auto dependencies = folders(invocation, "dependency").value_or(std::vector<Path>{});
    const Bytes bytes = content(invocation, standardInput);
    try {
        return HCT::prepare(invocation.value("host"), target, scope, current, bytes, dependencies,
                            HCT::MetadataPolicy::retainOriginalProvenance);
    } catch (const HCT::Failure& failure) {
        if (failure.code() == HCT::FailureCase::invalidRequest && current && *current == bytes) {
            throw Error<HCT::FailureCase>(HCT::FailureCase::invalidRequest,
                                          "--content holds exactly the file's current bytes; there is nothing to "
                                          "change.");
        }
        // A dependency that is not there: a plan has nothing to record for it, which is no stale
        // plan. (At apply, the same file gone since the plan leaves the plan stale.)
        if (failure.code() == HCT::FailureCase::stalePlan && invocation.operation == Operation::configPlan) {
            if (auto sentence = missingDependencySentence(invocation)) {
                fail(HostControlError::missingDependency, std::move(*sentence));
            }
        }
        throw;
    }
}

// Recovery of a file given by --target and --scope-root goes to the transaction directly;
// without them, to the host's own configuration file under the home folder.
// Without them, the file the artifact folder's receipt names, once the receipt is accepted for it;
// a folder without such a receipt recovers the host's own file.
Outcome recover(const Invocation& invocation) {
    const std::string host = invocation.value("host");
    const Path artifactDirectory = invocation.value("artifact");
    const std::string approved = invocation.value("approve");
    bool direct = invocation.has("target");
    Path target = invocation.value("target");
    Path scope = invocation.value("scope-root");
    if (!direct) {
        if (const auto named = HCT::receiptLocation(host, artifactDirectory)) {
            direct = true;
            target = named->targetURL;
            scope = named->scopeRoot;
        }
    }
    switch (invocation.operation) {
    case Operation::recoverOriginalPlan:
    case Operation::recoverOriginalApply: {
        const HCT::RecoveryPlan plan =
            direct ? HCT::prepareRecovery(host, target, scope, artifactDirectory)
                   : integration(invocation).prepareRecovery(host, artifactDirectory).transaction;
        if (invocation.operation == Operation::recoverOriginalPlan) return planned(recordOf(plan));
        return applied(direct ? HCT::applyRecovery(plan, approved)
                              : integration(invocation).applyRecovery({plan}, approved));
    }
    case Operation::recoverAbsencePlan:
    case Operation::recoverAbsenceApply: {
        const HCT::AbsenceRecoveryPlan plan =
            direct ? HCT::prepareAbsenceRecovery(host, target, scope, artifactDirectory)
                   : integration(invocation).prepareAbsenceRecovery(host, artifactDirectory).transaction;
        if (invocation.operation == Operation::recoverAbsencePlan) return planned(recordOf(plan));
        return applied(direct ? HCT::applyAbsenceRecovery(plan, approved)
                              : integration(invocation).applyAbsenceRecovery({plan}, approved));
    }
    default: {
        const std::string source = invocation.value("backup");
        const HCT::SelectedRecoveryPlan plan =
            direct ? HCT::prepareSelectedRecovery(host, target, scope, artifactDirectory, source)
                   : integration(invocation).prepareSelectedRecovery(host, artifactDirectory, source).transaction;
        if (invocation.operation == Operation::recoverSelectedPlan) return planned(recordOf(plan));
        return applied(direct ? HCT::applySelectedRecovery(plan, approved)
                              : integration(invocation).applySelectedRecovery({plan}, approved));
    }
    }
}

bool takesDataRoot(Operation operation) {
    switch (operation) {
    case Operation::controlPlaneInspect:
    case Operation::controlPlanePlan:
    case Operation::controlPlaneApply:
    case Operation::brokerPlan:
    case Operation::brokerApply:
        return true;
    default:
        return false;
    }
}

// The folder --root's "Tavrix" lies in, when it does not exist yet. The user's data home
// ($XDG_DATA_HOME, else ~/.local/share) is made as the XDG base-directory rules ask, each missing
// folder with mode 0700, so the first command on a fresh account works; any other missing folder is
// refused by name before anything is looked at. An existing folder, or one that cannot be looked
// at, is left to the runtime's own checks.
void prepareDataHome(const Invocation& invocation) {
    if (!takesDataRoot(invocation.operation) || !invocation.has("root")) return;
    const Path root = Path(invocation.value("root")).lexically_normal();
    if (!root.is_absolute() || root.filename() != CP::rootName) return;
    const Path folder = root.parent_path();
    struct stat status {};
    if (::lstat(folder.c_str(), &status) == 0 || errno != ENOENT) return;
    const Environment& environment = processEnvironment();
    const Path dataHome = NativeRuntimeDataRoot::userDataHome(environment).lexically_normal();
    const auto home = environment.find("HOME");
    const bool homeDefault = home != environment.end() && !home->second.empty() && home->second.front() == '/' &&
                             folder == (Path(home->second) / ".local" / "share").lexically_normal();
    if (folder != dataHome && !homeDefault) {
        fail(HostControlError::missingFolder,
             "the folder " + quotedEcho(folder.native()) +
                 ", in which --root's folder \"Tavrix\" would be made, does not exist; make it first (mkdir -p -m "
                 "700 " +
                 quotedEcho(folder.native()) + ") or give a --root in a folder that exists; nothing was changed.");
    }
    const auto refused = [folder](int error) {
        return Error<HostControlError>(HostControlError::missingFolder,
                                       "the data folder " + quotedEcho(folder.native()) +
                                           " does not exist and could not be made (" + std::strerror(error) +
                                           "); nothing was changed.",
                                       error);
    };
    (void)SecureDirectory::openRoot(NativeRuntimeDataRoot::physicalDataHome(folder), true, 0700, refused);
}

Outcome dispatch(const Invocation& invocation, const InputReader& standardInput) {
    prepareDataHome(invocation);
    const std::string approved = invocation.value("approve");
    switch (invocation.operation) {
    case Operation::controlPlaneInspect:
        return looked("inspection", recordOf(CP::inspect(invocation.value("root"))));
    case Operation::controlPlanePlan:
        return planned(recordOf(CP::prepareBundled(invocation.value("root"), invocation.value("mode"))));
    case Operation::controlPlaneApply: {
        const auto plan = CP::prepareBundled(invocation.value("root"), invocation.value("mode"));
        return success(done, "applied", "receipt", recordOf(CP::apply(plan, approved)));
    }
    case Operation::brokerPlan:
        return planned(recordOf(CP::prepareBrokerDirectories(invocation.value("root"))));
    case Operation::brokerApply: {
        const auto plan = CP::prepareBrokerDirectories(invocation.value("root"));
        return success(done, "applied", "plan", recordOf(CP::applyBrokerDirectories(plan, approved)));
    }
    case Operation::hostInspect:
        return looked("hosts", recordOf(integration(invocation).inspect()));
    case Operation::installPlan:
        return planned(recordOf(integration(invocation).prepareInstall(invocation.value("host"))));
    case Operation::installApply: {
        const NativeHostIntegration hosts = integration(invocation);
        return applied(hosts.applyInstall(hosts.prepareInstall(invocation.value("host")), approved));
    }
    case Operation::configRead:
        return looked("target", targetRecord(HCT::read(invocation.value("target"), invocation.value("scope-root"))));
    case Operation::configInspect:
        return looked("inspection",
                      recordOf(HCT::inspect(invocation.value("host"), invocation.value("target"),
                                            invocation.value("scope-root"), invocation.value("artifact"))));
    case Operation::configArtifacts:
        return looked("artifacts",
                      recordOf(HCT::inspectArtifacts(invocation.value("host"), invocation.value("target"),
                                                     invocation.value("scope-root"), invocation.value("artifact"))));
    case Operation::configPlan:
        return planned(recordOf(configPlan(invocation, standardInput)));
    case Operation::configApply:
        return applied(HCT::apply(configPlan(invocation, standardInput), approved));
    case Operation::stagingDiagnose: {
        const NativeHostIntegration hosts = integration(invocation);
        const auto plan = hosts.prepareInstall(invocation.value("host"));
        return looked("diagnosis", recordOf(hosts.diagnoseInstallStaging(plan, invocation.value("artifact"))));
    }
    case Operation::verifyArtifacts: {
        const Bytes request = standardInput(NativeArtifactVerificationRuntime::maximumRequestBytes + 1);
        const auto receipt =
            NativeArtifactVerificationRuntime::verifyRequest(request, invocation.value("artifact-root"));
        return success(receipt.status == "pass" ? done : notPassed, receipt.status, "receipt",
                       receipt.toJSON(NativeArtifactVerificationReceipt::DateForm::iso8601Seconds));
    }
    default:
        return recover(invocation);
    }
}

} // namespace

Outcome run(const Invocation& invocation, const InputReader& standardInput) {
    try {
        return dispatch(invocation, standardInput);
    } catch (const LateUsageError& usage) {
        return Outcome{usageError, std::nullopt, usage.message};
    } catch (const std::exception& error) {
        if (const auto typed = typedFailure(error)) {
            const bool uncertain =
                typed->error == "outcomeUncertain" && dynamic_cast<const Error<CP::Failure>*>(&error);
            const auto* transaction = dynamic_cast<const HCT::Failure*>(&error);
            const std::string detail = transaction && transaction->contentFault()
                                           ? contentRefusal(invocation, *transaction->contentFault())
                                           : refusalDetail(invocation, typed->error);
            const std::string message = refusalMessage(invocation, typed->error, typed->message, detail);
            const bool unknown = !isOperationsRefusal(error) && writes(invocation.operation);
            return failed(typed->error, message, uncertain || unknown ? unverified : refused);
        }
        // Not one of the runtime's cases: whether an apply got as far as writing is unknown.
        return failed("unexpected", error.what(), writes(invocation.operation) ? unverified : refused);
    }
}

Bytes readStandardInput(std::size_t maximum) { return readDescriptor(STDIN_FILENO, maximum); }

} // namespace tavrix::hostctl
