#pragma once
// The single entry point of the SDK runtime: the registry packet shipped with the application,
// installed by its collection digest into "<data root>/sdk-runtime".
//
//   status()      what is installed and whether it is sound; never throws, changes nothing
//   preview()     the digest an install would install (to be shown and passed back)
//   install()     only with the person's confirmation and the digest they saw
//   rollback()    back to the previous version, on confirmation
//   autoUpdateExistingInstall()  at each start: carries an active install forward to the
//                 shipped packet; never makes a first install, never picks a substitute for
//                 an unsound state; never throws
//
// Store: sdk-runtime/ (0700) with versions/<digest>/ (one verified packet, folders 0700, files 0444),
// receipts/install-events.jsonl (one receipt per line, 0600), current.json (the pointer, 0600)
// and the lock files "current.json.lock" and "receipts/install-events.jsonl.lock". Every change
// runs under the ledger locks and appends its receipt before it writes the pointer; a version
// is staged under versions/.staging-<digest>-<uuid>, verified again and moved into place
// without replacing anything. A version whose receipt could not be appended is removed again; a
// pointer that cannot be written takes back its transaction's receipt (the ledger gets its bytes
// before it again) and the version it moved into place, so the receipts never record an
// activation the pointer does not show. Every transaction first, under the locks, takes back a
// last receipt a killed process appended without writing its pointer (the ledger is cut back to
// its bytes before that line), then removes the temporaries of the pointer's and the ledger's
// atomic writes, the stages and the unrecorded versions that an ended process left (a version any
// receipt or the pointer names always stays). The start-up update does the same under the locks
// before anything else, for a store that exists, so that from then on the last receipt is the
// pointer's own. The first receipt is published as a whole file; every later one is appended
// (files/LineFileAppend, one write and a flush, cut back on failure), refused past
// maximumLedgerBytes with invalidReceipt and the ledger unchanged.
//
// A transaction reads of the ledger only what this process has not yet verified
// (NativeSDKRuntimeReceiptIndex: the file as verified, its transaction ids and version digests,
// the last receipt): its cost does not grow with the ledger. A new process, or a ledger another
// process replaced, is decoded whole once; status() reads the whole ledger for the pointer's
// receipt.
//
// The pointer and the ledger are read only as regular files of the user's with one link
// (a link is symlinkRejected, a second hard link or another owner invalidFilesystemEntry, both
// with the file's label), and only up to maximumPointerBytes / maximumLedgerBytes, checked from
// the file's status before reading (invalidPointer / invalidReceipt above). The lock files must
// be empty regular files of the user's with one link (else ledgerLockFailure) before their mode
// is set.
//
// Failures: a step of the stage that fails is stagingFailed, its sentence naming the file from the
// data root; a failed read or write of the store is durabilityFailure (a full disk told as one);
// a pointer renamed into place whose folder flush failed is writtenUnconfirmed: the new version
// is active, not confirmed on disk, and callers show it active. Each carries the sentence a page
// shows (what()), as ledgerLockFailure and ledgerLockTimeout do; a call the storage failed is
// never told as an unsafe file (symlinkRejected, invalidFilesystemEntry).
//
// All operations are synchronous on the caller's thread. Errors of install and of the start-up
// update are Error<NativeSDKRuntimeInstallerError>; a rollback may also pass on the system's own.

#include "runtime/foundation/Clock.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/sdk/NativeSDKPacket.hpp"
#include "runtime/sdk/NativeSDKRuntimeLogical.hpp"
#include "runtime/sdk/NativeSDKRuntimeRecords.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

// What tests put in place of the real clock and lock waits.
struct NativeSDKRuntimeInstallerOptions {
    const Clock* clock = nullptr; // wall time of receipts and pointers; the system clock when null
    FileLock::Pacing lockPacing;  // how a lock wait passes its 5 s
};

class NativeSDKRuntimeInstaller {
  public:
    static constexpr std::string_view schema = NativeSDKRuntimeSchema::result;
    static constexpr std::string_view logicalSchema = NativeSDKRuntimeSchema::logical;
    static constexpr std::string_view manifestName = NativeSDKPacket::manifestName;
    static constexpr std::string_view packetSchema = NativeSDKRuntimeSchema::packet;
    static constexpr std::string_view pointerSchema = NativeSDKRuntimeSchema::pointer;
    static constexpr std::string_view receiptSchema = NativeSDKRuntimeSchema::receipt;
    static constexpr const auto& registryPaths = NativeSDKPacket::registryPaths;

    using Options = NativeSDKRuntimeInstallerOptions;

    // A pointer is under 1 KiB, a receipt line under 1 KiB.
    static constexpr std::size_t maximumPointerBytes = 64u * 1024;
    static constexpr std::size_t maximumLedgerBytes = 16u * 1024 * 1024;

    // `packetRoot` absent: "sdk" beside the runtime's resource bundle. `dataRoot` absent: the
    // user's data home + "Tavrix" (never the test data root; tests pass their own).
    explicit NativeSDKRuntimeInstaller(std::optional<std::filesystem::path> packetRoot = std::nullopt,
                                       std::optional<std::filesystem::path> dataRoot = std::nullopt,
                                       Options options = {});

    [[nodiscard]] const std::optional<std::filesystem::path>& packetRoot() const noexcept { return packetRoot_; }
    [[nodiscard]] const std::filesystem::path& dataRoot() const noexcept { return dataRoot_; }

    [[nodiscard]] NativeSDKRuntimeInstallResult status() const noexcept;
    [[nodiscard]] NativeSDKRuntimeInstallResult preview() const;
    NativeSDKRuntimeInstallResult install(std::string_view expectedCollectionSHA256, bool explicitUserConfirmed);
    NativeSDKRuntimeInstallResult rollback(bool explicitUserConfirmed);
    NativeSDKRuntimeInstallResult autoUpdateExistingInstall() noexcept;

    NativeSDKRuntimeLogicalResponse request(const NativeSDKRuntimeLogicalRequest& request);
    [[nodiscard]] NativeSDKRuntimeLogicalResponse logicalStatus() const noexcept;
    [[nodiscard]] NativeSDKRuntimeLogicalResponse logicalPreview() const;
    NativeSDKRuntimeLogicalResponse logicalInstall(std::string_view expectedCollectionSHA256,
                                                   bool explicitUserConfirmed);
    NativeSDKRuntimeLogicalResponse logicalRollback(bool explicitUserConfirmed);
    NativeSDKRuntimeLogicalResponse logicalAutoUpdateExistingInstall() noexcept;

    // The verified packet shipped with the application.
    [[nodiscard]] NativeSDKPacket::Packet verifiedPacket() const;

  private:
    struct Paths {
        std::filesystem::path data;
        std::filesystem::path runtime;
        std::filesystem::path versions;
        std::filesystem::path pointer;
        std::filesystem::path receipts;
    };
    struct ActiveResolution {
        NativeSDKRuntimeActiveState state = NativeSDKRuntimeActiveState::notInstalled;
        std::optional<NativeSDKRuntimeDescriptor> descriptor;
        bool rollbackAvailable = false;
        std::optional<std::string> error;
    };

    [[nodiscard]] Paths layout() const;
    [[nodiscard]] Paths writablePaths() const;
    [[nodiscard]] Paths readOnlyPaths() const;
    [[nodiscard]] ActiveResolution resolveActivePacket() const noexcept;
    // activateTransaction with every failure the installer's own error.
    NativeSDKRuntimeInstallResult activate(std::string_view expectedCollectionSHA256, std::string_view authorization);
    NativeSDKRuntimeInstallResult activateTransaction(std::string_view expectedCollectionSHA256,
                                                      std::string_view authorization);
    NativeSDKRuntimeInstallResult rollbackTransaction(const Paths& paths);
    // Under the ledger locks, what a killed transaction left, for a store that exists.
    void finishInterruptedTransactionAtStartup();
    [[nodiscard]] std::string now() const;

    std::optional<std::filesystem::path> packetRoot_;
    std::filesystem::path dataRoot_;
    Options options_;
};

} // namespace tavrix
