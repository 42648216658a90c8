/*
 * Maps the Studio's enumerations to their texts and back, and looks up detail rows by label. The
 * texts sit in constant tables indexed by the enumerator's number, so each table has to keep the
 * order of its enumeration; the reverse lookups scan the same tables, which keeps both directions
 * in agreement. Pages use one wider table that also gives their title and scene. The returned
 * views point at string literals and stay valid for the whole program.
 */
#include "app/store/StudioTypes.hpp"

#include <algorithm>
#include <stdexcept>

namespace tavrix {

// Scans the rows in display order and returns a reference into them, so the reference is good
// until a row is added or the rows are destroyed. Should a label occur twice, the first row wins.
const std::string& DetailRows::at(std::string_view label) const {
    for (const auto& [key, value] : rows)
        if (key == label) return value;
    throw std::out_of_range("no detail row");
}

bool DetailRows::contains(std::string_view label) const {
    return std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.first == label; });
}

} // namespace tavrix

namespace tavrix::Studio {
namespace {

struct PageRow {
    StudioSubScene page;
    std::string_view raw;
    std::string_view title;
    StudioViewMode mode;
};

// Row n must describe the enumerator with value n, because row() indexes by that number:
// dispatchACP is 5 and its row is the sixth. Insert a page at the same place in both, and raise
// the 24; a row in the wrong place would give a page the name and scene of another.
constexpr std::array<PageRow, 24> pageRows{{
    {StudioSubScene::orientOverview, "orient.overview", "작업 현황", StudioViewMode::orient},
    {StudioSubScene::orientFacts, "orient.facts", "확인한 사실", StudioViewMode::orient},
    {StudioSubScene::orientGaps, "orient.gaps", "확인할 항목", StudioViewMode::orient},
    {StudioSubScene::orientHypothesis, "orient.hypothesis", "검토할 가설", StudioViewMode::orient},
    {StudioSubScene::orientInventory, "orient.inventory", "기능 목록", StudioViewMode::orient},
    {StudioSubScene::dispatchACP, "dispatch.acp", "연결된 세션", StudioViewMode::dispatch},
    {StudioSubScene::dispatchComposer, "dispatch.composer", "작업 조건", StudioViewMode::dispatch},
    {StudioSubScene::dispatchModelRouter, "dispatch.router", "실행할 AI", StudioViewMode::dispatch},
    {StudioSubScene::dispatchStream, "dispatch.stream", "대화와 실행", StudioViewMode::dispatch},
    {StudioSubScene::pipelineCanvas, "pipeline.canvas", "작업 흐름", StudioViewMode::pipeline},
    {StudioSubScene::pipelinePayload, "pipeline.payload", "입력과 결과", StudioViewMode::pipeline},
    {StudioSubScene::pipelineControl, "pipeline.control", "실행 기록", StudioViewMode::pipeline},
    {StudioSubScene::knowledgeSearch, "knowledge.search", "지식 검색", StudioViewMode::knowledge},
    {StudioSubScene::knowledgeSkills, "knowledge.skills", "스킬 볼트", StudioViewMode::knowledge},
    {StudioSubScene::knowledgeWhitepapers, "knowledge.whitepapers", "정본 백서", StudioViewMode::knowledge},
    {StudioSubScene::knowledgeSelfHealing, "knowledge.selfhealing", "자가 치유", StudioViewMode::knowledge},
    {StudioSubScene::knowledgeCodify, "knowledge.codify", "지식 정리", StudioViewMode::knowledge},
    {StudioSubScene::knowledgeMatrix, "knowledge.matrix", "정리 상태", StudioViewMode::knowledge},
    {StudioSubScene::knowledgeLog, "knowledge.log", "작업 기록", StudioViewMode::knowledge},
    {StudioSubScene::settingsServices, "settings.services", "AI 서비스", StudioViewMode::settings},
    {StudioSubScene::settingsRawFiles, "settings.rawfiles", "설정 파일", StudioViewMode::settings},
    {StudioSubScene::settingsBridges, "settings.bridges", "연결", StudioViewMode::settings},
    {StudioSubScene::settingsPerformance, "settings.performance", "성능", StudioViewMode::settings},
    {StudioSubScene::settingsGovernance, "settings.governance", "권한", StudioViewMode::settings},
}};

// No range check is made: the page must be a declared enumerator.
const PageRow& row(StudioSubScene page) { return pageRows[static_cast<std::size_t>(page)]; }

// These tables follow the order of their enumerations, like pageRows. The text need not equal the
// enumerator's name: autoRoute is "auto" and localQwen is "local-qwen".
constexpr std::array<std::string_view, 5> modeRaw{"dispatch", "orient", "pipeline", "knowledge", "settings"};
constexpr std::array<std::string_view, 4> tabRaw{"knowledge", "connotation", "ledger", "sot"};
constexpr std::array<std::string_view, 5> routeRaw{"auto", "gemini", "claude", "codex", "local-qwen"};
constexpr std::array<std::string_view, 5> sheetRaw{"chooser", "local", "cli", "permissions", "hosts"};
// Here the raw value is also a readable label, so changing a label changes what acpClient()
// accepts.
constexpr std::array<std::string_view, 5> clientRaw{"전체 세션", "Gemini CLI / Antigravity", "Codex CLI / ChatGPT",
                                                    "Claude Code (OpusPlan)", "Local Qwen (:8080)"};

template <class E, std::size_t N>
std::optional<E> find(const std::array<std::string_view, N>& table, std::string_view raw) {
    // The position found becomes the enumerator: "pipeline" is at index 2 of modeRaw and gives
    // StudioViewMode::pipeline. The match is exact, including case.
    for (std::size_t i = 0; i < N; ++i)
        if (table[i] == raw) return static_cast<E>(i);
    return std::nullopt;
}

} // namespace

const std::vector<StudioSubScene>& allSubScenes() {
    // Built once, on the first call, from pageRows; later calls return the same vector, so the
    // list cannot drift from the table.
    static const std::vector<StudioSubScene> pages = [] {
        std::vector<StudioSubScene> out;
        for (const auto& r : pageRows)
            out.push_back(r.page);
        return out;
    }();
    return pages;
}

std::string_view rawValue(StudioViewMode mode) { return modeRaw[static_cast<std::size_t>(mode)]; }
std::string_view rawValue(StudioSubScene page) { return row(page).raw; }
std::string_view rawValue(StudioInspectorTab tab) { return tabRaw[static_cast<std::size_t>(tab)]; }
std::string_view rawValue(StudioModelRoute route) { return routeRaw[static_cast<std::size_t>(route)]; }
std::string_view rawValue(StudioAIConnectionSheet sheet) { return sheetRaw[static_cast<std::size_t>(sheet)]; }
std::string_view rawValue(ACPClientType client) { return clientRaw[static_cast<std::size_t>(client)]; }

std::optional<StudioViewMode> viewMode(std::string_view raw) { return find<StudioViewMode>(modeRaw, raw); }
std::optional<StudioModelRoute> modelRoute(std::string_view raw) { return find<StudioModelRoute>(routeRaw, raw); }
std::optional<ACPClientType> acpClient(std::string_view raw) { return find<ACPClientType>(clientRaw, raw); }
std::optional<StudioSubScene> subScene(std::string_view raw) {
    for (const auto& r : pageRows)
        if (r.raw == raw) return r.page;
    return std::nullopt;
}

std::string_view title(StudioSubScene page) { return row(page).title; }
StudioViewMode mode(StudioSubScene page) { return row(page).mode; }

} // namespace tavrix::Studio
