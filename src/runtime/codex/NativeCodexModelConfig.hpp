#pragma once
// Reader of top-level string keys of the Codex configuration file (config.toml) and editor of
// its top-level `model` line.
//
// Only the top-level part is read: the lines before the first table header (a line whose first
// non-blank character is "["). Blank lines and comment lines ("#") are skipped. A key line is a
// bare or quoted key, "=", one string on the same line and at most a trailing comment. A
// double-quoted value is decoded as a JSON string, a single-quoted (literal) one is taken as it
// is. A multi-line string ("""/''') in the top-level part is refused, since the lines inside it
// cannot be told from key lines; so is a line for the key holding anything but a plain
// one-line string, and a key given twice.
//
// saveModel edits one value and keeps every other byte: the existing value's quoted text is
// replaced by the name written as a JSON string; without a `model` line, the line
// `model = "<name>"` ended by the file's own line ending (CR LF when the text holds one, else
// LF) is added at the top. The file is named by an absolute path; its folder is opened as the
// system resolves it, the file itself without following a link, and it must be a regular file
// no larger than NativeJSONSetting::maximumFileBytes. It is read and must read whole as a TOML
// document (requireDocument, naming the line where it breaks), then edited in memory; the edited
// text must read as a TOML document whose top-level `model` is exactly the name given, else
// nothing is written (unsupportedSyntax). It is then saved through the preserving writer
// (NativePreservingJSONFile): compared with what was read (changedDuringSave), its previous bytes
// kept in the private backup "<file>.tavrix-backup" beside it (0600), replaced atomically with its
// permission bits kept, and read back, as TOML too (readbackMismatch). File errors are
// NativeJSONSettingError readFailed / writeFailed; the writer's refusals (a linked file or
// backup, a backup that is not the user's own) pass through as NativePreservingJSONFileError, and
// so does its writtenUnconfirmed: once the file is replaced, a failed folder flush or read-back
// means written, not confirmed (its sentence names the backup), never a failed save.
// Stateless; safe to call from any thread.

#include "runtime/foundation/Error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeCodexModelConfigError, unsupportedSyntax, duplicateKey, changedDuringSave, readbackMismatch)

namespace NativeCodexModelConfig {

using ConfigError = NativeCodexModelConfigError;

// The text value of the top-level line for `key`, or nothing when there is none.
[[nodiscard]] std::optional<std::string> value(std::string_view text, std::string_view key);

// Refuses (unsupportedSyntax) a configuration text that does not read whole as a TOML document
// (TOMLDocument, bounded in size and depth), naming where it breaks: "Codex 설정 형식을 지원하지
// 않습니다: 3번째 줄 7번째 글자에서 TOML 문서로 읽히지 않습니다 (expected a value)." Codex refuses
// such a file, so what its first lines say is not what Codex uses.
void requireDocument(std::string_view text);

// `text` with the top-level `model` value replaced by `model`, or with a `model` line added at
// the top. Throws as `value` does, and unsupportedSyntax for text that is not UTF-8.
[[nodiscard]] std::string replacingModel(std::string_view text, std::string_view model);

// Writes `model` into the configuration file at `file` as replacingModel does.
void saveModel(std::string_view model, const std::filesystem::path& file);

// Makes the configuration file, which must not exist yet (nor, perhaps, its folder), holding only
// the `model` line: missing folders 0700 and the file 0600, made and read back as
// NativePreservingJSONFile::createNew does.
void createWithModel(std::string_view model, const std::filesystem::path& file);

} // namespace NativeCodexModelConfig
} // namespace tavrix
