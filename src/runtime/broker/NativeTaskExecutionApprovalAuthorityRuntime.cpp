/*
 * Keeps a ledger file of one-use approvals for running a task. prepare holds a scope in this
 * object's memory, confirm turns it into a grant with an expiry time, consume exchanges the grant
 * for a receipt, and recordStart marks that receipt once the process has started. Each ledger step
 * runs inside a Transaction, which takes a process-wide lock and then a file lock on the folder.
 * Under those locks the steps share one cached ledger, reused while the file's mark is unchanged.
 * Changes are made in the cache first and then written as a whole new file, so a failed write must
 * also empty the cache.
 */
#include "runtime/broker/NativeTaskExecutionApprovalAuthorityRuntime.hpp"

#include "runtime/files/FileIdentity.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/ProcessQuit.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/JSONDecoding.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <unordered_set>

namespace tavrix {

namespace {

using AuthorityError = NativeTaskExecutionApprovalAuthorityError;

// Serialises every ledger transaction of every authority in the process.
std::timed_mutex& inProcessLock() {
    // Created on first use, which the language makes thread-safe. It is a timed mutex because each
    // waiter has a deadline.
    static std::timed_mutex lock;
    return lock;
}

// The error already carries its sentence, so worded passes it on unchanged.
[[noreturn]] void failBusy() {
    fail(AuthorityError::busy, std::string(NativeTaskExecutionApprovalAuthorityRuntime::busyText));
}

// The process-wide lock, taken before `deadline`; busy otherwise (and at once once the process quits).
std::unique_lock<std::timed_mutex> takeInProcessLock(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::timed_mutex> held(inProcessLock(), std::defer_lock);
    // One attempt is made before looking at the clock or the quit flag, so a free lock is obtained
    // even when the deadline has already passed.
    if (!held.try_lock()) {
        // Waiting in slices of 10 ms lets a quit request end the wait soon after it is made, and
        // not only at the deadline.
        while (!ProcessQuit::requested() && std::chrono::steady_clock::now() < deadline) {
            if (held.try_lock_for(std::chrono::milliseconds(10))) return held;
        }
        failBusy();
    }
    return held;
}

// The writer and the removal of leftovers must agree on this name form; if they differed,
// abandoned temporaries would stay in the folder.
constexpr std::string_view kTemporaryPrefix = ".approval-";
constexpr std::string_view kTemporarySuffix = ".tmp";

// ".approval-<UUID>.tmp", the UUID in its upper-case canonical form: the only temporaries persist
// writes.
constexpr TemporaryPrefix approvalLedgerTemporaries{kTemporaryPrefix, kTemporarySuffix};

// The case of a call that failed: a full disk or an I/O error is a failed read or write of the
// ledger, never an unsafe folder; anything else is `unsafeStorage`. The errno stays with it.
const auto unsafeUnlessStorage = [](int error) {
    // No sentence is attached here; worded picks one later from the case and the errno.
    return Error<AuthorityError>(isStorageFailure(error) ? AuthorityError::durabilityFailure
                                                         : AuthorityError::unsafeStorage,
                                 std::string(), error);
};
// For steps where any failure counts as a failed read or write of the ledger, whatever the errno:
// reading its bytes, replacing the file and removing leftovers.
const auto failedWithCause = [](int error) {
    return Error<AuthorityError>(AuthorityError::durabilityFailure, std::string(), error);
};

// Shared by an oversized file and one that does not decode, hence a sentence that names both
// causes.
constexpr const char* damagedLedgerText =
    "실행 승인 기록 파일이 손상되었거나 너무 커서 읽지 못했습니다. 저장된 기록은 그대로이며, 파일을 고치거나 "
    "치울 때까지 승인을 읽거나 쓰지 않습니다.";
// Raised before the replacement begins, which is what makes its statement that the stored records
// are unchanged true.
constexpr const char* ledgerTooLargeText =
    "실행 승인 기록이 허용된 크기를 넘게 되어 쓰지 않았습니다. 저장된 기록은 그대로입니다.";

[[noreturn]] void failDamaged() { fail(AuthorityError::durabilityFailure, damagedLedgerText); }

// The sentence of a failure that carries none yet, by its case and the errno of the call that
// failed: a full disk is told as one.
std::string authoritySentence(AuthorityError error, int cause) {
    switch (error) {
    case AuthorityError::approvalRequired:
        return "이 실행 범위에 대한 승인이 없습니다. 실행 범위를 확인하고 승인하세요.";
    case AuthorityError::scopeMismatch:
        return "승인한 실행 범위와 지금 요청이 다릅니다. 다시 준비해 승인하세요.";
    case AuthorityError::grantAlreadyConsumed:
        return "이 승인은 이미 한 번 쓰였습니다. 같은 승인으로 다시 실행하지 않습니다.";
    case AuthorityError::expiredGrant:
        return "승인 시간이 지났습니다. 실행 범위를 다시 확인하고 승인하세요.";
    case AuthorityError::unsafeStorage:
        return "실행 승인 기록 폴더나 파일이 예상한 형태가 아닙니다(링크, 다른 소유자 또는 다른 종류의 파일). "
               "승인을 읽거나 쓰지 않았습니다.";
    case AuthorityError::durabilityFailure:
        // The errno matters only for this case: a full disk and an I/O error get their own
        // sentence, and other causes fall through to the general one.
        if (isFullDisk(cause))
            return "디스크가 가득 차서 실행 승인 기록을 쓰지 못했습니다. 저장된 기록은 그대로입니다.";
        if (cause == EIO)
            return "디스크 입출력 오류로 실행 승인 기록을 읽거나 쓰지 못했습니다. 저장된 기록은 그대로입니다.";
        return "실행 승인 기록을 읽거나 쓰지 못했습니다. 저장된 기록은 그대로입니다.";
    case AuthorityError::busy:
        return std::string(NativeTaskExecutionApprovalAuthorityRuntime::busyText);
    case AuthorityError::writtenUnconfirmed:
        return std::string(NativeTaskExecutionApprovalAuthorityRuntime::writtenUnconfirmedText);
    }
    return "실행 승인 기록을 읽거나 쓰지 못했습니다. 저장된 기록은 그대로입니다.";
}

// Runs `body`, giving a failure of the ledger that carries no sentence yet the one of its case.
template <class Body>
auto worded(Body&& body) -> decltype(body()) {
    // Only ledger errors are caught; exceptions of other types from the body pass through
    // untouched.
    try {
        return body();
    } catch (const Error<AuthorityError>& error) {
        if (!error.message().empty()) throw;
        const int cause = error.errorNumber() != 0 ? error.errorNumber() : errno;
        throw Error<AuthorityError>(error.code(), authoritySentence(error.code(), cause), cause);
    }
}

// Keeps the lifetime within 1 to 3600 seconds: 7200 becomes 3600, 0.5 becomes 1 and 300 stays. NaN
// fails both comparisons and so ends at 1.
double clampedLifetime(double seconds) {
    if (seconds > 3600) return 3600;
    if (seconds >= 1) return seconds;
    return 1; // zero, negative, NaN
}

} // namespace

nlohmann::json NativeTaskExecutionApprovalReceipt::toJSON() const {
    return nlohmann::json{
        {"schema", schema},         {"scopeDigest", scopeDigest},       {"taskID", taskID},
        {"consumedAt", consumedAt}, {"processStarted", processStarted}, {"providerCalled", providerCalled}};
}

// Every field is required. One that is missing or mistyped makes loadLedger treat the whole ledger
// as damaged.
NativeTaskExecutionApprovalReceipt NativeTaskExecutionApprovalReceipt::fromJSON(const nlohmann::json& json) {
    using namespace JSONDecoding;
    NativeTaskExecutionApprovalReceipt receipt;
    receipt.schema = requiredString(json, "schema");
    receipt.scopeDigest = requiredString(json, "scopeDigest");
    receipt.taskID = requiredString(json, "taskID");
    receipt.consumedAt = number(required(json, "consumedAt"), "consumedAt");
    receipt.processStarted = boolean(required(json, "processStarted"), "processStarted");
    receipt.providerCalled = boolean(required(json, "providerCalled"), "providerCalled");
    return receipt;
}

std::filesystem::path NativeTaskExecutionApprovalAuthorityRuntime::defaultRoot() {
    return NativeRuntimeDataRoot::tavrixRoot() / std::string(defaultFolderName);
}

// A null clock is replaced by the shared system clock, held through an aliasing pointer that owns
// nothing, so destroying this object does not delete that clock.
NativeTaskExecutionApprovalAuthorityRuntime::NativeTaskExecutionApprovalAuthorityRuntime(
    std::filesystem::path root, std::shared_ptr<const Clock> clock, double grantLifetime)
    : root_(std::move(root)), ledgerName_(ledgerFileName),
      clock_(clock ? std::move(clock)
                   : std::shared_ptr<const Clock>(std::shared_ptr<const Clock>{}, &SystemClock::shared())),
      grantLifetime_(clampedLifetime(grantLifetime)) {}

// Grant and receipt times come from the injected clock, while lock waits use steady_clock.
// Replacing the clock therefore shifts expiry but not waiting.
double NativeTaskExecutionApprovalAuthorityRuntime::nowSeconds() const {
    return secondsSinceReferenceDate(clock_->now());
}

// The frame of every ledger operation: the process-wide lock, the root opened (and
// created) without links, an flock on it, and the root path re-checked. Released in
// reverse order on every path.
class NativeTaskExecutionApprovalAuthorityRuntime::Transaction {
  public:
    // One deadline covers both locks: time spent waiting for the process-wide lock is taken off
    // the wait for the file lock.
    Transaction(const std::filesystem::path& root, Access access)
        : deadline_(std::chrono::steady_clock::now() + lockWait), guard_(takeInProcessLock(deadline_)) {
        directory_ = SecureDirectory::openRoot(root, true, 0700, unsafeUnlessStorage);
        // The folder is opened a second time because the lock takes ownership of its descriptor,
        // while directory_ stays available for the file operations.
        UniqueFd lockHandle(sys::openat(directory_.get(), ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
        if (!lockHandle) throw unsafeUnlessStorage(errno);
        // What is left of the wait after the process-wide lock; none once the process quits.
        const auto left = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                     deadline_ - std::chrono::steady_clock::now()));
        auto outcome = FileLock::WaitOutcome::failed;
        // The mutex orders threads of this process; this lock orders separate processes. Readers
        // in different processes can hold it together, a writer holds it alone.
        lock_ = FileLock::lockWithin(std::move(lockHandle), left,
                                     access == Access::exclusive ? FileLock::Mode::exclusive : FileLock::Mode::shared,
                                     std::chrono::milliseconds(10), &outcome, LockFile::untilQuitPacing());
        if (!lock_ && outcome == FileLock::WaitOutcome::timedOut) failBusy();
        if (!lock_) throw unsafeUnlessStorage(errno);
        // Checked after the lock is held, because the folder at this path may have been replaced
        // during the wait. The lock would then guard a folder that other users of the path no
        // longer open.
        if (!SecureDirectory::matchesRoot(root, directory_.get())) throw unsafeUnlessStorage(errno);
        // Every writer holds the exclusive lock while its temporary exists: any now is a leftover.
        if (access == Access::exclusive &&
            !NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(directory_.get(), approvalLedgerTemporaries)) {
            // A failed clean-up ends the transaction before the ledger has been changed.
            throw failedWithCause(errno);
        }
    }
    [[nodiscard]] int directory() const { return directory_.get(); }

  private:
    // The member order matters. The deadline is initialised first because taking guard_ reads it,
    // and destruction runs backwards, so the process-wide lock is released last.
    std::chrono::steady_clock::time_point deadline_;
    std::unique_lock<std::timed_mutex> guard_;
    UniqueFd directory_;
    std::optional<FileLock> lock_; // destroyed first: unlock, then the folder closes
};

// Reads the file in full and either returns all of it or throws; the caller must hold the
// transaction's locks. A missing file gives an empty ledger.
NativeTaskExecutionApprovalAuthorityRuntime::Ledger
NativeTaskExecutionApprovalAuthorityRuntime::loadLedger(int directory) {
    UniqueFd file;
    try {
        file = SecureDirectory::openExistingRegularLeaf(std::string(ledgerFileName), directory, unsafeUnlessStorage);
    } catch (const Error<SecureDirectoryError>&) {
        return Ledger{}; // missingLeaf: nothing granted yet
    }
    // A ledger reached through a second hard link, or owned by someone else, is not this
    // store's own file: nothing in it is trusted.
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), unsafeUnlessStorage);
    // The limit is the same one persist applies before writing, so a ledger written here fits when
    // it is read back.
    const Bytes bytes = SecureDirectory::readBounded(
        file.get(), maximumLedgerBytes, Error<AuthorityError>(AuthorityError::durabilityFailure, damagedLedgerText),
        failedWithCause);
    file.reset();
    try {
        const auto json = nlohmann::json::parse(bytes.begin(), bytes.end());
        const auto& object = JSONDecoding::object(json);
        const auto& grants = JSONDecoding::required(object, "grants");
        const auto& receipts = JSONDecoding::required(object, "receipts");
        // A range-for over a JSON object would walk its values without complaint, so the array
        // type has to be tested explicitly.
        if (!grants.is_array() || !receipts.is_array()) failDamaged();
        Ledger ledger;
        for (const auto& item : grants) {
            JSONDecoding::object(item);
            Grant grant;
            grant.confirmedAt = JSONDecoding::number(JSONDecoding::required(item, "confirmedAt"), "confirmedAt");
            grant.expiresAt = JSONDecoding::number(JSONDecoding::required(item, "expiresAt"), "expiresAt");
            grant.scope =
                NativeTaskExecutionApprovalScope::fromJSON(JSONDecoding::object(JSONDecoding::required(item, "scope")));
            ledger.grants.push_back(std::move(grant));
        }
        for (const auto& item : receipts) {
            ledger.receipts.push_back(NativeTaskExecutionApprovalReceipt::fromJSON(JSONDecoding::object(item)));
        }
        return ledger;
    } catch (const nlohmann::json::exception&) {
        // One bad entry refuses the whole ledger. Skipping it could lose a receipt, and with it
        // the knowledge that a scope was already used.
        failDamaged();
    } catch (const Error<JSONDecodingError>&) {
        failDamaged();
    }
}

// The ledger the process last read or wrote under the locks: the file it stands for, the
// ledger, each receipt's compact text (a receipt never changes) and the consumed scope digests.
// Trusted only while the file's mark is unchanged; emptied by a step that fails after changing
// it, so the next step reads the file again.
struct NativeTaskExecutionApprovalAuthorityRuntime::Memory {
    // Empty means that the contents match no known file and must be read again.
    std::optional<FileIdentity> mark;
    Ledger ledger;
    std::vector<std::string> receiptTexts;
    // Each text is counted with one extra byte for its comma; the total serves to reserve space in
    // encoded.
    std::size_t receiptBytes = 0;
    std::unordered_set<std::string> consumed;

    void forget() { *this = Memory{}; }
    // Keeps the receipt list, the texts, the byte count and the digest set in step, so receipts
    // should be added through here. The move comes last because the lines before it still read the
    // receipt.
    void addReceipt(NativeTaskExecutionApprovalReceipt receipt) {
        std::string text = PlatformJSON::compactSorted(receipt.toJSON());
        receiptBytes += text.size() + 1;
        receiptTexts.push_back(std::move(text));
        consumed.insert(receipt.scopeDigest);
        ledger.receipts.push_back(std::move(receipt));
    }
    [[nodiscard]] bool wasConsumed(const std::string& digest) const { return consumed.contains(digest); }
    // The receipt at `index` records that its process started and the provider was called.
    void markStarted(std::size_t index) {
        auto& receipt = ledger.receipts.at(index);
        receipt.processStarted = receipt.providerCalled = true;
        std::string text = PlatformJSON::compactSorted(receipt.toJSON());
        // The old text is part of the sum, so subtracting first cannot go below zero. Turning both
        // flags from false to true shortens the text by two bytes, so a total of 300 becomes 298.
        receiptBytes = receiptBytes - receiptTexts.at(index).size() + text.size();
        receiptTexts.at(index) = std::move(text);
    }
    // The ledger's file form, the receipts joined from their kept texts.
    [[nodiscard]] std::string encoded() const {
        nlohmann::json grants = nlohmann::json::array();
        for (const auto& grant : ledger.grants) {
            grants.push_back(
                {{"confirmedAt", grant.confirmedAt}, {"expiresAt", grant.expiresAt}, {"scope", grant.scope.toJSON()}});
        }
        // Built by hand so that kept receipt texts need no new encoding. The keys stay in sorted
        // order, and an empty ledger gives {"grants":[],"receipts":[]}.
        std::string out = "{\"grants\":" + PlatformJSON::compactSorted(grants) + ",\"receipts\":[";
        // The 2 is for the closing bracket and brace.
        out.reserve(out.size() + receiptBytes + 2);
        for (std::size_t i = 0; i < receiptTexts.size(); ++i) {
            if (i != 0) out += ',';
            out += receiptTexts[i];
        }
        out += "]}";
        return out;
    }
};

// Returns the shared cache after making sure that it matches the file on disk. The reference may
// be used only while the caller's Transaction is alive, since the locks are what protect it.
NativeTaskExecutionApprovalAuthorityRuntime::Memory&
NativeTaskExecutionApprovalAuthorityRuntime::currentLedger(int directory) {
    // One cache serves every authority object in the process, so the comparison of marks below
    // decides whether its contents belong to the ledger in this folder.
    static Memory memory; // under inProcessLock()
    std::optional<FileIdentity> found;
    {
        UniqueFd file;
        try {
            file =
                SecureDirectory::openExistingRegularLeaf(std::string(ledgerFileName), directory, unsafeUnlessStorage);
        } catch (const Error<SecureDirectoryError>&) {
            memory.forget(); // missingLeaf: nothing granted yet
            return memory;
        }
        found = FileIdentity::ofDescriptor(file.get());
        if (!found) throw unsafeUnlessStorage(errno);
    }
    // With the same mark the file is neither read nor parsed again.
    if (memory.mark && *memory.mark == *found) return memory;
    // Emptied before the read, so that a failing load leaves an empty cache and not the old
    // contents.
    memory.forget();
    Ledger read = loadLedger(directory);
    // Going through addReceipt rebuilds the texts, the byte count and the set of consumed digests
    // along with the list.
    for (auto& receipt : read.receipts)
        memory.addReceipt(std::move(receipt));
    memory.ledger.grants = std::move(read.grants);
    // This mark was taken before the read. If the file changes between the two, the next step sees
    // a different mark and loads again.
    memory.mark = found;
    return memory;
}

void NativeTaskExecutionApprovalAuthorityRuntime::persist(Memory& memory, int directory) {
    memory.mark.reset(); // until the new file is in place and marked
    std::string bytes;
    try {
        // An encoding failure is reported before the file on disk has been touched.
        bytes = memory.encoded();
    } catch (const Error<PlatformJSONError>&) {
        fail(AuthorityError::durabilityFailure);
    }
    // A ledger its own reader would refuse is never written; the old one stays readable.
    if (bytes.size() > maximumLedgerBytes) fail(AuthorityError::durabilityFailure, ledgerTooLargeText);
    // If this throws, the mark stays empty, including when the new file is in place but
    // unconfirmed, so the next step goes back to the disk.
    SecureDirectory::atomicReplace(
        asBytes(bytes), std::string(ledgerFileName), approvalLedgerTemporaries, directory, unsafeUnlessStorage,
        failedWithCause,
        Error<AuthorityError>(AuthorityError::writtenUnconfirmed,
                              std::string(NativeTaskExecutionApprovalAuthorityRuntime::writtenUnconfirmedText)));
    // The result may be empty; callers then do not set their kept flag, and the ledger is read
    // again next time.
    memory.mark = FileIdentity::ofName(directory, std::string(ledgerFileName).c_str());
}

// Nothing reaches the disk here. The scope waits in this object's memory, so another authority
// object cannot confirm it. Preparing the same digest again replaces the earlier entry.
NativeTaskExecutionApprovalScope
NativeTaskExecutionApprovalAuthorityRuntime::prepare(const NativeTaskExecutionRequest& request) {
    auto scope = NativeTaskExecutionApprovalScope::bind(request);
    pending_.insert_or_assign(scope.scopeDigest, scope);
    return scope;
}

void NativeTaskExecutionApprovalAuthorityRuntime::cancelPreparation(const NativeTaskExecutionApprovalScope& scope) {
    const auto found = pending_.find(scope.scopeDigest);
    // The whole scope is compared, not just its digest; a scope that is unknown or differs is
    // ignored.
    if (found != pending_.end() && found->second == scope) pending_.erase(found);
}

void NativeTaskExecutionApprovalAuthorityRuntime::confirm(const NativeTaskExecutionApprovalScope& scope) {
    worded([&] {
        const auto& digest = scope.scopeDigest;
        const auto found = pending_.find(digest);
        // Tested before any lock is taken: a scope that was not prepared on this object, or was
        // cancelled or already confirmed, is refused without opening the ledger.
        if (found == pending_.end() || !(found->second == scope)) fail(AuthorityError::scopeMismatch);
        {
            Transaction transaction(root_, Access::exclusive);
            Memory& memory = currentLedger(transaction.directory());
            // A receipt blocks its digest for good, so a used scope cannot be granted a second
            // time.
            if (memory.wasConsumed(digest)) fail(AuthorityError::grantAlreadyConsumed);
            // Set up before the first change to the cache. kept becomes true only after persist
            // has left a mark, so a failure in between cannot leave a grant in memory that the
            // file lacks.
            ForgetUnlessKept keep(memory);
            const double now = nowSeconds();
            // Drops expired grants and any earlier one for this digest, so confirming again renews
            // the time and leaves a single grant per digest.
            std::erase_if(memory.ledger.grants, [&](const Grant& grant) {
                return grant.expiresAt <= now || grant.scope.scopeDigest == digest;
            });
            // With a lifetime of 300 and now at 1000, the grant expires at 1300 and already counts
            // as expired at exactly 1300.
            memory.ledger.grants.push_back(Grant{scope, now, now + grantLifetime_});
            try {
                persist(memory, transaction.directory());
            } catch (const Error<AuthorityError>& error) {
                // The grant is in the ledger, only not confirmed on disk: it is no longer pending.
                if (error.code() == AuthorityError::writtenUnconfirmed) pending_.erase(digest);
                throw;
            }
            keep.kept = memory.mark.has_value();
        }
        pending_.erase(digest);
    });
}

// Looks at the ledger and not at pending scopes. The answer holds for the moment of the call, so
// consume makes its own checks again under the exclusive lock.
bool NativeTaskExecutionApprovalAuthorityRuntime::isConfirmed(const NativeTaskExecutionRequest& request) const {
    return worded([&] {
        const auto scope = NativeTaskExecutionApprovalScope::bind(request);
        Transaction transaction(root_, Access::shared);
        const Ledger& ledger = currentLedger(transaction.directory()).ledger;
        const double now = nowSeconds();
        return std::any_of(ledger.grants.begin(), ledger.grants.end(),
                           [&](const Grant& grant) { return grant.scope == scope && grant.expiresAt > now; });
    });
}

NativeTaskExecutionApprovalScope
NativeTaskExecutionApprovalAuthorityRuntime::consume(const NativeTaskExecutionRequest& request) {
    return worded([&] {
        // The scope is derived from the request itself, so the comparison below is between what is
        // about to run and what was approved.
        auto scope = NativeTaskExecutionApprovalScope::bind(request);
        const auto& digest = scope.scopeDigest;
        Transaction transaction(root_, Access::exclusive);
        Memory& memory = currentLedger(transaction.directory());
        auto& grants = memory.ledger.grants;
        const auto grant = std::find_if(grants.begin(), grants.end(),
                                        [&](const Grant& candidate) { return candidate.scope.scopeDigest == digest; });
        // A successful consume removes its grant, so a second call with the same request normally
        // stops here with approvalRequired.
        if (grant == grants.end()) fail(AuthorityError::approvalRequired);
        // A grant with the same digest but different scope fields is reported as a mismatch, not
        // as a missing approval.
        if (!(grant->scope == scope)) fail(AuthorityError::scopeMismatch);
        const double now = nowSeconds();
        if (grant->expiresAt <= now) fail(AuthorityError::expiredGrant);
        // Covers a ledger that holds both a grant and a receipt for the same digest.
        if (memory.wasConsumed(digest)) fail(AuthorityError::grantAlreadyConsumed);
        ForgetUnlessKept keep(memory);
        // Both flags start as false: the receipt records that the approval was used, and
        // recordStart adds later that the process ran.
        memory.addReceipt(NativeTaskExecutionApprovalReceipt{
            std::string(NativeTaskExecutionApprovalReceipt::schemaValue), digest, scope.taskID, now, false, false});
        // The new receipt and the removed grant go out in the same file replacement, so the two
        // changes are not written separately.
        std::erase_if(grants, [&](const Grant& candidate) { return candidate.scope.scopeDigest == digest; });
        persist(memory, transaction.directory());
        keep.kept = memory.mark.has_value();
        // The scope is handed back only after persist has returned; if writing throws, the caller
        // receives no scope to run with.
        return scope;
    });
}

void NativeTaskExecutionApprovalAuthorityRuntime::recordStart(const std::string& scopeDigest) {
    worded([&] {
        Transaction transaction(root_, Access::exclusive);
        Memory& memory = currentLedger(transaction.directory());
        const auto& receipts = memory.ledger.receipts;
        // Searches from the newest receipt. With three entries the index takes 2, 1 and 0; with
        // none the comparison fails at once and the loop is skipped.
        for (std::size_t index = receipts.size(); index-- > 0;) {
            if (receipts[index].scopeDigest != scopeDigest) continue;
            // A repeated call for a start that is already recorded succeeds without writing the
            // file again.
            if (receipts[index].processStarted && receipts[index].providerCalled) return;
            ForgetUnlessKept keep(memory);
            memory.markStarted(index);
            persist(memory, transaction.directory());
            keep.kept = memory.mark.has_value();
            return;
        }
        // No receipt has this digest, so consume must have succeeded before a start can be
        // recorded.
        fail(AuthorityError::approvalRequired);
    });
}

std::vector<NativeTaskExecutionApprovalReceipt> NativeTaskExecutionApprovalAuthorityRuntime::receipts() const {
    return worded([&] {
        Transaction transaction(root_, Access::shared);
        // The lambda returns by value, so the list is copied while the locks are still held and
        // the caller gets no reference into the shared cache.
        return currentLedger(transaction.directory()).ledger.receipts;
    });
}

} // namespace tavrix
