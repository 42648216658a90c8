/*
 * Loads, edits and saves the model settings, a JSON file below the data root. load reads the
 * bytes, parses them, fills `values` through valuesIn and keeps bytes and values together as
 * `baseline`; save hands that baseline and the current `values` to ModelSettingsChange, writes the
 * planned merge and loads again. valuesIn and updatesOf are the two directions of one key layout
 * and must change together. The list of observed host providers takes its own path: it is written
 * at once by setHostObservation and is not part of `values`. load and save report their outcome as
 * a sentence in `feedback`.
 */
#include "runtime/settings/ModelSettings.hpp"

#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/NativePreservingJSONFile.hpp"
#include "runtime/settings/ModelSettingsChange.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace tavrix {
namespace {

using JSON = nlohmann::json;

// Keeps "no file yet" apart from a real read failure, which readSettingsFile throws as a
// NativeJSONSettingError. load depends on the difference: a missing file still gives a baseline to
// save from.
TAVRIX_ERROR_CASES(ModelSettingsReadError, missing, unreadable)

Error<NativeJSONSettingError> readError(const std::string& name) {
    // The callers pass only the file name, so the message does not show the folder.
    return {NativeJSONSettingError::readFailed, "설정 파일을 읽을 수 없습니다: " + name};
}

// The file's bytes, opened relative to its folder (reached from "/" without following a link,
// the data root being in its physical form) without following a link at its name, and bounded
// from its status; `missing` when a folder or the file does not exist. The file must be a
// regular file of the user's with one link.
Bytes readSettingsFile(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    auto settings = NativeJSONSetting::detail::openDataRootFolder(file);
    if (!settings) {
        // errno is read straight after the failed call; `name` is built beforehand so that nothing
        // in between can change it.
        if (errno == ENOENT) {
            throw Error<ModelSettingsReadError>(ModelSettingsReadError::missing);
        }
        throw readError(name);
    }
    struct stat st {};
    // The status is taken relative to the open folder, and a link at the name is seen as itself. A
    // link to nowhere therefore does not count as a missing file but goes on to the open below.
    // The status only serves to tell "missing" from other failures.
    if (sys::fstatat(settings->folder.get(), settings->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            throw Error<ModelSettingsReadError>(ModelSettingsReadError::missing);
        }
        throw readError(name);
    }
    const auto error = readError(name);
    try {
        const UniqueFd fd = SecureDirectory::openExistingRegularLeaf(settings->name, settings->folder.get(), error);
        // A load takes no lock: a file a writer replaced since it was opened (no link left) is
        // the old settings, whole.
        SecureDirectory::requireSoleOwnedRegularFileToRead(fd.get(), error);
        // A file over the size limit gets a message of its own instead of the general read error.
        return SecureDirectory::readBounded(
            fd.get(), NativeJSONSetting::maximumFileBytes,
            Error(NativeJSONSettingError::readFailed, NativeJSONSetting::detail::tooLargeMessage(name)), error);
    } catch (const Error<SecureDirectoryError>&) {
        // SecureDirectory's own error type ends here, so callers get the general read failure with
        // the file name in it.
        throw error;
    }
}

// A missing key and a value of another type both give the fallback, not what `target` held before.
// With a fallback of true, a stored 0 or "false" reads as true, because neither is a JSON boolean.
void takeBool(const JSON& object, const char* key, bool& target, bool fallback) {
    const auto found = object.find(key);
    target = found != object.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

// An empty string in the file is a string and is kept; only a missing key or another type brings
// the fallback.
void takeString(const JSON& object, const char* key, std::string& target, std::string fallback) {
    const auto found = object.find(key);
    target = found != object.end() && found->is_string() ? found->get<std::string>() : std::move(fallback);
}

// The accepted provider set, or nothing when the value breaks any rule.
std::optional<std::set<std::string>> providersOf(const JSON& value) {
    // The list is accepted whole or not at all: ["claude", "codex"] gives two names, [] gives an
    // empty set, and ["claude", "claude"] or ["Claude"] gives nothing. An empty set is thus a
    // valid answer, distinct from no answer.
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::set<std::string> providers;
    for (const auto& member : value) {
        if (!member.is_string()) {
            return std::nullopt;
        }
        const auto& name = member.get_ref<const std::string&>();
        // insert reports false in `second` for a name already in the set, which is how a duplicate
        // is found.
        if (!ModelSettings::knownHostProviders().contains(name) || !providers.insert(name).second) {
            return std::nullopt;
        }
    }
    return providers;
}

// Only "~" alone and a leading "~/" stand for the home; "~name/x" comes back unchanged and is then
// a relative path.
std::string expandedHome(const std::string& path, const std::filesystem::path& home) {
    if (path == "~") {
        return home.string();
    }
    if (path.starts_with("~/")) {
        // Both characters of "~/" are cut, since joining a path that starts with "/" would replace
        // the home instead of extending it.
        return (home / path.substr(2)).string();
    }
    return path;
}

} // namespace

// Absence is an ordinary result here and gives nothing, while a file that exists but cannot be
// read throws. A NativeJSONSettingError from the read is not caught and passes straight to the
// caller.
std::optional<Bytes> readModelSettingsBytes(const std::filesystem::path& file) {
    try {
        return readSettingsFile(file);
    } catch (const Error<ModelSettingsReadError>& error) {
        if (error.code() == ModelSettingsReadError::missing) {
            return std::nullopt;
        }
        throw readError(file.filename().string());
    }
}

// Touches no file: the object shows defaults until load is called. The root and the mount path are
// set in the initializer list because the default methods called in the body read them.
ModelSettings::ModelSettings(std::filesystem::path file, std::filesystem::path standaloneRoot,
                             const std::filesystem::path& home)
    : file_(std::move(file)), standaloneRoot_(std::move(standaloneRoot)),
      defaultMountPath_((home / "CloudStorage" / "Halvo").string()) {
    applyGitHubDefaults();
    applyHalvoDefaults();
    applyLocalDirectoryDefaults();
}

// Both the list in the file and the argument of setHostObservation are checked against this set.
// Taking a name out makes a stored list that still holds it invalid as a whole.
const std::set<std::string>& ModelSettings::knownHostProviders() {
    static const std::set<std::string> names{"antigravity", "claude", "codex"};
    return names;
}

std::filesystem::path ModelSettings::defaultFile(const std::filesystem::path* testDataRoot,
                                                 const std::filesystem::path& applicationSupportRoot) {
    // A test root, when given, decides alone and has a longer folder chain below it; the
    // application support root is then not looked at.
    if (testDataRoot != nullptr) {
        return *testDataRoot / "workspace" / "projects" / "tavrix" / "state" / "model-settings.json";
    }
    return applicationSupportRoot / "Tavrix" / "state" / "model-settings.json";
}

std::string ModelSettings::standalonePath(std::string_view name) const { return (standaloneRoot_ / name).string(); }

// The same folder names are the fallbacks in valuesIn, so a change here has to be made there too.
void ModelSettings::applyLocalDirectoryDefaults() {
    values.dictionaryDirPath = standalonePath("references");
    values.vosselRAGDirPath = standalonePath("knowledge/vossel");
    values.skillsDirPath = standalonePath("skills");
    values.sessionLogsDirPath = standalonePath("runs");
}

void ModelSettings::applyGitHubDefaults() {
    values.githubRepoURL = std::string(ModelSettingsText::defaultGitHubRepoURL);
    values.githubRemoteName = "origin";
    values.githubBranch = "main";
    // One chained assignment turns on all five switches, automatic sync included.
    values.githubAutoSync = values.syncSkills = values.syncSessions = values.syncKnowledge = values.syncLedgers = true;
}

void ModelSettings::applyHalvoDefaults() {
    values.halvoAdapterURL = std::string(ModelSettingsText::defaultHalvoAdapterURL);
    // The bridge is kept as text. A JSON number under "local_bridge" counts as mistyped and reads
    // as this default.
    values.halvoLocalBridge = "18780";
    values.halvoLocalMountPath = defaultMountPath_;
    values.halvoRemoteFolder = "LLM-Projects";
    values.halvoAutoArchive = true;
}

// `v` is the starting point and matters where a whole section is missing or is no object: its
// members then stay as they came in. Inside a section that is present, a missing key gets the
// default instead. With a branch of "dev" in `v`, a document without "github_sync" keeps "dev",
// while "github_sync": {} gives "main".
ModelSettingsValues ModelSettings::valuesIn(const nlohmann::json& document, ModelSettingsValues v) const {
    takeBool(document, "sync_daemon_enabled", v.syncDaemonEnabled, true);
    takeBool(document, "gemini_sync_enabled", v.geminiSyncEnabled, true);
    takeBool(document, "claude_sync_enabled", v.claudeSyncEnabled, true);
    takeBool(document, "universal_prompt_enabled", v.universalPromptEnabled, true);

    if (const auto github = document.find("github_sync"); github != document.end() && github->is_object()) {
        const JSON& g = *github;
        takeString(g, "sync_mode", v.syncMode, "vault_only");
        takeString(g, "vault_repo_url", v.vaultRepoURL, "");
        takeString(g, "repo_url", v.githubRepoURL, std::string(ModelSettingsText::defaultGitHubRepoURL));
        takeString(g, "remote_name", v.githubRemoteName, "origin");
        takeString(g, "branch", v.githubBranch, "main");
        takeBool(g, "auto_sync", v.githubAutoSync, true);
        takeBool(g, "sync_skills", v.syncSkills, true);
        takeBool(g, "sync_sessions", v.syncSessions, true);
        takeBool(g, "sync_knowledge", v.syncKnowledge, true);
        takeBool(g, "sync_ledgers", v.syncLedgers, true);
    }
    if (const auto halvo = document.find("halvo_storage"); halvo != document.end() && halvo->is_object()) {
        const JSON& h = *halvo;
        takeString(h, "adapter_url", v.halvoAdapterURL, std::string(ModelSettingsText::defaultHalvoAdapterURL));
        takeString(h, "local_bridge", v.halvoLocalBridge, "18780");
        takeString(h, "local_mount_path", v.halvoLocalMountPath, defaultMountPath_);
        takeString(h, "remote_folder", v.halvoRemoteFolder, "LLM-Projects");
        takeBool(h, "auto_archive", v.halvoAutoArchive, true);
    }
    if (const auto local = document.find("local_directories"); local != document.end() && local->is_object()) {
        const JSON& l = *local;
        takeString(l, "dictionary_dir", v.dictionaryDirPath, standalonePath("references"));
        takeString(l, "vossel_rag_dir", v.vosselRAGDirPath, standalonePath("knowledge/vossel"));
        takeString(l, "skills_dir", v.skillsDirPath, standalonePath("skills"));
        takeString(l, "session_logs_dir", v.sessionLogsDirPath, standalonePath("runs"));
    }
    const auto interval = document.find("monitor_interval_seconds");
    // Only a JSON integer counts: 30 is taken, while 30.5, 30.0 and "30" give 15. No range is
    // applied, so zero and negative numbers pass through to whoever uses the interval.
    v.monitorIntervalSeconds =
        interval != document.end() && interval->is_number_integer() ? interval->get<long long>() : 15;
    takeString(document, "gemini_rules_path", v.geminiRulesPath, std::string(NativeOutsideToolHomes::usualGeminiRules));
    takeString(document, "claude_rules_path", v.claudeRulesPath, std::string(NativeOutsideToolHomes::usualClaudeRules));
    return v;
}

// Writes the keys that valuesIn reads; a key added on one side only would be saved but not loaded,
// or the reverse. "observed_host_providers" is left out on purpose of the layout:
// setHostObservation writes it, and these updates do not name it.
NativePreservingJSONFile::Updates ModelSettings::updatesOf(const ModelSettingsValues& v) {
    return {
        {"sync_daemon_enabled", v.syncDaemonEnabled},
        {"gemini_sync_enabled", v.geminiSyncEnabled},
        {"claude_sync_enabled", v.claudeSyncEnabled},
        {"universal_prompt_enabled", v.universalPromptEnabled},
        {"monitor_interval_seconds", v.monitorIntervalSeconds},
        {"gemini_rules_path", v.geminiRulesPath},
        {"claude_rules_path", v.claudeRulesPath},
        {"github_sync", JSON::object({{"sync_mode", v.syncMode},
                                      {"vault_repo_url", v.vaultRepoURL},
                                      {"repo_url", v.githubRepoURL},
                                      {"remote_name", v.githubRemoteName},
                                      {"branch", v.githubBranch},
                                      {"auto_sync", v.githubAutoSync},
                                      {"sync_skills", v.syncSkills},
                                      {"sync_sessions", v.syncSessions},
                                      {"sync_knowledge", v.syncKnowledge},
                                      {"sync_ledgers", v.syncLedgers}})},
        {"halvo_storage", JSON::object({{"adapter_url", v.halvoAdapterURL},
                                        {"local_bridge", v.halvoLocalBridge},
                                        {"local_mount_path", v.halvoLocalMountPath},
                                        {"remote_folder", v.halvoRemoteFolder},
                                        {"auto_archive", v.halvoAutoArchive}})},
        {"local_directories", JSON::object({{"dictionary_dir", v.dictionaryDirPath},
                                            {"vossel_rag_dir", v.vosselRAGDirPath},
                                            {"skills_dir", v.skillsDirPath},
                                            {"session_logs_dir", v.sessionLogsDirPath}})},
    };
}

ModelSettingsValues ModelSettings::withEdits(const ModelSettingsValues& edited, const ModelSettingsValues& from,
                                             const ModelSettingsValues& onto) const {
    // The three sets of values are compared in their JSON form, so the work goes by key and not by
    // struct member. The result is read back over `onto`, which supplies any section the result
    // does not hold.
    return valuesIn(ModelSettingsChange::withEdits(updatesOf(edited), updatesOf(from), updatesOf(onto)), onto);
}

bool ModelSettings::load() {
    // Cleared before anything can fail, so a failed load leaves no provider observed from an
    // earlier one.
    observedHostProviders.clear();
    hostObservationConfigurationValid = false;
    JSON document;
    Bytes bytes;
    try {
        bytes = readSettingsFile(file_);
        NativeJSONSetting::validateObject(bytes);
        document = JSON::parse(bytes.begin(), bytes.end());
    } catch (const Error<ModelSettingsReadError>&) {
        // No file yet: what is shown stands for it, and the first save makes the file.
        baseline = {true, std::nullopt, values};
        // This still returns false, as nothing was loaded, but the baseline set above lets a
        // following save create the file.
        feedback = std::string(ModelSettingsText::notFound);
        return false;
    } catch (const std::exception& error) {
        // Read errors and malformed JSON end here. `values` and `baseline` stay as they were, so
        // the last shown settings remain.
        feedback = std::string(ModelSettingsText::unreadablePrefix) + error.what();
        return false;
    }
    if (!document.is_object()) {
        feedback = std::string(ModelSettingsText::notObject);
        return false;
    }

    // Three outcomes: no key means a valid, empty list; an accepted list is taken over; a broken
    // one leaves the set empty and the flag false. In the last case the other settings are still
    // loaded.
    if (const auto found = document.find("observed_host_providers"); found == document.end()) {
        hostObservationConfigurationValid = true;
    } else if (auto providers = providersOf(*found)) {
        observedHostProviders = std::move(*providers);
        hostObservationConfigurationValid = true;
    }
    // The current `values` are the starting point, so a section the file lacks keeps what is shown
    // now, unsaved edits included.
    values = valuesIn(document, values);
    // The baseline holds the values after the fallbacks were filled in, so a default supplied by
    // valuesIn does not look like an edit at the next save. The bytes can be moved because the
    // parsed document has its own copies.
    baseline = {true, std::move(bytes), values};
    feedback = std::string(ModelSettingsText::loaded);
    return true;
}

// The order decides the sentence: a full disk comes first, then the error's own message, then the
// general sentence. The cast gives null for an exception that is no TypedError, which is why both
// tests ask for `typed` first.
std::string modelSettingsSaveFailure(const std::exception& error) {
    const auto* typed = dynamic_cast<const TypedError*>(&error);
    if (typed && isFullDisk(typed->errorNumber())) {
        return "디스크가 가득 차서 설정 파일을 쓰지 못했습니다. 원본은 그대로입니다.";
    }
    if (typed && !typed->message().empty()) return typed->message();
    // The atomic writer's cases, and any other failure without a sentence of its own.
    return "설정 파일을 쓰지 못했습니다. 원본은 그대로입니다.";
}

void ModelSettings::save() {
    try {
        // The first save of a fresh install makes the file; a file changed since the last read
        // gets only the keys edited since (see ModelSettingsChange).
        NativePreservingJSONFile::writePlannedMerge(
            ModelSettingsChange::plan(
                baseline, values, &ModelSettings::updatesOf,
                [this](const JSON& document, const ModelSettingsValues& start) { return valuesIn(document, start); }),
            file_, NativePreservingJSONFile::Folders::dataRoot);
    } catch (const Error<ModelSettingsChangeError>& refused) {
        // Nothing was written: the page shows the file as it is now, and says why.
        (void)load();
        // load sets `feedback` itself, so the refusal is written after it; the other way round the
        // reason would be lost.
        feedback = std::string(ModelSettingsText::saveFailedPrefix) + refused.what();
        return;
    } catch (const std::exception& error) {
        // Unlike a refusal, this does not load again: the edits stay in `values` and can be saved
        // in another try.
        feedback = std::string(ModelSettingsText::saveFailedPrefix) + modelSettingsSaveFailure(error);
        return;
    }
    // Loading again makes the file as written the new baseline, so the next save compares against
    // it. If that load fails, its message stands instead of the one for a successful save.
    if (load()) {
        feedback = std::string(ModelSettingsText::saved);
    }
}

// The result tells whether the provider is a known one, not whether the write worked; a failed
// write also returns true and is told through `feedback` alone.
bool ModelSettings::setHostObservation(const std::string& provider, bool enabled) {
    if (!knownHostProviders().contains(provider)) {
        return false;
    }
    (void)load();
    // The change starts from the list the load above has just read, not from an older one in
    // memory. A missing or broken list counts as empty there, so enabling "codex" over ["bogus"]
    // writes ["codex"]. That load also refills `values` from the file.
    std::set<std::string> providers = observedHostProviders;
    if (enabled) {
        providers.insert(provider);
    } else {
        providers.erase(provider);
    }
    // The set hands its names over in order, so the array comes out the same whatever the order of
    // the switches.
    const std::vector<std::string> sorted(providers.begin(), providers.end());
    try {
        NativePreservingJSONFile::writeMergedOrCreate({{"observed_host_providers", sorted}}, file_,
                                                      NativePreservingJSONFile::Folders::dataRoot);
    } catch (const std::exception&) {
        // After a failed write the set read a moment ago is dropped too, and the flag is false, so
        // no provider counts as observed until a later load succeeds.
        observedHostProviders.clear();
        hostObservationConfigurationValid = false;
        feedback = std::string(ModelSettingsText::observationWriteFailed);
        return true;
    }
    // Success is claimed only when the file, read back, gives exactly the intended set. A failed
    // load or a different list, such as one written by another process in between, is reported as
    // unconfirmed.
    if (load() && hostObservationConfigurationValid && observedHostProviders == providers) {
        feedback = std::string(ModelSettingsText::observationSaved);
    } else {
        feedback = std::string(ModelSettingsText::observationUnconfirmed);
    }
    return true;
}

// save works on all of `values`, so other edits not yet saved are written along with the reset
// folders.
void ModelSettings::resetLocalDirectoriesDefaults() {
    applyLocalDirectoryDefaults();
    save();
}

// The sync mode and the vault address are not among the defaults applied here; they keep their
// shown values and are saved that way.
void ModelSettings::resetGitHubDefaults() {
    applyGitHubDefaults();
    save();
}

// The mount path goes back to the one derived from the home given at construction.
void ModelSettings::resetHalvoDefaults() {
    applyHalvoDefaults();
    save();
}

bool ModelSettings::doesDirectoryExist(const std::string& path, const std::filesystem::path& home) {
    std::error_code error;
    // The error_code form makes a missing path or a denied lookup false instead of an exception. A
    // link to a folder counts as a folder.
    return std::filesystem::is_directory(expandedHome(path, home), error);
}

bool ModelSettings::createDirectory(const std::string& path, const std::filesystem::path& home) {
    // "." and ".." are resolved in the text alone, before the disk is looked at: with a home of
    // /home/u, "~/a/../b" becomes /home/u/b and no folder "a" is made.
    const std::filesystem::path folder = std::filesystem::path(expandedHome(path, home)).lexically_normal();
    // An empty path, a relative one and "~name/x" stop here, so nothing is made below the
    // process's working directory.
    if (!folder.is_absolute()) {
        return false;
    }
    // What exists already is taken as the system resolves it (a home reached through a link);
    // the missing components are then made 0700 one at a time, never through a link, and an
    // existing folder keeps its mode.
    const auto components =
        DescriptorWalk::absoluteComponents(NativeRuntimeDataRoot::physicalDataHome(folder).string());
    if (!components) {
        return false;
    }
    // Only success is reported; the opened result is a temporary that ends with this statement.
    return static_cast<bool>(DescriptorWalk::openFromRoot(*components, mode_t{0700}));
}

// "/a/b//" gives "b" and a name without a slash comes back whole.
std::string ModelSettings::shortDirName(const std::string& path) {
    std::string trimmed = path;
    // Stopping at one character keeps "/" from being trimmed to nothing.
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    const auto slash = trimmed.rfind('/');
    std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    // For the root there is no text after the slash, so the path is returned as given: "/" stays
    // "/". An empty path stays empty.
    return last.empty() ? path : last;
}

} // namespace tavrix
