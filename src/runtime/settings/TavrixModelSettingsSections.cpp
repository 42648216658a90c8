/*
 * Converts three sections of the model settings file to a plain struct and back, and runs their
 * load and save. On load the bytes are checked to be a JSON object, parsed, and laid over the
 * values the caller already holds. A save gives the merge planner both conversions and the
 * baseline of an earlier load, then loads the file again to refresh the caller's values. Callers
 * carry the baseline from one call to the next, since no state is kept here. Read and write
 * failures come back as a feedback sentence in place of an exception.
 */
#include "runtime/settings/TavrixModelSettingsSections.hpp"

#include "runtime/json/JSONLexing.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/NativePreservingJSONFile.hpp"
#include "runtime/settings/ModelSettings.hpp"
#include "runtime/settings/ModelSettingsChange.hpp"

#include <exception>
#include <nlohmann/json.hpp>

namespace tavrix::TavrixModelSettingsSectionsFile {

namespace {

using nlohmann::json;

// A missing key or a value of another type is no error: the target keeps what it had. The type
// test has to come before get, which throws on a mismatch.
void takeString(const json& object, const char* key, std::string& target) {
    const auto found = object.find(key);
    if (found != object.end() && found->is_string()) target = found->get<std::string>();
}

// Accepts JSON true and false only, so 1 or "true" leaves the target as it was.
void takeBool(const json& object, const char* key, bool& target) {
    const auto found = object.find(key);
    if (found != object.end() && found->is_boolean()) target = found->get<bool>();
}

// The pointer refers into `root` and is valid only while that document lives unchanged. A section
// that is missing or not an object gives null, which makes the caller skip its whole block.
const json* section(const json& root, const char* key) {
    const auto found = root.find(key);
    return found != root.end() && found->is_object() ? &*found : nullptr;
}

} // namespace

// `next` is taken by value, so the caller's struct is not changed and its contents serve as the
// fallback for each leaf. Keys unknown to this function are ignored, except inside "sync", where
// they take part in the type check.
TavrixModelSettingsSections valuesIn(const json& root, TavrixModelSettingsSections next) {
    if (const json* governance = section(root, "governance")) {
        takeString(*governance, "mode", next.governanceMode);
        takeString(*governance, "red_team_intensity", next.redTeamIntensity);
        takeBool(*governance, "speculative_execution", next.speculativeExecutionEnabled);
        takeBool(*governance, "fail_closed_invariants", next.failClosedInvariantsEnabled);
    }
    if (const json* store = section(root, "knowledge_store")) {
        takeString(*store, "driver", next.knowledgeStoreDriver);
        takeString(*store, "knowledge_root", next.knowledgeRootPath);
        takeBool(*store, "zendry_federation", next.zendryFederationActive);
        if (const json* sync = section(*store, "sync")) {
            bool allBooleans = true;
            // One non-boolean value under any key, known or not, rejects the whole object. For
            // example {"pattern_catalog": false, "note": 1} leaves all four flags at their
            // incoming values.
            for (const auto& [key, value] : sync->items())
                allBooleans = allBooleans && value.is_boolean();
            if (allBooleans) {
                // An absent flag reads as true, not as its previous value: {"pattern_catalog":
                // false} turns that flag off and the other three on, and an empty object turns all
                // four on. The unchecked get<bool> relies on the all-boolean test above.
                const auto flag = [sync](const char* key) {
                    const auto found = sync->find(key);
                    return found == sync->end() || found->get<bool>();
                };
                next.syncCollaborativeLearning = flag("collaborative_learning");
                next.syncExperienceSignals = flag("experience_signals");
                next.syncPatternCatalog = flag("pattern_catalog");
                next.syncConceptGlossary = flag("concept_glossary");
            }
        }
    }
    if (const json* system = section(root, "system")) {
        takeString(*system, "stay_awake_mode", next.stayAwakeMode);
        takeBool(*system, "thermal_throttling_guard", next.thermalThrottlingGuard);
        takeBool(*system, "cpu_nice10", next.cpuNice10Active);
        takeBool(*system, "cdp_port_9222_multiplexer", next.cdpPort9222MultiplexerActive);
    }
    return next;
}

// The key names and nesting must mirror valuesIn exactly, because withEdits sends values through
// this document and reads them back there. A leaf added on one side only would lose its edits
// without an error.
NativePreservingJSONFile::Updates updatesOf(const TavrixModelSettingsSections& values) {
    NativePreservingJSONFile::Updates patch;
    patch["governance"] = json{{"mode", values.governanceMode},
                               {"red_team_intensity", values.redTeamIntensity},
                               {"speculative_execution", values.speculativeExecutionEnabled},
                               {"fail_closed_invariants", values.failClosedInvariantsEnabled}};
    patch["knowledge_store"] = json{{"driver", values.knowledgeStoreDriver},
                                    {"knowledge_root", values.knowledgeRootPath},
                                    {"zendry_federation", values.zendryFederationActive},
                                    {"sync", json{{"collaborative_learning", values.syncCollaborativeLearning},
                                                  {"experience_signals", values.syncExperienceSignals},
                                                  {"pattern_catalog", values.syncPatternCatalog},
                                                  {"concept_glossary", values.syncConceptGlossary}}}};
    patch["system"] = json{{"stay_awake_mode", values.stayAwakeMode},
                           {"thermal_throttling_guard", values.thermalThrottlingGuard},
                           {"cpu_nice10", values.cpuNice10Active},
                           {"cdp_port_9222_multiplexer", values.cdpPort9222MultiplexerActive}};
    return patch;
}

TavrixModelSettingsSections withEdits(const TavrixModelSettingsSections& edited,
                                      const TavrixModelSettingsSections& from,
                                      const TavrixModelSettingsSections& onto) {
    // The comparison runs on the JSON form of all three structs, so no field list is repeated
    // here. Reading the result over `onto` keeps its value for a leaf the merged document does not
    // supply.
    return valuesIn(ModelSettingsChange::withEdits(updatesOf(edited), updatesOf(from), updatesOf(onto)), onto);
}

TavrixModelSettingsSectionsLoad load(const std::filesystem::path& file, TavrixModelSettingsSections& values) {
    std::optional<Bytes> bytes;
    try {
        bytes = readModelSettingsBytes(file);
    } catch (const std::exception& error) {
        return {false, std::string("❌ Tavrix 모델 설정을 읽지 못했습니다: ") + error.what(), {}};
    }
    // A missing file still gives a known baseline, with no bytes and the current values, unlike
    // the empty baseline of a failed read. That lets the first save tell "no file yet" from
    // "contents unknown".
    if (!bytes) return {false, std::string(ModelSettingsText::notFound), {true, std::nullopt, values}};
    json root;
    try {
        // Validation precedes the parse so that a refused document is not built in memory. Both
        // can throw, and `values` is assigned only after both succeed.
        NativeJSONSetting::validateObject(*bytes);
        root = json::parse(bytes->begin(), bytes->end());
    } catch (const std::exception& error) {
        // A well-formed array at the top is the one refusal with a message of its own.
        // Read without building the refused document, which may be deep.
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (json::accept(text.begin(), text.end()) && JSONLexing::firstSignificantByte(text) == '[') {
            return {false, "❌ Tavrix 모델 설정의 최상위 값이 object가 아닙니다.", {}};
        }
        // Covers the remaining refusals, such as broken syntax or a top-level string or number,
        // with the validator's or parser's own text.
        return {false, std::string("❌ Tavrix 모델 설정을 읽지 못했습니다: ") + error.what(), {}};
    }
    // The current values are the starting point, so loading a file that holds only "system" leaves
    // the governance and knowledge store values alone. The baseline then takes a copy of the
    // merged result, which later edits to `values` do not alter.
    values = valuesIn(root, values);
    return {true, "Tavrix 모델 설정을 읽었습니다.", {true, std::move(bytes), values}};
}

TavrixModelSettingsSectionsLoad save(const std::filesystem::path& file, TavrixModelSettingsSections& values,
                                     const TavrixModelSettingsSectionsBaseline& baseline) {
    try {
        // The first save of a fresh install makes the file; a file changed since the baseline
        // gets only the values edited since (see ModelSettingsChange).
        NativePreservingJSONFile::writePlannedMerge(ModelSettingsChange::plan(baseline, values, &updatesOf, &valuesIn),
                                                    file, NativePreservingJSONFile::Folders::dataRoot);
    } catch (const Error<ModelSettingsChangeError>& refused) {
        // Nothing was written: the sections are read again, and the line says why.
        auto reloaded = load(file, values);
        // Only the sentence is replaced. `read` and the baseline still come from the reload, so
        // the caller can retry against the newer contents when that reload succeeded.
        reloaded.feedback = std::string("❌ Tavrix 모델 설정 저장 실패: ") + refused.what();
        return reloaded;
    } catch (const std::exception& error) {
        // Here `values` keeps the unsaved edits, and the empty baseline marks the file's contents
        // as not known.
        return {false, std::string("❌ Tavrix 모델 설정 저장 실패: ") + modelSettingsSaveFailure(error), {}};
    }
    auto reloaded = load(file, values);
    // The success sentence needs the read-back too. When the write went through but the reload
    // failed, load's own error message stays in place.
    if (reloaded.read) reloaded.feedback = "Tavrix 모델 설정을 보존 저장하고 다시 확인했습니다.";
    return reloaded;
}

// Matching is exact and case-sensitive. The function only picks a text to show and changes
// nothing.
std::optional<std::string> ejectionNotice(const std::string& mode) {
    if (mode == "disable")
        return "ℹ️ 1단계 [일시 정지]: 실행 연결은 이 화면에서 수행하지 않습니다. 상태만 "
               "기록했습니다.";
    if (mode == "export")
        return "ℹ️ 2단계 [독립 내보내기]: 내보내기는 연결되지 않았습니다. 파일은 "
               "변경하지 "
               "않았습니다.";
    if (mode == "purge")
        return "ℹ️ 3단계 [완전 삭제]: 삭제·롤백은 연결되지 않았습니다. 파일은 변경하지 "
               "않았습니다.";
    return std::nullopt;
}

} // namespace tavrix::TavrixModelSettingsSectionsFile
