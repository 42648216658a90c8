#include "runtime/codex/NativeOpenAIConnectionSettings.hpp"

#include "runtime/codex/NativeCodexMCPProfile.hpp"
#include "runtime/codex/TOMLDocument.hpp"
#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/HttpURL.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/NativePreservingJSONFile.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tavrix {

namespace {

namespace fs = std::filesystem;
using OpenAIConnectionSettingsFailure = NativeOpenAIConnectionSettingsError;
using Profile = NativeCodexMCPProfile::Status;

[[noreturn]] void openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure failure) {
    switch (failure) {
    case OpenAIConnectionSettingsFailure::invalidEndpoint:
        fail(failure,
             "HTTPS MCP 주소를 입력해 주세요. 사용자 이름·비밀번호·query·fragment는 주소에 저장할 수 없습니다.");
    case OpenAIConnectionSettingsFailure::unusableFile:
        fail(failure, "설정 파일의 형식이나 파일 종류를 확인해 주세요. 원본을 덮어쓰지 않았습니다.");
    case OpenAIConnectionSettingsFailure::changedMeanwhile:
        fail(failure, "다른 작업이 설정을 바꿨습니다. 다시 읽은 뒤 저장해 주세요.");
    case OpenAIConnectionSettingsFailure::readbackMismatch:
        fail(failure, "저장 후 읽은 설정이 일치하지 않습니다. 원본 백업과 파일을 확인해 주세요.");
    case OpenAIConnectionSettingsFailure::writtenUnconfirmed:
        fail(failure, "새 설정을 썼지만 디스크에 기록됐는지 확인하지 못했습니다.");
    case OpenAIConnectionSettingsFailure::writeFailed:
        fail(failure, "설정 파일을 쓰지 못했습니다. 원본은 그대로입니다.");
    case OpenAIConnectionSettingsFailure::entryPointMissing:
        fail(failure, "Tavrix MCP 어댑터 진입점을 찾지 못해 등록하지 않았습니다.");
    }
    fail(failure);
}

// A save whose file holds the edited bytes although a later step failed: written, not confirmed.
// The sentence names the backup of the previous bytes when there is one.
[[noreturn]] void writtenUnconfirmed(const fs::path& path, bool backedUp) {
    const std::string name = path.filename().string();
    std::string sentence = name + "에 새 설정을 썼지만 디스크에 기록됐는지 확인하지 못했습니다.";
    if (backedUp) sentence += " 이전 내용은 " + name + ".tavrix-backup에 있습니다.";
    fail(OpenAIConnectionSettingsFailure::writtenUnconfirmed, std::move(sentence));
}

// The profile would run a file that is not there: nothing is registered.
[[noreturn]] void entryPointMissing(const fs::path& entryPoint) {
    fail(OpenAIConnectionSettingsFailure::entryPointMissing,
         "Tavrix MCP 어댑터 진입점을 찾지 못해 등록하지 않았습니다: " + entryPoint.string());
}

// Whether the adapter entry point is there to be run: a regular file the user may read, links
// followed; unknown when its status could not be taken (the call failed, not the file).
enum class EntryPoint { present, missing, unknown };

EntryPoint entryPointState(const fs::path& entryPoint) {
    struct stat st {};
    if (sys::fstatat(AT_FDCWD, entryPoint.c_str(), &st, 0) != 0) {
        return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? EntryPoint::missing : EntryPoint::unknown;
    }
    return S_ISREG(st.st_mode) && ::access(entryPoint.c_str(), R_OK) == 0 ? EntryPoint::present : EntryPoint::missing;
}

// The one lock of the Codex MCP configuration edits in this process.
std::mutex& codexConfigurationLock() {
    static std::mutex lock;
    return lock;
}

// One read of a file: absent, unusable (a link, not a regular file, another owner's or shared,
// too large), failed (a system call failed: the file may be fine), or its bytes and permission
// bits.
struct FileRead {
    enum class Kind { absent, unusable, failed, read } kind = Kind::unusable;
    Bytes bytes;
    mode_t permissions = 0;
    [[nodiscard]] bool absent() const { return kind == Kind::absent; }
    [[nodiscard]] bool usable() const { return kind == Kind::read; }
    [[nodiscard]] bool failed() const { return kind == Kind::failed; }
};

struct Unusable {};
struct ReadFailed {};

// What a failed open or status of an existing name says: the kind of thing there, or a call that
// failed.
FileRead::Kind kindOfFailure(int error) {
    switch (error) {
    case ELOOP:   // a link at the name
    case ENOTDIR: // a file where a folder should be
    case EISDIR:
    case ENXIO: // a special file
    case EPERM: // not the user's alone
        return FileRead::Kind::unusable;
    default:
        return FileRead::Kind::failed;
    }
}

FileRead readFile(const fs::path& path, bool dataRoot) {
    FileRead result;
    errno = 0;
    auto folder = dataRoot ? NativeJSONSetting::detail::openDataRootFolder(path)
                           : NativeJSONSetting::detail::openSettingsFolder(path);
    if (!folder) {
        result.kind = errno == ENOENT ? FileRead::Kind::absent : kindOfFailure(errno);
        return result;
    }
    struct stat st {};
    if (sys::fstatat(folder->folder.get(), folder->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        result.kind = errno == ENOENT ? FileRead::Kind::absent : FileRead::Kind::failed;
        return result;
    }
    try {
        const UniqueFd fd = SecureDirectory::openExistingRegularLeaf(folder->name, folder->folder.get(), ReadFailed{});
        if (folder->ownFile) SecureDirectory::requireSoleOwnedRegularFile(fd.get(), ReadFailed{});
        result.bytes =
            SecureDirectory::readBounded(fd.get(), NativeJSONSetting::maximumFileBytes, Unusable{}, ReadFailed{});
        struct stat opened {};
        if (sys::fstat(fd.get(), &opened) != 0) {
            result.kind = FileRead::Kind::failed;
            return result;
        }
        result.permissions = opened.st_mode & 0777;
        result.kind = FileRead::Kind::read;
    } catch (const ReadFailed&) {
        // The open or the checks set errno to what refused the file.
        result.kind = kindOfFailure(errno);
        noteDroppedError("OpenAI settings read");
    } catch (const Unusable&) {
        // Too large to read.
        result.kind = FileRead::Kind::unusable;
        noteDroppedError("OpenAI settings read");
    } catch (const Error<SecureDirectoryError>&) {
        // Gone since its status was taken.
        result.kind = FileRead::Kind::absent;
        noteDroppedError("OpenAI settings read");
    }
    return result;
}

FileRead absentFile() {
    FileRead absent;
    absent.kind = FileRead::Kind::absent;
    return absent;
}

// The address of a preferences text; nothing when the text is not usable.
std::optional<std::string> endpointIn(ByteView bytes) {
    try {
        return NativeJSONSetting::string(bytes, {std::string(NativeOpenAIConnectionSettings::endpointKey)})
            .value_or(std::string());
    } catch (const Error<NativeJSONSettingError>&) {
        return std::nullopt;
    }
}

// The preferences file as read: in the data root, or, while there is none there, a usable file
// at the earlier place (`earlier` then set).
struct PreferencesRead {
    FileRead file;
    bool earlier = false;
};

PreferencesRead readPreferences(const fs::path& current, const std::optional<fs::path>& earlierPlace) {
    FileRead read = readFile(current, true);
    if (!read.absent() || !earlierPlace) return {std::move(read), false};
    FileRead earlier = readFile(*earlierPlace, true);
    if (earlier.usable() && endpointIn(earlier.bytes)) return {std::move(earlier), true};
    return {std::move(read), false};
}

bool sameDigest(const FileRead& file, const std::optional<std::string>& expected) {
    if (file.absent()) return !expected;
    return expected && *expected == sha256Hex(file.bytes);
}

std::string codexDetail(Profile status, bool fileExists) {
    switch (status) {
    case Profile::missing:
        return fileExists ? "Codex 설정에 [mcp_servers.tavrix] 프로필이 없습니다."
                          : "Codex 설정 파일이 아직 없습니다. 꺼진 상태로 등록하면 Tavrix MCP 프로필만 담은 설정 "
                            "파일을 새로 만듭니다.";
    case Profile::disabled:
        return "[mcp_servers.tavrix] 프로필이 꺼져 있습니다(enabled = false).";
    case Profile::enabled:
        return "[mcp_servers.tavrix] 프로필이 켜져 있습니다.";
    case Profile::conflict:
        return "[mcp_servers.tavrix] 표가 두 번 이상 있습니다. 설정을 직접 검토해 주세요.";
    case Profile::unsupportedEditing:
        return "여러 줄 문자열이나 다른 형식으로 적힌 Tavrix MCP 설정이 있어 자동으로 편집하지 않습니다.";
    }
    return {};
}

// The Codex file read for an edit, under the lock: usable, UTF-8 and still at the digest. A file
// shown to the caller that has gone since was changed by another.
FileRead codexForEdit(const fs::path& path, const std::optional<std::string>& expected) {
    FileRead file = readFile(path, false);
    if (file.failed()) openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::writeFailed);
    if (file.absent() && expected) openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::changedMeanwhile);
    if (!file.usable() || !unicode::isValidUtf8(toString(file.bytes)))
        openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::unusableFile);
    if (!sameDigest(file, expected)) openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::changedMeanwhile);
    return file;
}

// Whether `text` reads as TOML and holds the profile switched off ("enabled = false").
bool holdsDisabledProfile(std::string_view text) {
    try {
        const TOMLValue root = TOMLDocument::parse(text);
        const TOMLValue* enabled = TOMLDocument::find(root, {"mcp_servers", "tavrix", "enabled"});
        return enabled != nullptr && enabled->kind == TOMLValue::Kind::boolean && enabled->text == "false";
    } catch (const Error<TOMLDocumentError>&) {
        return false;
    }
}

// Whether the writer refused the file for what it is (a link, a backup that is not private, text
// it will not take), rather than failing a step.
bool refusedByWriter(const std::exception& error) {
    if (const auto* writer = dynamic_cast<const Error<NativePreservingJSONFileError>*>(&error))
        return writer->code() == NativePreservingJSONFileError::invalid;
    if (const auto* setting = dynamic_cast<const Error<NativeJSONSettingError>*>(&error))
        return setting->code() == NativeJSONSettingError::invalid;
    return false;
}

// The answer to a save that threw. The writer's own read-back mismatch and change by another writer
// are those cases. Otherwise: the file holds the edited bytes (a step after the rename failed) →
// written, not confirmed; it still holds what was read (absent included) → the writer refused the
// file (unusable) or failed a step before writing (write failed, the file as it was); anything
// else → another writer changed it. A file that cannot be read again is told from the writer's own
// error, which says whether the rename was done.
[[noreturn]] void failedSave(const fs::path& path, const FileRead& first, ByteView edited, bool ownFile,
                             const std::exception& error) {
    const auto* writer = dynamic_cast<const Error<NativePreservingJSONFileError>*>(&error);
    if (writer != nullptr && writer->code() == NativePreservingJSONFileError::readbackMismatch)
        openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::readbackMismatch);
    if (writer != nullptr && writer->code() == NativePreservingJSONFileError::changedMeanwhile)
        openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::changedMeanwhile);
    const FileRead now = readFile(path, ownFile);
    const bool renamed = writer != nullptr && writer->code() == NativePreservingJSONFileError::writtenUnconfirmed;
    if (now.failed()) {
        if (renamed) writtenUnconfirmed(path, !first.absent());
        openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::writeFailed);
    }
    if (now.usable() && std::ranges::equal(now.bytes, edited)) writtenUnconfirmed(path, !first.absent());
    if (now.absent() != first.absent() || now.bytes != first.bytes)
        openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::changedMeanwhile);
    openAIConnectionSettingsRefuse(refusedByWriter(error) ? OpenAIConnectionSettingsFailure::unusableFile
                                                          : OpenAIConnectionSettingsFailure::writeFailed);
}

// Both edits leave the profile switched off. The edited text is read as TOML first and refused,
// with nothing written, unless it holds the profile so; then the file is saved with its private
// backup beside it (see NativePreservingJSONFile) and read back: the same bytes, read as TOML
// again.
void replaceCodex(const fs::path& path, const FileRead& first, const std::string& edited) {
    if (!holdsDisabledProfile(edited)) openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::unusableFile);
    try {
        NativePreservingJSONFile::detail::writeVerified(asBytes(edited), first.bytes, path);
    } catch (const std::exception& error) {
        failedSave(path, first, asBytes(edited), false, error);
    }
    const FileRead back = readFile(path, false);
    // The rename is done: a read that fails now leaves the edited file unconfirmed, not unsaved.
    if (!back.usable()) writtenUnconfirmed(path, true);
    if (toString(back.bytes) != edited || !holdsDisabledProfile(toString(back.bytes))) {
        openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::readbackMismatch);
    }
}

// Makes the Codex file, which the caller saw absent, holding only the switched-off profile:
// created exclusively (a file that appeared meanwhile is left as it is and told as a change by
// another), missing folders 0700, the file 0600, read back.
void createCodex(const fs::path& path, const std::string& text) {
    if (!holdsDisabledProfile(text)) openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::unusableFile);
    try {
        NativePreservingJSONFile::createNew(asBytes(text), path);
    } catch (const std::exception& error) {
        failedSave(path, absentFile(), asBytes(text), false, error);
    }
    const FileRead back = readFile(path, false);
    if (!back.usable()) writtenUnconfirmed(path, false);
    if (toString(back.bytes) != text || !holdsDisabledProfile(toString(back.bytes))) {
        openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::readbackMismatch);
    }
}

// Removes the earlier preferences file once its bytes, with the change, are in the data root, if
// it still holds what was read; one that cannot be removed is left (it is no longer read).
void removeEarlier(const fs::path& path, const Bytes& moved) {
    const auto folder = NativeJSONSetting::detail::openDataRootFolder(path);
    const FileRead now = readFile(path, true);
    if (!folder || !now.usable() || now.bytes != moved ||
        sys::unlinkat(folder->folder.get(), folder->name.c_str(), 0) != 0) {
        noteDroppedError("earlier OpenAI settings removal");
    }
}

} // namespace

NativeOpenAIConnectionSettings::NativeOpenAIConnectionSettings(std::filesystem::path home,
                                                               std::filesystem::path projectRoot,
                                                               std::optional<std::filesystem::path> codexHome,
                                                               std::optional<std::filesystem::path> dataRoot,
                                                               std::optional<std::filesystem::path> earlierDataRoot)
    : home_(std::move(home)), projectRoot_(std::move(projectRoot)),
      codexHome_(codexHome ? std::move(*codexHome) : home_ / ".codex"), codexConfigURL_(codexHome_ / "config.toml"),
      dataRoot_(dataRoot ? std::move(*dataRoot) : defaultDataRoot(home_)),
      preferencesURL_(dataRoot_ / "openai-connection-settings.json") {
    if (earlierDataRoot && *earlierDataRoot != dataRoot_)
        earlierPreferencesURL_ = *earlierDataRoot / "openai-connection-settings.json";
}

std::filesystem::path NativeOpenAIConnectionSettings::defaultDataRoot(const std::filesystem::path& home) {
    return home / ".local" / "share" / "Tavrix";
}

std::string NativeOpenAIConnectionSettings::codexCommand() const { return "python3"; }

std::vector<std::string> NativeOpenAIConnectionSettings::codexArgs() const { return {adapterEntryPoint().string()}; }

std::filesystem::path NativeOpenAIConnectionSettings::adapterEntryPoint() const {
    return projectRoot_ / "mcp" / "tavrix_antigravity_adapter.py";
}

bool NativeOpenAIConnectionSettings::hasAdapterEntryPoint() const {
    return entryPointState(adapterEntryPoint()) == EntryPoint::present;
}

bool NativeOpenAIConnectionSettings::isStorableEndpoint(std::string_view endpoint) {
    if (endpoint.empty()) return true;
    if (endpoint.size() > maximumEndpointBytes) return false;
    const auto url = HttpURL::parse(endpoint);
    if (!url || url->host.empty() || url->user || url->password || url->query || url->fragment) return false;
    return unicode::asciiLowercased(url->scheme) == "https";
}

NativeOpenAIConnectionSnapshot NativeOpenAIConnectionSettings::load(WallTime now) const {
    NativeOpenAIConnectionSnapshot snapshot;
    snapshot.observedAt = now;

    const FileRead codex = readFile(codexConfigURL_, false);
    const std::string where = " (" + codexConfigURL_.string() + ")";
    // Registering needs the file the profile runs, which Tavrix does not ship: without it the detail
    // says only that, and where the file goes, and offers nothing.
    const bool entryPoint = hasAdapterEntryPoint();
    const std::string adapterNeeded = "등록하려면 어댑터 파일이 필요합니다: " + adapterEntryPoint().string();
    if (codex.absent()) {
        snapshot.codexStatus = NativeCodexMCPProfile::statusName(Profile::missing);
        snapshot.codexDetail = entryPoint ? codexDetail(Profile::missing, false) + where : adapterNeeded;
        snapshot.canPrepareCodex = entryPoint;
    } else if (!codex.usable() || !unicode::isValidUtf8(toString(codex.bytes))) {
        snapshot.codexStatus = "unreadable";
        snapshot.codexDetail =
            "Codex 설정을 읽지 못했습니다. 링크나 일반 파일이 아닌 경로, 64 MiB를 넘는 파일, UTF-8이 아닌 파일은 "
            "읽지 않습니다." +
            where;
        snapshot.issues.emplace_back("codex_config_unreadable");
    } else {
        const Profile status = NativeCodexMCPProfile::classify(toString(codex.bytes));
        snapshot.codexStatus = NativeCodexMCPProfile::statusName(status);
        snapshot.codexDetail =
            status == Profile::missing && !entryPoint ? adapterNeeded : codexDetail(status, true) + where;
        snapshot.codexConfigSHA256 = sha256Hex(codex.bytes);
        snapshot.canPrepareCodex = status == Profile::missing && entryPoint;
        snapshot.canDisableCodex = status == Profile::enabled;
        if (status == Profile::conflict) snapshot.issues.emplace_back("codex_config_conflict");
        if (status == Profile::unsupportedEditing) snapshot.issues.emplace_back("codex_config_unsupported");
    }

    const FileRead preferences = readPreferences(preferencesURL_, earlierPreferencesURL_).file;
    if (preferences.absent()) {
        snapshot.canSaveEndpoint = true;
    } else if (const auto endpoint = preferences.usable() ? endpointIn(preferences.bytes) : std::nullopt) {
        snapshot.endpoint = *endpoint;
        snapshot.preferencesSHA256 = sha256Hex(preferences.bytes);
        snapshot.canSaveEndpoint = true;
    } else {
        snapshot.issues.emplace_back("preferences_unusable");
    }

    snapshot.accountStatus = unobservedStatus;
    snapshot.chatGPTStatus = unobservedStatus;
    snapshot.sharedSkillsStatus = unobservedStatus;
    return snapshot;
}

void NativeOpenAIConnectionSettings::prepareCodex(const std::optional<std::string>& expectedSHA256) const {
    const std::lock_guard hold(codexConfigurationLock());
    switch (entryPointState(adapterEntryPoint())) {
    case EntryPoint::present:
        break;
    case EntryPoint::missing:
        entryPointMissing(adapterEntryPoint());
    case EntryPoint::unknown:
        openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::writeFailed);
    }
    if (!expectedSHA256) {
        const FileRead current = readFile(codexConfigURL_, false);
        if (current.failed()) openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::writeFailed);
        if (current.absent()) {
            createCodex(codexConfigURL_,
                        NativeCodexMCPProfile::appendingDisabledProfile("", codexCommand(), codexArgs()));
            return;
        }
    }
    const FileRead file = codexForEdit(codexConfigURL_, expectedSHA256);
    const std::string text = toString(file.bytes);
    if (NativeCodexMCPProfile::classify(text) != Profile::missing)
        openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::unusableFile);
    replaceCodex(codexConfigURL_, file,
                 NativeCodexMCPProfile::appendingDisabledProfile(text, codexCommand(), codexArgs()));
}

void NativeOpenAIConnectionSettings::disableCodex(const std::optional<std::string>& expectedSHA256) const {
    const std::lock_guard hold(codexConfigurationLock());
    const FileRead file = codexForEdit(codexConfigURL_, expectedSHA256);
    const auto edited = NativeCodexMCPProfile::disabling(toString(file.bytes));
    if (!edited) openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::unusableFile);
    replaceCodex(codexConfigURL_, file, *edited);
}

void NativeOpenAIConnectionSettings::saveEndpoint(std::string_view endpoint,
                                                  const std::optional<std::string>& expectedSHA256) const {
    if (!isStorableEndpoint(endpoint)) openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::invalidEndpoint);
    namespace Writer = NativePreservingJSONFile;
    const Writer::Updates updates{{std::string(endpointKey), std::string(endpoint)}};
    const PreferencesRead read = readPreferences(preferencesURL_, earlierPreferencesURL_);
    const FileRead& first = read.file;
    if (first.failed()) openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::writeFailed);
    if (!first.absent() && !(first.usable() && endpointIn(first.bytes)))
        openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::unusableFile);
    if (!sameDigest(first, expectedSHA256))
        openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::changedMeanwhile);
    const Bytes edited = Writer::merged(first.absent() ? toBytes("{}") : first.bytes, updates);
    try {
        if (read.earlier) {
            // The earlier file's bytes, with the change, become the data root's file.
            Writer::createNew(edited, preferencesURL_, Writer::Folders::dataRoot);
        } else if (first.absent()) {
            Writer::writeMergedOrCreate(updates, preferencesURL_, Writer::Folders::dataRoot);
        } else {
            Writer::detail::writeVerified(edited, first.bytes, preferencesURL_, {}, Writer::Folders::dataRoot);
        }
    } catch (const std::exception& error) {
        failedSave(preferencesURL_, read.earlier ? absentFile() : first, edited, true, error);
    }
    const FileRead back = readFile(preferencesURL_, true);
    if (!back.usable()) writtenUnconfirmed(preferencesURL_, !first.absent() && !read.earlier);
    const auto stored = endpointIn(back.bytes);
    if (!stored || *stored != endpoint)
        openAIConnectionSettingsRefuse(OpenAIConnectionSettingsFailure::readbackMismatch);
    if (read.earlier) removeEarlier(*earlierPreferencesURL_, first.bytes);
}

} // namespace tavrix
