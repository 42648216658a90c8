#pragma once
// Strict reader of JSON settings texts and editor of single values inside them.
//
// Strict means: standard JSON (RFC 8259, no comments, no trailing commas, valid escapes,
// nothing but blanks after the value), UTF-8 without a byte-order mark, a top-level object,
// and no object anywhere holding the same key twice (keys compared after unescaping, so
// "a" and "\u0061" are one key). A text that fails is refused with a fixed Korean message
// (syntax errors carry the reader's own wording) and is never edited.
//
// Edits never re-serialise the document: the byte range of the value at a key path is
// located and new text is spliced into it, or, for a missing key, inserted just before the
// closing brace of the innermost existing object. Every other byte (indentation, key order,
// the written form of untouched numbers and strings) stays as it was. Spliced text is the
// platform's compact form: no blanks, sorted keys, "/" unescaped.
//
// Nesting limit: texts nested deeper than `maximumDepth` arrays and objects are refused as
// syntax errors before the locating pass runs, so that pass (which recurses once per level)
// stays within its stack; an edit that would nest deeper than the limit is refused too.
//
// Files (`save`, `saveAdapter`): the file is named by an absolute path; its folder is opened
// from "/" without following a link in any component, and the file relative to it without
// following a link (a linked or non-regular settings file is refused, never written through).
// The file is read, edited in memory, read again and compared (a change by another program
// in between refuses the save and leaves that program's bytes), then replaced through the
// foundation's atomic writer (exclusive temporary ".tavrix-<UUID>.tmp" in the same folder,
// mode 0600, synced, renamed over the file, folder synced) and read back. A failure before
// the rename leaves the file untouched and no temporary file behind. No locks: a writer that
// lands between the second read and the rename is replaced without notice; one that lands
// after it makes the read-back fail.
// Stateless; safe to call from any thread.

#include "foundation/Bytes.hpp"
#include "foundation/Error.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

// invalid: the text, path or value is refused (what() is the fixed message, or the reader's
// wording for a syntax error). readFailed / writeFailed: the settings file could not be
// opened, read or replaced (what() names the file by its last component).
TAVRIX_ERROR_CASES(NativeJSONSettingError, invalid, readFailed, writeFailed)

namespace NativeJSONSetting {

// Object keys from the top-level object downwards, e.g. {"mcpServers", "tavrix", "command"}.
using KeyPath = std::vector<std::string>;

inline constexpr std::size_t maximumDepth = 512;

// Throws when the text is not strict.
void validateObject(ByteView text);

// The string at the path, or nothing when a key along the path is missing.
// Throws for an empty path, a non-object on the path, a non-string value or a text that is
// not strict.
[[nodiscard]] std::optional<std::string> string(ByteView text, const KeyPath& path);

// The text with the value at `path` replaced, or inserted (creating missing objects).
// The value must be representable: finite numbers, valid UTF-8 strings and keys, nested no
// deeper than the limit allows. An existing value may only be replaced by one of the same
// kind; an equal string (canonically equivalent) or equal string array leaves the text
// unchanged.
[[nodiscard]] Bytes replacingJSONValue(ByteView text, const KeyPath& path, const nlohmann::json& value);

// String-only form: refuses a blank value and an existing non-string value; stores the value
// exactly as given (not trimmed).
[[nodiscard]] Bytes replacing(ByteView text, const KeyPath& path, std::string_view value);

// Sets mcpServers.<name>.command and mcpServers.<name>.args, keeping other adapters and keys.
[[nodiscard]] Bytes adapterConfiguration(ByteView text, std::string_view name, std::string_view command,
                                         const std::vector<std::string>& args);

// Edits one string value of the settings file with compare-and-save and read-back.
void save(std::string_view value, const KeyPath& path, const std::filesystem::path& file);

// Writes one MCP server entry into the settings file with compare-and-save and read-back.
void saveAdapter(std::string_view name, std::string_view command, const std::vector<std::string>& args,
                 const std::filesystem::path& file);

namespace detail {
// The steps `save` and `saveAdapter` share, with the edit of the first read's bytes given by
// the caller (which may also stand in for another program changing the file meanwhile).
void saveEdited(const std::filesystem::path& file, const std::function<Bytes(ByteView)>& edit);
} // namespace detail

} // namespace NativeJSONSetting
} // namespace tavrix
