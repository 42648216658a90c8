#include "runtime/sdk/NativeSDKRuntimeInstaller.hpp"

#include "runtime/files/LineFileAppend.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/sdk/NativeSDKRuntimeLedger.hpp"
#include "runtime/sdk/NativeSDKRuntimeReceiptIndex.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace tavrix {

namespace {

namespace fs = std::filesystem;
using SDKInstallerE = NativeSDKRuntimeInstallerError;
using NativeSDKPacket::EntryKind;
using NativeSDKPacket::requireEntry;

constexpr std::string_view kPointerLabel = "SDK runtime current pointer";
constexpr std::string_view kReceiptsLabel = "SDK runtime install receipts";
constexpr std::string_view kReceiptsFolderLabel = "SDK runtime receipts directory";
constexpr std::string_view kStagePrefix = ".staging-";

std::string errorText(const std::exception& error) { return error.what(); }

// The unsafe error for a file of the store's that is not its own alone, unless the status call
// behind it failed for the storage (then a failed read).
auto notSoleOwned(std::string_view label) {
    return SecureDirectory::UnsafeUnlessStorage{sdkRuntimeError(SDKInstallerE::invalidFilesystemEntry, label),
                                                NativeSDKRuntimeLedger::unread()};
}

// Creates each missing folder of `path` with mode 0700, then checks the leaf.
void ensureDirectory(const fs::path& path, std::string_view label) {
    if (!NativeSDKPacket::entryExists(path)) {
        fs::path built;
        for (const fs::path& component : path) {
            built /= component;
            if (NativeSDKPacket::entryExists(built)) continue;
            if (sys::mkdirat(AT_FDCWD, built.c_str(), 0700) != 0 && errno != EEXIST) {
                throw NativeSDKRuntimeLedger::unwritten(errno);
            }
        }
    }
    requireEntry(path, EntryKind::directory, label);
}

// A failed step of the stage at `path`: the installer's stagingFailed, naming the path from the
// data root (a full disk told as one).
[[noreturn]] void failStaging(int error, const fs::path& path, const fs::path& dataRoot) {
    const std::string where = path.lexically_relative(dataRoot).string();
    throw NativeSDKRuntimeError(SDKInstallerE::stagingFailed,
                                std::string(isFullDisk(error) ? "디스크가 가득 차서 " : "") + "SDK 런타임 묶음을 " +
                                    where + "에 쓰지 못했습니다. 설치된 런타임은 그대로입니다.",
                                error);
}

// A read of the packet shipped with the application that failed while it was staged.
[[noreturn]] void failStagingSource() {
    throw NativeSDKRuntimeError(SDKInstallerE::stagingFailed,
                                "앱에 포함된 SDK 런타임 묶음을 읽지 못했습니다. 설치된 런타임은 그대로입니다.");
}

// Splits the ledger at line feeds, skipping empty pieces; every piece must be a receipt.
std::vector<NativeSDKRuntimeReceipt> decodeLedger(const std::string& text) {
    std::vector<NativeSDKRuntimeReceipt> receipts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) {
            auto receipt = decodeSDKRuntimeReceipt(std::string_view(text).substr(start, end - start));
            if (!receipt) failSDKRuntime(SDKInstallerE::invalidReceipt);
            receipts.push_back(std::move(*receipt));
        }
        start = end + 1;
    }
    return receipts;
}

// The pointer or the ledger: a regular file of the user's with one link (a second link or
// another owner is invalidFilesystemEntry(label)), refused from its status with `tooLarge`
// above `maximumBytes` before anything is read.
std::string readStoreFile(const fs::path& path, std::string_view label, std::size_t maximumBytes,
                          SDKInstallerE tooLarge) {
    requireEntry(path, EntryKind::regularFile, label);
    UniqueFd file(sys::openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ELOOP) failSDKRuntime(SDKInstallerE::symlinkRejected, label);
        throw NativeSDKRuntimeLedger::unread();
    }
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), notSoleOwned(label));
    return toString(SecureDirectory::readBounded(file.get(), maximumBytes, NativeSDKRuntimeError(tooLarge),
                                                 NativeSDKRuntimeLedger::unread()));
}

std::optional<NativeSDKRuntimePointer> readPointer(const fs::path& pointerPath) {
    if (!NativeSDKPacket::entryExists(pointerPath)) return std::nullopt;
    auto pointer = decodeSDKRuntimePointer(readStoreFile(
        pointerPath, kPointerLabel, NativeSDKRuntimeInstaller::maximumPointerBytes, SDKInstallerE::invalidPointer));
    if (!pointer || pointer->schema != NativeSDKRuntimeSchema::pointer) failSDKRuntime(SDKInstallerE::invalidPointer);
    return pointer;
}

// The ledger's text; its folder is checked first so that a linked folder is never read through.
std::string readLedger(const fs::path& ledger) {
    requireEntry(ledger.parent_path(), EntryKind::directory, kReceiptsFolderLabel);
    return readStoreFile(ledger, kReceiptsLabel, NativeSDKRuntimeInstaller::maximumLedgerBytes,
                         SDKInstallerE::invalidReceipt);
}

// The ledger as the process's receipt index knows it, brought up to the file (every line checked
// to decode, only what was added since the last transaction read), and the file's size; none when
// there is no ledger yet. The file passes the checks of readLedger first.
struct IndexedLedger {
    NativeSDKRuntimeReceiptIndex* index = nullptr;
    std::uint64_t size = 0;
};
IndexedLedger indexedLedger(const fs::path& ledger) {
    NativeSDKRuntimeReceiptIndex& index = NativeSDKRuntimeReceiptIndex::forLedger(ledger);
    requireEntry(ledger.parent_path(), EntryKind::directory, kReceiptsFolderLabel);
    if (!NativeSDKPacket::entryExists(ledger)) {
        index.forget();
        return {};
    }
    requireEntry(ledger, EntryKind::regularFile, kReceiptsLabel);
    UniqueFd file(sys::openat(AT_FDCWD, ledger.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ELOOP) failSDKRuntime(SDKInstallerE::symlinkRejected, kReceiptsLabel);
        throw NativeSDKRuntimeLedger::unread();
    }
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), notSoleOwned(kReceiptsLabel));
    struct stat status {};
    if (sys::fstat(file.get(), &status) != 0) throw NativeSDKRuntimeLedger::unread();
    if (static_cast<std::uint64_t>(status.st_size) > NativeSDKRuntimeInstaller::maximumLedgerBytes) {
        failSDKRuntime(SDKInstallerE::invalidReceipt);
    }
    index.update(file.get(), status);
    return {&index, static_cast<std::uint64_t>(status.st_size)};
}

// Cuts the ledger back to its first `size` bytes (a truncation, flushed); the index reads it
// whole again next time.
void cutLedgerBack(const fs::path& ledger, std::uint64_t size) {
    NativeSDKRuntimeReceiptIndex::forLedger(ledger).forget();
    UniqueFd file(sys::openat(AT_FDCWD, ledger.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) {
        if (errno == ELOOP) failSDKRuntime(SDKInstallerE::symlinkRejected, kReceiptsLabel);
        throw NativeSDKRuntimeLedger::unwritten(errno);
    }
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), notSoleOwned(kReceiptsLabel));
    if (sys::ftruncate(file.get(), static_cast<off_t>(size)) != 0 || sys::fsync(file.get()) != 0) {
        throw NativeSDKRuntimeLedger::unwritten(errno);
    }
}

// Writes a regular file of the stage that nothing else can have opened: created exclusively,
// filled, flushed, then made read-only. A failed step is stagingFailed.
void copyFile(const fs::path& source, const fs::path& target, const fs::path& dataRoot) {
    std::string bytes;
    try {
        bytes = NativeSDKPacket::readFile(source);
    } catch (const std::system_error&) {
        failStagingSource();
    }
    UniqueFd out(sys::openat(AT_FDCWD, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) failStaging(errno, target, dataRoot);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = sys::write(out.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) failStaging(n < 0 ? errno : EIO, target, dataRoot);
        written += static_cast<std::size_t>(n);
    }
    if (sys::fsync(out.get()) != 0) failStaging(errno, target, dataRoot);
    if (sys::fchmod(out.get(), 0444) != 0) failStaging(errno, target, dataRoot);
}

// Flushes the folder; a failure is given to `failed` with its errno (which throws).
void flushDirectory(const fs::path& folder, const std::function<void(int error)>& failed) {
    UniqueFd fd(sys::openat(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) failed(errno);
    if (sys::fsync(fd.get()) != 0 && errno != EINVAL && errno != EOPNOTSUPP) failed(errno);
}
void flushDirectory(const fs::path& folder) {
    flushDirectory(folder, [](int error) { throw NativeSDKRuntimeLedger::unwritten(error); });
}

// Makes a folder of the stage, 0700 whatever the umask (the installed version keeps it).
void makeStageFolder(const fs::path& folder, const fs::path& dataRoot) {
    if (sys::mkdirat(AT_FDCWD, folder.c_str(), 0700) != 0) failStaging(errno, folder, dataRoot);
    const UniqueFd made(sys::openat(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made.valid() || sys::fchmod(made.get(), 0700) != 0) failStaging(errno, folder, dataRoot);
}

void copyVerifiedPacket(const fs::path& source, const fs::path& stage, const fs::path& dataRoot) {
    makeStageFolder(stage, dataRoot);
    std::vector<std::string> files{std::string(NativeSDKPacket::manifestName)};
    files.insert(files.end(), NativeSDKPacket::registryPaths.begin(), NativeSDKPacket::registryPaths.end());
    for (const std::string& relative : files) {
        const fs::path from = source / relative;
        try {
            requireEntry(from, EntryKind::regularFile, "SDK packet source");
        } catch (const std::system_error&) {
            failStagingSource();
        }
        const fs::path to = stage / relative;
        if (!NativeSDKPacket::entryExists(to.parent_path())) makeStageFolder(to.parent_path(), dataRoot);
        copyFile(from, to, dataRoot);
    }
    const auto failedFlush = [&dataRoot](const fs::path& folder) {
        return [&dataRoot, folder](int error) { failStaging(error, folder, dataRoot); };
    };
    flushDirectory(stage / "sdk", failedFlush(stage / "sdk"));
    flushDirectory(stage, failedFlush(stage));
    try {
        (void)NativeSDKPacket::verify(stage);
    } catch (const std::system_error& error) {
        failStaging(error.code().value(), stage, dataRoot);
    }
}

void removeOwnedStage(const fs::path& stage) noexcept {
    if (!stage.filename().string().starts_with(kStagePrefix)) return;
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(stage, ignored))) return;
    fs::remove_all(stage, ignored);
}

// Removes what only an unfinished transaction leaves under versions/: every stage (only a
// transaction holding the ledger locks makes one, so one found under them belongs to a process
// that ended), and every version folder that neither the pointer nor any receipt names (moved
// into place by a transaction that never recorded it). Runs under the ledger locks; its own
// failures are ignored. While the ledger does not decode no receipt can be told apart, and only
// the stages go.
void removeUnrecordedEntries(const fs::path& versions, const fs::path& ledger,
                             const std::optional<NativeSDKRuntimePointer>& current) noexcept {
    try {
        std::set<std::string> named;
        const auto name = [&named](const NativeSDKRuntimeDescriptor& descriptor,
                                   const std::optional<NativeSDKRuntimeDescriptor>& previous) {
            named.insert(descriptor.collectionSHA256);
            if (previous) named.insert(previous->collectionSHA256);
        };
        if (current) name(current->active, current->previous);
        bool receiptsKnown = true;
        const NativeSDKRuntimeReceiptIndex* receipts = nullptr;
        try {
            receipts = indexedLedger(ledger).index;
        } catch (const std::exception&) {
            receiptsKnown = false;
        }
        std::vector<fs::path> leftovers;
        std::error_code error;
        for (fs::directory_iterator entry(versions, error), end; !error && entry != end; entry.increment(error)) {
            const std::string entryName = entry->path().filename().string();
            if (entryName.starts_with(kStagePrefix)) {
                leftovers.push_back(entry->path());
            } else if (receiptsKnown && NativeSDKPacket::isSHA256(entryName) && !named.contains(entryName) &&
                       !(receipts && receipts->namesVersion(entryName)) &&
                       entry->symlink_status(error).type() == fs::file_type::directory) {
                leftovers.push_back(entry->path());
            }
        }
        for (const fs::path& leftover : leftovers)
            fs::remove_all(leftover, error);
        if (!leftovers.empty()) flushDirectory(versions);
    } catch (const std::exception&) {
        // Sweeping leftovers is best effort; the next install sweeps again.
        noteDroppedError("SDK leftover sweep");
    }
}

// Removes the temporaries of the pointer's and the ledger's atomic writes (".<name>.<UUID>.tmp"
// beside each) that a killed transaction left: only a transaction holding the ledger locks makes
// one. Best effort; one that stays is never read.
void removeLeftoverTemporaries(const fs::path& pointer, const fs::path& ledger) noexcept {
    for (const fs::path* target : {&pointer, &ledger}) {
        const UniqueFd folder(
            sys::openat(AT_FDCWD, target->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid()) continue;
        const std::string prefix = "." + target->filename().string() + ".";
        (void)NativeLeftoverTemporaries::removeLeftovers(folder.get(), [&prefix](std::string_view name) {
            return NativeLeftoverTemporaries::isUppercaseUuidName(name, prefix, ".tmp");
        });
    }
}

NativeSDKRuntimeInstallResult outcome(std::string status, std::optional<std::string> digest, bool active,
                                      std::string message, bool rollbackAvailable,
                                      NativeSDKRuntimeActiveState recovery) {
    NativeSDKRuntimeInstallResult result;
    result.status = std::move(status);
    result.collectionSHA256 = std::move(digest);
    result.active = active;
    result.message = std::move(message);
    result.rollbackAvailable = rollbackAvailable;
    result.recoveryState = std::string(recoveryStateText(recovery));
    return result;
}

} // namespace

NativeSDKRuntimeInstaller::NativeSDKRuntimeInstaller(std::optional<fs::path> packetRoot,
                                                     std::optional<fs::path> dataRoot, Options options)
    : packetRoot_(std::move(packetRoot)),
      dataRoot_(dataRoot ? std::move(*dataRoot) : NativeRuntimeDataRoot::userTavrixRoot()),
      options_(std::move(options)) {}

std::string NativeSDKRuntimeInstaller::now() const {
    const Clock& clock = options_.clock ? *options_.clock : SystemClock::shared();
    return iso8601::format(clock.now());
}

NativeSDKPacket::Packet NativeSDKRuntimeInstaller::verifiedPacket() const {
    if (packetRoot_) return NativeSDKPacket::verify(*packetRoot_);
    const auto shipped = NativeSDKPacket::shippedPacketRoot();
    if (!shipped) failSDKRuntime(SDKInstallerE::packetMissing);
    return NativeSDKPacket::verify(*shipped);
}

NativeSDKRuntimeInstaller::Paths NativeSDKRuntimeInstaller::layout() const {
    const fs::path runtime = dataRoot_ / "sdk-runtime";
    return Paths{dataRoot_, runtime, runtime / "versions", runtime / "current.json",
                 runtime / "receipts" / "install-events.jsonl"};
}

NativeSDKRuntimeInstaller::Paths NativeSDKRuntimeInstaller::writablePaths() const {
    const Paths paths = layout();
    ensureDirectory(paths.data, "Tavrix data root");
    ensureDirectory(paths.runtime, "SDK runtime root");
    ensureDirectory(paths.versions, "SDK runtime versions directory");
    ensureDirectory(paths.receipts.parent_path(), "SDK runtime receipts directory");
    return paths;
}

NativeSDKRuntimeInstaller::Paths NativeSDKRuntimeInstaller::readOnlyPaths() const {
    const Paths paths = layout();
    const std::pair<const fs::path*, std::string_view> checks[] = {
        {&paths.data, "Tavrix data root"},
        {&paths.runtime, "SDK runtime root"},
        {&paths.versions, "SDK runtime versions directory"},
    };
    for (const auto& [path, label] : checks) {
        if (!NativeSDKPacket::entryExists(*path)) failSDKRuntime(SDKInstallerE::notInstalledRoot);
        requireEntry(*path, EntryKind::directory, label);
    }
    return paths;
}

namespace {

NativeSDKPacket::Packet validateDescriptor(const NativeSDKRuntimeDescriptor& descriptor, const fs::path& runtime) {
    if (descriptor.versionRelpath != "versions/" + descriptor.collectionSHA256)
        failSDKRuntime(SDKInstallerE::invalidPointer);
    auto packet = NativeSDKPacket::verify(runtime / descriptor.versionRelpath);
    if (packet.descriptor.collectionSHA256 != descriptor.collectionSHA256)
        failSDKRuntime(SDKInstallerE::collectionDigestMismatch);
    return packet;
}

void validateReceipt(const NativeSDKRuntimePointer& pointer, const fs::path& ledger) {
    const auto receipts = decodeLedger(readLedger(ledger));
    const NativeSDKRuntimeReceipt* match = nullptr;
    for (const auto& receipt : receipts) {
        if (receipt.transactionID != pointer.transactionID) continue;
        if (match) failSDKRuntime(SDKInstallerE::invalidReceipt);
        match = &receipt;
    }
    if (!match || !NativeSDKRuntimeEvent::isKnown(match->event) || match->authorization != pointer.authorization ||
        match->active != pointer.active || match->previous != pointer.previous) {
        failSDKRuntime(SDKInstallerE::invalidReceipt);
    }
}

// Appends `receipt` to the ledger, which held `before` bytes (none: no ledger yet): the first line
// is published whole (a new ledger never exists empty), every later one added at the end with one
// O_APPEND write and a flush (LineFileAppend: a ledger changed by hand that lacks its last line
// feed gets one first; a failed write is cut back), refused as the reader would past
// maximumLedgerBytes. The receipt index takes the line as written.
void appendReceipt(const NativeSDKRuntimeReceipt& receipt, const std::optional<std::uint64_t>& before,
                   const fs::path& ledger) {
    const std::string line = encodeJSON(receipt) + "\n";
    NativeSDKRuntimeReceiptIndex& index = NativeSDKRuntimeReceiptIndex::forLedger(ledger);
    if (!before) {
        if (line.size() > NativeSDKRuntimeInstaller::maximumLedgerBytes) failSDKRuntime(SDKInstallerE::invalidReceipt);
        index.forget();
        NativeSDKRuntimeLedger::atomicWrite(line, ledger, 0600);
        return;
    }
    const UniqueFd folder(
        sys::openat(AT_FDCWD, ledger.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) throw NativeSDKRuntimeLedger::unwritten(errno);
    try {
        const auto appended = LineFileAppend::append(folder.get(), ledger.filename().string(), line,
                                                     NativeSDKRuntimeInstaller::maximumLedgerBytes);
        index.appended(appended, line, receipt);
    } catch (const Error<LineFileAppendError>& error) {
        index.forget();
        if (error.code() == LineFileAppendError::tooLarge) failSDKRuntime(SDKInstallerE::invalidReceipt);
        if (error.code() == LineFileAppendError::writeFailed)
            throw NativeSDKRuntimeLedger::unwritten(error.errorNumber());
        failSDKRuntime(SDKInstallerE::invalidFilesystemEntry, kReceiptsLabel);
    }
}

// A transaction killed between its receipt and its pointer leaves a last receipt that names an
// activation that never happened. Under the ledger locks, before anything else, such a receipt
// is taken back (the ledger is cut back to its bytes before that line; a ledger of that one line
// goes): the last receipt is the pointer's own transaction again, and the version only that
// receipt named is then unrecorded. Taken back only when the pointer's receipt is an earlier line
// (or, with no pointer, the ledger holds that one receipt alone); any other disagreement is left
// for the receipt check to report. Reads only what the receipt index has not seen.
void takeBackUnfinishedReceipt(const fs::path& ledger, const std::optional<NativeSDKRuntimePointer>& current) {
    const NativeSDKRuntimeReceiptIndex* index = indexedLedger(ledger).index;
    if (!index || !index->last()) return;
    const NativeSDKRuntimeReceiptIndex::Last& last = *index->last();
    if (current) {
        if (last.receipt.transactionID == current->transactionID) return;
        if (!index->holdsTransaction(current->transactionID)) return;
    } else if (index->count() != 1) {
        return;
    }
    if (last.offset == 0) {
        NativeSDKRuntimeReceiptIndex::forLedger(ledger).forget();
        if (sys::unlinkat(AT_FDCWD, ledger.c_str(), 0) != 0) throw NativeSDKRuntimeLedger::unwritten(errno);
        flushDirectory(ledger.parent_path());
        return;
    }
    cutLedgerBack(ledger, last.offset);
}

// Takes back the receipt of a transaction that failed: the ledger is cut back to the `before`
// bytes it held (or goes, when there was none) if it holds more, as after an append whose write
// landed but whose pointer did not. Never throws: a ledger that cannot be read or restored keeps
// the receipt, which the receipt check ignores (it proves only the pointer's own transaction) and
// the next transaction takes back.
void takeBackReceipt(const std::optional<std::uint64_t>& before, const fs::path& ledger) noexcept {
    try {
        NativeSDKRuntimeReceiptIndex::forLedger(ledger).forget();
        struct stat status {};
        if (sys::fstatat(AT_FDCWD, ledger.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (!before) {
            if (sys::unlinkat(AT_FDCWD, ledger.c_str(), 0) == 0) flushDirectory(ledger.parent_path());
            return;
        }
        if (static_cast<std::uint64_t>(status.st_size) > *before) cutLedgerBack(ledger, *before);
    } catch (const std::exception&) {
        // Taking the receipt back is best effort on a path that already fails.
        noteDroppedError("SDK receipt take-back");
    }
}

// What every transaction does first under the ledger locks, and the start-up check as well: takes
// back a receipt a killed transaction appended without writing its pointer, then removes the
// temporaries, stages and unrecorded versions an ended process left.
void finishInterruptedTransaction(const fs::path& versions, const fs::path& pointer, const fs::path& ledger,
                                  const std::optional<NativeSDKRuntimePointer>& current) {
    takeBackUnfinishedReceipt(ledger, current);
    removeLeftoverTemporaries(pointer, ledger);
    removeUnrecordedEntries(versions, ledger, current);
}

void writePointer(const NativeSDKRuntimePointer& pointer, const fs::path& path) {
    if (NativeSDKPacket::entryExists(path)) requireEntry(path, EntryKind::regularFile, kPointerLabel);
    NativeSDKRuntimeLedger::atomicWrite(encodeJSON(pointer), path, 0600);
}

// Appends the receipt of a transaction, then writes its pointer: a receipt before every pointer
// change. When either write fails the old pointer stays active and the transaction is undone: the
// ledger gets its bytes before the receipt again (it never records an activation the pointer
// does not show) and `createdVersion`, the folder the transaction moved into place, goes. A
// pointer that did land before its failure (its folder flush failed) keeps both. The write's
// error is what the caller sees; when the pointer cannot be read back the receipt and the folder
// stay (the next transaction keeps a version a receipt names).
void recordTransaction(const NativeSDKRuntimeReceipt& receipt, const fs::path& ledger,
                       const NativeSDKRuntimePointer& pointer, const fs::path& path, const fs::path* createdVersion) {
    const auto removeCreated = [createdVersion] {
        if (createdVersion) {
            std::error_code ignored;
            fs::remove_all(*createdVersion, ignored);
        }
    };
    // The ledger's length before the receipt; every line is checked to decode first.
    std::optional<std::uint64_t> before;
    try {
        const IndexedLedger indexed = indexedLedger(ledger);
        if (indexed.index) before = indexed.size;
    } catch (...) {
        removeCreated();
        throw;
    }
    try {
        appendReceipt(receipt, before, ledger);
        writePointer(pointer, path);
    } catch (...) {
        bool undo = false;
        try {
            const auto shown = readPointer(path);
            undo = !shown || shown->transactionID != pointer.transactionID;
        } catch (const std::exception&) {
            // An unreadable pointer is not ours: nothing is undone.
            noteDroppedError("SDK pointer read-back");
        }
        if (undo) {
            takeBackReceipt(before, ledger);
            removeCreated();
            // A first receipt published but not confirmed is taken back with the rest: nothing was
            // activated, and the write failed.
            try {
                throw;
            } catch (const NativeSDKRuntimeError& error) {
                if (error.code() == SDKInstallerE::writtenUnconfirmed) {
                    throw NativeSDKRuntimeLedger::unwritten(error.errorNumber());
                }
                throw;
            }
        }
        throw;
    }
}

// The installer's own error for what a step of an activation threw: its own errors as they are;
// a failed call of the system, or of a file helper, a failed read or write (a full disk told as
// one), never the platform's error naming a path outside the data root.
[[noreturn]] void rethrowAsInstallerError() {
    try {
        throw;
    } catch (const NativeSDKRuntimeError&) {
        throw;
    } catch (const std::system_error& error) {
        if (isFullDisk(error.code().value())) throw NativeSDKRuntimeLedger::unwritten(error.code().value());
        throw NativeSDKRuntimeLedger::unread();
    } catch (const TypedError& error) {
        if (isFullDisk(error.errorNumber())) throw NativeSDKRuntimeLedger::unwritten(error.errorNumber());
        throw NativeSDKRuntimeLedger::unread();
    }
}

} // namespace

NativeSDKRuntimeInstaller::ActiveResolution NativeSDKRuntimeInstaller::resolveActivePacket() const noexcept {
    ActiveResolution resolution;
    try {
        const Paths paths = layout();
        if (!NativeSDKPacket::entryExists(paths.data) || !NativeSDKPacket::entryExists(paths.runtime)) {
            return resolution;
        }
        (void)readOnlyPaths();
        const auto pointer = readPointer(paths.pointer);
        if (!pointer) return resolution;
        (void)validateDescriptor(pointer->active, paths.runtime);
        validateReceipt(*pointer, paths.receipts);
        bool rollbackAvailable = false;
        if (pointer->previous) {
            try {
                (void)validateDescriptor(*pointer->previous, paths.runtime);
                rollbackAvailable = true;
            } catch (const std::exception&) {
                rollbackAvailable = false;
            }
        }
        resolution.state = NativeSDKRuntimeActiveState::activated;
        resolution.descriptor = pointer->active;
        resolution.rollbackAvailable = rollbackAvailable;
    } catch (const std::exception& error) {
        resolution = ActiveResolution{};
        resolution.state = NativeSDKRuntimeActiveState::invalid;
        resolution.error = errorText(error);
    }
    return resolution;
}

NativeSDKRuntimeInstallResult NativeSDKRuntimeInstaller::status() const noexcept {
    std::optional<NativeSDKPacket::Packet> packet;
    std::optional<std::string> packetError;
    try {
        packet = verifiedPacket();
    } catch (const std::exception& error) {
        packetError = errorText(error);
    }
    const ActiveResolution resolution = resolveActivePacket();
    NativeSDKRuntimeInstallResult result;
    switch (resolution.state) {
    case NativeSDKRuntimeActiveState::notInstalled:
        result = outcome("not_installed", std::nullopt, false, "SDK runtime requires explicit onboarding installation.",
                         false, resolution.state);
        break;
    case NativeSDKRuntimeActiveState::activated:
        result = outcome("activated", resolution.descriptor->collectionSHA256, true, "SDK runtime is active.",
                         resolution.rollbackAvailable, resolution.state);
        break;
    case NativeSDKRuntimeActiveState::invalid:
        result = outcome("failed_active_state_uncertain", std::nullopt, false,
                         "The installed SDK runtime is invalid; no fallback authority was selected.", false,
                         resolution.state);
        break;
    }
    if (!result.collectionSHA256 && packet) result.collectionSHA256 = packet->descriptor.collectionSHA256;
    result.error = packetError ? packetError : resolution.error;
    return result;
}

NativeSDKRuntimeInstallResult NativeSDKRuntimeInstaller::preview() const {
    const auto packet = verifiedPacket();
    const ActiveResolution resolution = resolveActivePacket();
    auto result = outcome("preview_ready", packet.descriptor.collectionSHA256,
                          resolution.state == NativeSDKRuntimeActiveState::activated,
                          "Review the embedded SDK packet, then explicitly confirm installation.",
                          resolution.rollbackAvailable, resolution.state);
    result.requiresExplicitUserConfirmation = true;
    return result;
}

NativeSDKRuntimeInstallResult NativeSDKRuntimeInstaller::install(std::string_view expectedCollectionSHA256,
                                                                 bool explicitUserConfirmed) {
    if (!explicitUserConfirmed) failSDKRuntime(SDKInstallerE::confirmationRequired);
    return activate(expectedCollectionSHA256, NativeSDKRuntimeAuthorization::explicitOnboarding);
}

NativeSDKRuntimeInstallResult NativeSDKRuntimeInstaller::rollback(bool explicitUserConfirmed) {
    if (!explicitUserConfirmed) failSDKRuntime(SDKInstallerE::confirmationRequired);
    const Paths paths = writablePaths();
    NativeSDKRuntimeInstallResult result;
    NativeSDKRuntimeLedger::withExclusiveLedgerLocks(paths.pointer, paths.receipts, options_.lockPacing,
                                                     [&] { result = rollbackTransaction(paths); });
    return result;
}

NativeSDKRuntimeInstallResult NativeSDKRuntimeInstaller::activate(std::string_view expectedCollectionSHA256,
                                                                  std::string_view authorization) {
    try {
        return activateTransaction(expectedCollectionSHA256, authorization);
    } catch (...) {
        rethrowAsInstallerError();
    }
}

NativeSDKRuntimeInstallResult NativeSDKRuntimeInstaller::activateTransaction(std::string_view expectedCollectionSHA256,
                                                                             std::string_view authorization) {
    const auto packet = verifiedPacket();
    const NativeSDKRuntimeDescriptor& descriptor = packet.descriptor;
    if (descriptor.collectionSHA256 != expectedCollectionSHA256) failSDKRuntime(SDKInstallerE::digestMismatch);
    const Paths paths = writablePaths();
    NativeSDKRuntimeInstallResult result;
    NativeSDKRuntimeLedger::withExclusiveLedgerLocks(paths.pointer, paths.receipts, options_.lockPacing, [&] {
        const auto current = readPointer(paths.pointer);
        finishInterruptedTransaction(paths.versions, paths.pointer, paths.receipts, current);
        if (current && current->active.collectionSHA256 == descriptor.collectionSHA256) {
            result = outcome("activated", descriptor.collectionSHA256, true, "SDK runtime is already active.",
                             current->previous.has_value(), NativeSDKRuntimeActiveState::activated);
            return;
        }
        const fs::path version = paths.versions / descriptor.collectionSHA256;
        bool created = false;
        if (!NativeSDKPacket::entryExists(version)) {
            const fs::path stage =
                paths.versions / (".staging-" + descriptor.collectionSHA256 + "-" + Uuid::random().lowercaseString());
            try {
                copyVerifiedPacket(packet.root, stage, paths.data);
                if (NativeSDKPacket::verify(stage).descriptor.collectionSHA256 != descriptor.collectionSHA256) {
                    failSDKRuntime(SDKInstallerE::stageVerificationFailed);
                }
                if (sys::renameat2(AT_FDCWD, stage.c_str(), AT_FDCWD, version.c_str(), RENAME_NOREPLACE) != 0) {
                    failStaging(errno, version, paths.data);
                }
            } catch (...) {
                removeOwnedStage(stage);
                throw;
            }
            created = true;
        } else if (NativeSDKPacket::verify(version).descriptor.collectionSHA256 != descriptor.collectionSHA256) {
            failSDKRuntime(SDKInstallerE::stageVerificationFailed);
        }

        const std::string transaction = Uuid::random().lowercaseString();
        std::optional<NativeSDKRuntimeDescriptor> previous;
        if (current) previous = current->active;
        const std::string event(NativeSDKRuntimeEvent::forAuthorization(authorization));
        const NativeSDKRuntimeReceipt receipt{std::string(NativeSDKRuntimeSchema::receipt),
                                              now(),
                                              transaction,
                                              event,
                                              std::string(authorization),
                                              descriptor,
                                              previous};
        const NativeSDKRuntimePointer pointer{std::string(NativeSDKRuntimeSchema::pointer),
                                              now(),
                                              transaction,
                                              std::string(authorization),
                                              descriptor,
                                              previous};
        // A version this transaction moved into place goes again when its receipt could not be
        // appended or its pointer not written (the receipt is then taken back): nothing would
        // ever name it.
        try {
            if (created) flushDirectory(paths.versions);
        } catch (...) {
            std::error_code ignored;
            fs::remove_all(version, ignored);
            throw;
        }
        recordTransaction(receipt, paths.receipts, pointer, paths.pointer, created ? &version : nullptr);
        result = outcome("activated", descriptor.collectionSHA256, true, "SDK runtime was activated locally.",
                         current.has_value(), NativeSDKRuntimeActiveState::activated);
        result.transactionID = transaction;
        result.receiptEvent = event;
    });
    return result;
}

NativeSDKRuntimeInstallResult NativeSDKRuntimeInstaller::rollbackTransaction(const Paths& paths) {
    const auto current = readPointer(paths.pointer);
    finishInterruptedTransaction(paths.versions, paths.pointer, paths.receipts, current);
    if (!current) failSDKRuntime(SDKInstallerE::pointerMissing);
    if (!current->previous) failSDKRuntime(SDKInstallerE::noRollbackVersion);
    (void)validateDescriptor(*current->previous, paths.runtime);
    const std::string transaction = Uuid::random().lowercaseString();
    const std::string authorization(NativeSDKRuntimeAuthorization::explicitUserRollback);
    const std::string event(NativeSDKRuntimeEvent::rollback);
    const NativeSDKRuntimeReceipt receipt{std::string(NativeSDKRuntimeSchema::receipt),
                                          now(),
                                          transaction,
                                          event,
                                          authorization,
                                          *current->previous,
                                          current->active};
    const NativeSDKRuntimePointer pointer{std::string(NativeSDKRuntimeSchema::pointer),
                                          now(),
                                          transaction,
                                          authorization,
                                          *current->previous,
                                          current->active};
    recordTransaction(receipt, paths.receipts, pointer, paths.pointer, nullptr);
    auto result = outcome("rollback_activated", current->previous->collectionSHA256, true,
                          "SDK runtime was rolled back to the prior verified version.", true,
                          NativeSDKRuntimeActiveState::activated);
    result.transactionID = transaction;
    result.receiptEvent = event;
    return result;
}

void NativeSDKRuntimeInstaller::finishInterruptedTransactionAtStartup() {
    const Paths paths = layout();
    // A store that is not there yet is not made here.
    for (const fs::path& folder : {paths.data, paths.runtime, paths.versions, paths.receipts.parent_path()}) {
        if (!NativeSDKPacket::entryExists(folder)) return;
    }
    (void)readOnlyPaths();
    requireEntry(paths.receipts.parent_path(), EntryKind::directory, kReceiptsFolderLabel);
    NativeSDKRuntimeLedger::withExclusiveLedgerLocks(paths.pointer, paths.receipts, options_.lockPacing, [&] {
        finishInterruptedTransaction(paths.versions, paths.pointer, paths.receipts, readPointer(paths.pointer));
    });
}

NativeSDKRuntimeInstallResult NativeSDKRuntimeInstaller::autoUpdateExistingInstall() noexcept {
    // First, under the locks, what a killed transaction left is finished, so that the receipts and
    // the pointer agree from here on. What stops that (a busy lock, a store that does not read) is
    // reported by the steps below, which meet it again; a busy lock is not waited for twice.
    std::optional<std::string> busy;
    try {
        finishInterruptedTransactionAtStartup();
    } catch (const NativeSDKRuntimeError& error) {
        if (error.code() == SDKInstallerE::ledgerLockTimeout) busy = errorText(error);
    } catch (const std::exception&) {
        noteDroppedError("SDK start-up recovery");
    }
    const ActiveResolution before = resolveActivePacket();
    if (before.state == NativeSDKRuntimeActiveState::notInstalled) {
        auto result = outcome("not_installed", std::nullopt, false,
                              "No SDK runtime is installed; automatic update did not create one.", false, before.state);
        result.autoUpdate = "no_action";
        return result;
    }
    if (before.state == NativeSDKRuntimeActiveState::invalid || !before.descriptor) {
        auto result = outcome("failed_active_state_uncertain", std::nullopt, false,
                              "The existing SDK runtime is invalid; automatic update stopped without selecting "
                              "fallback authority.",
                              false, NativeSDKRuntimeActiveState::invalid);
        result.autoUpdate = "fail_closed";
        result.error = before.error;
        return result;
    }
    const std::string activeDigest = before.descriptor->collectionSHA256;
    std::string failure;
    std::optional<std::string> unconfirmed; // the digest an update put in place, not confirmed
    try {
        const auto packet = verifiedPacket();
        if (packet.descriptor.collectionSHA256 == activeDigest) {
            auto result = outcome("activated", activeDigest, true, "SDK runtime already matches this Tavrix release.",
                                  before.rollbackAvailable, NativeSDKRuntimeActiveState::activated);
            result.autoUpdate = "no_action";
            return result;
        }
        if (busy) throw NativeSDKRuntimeError(SDKInstallerE::ledgerLockTimeout, *busy);
        try {
            auto result =
                activate(packet.descriptor.collectionSHA256, NativeSDKRuntimeAuthorization::sameTrustSignedAppUpdate);
            result.autoUpdate = "activated";
            return result;
        } catch (const NativeSDKRuntimeError& error) {
            if (error.code() == SDKInstallerE::writtenUnconfirmed) unconfirmed = packet.descriptor.collectionSHA256;
            throw;
        }
    } catch (const std::exception& error) {
        failure = errorText(error);
    } catch (...) {
        failure = "unknown error";
    }
    const ActiveResolution after = resolveActivePacket();
    // The update's pointer is in place, only not confirmed on disk: the new version is active.
    if (unconfirmed && after.state == NativeSDKRuntimeActiveState::activated && after.descriptor &&
        after.descriptor->collectionSHA256 == *unconfirmed) {
        auto result = outcome("activated", *unconfirmed, true, "SDK runtime was activated locally.",
                              after.rollbackAvailable, NativeSDKRuntimeActiveState::activated);
        result.autoUpdate = "activated";
        result.error = failure;
        return result;
    }
    if (after.state == NativeSDKRuntimeActiveState::activated && after.descriptor &&
        after.descriptor->collectionSHA256 == activeDigest) {
        auto result = outcome("failed_preserved_previous", activeDigest, true,
                              "The prior SDK runtime remains active because the bundled update transaction failed.",
                              after.rollbackAvailable, NativeSDKRuntimeActiveState::activated);
        result.autoUpdate = "preserved";
        result.error = failure;
        return result;
    }
    auto result = outcome("failed_active_state_uncertain", std::nullopt, false,
                          "The SDK update failed and the active runtime state could not be confirmed.", false,
                          NativeSDKRuntimeActiveState::invalid);
    result.autoUpdate = "fail_closed";
    result.error = failure;
    return result;
}

NativeSDKRuntimeLogicalResponse NativeSDKRuntimeInstaller::request(const NativeSDKRuntimeLogicalRequest& request) {
    if (request.schema != NativeSDKRuntimeSchema::logical) failSDKRuntime(SDKInstallerE::invalidLogicalRequest);
    const bool expected = request.expectedCollectionSHA256.has_value();
    const bool confirmed = request.explicitUserConfirmed.has_value();
    const bool startup = request.startupInternal.has_value();
    switch (request.operation) {
    case NativeSDKRuntimeOperation::status:
        if (expected || confirmed || startup) break;
        return logicalStatus();
    case NativeSDKRuntimeOperation::preview:
        if (expected || confirmed || startup) break;
        return logicalPreview();
    case NativeSDKRuntimeOperation::install:
        if (!expected || !confirmed || startup) break;
        return logicalInstall(*request.expectedCollectionSHA256, *request.explicitUserConfirmed);
    case NativeSDKRuntimeOperation::rollback:
        if (expected || !confirmed || startup) break;
        return logicalRollback(*request.explicitUserConfirmed);
    case NativeSDKRuntimeOperation::autoUpdate:
        if (expected || confirmed || !startup || !*request.startupInternal) break;
        return logicalAutoUpdateExistingInstall();
    }
    failSDKRuntime(SDKInstallerE::invalidLogicalRequest);
}

NativeSDKRuntimeLogicalResponse NativeSDKRuntimeInstaller::logicalStatus() const noexcept {
    return logicalResponse(NativeSDKRuntimeOperation::status, status());
}

NativeSDKRuntimeLogicalResponse NativeSDKRuntimeInstaller::logicalPreview() const {
    return logicalResponse(NativeSDKRuntimeOperation::preview, preview());
}

NativeSDKRuntimeLogicalResponse NativeSDKRuntimeInstaller::logicalInstall(std::string_view expectedCollectionSHA256,
                                                                          bool explicitUserConfirmed) {
    if (!explicitUserConfirmed) failSDKRuntime(SDKInstallerE::confirmationRequired);
    return logicalResponse(NativeSDKRuntimeOperation::install,
                           activate(expectedCollectionSHA256, NativeSDKRuntimeAuthorization::explicitOnboarding));
}

NativeSDKRuntimeLogicalResponse NativeSDKRuntimeInstaller::logicalRollback(bool explicitUserConfirmed) {
    return logicalResponse(NativeSDKRuntimeOperation::rollback, rollback(explicitUserConfirmed));
}

NativeSDKRuntimeLogicalResponse NativeSDKRuntimeInstaller::logicalAutoUpdateExistingInstall() noexcept {
    return logicalResponse(NativeSDKRuntimeOperation::autoUpdate, autoUpdateExistingInstall());
}

} // namespace tavrix
