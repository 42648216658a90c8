#pragma once
// What a launch may ask of the running application, as the activation channel carries it: a
// workspace page of the Studio or a category of the settings hub, by its raw value, and the
// primary's acceptance. No Qt: the lines are read by the primary and by a later launch alike.
//
// Intent line (compact JSON, keys sorted): {"request":"workspace"|"settings","value":"<raw>"}
// Reply line:                              {"requestID":"<request id>"}

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavrix {

enum class TavrixIntentWorkspace { orient, dispatch, pipeline, knowledge };

enum class TavrixIntentSettingsCategory {
    aiServices,
    physicalFiles,
    bridgeInstaller,
    agentDictionary,
    visualDirector,
    storageSovereignty,
    governance,
    systemPerformance,
    appearance,
    updates,
};

namespace TavrixIntents {

inline constexpr std::array<TavrixIntentWorkspace, 4> allWorkspaces{
    TavrixIntentWorkspace::orient, TavrixIntentWorkspace::dispatch, TavrixIntentWorkspace::pipeline,
    TavrixIntentWorkspace::knowledge};
inline constexpr std::array<TavrixIntentSettingsCategory, 10> allSettingsCategories{
    TavrixIntentSettingsCategory::aiServices,      TavrixIntentSettingsCategory::physicalFiles,
    TavrixIntentSettingsCategory::bridgeInstaller, TavrixIntentSettingsCategory::agentDictionary,
    TavrixIntentSettingsCategory::visualDirector,  TavrixIntentSettingsCategory::storageSovereignty,
    TavrixIntentSettingsCategory::governance,      TavrixIntentSettingsCategory::systemPerformance,
    TavrixIntentSettingsCategory::appearance,      TavrixIntentSettingsCategory::updates};

[[nodiscard]] std::string_view rawValue(TavrixIntentWorkspace workspace);
[[nodiscard]] std::string_view rawValue(TavrixIntentSettingsCategory category);
// Exactly the raw values; anything else gives nothing.
[[nodiscard]] std::optional<TavrixIntentWorkspace> workspaceFromRaw(std::string_view raw);
[[nodiscard]] std::optional<TavrixIntentSettingsCategory> settingsCategoryFromRaw(std::string_view raw);

} // namespace TavrixIntents

// One request for the router: a workspace page or a settings category.
struct TavrixIntentRequest {
    std::variant<TavrixIntentWorkspace, TavrixIntentSettingsCategory> target;
    friend bool operator==(const TavrixIntentRequest&, const TavrixIntentRequest&) = default;
};

namespace TavrixIntents {

[[nodiscard]] std::string encodeLine(const TavrixIntentRequest& request);
// Nothing unless the line is exactly an intent line this build understands.
[[nodiscard]] std::optional<TavrixIntentRequest> decodeLine(std::string_view line);
[[nodiscard]] std::string encodeReply(std::string_view requestID);
[[nodiscard]] std::optional<std::string> decodeReply(std::string_view line);

} // namespace TavrixIntents

} // namespace tavrix
