#pragma once
// The settings hub's three sections of the model settings file: "governance",
// "knowledge_store" (with its "sync" object) and "system", fifteen leaves in all.
//
// Loading sets a value only where the file holds its key with the leaf's JSON type; every
// other value stays. The four sync flags move together: only when "sync" is an object whose
// values are all booleans, and then a missing flag becomes true. Saving writes all fifteen
// leaves through the preserving writer (data-root folders, backup, compare, read-back), so
// every other key and byte of the file stays; a missing file is created. A save given the
// baseline of the last load starts from what the file holds under the writers' lock: a file
// changed since gets only the leaves edited since, or nothing when another writer changed one
// of them too ("❌ Tavrix 모델 설정 저장 실패: 다른 작업이 설정을 바꿨습니다. 다시 읽은 뒤 저장해
// 주세요.", and the sections are read again); see ModelSettingsChange.
// Stateless; each call does its own file work.

#include "runtime/json/NativePreservingJSONFile.hpp"
#include "runtime/settings/ModelSettingsChange.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

struct TavrixModelSettingsSections {
    std::string governanceMode = "strict";
    std::string redTeamIntensity = "high";
    bool speculativeExecutionEnabled = true;
    bool failClosedInvariantsEnabled = true;
    std::string knowledgeStoreDriver = "github_private";
    std::string knowledgeRootPath = "~/.local/share/Tavrix/knowledge";
    // Off until the person turns it on: nothing is shared with other learners by default.
    bool zendryFederationActive = false;
    bool syncCollaborativeLearning = true;
    bool syncExperienceSignals = true;
    bool syncPatternCatalog = true;
    bool syncConceptGlossary = true;
    std::string stayAwakeMode = "system_only";
    bool thermalThrottlingGuard = true;
    bool cpuNice10Active = true;
    bool cdpPort9222MultiplexerActive = true;

    friend bool operator==(const TavrixModelSettingsSections&, const TavrixModelSettingsSections&) = default;
};

using TavrixModelSettingsSectionsBaseline = ModelSettingsChange::Baseline<TavrixModelSettingsSections>;

struct TavrixModelSettingsSectionsLoad {
    bool read = false;
    std::string feedback;
    // What was read (or that no file was there); not known after a failed read.
    TavrixModelSettingsSectionsBaseline baseline;
};

namespace TavrixModelSettingsSectionsFile {

// Reads the sections into `values`; on failure `values` is untouched.
[[nodiscard]] TavrixModelSettingsSectionsLoad load(const std::filesystem::path& file,
                                                   TavrixModelSettingsSections& values);

// Writes the fifteen leaves of `values` (or, when the file changed since `baseline`, the ones
// edited since), then loads into `values`; the feedback tells the outcome, and `read` whether the
// reload after a write or a refusal succeeded (then `values` is what the file holds). On a failed
// write `values` keeps what was given.
[[nodiscard]] TavrixModelSettingsSectionsLoad save(const std::filesystem::path& file,
                                                   TavrixModelSettingsSections& values,
                                                   const TavrixModelSettingsSectionsBaseline& baseline = {});

// The sections a parsed file holds, read as load reads them, starting from `start`.
[[nodiscard]] TavrixModelSettingsSections valuesIn(const nlohmann::json& root, TavrixModelSettingsSections start);
// The fifteen leaves as the update document a save writes.
[[nodiscard]] NativePreservingJSONFile::Updates updatesOf(const TavrixModelSettingsSections& values);
// `onto`, with every value where `edited` differs from `from` taken from `edited`.
[[nodiscard]] TavrixModelSettingsSections withEdits(const TavrixModelSettingsSections& edited,
                                                    const TavrixModelSettingsSections& from,
                                                    const TavrixModelSettingsSections& onto);

// The notice of one ejection stage ("disable", "export", "purge"); nothing for another mode.
[[nodiscard]] std::optional<std::string> ejectionNotice(const std::string& mode);

inline constexpr std::string_view emergencyKillNotice =
    "ℹ️ [비상 킬 요청]: 프로세스 종료 연결은 구현되지 "
    "않았습니다. 상태만 표시했습니다.";

} // namespace TavrixModelSettingsSectionsFile
} // namespace tavrix
