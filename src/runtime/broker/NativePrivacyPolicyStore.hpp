#pragma once
// The person's privacy settings: how text bound for a language model is treated (sent as
// it is, sent with protected values swapped for tokens, or kept on local routes only) and
// the list of protected values. Read anew before every outgoing request, never cached.
//
// File: <data root>/privacy-settings.json, mode 0600 in a 0700 folder, exactly
//   {"mode":"off|substitute|block_external","protected_values":[...],"schema":"tavrix.privacy_settings.v1"}
// compact, keys sorted, "/" unescaped, UTF-8, at most 100,000 bytes. A missing folder or
// file reads as mode off with no values and creates nothing; a damaged, oversized
// (corruptSettings, judged from its size before reading), wrongly shaped or linked file
// (a symbolic link, a second hard link or another owner: unsafeFilesystem) is an error,
// never replaced by the default. Callers that send text treat every load error as a refusal.
//
// Writes go through an exclusive ".privacy-settings-<UUID>.tmp" (upper-case UUID) beside the
// file, are flushed and renamed over it (readers see the old file or the new one), and are read
// back and compared. Writers of every process hold the lock file ".privacy-settings.lock" (0600,
// in the settings folder, made by the first writer and never removed) from their load through
// the read-back, waiting at most lockWait for another holder (then busy); readers take no
// lock. Under it, before its own temporary is made, a writer removes the temporaries a killed
// writer left: the user's regular files with one link under exactly that name (a temporary holds
// the protected values); anything else under such a name stays. update() edits the settings on
// disk under that lock, so a value another process saved since the caller last looked is kept;
// save() replaces them whole, and only over the file the settings were loaded from (compared by
// identity and digest under the lock). Within the process, every load, and the write and
// read-back of a save, also hold one process-wide lock.
//
// Failures: a failure before the rename leaves the old file and no temporary file; one the
// storage gave (a full disk, an input/output error) is durabilityFailure, never unsafeFilesystem.
// Once the new file is in place, a failed folder flush or read-back is writtenUnconfirmed
// (written, not confirmed), and a read-back that finds other settings (a writer that took no
// lock, a hand edit) is changedMeanwhile, never a disk failure. busy, durabilityFailure,
// changedMeanwhile and writtenUnconfirmed carry the sentence the settings page shows (what()).

#include "runtime/files/FileIdentity.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrix {

// The last five cases belong to the privacy session.
TAVRIX_ERROR_CASES(NativePrivacyPolicyError, invalidSettings, corruptSettings, unsafeFilesystem, durabilityFailure,
                   busy, changedMeanwhile, writtenUnconfirmed, sessionClosed, textLimitExceeded, reservedToken,
                   malformedToken, unknownToken)

enum class NativePrivacyMode { off, substitute, blockExternal };

inline constexpr std::array<NativePrivacyMode, 3> kNativePrivacyModeAllCases{
    NativePrivacyMode::off, NativePrivacyMode::substitute, NativePrivacyMode::blockExternal};

// "off", "substitute", "block_external".
[[nodiscard]] std::string_view rawValue(NativePrivacyMode mode) noexcept;
// Exactly one of the three raw values (letter case included), or nothing.
[[nodiscard]] std::optional<NativePrivacyMode> nativePrivacyMode(std::string_view raw) noexcept;

// The settings file a loaded document was read from: its identity and the SHA-256 of its bytes,
// or that there was none (the default was loaded).
struct NativePrivacySettingsFile {
    std::optional<FileIdentity> identity; // nothing: no file
    std::string sha256;

    bool operator==(const NativePrivacySettingsFile&) const = default;
};

struct NativePrivacySettings {
    static constexpr std::string_view schemaValue = "tavrix.privacy_settings.v1";

    std::string schema;
    NativePrivacyMode mode = NativePrivacyMode::off;
    std::vector<std::string> protectedValues; // the person's order and spelling
    // Set by load() and update(): the file these settings were read from, which a save compares
    // with the file it replaces. Nothing for settings made by the caller.
    std::optional<NativePrivacySettingsFile> loadedFrom;

    [[nodiscard]] static NativePrivacySettings make(NativePrivacyMode mode, std::vector<std::string> protectedValues);
    // Mode off, no protected values.
    [[nodiscard]] static NativePrivacySettings defaultOff();

    // The schema, the mode and the values in order; not where they were read from.
    bool operator==(const NativePrivacySettings& other) const {
        return schema == other.schema && mode == other.mode && protectedValues == other.protectedValues;
    }
};

class NativePrivacyPolicyStore {
  public:
    static constexpr std::string_view settingsFileName = "privacy-settings.json";
    static constexpr std::size_t maximumFileBytes = 100000;
    static constexpr std::size_t maximumValueCount = 1024;
    static constexpr std::size_t maximumValueBytes = 8192;
    static constexpr std::size_t maximumTotalUTF16Units = 50000;
    static constexpr std::string_view lockFileName = ".privacy-settings.lock";
    // How long a writer waits for another writer's lock, polling every lockPoll.
    static constexpr std::chrono::milliseconds lockWait{2000};
    static constexpr std::chrono::milliseconds lockPoll{5};

    // <data root>/privacy-settings.json.
    [[nodiscard]] static std::filesystem::path defaultSettingsURL();

    explicit NativePrivacyPolicyStore(std::filesystem::path settingsURL = defaultSettingsURL());

    [[nodiscard]] const std::filesystem::path& settingsURL() const noexcept { return settingsURL_; }

    // Validated settings, or the default when the folder or the file does not exist, with the
    // file they were read from. Throws unsafeFilesystem, durabilityFailure or corruptSettings.
    [[nodiscard]] NativePrivacySettings load() const;
    // Replaces the settings whole. Settings a load gave are written only over the very file they
    // were read from: one that changed since (another writer's save, a hand edit, a file that
    // appeared or went) is changedMeanwhile, nothing written. Throws invalidSettings before
    // touching the disk, then unsafeFilesystem, busy, changedMeanwhile or durabilityFailure
    // (nothing written), then writtenUnconfirmed or changedMeanwhile (the new file was put in place).
    void save(const NativePrivacySettings& settings) const;
    // Under the writers' lock: loads the settings, lets `edit` change them and saves the result
    // as save() does; gives what was read back. The folder is made when missing. Throws what
    // load() and save() throw (invalidSettings for an edit that breaks a rule, nothing written);
    // whatever `edit` throws passes through and nothing is written.
    NativePrivacySettings update(const std::function<void(NativePrivacySettings&)>& edit) const;

    // The rules every stored value list and every privacy session's values obey: the
    // schema, at most 1,024 values, each non-empty after NFC, at most 8,192 UTF-8 bytes,
    // free of "tavrix_" in any letter case and distinct after NFC, and at most 50,000
    // UTF-16 units in all. Throws invalidSettings. The mode is not checked.
    static void validate(const NativePrivacySettings& settings);
    static void validateProtectedValues(const std::vector<std::string>& values);

    // The file form of valid settings (not checked here).
    [[nodiscard]] static std::string encode(const NativePrivacySettings& settings);
    // Strict text, exactly the three keys of the right types, a known mode, then the
    // rules above; every failure is corruptSettings.
    [[nodiscard]] static NativePrivacySettings decodeAndValidate(ByteView bytes);

  private:
    [[nodiscard]] NativePrivacySettings loadLocked() const;
    // The settings folder, made when missing, and the writers' lock taken in it.
    [[nodiscard]] std::pair<UniqueFd, FileLock> lockForWriting() const;
    // Writes `settings` (whose file form is `bytes`) into `directory` and reads them back; gives
    // the file written.
    NativePrivacySettingsFile writeAndConfirm(int directory, const NativePrivacySettings& settings,
                                              const std::string& bytes) const;
    // Whether the settings file in `directory` is still the one `loaded` describes.
    [[nodiscard]] bool stillStored(int directory, const NativePrivacySettingsFile& loaded) const;

    std::filesystem::path settingsURL_;
};

} // namespace tavrix
