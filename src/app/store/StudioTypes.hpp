#pragma once
// The names the Studio store publishes: scenes, pages, routes, inspector tabs, session-hub
// filters, and the value records the views read (turns, interaction flows, agent sessions).
// Each enumeration is string-backed; fromRaw gives nothing for an unknown text.

#include "runtime/foundation/Clock.hpp"

#include <QColor>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

enum class StudioViewMode { dispatch, orient, pipeline, knowledge, settings };
enum class StudioSubScene {
    orientOverview,
    orientFacts,
    orientGaps,
    orientHypothesis,
    orientInventory,
    dispatchACP,
    dispatchComposer,
    dispatchModelRouter,
    dispatchStream,
    pipelineCanvas,
    pipelinePayload,
    pipelineControl,
    knowledgeSearch,
    knowledgeSkills,
    knowledgeWhitepapers,
    knowledgeSelfHealing,
    knowledgeCodify,
    knowledgeMatrix,
    knowledgeLog,
    settingsServices,
    settingsRawFiles,
    settingsBridges,
    settingsPerformance,
    settingsGovernance,
};
enum class StudioInspectorTab { knowledge, connotation, ledger, sot };
enum class StudioModelRoute { autoRoute, gemini, claude, codex, localQwen };
enum class StudioAIConnectionSheet { chooser, local, cli, permissions, hosts };
enum class ACPClientType { all, gemini, codex, claude, local };

namespace Studio {

inline constexpr std::array<StudioViewMode, 5> allViewModes{StudioViewMode::dispatch, StudioViewMode::orient,
                                                            StudioViewMode::pipeline, StudioViewMode::knowledge,
                                                            StudioViewMode::settings};
inline constexpr std::array<StudioModelRoute, 5> allRoutes{StudioModelRoute::autoRoute, StudioModelRoute::gemini,
                                                           StudioModelRoute::claude, StudioModelRoute::codex,
                                                           StudioModelRoute::localQwen};
inline constexpr std::array<ACPClientType, 5> allACPClients{
    ACPClientType::all, ACPClientType::gemini, ACPClientType::codex, ACPClientType::claude, ACPClientType::local};
[[nodiscard]] const std::vector<StudioSubScene>& allSubScenes();

[[nodiscard]] std::string_view rawValue(StudioViewMode mode);
[[nodiscard]] std::string_view rawValue(StudioSubScene page);
[[nodiscard]] std::string_view rawValue(StudioInspectorTab tab);
[[nodiscard]] std::string_view rawValue(StudioModelRoute route);
[[nodiscard]] std::string_view rawValue(StudioAIConnectionSheet sheet);
[[nodiscard]] std::string_view rawValue(ACPClientType client);
[[nodiscard]] std::optional<StudioViewMode> viewMode(std::string_view raw);
[[nodiscard]] std::optional<StudioSubScene> subScene(std::string_view raw);
[[nodiscard]] std::optional<StudioModelRoute> modelRoute(std::string_view raw);
[[nodiscard]] std::optional<ACPClientType> acpClient(std::string_view raw);
// A page's display title and the scene it belongs to.
[[nodiscard]] std::string_view title(StudioSubScene page);
[[nodiscard]] StudioViewMode mode(StudioSubScene page);

} // namespace Studio

struct ACPSession {
    std::string id;
    ACPClientType client = ACPClientType::all;
    std::string modelName;
    std::string topic;
    WallTime startedAt{};
    int turnCount = 0;
    std::string lastTurnSummary;
    std::string status;
    std::string protocolVersion;

    friend bool operator==(const ACPSession&, const ACPSession&) = default;
};

struct StudioTurn {
    std::string id;
    bool isUser = false;
    std::string text;
    WallTime timestamp{};
    std::optional<std::string> routeTarget;
    // The route's own id when the label above names its model instead (shown as a tooltip).
    std::optional<std::string> routeID;
    std::optional<std::string> routeRationale;
    // How the run behind an answer ended when it did not simply answer (a failure, a stop, a
    // refusal); the turn then shows it above its text instead of looking like an answer.
    std::optional<std::string> outcomeNotice;
    // Set while the run behind the turn is shown but its save waits for the lock or failed.
    std::optional<std::string> saveMark;
    std::optional<std::string> gateStep;
    std::optional<std::string> dpeFactSummary;
    bool isSimulating = false;
    std::optional<double> consensusScore;
    std::optional<std::string> certaintyLabel;
    std::optional<std::vector<std::string>> adversarialBlindspots;
    std::optional<std::vector<std::string>> adversarialMitigations;
    std::optional<std::vector<std::string>> selfHealingRemediations;
    std::optional<double> speculativeLatencySavedMs;

    // Turns are the same turn when id, text, outcome, save mark and the placeholder flag agree.
    friend bool operator==(const StudioTurn& a, const StudioTurn& b) {
        return a.id == b.id && a.text == b.text && a.outcomeNotice == b.outcomeNotice && a.saveMark == b.saveMark &&
               a.isSimulating == b.isSimulating;
    }
};

// Label-to-value rows of a step, in the order they are shown; labels are fixed texts and never
// repeat within a step.
struct DetailRows {
    std::vector<std::pair<std::string_view, std::string>> rows;

    void add(std::string_view label, std::string value) { rows.emplace_back(label, std::move(value)); }
    // The value of a label; throws std::out_of_range for a label the step does not have.
    [[nodiscard]] const std::string& at(std::string_view label) const;
    [[nodiscard]] bool contains(std::string_view label) const;
    [[nodiscard]] std::size_t size() const { return rows.size(); }

    friend bool operator==(const DetailRows&, const DetailRows&) = default;
};

struct InteractionStep {
    std::string id;
    int stepNumber = 1;
    std::string title;
    std::string subtitle;
    std::string actor;
    std::string actionVerb;
    std::string status;
    double latencyMs = 0;
    DetailRows details;
    std::string payloadPreview;
    QColor color;
    std::string icon;

    friend bool operator==(const InteractionStep&, const InteractionStep&) = default;
};

struct InteractionFlowRecord {
    std::string id;
    std::string turnId;
    std::string prompt;
    WallTime timestamp{};
    double totalLatencyMs = 0;
    std::vector<InteractionStep> steps;
    int selectedStepIndex = 0;

    // A flow is the same flow when its id and selected step agree.
    friend bool operator==(const InteractionFlowRecord& a, const InteractionFlowRecord& b) {
        return a.id == b.id && a.selectedStepIndex == b.selectedStepIndex;
    }
};

} // namespace tavrix
