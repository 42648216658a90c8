#pragma once
// The catalog folder and its two files, shared by the catalog's operations: opening the folder
// (with its writer's flock), reading a file within the size bound, decoding, and the whole-file
// atomic replacement. Internal to the pattern catalog.

#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/pattern/NativePatternLifecycleState.hpp"
#include "runtime/pattern/NativePatternTemplateStore.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix::PatternCatalogFiles {

// The one lock of every catalog object of the process.
[[nodiscard]] std::mutex& processLock();

// The catalog folder, held under an exclusive flock on its own descriptor while the object lives.
class LockedFolder {
  public:
    // Makes the folder (0700) when missing.
    [[nodiscard]] static LockedFolder create(const std::filesystem::path& root);
    // Nothing when the folder does not exist; creates nothing.
    [[nodiscard]] static std::optional<LockedFolder> openExisting(const std::filesystem::path& root);

    [[nodiscard]] int fd() const noexcept { return folder_.get(); }

  private:
    LockedFolder(UniqueFd folder, FileLock lock) : folder_(std::move(folder)), lock_(std::move(lock)) {}
    UniqueFd folder_;
    FileLock lock_;
};

// The folder without a lock, for readers; nothing when it does not exist.
[[nodiscard]] std::optional<UniqueFd> openForReading(const std::filesystem::path& root);

// The template store, or nothing when the file is missing (nothing written).
[[nodiscard]] std::optional<NativePatternTemplateStore> readTemplates(int folder);
// The template store, seeded (and written) when the file is missing.
[[nodiscard]] NativePatternTemplateStore loadTemplates(int folder);
void writeTemplateStore(int folder, const NativePatternTemplateStore& store);
// The lifecycle state, or the initial one when the file is missing (nothing written).
[[nodiscard]] NativePatternLifecycleState loadLifecycle(int folder);
void writeLifecycleState(int folder, const NativePatternLifecycleState& state);

// Spaces (Unicode Zs) and tabs removed from both ends; line breaks stay.
[[nodiscard]] std::string trimmed(std::string_view text);

} // namespace tavrix::PatternCatalogFiles
