#pragma once
// The application's user defaults: one JSON object of named values in
//   $XDG_CONFIG_HOME/Tavrix/defaults.json   (file 0600, folder 0700; default ~/.config)
// read once into memory and served from there (views read it on every paint). A change is
// written at once as a whole new file: an exclusive temp beside it, fsync, rename over the
// old one, fsync of the folder (AtomicFileWriter); readers see the old file or the new, never
// a mix. A write that fails before the rename leaves both the file and the in-memory values
// as they were (writeFailed). When only the folder flush fails, the new file is in place and
// the in-memory values follow it, but the change may not survive a crash (folderFlushFailed).
// A file that is not a JSON object, or not a regular file of the user's with one link (a hard
// link to a file elsewhere, another owner's file), is never overwritten: reads find nothing in it
// and writes are refused (unreadableStore). Writers take the folder's lock file ".defaults.lock"
// (0600) without waiting (another writer holding it fails the write, writeFailed); under it the
// temporaries ".defaults.json.<UUID>.tmp" a killed writer left are removed before the write (a
// folder that cannot be listed, or a leftover that cannot be removed, is writeFailed). A data value is kept as
// {"type":"data","base64":"..."}; anything else under its key is another kind of value, not data. Calls may come from
// any thread. Writes are made one at a time; the file is written and published outside the values' lock, so a reader
// (the GUI thread) never waits on the disk, only on the swap of the values once a write is in place.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/Error.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavrix {

TAVRIX_ERROR_CASES(TavrixUserDefaultsError, unreadableStore, unsafeFolder, writeFailed, folderFlushFailed)

class TavrixUserDefaults {
  public:
    static constexpr const char* fileName = "defaults.json";

    // Loads <folder>/defaults.json (a missing folder or file is an empty store).
    explicit TavrixUserDefaults(std::filesystem::path folder);

    // The process-wide defaults in defaultFolder(processEnvironment()), created on first use.
    [[nodiscard]] static TavrixUserDefaults& standard();
    // $XDG_CONFIG_HOME/Tavrix when XDG_CONFIG_HOME is absolute, else $HOME/.config/Tavrix.
    [[nodiscard]] static std::filesystem::path defaultFolder(const Environment& environment);

    [[nodiscard]] std::optional<std::string> string(const std::string& key) const;
    void setString(const std::string& key, const std::string& value);
    // A JSON boolean; nothing when the key is absent or holds anything else.
    [[nodiscard]] std::optional<bool> boolean(const std::string& key) const;
    void setBool(const std::string& key, bool value);
    // The bytes of a data value; nothing when the key is absent or holds another kind.
    [[nodiscard]] std::optional<Bytes> data(const std::string& key) const;
    void setData(const std::string& key, ByteView value);
    // True when the key holds a value of any kind.
    [[nodiscard]] bool contains(const std::string& key) const;
    void remove(const std::string& key);

    [[nodiscard]] bool readable() const {
        std::lock_guard lock(mutex_);
        return readable_;
    }
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

  private:
    void load();
    // Under the writers' lock: the values as they are, edited by `edit` (false: nothing to
    // change), written, published, and then swapped in.
    void update(const std::function<bool(nlohmann::json&)>& edit);
    void publish(const nlohmann::json& next);

    std::mutex writerMutex_;   // held by one write from its read of the values to their swap
    mutable std::mutex mutex_; // guards values_ and readable_ only
    std::filesystem::path folder_;
    nlohmann::json values_ = nlohmann::json::object();
    bool readable_ = true;
};

} // namespace tavrix
