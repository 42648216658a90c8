#include "app/base/TavrixUserDefaults.hpp"

#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Base64.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/ProcessQuit.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/OutsideJSON.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "single_instance/SecureInstancePath.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stop_token>
#include <sys/stat.h>

namespace tavrix {

namespace {

constexpr std::size_t maximumFileBytes = 4 * 1024 * 1024;
// A writer's temporary: ".defaults.json." + an upper-case UUID + ".tmp".
constexpr std::string_view temporaryPrefix = ".defaults.json.";
constexpr std::string_view temporarySuffix = ".tmp";
constexpr const char* lockFileName = ".defaults.lock";

// The folder's lock stayed with another writer for a whole wait: tried again, not failed yet.
struct LockBusy {};

// The case of a write's failure (the writer keeps only this component's errors).
TavrixUserDefaultsError failureCase(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error<TavrixUserDefaultsError>& error) {
        return error.code();
    }
}

} // namespace

TavrixUserDefaults::TavrixUserDefaults(std::filesystem::path folder, WriteStart writeStart)
    : TavrixUserDefaults(std::move(folder), std::move(writeStart), Patience{}) {}

TavrixUserDefaults::TavrixUserDefaults(std::filesystem::path folder, WriteStart writeStart, Patience patience)
    : folder_(std::move(folder)), writeStart_(std::move(writeStart)), patience_(patience) {
    load();
}

TavrixUserDefaults::~TavrixUserDefaults() {
    finishWrites();
    std::unique_lock lock(mutex_);
    if (!writer_.joinable()) return;
    stopping_ = true;
    changed_.notify_all();
    lock.unlock();
    writer_.join();
}

TavrixUserDefaults& TavrixUserDefaults::standard() {
    static TavrixUserDefaults defaults(defaultFolder(processEnvironment()));
    return defaults;
}

std::filesystem::path TavrixUserDefaults::defaultFolder(const Environment& environment) {
    const auto config = lookup(environment, "XDG_CONFIG_HOME");
    if (config && !config->empty() && config->front() == '/') return std::filesystem::path(*config) / "Tavrix";
    return std::filesystem::path(lookup(environment, "HOME").value_or("")) / ".config" / "Tavrix";
}

void TavrixUserDefaults::load() {
    values_ = nlohmann::json::object();
    readable_ = true;
    const int rawFolder = sys::openat(AT_FDCWD, folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (rawFolder < 0) {
        readable_ = errno == ENOENT;
        return;
    }
    UniqueFd folder(rawFolder);
    const int rawFile = sys::openat(folder.get(), fileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (rawFile < 0) {
        readable_ = errno == ENOENT;
        return;
    }
    UniqueFd file(rawFile);
    // Only a regular file of ours with one link is the store: a second link would make a save
    // replace the name of a file that lives elsewhere too, another owner's file is not ours.
    try {
        SecureDirectory::requireSoleOwnedRegularFile(file.get(), TavrixUserDefaultsError::unreadableStore);
    } catch (const Error<TavrixUserDefaultsError>&) {
        readable_ = false;
        return;
    }
    struct stat st {};
    if (sys::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > maximumFileBytes) {
        readable_ = false;
        return;
    }
    std::string bytes;
    char buffer[8192];
    while (true) {
        const ssize_t count = sys::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 || bytes.size() + static_cast<std::size_t>(count) > maximumFileBytes) {
            readable_ = false;
            return;
        }
        if (count == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    // No deeper than the writer writes: what is read can be written again, and neither a copy
    // nor the writer recurses past that bound.
    nlohmann::json parsed = OutsideJSON::parse(bytes, PlatformJSON::maximumDepth);
    if (parsed.is_discarded() || !parsed.is_object()) {
        readable_ = false;
        return;
    }
    values_ = std::move(parsed);
}

std::optional<std::string> TavrixUserDefaults::string(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

void TavrixUserDefaults::setString(const std::string& key, const std::string& value) {
    update([&](nlohmann::json& next) {
        next[key] = value;
        return true;
    });
}

std::optional<bool> TavrixUserDefaults::boolean(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

void TavrixUserDefaults::setBool(const std::string& key, bool value) {
    update([&](nlohmann::json& next) {
        next[key] = value;
        return true;
    });
}

std::optional<Bytes> TavrixUserDefaults::data(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end() || !found->is_object() || found->size() != 2) return std::nullopt;
    const auto type = found->find("type");
    const auto encoded = found->find("base64");
    if (type == found->end() || *type != "data" || encoded == found->end() || !encoded->is_string())
        return std::nullopt;
    return Base64::decode(encoded->get_ref<const std::string&>());
}

void TavrixUserDefaults::setData(const std::string& key, ByteView value) {
    update([&](nlohmann::json& next) {
        next[key] = {{"type", "data"}, {"base64", Base64::encode(value)}};
        return true;
    });
}

bool TavrixUserDefaults::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return values_.contains(key);
}

void TavrixUserDefaults::remove(const std::string& key) {
    update([&](nlohmann::json& next) { return next.erase(key) > 0; });
}

void TavrixUserDefaults::update(const std::function<bool(nlohmann::json&)>& edit) {
    std::unique_lock lock(mutex_);
    nlohmann::json next = values_;
    if (!edit(next)) return;
    if (!readable_) fail(TavrixUserDefaultsError::unreadableStore);
    values_ = std::move(next);
    // A worker's own count ends with its thread; the writer may write after that.
    faultContext_ = fault::lastingCurrent();
    ++changes_;
    scheduleWrite(lock);
}

void TavrixUserDefaults::scheduleWrite(std::unique_lock<std::mutex>&) {
    // The writer starts with the first change; a thread's start makes none of the wrapped calls.
    if (!writer_.joinable()) writer_ = std::thread([this] { writerLoop(); });
    changed_.notify_one();
}

void TavrixUserDefaults::writerLoop() {
    // Once the app begins to quit, a pause for a busy lock ends and the next try is the last, so
    // a worker waiting in flush() for its save is answered within the quit's bound. Made before
    // the lock is taken: a quit asked for already runs the callback here and now.
    const std::stop_callback onQuit(ProcessQuit::token(), [this] {
        const std::lock_guard woken(mutex_);
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    int busyTries = 0;
    std::chrono::milliseconds pause = patience_.firstPause;
    // The pause after a busy try, each one twice the last up to the longest; a stop, finishWrites
    // or a quit ends it, and so does a new change when `newChangeWakes`.
    const auto pauseForBusyLock = [&](bool newChangeWakes) {
        changed_.wait_for(lock, pause, [&] {
            return stopping_ || finishing_ || ProcessQuit::requested() || (newChangeWakes && changes_ != attempted_);
        });
        pause = std::min(pause * 2, patience_.longestPause);
    };
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || changes_ != attempted_ || retryPending_; });
        if (changes_ == attempted_ && (stopping_ || !retryPending_)) return; // stopping, nothing left
        if (writeStart_) {
            lock.unlock();
            writeStart_();
            lock.lock();
        }
        // The newest values: every change made until now goes in this one write.
        const nlohmann::json next = values_;
        const std::uint64_t carried = changes_;
        fault::Context* const context = faultContext_;
        lock.unlock();
        std::exception_ptr failure;
        bool busy = false;
        {
            // The count of the thread that made the change (test builds) covers its write.
            const fault::Share share(context);
            try {
                publish(next);
            } catch (const LockBusy&) {
                busy = true;
            } catch (const Error<TavrixUserDefaultsError>&) {
                failure = std::current_exception();
                logOutcome("user defaults save failed", failure);
            } catch (const std::exception&) {
                // Anything else (out of memory, a failed random name) is a write that did not happen.
                logOutcome("user defaults save failed", std::current_exception());
                failure = std::make_exception_ptr(Error<TavrixUserDefaultsError>(TavrixUserDefaultsError::writeFailed));
            }
        }
        lock.lock();
        if (busy) {
            ++busyTries;
            const bool last = finishing_ || stopping_ || ProcessQuit::requested();
            // A failure told already for these very values is not told again on every try.
            const bool toldAlready = retryPending_ && carried == attempted_;
            if (!last && (busyTries < patience_.busyTriesBeforeFailure || toldAlready)) {
                // Another writer holds the lock: the same write goes again after a pause, with
                // whatever was set meanwhile, and nobody is told of a failure.
                pauseForBusyLock(retryPending_);
                continue;
            }
            failure = std::make_exception_ptr(Error<TavrixUserDefaultsError>(TavrixUserDefaultsError::writeFailed));
            logOutcome("user defaults save (lock busy) failed", failure);
            // Told now, and tried again behind it while the app runs; a quit's try is the last.
            retryPending_ = !last;
        } else {
            busyTries = 0;
            pause = patience_.firstPause;
            retryPending_ = false;
        }
        lock.unlock();
        {
            // Told before the write counts as finished: whoever waits for it (flush) finds it told.
            WriteOutcome outcome{carried, std::nullopt};
            if (failure) outcome.failure = failureCase(failure);
            const std::lock_guard telling(listenersMutex_);
            for (const auto& [id, listener] : listeners_)
                listener(outcome);
        }
        lock.lock();
        lastFailure_ = failure;
        attempted_ = carried;
        written_.notify_all();
        if (retryPending_) {
            // The lock is still busy after the failure was told: the next try comes after a pause
            // (sooner for a new change or a quit).
            pauseForBusyLock(true);
        }
    }
}

void TavrixUserDefaults::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t wanted = changes_;
    written_.wait(lock, [&] { return attempted_ >= wanted; });
    if (lastFailure_) std::rethrow_exception(lastFailure_);
}

void TavrixUserDefaults::finishWrites() noexcept {
    std::unique_lock lock(mutex_);
    // A writer pausing for a busy lock tries at once, and only once more.
    finishing_ = true;
    changed_.notify_all();
    if (lastFailure_ && changes_ == attempted_) {
        // The newest write failed and nothing has been set since: what is in memory gets one
        // more try before the process ends.
        ++changes_;
        retryPending_ = false;
        scheduleWrite(lock);
    }
    const std::uint64_t wanted = changes_;
    if (wanted != 0) written_.wait(lock, [&] { return attempted_ >= wanted; });
    finishing_ = false;
}

std::optional<TavrixUserDefaultsError> TavrixUserDefaults::writeFailure() const {
    std::lock_guard lock(mutex_);
    if (!lastFailure_) return std::nullopt;
    return failureCase(lastFailure_);
}

std::uint64_t TavrixUserDefaults::changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

int TavrixUserDefaults::addWriteListener(WriteListener listener) {
    const std::lock_guard lock(listenersMutex_);
    listeners_.emplace_back(++nextListener_, std::move(listener));
    return nextListener_;
}

void TavrixUserDefaults::removeWriteListener(int id) {
    const std::lock_guard lock(listenersMutex_);
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void TavrixUserDefaults::publish(const nlohmann::json& next) {
    UniqueFd folder;
    try {
        folder = SecureInstancePath::ensureOwnedDirectory(folder_, true);
    } catch (const Error<SecureInstancePathError>&) {
        fail(TavrixUserDefaultsError::unsafeFolder);
    }
    const std::string bytes = PlatformJSON::prettySorted(next) + "\n";
    // Writers of every process take the folder's lock file, waiting a short while for another
    // holder (the writer loop tries again after that); under it a temporary of ours is a killed
    // writer's, and goes.
    const FileLock writers = LockFile::acquire(folder.get(), lockFileName, FileLock::Mode::exclusive,
                                               LockFile::Wait::within(patience_.lockWait, patience_.lockPoll),
                                               [](LockFile::Refusal refusal, int) {
                                                   if (refusal == LockFile::Refusal::busy) throw LockBusy{};
                                                   fail(TavrixUserDefaultsError::writeFailed);
                                               });
    // A folder that cannot be listed, or a leftover that cannot be removed, stops the write.
    if (!NativeLeftoverTemporaries::removeLeftovers(folder.get(), [](std::string_view name) {
            return NativeLeftoverTemporaries::isUppercaseUuidName(name, temporaryPrefix, temporarySuffix);
        })) {
        fail(TavrixUserDefaultsError::writeFailed);
    }
    const std::string temp = NativeLeftoverTemporaries::uppercaseUuidName(temporaryPrefix, temporarySuffix);
    try {
        AtomicFileWriter writer(folder.get(), temp, fileName);
        writer.write(asBytes(bytes));
        writer.sync();
        writer.publish();
        writer.flushFolder();
    } catch (const Error<AtomicFileWriterError>& error) {
        fail(error.code() == AtomicFileWriterError::directoryFlushFailed ? TavrixUserDefaultsError::folderFlushFailed
                                                                         : TavrixUserDefaultsError::writeFailed);
    }
}

} // namespace tavrix
