#pragma once
// Strict reader of JSON settings texts and editor of single values inside them.
//
// Strict means: standard JSON (RFC 8259, no comments, no trailing commas, valid escapes,
// nothing but blanks after the value), UTF-8 without a byte-order mark, a top-level object,
// and no object anywhere holding the same key twice (keys compared after unescaping, so
// "a" and "\u0061" are one key). A text that fails is refused with a fixed Korean message
// (syntax errors carry the reader's own wording) and is never edited.
//
// Syntax::withComments reads a settings text as the Gemini CLI does: the same, with "//" (to the
// end of the line) and "/* … */" comments taken wherever blanks may stand. The locating pass steps
// over them as it steps over blanks, so an edit keeps every comment and every byte outside the
// value it changes; the depth and size bounds are the same.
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
// Files (`save`, `saveAdapter`): the file is named by an absolute path without "." or ".."
// components. Its folder is opened through the path as the system resolves it, symbolic links
// included (a settings folder such as ~/.gemini is often a link into a dotfiles repository);
// the file itself is opened relative to that folder without following a link, so a settings
// file that is a link, or not a regular file, is refused and never written through. A file
// larger than `maximumFileBytes` is refused (readFailed) from its status, before anything is
// read. The file is read, edited in memory, read again and compared (a change by another
// program in between refuses the save and leaves that program's bytes), then replaced through
// the foundation's atomic writer (exclusive temporary ".tavrix-<UUID>.tmp" in the same folder,
// given the replaced file's permission bits, synced, renamed over the file, folder synced) and
// read back. A failure before the rename leaves the file untouched and no temporary file
// behind; a process killed on the way leaves the old file or the new one, never a partial one,
// but may leave its temporary file: with no lock held by every writer, a temporary cannot be
// told from another writer's live one, so none is removed. No locks: a writer that lands
// between the second read and the rename is replaced without notice; one that lands after it
// makes the read-back fail.
// Stateless; safe to call from any thread.

#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tavrix {

// invalid: the text, path or value is refused (what() is the fixed message, or the reader's
// wording for a syntax error). readFailed / writeFailed: the settings file could not be
// opened, read (or is too large to read) or replaced (what() names the file by its last
// component).
TAVRIX_ERROR_CASES(NativeJSONSettingError, invalid, readFailed, writeFailed)

namespace NativeJSONSetting {

// Object keys from the top-level object downwards, e.g. {"mcpServers", "tavrix", "command"}.
using KeyPath = std::vector<std::string>;

inline constexpr std::size_t maximumDepth = 512;

// The largest settings file read, 64 MiB. Settings files are small; the bound only keeps a
// runaway or hostile file from being loaded whole (several copies are held during an edit).
inline constexpr std::size_t maximumFileBytes = std::size_t{64} * 1024 * 1024;

// How a settings text is read (see above).
enum class Syntax { strict, withComments };

// Throws when the text is not strict (in `syntax`).
void validateObject(ByteView text, Syntax syntax = Syntax::strict);

// The checked text as a value (its comments dropped).
[[nodiscard]] nlohmann::json parsedObject(ByteView text, Syntax syntax = Syntax::strict);

// The string at the path, or nothing when a key along the path is missing.
// Throws for an empty path, a non-object on the path, a non-string value or a text that is
// not strict.
[[nodiscard]] std::optional<std::string> string(ByteView text, const KeyPath& path, Syntax syntax = Syntax::strict);

// The same answer from the value parsedObject made of the text, so that a reader of several
// values parses the text once: nothing when a key along the path is missing; throws for an empty
// path, a non-object on the path or a non-string value, with string()'s wording.
[[nodiscard]] std::optional<std::string> stringIn(const nlohmann::json& object, const KeyPath& path);

// The text with the value at `path` replaced, or inserted (creating missing objects).
// The value must be representable: finite numbers, valid UTF-8 strings and keys, nested no
// deeper than the limit allows. An existing value may only be replaced by one of the same
// kind; an equal string (canonically equivalent) or equal string array leaves the text
// unchanged.
[[nodiscard]] Bytes replacingJSONValue(ByteView text, const KeyPath& path, const nlohmann::json& value,
                                       Syntax syntax = Syntax::strict);

// String-only form: refuses a blank value and an existing non-string value; stores the value
// exactly as given (not trimmed).
[[nodiscard]] Bytes replacing(ByteView text, const KeyPath& path, std::string_view value,
                              Syntax syntax = Syntax::strict);

// Sets mcpServers.<name>.command and mcpServers.<name>.args, keeping other adapters and keys.
[[nodiscard]] Bytes adapterConfiguration(ByteView text, std::string_view name, std::string_view command,
                                         const std::vector<std::string>& args);

// Edits one string value of the settings file with compare-and-save and read-back.
void save(std::string_view value, const KeyPath& path, const std::filesystem::path& file,
          Syntax syntax = Syntax::strict);

// Writes one MCP server entry into the settings file with compare-and-save and read-back.
void saveAdapter(std::string_view name, std::string_view command, const std::vector<std::string>& args,
                 const std::filesystem::path& file);

namespace detail {
// The steps `save` and `saveAdapter` share, with the edit of the first read's bytes given by
// the caller (which may also stand in for another program changing the file meanwhile).
void saveEdited(const std::filesystem::path& file, const std::function<Bytes(ByteView)>& edit);

// The folder of a settings file, shared with the preserving writer: opened read-only through
// the absolute path of `file`'s folder, following symbolic links in it, and the file's name.
// Nothing when the path is not absolute, has a "." or ".." component or a NUL, names no file,
// or the folder cannot be opened.
struct SettingsFolder {
    UniqueFd folder;
    std::string name;
    // A file of the user's own data root (openDataRootFolder): it must also be a regular file of
    // the user's with one link before it is read or replaced.
    bool ownFile = false;
};
[[nodiscard]] std::optional<SettingsFolder> openSettingsFolder(const std::filesystem::path& file);
// The same for a file in the data root, whose path is already in its physical form: every
// folder is opened from "/" one component at a time without following a link, so a linked
// folder at or below the data root is refused. Nothing on failure, with errno from the step
// that failed (ENOENT: a folder is missing).
[[nodiscard]] std::optional<SettingsFolder> openDataRootFolder(const std::filesystem::path& file);

// The readFailed message of a settings file above `maximumFileBytes`.
[[nodiscard]] std::string tooLargeMessage(const std::string& name);

// The temporaries of a settings file that no lock of ours guards (another program's file):
// ".tavrix-<UUID>.tmp", left to no sweep.
inline constexpr TemporaryPrefix sharedTemporaries{".tavrix-"};

// Replaces the file `name` in `folder` with `bytes` through an exclusive new temporary of
// `temporary`'s kind that takes `permissions` (AtomicFileWriter; its errors pass through).
void replaceFile(int folder, const std::string& name, ByteView bytes, mode_t permissions,
                 const TemporaryPrefix& temporary = sharedTemporaries);
} // namespace detail

} // namespace NativeJSONSetting
} // namespace tavrix
