/*
 * Maps the intent enumerations to display names, Studio view modes and hub categories, and reads
 * the command line that asks for them. Three functions scan the arguments independently:
 * parseCommandLine extracts at most one intent, unknownOption finds the first foreign long option,
 * and informationRequest answers help and version. Only the last uses QCommandLineParser, to
 * detect those two requests and format the usage. The refusal messages and the usage list their
 * values through quotedList, from the same arrays that the raw-value lookups search, so the texts
 * and the parsing stay in step.
 */
#include "app/intents/TavrixAppIntents.hpp"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <set>

namespace tavrix::TavrixIntents {

namespace {

// Indexed by the enumerator's position, so the entries must keep the enumeration's order:
// knowledge is 3 and reads the last one. Reordering one side alone would show wrong names without
// a compile error.
constexpr std::array<std::string_view, 4> workspaceDisplay{"상황 파악", "작업 작성", "작업 흐름", "지식 탐색"};
constexpr std::array<std::string_view, 10> categoryDisplay{"AI 서비스", "설정 파일 원문", "브릿지와 MCP", "단어 사전",
                                                           "시각 표현", "저장소",         "거버넌스",     "자원 운영",
                                                           "앱 테마",   "앱 업데이트"};

// The raw values of `values`, comma-separated.
std::string quotedList(const auto& values) {
    std::string text;
    for (const auto value : values) {
        if (!text.empty()) text += ", ";
        text += rawValue(value);
    }
    return text;
}

} // namespace

std::string_view displayName(TavrixIntentWorkspace workspace) {
    return workspaceDisplay[static_cast<std::size_t>(workspace)];
}
std::string_view displayName(TavrixIntentSettingsCategory category) {
    return categoryDisplay[static_cast<std::size_t>(category)];
}

StudioViewMode viewMode(TavrixIntentWorkspace workspace) {
    switch (workspace) {
    case TavrixIntentWorkspace::orient:
        return StudioViewMode::orient;
    case TavrixIntentWorkspace::dispatch:
        return StudioViewMode::dispatch;
    case TavrixIntentWorkspace::pipeline:
        return StudioViewMode::pipeline;
    case TavrixIntentWorkspace::knowledge:
        return StudioViewMode::knowledge;
    }
    // A value outside the enumeration falls back to the same page that --open-page opens when it
    // has no value.
    return StudioViewMode::dispatch;
}

TavrixSettingsHubManager::SettingsCategory settingsCategory(TavrixIntentSettingsCategory category) {
    // The two enumerations list the same cases in the same order.
    return TavrixSettingsHubManager::allCategories[static_cast<std::size_t>(category)];
}

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine result;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // This reference stays bound to the option's own element, so moving i forward to take a
        // value does not disturb the comparison with the second known option.
        const std::string& argument = arguments[i];
        std::string_view option;
        std::optional<std::string> value;
        for (const auto known : {openPageOption, openSettingsOption}) {
            // With "--open-page --open-settings" the first option gets no value, and the second is
            // then read as an option of its own and refused as a second request.
            if (argument == known) {
                option = known;
                // The value is optional: the next argument, unless it is another option.
                if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) value = arguments[++i];
            } else if (argument.starts_with(std::string(known) + "=")) {
                option = known;
                // The "=" belongs to the match, so "--open-pages" is not mistaken for the option.
                // In "--open-page=knowledge" the option has 11 characters and the value starts at
                // index 12. A bare "--open-page=" gives an empty value, which is refused and does
                // not select the default.
                value = argument.substr(known.size() + 1);
            }
        }
        if (option.empty()) continue;
        // Tested before the new value is looked up, so a second option is refused for being second
        // even if its value is also unknown. The first request is cleared, so a refusal never
        // comes with a request.
        if (result.request) {
            result.request.reset();
            result.refusal = "Tavrix: give only one of --open-page and --open-settings.";
            return result;
        }
        if (option == openPageOption) {
            // Without a value the default is used and the test below cannot fail, which is why the
            // refusal may read *value unchecked.
            const auto workspace = value ? workspaceFromRaw(*value) : TavrixIntentWorkspace::dispatch;
            if (!workspace) {
                result.refusal = "Tavrix: unknown page \"" + *value + "\" for --open-page; use one of " +
                                 quotedList(allWorkspaces) + ".";
                return result;
            }
            result.request = TavrixIntentRequest{*workspace};
        } else {
            const auto category = value ? settingsCategoryFromRaw(*value) : TavrixIntentSettingsCategory::aiServices;
            if (!category) {
                result.refusal = "Tavrix: unknown category \"" + *value + "\" for --open-settings; use one of " +
                                 quotedList(allSettingsCategories) + ".";
                return result;
            }
            result.request = TavrixIntentRequest{*category};
        }
    }
    return result;
}

std::optional<std::string> unknownOption(const std::vector<std::string>& arguments) {
    // The toolkit's own command-line options (taken with one dash or two).
    static const std::set<std::string_view> toolkit{"platform",      "platformpluginpath",
                                                    "platformtheme", "plugin",
                                                    "qmljsdebugger", "qwindowgeometry",
                                                    "qwindowicon",   "qwindowtitle",
                                                    "reverse",       "session",
                                                    "style",         "stylesheet",
                                                    "widgetcount",   "display",
                                                    "geometry",      "title",
                                                    "name",          "visual",
                                                    "ncols",         "cmap",
                                                    "nograb",        "dograb",
                                                    "sync",          "testability"};
    for (const auto& argument : arguments) {
        // By convention everything after a bare "--" is positional, so the scan ends there.
        if (argument == "--") break;
        if (!argument.starts_with("--") || argument.size() == 2) continue;
        // For "--style=fusion" the "=" is at index 7, which leaves 5 characters, "style". Without
        // "=" find returns npos, and the huge count is clipped to the end of the string.
        const std::string_view name = std::string_view(argument).substr(2, argument.find('=') - 2);
        if (name == openPageOption.substr(2) || name == openSettingsOption.substr(2) || name == "help" ||
            name == "help-all" || name == "version" || toolkit.contains(name))
            continue;
        // Returned as typed, with any "=value" part still attached.
        return argument;
    }
    return std::nullopt;
}

std::optional<std::string> informationRequest(const std::vector<std::string>& arguments, std::string_view version) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tavrix: a local control plane for AI coding agents."));
    const auto help = parser.addHelpOption();
    const auto versionOption = parser.addVersionOption();
    const auto pages = QString::fromStdString(quotedList(allWorkspaces));
    const auto categories = QString::fromStdString(quotedList(allSettingsCategories));
    // This option and the next are declared so that the usage lists them; their values are not
    // read here, since parseCommandLine handles them.
    parser.addOption(QCommandLineOption(
        QString::fromLatin1(openPageOption.substr(2)),
        QStringLiteral("Opens a workspace page of the Studio: one of %1 (default dispatch). The page may "
                       "be left out.")
            .arg(pages),
        QStringLiteral("page")));
    parser.addOption(QCommandLineOption(
        QString::fromLatin1(openSettingsOption.substr(2)),
        QStringLiteral("Opens a category of the settings: one of %1 (default aiServices). The category "
                       "may be left out.")
            .arg(categories),
        QStringLiteral("category")));
    // The parser takes the first entry as the program's name, so the path must stay at the front
    // or the first real option would be skipped.
    QStringList list;
    for (const auto& argument : arguments)
        list << QString::fromLocal8Bit(argument.c_str());
    // Other options (the toolkit's, an intent without its value) are not this parser's to refuse.
    (void)parser.parse(list);
    // Help is tested before version, so it wins when both are given.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // An existing application object already supplies the program name, and Qt allows only one
        // at a time.
        if (QCoreApplication::instance() != nullptr || arguments.empty()) return parser.helpText().toStdString();
        // The usage line names the program as it was started, which the parser takes from the
        // application object; a plain one (no display) lives just long enough for that.
        std::string program = arguments.front();
        // QCoreApplication keeps using the count and the array for its whole life, so program,
        // count and values are declared before it and outlive it. The array ends with a null
        // pointer, as argv does.
        int count = 1;
        char* values[] = {program.data(), nullptr};
        const QCoreApplication application(count, values);
        return parser.helpText().toStdString();
    }
    if (parser.isSet(versionOption)) return "Tavrix " + std::string(version) + "\n";
    return std::nullopt;
}

std::string acceptedDialog(std::string_view requestID) {
    return std::string(acceptedDialogPrefix) + std::string(requestID);
}

} // namespace tavrix::TavrixIntents
