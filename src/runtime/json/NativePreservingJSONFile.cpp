#include "runtime/json/NativePreservingJSONFile.hpp"

#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/ChosenFolder.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/NativeJSONSetting.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tavrix::NativePreservingJSONFile {

namespace {

using nlohmann::json;

[[noreturn]] void refuse(std::string message) { fail(NativePreservingJSONFileError::invalid, std::move(message)); }

struct LeafUpdate {
    NativeJSONSetting::KeyPath path;
    const json* value;
};

// Nested maps become their leaves; an empty nested map emits nothing.
void flattened(const Updates& updates, const NativeJSONSetting::KeyPath& prefix, std::vector<LeafUpdate>& out) {
    for (const auto& [key, value] : updates) {
        NativeJSONSetting::KeyPath path = prefix;
        path.push_back(key);
        if (value.is_object()) {
            flattened(value.get_ref<const json::object_t&>(), path, out);
        } else {
            out.push_back(LeafUpdate{std::move(path), &value});
        }
    }
}

using SettingsFile = NativeJSONSetting::detail::SettingsFolder;

Error<NativePreservingJSONFileError> readError(const std::string& name) {
    return {NativePreservingJSONFileError::readFailed, "설정 파일을 읽을 수 없습니다: " + name};
}

Error<NativePreservingJSONFileError> tooLargeError(const std::string& name) {
    return {NativePreservingJSONFileError::readFailed, NativeJSONSetting::detail::tooLargeMessage(name)};
}

// The settings file's folder, opened through the links on its path (or, in the data root,
// through none), and its name.
SettingsFile openSettingsFile(const std::filesystem::path& file, Folders folders) {
    auto settings = folders == Folders::dataRoot ? NativeJSONSetting::detail::openDataRootFolder(file)
                                                 : NativeJSONSetting::detail::openSettingsFolder(file);
    if (!settings) {
        throw readError(file.filename().string());
    }
    return std::move(*settings);
}

// Refuses (invalid, with `refusal`) a file that is not a regular file of the user's with one link;
// a status that cannot be taken is a failed read (readFailed, `failed`), not a refusal.
void requireOwnFile(int descriptor, const char* refusal, const Error<NativePreservingJSONFileError>& failed) {
    try {
        SecureDirectory::requireSoleOwnedRegularFile(
            descriptor, Error<NativePreservingJSONFileError>(NativePreservingJSONFileError::invalid, refusal));
    } catch (const Error<NativePreservingJSONFileError>&) {
        // The check says EPERM for a file that is not the user's alone; anything else is its status failing.
        if (errno != EPERM) throw failed;
        throw;
    }
}

// Every byte of the regular file, opened without following a link; refused from its status
// when larger than the bound. A file of the data root must also be the user's with one link.
Bytes readAll(const SettingsFile& file) {
    const auto error = readError(file.name);
    try {
        const UniqueFd fd = SecureDirectory::openExistingRegularLeaf(file.name, file.folder.get(), error);
        if (file.ownFile) {
            requireOwnFile(fd.get(), "설정 파일은 현재 사용자 소유의 독립된 일반 파일이어야 합니다.", error);
        }
        return SecureDirectory::readBounded(fd.get(), NativeJSONSetting::maximumFileBytes, tooLargeError(file.name),
                                            error);
    } catch (const Error<SecureDirectoryError>&) {
        throw error; // no such file
    }
}

// Whether the name itself is a symbolic link; no when nothing is there. A status that fails
// for another reason is a read failure rather than a guess.
bool isSymbolicLink(int folder, const std::string& name) {
    struct stat st {};
    if (sys::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        throw readError(name);
    }
    return S_ISLNK(st.st_mode);
}

bool equal(ByteView a, ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// A path the walk below may create folders for: absolute, already in its standard form.
bool isStandardAbsolute(const std::filesystem::path& file) {
    return file.is_absolute() && file.has_filename() && file.lexically_normal() == file &&
           DescriptorWalk::absoluteComponents(file.parent_path().string()).has_value() &&
           DescriptorWalk::isSingleComponent(file.filename().string());
}

// The prefix of the temporaries a writer of `target` (the file or its backup) makes: in the data
// root ".<target>." (".<target>.<UUID>.tmp"), swept under the file's lock; elsewhere the shared
// ".tavrix-".
std::string temporaryPrefixFor(const std::string& target, Folders folders) {
    if (folders != Folders::dataRoot) return std::string(NativeJSONSetting::detail::sharedTemporaries.prefix);
    return "." + target + ".";
}

// The backup a save keeps beside the file `name`.
std::string backupNameOf(const std::string& name) { return name + ".tavrix-backup"; }

// Serialises the writers of one data-root settings file: ".<name>.lock" beside it, held
// exclusively for the whole read, edit and replace, waited for at most `writersLockWait`. Under
// it every temporary of the file and of its backup is a killed writer's leftover and goes.
// Nothing for a file of another tool, whose other writers take no lock of ours.
std::optional<FileLock> lockWriters(const SettingsFile& settings, Folders folders) {
    if (folders != Folders::dataRoot) return std::nullopt;
    FileLock held =
        LockFile::acquire(settings.folder.get(), "." + settings.name + ".lock", FileLock::Mode::exclusive,
                          LockFile::Wait::within(writersLockWait, std::chrono::milliseconds(2)),
                          [&](LockFile::Refusal refusal, int error) {
                              if (refusal == LockFile::Refusal::busy) throw busy(settings.name);
                              // A status or a mode the storage could not give is a failed step, not a foreign file.
                              if (refusal == LockFile::Refusal::unsafe && !isStorageFailure(error)) {
                                  refuse("설정 파일의 잠금 파일은 현재 사용자 소유의 독립된 일반 파일이어야 합니다.");
                              }
                              throw readError(settings.name);
                          });
    const std::string file = temporaryPrefixFor(settings.name, folders);
    const std::string backup = temporaryPrefixFor(backupNameOf(settings.name), folders);
    // Tidying only: a leftover that cannot be removed does not stop the save.
    (void)NativeLeftoverTemporaries::removeLeftovers(settings.folder.get(), [&](std::string_view each) {
        return TemporaryPrefix{file}.matches(each) || TemporaryPrefix{backup}.matches(each);
    });
    return held;
}

// Opens the folder of `file` from "/" without following a link, creating missing folders
// with mode 0700. Nothing is retried.
UniqueFd openOrCreateFolder(const std::filesystem::path& file) {
    UniqueFd current(sys::openat(AT_FDCWD, "/", DescriptorWalk::directoryFlags));
    if (!current) {
        refuse("설정 폴더를 열 수 없습니다.");
    }
    const auto components = DescriptorWalk::absoluteComponents(file.parent_path().string());
    for (const std::string& component : components.value()) {
        UniqueFd child = DescriptorWalk::openChildDirectory(current.get(), component);
        if (!child && errno == ENOENT) {
            if (sys::mkdirat(current.get(), component.c_str(), 0700) != 0) {
                refuse("설정 폴더 생성 결과를 확인해 주세요. 자동 재시도하지 않습니다.");
            }
            child = DescriptorWalk::openChildDirectory(current.get(), component);
        }
        if (!child) {
            refuse("설정 폴더의 링크 또는 접근 오류를 거절했습니다.");
        }
        current = std::move(child);
    }
    return current;
}

// Creates `name` in the folder holding `bytes`, mode 0600: written and flushed under an
// exclusive temporary, then renamed to the name without replacing anything, and the folder
// flushed. The name never exists empty or half written, even when the process is killed on
// the way. Every failure, an existing name among them, is the exclusive creation's ioFailure.
void createFile(int folder, const std::string& name, ByteView bytes, Folders folders) {
    try {
        AtomicFileWriter writer(folder, TemporaryPrefix{temporaryPrefixFor(name, folders)}, name);
        writer.write(bytes);
        writer.sync();
        writer.publishNew();
        writer.flushFolder();
    } catch (const Error<AtomicFileWriterError>& error) {
        // The exclusive creation's failure, with the errno behind it (a full disk is told as one).
        throw Error<ChosenFolderError>(
            ChosenFolderError::io, std::string(ChosenFolder::description(ChosenFolderError::io)), error.errorNumber());
    }
}

} // namespace

Bytes merged(ByteView text, const Updates& updates) {
    NativeJSONSetting::validateObject(text);
    std::vector<LeafUpdate> leaves;
    flattened(updates, {}, leaves);
    // Already in order when flattened from sorted maps; the sort states the rule: component by
    // component, a path that is a prefix of another first.
    std::stable_sort(leaves.begin(), leaves.end(),
                     [](const LeafUpdate& a, const LeafUpdate& b) { return a.path < b.path; });
    Bytes result(text.begin(), text.end());
    for (const LeafUpdate& leaf : leaves) {
        result = NativeJSONSetting::replacingJSONValue(result, leaf.path, *leaf.value);
    }
    return result;
}

namespace {

// The merge into an existing file, its updates planned from the bytes read under the lock.
void writeExistingPlanned(const Plan& plan, const std::filesystem::path& file, Folders folders) {
    const SettingsFile settings = openSettingsFile(file, folders);
    const std::optional<FileLock> writers = lockWriters(settings, folders);
    // A link is refused before anything is read through it.
    if (isSymbolicLink(settings.folder.get(), settings.name)) {
        refuse("심볼릭 링크 설정 파일은 저장하지 않습니다.");
    }
    const Bytes original = readAll(settings);
    detail::writeVerified(merged(original, plan(original)), original, file, {}, folders);
}

} // namespace

void writeMerged(const Updates& updates, const std::filesystem::path& file, Folders folders) {
    writeExistingPlanned([&updates](const std::optional<Bytes>&) { return updates; }, file, folders);
}

void writeMergedOrCreate(const Updates& updates, const std::filesystem::path& file, Folders folders) {
    writePlannedMerge([&updates](const std::optional<Bytes>&) { return updates; }, file, folders);
}

namespace {

// Creates the missing `file` holding what `text()` gives (asked once the folder is open, and for
// a data-root file under the writers' lock), and reads it back.
void createMissing(const std::filesystem::path& file, Folders folders, const std::function<Bytes()>& text) {
    if (!isStandardAbsolute(file)) {
        refuse("설정 경로를 확인할 수 없습니다.");
    }
    const SettingsFile created{openOrCreateFolder(file), file.filename().string(), folders == Folders::dataRoot};
    struct stat folderStatus {};
    if (sys::fstat(created.folder.get(), &folderStatus) != 0 || folderStatus.st_uid != ::geteuid()) {
        refuse("설정 폴더는 현재 사용자 소유여야 합니다.");
    }
    const std::optional<FileLock> writers = lockWriters(created, folders);
    const Bytes bytes = text();
    createFile(created.folder.get(), created.name, bytes, folders);
    if (readAll(created) != bytes) {
        fail(NativePreservingJSONFileError::readbackMismatch,
             "새 설정 파일의 재조회가 일치하지 않습니다. 자동 재시도하지 않습니다.");
    }
}

} // namespace

void writePlannedMerge(const Plan& plan, const std::filesystem::path& file, Folders folders) {
    struct stat st {};
    if (sys::fstatat(AT_FDCWD, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        writeExistingPlanned(plan, file, folders);
        return;
    }
    if (errno != ENOENT) {
        refuse("설정 경로를 확인할 수 없습니다.");
    }
    createMissing(file, folders, [&plan] { return merged(toBytes("{}"), plan(std::nullopt)); });
}

void createNew(ByteView bytes, const std::filesystem::path& file, Folders folders) {
    // The caller saw no file: one there now (or made while this one is) is another writer's.
    const auto madeMeanwhile = [] {
        fail(NativePreservingJSONFileError::changedMeanwhile,
             "설정 파일이 편집을 시작한 뒤 변경되었습니다. 다시 읽고 변경 사항을 합쳐 주세요.");
    };
    struct stat st {};
    if (sys::fstatat(AT_FDCWD, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) madeMeanwhile();
    if (errno != ENOENT) {
        refuse("설정 경로를 확인할 수 없습니다.");
    }
    try {
        createMissing(file, folders, [bytes] { return Bytes(bytes.begin(), bytes.end()); });
    } catch (const Error<ChosenFolderError>& error) {
        if (error.errorNumber() == EEXIST) madeMeanwhile();
        throw;
    }
}

void writeRawJSON(std::string_view text, ByteView expectedOriginal, const std::filesystem::path& file, Folders folders,
                  NativeJSONSetting::Syntax syntax) {
    if (!unicode::isValidUtf8(text)) {
        refuse("UTF-8 JSON만 저장할 수 있습니다.");
    }
    const ByteView bytes = asBytes(text);
    NativeJSONSetting::validateObject(bytes, syntax);
    // A data-root file's other writers compare and write under its lock: so does this one.
    std::optional<FileLock> writers;
    if (folders == Folders::dataRoot) writers = lockWriters(openSettingsFile(file, folders), folders);
    detail::writeVerified(bytes, expectedOriginal, file, {}, folders);
}

void detail::writeVerified(ByteView bytes, ByteView expectedOriginal, const std::filesystem::path& file,
                           const std::function<void()>& afterBackup, Folders folders) {
    const SettingsFile settings = openSettingsFile(file, folders);
    const int folder = settings.folder.get();
    if (isSymbolicLink(folder, settings.name)) {
        refuse("심볼릭 링크 설정 파일은 저장하지 않습니다.");
    }
    if (!equal(readAll(settings), expectedOriginal)) {
        fail(NativePreservingJSONFileError::changedMeanwhile,
             "설정 파일이 편집을 시작한 뒤 변경되었습니다. 다시 읽고 변경 사항을 합쳐 주세요.");
    }
    const std::string backupName = backupNameOf(settings.name);
    if (isSymbolicLink(folder, backupName)) {
        refuse("백업 경로가 심볼릭 링크라 저장하지 않습니다.");
    }
    // An existing backup is checked before it is replaced. A missing one is not created here:
    // the atomic write below makes it, so it never exists empty. O_NONBLOCK keeps a pipe
    // planted under the name from blocking the open (with no reader the open fails).
    const UniqueFd backup(sys::openat(folder, backupName.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK));
    // What is there is refused for what it is (a folder, a pipe, a link); a call that fails is a
    // failed step, the file left as it was.
    const Error<NativePreservingJSONFileError> backupUnavailable(NativePreservingJSONFileError::readFailed,
                                                                 "비공개 백업 파일을 열 수 없습니다.");
    if (!backup && errno != ENOENT) {
        if (errno == EISDIR || errno == ENXIO || errno == ELOOP) refuse("비공개 백업 파일을 열 수 없습니다.");
        throw backupUnavailable;
    }
    if (backup) {
        requireOwnFile(backup.get(), "백업은 현재 사용자 소유의 독립된 일반 파일이어야 합니다.", backupUnavailable);
        if (sys::fchmod(backup.get(), 0600) != 0) {
            throw backupUnavailable;
        }
    }
    NativeJSONSetting::detail::replaceFile(folder, backupName, expectedOriginal, 0600,
                                           TemporaryPrefix{temporaryPrefixFor(backupName, folders)});
    if (afterBackup) {
        afterBackup();
    }
    if (!equal(readAll(settings), expectedOriginal)) {
        fail(NativePreservingJSONFileError::changedMeanwhile,
             "백업 중 설정이 변경되었습니다. 다시 읽고 변경 사항을 합쳐 주세요.");
    }
    // The replacement keeps the file's permission bits.
    struct stat current {};
    if (sys::fstatat(folder, settings.name.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0) {
        throw readError(settings.name);
    }
    // Once the rename is done the file holds the new bytes: a folder flush or a read-back that
    // fails after it is told as written, not as a failed save.
    try {
        NativeJSONSetting::detail::replaceFile(folder, settings.name, bytes, current.st_mode & 0777,
                                               TemporaryPrefix{temporaryPrefixFor(settings.name, folders)});
    } catch (const Error<AtomicFileWriterError>& error) {
        if (error.code() == AtomicFileWriterError::directoryFlushFailed) throw writtenUnconfirmed(settings.name);
        throw;
    }
    Bytes back;
    try {
        back = readAll(settings);
    } catch (const Error<NativePreservingJSONFileError>& error) {
        if (error.code() == NativePreservingJSONFileError::readFailed) throw writtenUnconfirmed(settings.name);
        throw;
    }
    if (!equal(back, bytes)) {
        fail(NativePreservingJSONFileError::readbackMismatch, "저장 후 읽은 설정이 일치하지 않습니다.");
    }
}

Error<NativePreservingJSONFileError> busy(const std::string& name) {
    return {NativePreservingJSONFileError::busy,
            "다른 작업이 " + name + "을 저장하고 있어 저장하지 않았습니다. 잠시 후 다시 저장해 주세요."};
}

Error<NativePreservingJSONFileError> writtenUnconfirmed(const std::string& name) {
    return {NativePreservingJSONFileError::writtenUnconfirmed,
            name + "에 새 내용을 썼지만 디스크에 기록됐는지 확인하지 못했습니다. 이전 내용은 " + name +
                ".tavrix-backup에 있습니다."};
}

} // namespace tavrix::NativePreservingJSONFile
