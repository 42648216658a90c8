#pragma once
// The approval authority: turns a person's approval of one execution scope into a
// short-lived grant that the broker spends exactly once.
//
//   prepare(request)   binds the scope and keeps it pending, in this instance's memory only
//   confirm(scope)     writes a grant {scope, confirmedAt, expiresAt} to the ledger, then
//                      forgets the pending entry (kept when the write fails)
//   isConfirmed(req)   true while an equal scope has a grant with expiresAt > now
//   consume(req)       replaces the grant by a consumption receipt and returns the scope
//   recordStart(d)     marks the receipt of the consumed scope d: its process started and the
//                      provider was handed the request (called by the broker once it spawned it)
//
// Ledger: <root>/approval-ledger.json (root is <data root>/task-execution-approvals by
// default), mode 0600 in a 0700 folder, one compact JSON object with sorted keys and "/"
// unescaped holding exactly {"grants":[{"confirmedAt","expiresAt","scope"}...],
// "receipts":[{"consumedAt","processStarted","providerCalled","schema","scopeDigest","taskID"}...]}.
// Times are seconds since 2001-01-01T00:00:00Z. A missing file is an empty ledger (nothing
// is created by reading; the root folder is). A damaged file fails every operation with
// durabilityFailure until it is repaired or removed; it is never reset. The file is read
// only when it is a regular file with one link owned by the user (else unsafeStorage) and
// at most 32 MiB (about 100,000 receipts; else durabilityFailure, checked before anything
// is read); a ledger that would grow past that bound is not written (durabilityFailure).
//
// Locking: one process-wide mutex, then flock on the root folder (exclusive for confirm
// and consume, shared for reads). Another holder keeps them for one step at most: both are
// waited for, together for at most `lockWait` (the flock polled every 10 ms) and no longer once
// the process quits; still held then, the call fails with busy (busyText), nothing read or written.
// Writes go through an exclusive ".approval-<UUID>.tmp", flushed and renamed over the
// ledger, so readers see the old ledger or the new one. A failing step leaves the file as
// it was, but for a failure once the new ledger is renamed into place (its folder's flush): that
// is writtenUnconfirmed (writtenUnconfirmedText), the grant written or spent though not confirmed
// on disk, and callers take it as landed. Every failure carries the Korean sentence a person
// reads (what()): a full disk or quota, wherever it met the ledger (its folder made, its file
// written), is told as one and is durabilityFailure, as an I/O error is; unsafeStorage is only a
// link, another owner or a wrong kind of file. Such a temporary left by a killed writer (a regular file of the user's,
// exactly that name pattern) is removed by the next confirm or consume once it holds the exclusive lock; one that
// cannot be removed fails that call with durabilityFailure. Cost: the ledger is one document, so every confirm, consume
// and recordStart rewrites it whole and it keeps every receipt. The process keeps the ledger it last read or wrote,
// each receipt's encoded text and an index of the consumed scope digests, keyed by the file's device, inode, size,
// modification and change time: a step on that very file neither reads nor decodes it, looks the scope up in the index
// and joins the kept texts, about a plain durable rewrite of the same bytes. A file changed by anyone else is read and
// decoded whole once (bench/ApprovalLedgerBench.cpp). The pending table has no lock: callers serialise prepare,
// cancelPreparation and confirm on one instance.

#include "runtime/broker/NativeTaskExecutionApprovalScope.hpp"
#include "runtime/broker/NativeTaskExecutionRequest.hpp"
#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/Error.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeTaskExecutionApprovalAuthorityError, approvalRequired, scopeMismatch, grantAlreadyConsumed,
                   expiredGrant, unsafeStorage, durabilityFailure, busy, writtenUnconfirmed)

// That a grant was spent. It is written with processStarted and providerCalled false, before the
// process exists; both turn true once the broker has started the provider's process with the
// request (recordStart). A receipt left false is a grant spent on a run that never started (or
// whose start could not be recorded: the broker logs that).
struct NativeTaskExecutionApprovalReceipt {
    static constexpr std::string_view schemaValue = "tavrix.task_execution_approval_receipt.v1";

    std::string schema;
    std::string scopeDigest;
    std::string taskID;
    double consumedAt = 0; // seconds since 2001-01-01T00:00:00Z, exactly as stored
    bool processStarted = false;
    bool providerCalled = false;

    bool operator==(const NativeTaskExecutionApprovalReceipt&) const = default;
    [[nodiscard]] nlohmann::json toJSON() const;
    // The schema text is not compared; unknown members are ignored.
    [[nodiscard]] static NativeTaskExecutionApprovalReceipt fromJSON(const nlohmann::json& json);
};

class NativeTaskExecutionApprovalAuthorityRuntime {
  public:
    static constexpr std::string_view ledgerFileName = "approval-ledger.json";
    static constexpr std::string_view defaultFolderName = "task-execution-approvals";
    static constexpr double defaultGrantLifetime = 300;
    static constexpr std::size_t maximumLedgerBytes = 32 * 1024 * 1024;
    static constexpr std::chrono::milliseconds lockWait{2'000};
    // The text of busy.
    static constexpr std::string_view busyText =
        "다른 프로세스가 실행 승인 기록을 쓰고 있어 이번 승인은 읽거나 쓰지 않았습니다. 잠시 후 다시 시도하세요.";

    // The text of writtenUnconfirmed.
    static constexpr std::string_view writtenUnconfirmedText =
        "실행 승인 기록을 썼지만 디스크에 기록됐는지 확인하지 못했습니다.";

    using PendingTable = std::map<std::string, NativeTaskExecutionApprovalScope>;

    // <data root>/task-execution-approvals.
    [[nodiscard]] static std::filesystem::path defaultRoot();

    // No file access. The lifetime is clamped to 1...3,600 s (zero, negatives and NaN give 1).
    // A null clock is the system clock.
    explicit NativeTaskExecutionApprovalAuthorityRuntime(std::filesystem::path root = defaultRoot(),
                                                         std::shared_ptr<const Clock> clock = nullptr,
                                                         double grantLifetime = defaultGrantLifetime);

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }
    [[nodiscard]] const std::string& ledgerName() const noexcept { return ledgerName_; }
    [[nodiscard]] double grantLifetime() const noexcept { return grantLifetime_; }
    // Prepared, unconfirmed scopes keyed by their digest.
    [[nodiscard]] const PendingTable& pending() const noexcept { return pending_; }

    // Binds the request (its errors pass through) and keeps the scope pending.
    [[nodiscard]] NativeTaskExecutionApprovalScope prepare(const NativeTaskExecutionRequest& request);
    // Forgets the pending entry when it equals `scope`; otherwise nothing. Never fails.
    void cancelPreparation(const NativeTaskExecutionApprovalScope& scope);
    // scopeMismatch, grantAlreadyConsumed, unsafeStorage, durabilityFailure, busy; writtenUnconfirmed
    // once the grant is in the ledger (the pending entry is forgotten then too).
    void confirm(const NativeTaskExecutionApprovalScope& scope);
    // bind's errors, unsafeStorage, durabilityFailure, busy.
    [[nodiscard]] bool isConfirmed(const NativeTaskExecutionRequest& request) const;
    // bind's errors, approvalRequired, scopeMismatch, expiredGrant, grantAlreadyConsumed,
    // unsafeStorage, durabilityFailure, busy. The grant is spent once this returns, or once it throws
    // writtenUnconfirmed (its receipt is in the ledger).
    NativeTaskExecutionApprovalScope consume(const NativeTaskExecutionRequest& request);
    // Sets processStarted and providerCalled on the receipt of the consumed scope with this
    // digest (its latest one); nothing is written when both are set already. approvalRequired
    // when no receipt has that digest; unsafeStorage, durabilityFailure, busy, writtenUnconfirmed.
    void recordStart(const std::string& scopeDigest);
    // The ledger's receipts in file order.
    [[nodiscard]] std::vector<NativeTaskExecutionApprovalReceipt> receipts() const;

  private:
    struct Grant {
        NativeTaskExecutionApprovalScope scope;
        double confirmedAt = 0;
        double expiresAt = 0;
        bool operator==(const Grant&) const = default;
    };
    struct Ledger {
        std::vector<Grant> grants;
        std::vector<NativeTaskExecutionApprovalReceipt> receipts;
    };
    enum class Access { shared, exclusive };
    class Transaction;

    struct Memory;

    [[nodiscard]] double nowSeconds() const;
    [[nodiscard]] static Ledger loadLedger(int directory);
    // The ledger in the folder, kept in the process's memory (under the transaction's locks).
    [[nodiscard]] static Memory& currentLedger(int directory);
    static void persist(Memory& memory, int directory);

    std::filesystem::path root_;
    std::string ledgerName_;
    std::shared_ptr<const Clock> clock_;
    double grantLifetime_;
    PendingTable pending_;
};

} // namespace tavrix
