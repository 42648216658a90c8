#pragma once
// What the SDK runtime's transactions know of the receipt ledger (receipts/install-events.jsonl)
// from one transaction to the next in this process, so that a transaction reads only what was
// added to the ledger since the last one and its cost stays flat as the ledger grows:
//   - the file as verified (LineFileTail: its identity and a SHA-256 of the verified bytes);
//   - how many receipts it holds, every transaction id, and every version digest a receipt
//     names (as active or previous);
//   - the last receipt and where its line begins.
//
// update() brings the index up to the open ledger: the file as verified is not read at all; the
// same file grown at its end (another process appended) has its new lines decoded, once the
// verified bytes still hash as they did; anything else (another file, a shorter one, a rewrite,
// an edit before the end) is decoded whole. Every non-empty line must decode as a receipt, and
// every line fit in maximumLineBytes, else invalidReceipt and nothing is kept. appended() records
// the transaction's own append from the bytes it wrote, reading nothing; forget() drops
// everything (after the ledger was cut back or published whole), so the next update reads the
// ledger whole.
//
// One index serves one ledger path at a time for the whole process (forOf() starts it afresh for
// another path). It is used only with the ledger locks held, whose in-process mutex serialises
// every use.

#include "runtime/files/LineFileAppend.hpp"
#include "runtime/files/LineFileTail.hpp"
#include "runtime/sdk/NativeSDKRuntimeRecords.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>

namespace tavrix {

class NativeSDKRuntimeReceiptIndex {
  public:
    // A receipt line is under 1 KiB; a longer line is not a receipt.
    static constexpr std::size_t maximumLineBytes = 64u * 1024;

    struct Last {
        NativeSDKRuntimeReceipt receipt;
        std::uint64_t offset = 0; // where its line begins
    };

    // The process's index, made empty first when it served another ledger.
    [[nodiscard]] static NativeSDKRuntimeReceiptIndex& forLedger(const std::filesystem::path& ledger);

    // Brings the index up to the open ledger whose status is `status` (its checks and size bound
    // are the caller's).
    void update(int descriptor, const struct stat& status);
    // The caller appended `line` (the encoding of `receipt` with its line feed) as `appended`.
    void appended(const LineFileAppend::Appended& appended, std::string_view line,
                  const NativeSDKRuntimeReceipt& receipt);
    void forget() noexcept;

    [[nodiscard]] std::size_t count() const noexcept { return count_; }
    [[nodiscard]] const std::optional<Last>& last() const noexcept { return last_; }
    [[nodiscard]] bool holdsTransaction(const std::string& transactionID) const {
        return transactions_.contains(transactionID);
    }
    [[nodiscard]] bool namesVersion(const std::string& collectionSHA256) const {
        return versions_.contains(collectionSHA256);
    }

  private:
    void add(const NativeSDKRuntimeReceipt& receipt, std::uint64_t offset);
    // Decodes the lines of bytes [from, to) of the file into the index.
    void read(int descriptor, std::uint64_t from, std::uint64_t to);

    std::string ledger_;
    LineFileTail tail_;
    std::size_t count_ = 0;
    std::unordered_set<std::string> transactions_;
    std::unordered_set<std::string> versions_;
    std::optional<Last> last_;
};

} // namespace tavrix
