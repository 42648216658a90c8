/*
 * Reads and changes the settings files of Claude, Gemini, Codex and Antigravity, and words each
 * outcome as feedback for a settings page. The loaders turn a failure into text in the result they
 * return. The savers write one value and then load the file again, so the state they return comes
 * from the file and not from the request. The two installers require the product's scripts to be
 * readable before they write, and judge success by reading the settings back. Nothing is kept
 * between calls; only mutateClaudeJSON among the file operations lets its errors out to the
 * caller.
 */
#include "runtime/settings/NativeOutsideToolSettings.hpp"

#include "runtime/codex/NativeCodexModelConfig.hpp"
#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/JSONLexing.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/NativePreservingJSONFile.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tavrix::NativeOutsideToolSettings {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Bytes and mode come from one open descriptor, so they describe the same file even if its name is
// replaced during the read. mutateClaudeJSON hands the mode on to the replacement file.
struct FileContents {
    Bytes bytes;
    mode_t permissions = 0;
};

// The whole regular file, bounded, opened without following a link at its name and without
// blocking, with its permission bits; readFailed when it cannot be (a missing file too).
FileContents readSettingsFile(const fs::path& path) {
    // The error texts carry only the file name, not the folder it lies in.
    const std::string name = path.filename().string();
    const Error<NativeJSONSettingError> readError(NativeJSONSettingError::readFailed,
                                                  "설정 파일을 읽을 수 없습니다: " + name);
    const Error<NativeJSONSettingError> tooLarge(NativeJSONSettingError::readFailed,
                                                 NativeJSONSetting::detail::tooLargeMessage(name));
    auto folder = NativeJSONSetting::detail::openSettingsFolder(path);
    if (!folder) throw readError;
    try {
        const UniqueFd fd = SecureDirectory::openExistingRegularLeaf(folder->name, folder->folder.get(), readError);
        FileContents contents;
        contents.bytes =
            SecureDirectory::readBounded(fd.get(), NativeJSONSetting::maximumFileBytes, tooLarge, readError);
        struct stat st {};
        if (sys::fstat(fd.get(), &st) != 0) throw readError;
        // The mask keeps the read, write and execute bits and drops set-user-ID, set-group-ID and
        // sticky.
        contents.permissions = st.st_mode & 0777;
        return contents;
    } catch (const Error<SecureDirectoryError>&) {
        // Callers such as mutateClaudeJSON catch NativeJSONSettingError, so a refusal by the
        // directory layer is turned into that type here.
        throw readError;
    }
}

Bytes readSettingsBytes(const fs::path& path) { return readSettingsFile(path).bytes; }

// A link counts as existing even when its target is gone, because lstat looks at the link itself.
// The read that follows then decides whether the entry is acceptable.
bool fileExists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Set when nothing is at the path yet (the tool was never set up, or never wrote its settings):
// the normal state of a new installation, told as such and not as a read error.
bool noteAbsent(const fs::path& path, std::string_view tool, std::string& feedback) {
    struct stat st {};
    // ENOTDIR means that a parent in the path is not a folder, which also counts as absent here.
    // With another error, such as denied access, the loader goes on to its read and reports the
    // failure from there.
    if (::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return false;
    feedback = "아직 " + std::string(tool) + " 설정 파일이 없습니다: " + path.string();
    return true;
}

// Nothing at the path, nor perhaps at its folder: the tool never wrote its settings.
bool isAbsent(const fs::path& path) {
    struct stat st {};
    // Narrower than noteAbsent: ENOTDIR is not absence here, so a path running through a plain
    // file takes the route for existing files and no new file is tried.
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Writes one text value into a tool's JSON settings file at `key`. A file the tool has not made
// yet is made holding only that value (its missing folders 0700, the file 0600), so the first
// choice on a new home is kept; a folder that cannot be made says why.
void saveJSONValue(const fs::path& file, std::string_view value, const NativeJSONSetting::KeyPath& key,
                   NativeJSONSetting::Syntax syntax = NativeJSONSetting::Syntax::strict) {
    if (!isAbsent(file)) {
        NativeJSONSetting::save(value, key, file, syntax);
        return;
    }
    // The creation route checks for a blank value before it writes, so a blank choice cannot bring
    // a settings file into being.
    if (unicode::isBlank(value)) fail(NativeJSONSettingError::invalid, "설정 경로나 값이 비어 있습니다.");
    json nested = std::string(value);
    // Wraps from the innermost key outward. For the key path security, auth, selectedType, the
    // value first becomes {"selectedType": value}, then goes under "auth" and last under
    // "security".
    for (auto part = key.rbegin(); part != key.rend(); ++part)
        nested = json{{*part, std::move(nested)}};
    NativePreservingJSONFile::writeMergedOrCreate(nested.get<NativePreservingJSONFile::Updates>(), file);
}

// Unlike the settings reads, this follows links: a script reached through a link counts when its
// target is a regular file this user can read.
bool isReadableFile(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

// The Gemini CLI takes "//" and "/* */" comments in its settings (as the command-line tool's
// transactions read that file): so does the page, its reads and its one-value save.
constexpr NativeJSONSetting::Syntax geminiSyntax =
    NativeOutsideToolHomes::syntax(NativeOutsideToolHomes::File::geminiSettings);

std::string describe(const std::exception& error) { return error.what(); }

// Makes the path absolute without resolving links. The result is later compared as text with the
// commands and arguments in the settings, so another spelling of the same data root does not match
// an entry installed earlier.
fs::path entryPoint(const fs::path& dataRoot, std::string_view relative) {
    return fs::absolute(dataRoot) / fs::path(std::string(relative));
}

// Spelled out as ASCII ranges so the answer does not depend on the locale. Spaces, quotes, shell
// signs and the bytes of non-ASCII letters fall outside it and make hookCommand quote the path.
bool isPlainPathByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '/' || c == '+' || c == '-';
}

// Both spellings of a script's hook command that count as the product's.
bool isHookCommandFor(const std::string& command, const fs::path& script) {
    // For a script at /a b/x.py, both the bare path and '/a b/x.py' in single quotes match. For a
    // path of plain bytes the two are the same text.
    return command == script.string() || command == hookCommand(script);
}

// Looks for the script's command in the groups of one event; a group's matcher and a hook's type
// are not compared. A value of the wrong kind is passed over and raises no error.
bool holdsHook(const json& groups, const fs::path& script) {
    if (!groups.is_array()) return false;
    for (const auto& group : groups) {
        if (!group.is_object()) continue;
        const auto hooks = group.find("hooks");
        if (hooks == group.end() || !hooks->is_array()) continue;
        bool allObjects = true;
        for (const auto& hook : *hooks)
            allObjects = allObjects && hook.is_object();
        // One entry that is not an object rules out its whole group, even when a sibling holds the
        // command. The installer then sees no hook there and appends a group of its own.
        if (!allObjects) continue;
        for (const auto& hook : *hooks) {
            const auto command = hook.find("command");
            if (command != hook.end() && command->is_string() &&
                isHookCommandFor(command->get<std::string>(), script)) {
                return true;
            }
        }
    }
    return false;
}

// An empty array passes, so an event with no hooks yet is still a place the installer can append
// to.
bool isArrayOfObjects(const json& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        if (!element.is_object()) return false;
    }
    return true;
}

// Both events must already be present as arrays of objects. {"hooks": {}} is refused, so the
// installer extends an existing layout and does not create one.
bool hasSupportedHooks(const json& settings) {
    if (!settings.is_object()) return false;
    const auto hooks = settings.find("hooks");
    if (hooks == settings.end() || !hooks->is_object()) return false;
    const auto prompt = hooks->find("UserPromptSubmit");
    const auto stop = hooks->find("Stop");
    return prompt != hooks->end() && isArrayOfObjects(*prompt) && stop != hooks->end() && isArrayOfObjects(*stop);
}

// Produces the nesting that holdsHook searches: a group whose "hooks" array has one command entry.
// The explicit json::array matters because a bare braced list could be taken for an object.
json hookGroup(const fs::path& script) {
    return json{{"matcher", ""}, {"hooks", json::array({json{{"type", "command"}, {"command", hookCommand(script)}}})}};
}

[[noreturn]] void hubFail(SettingsHubInstallError error) {
    static constexpr std::string_view messages[] = {
        "Claude 설정 파일이 없습니다.",
        "Claude 설정 원본이 JSON object가 아닙니다.",
        "Claude 설정이 저장 중 변경되었습니다.",
        "Claude 설정 readback이 일치하지 않습니다.",
        "어댑터의 Python 실행 파일을 확인하지 못했습니다.",
    };
    // The text is picked by the enumerator's numeric value, so the list must keep the order of the
    // enum, and a new case needs its text at the matching place.
    fail(error, std::string(messages[static_cast<std::size_t>(error)]));
}

} // namespace

// The codes are written out case by case and have gaps (1, 3, 4, 5, 9), so they do not follow the
// enumerators' own values. Reordering the enum leaves them unchanged; 0 is returned for a value
// that matches no case.
int settingsHubErrorCode(SettingsHubInstallError error) {
    switch (error) {
    case SettingsHubInstallError::claudeSettingsMissing:
        return 1;
    case SettingsHubInstallError::claudeSettingsNotObject:
        return 3;
    case SettingsHubInstallError::claudeSettingsChangedDuringSave:
        return 4;
    case SettingsHubInstallError::claudeSettingsReadbackMismatch:
        return 5;
    case SettingsHubInstallError::adapterInterpreterMissing:
        return 9;
    }
    return 0;
}

// The regular-file test is needed beside X_OK because a folder usually carries execute permission
// too.
bool isExecutableFile(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The bare name python3 is probed at /usr/bin/python3 and not searched for in PATH. Otherwise an
// absolute path is needed whose last part starts with "python": /opt/bin/python3.12 reaches the
// probe, while /usr/bin/env and a bare python3.12 are refused before it.
bool isUsableAntigravityInterpreter(const std::optional<std::string>& command, const ExecutableProbe& probe) {
    if (!command) return false;
    if (*command == "python3") return probe("/usr/bin/python3");
    if (command->empty() || command->front() != '/') return false;
    const std::string last = fs::path(*command).filename().string();
    return last.rfind("python", 0) == 0 && probe(fs::path(*command));
}

// Gives the path as one shell word. Inside single quotes only the single quote itself is special,
// so it is written by closing the quotes, adding an escaped quote and opening them again: /a
// b/it's.py becomes '/a b/it'\''s.py'. An empty path becomes a pair of quotes, not an empty
// command.
std::string hookCommand(const fs::path& script) {
    const std::string path = script.string();
    bool plain = !path.empty();
    for (const char c : path)
        plain = plain && isPlainPathByte(c);
    if (plain) return path;
    std::string quoted = "'";
    for (const char c : path) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted.push_back(c);
        }
    }
    quoted.push_back('\'');
    return quoted;
}

ClaudeSettings loadClaudeSettings(const fs::path& file) {
    ClaudeSettings settings;
    if (noteAbsent(file, "Claude", settings.feedback)) return settings;
    try {
        const Bytes bytes = readSettingsBytes(file);
        const json root = NativeJSONSetting::parsedObject(bytes);
        // Sets the optional even when the file names no model. An unset model therefore means the
        // file was absent or could not be read, and an empty one means it was read without a
        // model; the feedback below relies on it being set.
        settings.model = NativeJSONSetting::stringIn(root, {"model"}).value_or(std::string());
        if (const auto permissions = root.find("permissions"); permissions != root.end() && permissions->is_object()) {
            if (const auto allow = permissions->find("allow"); allow != permissions->end() && allow->is_array()) {
                std::vector<std::string> values;
                bool allStrings = true;
                for (const auto& item : *allow) {
                    if (!item.is_string()) {
                        allStrings = false;
                        break;
                    }
                    values.push_back(item.get<std::string>());
                }
                // All or nothing: one entry that is not a string leaves the list unset, so a
                // partial list is not shown as the whole. The plugins below follow the same rule
                // with booleans.
                if (allStrings) settings.permissionsAllow = std::move(values);
            }
        }
        if (const auto plugins = root.find("enabledPlugins"); plugins != root.end() && plugins->is_object()) {
            std::map<std::string, bool> values;
            bool allBooleans = true;
            for (const auto& [key, value] : plugins->items()) {
                if (!value.is_boolean()) {
                    allBooleans = false;
                    break;
                }
                values.emplace(key, value.get<bool>());
            }
            if (allBooleans) settings.enabledPlugins = std::move(values);
        }
        if (const auto hooks = root.find("hooks"); hooks != root.end() && hooks->is_object()) {
            // Tells only that the event key is present. Whether the product's own script is
            // registered under it is decided by holdsHook during installation.
            settings.hooksInstalled = hooks->contains("UserPromptSubmit");
        }
        settings.feedback = settings.model->empty() ? "전역 모델이 설정되어 있지 않습니다."
                                                    : "Claude 전역 설정을 읽었습니다. 프로젝트 설정은 별도입니다.";
    } catch (const std::exception& error) {
        settings.feedback = "Claude 설정을 읽지 못했습니다: " + describe(error);
    }
    return settings;
}

GeminiSettings loadGeminiSettings(const fs::path& file) {
    GeminiSettings settings;
    if (noteAbsent(file, "Gemini", settings.feedback)) return settings;
    try {
        const Bytes bytes = readSettingsBytes(file);
        const json root = NativeJSONSetting::parsedObject(bytes, geminiSyntax);
        // A plain string here, so a file without an authentication type and a file that could not
        // be read both give an empty one; the feedback tells them apart.
        settings.authType = NativeJSONSetting::stringIn(root, {"security", "auth", "selectedType"}).value_or("");
        if (const auto servers = root.find("mcpServers"); servers != root.end() && servers->is_object()) {
            std::map<std::string, json> values;
            bool allObjects = true;
            for (const auto& [key, value] : servers->items()) {
                if (!value.is_object()) {
                    allObjects = false;
                    break;
                }
                values.emplace(key, value);
            }
            // A single server entry that is not an object leaves the whole map as it was, not
            // filled in part.
            if (allObjects) settings.mcpServers = std::move(values);
        }
        settings.feedback = settings.authType.empty()
                                ? "인증 방식이 설정되어 있지 않습니다."
                                : "Gemini 인증 방식 설정을 읽었습니다. 로그인 성공 여부는 별도입니다.";
    } catch (const std::exception& error) {
        settings.feedback = "Gemini 설정을 읽지 못했습니다: " + describe(error);
    }
    return settings;
}

CodexSettings loadChatGptSettings(const fs::path& file) {
    CodexSettings settings;
    if (noteAbsent(file, "Codex", settings.feedback)) return settings;
    try {
        const std::string text = toString(readSettingsBytes(file));
        if (!unicode::isValidUtf8(text)) {
            fail(NativeCodexModelConfigError::unsupportedSyntax,
                 "Codex 설정 형식을 지원하지 않습니다: UTF-8 텍스트가 아닙니다.");
        }
        NativeCodexModelConfig::requireDocument(text);
        const auto model = NativeCodexModelConfig::value(text, "model");
        const auto effort = NativeCodexModelConfig::value(text, "model_reasoning_effort");
        settings.model = model.value_or("");
        settings.reasoningEffort = effort.value_or("");
        // Keeps a missing model line apart from one with an empty value, since both give an empty
        // `model`.
        settings.modelFound = model.has_value();
        settings.feedback =
            model ? "Codex 전역 설정을 읽었습니다. 프로필 설정은 별도입니다." : "전역 모델이 설정되어 있지 않습니다.";
    } catch (const std::exception& error) {
        // Starts again from a blank result so that no field filled before the failure is shown
        // beside the error text.
        settings = CodexSettings{};
        settings.feedback = "Codex 설정을 읽지 못했습니다: " + describe(error);
        settings.diagnostic = "[TavrixSettingsHubManager] Codex 설정 로드 실패: " + describe(error);
    }
    return settings;
}

AntigravitySettings loadAntigravitySettings(const fs::path& file, const fs::path& dataRoot,
                                            const ExecutableProbe& probe) {
    AntigravitySettings settings;
    const fs::path adapter = entryPoint(dataRoot, adapterRelativePath);
    if (noteAbsent(file, "Antigravity", settings.feedback)) return settings;
    try {
        const Bytes bytes = readSettingsBytes(file);
        const json root = NativeJSONSetting::parsedObject(bytes);
        const auto command =
            NativeJSONSetting::stringIn(root, {"mcpServers", std::string(adapterServerName), "command"});
        std::optional<json> entry;
        if (const auto servers = root.find("mcpServers"); servers != root.end() && servers->is_object()) {
            bool allObjects = true;
            for (const auto& [key, value] : servers->items())
                allObjects = allObjects && value.is_object();
            // The entry is taken only when all the servers are objects. One malformed neighbour
            // leaves it unset, and the adapter is then reported as not installed.
            if (allObjects && servers->contains(adapterServerName)) entry = servers->at(std::string(adapterServerName));
        }
        bool installed = isUsableAntigravityInterpreter(command, probe);
        if (installed) {
            const json* args = entry && entry->contains("args") ? &entry->at("args") : nullptr;
            // The arguments must be exactly one string equal to the adapter's absolute path. An
            // added flag, or a relative spelling of the same script, counts as not installed.
            installed = args && args->is_array() && args->size() == 1 && (*args)[0].is_string() &&
                        (*args)[0].get<std::string>() == adapter.string();
        }
        // Settings that match are not enough: the script must be readable now, so removing it
        // turns the state to not installed without a change to the file.
        installed = installed && isReadableFile(adapter);
        settings.installed = installed;
        settings.feedback =
            installed ? "Antigravity MCP 설정과 진입점을 확인했습니다. 서비스 실행은 별도입니다."
                      : "Antigravity MCP 파일을 읽었습니다. 어댑터 명령·인수 또는 진입점이 일치하지 않습니다.";
    } catch (const std::exception& error) {
        settings.installed = false;
        settings.feedback = "Antigravity 설정을 읽지 못했습니다: " + describe(error);
    }
    return settings;
}

ClaudeSettings saveClaudeModel(const fs::path& file, std::string_view model) {
    std::optional<std::string> failure;
    try {
        saveJSONValue(file, model, {"model"});
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    // The reload runs after a failed save too, so the page shows what the file really holds. It
    // sets its own feedback, which is why the failure is kept aside and put over it afterwards.
    // When the save went through but the reloaded model differs, the loader's sentence stays.
    ClaudeSettings settings = loadClaudeSettings(file);
    if (failure) {
        settings.feedback = "Claude 모델 저장 실패: " + *failure;
    } else if (settings.model && *settings.model == model) {
        settings.feedback = "Claude 전역 모델 설정을 저장하고 다시 확인했습니다.";
    }
    return settings;
}

GeminiSettings saveGeminiAuthType(const fs::path& file, std::string_view authType) {
    std::optional<std::string> failure;
    try {
        saveJSONValue(file, authType, {"security", "auth", "selectedType"}, geminiSyntax);
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    // A reload that fails leaves authType empty, which does not match a value that was asked for,
    // so the loader's error is kept and no success is claimed.
    GeminiSettings settings = loadGeminiSettings(file);
    if (failure) {
        settings.feedback = "Gemini 인증 방식 저장 실패: " + *failure;
    } else if (settings.authType == authType) {
        settings.feedback = "Gemini 인증 방식 설정을 저장하고 다시 확인했습니다. 로그인은 별도입니다.";
    }
    return settings;
}

CodexSettings saveChatGptModel(const fs::path& file, std::string_view model) {
    std::optional<std::string> failure;
    bool written = false;
    try {
        // A configuration Codex has not made yet is made holding only the model line.
        if (isAbsent(file)) {
            NativeCodexModelConfig::createWithModel(model, file);
        } else {
            NativeCodexModelConfig::saveModel(model, file);
        }
    } catch (const std::exception& error) {
        failure = describe(error);
        // Written, not confirmed: the sentence says what the file holds; it is no failed save.
        const auto* writer = dynamic_cast<const Error<NativePreservingJSONFileError>*>(&error);
        // This error comes after the write, so it must be told apart from the others by its code.
        // `failure` is set in both cases, hence `written` has to be tested first below.
        written = writer != nullptr && writer->code() == NativePreservingJSONFileError::writtenUnconfirmed;
    }
    CodexSettings settings = loadChatGptSettings(file);
    if (written) {
        settings.feedback = *failure;
    } else if (failure) {
        settings.feedback = "Codex 모델 저장 실패: " + *failure;
    } else if (settings.model == model) {
        settings.feedback = "Codex 전역 모델 설정을 저장하고 다시 확인했습니다.";
    } else {
        // The save read its file back; only this second read for the page failed.
        settings.feedback = "Codex 전역 모델 설정을 저장하고 확인했지만 다시 불러오지 못했습니다. " + settings.feedback;
    }
    return settings;
}

// Changes the document in memory between two reads and replaces the file only when both reads gave
// the same bytes. An exception from the mutator leaves the file untouched. The whole document is
// written out again with sorted keys, so its former layout is not kept, also when the mutator
// changes nothing.
void mutateClaudeJSON(const fs::path& file, const std::function<void(json&)>& mutator) {
    if (!fileExists(file)) hubFail(SettingsHubInstallError::claudeSettingsMissing);
    const FileContents first = readSettingsFile(file);
    json root;
    try {
        root = NativeJSONSetting::parsedObject(first.bytes);
    } catch (const Error<NativeJSONSettingError>&) {
        // Read without building the refused document, which may be deep.
        if (json::accept(first.bytes.begin(), first.bytes.end()) &&
            JSONLexing::firstSignificantByte(
                std::string_view(reinterpret_cast<const char*>(first.bytes.data()), first.bytes.size())) != '{') {
            // Valid JSON with another top-level value, such as [], gets its own error. Broken
            // text, or an object refused for another reason, keeps the error first thrown.
            hubFail(SettingsHubInstallError::claudeSettingsNotObject);
        }
        throw;
    }
    mutator(root);
    const std::string rewritten = PlatformJSON::prettySorted(root) + "\n";
    const FileContents second = readSettingsFile(file);
    if (second.bytes != first.bytes) hubFail(SettingsHubInstallError::claudeSettingsChangedDuringSave);
    auto folder = NativeJSONSetting::detail::openSettingsFolder(file);
    if (!folder) fail(NativeJSONSettingError::writeFailed, "설정 파일을 쓸 수 없습니다: " + file.filename().string());
    // The mode comes from the second read, so a permission change made while the mutator ran is
    // carried over.
    NativeJSONSetting::detail::replaceFile(folder->folder.get(), folder->name, asBytes(rewritten), second.permissions);
    // Compares with the exact text written, its final newline included, so a difference in layout
    // alone also counts as a mismatch.
    if (toString(readSettingsBytes(file)) != rewritten)
        hubFail(SettingsHubInstallError::claudeSettingsReadbackMismatch);
}

ClaudeHookInstall installClaudeCodeHooks(const NativeOutsideToolHomes& tools, const fs::path& dataRoot) {
    ClaudeHookInstall result;
    if (const auto& unusable = tools.unusable(NativeOutsideToolHomes::Program::claude)) {
        result.message = "❌ " + unusable->sentence();
        return result;
    }
    const fs::path file = tools.claudeSettings();
    const fs::path sessionInit = entryPoint(dataRoot, sessionInitHookRelativePath);
    const fs::path stop = entryPoint(dataRoot, stopHookRelativePath);
    // Checked before the settings are touched, so that Claude is not given a hook command whose
    // script is missing.
    if (!isReadableFile(sessionInit) || !isReadableFile(stop)) {
        result.message = "❌ Claude hook 정본 진입점을 찾지 못해 저장하지 않았습니다.";
        return result;
    }
    try {
        // A missing settings file ends here as well, because the read throws, and it gets the same
        // message as an unsupported layout.
        if (!hasSupportedHooks(NativeJSONSetting::parsedObject(readSettingsBytes(file))))
            throw std::runtime_error("hooks");
    } catch (const std::exception&) {
        result.message = "❌ Claude hooks 형식을 지원하지 않아 저장하지 않았습니다.";
        return result;
    }
    try {
        mutateClaudeJSON(file, [&](json& settings) {
            // mutateClaudeJSON reads the file anew, so the layout found above may have changed.
            // Returning leaves the document as it is, and the check after the write then decides
            // the outcome.
            if (!hasSupportedHooks(settings)) return;
            json& hooks = settings["hooks"];
            for (const auto& [event, script] :
                 {std::pair<const char*, const fs::path*>{"UserPromptSubmit", &sessionInit},
                  std::pair<const char*, const fs::path*>{"Stop", &stop}}) {
                json& groups = hooks[event];
                // Appending only when the command is not found makes a repeated installation add
                // no second group, and groups of other hooks stay in place.
                if (!holdsHook(groups, *script)) groups.push_back(hookGroup(*script));
            }
        });
    } catch (const std::exception& error) {
        result.message = "❌ Claude 훅 저장 실패: " + describe(error);
        return result;
    }
    try {
        const json written = NativeJSONSetting::parsedObject(readSettingsBytes(file));
        const json& hooks = written.at("hooks");
        // Looks for the commands themselves, which the loader's hooksInstalled does not do. A
        // missing key makes `at` throw, which ends in the same message as a missing hook.
        if (!holdsHook(hooks.at("UserPromptSubmit"), sessionInit) || !holdsHook(hooks.at("Stop"), stop)) {
            throw std::runtime_error("verify");
        }
    } catch (const std::exception&) {
        result.message = "❌ 저장 후 Claude 훅을 확인하지 못했습니다.";
        return result;
    }
    result.reloaded = loadClaudeSettings(file);
    result.message = result.reloaded->hooksInstalled
                         ? "✓ Claude Code 세션 훅이 " + tools.shown(NativeOutsideToolHomes::File::claudeSettings) +
                               "에 결속되었습니다."
                         : "❌ 저장 후 Claude 훅을 확인하지 못했습니다.";
    return result;
}

AntigravityAdapterInstall installAntigravityMcpAdapter(const fs::path& file, const fs::path& dataRoot,
                                                       const ExecutableProbe& probe) {
    AntigravityAdapterInstall result;
    const fs::path adapter = entryPoint(dataRoot, adapterRelativePath);
    if (!isReadableFile(adapter)) {
        // The state is loaded again on each way out, refusals included, so the caller can show the
        // current settings beside the message.
        result.reloaded = loadAntigravitySettings(file, dataRoot, probe);
        result.message = "❌ Antigravity adapter 정본 진입점을 찾지 못해 저장하지 않았습니다.";
        return result;
    }
    try {
        // Throws when the settings file does not exist, so the adapter is added only to a file
        // Antigravity already has.
        const auto existing = NativeJSONSetting::string(readSettingsBytes(file),
                                                        {"mcpServers", std::string(adapterServerName), "command"});
        // Keeps an interpreter that passes the probe, so a chosen /opt/bin/python3.12 survives a
        // reinstall. An unusable command such as node is replaced by python3, which must then pass
        // the probe itself before anything is written.
        const std::string interpreter = isUsableAntigravityInterpreter(existing, probe) ? *existing : "python3";
        if (!isUsableAntigravityInterpreter(interpreter, probe))
            hubFail(SettingsHubInstallError::adapterInterpreterMissing);
        // Writes the script's absolute path as the only argument, the exact form
        // loadAntigravitySettings requires to report the adapter as installed.
        NativeJSONSetting::saveAdapter(adapterServerName, interpreter, {adapter.string()}, file);
    } catch (const std::exception& error) {
        result.reloaded = loadAntigravitySettings(file, dataRoot, probe);
        result.message = "❌ Antigravity MCP 저장 실패: " + describe(error);
        return result;
    }
    result.reloaded = loadAntigravitySettings(file, dataRoot, probe);
    result.message = result.reloaded.installed
                         ? "✓ Antigravity MCP 설정을 저장하고 다시 확인했습니다. 서비스 실행은 별도입니다."
                         : "❌ 저장 후 Antigravity MCP 설정을 확인하지 못했습니다.";
    return result;
}

} // namespace tavrix::NativeOutsideToolSettings
