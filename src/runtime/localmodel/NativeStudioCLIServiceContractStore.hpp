#pragma once
// Keeps the contract of one command-line provider in <data root>/studio/cli-service-<provider>.json:
// one compact JSON object, keys sorted, "/" unescaped, no trailing newline, mode 0600 in a
// 0700 "studio" folder (created by the first writer, re-moded to 0700 on every open), at most
// 64,000 bytes by its reported size. Each provider has its own file and its own writer lock
// ".cli-service-<provider>.lock" beside it (0600, created on first write, never written or
// removed). Writers hold the process-wide lock shared by all providers' stores and then an
// exclusive flock on their provider's lock file, waiting at most 2 s (then durabilityFailure).
// A save writes ".cli-service-<provider>-<UUID>.tmp", renames it over the file, flushes the
// folder and reads the file back. load() takes no lock: the rename is atomic, so a reader sees
// the old contract or the new one. A failure before the rename leaves the file as it was and
// no temporary file behind; a present file that is unsafe, unreadable or invalid (one written
// for another provider included) is never overwritten. Temporaries are made only under the
// provider's lock, so one a writer finds once it holds that lock was left by a killed writer:
// it is removed then (regular files of the user's only; other providers' are left alone).

#include "runtime/foundation/Error.hpp"
#include "runtime/localmodel/NativeStudioCLIServiceContract.hpp"

#include <filesystem>
#include <mutex>
#include <optional>

namespace tavrix {

TAVRIX_ERROR_CASES(NativeStudioCLIServiceContractError, missing, invalid, unsafeFilesystem, durabilityFailure)

class NativeStudioCLIServiceContractStore {
  public:
    static constexpr std::size_t maximumFileBytes = 64'000;

    // Without a URL: <application support root>/Tavrix/studio/cli-service-<provider>.json.
    explicit NativeStudioCLIServiceContractStore(NativeTaskExecutionProvider provider,
                                                 std::optional<std::filesystem::path> contractURL = std::nullopt);

    [[nodiscard]] NativeTaskExecutionProvider provider() const noexcept { return provider_; }
    [[nodiscard]] const std::filesystem::path& contractURL() const noexcept { return contractURL_; }

    // The stored contract, read and validated; missing when the folder or the file is absent
    // (nothing is created).
    [[nodiscard]] NativeStudioCLIServiceContract load() const;
    // Throws `invalid` at the first rule the contract breaks, this store's provider included.
    void validate(const NativeStudioCLIServiceContract& contract) const;
    // Stores the contract as given and returns it.
    NativeStudioCLIServiceContract save(const NativeStudioCLIServiceContract& contract);

    // "cli-service-<provider>.json".
    [[nodiscard]] static std::string fileName(NativeTaskExecutionProvider provider);

  private:
    static std::mutex& lock();

    NativeTaskExecutionProvider provider_;
    std::filesystem::path contractURL_;
};

} // namespace tavrix
