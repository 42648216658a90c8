#pragma once
// The application's user defaults: one JSON object of named values in
//   $XDG_CONFIG_HOME/Tavrix/defaults.json   (file 0600, folder 0700; default ~/.config)
// read once into memory and served from there (views read it on every paint). A change is
// in memory at once (every read sees it at once) and written behind by the defaults' own writer
// thread, so the caller (the GUI thread) never waits on the disk: the writer takes the newest
// values when it starts a write, so a burst of changes makes one write, not one per change. A
// write is a whole new file: an exclusive temp beside it, fsync, rename over the old one, fsync
// of the folder (AtomicFileWriter); readers see the old file or the new, never a mix. A write
// that fails before the rename leaves the file as it was (writeFailed); when only the folder
// flush fails, the new file is in place but may not survive a crash (folderFlushFailed). Either
// way the values stay in memory as they were set, the failure is logged and told to the write
// listeners, and the next change writes them all again. flush() waits for what was set
// and reports the failure of its write; finishWrites() (quit, destruction) writes what is not on
// disk yet, once more after a failed write.
// A file that is not a JSON object (one nested deeper than the platform writer writes, 512
// levels, included), or not a regular file of the user's with one link (a hard
// link to a file elsewhere, another owner's file), is never overwritten: reads find nothing in it
// and changes are refused at once (unreadableStore). Writers take the folder's lock file
// ".defaults.lock" (0600), waiting a short while for another holder (Patience::lockWait). A lock
// still busy after that wait is not a failure yet: the writer pauses (doubling from
// Patience::firstPause up to Patience::longestPause) and tries again with the newest values,
// until the write lands, without another change or a quit. Only after
// Patience::busyTriesBeforeFailure busy tries in a row is the write told as failed
// (writeFailed), and the writer keeps trying behind it; once the app begins to quit
// (ProcessQuit), and in finishWrites, one more bounded try is made and a lock still busy then is
// writeFailed, so neither a quit nor a worker's flush() then waits past two lock waits. Under
// the lock the temporaries ".defaults.json.<UUID>.tmp" a killed writer left are removed before
// the write (a folder that cannot be listed, or a leftover that cannot be removed, is
// writeFailed). A data value is kept as {"type":"data","base64":"..."}; anything else under its
// key is another kind of value, not data. Calls may come from any thread.

#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/Error.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavrix {

namespace fault {
struct Context;
}

TAVRIX_ERROR_CASES(TavrixUserDefaultsError, unreadableStore, unsafeFolder, writeFailed, folderFlushFailed)

class TavrixUserDefaults {
  public:
    static constexpr const char* fileName = "defaults.json";

    // Runs on the writer thread when a write (or a try again after a busy lock) is about to take
    // the values (tests hold it there).
    using WriteStart = std::function<void()>;
    // What the writer tells after each write: how many changes it carried (as changes() counts
    // them) and its failure, nothing when the file has them.
    struct WriteOutcome {
        std::uint64_t carried = 0;
        std::optional<TavrixUserDefaultsError> failure;
    };
    using WriteListener = std::function<void(const WriteOutcome&)>;
    // How the writer meets a lock another writer holds.
    struct Patience {
        // One try's wait for the lock (polled every lockPoll).
        std::chrono::milliseconds lockWait{250};
        std::chrono::milliseconds lockPoll{5};
        // The pause after a busy try, doubled after each one up to longestPause.
        std::chrono::milliseconds firstPause{20};
        std::chrono::milliseconds longestPause{1000};
        // Busy tries in a row after which the write is told as failed (writeFailed).
        int busyTriesBeforeFailure = 20;
    };

    // Loads <folder>/defaults.json (a missing folder or file is an empty store).
    explicit TavrixUserDefaults(std::filesystem::path folder, WriteStart writeStart = {});
    TavrixUserDefaults(std::filesystem::path folder, WriteStart writeStart, Patience patience);
    // Writes what is not on disk yet (finishWrites) and stops the writer.
    ~TavrixUserDefaults();
    TavrixUserDefaults(const TavrixUserDefaults&) = delete;
    TavrixUserDefaults& operator=(const TavrixUserDefaults&) = delete;

    // The process-wide defaults in defaultFolder(processEnvironment()), created on first use.
    [[nodiscard]] static TavrixUserDefaults& standard();
    // $XDG_CONFIG_HOME/Tavrix when XDG_CONFIG_HOME is absolute, else $HOME/.config/Tavrix.
    [[nodiscard]] static std::filesystem::path defaultFolder(const Environment& environment);

    [[nodiscard]] std::optional<std::string> string(const std::string& key) const;
    // Every change is in memory on return and written behind; on a store that cannot be read it
    // is refused (unreadableStore) and nothing changes.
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

    // Waits until every change made before the call has been written, or its write failed (a busy
    // lock only once it is told as failed); throws that write's failure (writeFailed,
    // unsafeFolder, folderFlushFailed). A worker's or a test's call, never the GUI thread's.
    void flush();
    // At quit and destruction: waits for the pending write, and writes once more when the newest
    // write failed; a failure is logged. Never throws.
    void finishWrites() noexcept;
    // The failure of the newest write; nothing once a write succeeded after it.
    [[nodiscard]] std::optional<TavrixUserDefaultsError> writeFailure() const;
    // The changes made so far (each set or remove that changed something counts one).
    [[nodiscard]] std::uint64_t changes() const;
    // Adds a listener the writer thread tells of each write's outcome; the id removes it.
    [[nodiscard]] int addWriteListener(WriteListener listener);
    // Once this returns the listener is not called any more (a call under way has ended).
    void removeWriteListener(int id);

    [[nodiscard]] bool readable() const {
        std::lock_guard lock(mutex_);
        return readable_;
    }
    [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

  private:
    void load();
    // The values as they are, edited by `edit` (false: nothing to change), then handed to the
    // writer.
    void update(const std::function<bool(nlohmann::json&)>& edit);
    // Under mutex_: the writer is there and knows of a change.
    void scheduleWrite(std::unique_lock<std::mutex>& lock);
    void writerLoop();
    // Throws this component's error, or LockBusy (in the source) when the lock stayed busy.
    void publish(const nlohmann::json& next);

    std::filesystem::path folder_;
    WriteStart writeStart_;
    Patience patience_;
    std::mutex listenersMutex_; // held while the listeners are told, and to change them
    std::vector<std::pair<int, WriteListener>> listeners_;
    int nextListener_ = 0;
    mutable std::mutex mutex_; // guards everything below
    std::condition_variable changed_;
    std::condition_variable written_;
    nlohmann::json values_ = nlohmann::json::object();
    bool readable_ = true;
    std::uint64_t changes_ = 0;              // changes made so far
    std::uint64_t attempted_ = 0;            // the changes the newest finished write carried
    std::exception_ptr lastFailure_;         // the newest finished write's failure
    fault::Context* faultContext_ = nullptr; // the fault count of the newest change's thread (test builds)
    bool stopping_ = false;
    bool finishing_ = false;    // finishWrites is under way: a busy lock gets one more try, no pause
    bool retryPending_ = false; // the newest values wait for a busy lock, their failure told already
    std::thread writer_;
};

} // namespace tavrix
