#pragma once
// Keeps the local model service contract in <data root>/studio/local-llm-service.json:
// one compact JSON object, keys sorted, "/" unescaped, no trailing newline, mode 0600 in a
// 0700 "studio" folder (created by the first writer, re-moded to 0700 on every open). While
// the status is "configured" the verification keys are left out; "verified" adds
// "verifiedAt" (seconds since 2001) and "verificationReceiptID".
// Writers (saveConfigured, markVerified) hold the process-wide lock of this type and then an
// exclusive flock on ".local-llm-service.lock" beside the file (0600, created on first write,
// never written or removed), waiting at most 2 s for it (then durabilityFailure). They write
// ".local-llm-service-<UUID>.tmp", rename it over the file, flush the folder and read the
// file back. load() takes no lock: the rename is atomic, so a reader sees the old contract
// or the new one. A failure before the rename leaves the file as it was and no temporary
// file behind; a present file that is unsafe, unreadable or invalid is never overwritten.
// Temporaries are made only under the writer lock, so one a writer finds once it holds the
// lock was left by a killed writer: it is removed then (regular files of the user's only).

#include "runtime/foundation/Error.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMReceipt.hpp"
#include "runtime/localmodel/NativeStudioLocalLLMServiceContract.hpp"

#include <filesystem>
#include <mutex>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeStudioLocalLLMContractError, missing, invalid, unsafeFilesystem, staleRevision,
                   durabilityFailure)

class NativeStudioLocalLLMContractStore {
  public:
    static constexpr std::string_view fileName = "local-llm-service.json";
    static constexpr std::string_view lockFileName = ".local-llm-service.lock";
    // Followed by a new upper-case UUID and ".tmp": the file a save writes before the rename.
    static constexpr std::string_view temporaryPrefix = ".local-llm-service-";
    static constexpr std::size_t maximumFileBytes = 64'000;

    // The default location: <application support root>/Tavrix/studio/local-llm-service.json.
    NativeStudioLocalLLMContractStore();
    explicit NativeStudioLocalLLMContractStore(std::filesystem::path contractURL);

    [[nodiscard]] const std::filesystem::path& contractURL() const noexcept { return contractURL_; }

    // The stored contract, read and validated; missing when the folder or the file is absent
    // (nothing is created).
    [[nodiscard]] NativeStudioLocalLLMServiceContract load() const;
    // Stores an unverified copy of the contract's server, model and limits; returns it.
    NativeStudioLocalLLMServiceContract saveConfigured(const NativeStudioLocalLLMServiceContract& contract);
    // Marks the stored contract, which must equal `contract` (else staleRevision), verified by
    // the receipt of a successful call (else invalid); returns the contract stored.
    NativeStudioLocalLLMServiceContract markVerified(const NativeStudioLocalLLMServiceContract& contract,
                                                     const NativeStudioLocalLLMReceipt& receipt);

    // Throws `invalid` at the first rule the contract breaks.
    static void validate(const NativeStudioLocalLLMServiceContract& contract);

  private:
    static std::mutex& lock();
    template <class Body>
    auto withWriterLock(Body body);
    void save(const NativeStudioLocalLLMServiceContract& contract);

    std::filesystem::path contractURL_;
};

} // namespace tavrix
