/*
 * Turns a refusal by the runtime into the text the user reads. refusalMessage takes the first
 * source that has something to say: a report of the JSON library, the error's own text, the
 * caller's detail, and last sentenceFor, which builds a sentence from the case name. sentenceFor
 * reduces the operation to a subject and a plan command, so one case can read differently for
 * different commands. Case names are compared as plain strings, so a case renamed elsewhere still
 * compiles here and drops to the general sentence at the end.
 */
#include "hostctl/HostControlMessages.hpp"

#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

namespace tavrix::hostctl {
namespace {

// What a command works on, coarser than Operation: the wording depends on this group more than on
// the single command. `other` is only reached by an operation value outside the enumeration.
enum class Subject { configuration, contract, brokerFolders, hostInstall, verification, other };

Subject subjectOf(Operation operation) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when Operation grows; the return after the switch serves values that match no label.
    switch (operation) {
    case Operation::controlPlaneInspect:
    case Operation::controlPlanePlan:
    case Operation::controlPlaneApply:
        return Subject::contract;
    case Operation::brokerPlan:
    case Operation::brokerApply:
        return Subject::brokerFolders;
    case Operation::hostInspect:
    case Operation::installPlan:
    case Operation::installApply:
    case Operation::stagingDiagnose:
        return Subject::hostInstall;
    case Operation::verifyArtifacts:
        return Subject::verification;
    case Operation::configRead:
    case Operation::configInspect:
    case Operation::configArtifacts:
    case Operation::configPlan:
    case Operation::configApply:
    case Operation::recoverOriginalPlan:
    case Operation::recoverOriginalApply:
    case Operation::recoverAbsencePlan:
    case Operation::recoverAbsenceApply:
    case Operation::recoverSelectedPlan:
    case Operation::recoverSelectedApply:
        return Subject::configuration;
    }
    return Subject::other;
}

// The plan command to run again: "config apply" and "config plan" -> "config plan"; nothing for
// a command that plans nothing.
std::string planCommandOf(Operation operation) {
    // The plan commands map to themselves because a plan can be refused too, and the advice is
    // then to repeat it. Operations such as hostInspect or configRead reach the default and give
    // an empty string, which sentenceFor turns into "run the same command again".
    switch (operation) {
    case Operation::controlPlaneApply:
        return "control-plane plan";
    case Operation::brokerApply:
        return "broker-directories plan";
    case Operation::installApply:
        return "host install plan";
    case Operation::configApply:
        return "config plan";
    case Operation::recoverOriginalApply:
        return "config recover original plan";
    case Operation::recoverAbsenceApply:
        return "config recover absence plan";
    case Operation::recoverSelectedApply:
        return "config recover selected plan";
    case Operation::controlPlanePlan:
        return "control-plane plan";
    case Operation::brokerPlan:
        return "broker-directories plan";
    case Operation::installPlan:
    case Operation::stagingDiagnose:
        return "host install plan";
    case Operation::configPlan:
        return "config plan";
    case Operation::recoverOriginalPlan:
        return "config recover original plan";
    case Operation::recoverAbsencePlan:
        return "config recover absence plan";
    case Operation::recoverSelectedPlan:
        return "config recover selected plan";
    default:
        return {};
    }
}

std::string what(Subject subject) {
    // Lower case: these start a clause.
    switch (subject) {
    case Subject::configuration:
        return "the configuration file (or a folder on the way to it)";
    case Subject::contract:
        return "the product folder";
    case Subject::brokerFolders:
        return "the product folder or its broker folders";
    case Subject::hostInstall:
        return "the host's configuration file or the hook";
    default:
        return "what the plan was made on";
    }
}

// "publicationDenied(13)" -> 13.
std::optional<int> errorNumberIn(std::string_view text, std::string_view caseName) {
    // The shortest accepted text is the case name plus three characters: "(", one digit and ")".
    // The size test must come before the indexed access, which would otherwise read past a text
    // equal to the case name.
    if (!text.starts_with(caseName) || text.size() < caseName.size() + 3 || text.back() != ')' ||
        text[caseName.size()] != '(') {
        return std::nullopt;
    }
    int number = 0;
    // For "publicationDenied(13)" the name has 17 characters and the text 21, so the range runs
    // from index 18 up to index 20 and holds "13". from_chars must use up the whole range: "(13x)"
    // stops at the x, and a number too large for int gives an error, so both yield nullopt.
    const char* first = text.data() + caseName.size() + 1;
    const char* last = text.data() + text.size() - 1;
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last) return std::nullopt;
    return number;
}

std::string sentenceFor(const Invocation& invocation, std::string_view caseName, const std::string& runtimeText) {
    const Subject subject = subjectOf(invocation.operation);
    const std::string planCommand = planCommandOf(invocation.operation);
    const std::string planAgain = planCommand.empty() ? "run the same command again"
                                                      : "run \"TavrixHostControl " + planCommand +
                                                            "\" again with the same arguments and approve the "
                                                            "\"digest\" it prints";
    if (caseName == "approvalRequired") {
        return "--approve does not match the digest of the plan made now from these arguments (the digest is "
               "another plan's, or " +
               what(subject) +
               " changed since the plan was shown); nothing was written. "
               "To go ahead, " +
               planAgain + ".";
    }
    if (caseName == "stalePlan") {
        return what(subject) +
               " changed since the plan was made, or another transaction is changing it right "
               "now; nothing was written. Look at the file, then " +
               planAgain + ".";
    }
    if (caseName == "publicationDenied") {
        std::string text = "the system refused to put the new file in place";
        // The number is there only when the runtime's text has the form "publicationDenied(13)";
        // otherwise the sentence goes without the bracketed part. strerror may return a shared
        // buffer, so its text is copied into `text` at once.
        if (const auto number = errorNumberIn(runtimeText, caseName)) {
            text += " (error " + std::to_string(*number) + ": " + std::strerror(*number) + ")";
        }
        return text + "; the file was not changed and the artifact folder stays beside it for inspection.";
    }
    if (caseName == "unsafePath") {
        return "a folder on the way to the file, or the file itself, is a link, a special file, owned by someone "
               "else or writable by others; nothing was changed.";
    }
    if (caseName == "missingFolder") {
        return "a folder on the way to the file, or the file itself, does not exist; nothing was changed.";
    }
    if (caseName == "sizeLimit") {
        // The limits are literal text, not taken from the runtime, so a change of a limit there
        // has to be repeated in this sentence.
        return "the new content or a file it depends on is too large (the content at most 1 MiB, each --dependency "
               "at most 32 MiB and 64 MiB together, at most 64 of them); nothing was changed.";
    }
    if (caseName == "ioFailure") {
        return "a file could not be read or written (an input/output error, a full disk or a folder that went "
               "away); nothing was changed. Try again once the cause is mended.";
    }
    if (caseName == "invalidTemplate") {
        // For the broker commands this case means that the contract must exist first, so the
        // advice is another command. controlPlanePlanCommand already returns its text inside
        // double quotes, and none are added here.
        if (subject == Subject::brokerFolders) {
            return "the folder has no valid operating contract yet; write it first with " +
                   controlPlanePlanCommand(invocation.value("root")) +
                   " and then \"control-plane apply\" with the same arguments and the printed digest.";
        }
        return "--root must name a folder called \"Tavrix\" and --mode must be \"connected\" or \"keep_detached\"; "
               "if both are so, the program's bundled contract templates are missing or damaged (reinstall it).";
    }
    if (caseName == "unsafeFilesystem") {
        return "--root, a folder above it or a file below it is a link, owned by someone else, has a second link, or "
               "has another mode than 0700 (folders) or 0600 (files); nothing was changed.";
    }
    if (caseName == "existingPolicy") {
        return "the folder already holds an operating contract, which is never overwritten; \"TavrixHostControl "
               "control-plane inspect\" shows it.";
    }
    if (caseName == "busy") {
        return "another process is changing this folder right now; nothing was changed. Try again when it has "
               "finished.";
    }
    if (caseName == "outcomeUncertain") {
        return "the change began but could not be completed or confirmed; what was created stays. \"TavrixHostControl "
               "control-plane inspect\" shows the state.";
    }
    if (caseName == "selectionMismatch") {
        return "the request's \"acceptance_sha256\" is not the digest of its criteria, or its \"selected_paths\" do "
               "not name exactly its criteria; see \"TavrixHostControl verify-artifacts --help\".";
    }
    if (caseName == "invalidCriteria" || caseName == "invalidObservation") {
        return "a criterion of the request is not valid (ids of 1 to 48 characters a-z 0-9 _ -, rule "
               "\"exact_json\", an expected value of at most 4,096 bytes); see \"TavrixHostControl verify-artifacts "
               "--help\".";
    }
    if (caseName == "invalidRequest") {
        if (subject == Subject::verification) {
            return "standard input is not a verification request this tool accepts (exact keys, UTF-8, at most "
                   "65,536 bytes, paths relative to --artifact-root and below it); see \"TavrixHostControl "
                   "verify-artifacts --help\".";
        }
        return "the arguments do not describe a change the runtime accepts: --target must lie inside --scope-root, "
               "--artifact must be a transaction folder beside --target, and --host must be a host identifier.";
    }
    return "the runtime refused the request (" + std::string(caseName) + "); nothing was written.";
}

} // namespace

// Cutting has to come before quoting: the other way round, a long argument could lose its closing
// quote. A cut text ends in "…", which is outside the plain characters, so it always comes out in
// single quotes.
std::string quotedEcho(std::string_view text) { return shellQuoted(echoed(text)); }

std::string contentRefusal(const Invocation& invocation,
                           const NativeHostConfigurationTransaction::ContentFault& fault) {
    // For the two config commands the fault is in the --content the user gave, so the text names
    // that option and ends with what to do. Other commands get "the new content" and no such
    // ending.
    const bool config = invocation.operation == Operation::configPlan || invocation.operation == Operation::configApply;
    std::string text = (config ? "--content" : std::string("the new content")) + " is not " + fault.format + " as " +
                       quotedEcho(invocation.value("host")) + " reads " +
                       (invocation.has("target") ? quotedEcho(invocation.value("target")) : std::string("its file"));
    if (fault.line > 0) {
        text += " (line " + std::to_string(fault.line) + ", column " + std::to_string(fault.column) + ": " +
                echoed(fault.reason) + ")";
    } else {
        text += " (" + echoed(fault.reason) + ")";
    }
    text += "; nothing was written.";
    if (config) text += " Mend the content, then run \"TavrixHostControl config plan\" again.";
    return text;
}

std::string shellQuoted(std::string_view text) {
    // Empty text is not plain, because an empty word would vanish from a shell command; it becomes
    // ''. Characters such as ~, $, * and blanks are outside the list and lead to quoting.
    const bool plain = !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789@%+=:,./_-") == std::string_view::npos;
    if (plain) return std::string(text);
    // A POSIX shell takes everything between single quotes literally, up to the next single quote.
    // So each quote in the text closes the string, adds an escaped quote and opens it again: it's
    // becomes 'it'\''s'.
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string unusableHomeRefusal(const NativeOutsideToolHomes::UnusableHome& unusable) {
    // The value can hold arbitrary bytes. dump puts it in double quotes and escapes control
    // characters, so a line break cannot split the message; the replace handler turns invalid
    // UTF-8 into U+FFFD where the default would throw.
    const std::string value =
        nlohmann::json(echoed(unusable.value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return std::string(NativeOutsideToolHomes::variable(unusable.program)) + " is set to a path " +
           std::string(NativeOutsideToolHomes::programName(unusable.program)) + " cannot use (" + value +
           (unusable.blank() ? ", only blanks" : ", a relative path") +
           "): set it to an absolute folder or unset it, or give --home; nothing was read or written.";
}

std::string controlPlanePlanCommand(const std::string& root) {
    return "\"TavrixHostControl control-plane plan --root " + quotedEcho(root) + " --mode keep_detached\"";
}

std::string refusalMessage(const Invocation& invocation, std::string_view caseName, const std::string& runtimeText,
                           const std::string& detail) {
    // The JSON library's own report ("[json.exception.parse_error.101] parse error at line 1, ...").
    constexpr std::string_view libraryPrefix = "[json.exception.";
    if (runtimeText.starts_with(libraryPrefix)) {
        const std::size_t end = runtimeText.find("] ");
        const std::string report = end == std::string::npos ? runtimeText : runtimeText.substr(end + 2);
        if (subjectOf(invocation.operation) == Subject::verification) {
            return "standard input is not a JSON verification request (" + report +
                   "); see \"TavrixHostControl verify-artifacts --help\".";
        }
        return "a JSON file could not be read (" + report + "); nothing was changed.";
    }
    // A text that is just the case name, or the name with a number as in "publicationDenied(13)",
    // explains nothing to the user, so it does not count as own text and the choice goes on to the
    // detail or to sentenceFor.
    const bool ownText = !runtimeText.empty() && runtimeText != caseName && !errorNumberIn(runtimeText, caseName);
    if (ownText && subjectOf(invocation.operation) == Subject::verification) {
        return runtimeText + " (see \"TavrixHostControl verify-artifacts --help\" for the request's form)";
    }
    if (ownText) return runtimeText;
    if (!detail.empty()) return detail;
    return sentenceFor(invocation, caseName, runtimeText);
}

} // namespace tavrix::hostctl
