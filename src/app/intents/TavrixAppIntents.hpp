#pragma once
// What the operating system may ask of the application from outside: open a workspace page of
// the Studio, or open a category of the settings hub. On this platform the requests come as
// command-line options of the executable (also used by the desktop entry's actions):
//   --open-page [page]          page one of orient, dispatch, pipeline, knowledge (default dispatch)
//   --open-settings [category]  one of the ten category names (default aiServices)
// A launch that finds a running primary sends the request as one intent line over the
// activation channel and prints the primary's acceptance; otherwise it becomes the primary and
// hands the request to its own router. A value outside the lists is refused before anything
// is sent. The requests and their lines are TavrixIntentLine's.

#include "app/intents/TavrixIntentLine.hpp"
#include "app/settings/TavrixSettingsHubManager.hpp"
#include "app/store/StudioTypes.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

namespace TavrixIntents {

inline constexpr std::string_view workspaceTypeDisplayName = "작업 화면";
inline constexpr std::string_view settingsCategoryTypeDisplayName = "설정 카테고리";
inline constexpr std::string_view openWorkspaceTitle = "Tavrix 작업 화면 열기";
inline constexpr std::string_view openSettingsTitle = "Tavrix 설정 열기";
inline constexpr std::string_view openWorkspaceShortTitle = "작업 화면 열기";
inline constexpr std::string_view openSettingsShortTitle = "설정 열기";
inline constexpr std::string_view acceptedDialogPrefix =
    "요청을 접수했습니다. 화면 표시 완료는 앱에서 별도로 확인합니다. 요청 ID: ";

inline constexpr std::string_view openPageOption = "--open-page";
inline constexpr std::string_view openSettingsOption = "--open-settings";

[[nodiscard]] std::string_view displayName(TavrixIntentWorkspace workspace);
[[nodiscard]] std::string_view displayName(TavrixIntentSettingsCategory category);
// The Studio scene of the same name.
[[nodiscard]] StudioViewMode viewMode(TavrixIntentWorkspace workspace);
// The settings hub's case of the same name.
[[nodiscard]] TavrixSettingsHubManager::SettingsCategory settingsCategory(TavrixIntentSettingsCategory category);

// What the command line asks for.
struct CommandLine {
    // Absent: no intent option was given.
    std::optional<TavrixIntentRequest> request;
    // Set when an option was given with a value outside its list (or twice); the launch then
    // stops with this message and sends nothing.
    std::optional<std::string> refusal;
};
// Reads the arguments after the program name. Other arguments are left to others.
[[nodiscard]] CommandLine parseCommandLine(const std::vector<std::string>& arguments);
// The first argument after the program name that is written as a long option ("--x" or
// "--x=v") and is neither one of Tavrix's own (intents, --help, --help-all, --version) nor one
// of the toolkit's; the launch then prints the usage and ends with status 2.
[[nodiscard]] std::optional<std::string> unknownOption(const std::vector<std::string>& arguments);

// "--help" ("-h", "--help-all") and "--version" ("-v"): the text to print on standard output,
// answered before anything starts (no display, lock or window needed), or nothing when neither
// is given. `arguments` begin with the program's path. The usage is QCommandLineParser's and
// lists the two options above; the version line is "Tavrix <version>".
[[nodiscard]] std::optional<std::string> informationRequest(const std::vector<std::string>& arguments,
                                                            std::string_view version);

// The acceptance text an intent answers with.
[[nodiscard]] std::string acceptedDialog(std::string_view requestID);

} // namespace TavrixIntents

} // namespace tavrix
