#pragma once
// The command line of TavrixHostControl: the commands, their options, and the help texts.
//
//   TavrixHostControl <command words> [--option value]...
//
// Options come after the command words, each as "--name value"; a value never starts with "--".
// Folder and file options take absolute paths (only --content may be relative, or "-" for
// standard input). Writes are "plan" then "apply": only an apply takes --approve, and it needs it.
// Parsing only checks the shape of the arguments; what they name is the runtime's business.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrix::hostctl {

enum class Operation {
    controlPlaneInspect,
    controlPlanePlan,
    controlPlaneApply,
    brokerPlan,
    brokerApply,
    hostInspect,
    installPlan,
    installApply,
    configRead,
    configInspect,
    configArtifacts,
    configPlan,
    configApply,
    recoverOriginalPlan,
    recoverOriginalApply,
    recoverAbsencePlan,
    recoverAbsenceApply,
    recoverSelectedPlan,
    recoverSelectedApply,
    stagingDiagnose,
    verifyArtifacts,
};

// A parsed command: its operation and the values of its options, by name without the dashes.
struct Invocation {
    Operation operation = Operation::hostInspect;
    std::map<std::string, std::vector<std::string>> options;

    [[nodiscard]] bool has(const std::string& name) const { return options.contains(name); }
    // The value of an option given once; empty when absent.
    [[nodiscard]] std::string value(const std::string& name) const;
    [[nodiscard]] std::vector<std::string> values(const std::string& name) const;
};

// What to print instead of running anything: help (standard output, exit 0) or the version.
struct HelpText {
    std::string text;
};
struct UsageError {
    std::string message; // one line, without the program name
    std::string usage;   // the usage of the command concerned, or of the program
};

using ParsedCommandLine = std::variant<Invocation, HelpText, UsageError>;

// `arguments` without the program name.
[[nodiscard]] ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

// How much of an argument a message repeats.
inline constexpr std::size_t maximumEchoedCharacters = 200;

// `text` as a message repeats it: whole up to maximumEchoedCharacters characters, else its first
// maximumEchoedCharacters followed by "…".
[[nodiscard]] std::string echoed(std::string_view text);

[[nodiscard]] std::string versionText();
[[nodiscard]] std::string programHelp();

} // namespace tavrix::hostctl
