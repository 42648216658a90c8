#pragma once
// Saves JSON settings files that a person may also edit by hand, never from a decoded copy.
//
// A merge applies each changed value to the file's own text through the single-value editor
// (NativeJSONSetting), so unknown keys, key order and formatting survive; new members land
// before the closing brace of their object, in ascending key order.
//
// Files: the settings file is named by an absolute path without "." or ".." components. Its
// folder is opened through the path as the system resolves it, symbolic links included (a
// settings folder may be a link into a dotfiles repository); every file is then opened
// relative to that folder without following a link. Every read takes the file's size from its
// status first and refuses a file above NativeJSONSetting::maximumFileBytes (64 MiB) with
// readFailed before reading. A save (writeMerged, writeRawJSON):
//   1. refuses a settings file that is a symbolic link;
//   2. refuses when the file no longer holds the bytes the caller read before editing;
//   3. keeps those bytes in "<file>.tavrix-backup" beside it (regular, one link, the current
//      user's, mode 0600; an existing one is opened without blocking and checked first; the
//      backup is written through an exclusive temporary and a rename, so it is never seen
//      empty or half written, not even the first time);
//   4. checks again that the file did not change while the backup was written;
//   5. replaces the file through an exclusive temporary ".tavrix-<UUID>.tmp" in the same
//      folder that takes the replaced file's permission bits, flushed, renamed over it,
//      folder flushed; then reads it back.
// A failure before step 5's rename leaves the settings file untouched and no temporary file
// behind (a failure after step 3 keeps the new backup). After the rename the file holds the new
// bytes: a folder flush or read-back that fails then is writtenUnconfirmed ("<file>에 새 내용을
// 썼지만 디스크에 기록됐는지 확인하지 못했습니다. 이전 내용은 <file>.tavrix-backup에 있습니다."),
// never a refusal; a read-back that finds other bytes is readbackMismatch. A process killed on the way leaves
// the old file or the new one (and the old backup or the new one), never a partial file, but
// may leave its temporary: another tool's file has writers that take no lock of ours, so a
// leftover there cannot be told from another writer's live temporary and none is removed, and a
// writer that lands between step 4 and the rename is replaced without notice (one that lands
// later fails the read-back). A data-root file is locked, see below.
//
// A settings file of the user's own data root is saved with `Folders::dataRoot`: its folders are
// then opened from "/" without following any link (a linked folder at or below the data root is
// refused with readFailed), and the file must be a regular file of the user's with one link
// (else invalid) before it is read or replaced. Its writers (writeMerged, writeMergedOrCreate,
// writePlannedMerge, and writeRawJSON given Folders::dataRoot) are serialised: each holds ".<file>.lock" beside it
// (LockFile, 0600, exclusive) from before the first read to after the read-back, waiting for it at most
// `writersLockWait` (then busy, nothing written). Their temporaries are named for their target (".<file>.<UUID>.tmp",
// ".<file>.tavrix-backup.<UUID>.tmp"), so under the lock every such name is a killed writer's
// leftover, and it is removed before the save goes on.
//
// writeMergedOrCreate creates a missing file from "{}": its folder is walked from "/" one
// component at a time without following any link (missing folders made 0700, the final
// folder must be the current user's), and the file is written and flushed under an exclusive
// temporary that is then renamed to the name without replacing anything (an existing name
// fails as an exclusive create does), so the name never holds an empty or partial file. It
// gets mode 0600 and no backup.
// Stateless; safe to call from any thread.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/json/NativeJSONSetting.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace tavrix {

// invalid: a refusal with its fixed Korean message (a link, a backup that is not private, a path or
// folder it will not take); readFailed: a file could not be opened or read, or is too large to read
// (the message names the file by its last component); writtenUnconfirmed: the file was replaced, and
// its folder flush or read-back failed; busy: another writer of a data-root file held its lock for
// the whole wait, nothing was written; changedMeanwhile: the file no longer held the bytes the caller
// read, before the backup or while it was written ("설정 파일이 편집을 시작한 뒤 변경되었습니다. …",
// "백업 중 설정이 변경되었습니다. …"), nothing was written; readbackMismatch: the file was replaced and
// then read back holding other bytes ("저장 후 읽은 설정이 일치하지 않습니다.", and for a file made new
// "새 설정 파일의 재조회가 일치하지 않습니다. …"). A caller tells these apart by the case, never by
// the sentence. Errors of the editor (NativeJSONSettingError), of the atomic writer
// (AtomicFileWriterError) and of exclusive creation (ChosenFolderError) pass through unchanged.
TAVRIX_ERROR_CASES(NativePreservingJSONFileError, invalid, readFailed, writtenUnconfirmed, busy, changedMeanwhile,
                   readbackMismatch)

namespace NativePreservingJSONFile {

// Key to value; a value that is itself an object is merged key by key into the object at
// that key, every other value replaces (or is inserted at) its key path.
using Updates = nlohmann::json::object_t;

// How the folders leading to the file are opened: through links (another tool's settings), or
// strictly, for a file in the data root (see above).
enum class Folders { followLinks, dataRoot };

// The text with every update applied (pure).
[[nodiscard]] Bytes merged(ByteView text, const Updates& updates);

// Merges the updates into the existing file and saves it with a backup.
void writeMerged(const Updates& updates, const std::filesystem::path& file, Folders folders = Folders::followLinks);

// As writeMerged when anything exists at the path; otherwise creates the file from "{}".
void writeMergedOrCreate(const Updates& updates, const std::filesystem::path& file,
                         Folders folders = Folders::followLinks);

// The updates of a merge, chosen from the bytes the file holds when it is read for the merge
// (none when there is no file yet); what it throws ends the save with nothing written.
using Plan = std::function<Updates(const std::optional<Bytes>& current)>;

// As writeMergedOrCreate, with the updates asked of `plan` once the file has been read for the
// merge: under the writers' lock for a data-root file, so a writer that holds values since an
// earlier read can compare the file with what it read and write only its own changes.
void writePlannedMerge(const Plan& plan, const std::filesystem::path& file, Folders folders = Folders::followLinks);

// Creates the file, which must not exist, holding `bytes` (any text: another tool's file that is
// not made yet, or a data-root file moved from elsewhere), as writeMergedOrCreate creates a missing
// one: folders, mode 0600 and, for a data-root file, the writers' lock the same. A file found there,
// or made by another writer before this one is in place, is changedMeanwhile and is left as it is.
void createNew(ByteView bytes, const std::filesystem::path& file, Folders folders = Folders::followLinks);

// Replaces the whole file with `text` (a strict JSON object, in `syntax`), with a backup, when the
// file still holds `expectedOriginal`; a data-root file under its writers' lock.
void writeRawJSON(std::string_view text, ByteView expectedOriginal, const std::filesystem::path& file,
                  Folders folders = Folders::followLinks,
                  NativeJSONSetting::Syntax syntax = NativeJSONSetting::Syntax::strict);

// How long a writer of a data-root file waits for another one's lock.
inline constexpr std::chrono::milliseconds writersLockWait{2000};

// The busy error for the file's last component `name`.
[[nodiscard]] Error<NativePreservingJSONFileError> busy(const std::string& name);

// The writtenUnconfirmed error for the file's last component `name`.
[[nodiscard]] Error<NativePreservingJSONFileError> writtenUnconfirmed(const std::string& name);

namespace detail {
// The guarded save. `afterBackup` runs once the backup is written (tests stand in for
// another program there).
void writeVerified(ByteView bytes, ByteView expectedOriginal, const std::filesystem::path& file,
                   const std::function<void()>& afterBackup = {}, Folders folders = Folders::followLinks);
} // namespace detail

} // namespace NativePreservingJSONFile
} // namespace tavrix
