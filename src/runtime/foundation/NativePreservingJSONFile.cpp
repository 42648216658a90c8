#include "foundation/NativePreservingJSONFile.hpp"

#include "foundation/AtomicFileWriter.hpp"
#include "foundation/DescriptorWalk.hpp"
#include "foundation/NativeJSONSetting.hpp"
#include "foundation/NativeManualTransfer.hpp"
#include "foundation/NativeUpdateDirectorySecurity.hpp"
#include "foundation/Sys.hpp"
#include "foundation/Unicode.hpp"
#include "foundation/UniqueFd.hpp"
#include "foundation/Uuid.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace tavrix::NativePreservingJSONFile {

namespace {

using nlohmann::json;

[[noreturn]] void refuse(std::string message) {
    fail(NativePreservingJSONFileError::invalid, std::move(message));
}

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

// The settings file's folder, opened from "/" without following a link, and its name.
struct SettingsFile {
    UniqueFd folder;
    std::string name;
};

Error<NativePreservingJSONFileError> readError(const std::string& name) {
    return {NativePreservingJSONFileError::readFailed, "설정 파일을 읽을 수 없습니다: " + name};
}

SettingsFile openSettingsFile(const std::filesystem::path& file) {
    SettingsFile settings{{}, file.filename().string()};
    const auto components = DescriptorWalk::absoluteComponents(file.parent_path().string());
    if (!DescriptorWalk::isSingleComponent(settings.name) || !components) {
        throw readError(settings.name);
    }
    settings.folder = DescriptorWalk::openFromRoot(*components);
    if (!settings.folder) {
        throw readError(settings.name);
    }
    return settings;
}

// Every byte of the regular file `name`, opened without following a link.
Bytes readAll(int folder, const std::string& name) {
    const auto error = readError(name);
    try {
        const UniqueFd fd = NativeUpdateDirectorySecurity::openExistingRegularLeaf(name, folder, error);
        return NativeUpdateDirectorySecurity::readAll(fd.get(), error);
    } catch (const Error<NativeUpdateDirectorySecurityError>&) {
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

// Replaces `target` in the folder with `bytes` through an exclusive temporary that takes
// `permissions`. AtomicFileWriter errors pass through.
void atomicWrite(ByteView bytes, const std::string& target, int folder, mode_t permissions) {
    AtomicFileWriter writer(folder, ".tavrix-" + Uuid::random().uppercaseString() + ".tmp", target);
    writer.setPermissions(permissions);
    writer.write(bytes);
    writer.commit();
}

bool equal(ByteView a, ByteView b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// A path the walk below may create folders for: absolute, already in its standard form.
bool isStandardAbsolute(const std::filesystem::path& file) {
    return file.is_absolute() && file.has_filename() && file.lexically_normal() == file &&
           DescriptorWalk::absoluteComponents(file.parent_path().string()).has_value() &&
           DescriptorWalk::isSingleComponent(file.filename().string());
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

void writeMerged(const Updates& updates, const std::filesystem::path& file) {
    const SettingsFile settings = openSettingsFile(file);
    // A link is refused before anything is read through it.
    if (isSymbolicLink(settings.folder.get(), settings.name)) {
        refuse("심볼릭 링크 설정 파일은 저장하지 않습니다.");
    }
    const Bytes original = readAll(settings.folder.get(), settings.name);
    detail::writeVerified(merged(original, updates), original, file);
}

void writeMergedOrCreate(const Updates& updates, const std::filesystem::path& file) {
    struct stat st {};
    if (sys::fstatat(AT_FDCWD, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        writeMerged(updates, file);
        return;
    }
    if (errno != ENOENT || !isStandardAbsolute(file)) {
        refuse("설정 경로를 확인할 수 없습니다.");
    }
    const Bytes text = merged(toBytes("{}"), updates);
    const UniqueFd folder = openOrCreateFolder(file);
    struct stat folderStatus {};
    if (sys::fstat(folder.get(), &folderStatus) != 0 || folderStatus.st_uid != ::geteuid()) {
        refuse("설정 폴더는 현재 사용자 소유여야 합니다.");
    }
    const std::string name = file.filename().string();
    NativeManualTransfer::writeNew(text, name, folder.get());
    if (readAll(folder.get(), name) != text) {
        refuse("새 설정 파일의 재조회가 일치하지 않습니다. 자동 재시도하지 않습니다.");
    }
}

void writeRawJSON(std::string_view text, ByteView expectedOriginal, const std::filesystem::path& file) {
    if (!unicode::isValidUtf8(text)) {
        refuse("UTF-8 JSON만 저장할 수 있습니다.");
    }
    const ByteView bytes = asBytes(text);
    NativeJSONSetting::validateObject(bytes);
    detail::writeVerified(bytes, expectedOriginal, file);
}

void detail::writeVerified(ByteView bytes, ByteView expectedOriginal, const std::filesystem::path& file,
                           const std::function<void()>& afterBackup) {
    const SettingsFile settings = openSettingsFile(file);
    const int folder = settings.folder.get();
    if (isSymbolicLink(folder, settings.name)) {
        refuse("심볼릭 링크 설정 파일은 저장하지 않습니다.");
    }
    if (!equal(readAll(folder, settings.name), expectedOriginal)) {
        refuse("설정 파일이 편집을 시작한 뒤 변경되었습니다. 다시 읽고 변경 사항을 합쳐 주세요.");
    }
    const std::string backupName = settings.name + ".tavrix-backup";
    if (isSymbolicLink(folder, backupName)) {
        refuse("백업 경로가 심볼릭 링크라 저장하지 않습니다.");
    }
    const UniqueFd backup(sys::openat(folder, backupName.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0600));
    if (!backup) {
        refuse("비공개 백업 파일을 열 수 없습니다.");
    }
    struct stat backupStatus {};
    if (sys::fstat(backup.get(), &backupStatus) != 0 || !S_ISREG(backupStatus.st_mode) ||
        backupStatus.st_nlink != 1 || backupStatus.st_uid != ::geteuid() || sys::fchmod(backup.get(), 0600) != 0) {
        refuse("백업은 현재 사용자 소유의 독립된 일반 파일이어야 합니다.");
    }
    atomicWrite(expectedOriginal, backupName, folder, 0600);
    if (afterBackup) {
        afterBackup();
    }
    if (!equal(readAll(folder, settings.name), expectedOriginal)) {
        refuse("백업 중 설정이 변경되었습니다. 다시 읽고 변경 사항을 합쳐 주세요.");
    }
    // The replacement keeps the file's permission bits.
    struct stat current {};
    if (sys::fstatat(folder, settings.name.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0) {
        throw readError(settings.name);
    }
    atomicWrite(bytes, settings.name, folder, current.st_mode & 0777);
    if (!equal(readAll(folder, settings.name), bytes)) {
        refuse("저장 후 읽은 설정이 일치하지 않습니다.");
    }
}

} // namespace tavrix::NativePreservingJSONFile
