/*
 * Puts one question to a project's representative and returns an answer tied by digest to the
 * files it was based on. The full call checks the provider, reads identity, profile, source and
 * context files, builds a binding document and a prompt from them, runs one broker task, then
 * checks the answer and reads the files again. The order matters: the binding digest must exist
 * before the prompt, and the second reading must follow the run to notice a change made during it.
 * The short call picks the profile folder from AGENTS.md and the configured folders, then hands
 * over to the full call.
 */
#include "runtime/responder/NativeProjectResponderApplicationService.hpp"

#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/responder/NativeProjectResponderApplicationError.hpp"
#include "runtime/responder/NativeProjectResponderInputs.hpp"

#include <chrono>
#include <sys/stat.h>

namespace tavrix {

namespace fs = std::filesystem;
using ProjectResponderApplicationServiceFailure = NativeProjectResponderApplicationError;

namespace {

// Paths relative to the project root, tried in this order as context. One that does not exist is
// passed over silently, while one that exists but is refused by readSelected is reported in the
// binding as missing.
constexpr const char* standardProjectFiles[] = {"AGENTS.md", "OPERATIONS.md", "references/concept-map.md",
                                                "references/agent-dictionary.md"};

// The snapshot's bytes as text, without a copy; invalidSelection when they are not UTF-8.
std::string_view decodedText(const NativeProjectResponderInputs::FileSnapshot& snapshot) {
    // The view points into the snapshot, so the snapshot must outlive every use of the text.
    const std::string_view text(reinterpret_cast<const char*>(snapshot.data.data()), snapshot.data.size());
    if (!unicode::isValidUtf8(text)) fail(ProjectResponderApplicationServiceFailure::invalidSelection);
    return text;
}

bool projectResponderApplicationServiceExistsFollowingLinks(const fs::path& path) {
    // stat follows links, so a link whose target is gone counts as absent. So does a path that
    // cannot be examined for another reason.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

} // namespace

const std::set<std::string>& NativeProjectResponderApplicationService::supportedProviders() {
    static const std::set<std::string> providers{"codex"};
    return providers;
}

const std::set<std::string>& NativeProjectResponderApplicationService::unsupportedProviders() {
    static const std::set<std::string> providers{"claude", "gemini", "antigravity", "local-qwen"};
    return providers;
}

NativeProjectResponderApplicationService::NativeProjectResponderApplicationService(
    std::shared_ptr<NativeTaskExecutionBrokerRuntime> broker, NativeTaskExecutionLimits limits,
    std::uint64_t pollIntervalNanoseconds, std::optional<fs::path> sharedAgentConfigRoot)
    : broker_(std::move(broker)), limits_(limits),
      pollIntervalNanoseconds_(pollIntervalNanoseconds == 0 ? 1 : pollIntervalNanoseconds),
      sharedAgentConfigRoot_(std::move(sharedAgentConfigRoot)) {}

fs::path NativeProjectResponderApplicationService::canonicalDirectory(const fs::path& path) {
    using namespace NativeProjectResponderInputs;
    if (path.empty()) fail(ProjectResponderApplicationServiceFailure::unsafePath);
    struct stat status {};
    // The standardized form has no trailing slash. With one, as in "/p/link/", lstat would follow
    // the link and report the directory behind it instead of the link itself.
    const fs::path standardized = NativeProjectResponderInputs::standardizedPath(path);
    if (::lstat(standardized.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        fail(ProjectResponderApplicationServiceFailure::unsafePath);
    // Links in the parent components are resolved here. The result is examined again because
    // resolvedPath also accepts paths that do not exist.
    const fs::path resolved = resolvedPath(path);
    if (::lstat(resolved.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        fail(ProjectResponderApplicationServiceFailure::unsafePath);
    return resolved;
}

NativeProjectResponderApplicationResult
NativeProjectResponderApplicationService::call(const fs::path& projectRoot, const fs::path& representativeConfig,
                                               const std::optional<fs::path>& agentRoot, const fs::path& canonicalSOT,
                                               const std::vector<fs::path>& contextFiles, const std::string& question,
                                               const std::string& provider, const CancellationToken& token) const {
    using namespace NativeProjectResponderInputs;
    // Preparation: nothing is read before the provider is known.
    if (!supportedProviders().contains(provider))
        fail(ProjectResponderApplicationServiceFailure::unsupportedProvider, provider);
    const fs::path root = canonicalDirectory(projectRoot);
    // The temporary snapshot lives to the end of this statement, long enough for parseIdentity to
    // copy the values out of the view.
    const Identity identity = parseIdentity(decodedText(readSelected(root / "AGENTS.md", {root})));
    const std::string sotPath = resolvedPath(canonicalSOT).string();
    // AGENTS.md has to state the root and the source in resolved form, since its text is compared
    // with resolved paths. The representative is compared with the file name without its last
    // extension: "guide" fits "guide.toml".
    if (!unicode::canonicallyEqual(identity.projectRoot, root.string()) ||
        !unicode::canonicallyEqual(identity.representativeAgentOrSkill, representativeConfig.stem().string()) ||
        !unicode::canonicallyEqual(identity.canonicalSOTPath, sotPath)) {
        fail(ProjectResponderApplicationServiceFailure::invalidProfile);
    }
    // The profile may lie outside the project, so it is confined to its own folder, while the
    // source and the context files are confined to the project root.
    const fs::path profileRoot = canonicalDirectory(agentRoot ? *agentRoot : root / "agents");
    const FileSnapshot profileSnapshot = readSelected(representativeConfig, {profileRoot});
    const std::string config(decodedText(profileSnapshot));
    const Profile profile = parseProfile(config);
    // The profile must name the same source as AGENTS.md did, which keeps the two documents from
    // pointing the representative at different files.
    if (!unicode::canonicallyEqual(profile.runtime, "codex") || !profile.readOnly || !profile.clientFacing ||
        !unicode::canonicallyEqual(profile.canonicalSOTPath, sotPath)) {
        fail(ProjectResponderApplicationServiceFailure::invalidProfile);
    }
    const FileSnapshot sotSnapshot = readSelected(canonicalSOT, {root});

    std::vector<fs::path> contexts;
    std::set<std::string> missing;
    for (const char* relative : standardProjectFiles) {
        const fs::path candidate = root / relative;
        struct stat status {};
        // A link is let through here on purpose: readSelected refuses it, and it then ends up in
        // the missing list instead of vanishing from the binding.
        if (::lstat(candidate.c_str(), &status) != 0 || (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)))
            continue;
        // Only refusals of this service's own error type mark the file as missing; other errors
        // leave the call. The read is a trial, and its content is dropped because the snapshots
        // that count are taken below.
        try {
            (void)readSelected(candidate, {root});
            contexts.push_back(candidate);
        } catch (const Error<ProjectResponderApplicationServiceFailure>&) {
            missing.insert(relative);
        }
    }
    std::set<std::string> listed;
    // From here on files are told apart by resolved path, so one file named in two ways enters the
    // prompt once. If the source is OPERATIONS.md, it is already listed and is not added again.
    for (const auto& path : contexts)
        listed.insert(resolvedPath(path).string());
    if (listed.insert(sotPath).second) contexts.push_back(canonicalSOT);
    for (const auto& path : contextFiles) {
        if (listed.insert(resolvedPath(path).string()).second) contexts.push_back(path);
    }
    std::vector<FileSnapshot> contextSnapshots;
    contextSnapshots.reserve(contexts.size());
    // No refusal is caught here: a context file given by the caller that cannot be read ends the
    // call, unlike a standard file in the trial above.
    for (const auto& path : contexts)
        contextSnapshots.push_back(readSelected(path, {root}));

    const std::string trimmedQuestion = unicode::trimWhiteSpaceAndNewlines(question);
    // The size is counted in UTF-8 bytes after trimming, so 8000 allows 8000 ASCII letters but at
    // most 2666 characters of three bytes each.
    if (trimmedQuestion.empty() || trimmedQuestion.size() > 8000)
        fail(ProjectResponderApplicationServiceFailure::invalidQuestion);
    const std::string projectID = validID(profile.projectID);
    const std::string representativeID = validID(profile.id);
    // Reference files are looked up for existence and not read. The set merges their names with
    // the standard files found missing and gives the binding a sorted list without repeats.
    for (const auto& [name, path] : profile.optionalReferencePaths) {
        if (!projectResponderApplicationServiceExistsFollowingLinks(path)) missing.insert(name);
    }
    const std::string projectRootSHA256 = digest(root.string());

    nlohmann::json contextRefs = nlohmann::json::array();
    std::vector<PromptContext> promptContexts;
    for (std::size_t i = 0; i < contexts.size(); ++i) {
        const std::string path = resolvedPath(contexts[i]).string();
        contextRefs.push_back({{"path", path}, {"sha256", contextSnapshots[i].sha256}});
    }
    const nlohmann::json binding = {
        {"schema", "morlenn.project_responder_binding.v1"},
        {"project_id", projectID},
        {"project_root", root.string()},
        {"project_root_sha256", projectRootSHA256},
        {"representative_id", representativeID},
        {"representative_kind", "agent"},
        {"representative_config_ref", resolvedPath(representativeConfig).string()},
        {"representative_config_sha256", profileSnapshot.sha256},
        {"canonical_sot_ref", sotPath},
        {"canonical_sot_sha256", sotSnapshot.sha256},
        {"default_provider", "codex"},
        {"skills", profile.skills},
        {"required_outputs", profile.requiredOutputs},
        {"write_boundary", {{"project_surface_read_only", true}}},
        {"context_refs", contextRefs},
        {"missing_optional_refs", std::vector<std::string>(missing.begin(), missing.end())},
        {"session_id", nullptr},
    };
    // makePrompt puts the same document through the same serializer, so the binding text in the
    // prompt is the text this digest was taken from. A change to one serialization must be made to
    // the other.
    const std::string bindingSHA256 = digest(PlatformJSON::compactSorted(binding));
    const std::string questionSHA256 = digest(trimmedQuestion);
    // The prompt contexts hold views into contextSnapshots, which must stay alive and unmodified
    // until makePrompt returns.
    for (std::size_t i = 0; i < contexts.size(); ++i) {
        promptContexts.push_back(
            {resolvedPath(contexts[i]).string(), decodedText(contextSnapshots[i]), contextSnapshots[i].sha256});
    }
    const std::string prompt = makePrompt(binding, bindingSHA256, trimmedQuestion, config, promptContexts);
    if (prompt.size() > maximumPromptBytes) fail(ProjectResponderApplicationServiceFailure::invalidSelection);

    // Run: one broker task, polled until it ends.
    const std::string taskID = "project-responder-" + Uuid::random().lowercaseString();
    NativeTaskExecutionRequest request;
    request.taskID = taskID;
    request.correlationID = taskID;
    request.idempotencyKey = taskID;
    request.provider = NativeTaskExecutionProvider::codex;
    // This is a fixed label; the real prompt, with the profile and the question, travels on
    // standard input.
    request.prompt = "sessionless project representative request";
    request.standardInput = toBytes(prompt);
    request.workingDirectory = root;
    request.limits = limits_;
    request.commandProfile = NativeTaskExecutionCommandProfile::projectResponderStdin;
    request.authorityMode = NativeTaskExecutionAuthorityMode::readOnly;
    (void)broker_->start(request);
    NativeTaskExecutionReceipt receipt;
    try {
        while (true) {
            // Cancellation is tested before each poll. A token cancelled while the task was being
            // started is therefore noticed in the first round, inside the try block that also
            // cancels the broker task.
            throwIfCancelled(token);
            receipt = broker_->poll(taskID);
            if (isTerminal(receipt.state)) break;
            if (!cancellableSleep(std::chrono::nanoseconds(pollIntervalNanoseconds_), token)) throwIfCancelled(token);
        }
    } catch (const Error<CancellationError>&) {
        // The broker task would otherwise run on after its caller has gone, so it is cancelled
        // before the cancellation is reported.
        try {
            (void)broker_->cancel(taskID);
        } catch (...) {
            // The task may have ended meanwhile; the call ends as cancelled either way.
            noteDroppedError("responder cancel");
        }
        fail(CancellationError::cancelled);
    }
    // A succeeded state alone is not enough, because truncated output could be an incomplete
    // answer. The message carries the state even then, so a succeeded task with exit code 3
    // reports the raw value of the succeeded state.
    if (receipt.state != NativeTaskExecutionState::succeeded || receipt.exitCode != 0 || receipt.stdout_.truncated ||
        receipt.sidecarUsed) {
        fail(ProjectResponderApplicationServiceFailure::executionFailed, std::string(rawValue(receipt.state)));
    }

    // Acceptance: the answer must name this binding, and no input may have changed.
    const Answer answer = parseAnswer(receipt.stdout_.text);
    // The digest covers the hashes of the profile, the source and the context files, so an answer
    // given for other file contents does not match. A blank answer is refused with the same error.
    if (!unicode::canonicallyEqual(answer.schema, "morlenn.project_responder_answer.v1") ||
        !unicode::canonicallyEqual(answer.projectID, projectID) ||
        !unicode::canonicallyEqual(answer.representativeID, representativeID) ||
        !unicode::canonicallyEqual(answer.bindingSHA256, bindingSHA256) || unicode::isBlank(answer.answer)) {
        fail(ProjectResponderApplicationServiceFailure::identityMismatch);
    }
    // These reads repeat all the checks of the first ones. A file deleted during the run is
    // therefore refused as unsafeFile by readSelected, before the hashes are compared.
    const FileSnapshot profileAgain = readSelected(representativeConfig, {profileRoot});
    const FileSnapshot sotAgain = readSelected(canonicalSOT, {root});
    std::vector<FileSnapshot> contextsAgain;
    for (const auto& path : contexts)
        contextsAgain.push_back(readSelected(path, {root}));
    if (profileAgain.sha256 != profileSnapshot.sha256 || sotAgain.sha256 != sotSnapshot.sha256)
        fail(ProjectResponderApplicationServiceFailure::fileChanged);
    // Both snapshot lists were filled by walking contexts in order, so equal indexes belong to the
    // same file.
    for (std::size_t i = 0; i < contexts.size(); ++i) {
        if (contextsAgain[i].sha256 != contextSnapshots[i].sha256)
            fail(ProjectResponderApplicationServiceFailure::fileChanged);
    }
    // The original argument is resolved again, which notices a parent link that now leads to
    // another directory.
    if (canonicalDirectory(projectRoot) != root) fail(ProjectResponderApplicationServiceFailure::fileChanged);

    NativeProjectResponderApplicationResult result;
    result.projectID = projectID;
    result.representativeID = representativeID;
    result.provider = provider;
    result.answer = answer.answer;
    result.bindingSHA256 = bindingSHA256;
    result.projectRootSHA256 = projectRootSHA256;
    result.representativeConfigSHA256 = profileSnapshot.sha256;
    result.canonicalSOTSHA256 = sotSnapshot.sha256;
    result.questionSHA256 = questionSHA256;
    result.taskID = taskID;
    return result;
}

NativeProjectResponderApplicationResult
NativeProjectResponderApplicationService::call(const fs::path& projectRoot, const std::string& question,
                                               const std::string& provider, const CancellationToken& token) const {
    using namespace NativeProjectResponderInputs;
    // The root and AGENTS.md are read before the provider is looked at, and the full call reads
    // both again. Its own checks therefore hold even if a file changes between the two.
    const fs::path root = canonicalDirectory(projectRoot);
    const Identity identity = parseIdentity(decodedText(readSelected(root / "AGENTS.md", {root})));
    if (!unicode::canonicallyEqual(identity.projectRoot, root.string()))
        fail(ProjectResponderApplicationServiceFailure::invalidProfile);
    const fs::path projectDirectory = root / "agents";
    // No fallback folder is configured on Linux: without a shared folder the shared candidate
    // counts as missing.
    std::optional<fs::path> sharedDirectory = sharedAgentConfigRoot_;
    // A folder given to the constructor wins over the environment variable, which is consulted
    // only when there is none.
    if (!sharedDirectory) {
        if (auto named = lookup(processEnvironment(), "MORLENN_AGENT_CONFIG_DIR")) sharedDirectory = fs::path(*named);
    }
    // The full call compares the stem of this file name with the representative. Only the last
    // extension is dropped there, so a name such as "a.b" survives as "a.b.toml".
    const std::string name = identity.representativeAgentOrSkill + ".toml";
    const fs::path projectCandidate = projectDirectory / name;
    const bool projectPresent = projectResponderApplicationServiceExistsFollowingLinks(projectCandidate);
    const bool sharedPresent =
        sharedDirectory && projectResponderApplicationServiceExistsFollowingLinks(*sharedDirectory / name);
    fs::path chosen;
    if (!projectPresent) {
        // Without a shared folder the chosen folder is one that does not exist: the full call
        // would check the provider first and then refuse the folder.
        if (!sharedDirectory) {
            if (!supportedProviders().contains(provider))
                fail(ProjectResponderApplicationServiceFailure::unsupportedProvider, provider);
            fail(ProjectResponderApplicationServiceFailure::unsafePath);
        }
        // The shared profile is not required to exist at this point; the full call refuses it when
        // it tries to read it.
        chosen = *sharedDirectory;
    } else if (!sharedPresent) {
        chosen = projectDirectory;
    } else if (resolvedPath(projectCandidate) == resolvedPath(*sharedDirectory / name)) {
        // Both candidates resolve to the same file, for example through a link between the
        // folders, so there is nothing to choose between.
        chosen = projectDirectory;
    } else {
        // Two different files carry the representative's name. The call refuses instead of giving
        // one folder precedence.
        fail(ProjectResponderApplicationServiceFailure::invalidSelection);
    }
    // The chosen folder is passed as the agent root too, which confines the profile to the folder
    // it was selected from.
    return call(root, chosen / name, chosen, fs::path(identity.canonicalSOTPath), {}, question, provider, token);
}

} // namespace tavrix
