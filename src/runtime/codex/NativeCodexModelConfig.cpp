/*
 * Reads top-level string settings from the Codex configuration text and changes its "model" value
 * without touching the other bytes. A line scanner, findKey, locates the quoted value by byte
 * offsets, and replacingModel splices the new text in there or puts a new line at the top. Because
 * the scanner knows only part of TOML, saveModel has the full parser confirm both the old and the
 * edited text before it writes. After the write it reads the file again and compares.
 * createWithModel takes the same edit from an empty text.
 */
#include "runtime/codex/NativeCodexModelConfig.hpp"

#include "runtime/codex/TOMLDocument.hpp"
#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/NativePreservingJSONFile.hpp"

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <utility>

namespace tavrix::NativeCodexModelConfig {

namespace {

// Being noreturn lets callers such as decodeBasic end in this call without returning a value.
[[noreturn]] void unsupported(std::string message) {
    fail(ConfigError::unsupportedSyntax, "Codex 설정 형식을 지원하지 않습니다: " + std::move(message));
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isBareKeyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A top-level line for the key: [valueStart, valueEnd) is the quoted value with its quotes.
struct KeyLine {
    std::size_t valueStart = 0;
    std::size_t valueEnd = 0;
    std::string value;
};

// Decodes a double-quoted TOML string with the JSON parser, since the two share their common
// escapes. What only TOML accepts, such as "\U0001F600", fails to parse and is reported as
// unsupported instead of being misread.
std::string decodeBasic(std::string_view quoted, std::string_view key) {
    try {
        return nlohmann::json::parse(quoted).get<std::string>();
    } catch (const nlohmann::json::exception&) {
        unsupported("\"" + std::string(key) + "\" 값의 문자열을 해석할 수 없습니다.");
    }
}

// Reads the quoted key at the start of `line` (from `i`); the key text and the index after it.
std::optional<std::pair<std::string, std::size_t>> readKey(std::string_view line, std::size_t i) {
    if (i >= line.size()) return std::nullopt;
    if (line[i] == '"' || line[i] == '\'') {
        const char quote = line[i];
        std::size_t j = i + 1;
        // A backslash skips the byte after it, so an escaped quote does not end the key.
        // Single-quoted keys have no escapes. The skip can carry j past the end, hence the >= test
        // below.
        while (j < line.size() && line[j] != quote)
            j += (quote == '"' && line[j] == '\\') ? 2 : 1;
        if (j >= line.size()) return std::nullopt;
        const std::string_view token = line.substr(i, j + 1 - i);
        if (quote == '\'') return std::make_pair(std::string(token.substr(1, token.size() - 2)), j + 1);
        try {
            return std::make_pair(nlohmann::json::parse(token).get<std::string>(), j + 1);
        } catch (const nlohmann::json::exception&) {
            return std::nullopt;
        }
    }
    std::size_t j = i;
    while (j < line.size() && (isBareKeyChar(line[j]) || line[j] == '.' || isBlank(line[j]))) {
        if (isBlank(line[j])) {
            std::size_t k = j;
            while (k < line.size() && isBlank(line[k]))
                ++k;
            // Blanks before "=" end the key, while blanks elsewhere stay in it: "model = " yields
            // "model" and index 5, but "a . b = " yields "a . b". A dotted key therefore never
            // equals a plain one.
            if (k < line.size() && line[k] == '=') break;
        }
        ++j;
    }
    if (j == i) return std::nullopt;
    return std::make_pair(std::string(line.substr(i, j - i)), j);
}

// The line for `key` in the top-level part of `text`, or nothing.
std::optional<KeyLine> findKey(std::string_view text, std::string_view key) {
    // The scan goes on after a match, because a second line for the same key has to be reported
    // and not silently ignored.
    std::optional<KeyLine> found;
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t i = 0;
        while (i < line.size() && isBlank(line[i]))
            ++i;
        // The first line opening with "[" ends the top level. A "model" below a table header
        // belongs to that table and must not be read or replaced.
        if (i < line.size() && line[i] == '[') break;
        if (i < line.size() && line[i] != '#') {
            // Checked on every top-level line that is not a comment, whatever its key: the lines
            // inside a multi-line string could otherwise pass for key lines.
            if (line.find("\"\"\"") != std::string_view::npos || line.find("'''") != std::string_view::npos) {
                unsupported("여러 줄 문자열은 읽지 않습니다.");
            }
            const auto parsedKey = readKey(line, i);
            std::size_t j = parsedKey ? parsedKey->second : 0;
            while (j < line.size() && isBlank(line[j]))
                ++j;
            if (parsedKey && parsedKey->first == key && j < line.size() && line[j] == '=') {
                if (found)
                    fail(ConfigError::duplicateKey, "Codex 설정에 \"" + std::string(key) + "\" 키가 두 번 있습니다.");
                ++j;
                while (j < line.size() && isBlank(line[j]))
                    ++j;
                const std::string notPlain = "\"" + std::string(key) + "\" 값이 한 줄 문자열이 아닙니다.";
                if (j >= line.size() || (line[j] != '"' && line[j] != '\'')) unsupported(notPlain);
                const char quote = line[j];
                std::size_t end = j + 1;
                while (end < line.size() && line[end] != quote)
                    end += (quote == '"' && line[end] == '\\') ? 2 : 1;
                if (end >= line.size()) unsupported(notPlain);
                std::size_t rest = end + 1;
                while (rest < line.size() && isBlank(line[rest]))
                    ++rest;
                // Only blanks or a comment may follow the closing quote.
                if (rest < line.size() && line[rest] != '#') unsupported(notPlain);
                const std::string_view quoted = line.substr(j, end + 1 - j);
                KeyLine keyLine;
                // Offsets are turned from line-relative to text-relative, for replacingModel to
                // cut at. In a text starting with model = "a" the quotes sit at 8 and 10, so
                // valueStart is 8 and valueEnd is 11.
                keyLine.valueStart = lineStart + j;
                keyLine.valueEnd = lineStart + end + 1;
                keyLine.value =
                    quote == '"' ? decodeBasic(quoted, key) : std::string(quoted.substr(1, quoted.size() - 2));
                found = std::move(keyLine);
            }
        }
        lineStart = lineEnd + 1;
    }
    return found;
}

// Whether `text` reads as TOML with exactly `model` as its top-level "model" string.
bool holdsModel(std::string_view text, std::string_view model) {
    // The kind is compared as well as the text, so a number or boolean spelt like the model name
    // does not count.
    try {
        const TOMLValue root = TOMLDocument::parse(text);
        const TOMLValue* value = root.member("model");
        return value != nullptr && value->kind == TOMLValue::Kind::string && value->text == model;
    } catch (const Error<TOMLDocumentError>&) {
        return false;
    }
}

// Writes the value as a JSON string, whose escapes TOML basic strings also know. Non-ASCII text
// stays as it is. The strict handler throws on invalid UTF-8, which replacingModel rules out
// beforehand.
std::string quotedJSON(std::string_view value) {
    return nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

// The opened folder and leaf name that readAll works from, with the errors built once so that both
// reads in saveModel report alike.
struct ConfigFile {
    UniqueFd folder;
    std::string name;
    Error<NativeJSONSettingError> readError;
    Error<NativeJSONSettingError> tooLargeError;
    Error<NativeJSONSettingError> writeError;
};

struct Contents {
    Bytes bytes;
    mode_t permissions = 0;
};

// Opens the leaf relative to the held folder descriptor, so both reads in saveModel look in the
// same directory even if the path is renamed in between. Failures of the directory helper are
// turned into readError; the size error passes through unchanged.
Contents readAll(const ConfigFile& file) {
    try {
        const UniqueFd fd = SecureDirectory::openExistingRegularLeaf(file.name, file.folder.get(), file.readError);
        Contents contents;
        contents.bytes = SecureDirectory::readBounded(fd.get(), NativeJSONSetting::maximumFileBytes, file.tooLargeError,
                                                      file.readError);
        struct stat st {};
        if (sys::fstat(fd.get(), &st) != 0) throw file.readError;
        contents.permissions = st.st_mode & 0777;
        return contents;
    } catch (const Error<SecureDirectoryError>&) {
        throw file.readError;
    }
}

} // namespace

// Gives the decoded text without quotes, or nothing when the key is absent. An unsupported form or
// a repeated key throws, so absence is never confused with a line that could not be read.
std::optional<std::string> value(std::string_view text, std::string_view key) {
    auto found = findKey(text, key);
    if (!found) return std::nullopt;
    return std::move(found->value);
}

void requireDocument(std::string_view text) {
    try {
        (void)TOMLDocument::parse(text);
    } catch (const TOMLDocumentFailure& failure) {
        if (failure.line() == 0) unsupported("TOML 문서로 읽히지 않습니다 (" + failure.reason() + ").");
        unsupported(std::to_string(failure.line()) + "번째 줄 " + std::to_string(failure.column()) +
                    "번째 글자에서 TOML 문서로 읽히지 않습니다 (" + failure.reason() + ").");
    }
}

// Replaces only the quoted value, keeping indentation, spacing and any trailing comment. Without a
// "model" line the new one goes first, since a key appended after a table header would belong to
// that table: "[a]" with model "m" becomes model = "m" followed by "[a]".
std::string replacingModel(std::string_view text, std::string_view model) {
    if (!unicode::isValidUtf8(text)) unsupported("UTF-8 텍스트가 아닙니다.");
    if (!unicode::isValidUtf8(model)) unsupported("모델 이름이 UTF-8 텍스트가 아닙니다.");
    const auto found = findKey(text, "model");
    std::string out;
    if (found) {
        out.reserve(text.size() + model.size() + 2);
        out.append(text.substr(0, found->valueStart));
        out += quotedJSON(model);
        out.append(text.substr(found->valueEnd));
        return out;
    }
    const bool crlf = text.find("\r\n") != std::string_view::npos;
    out = "model = " + quotedJSON(model) + (crlf ? "\r\n" : "\n");
    out.append(text);
    return out;
}

void saveModel(std::string_view model, const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    ConfigFile file{{},
                    name,
                    Error(NativeJSONSettingError::readFailed, "설정 파일을 읽을 수 없습니다: " + name),
                    Error(NativeJSONSettingError::readFailed, NativeJSONSetting::detail::tooLargeMessage(name)),
                    Error(NativeJSONSettingError::writeFailed, "설정 파일을 쓸 수 없습니다: " + name)};
    auto opened = NativeJSONSetting::detail::openSettingsFolder(path);
    if (!opened) throw file.readError;
    file.folder = std::move(opened->folder);

    // These bytes are both the base of the edit and what writeVerified receives for comparison, so
    // they must come from one read.
    const Bytes first = readAll(file).bytes;
    const std::string edited = replacingModel(toString(first), model);
    // A file Codex would refuse is not edited: its break is told by its own line.
    requireDocument(toString(first));
    // Catches an edit that the line scanner thought right but the parser does not read back as
    // this model. Nothing has been written yet.
    if (!holdsModel(edited, model)) unsupported("저장할 설정이 TOML 문서로 읽히지 않습니다.");
    try {
        NativePreservingJSONFile::detail::writeVerified(asBytes(edited), first, path);
    } catch (const Error<NativePreservingJSONFileError>& error) {
        if (error.code() == NativePreservingJSONFileError::readbackMismatch) {
            fail(ConfigError::readbackMismatch, "저장 후 읽은 Codex 설정이 일치하지 않습니다.");
        }
        if (error.code() == NativePreservingJSONFileError::changedMeanwhile) {
            fail(ConfigError::changedDuringSave, "Codex 설정 파일이 저장 중 변경되었습니다.");
        }
        // Other codes go on to the caller unchanged.
        throw;
    } catch (const Error<AtomicFileWriterError>&) {
        throw file.writeError;
    }
    // The rename is done: a read that fails now leaves the edited file unconfirmed, not unsaved.
    std::string back;
    try {
        back = toString(readAll(file).bytes);
    } catch (const Error<NativeJSONSettingError>&) {
        throw NativePreservingJSONFile::writtenUnconfirmed(name);
    }
    if (back != edited || !holdsModel(back, model)) {
        fail(ConfigError::readbackMismatch, "저장 후 읽은 Codex 설정이 일치하지 않습니다.");
    }
}

// Starting from an empty text, the result is one "model" line ending in LF. It is checked as TOML
// before the file is created.
void createWithModel(std::string_view model, const std::filesystem::path& path) {
    const std::string text = replacingModel("", model);
    if (!holdsModel(text, model)) unsupported("저장할 설정이 TOML 문서로 읽히지 않습니다.");
    NativePreservingJSONFile::createNew(asBytes(text), path);
}

} // namespace tavrix::NativeCodexModelConfig
