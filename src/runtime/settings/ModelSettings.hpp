#pragma once
// The per-user model settings file (model-settings.json) and its base keys.
//
// The file is one strict JSON object (NativeJSONSetting's rules). This store reads the base
// keys into `ModelSettingsValues` leniently (a value of another kind loads as the key's
// default) and writes them strictly through the preserving writer, so every other key
// (the hub's "governance", "knowledge_store" and "system" sections, keys it does not know)
// and all formatting stay byte for byte. Only `setHostObservation` writes
// "observed_host_providers", and it writes nothing else; `save` never writes that key.
// The file lives in the user's data root (or the test data root), whose path is in its
// physical form: its folders are opened from "/" without following any link, so a linked
// folder at or below the data root (a "state" that is a link) is neither read nor written
// through; the file itself is opened without following a link, must be a regular file of the
// user's with one link, and is read from its status-checked size, bounded by
// NativeJSONSetting::maximumFileBytes.
// Writers (save, setHostObservation, the hub's sections and the raw file editor) hold
// "state/.model-settings.json.lock" from their read to their read-back (waiting at most 2 s; a
// lock still held is told as "다른 작업이 … 저장하고 있어 저장하지 않았습니다", nothing written)
// and remove under it the temporaries a killed writer left (".model-settings.json.<UUID>.tmp" and
// those of the backup); see NativePreservingJSONFile.
// A save starts from what the file holds under that lock: each load keeps a baseline (the bytes
// read and the values read from them), and a file that changed since gets only the base keys
// edited since, or, when another writer changed one of those too, nothing: the save is refused
// ("Tavrix 설정 저장 실패: 다른 작업이 설정을 바꿨습니다. 다시 읽은 뒤 저장해 주세요.") and the
// values are read again (ModelSettingsChange).
// Every operation reports its outcome as a Korean feedback text; none throws.
// Not thread-safe: one owner calls it (the application's main thread).

#include "runtime/foundation/Bytes.hpp"
#include "runtime/hostconfig/NativeOutsideToolHomes.hpp"
#include "runtime/json/NativePreservingJSONFile.hpp"
#include "runtime/settings/ModelSettingsChange.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tavrix {

struct ModelSettingsValues {
    bool syncDaemonEnabled = true;
    bool geminiSyncEnabled = true;
    bool claudeSyncEnabled = true;
    bool universalPromptEnabled = true;
    long long monitorIntervalSeconds = 15;
    std::string geminiRulesPath = std::string(NativeOutsideToolHomes::usualGeminiRules);
    std::string claudeRulesPath = std::string(NativeOutsideToolHomes::usualClaudeRules);

    // github_sync
    std::string syncMode = "vault_only";
    std::string vaultRepoURL;
    std::string githubRepoURL;
    std::string githubRemoteName = "origin";
    std::string githubBranch = "main";
    bool githubAutoSync = true;
    bool syncSkills = true;
    bool syncSessions = true;
    bool syncKnowledge = true;
    bool syncLedgers = true;

    // halvo_storage
    std::string halvoAdapterURL;
    std::string halvoLocalBridge = "18780";
    std::string halvoLocalMountPath;
    std::string halvoRemoteFolder = "LLM-Projects";
    bool halvoAutoArchive = true;

    // local_directories
    std::string dictionaryDirPath;
    std::string vosselRAGDirPath;
    std::string skillsDirPath;
    std::string sessionLogsDirPath;

    bool operator==(const ModelSettingsValues&) const = default;
};

namespace ModelSettingsText {
inline constexpr std::string_view notChecked = "Tavrix 모델 설정을 아직 확인하지 않았습니다.";
// A fresh install has no settings file yet: not an error, the defaults are shown and the
// first save makes the file.
inline constexpr std::string_view notFound =
    "아직 저장한 Tavrix 모델 설정이 없습니다. 기본값을 보여 주며, 저장하면 설정 파일을 만듭니다.";
inline constexpr std::string_view unreadablePrefix = "Tavrix 모델 설정을 읽지 못했습니다: ";
inline constexpr std::string_view notObject = "Tavrix 모델 설정의 최상위 값이 object가 아닙니다.";
inline constexpr std::string_view loaded = "Tavrix 설정을 성공적으로 읽었습니다.";
inline constexpr std::string_view saveFailedPrefix = "Tavrix 설정 저장 실패: ";
inline constexpr std::string_view saved = "Tavrix 설정을 보존 저장하고 다시 확인했습니다.";
inline constexpr std::string_view observationWriteFailed = "호스트 관찰 설정 저장 실패. 관찰을 시작하지 않았습니다.";
inline constexpr std::string_view observationSaved =
    "호스트 메타데이터 관찰 설정을 저장했습니다. 인증·실행 권한은 바꾸지 않았습니다.";
inline constexpr std::string_view defaultGitHubRepoURL = "https://github.com/tavrix-labs/tavrix-workspace.git";
inline constexpr std::string_view defaultHalvoAdapterURL = "https://adapter.halvo.cloud";
inline constexpr std::string_view observationUnconfirmed = "호스트 관찰 설정의 저장 결과를 확인하지 못했습니다.";
} // namespace ModelSettingsText

// The sentence for a save of a model settings file that failed with `error`, after the save
// prefix: the error's own sentence where it has one; for the atomic writer's failures (which name
// only their case) that the file could not be written and stays as it was, a full disk told as
// one.
[[nodiscard]] std::string modelSettingsSaveFailure(const std::exception& error);

// The bytes of a model settings file as ModelSettings reads them (folders from "/" without
// following a link, the file itself a regular file of the user's with one link, bounded);
// nothing when a folder or the file is missing; NativeJSONSettingError readFailed otherwise.
[[nodiscard]] std::optional<Bytes> readModelSettingsBytes(const std::filesystem::path& file);

class ModelSettings {
  public:
    // `file`: absolute path of model-settings.json. `standaloneRoot`: the folder the default
    // local directories lie in (<application support root>/Tavrix). `home`: the user's home,
    // for the storage service's default mount folder.
    ModelSettings(std::filesystem::path file, std::filesystem::path standaloneRoot, const std::filesystem::path& home);

    [[nodiscard]] static const std::set<std::string>& knownHostProviders();
    // The settings file under a test data root, or under the application support root.
    [[nodiscard]] static std::filesystem::path defaultFile(const std::filesystem::path* testDataRoot,
                                                           const std::filesystem::path& applicationSupportRoot);

    [[nodiscard]] const std::filesystem::path& file() const { return file_; }
    [[nodiscard]] std::string standalonePath(std::string_view name) const;

    ModelSettingsValues values;
    // What the last load read (or that it found no file); a save compares the file with it.
    ModelSettingsChange::Baseline<ModelSettingsValues> baseline;
    std::string feedback{ModelSettingsText::notChecked};
    std::set<std::string> observedHostProviders;
    bool hostObservationConfigurationValid = false;

    bool load();
    void save();

    // The base keys of `values` as the update document a save writes.
    [[nodiscard]] static NativePreservingJSONFile::Updates updatesOf(const ModelSettingsValues& values);
    // The values a parsed file holds, read as load reads them, starting from `start`.
    [[nodiscard]] ModelSettingsValues valuesIn(const nlohmann::json& document, ModelSettingsValues start) const;
    // `onto`, with every value where `edited` differs from `from` taken from `edited`.
    [[nodiscard]] ModelSettingsValues withEdits(const ModelSettingsValues& edited, const ModelSettingsValues& from,
                                                const ModelSettingsValues& onto) const;
    // False when the provider is unknown and nothing at all was done.
    bool setHostObservation(const std::string& provider, bool enabled);

    void resetLocalDirectoriesDefaults();
    void resetGitHubDefaults();
    void resetHalvoDefaults();
    // The defaults of one group into `values`, without saving.
    void applyLocalDirectoryDefaults();
    void applyGitHubDefaults();
    void applyHalvoDefaults();

    [[nodiscard]] static bool doesDirectoryExist(const std::string& path, const std::filesystem::path& home);
    [[nodiscard]] static bool createDirectory(const std::string& path, const std::filesystem::path& home);
    [[nodiscard]] static std::string shortDirName(const std::string& path);

  private:
    std::filesystem::path file_;
    std::filesystem::path standaloneRoot_;
    std::string defaultMountPath_;
};

} // namespace tavrix
