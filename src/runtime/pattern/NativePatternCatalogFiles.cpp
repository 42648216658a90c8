#include "runtime/pattern/NativePatternCatalogFiles.hpp"

#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/pattern/NativePatternCatalogRuntime.hpp"

#include <cerrno>
#include <system_error>

namespace tavrix::PatternCatalogFiles {

namespace {

using Runtime = NativePatternCatalogRuntime;

// Both files nest four levels (store, entries, entry, cue list); unknown members may add a few.
constexpr std::size_t kFileDepth = 32;

std::system_error platformError(int error) { return std::system_error(error, std::generic_category()); }

// The error of a refused folder or file `name`: unsafeFile for a link, a folder where a file
// belongs, a file that is not a folder where a folder belongs, a pipe or other special file, a
// second hard link or another owner (the errno the foundation gives each); the platform's error
// for everything else (a failed call).
auto unsafeOr(std::string name) {
    return [name = std::move(name)](int error) -> std::system_error {
        if (error == ELOOP || error == EISDIR || error == ENOTDIR || error == ENXIO || error == EPERM) {
            throw NativePatternCatalogFailure(NativePatternCatalogError::unsafeFile, name);
        }
        return platformError(error);
    };
}

std::string folderName(const std::filesystem::path& root) { return root.filename().string(); }

bool folderMissing(const std::filesystem::path& root) {
    std::error_code error;
    return std::filesystem::symlink_status(root, error).type() == std::filesystem::file_type::not_found;
}

// The file's JSON, or nothing when there is no such file.
std::optional<nlohmann::json> readFile(int folder, std::string_view name) {
    UniqueFd file;
    try {
        file = SecureDirectory::openExistingRegularLeaf(std::string(name), folder, unsafeOr(std::string(name)));
    } catch (const Error<SecureDirectoryError>&) {
        return std::nullopt;
    }
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), unsafeOr(std::string(name)));
    const Bytes bytes = SecureDirectory::readBounded(
        file.get(), Runtime::maximumFileBytes,
        NativePatternCatalogFailure(NativePatternCatalogError::fileTooLarge, std::string(name)),
        SecureDirectory::PlatformError{});
    nlohmann::json value =
        OutsideJSON::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), kFileDepth);
    if (value.is_discarded()) JSONDecoding::corrupted(name, "not JSON");
    return value;
}

// The temporaries of file `name`: "." + name + "-" + UUID + ".tmp".
std::string temporaryPrefix(std::string_view name) { return "." + std::string(name) + "-"; }

void writeFile(int folder, std::string_view name, const nlohmann::json& value) {
    const std::string bytes = PlatformJSON::prettySorted(value);
    // Text that is not UTF-8 would make a file no reader decodes again: it is not written.
    if (!unicode::isValidUtf8(bytes)) throw platformError(EILSEQ);
    // Nor is a file its reader would refuse.
    if (bytes.size() > Runtime::maximumFileBytes) {
        throw NativePatternCatalogFailure(NativePatternCatalogError::fileTooLarge, std::string(name));
    }
    // Every writer holds the folder's lock: a temporary of either file under it is a killed one's.
    (void)NativeLeftoverTemporaries::removeLeftovers(folder, [](std::string_view each) {
        return TemporaryPrefix{temporaryPrefix(Runtime::templateStoreFileName)}.matches(each) ||
               TemporaryPrefix{temporaryPrefix(Runtime::lifecycleFileName)}.matches(each);
    });
    AtomicFileWriter writer(folder, TemporaryPrefix{temporaryPrefix(name)}, std::string(name));
    writer.write(asBytes(bytes));
    writer.commit();
}

FileLock lockFolder(int folder) {
    UniqueFd descriptor(sys::dup(folder));
    if (!descriptor.valid()) throw platformError(errno);
    std::optional<FileLock> lock = FileLock::lock(std::move(descriptor));
    if (!lock) throw platformError(errno != 0 ? errno : ENOLCK);
    return std::move(*lock);
}

bool isSpaceOrTab(char32_t scalar) { return scalar == U'\t' || unicode::generalCategory(scalar) == "Zs"; }

} // namespace

std::mutex& processLock() {
    static std::mutex lock;
    return lock;
}

LockedFolder LockedFolder::create(const std::filesystem::path& root) {
    UniqueFd folder = SecureDirectory::openRoot(root, true, 0700, unsafeOr(folderName(root)));
    FileLock lock = lockFolder(folder.get());
    return LockedFolder(std::move(folder), std::move(lock));
}

std::optional<LockedFolder> LockedFolder::openExisting(const std::filesystem::path& root) {
    if (folderMissing(root)) return std::nullopt;
    UniqueFd folder = SecureDirectory::openRoot(root, false, 0700, unsafeOr(folderName(root)));
    FileLock lock = lockFolder(folder.get());
    return LockedFolder(std::move(folder), std::move(lock));
}

std::optional<UniqueFd> openForReading(const std::filesystem::path& root) {
    if (folderMissing(root)) return std::nullopt;
    return SecureDirectory::openRoot(root, false, 0700, unsafeOr(folderName(root)));
}

std::optional<NativePatternTemplateStore> readTemplates(int folder) {
    if (const std::optional<nlohmann::json> value = readFile(folder, Runtime::templateStoreFileName)) {
        return NativePatternTemplateStore::decode(*value);
    }
    return std::nullopt;
}

NativePatternTemplateStore loadTemplates(int folder) {
    if (std::optional<NativePatternTemplateStore> stored = readTemplates(folder)) return std::move(*stored);
    NativePatternTemplateStore store;
    store.entries = Runtime::seedTemplates();
    writeTemplateStore(folder, store);
    return store;
}

void writeTemplateStore(int folder, const NativePatternTemplateStore& store) {
    writeFile(folder, Runtime::templateStoreFileName, store.encode());
}

NativePatternLifecycleState loadLifecycle(int folder) {
    if (const std::optional<nlohmann::json> value = readFile(folder, Runtime::lifecycleFileName)) {
        return NativePatternLifecycleState::decode(*value);
    }
    return {};
}

void writeLifecycleState(int folder, const NativePatternLifecycleState& state) {
    writeFile(folder, Runtime::lifecycleFileName, state.encode());
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    // Only an edge that is not ASCII can still be a space separator.
    if (text.empty() ||
        (static_cast<unsigned char>(text.front()) < 0x80 && static_cast<unsigned char>(text.back()) < 0x80)) {
        return std::string(text);
    }
    const std::optional<std::u32string> scalars = unicode::decode(text);
    if (!scalars) return std::string(text);
    std::size_t begin = 0;
    std::size_t end = scalars->size();
    while (begin < end && isSpaceOrTab((*scalars)[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab((*scalars)[end - 1]))
        --end;
    return unicode::encode(std::u32string_view(*scalars).substr(begin, end - begin));
}

} // namespace tavrix::PatternCatalogFiles
