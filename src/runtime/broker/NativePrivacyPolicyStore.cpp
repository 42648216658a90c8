#include "runtime/broker/NativePrivacyPolicyStore.hpp"

#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>

namespace tavrix {

namespace {

constexpr std::string_view kReservedTokenText = "tavrix_";
constexpr TemporaryPrefix kPrivacyTemporaries{".privacy-settings-", ".tmp"};
using PrivacyFailure = NativePrivacyPolicyError;

// Shared by every store in the process: loads, and the write and read-back of a save.
std::mutex& processWideLock() {
    static std::mutex lock;
    return lock;
}

// The refusals the settings page shows as they are.
Error<PrivacyFailure> privacySettingsUnread() {
    return Error<PrivacyFailure>(PrivacyFailure::durabilityFailure, "보호 설정 파일을 읽지 못했습니다.");
}
Error<PrivacyFailure> privacySettingsUnwritten(int error = 0) {
    if (isFullDisk(error)) {
        return Error<PrivacyFailure>(PrivacyFailure::durabilityFailure,
                                     "디스크가 가득 차서 보호 설정을 쓰지 못했습니다. 저장된 설정은 그대로입니다.",
                                     error);
    }
    return Error<PrivacyFailure>(PrivacyFailure::durabilityFailure,
                                 "보호 설정을 디스크에 쓰지 못했습니다. 저장된 설정은 그대로입니다.", error);
}
// The error of a failed write step, from the errno of the call that failed.
const auto privacySettingsWriteFailed = [](int error) { return privacySettingsUnwritten(error); };
[[noreturn]] void refusePrivacySettingsBusy() {
    fail(PrivacyFailure::busy, "다른 창이나 프로그램이 보호 설정을 저장하는 중입니다. 잠시 후 다시 시도해 주세요.");
}
[[noreturn]] void refusePrivacySettingsChanged() {
    fail(PrivacyFailure::changedMeanwhile, "다른 프로그램이 보호 설정을 바꿨습니다. 다시 읽은 뒤 저장해 주세요.");
}
Error<PrivacyFailure> privacySettingsUnconfirmed() {
    return Error<PrivacyFailure>(PrivacyFailure::writtenUnconfirmed,
                                 "보호 설정을 썼지만 디스크에 기록됐는지 확인하지 못했습니다.");
}
[[noreturn]] void refusePrivacySettingsUnconfirmed() { throw privacySettingsUnconfirmed(); }

// The unsafe error of a step that reads, or writes: the storage's own failures (a full disk, an
// input/output error) are told as a failed read or write, never as an unsafe file system.
auto unsafeWhenReading() {
    return SecureDirectory::UnsafeUnlessStorage{PrivacyFailure::unsafeFilesystem, privacySettingsUnread()};
}
auto unsafeWhenWriting() {
    return SecureDirectory::UnsafeUnlessStorage{PrivacyFailure::unsafeFilesystem, privacySettingsWriteFailed};
}
// The folder no longer being the one opened, after matchesRoot said so (errno tells which).
[[noreturn]] void refuseMovedFolder(bool writing) {
    const int error = errno;
    if (isStorageFailure(error)) throw writing ? privacySettingsUnwritten(error) : privacySettingsUnread();
    fail(PrivacyFailure::unsafeFilesystem);
}

// The settings file in the open folder: a read-only descriptor and its identity; nothing when
// there is no file. A second hard link or another owner is unsafeFilesystem.
struct PrivacySettingsFileOpen {
    UniqueFd file;
    FileIdentity identity;
};
std::optional<PrivacySettingsFileOpen> openPrivacySettingsFile(int directory, const std::string& name) {
    UniqueFd file;
    try {
        file = SecureDirectory::openExistingRegularLeaf(name, directory, unsafeWhenReading());
    } catch (const Error<SecureDirectoryError>&) {
        return std::nullopt; // missingLeaf: nothing saved yet
    }
    // Settings reached through a second hard link, or owned by someone else, are not this
    // store's own file. A load takes no lock: a file a writer replaced since it was opened (no
    // link left) is the old settings, whole.
    SecureDirectory::requireSoleOwnedRegularFileToRead(file.get(), unsafeWhenReading());
    const auto identity = FileIdentity::ofDescriptor(file.get());
    if (!identity) throw privacySettingsUnread();
    return PrivacySettingsFileOpen{std::move(file), *identity};
}

} // namespace

std::string_view rawValue(NativePrivacyMode mode) noexcept {
    switch (mode) {
    case NativePrivacyMode::off:
        return "off";
    case NativePrivacyMode::substitute:
        return "substitute";
    case NativePrivacyMode::blockExternal:
        return "block_external";
    }
    return "off";
}

std::optional<NativePrivacyMode> nativePrivacyMode(std::string_view raw) noexcept {
    for (const auto mode : kNativePrivacyModeAllCases) {
        if (rawValue(mode) == raw) return mode;
    }
    return std::nullopt;
}

NativePrivacySettings NativePrivacySettings::make(NativePrivacyMode mode, std::vector<std::string> protectedValues) {
    return NativePrivacySettings{std::string(schemaValue), mode, std::move(protectedValues), std::nullopt};
}

NativePrivacySettings NativePrivacySettings::defaultOff() { return make(NativePrivacyMode::off, {}); }

std::filesystem::path NativePrivacyPolicyStore::defaultSettingsURL() {
    return NativeRuntimeDataRoot::tavrixRoot() / std::string(settingsFileName);
}

NativePrivacyPolicyStore::NativePrivacyPolicyStore(std::filesystem::path settingsURL)
    : settingsURL_(std::move(settingsURL)) {}

void NativePrivacyPolicyStore::validateProtectedValues(const std::vector<std::string>& values) {
    if (values.size() > maximumValueCount) fail(NativePrivacyPolicyError::invalidSettings);
    std::set<std::string> composedSeen;
    std::size_t totalUnits = 0;
    for (const auto& value : values) {
        const auto composed = unicode::nfc(value);
        if (!composed || composed->empty() || composed->size() > maximumValueBytes) {
            fail(NativePrivacyPolicyError::invalidSettings);
        }
        if (unicode::asciiLowercased(*composed).find(kReservedTokenText) != std::string::npos) {
            fail(NativePrivacyPolicyError::invalidSettings);
        }
        if (!composedSeen.insert(*composed).second) fail(NativePrivacyPolicyError::invalidSettings);
        const auto units = unicode::utf16Length(*composed);
        if (!units) fail(NativePrivacyPolicyError::invalidSettings);
        totalUnits += *units;
        if (totalUnits > maximumTotalUTF16Units) fail(NativePrivacyPolicyError::invalidSettings);
    }
}

void NativePrivacyPolicyStore::validate(const NativePrivacySettings& settings) {
    if (settings.schema != NativePrivacySettings::schemaValue) fail(NativePrivacyPolicyError::invalidSettings);
    validateProtectedValues(settings.protectedValues);
}

std::string NativePrivacyPolicyStore::encode(const NativePrivacySettings& settings) {
    nlohmann::json object = nlohmann::json::object();
    object["mode"] = std::string(rawValue(settings.mode));
    object["protected_values"] = settings.protectedValues;
    object["schema"] = settings.schema;
    return PlatformJSON::compactSorted(object);
}

NativePrivacySettings NativePrivacyPolicyStore::decodeAndValidate(ByteView bytes) {
    try {
        NativeJSONSetting::validateObject(bytes);
        const auto json = nlohmann::json::parse(bytes.begin(), bytes.end());
        if (!json.is_object() || json.size() != 3 || !json.contains("schema") || !json.contains("mode") ||
            !json.contains("protected_values")) {
            fail(NativePrivacyPolicyError::corruptSettings);
        }
        const auto& schema = json.at("schema");
        const auto& mode = json.at("mode");
        const auto& values = json.at("protected_values");
        if (!schema.is_string() || !mode.is_string() || !values.is_array()) {
            fail(NativePrivacyPolicyError::corruptSettings);
        }
        NativePrivacySettings settings;
        settings.schema = schema.get<std::string>();
        const auto decodedMode = nativePrivacyMode(mode.get<std::string>());
        if (!decodedMode) fail(NativePrivacyPolicyError::corruptSettings);
        settings.mode = *decodedMode;
        for (const auto& value : values) {
            if (!value.is_string()) fail(NativePrivacyPolicyError::corruptSettings);
            settings.protectedValues.push_back(value.get<std::string>());
        }
        validate(settings);
        return settings;
    } catch (const Error<NativeJSONSettingError>&) {
        // Strictness, shape, mode and the value rules alike: the stored file is not usable.
        fail(NativePrivacyPolicyError::corruptSettings);
    } catch (const nlohmann::json::exception&) {
        fail(NativePrivacyPolicyError::corruptSettings);
    } catch (const Error<NativePrivacyPolicyError>&) {
        fail(NativePrivacyPolicyError::corruptSettings);
    }
}

NativePrivacySettings NativePrivacyPolicyStore::load() const {
    std::lock_guard guard(processWideLock());
    return loadLocked();
}

NativePrivacySettings NativePrivacyPolicyStore::loadLocked() const {
    const auto folder = settingsURL_.parent_path();
    const auto nothingStored = [] {
        auto settings = NativePrivacySettings::defaultOff();
        settings.loadedFrom = NativePrivacySettingsFile{};
        return settings;
    };
    struct stat status {};
    if (sys::fstatat(AT_FDCWD, folder.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return nothingStored();
        if (isStorageFailure(errno)) throw privacySettingsUnread();
        fail(NativePrivacyPolicyError::unsafeFilesystem);
    }
    const UniqueFd directory = SecureDirectory::openRoot(folder, false, 0700, unsafeWhenReading());
    if (!SecureDirectory::matchesRoot(folder, directory.get())) refuseMovedFolder(false);
    auto stored = openPrivacySettingsFile(directory.get(), settingsURL_.filename().string());
    if (!stored) return nothingStored();
    // An oversized file is refused from its size before anything is read.
    const Bytes bytes = SecureDirectory::readBounded(
        stored->file.get(), maximumFileBytes, NativePrivacyPolicyError::corruptSettings, privacySettingsUnread());
    auto settings = decodeAndValidate(bytes);
    settings.loadedFrom = NativePrivacySettingsFile{stored->identity, sha256Hex(bytes)};
    return settings;
}

bool NativePrivacyPolicyStore::stillStored(int directory, const NativePrivacySettingsFile& loaded) const {
    const auto stored = openPrivacySettingsFile(directory, settingsURL_.filename().string());
    if (!stored || !loaded.identity) return !stored && !loaded.identity;
    // A new file has a new identity; one changed in place moved its change time, and its bytes
    // are compared all the same.
    if (!(stored->identity == *loaded.identity)) return false;
    const Bytes bytes = SecureDirectory::readBounded(
        stored->file.get(), maximumFileBytes, NativePrivacyPolicyError::corruptSettings, privacySettingsUnread());
    return sha256Hex(bytes) == loaded.sha256;
}

void NativePrivacyPolicyStore::save(const NativePrivacySettings& settings) const {
    validate(settings);
    const std::string bytes = encode(settings);
    if (bytes.size() > maximumFileBytes) fail(NativePrivacyPolicyError::invalidSettings);
    const auto [directory, writers] = lockForWriting();
    if (settings.loadedFrom) {
        // Settings read before another writer's save would put back what that save replaced.
        bool same = false;
        {
            std::lock_guard guard(processWideLock());
            same = stillStored(directory.get(), *settings.loadedFrom);
        }
        if (!same) refusePrivacySettingsChanged();
    }
    writeAndConfirm(directory.get(), settings, bytes);
}

NativePrivacySettings NativePrivacyPolicyStore::update(const std::function<void(NativePrivacySettings&)>& edit) const {
    const auto [directory, writers] = lockForWriting();
    NativePrivacySettings next;
    {
        std::lock_guard guard(processWideLock());
        next = loadLocked();
    }
    edit(next);
    validate(next);
    const std::string bytes = encode(next);
    if (bytes.size() > maximumFileBytes) fail(NativePrivacyPolicyError::invalidSettings);
    next.loadedFrom = writeAndConfirm(directory.get(), next, bytes);
    return next;
}

std::pair<UniqueFd, FileLock> NativePrivacyPolicyStore::lockForWriting() const {
    const auto folder = settingsURL_.parent_path();
    UniqueFd directory = SecureDirectory::openRoot(folder, true, 0700, unsafeWhenWriting());
    if (!SecureDirectory::matchesRoot(folder, directory.get())) refuseMovedFolder(true);
    FileLock writers =
        LockFile::acquire(directory.get(), std::string(lockFileName), FileLock::Mode::exclusive,
                          LockFile::Wait::within(lockWait, lockPoll), [](LockFile::Refusal refusal, int error) {
                              if (refusal == LockFile::Refusal::busy) refusePrivacySettingsBusy();
                              if (isStorageFailure(error)) throw privacySettingsUnwritten(error);
                              fail(NativePrivacyPolicyError::unsafeFilesystem);
                          });
    return {std::move(directory), std::move(writers)};
}

NativePrivacySettingsFile NativePrivacyPolicyStore::writeAndConfirm(int directory,
                                                                    const NativePrivacySettings& settings,
                                                                    const std::string& bytes) const {
    std::lock_guard guard(processWideLock());
    if (!SecureDirectory::matchesRoot(settingsURL_.parent_path(), directory)) refuseMovedFolder(true);
    // Every writer holds the writers' lock while its temporary exists, so one found now was left
    // by a writer that was killed: a copy of the protected values, removed before this writer
    // makes its own. Tidying is best effort; a leftover that stays is never read.
    (void)NativeLeftoverTemporaries::removeSingleLinkLeftovers(
        directory, [](std::string_view name) { return kPrivacyTemporaries.matches(name); });
    // Only the folder's flush follows the rename: a failure there is written, not confirmed.
    SecureDirectory::atomicReplace(asBytes(bytes), settingsURL_.filename().string(), kPrivacyTemporaries, directory,
                                   unsafeWhenWriting(), privacySettingsWriteFailed, privacySettingsUnconfirmed());
    NativePrivacySettings readBack;
    try {
        readBack = loadLocked();
    } catch (const Error<NativePrivacyPolicyError>&) {
        refusePrivacySettingsUnconfirmed();
    }
    // Under the writers' lock, other settings were put there by a writer that takes no lock.
    if (!(readBack == settings)) refusePrivacySettingsChanged();
    return *readBack.loadedFrom;
}

} // namespace tavrix
