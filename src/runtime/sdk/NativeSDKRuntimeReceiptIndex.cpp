/*
 * Keeps the receipt index and the tail's mark of verified bytes in step. update() asks the tail
 * how the ledger changed, read() decodes just the byte range that calls for, and add() takes in
 * each receipt. An exception on the way empties index and mark together, so a half-read range is
 * never left behind. appended() reaches the same add() with a receipt the caller already holds.
 */
#include "runtime/sdk/NativeSDKRuntimeReceiptIndex.hpp"

#include "runtime/files/FileIdentity.hpp"

#include <utility>

namespace tavrix {

namespace {

using SDKInstallerE = NativeSDKRuntimeInstallerError;

} // namespace

NativeSDKRuntimeReceiptIndex& NativeSDKRuntimeReceiptIndex::forLedger(const std::filesystem::path& ledger) {
    static NativeSDKRuntimeReceiptIndex index;
    if (index.ledger_ != ledger.string()) {
        index.forget();
        index.ledger_ = ledger.string();
    }
    return index;
}

void NativeSDKRuntimeReceiptIndex::forget() noexcept {
    tail_.forget();
    count_ = 0;
    transactions_.clear();
    versions_.clear();
    last_.reset();
}

void NativeSDKRuntimeReceiptIndex::add(const NativeSDKRuntimeReceipt& receipt, std::uint64_t offset) {
    ++count_;
    transactions_.insert(receipt.transactionID);
    versions_.insert(receipt.active.collectionSHA256);
    // The sets fold repeated ids and digests into one entry, while count_ still rises for each
    // receipt.
    if (receipt.previous) versions_.insert(receipt.previous->collectionSHA256);
    last_ = Last{receipt, offset};
}

void NativeSDKRuntimeReceiptIndex::read(int descriptor, std::uint64_t from, std::uint64_t to) {
    try {
        (void)LineFileTail::forEachLine(descriptor, from, to, maximumLineBytes,
                                        [this](std::uint64_t offset, std::string_view line) {
                                            // A blank line is passed over before decoding, so
                                            // count_ is a number of receipts, not of lines.
                                            if (line.empty()) return;
                                            auto receipt = decodeSDKRuntimeReceipt(line);
                                            if (!receipt) failSDKRuntime(SDKInstallerE::invalidReceipt);
                                            add(*receipt, offset);
                                        });
    } catch (const Error<LineFileTailError>& error) {
        // Only an overlong line turns into invalidReceipt; other tail errors keep their own type.
        if (error.code() == LineFileTailError::lineTooLong) failSDKRuntime(SDKInstallerE::invalidReceipt);
        throw;
    }
}

void NativeSDKRuntimeReceiptIndex::update(int descriptor, const struct stat& status) {
    const FileIdentity identity = FileIdentity::of(status);
    try {
        switch (tail_.compare(descriptor, identity)) {
        case LineFileTail::Change::unchanged:
            return;
        case LineFileTail::Change::grown:
            // With 900 bytes verified and 1200 in the file now, this reads [900, 1200). It must
            // come before extend(), which takes in the new size.
            read(descriptor, tail_.verifiedSize(), identity.size);
            tail_.extend(descriptor, identity, {});
            return;
        case LineFileTail::Change::replaced:
            forget();
            read(descriptor, 0, identity.size);
            tail_.remember(descriptor, identity, {});
            return;
        }
    } catch (...) {
        forget();
        throw;
    }
}

void NativeSDKRuntimeReceiptIndex::appended(const LineFileAppend::Appended& appended, std::string_view line,
                                            const NativeSDKRuntimeReceipt& receipt) {
    tail_.appended(appended, line, {});
    if (!tail_.known()) {
        forget();
        return;
    }
    add(receipt, appended.lineOffset);
}

} // namespace tavrix
