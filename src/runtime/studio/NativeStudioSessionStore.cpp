#include "runtime/studio/NativeStudioSessionStore.hpp"

#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/DirectoryNames.hpp"
#include "runtime/files/FileIdentity.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sha256.hpp"
#include "runtime/foundation/SpinWait.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/NativeContractFile.hpp"
#include "runtime/json/NativeJSONSetting.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace tavrix {

namespace file = NativeStudioSessionFile;
using StoreError = NativeStudioSessionStoreError;
using StudioSessionStoreRecord = NativeStudioTaskRecord;

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr auto kLockWait = std::chrono::milliseconds(2'000);
constexpr auto kLockPoll = std::chrono::milliseconds(10);
constexpr std::string_view kJournalSuffix = ".json";

const std::string kSessionFile(NativeStudioSessionStore::sessionFileName);
const std::string kLockFile(NativeStudioSessionStore::lockFileName);
const std::string kStartLockFile(NativeStudioSessionStore::runStartLockFileName);
const std::string kSelectionFile(NativeStudioSessionStore::selectionFileName);
// The selection record is a few dozen bytes; anything near this is not one.
constexpr std::size_t kSelectionMaximumBytes = 4'096;
// Followed by a new upper-case UUID and ".tmp": a save's next session file, a journal being written.
constexpr std::string_view kSessionTemporaryPrefix = ".native-studio-session-";
constexpr std::string_view kCompletionTemporaryPrefix = ".native-studio-pending-completion-";
constexpr std::string_view kRunStartTemporaryPrefix = ".native-studio-run-start-";
constexpr std::string_view kSelectionTemporaryPrefix = ".native-studio-selection-";

[[noreturn]] void unsafe() { fail(StoreError::unsafeFilesystem); }

// The root opened from "/" one component at a time, never through a link; nothing when a
// component does not exist yet.
std::optional<UniqueFd> openExistingRoot(const std::filesystem::path& root) {
    const auto components = DescriptorWalk::absoluteComponents(SecureDirectory::physicalSystemAliasPath(root.string()));
    if (!components) unsafe();
    UniqueFd folder = DescriptorWalk::openFromRoot(*components);
    if (!folder) {
        if (errno == ENOENT) return std::nullopt;
        unsafe();
    }
    return folder;
}

UniqueFd writableRoot(const std::filesystem::path& root) {
    UniqueFd folder = SecureDirectory::openRoot(root, true, kFolderMode, StoreError::unsafeFilesystem);
    if (!SecureDirectory::matchesRoot(root, folder.get())) unsafe();
    return folder;
}

// The lock file for a reader: nothing when it does not exist yet.
std::optional<UniqueFd> openExistingLock(int root) {
    try {
        return SecureDirectory::openExistingRegularLeaf(kLockFile, root, StoreError::unsafeFilesystem);
    } catch (const Error<SecureDirectoryError>&) {
        return std::nullopt;
    }
}

// A writer's exclusive lock, the lock file made when missing: within 2 s, else lockTimeout; a
// lock file that is not the user's own with one name is unsafe before its mode is set.
FileLock writerLock(int root) {
    return LockFile::acquire(root, kLockFile, FileLock::Mode::exclusive, LockFile::Wait::within(kLockWait, kLockPoll),
                             [](LockFile::Refusal refusal, int) {
                                 fail(refusal == LockFile::Refusal::busy ? StoreError::lockTimeout
                                                                         : StoreError::unsafeFilesystem);
                             });
}

// A reader's lock on the existing lock file: waits up to 2 s; a busy lock ends in lockTimeout,
// any other failure is unsafe.
FileLock acquire(UniqueFd lock, FileLock::Mode mode) {
    errno = 0;
    auto held = FileLock::lockWithin(std::move(lock), kLockWait, mode, kLockPoll);
    const int error = errno;
    if (held) return std::move(*held);
    fail(error == EWOULDBLOCK || error == EINTR ? StoreError::lockTimeout : StoreError::unsafeFilesystem);
}

// Every writer of this store makes its temporaries only while it holds their lock exclusively
// (the session file's, its journals' and the selection's under the session lock, start records'
// under their own), so those a writer holding that lock finds were left by one that was killed.
void studioSessionStoreRemoveLeftoverTemporaries(int root) noexcept {
    NativeContractFile::removeLeftoverTemporaries(
        root, {kSessionTemporaryPrefix, kCompletionTemporaryPrefix, kSelectionTemporaryPrefix});
}
void studioRunStartRemoveLeftoverTemporaries(int root) noexcept {
    NativeContractFile::removeLeftoverTemporaries(root, {kRunStartTemporaryPrefix});
}

// Reads all bytes of a regular file into `text`, refused (`tooLarge`)
// above `limit`; missingLeaf passes through.
void readLimited(const std::string& name, int root, std::size_t limit, StoreError tooLarge, std::string& text) {
    const UniqueFd leaf = SecureDirectory::openExistingRegularLeaf(name, root, StoreError::unsafeFilesystem);
    text = SecureDirectory::readBoundedText(leaf.get(), limit, tooLarge, StoreError::durabilityFailure);
}

// Text order of ids: Unicode scalar values of the composed form.
std::string orderKey(const std::string& text) { return unicode::nfc(text).value_or(text); }

} // namespace

// --- the session file -------------------------------------------------------------------

namespace {

// Reads the session file's text into `text`, and into `status` (when given) the identity of the
// very file read; false (and `status` untouched) when there is none.
bool readSessionText(int root, std::string& text, std::optional<struct stat>* status = nullptr) {
    UniqueFd leaf;
    try {
        leaf = SecureDirectory::openExistingRegularLeaf(kSessionFile, root, StoreError::unsafeFilesystem);
    } catch (const Error<SecureDirectoryError>&) {
        return false;
    }
    if (status != nullptr) {
        struct stat read {};
        if (sys::fstat(leaf.get(), &read) != 0) fail(StoreError::durabilityFailure);
        *status = read;
    }
    text = SecureDirectory::readBoundedText(leaf.get(), file::maximumEncodedBytes, StoreError::corruptStore,
                                            StoreError::durabilityFailure);
    return true;
}

// Decodes and checks the session file's text.
NativeStudioSessionSnapshot decodedSession(std::string_view text) {
    auto snapshot = file::decodedSnapshot(text);
    if (snapshot.revision < 0) fail(StoreError::corruptStore);
    file::validate(snapshot.records, true);
    if (snapshot.conversations) file::validate(*snapshot.conversations, snapshot.records, true);
    return snapshot;
}

// Reads and checks the session file, through `text`; revision 0 and nothing else when there is
// none. `status` as readSessionText's, unchanged when there is none.
NativeStudioSessionSnapshot readSnapshot(int root, std::string& text, std::optional<struct stat>* status = nullptr) {
    return readSessionText(root, text, status) ? decodedSession(text) : NativeStudioSessionSnapshot{};
}

// The selection record's bytes: {"revision":R,"selectedSessionID":"id"}, compact, keys sorted.
std::string encodedSelection(std::int64_t revision, const std::string& selectedSessionID) {
    return PlatformJSON::compactSorted(
        nlohmann::json{{"revision", revision}, {"selectedSessionID", selectedSessionID}});
}

// Puts the selection the selection record names over the one the session file holds, when the
// record was written over this very revision and names one of its conversations; otherwise the
// file's own stands. A record whose bytes are not one in its canonical form holds no selection:
// it is left for the next selection or list save to replace or remove, and refuses nothing (it
// names a conversation to show, no task). A link or another owner's file is unsafe.
void applySelection(int root, NativeStudioSessionSnapshot& snapshot) {
    std::string bytes;
    try {
        readLimited(kSelectionFile, root, kSelectionMaximumBytes, StoreError::corruptStore, bytes);
    } catch (const Error<SecureDirectoryError>&) {
        return; // none written since the last list save
    } catch (const Error<StoreError>& error) {
        if (error.code() != StoreError::corruptStore) throw;
        noteDroppedError("selection record too large");
        return;
    }
    const auto value = nlohmann::json::parse(bytes, nullptr, false);
    if (value.is_discarded() || !value.is_object() || value.size() != 2 || !value.contains("revision") ||
        !value["revision"].is_number_integer() || !value.contains("selectedSessionID") ||
        !value["selectedSessionID"].is_string()) {
        noteDroppedError("selection record unreadable");
        return;
    }
    const auto revision = value["revision"].get<std::int64_t>();
    const auto id = value["selectedSessionID"].get<std::string>();
    if (revision < 0 || encodedSelection(revision, id) != bytes) {
        noteDroppedError("selection record not canonical");
        return;
    }
    if (revision != snapshot.revision || !snapshot.conversations) return;
    const auto& sessions = snapshot.conversations->sessions;
    if (std::any_of(sessions.begin(), sessions.end(), [&](const auto& session) { return session.id == id; }))
        snapshot.conversations->selectedSessionID = id;
}

// True when the session file is exactly as long as the pieces together and holds the pieces
// from `first` to `last` at their places. Compared a buffer at a time so that the check needs no
// second copy of the file in memory.
bool sessionFileHolds(int root, const std::vector<std::string>& pieces, std::size_t first, std::size_t last) {
    UniqueFd leaf;
    try {
        leaf = SecureDirectory::openExistingRegularLeaf(kSessionFile, root, StoreError::unsafeFilesystem);
    } catch (const Error<SecureDirectoryError>&) {
        return false;
    }
    std::size_t size = 0;
    std::size_t offset = 0;
    for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
        if (piece == first) offset = size;
        size += pieces[piece].size();
    }
    struct stat status {};
    if (sys::fstat(leaf.get(), &status) != 0 || static_cast<std::uint64_t>(status.st_size) != size) return false;
    const std::size_t bufferSize = std::min<std::size_t>(size + 1, 1U << 17);
    const auto buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
    // Reads up to `count` bytes at `at`; fewer only at the end of the file.
    const auto readAt = [&](std::size_t at, std::size_t count) {
        std::size_t filled = 0;
        while (filled < count) {
            const ssize_t n =
                sys::pread(leaf.get(), buffer.get() + filled, count - filled, static_cast<off_t>(at + filled));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail(StoreError::durabilityFailure);
            if (n == 0) break;
            filled += static_cast<std::size_t>(n);
        }
        return filled;
    };
    for (std::size_t piece = first; piece < last && piece < pieces.size(); ++piece) {
        const std::string_view expected = pieces[piece];
        for (std::size_t compared = 0; compared < expected.size();) {
            const std::size_t count = std::min(bufferSize, expected.size() - compared);
            if (readAt(offset, count) != count || std::memcmp(buffer.get(), expected.data() + compared, count) != 0) {
                return false;
            }
            compared += count;
            offset += count;
        }
    }
    // Nothing past the end, whatever the size said.
    return last < pieces.size() || readAt(size, 1) == 0;
}

// The next session file, made while the save still checks the records and the stored file. The
// text is encoded at once in pieces, by the writer's thread and a few helpers taking the next
// piece as they come free; the writer's thread then writes it to a temporary file in the folder
// once begin() names it (under the save's lock) and flushes it, and renames it into place when
// publish() lets it. A writer dropped before publish() removes its temporary file, and every
// thread ends before the writer does, so nothing outlives the save. A small text is all written by
// publish(), on the caller's thread, in the order of the steps.
class SessionWriter {
  public:
    SessionWriter(const std::vector<StudioSessionStoreRecord>& records, std::int64_t revision,
                  const std::optional<NativeStudioConversationState>& conversations)
        : records_(records), revision_(revision), conversations_(conversations),
          // Reserved on the caller's thread, from the heap that keeps its pages from one save to the
          // next; a new thread's heap may have to fault every page in afresh.
          pieces_(file::reservedPieces(records, conversations, kMostPieces)), failures_(pieces_.size()) {
        // Below a couple of megabytes, handing the work to other threads costs more than it saves.
        if (pieces_.size() < 2) return;
        try {
            thread_ = std::thread([this, context = fault::current()] {
                const fault::Share share(context);
                run();
            });
            const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
            const std::size_t helpers = std::min({pieces_.size(), cores, kMostHelpers + 1}) - 1;
            for (std::size_t i = 0; i < helpers; ++i)
                helpers_.emplace_back([this] { encodeFreePieces(); });
        } catch (const std::system_error&) {
            // No (more) threads to be had: those there are take every piece, or publish() does
            // the work on the caller's thread.
            noteDroppedError("session store helper threads");
        }
    }
    SessionWriter(const SessionWriter&) = delete;
    SessionWriter& operator=(const SessionWriter&) = delete;
    ~SessionWriter() {
        advance(Stage::abandoned);
        if (thread_.joinable()) thread_.join();
        for (auto& helper : helpers_)
            helper.join();
    }

    // The conversation state the text is written with.
    [[nodiscard]] const std::optional<NativeStudioConversationState>& conversations() const { return conversations_; }

    // Lets the writer create and fill its temporary file in the folder `root`.
    void begin(int root) {
        root_ = root;
        advance(Stage::writing);
    }

    // Lets the writer rename its file into place.
    void publish() {
        advance(Stage::publishing);
        if (!thread_.joinable()) run();
    }

    // Waits until the new file is in place (true; the folder may still be being flushed) or the
    // writer has stopped short of that (false).
    bool awaitRenamed() {
        return SpinWait::until(progress_, [](Progress progress) { return progress != Progress::working; }) ==
               Progress::renamed;
    }

    // Waits for the writer; its failure, if any, is thrown here.
    void finish() {
        if (thread_.joinable()) thread_.join();
        if (failure_) std::rethrow_exception(failure_);
    }

    // The text, once encoded (after awaitRenamed() or finish()).
    [[nodiscard]] const std::vector<std::string>& pieces() const { return pieces_; }

    // The writer reads back the pieces from this one on once the folder is flushed; the caller
    // reads back those before it.
    // The last quarter of a text in several pieces: the writer starts on it only once the folder
    // is flushed, so the caller's thread takes more.
    [[nodiscard]] std::size_t readsBackFrom() const { return pieces_.size() - pieces_.size() / 4; }
    // After finish(): whether the file held those pieces.
    [[nodiscard]] bool readBackHolds() const { return readBackHolds_; }

  private:
    static constexpr std::size_t kMostPieces = 8;
    static constexpr std::size_t kMostHelpers = 3;
    enum class Stage { encoding, writing, publishing, abandoned };
    enum class Progress { working, renamed, stopped };
    struct Abandoned {};

    // Encodes the pieces no thread has taken yet, one at a time.
    void encodeFreePieces() {
        for (;;) {
            const std::size_t piece = nextPiece_.fetch_add(1);
            if (piece >= pieces_.size()) return;
            try {
                file::encodePiece(pieces_, piece, revision_, records_, conversations_);
            } catch (...) {
                failures_[piece] = std::current_exception();
            }
            if (encodedPieces_.fetch_add(1, std::memory_order_acq_rel) + 1 == pieces_.size()) {
                encodedPieces_.notify_all();
            }
        }
    }

    void run() {
        try {
            encodeFreePieces();
            SpinWait::until(encodedPieces_, [this](std::size_t done) { return done == pieces_.size(); });
            file::requireWhole(pieces_, failures_);
            awaitStage(Stage::writing);
            std::vector<ByteView> views;
            views.reserve(pieces_.size());
            for (const auto& piece : pieces_)
                views.push_back(asBytes(piece));
            const std::string temporary =
                std::string(kSessionTemporaryPrefix) + Uuid::random().uppercaseString() + ".tmp";
            SecureDirectory::atomicReplace(std::span<const ByteView>(views), kSessionFile, temporary, root_,
                                           StoreError::unsafeFilesystem, StoreError::durabilityFailure,
                                           {.beforeRename = [this] { awaitStage(Stage::publishing); },
                                            .afterRename = [this] { report(Progress::renamed); }});
            readBackHolds_ =
                readsBackFrom() == pieces_.size() || sessionFileHolds(root_, pieces_, readsBackFrom(), pieces_.size());
        } catch (const Abandoned&) {
            // Abandoned on purpose: a newer save took its place.
            noteDroppedError("session store publish");
        } catch (...) {
            failure_ = std::current_exception();
        }
        if (progress_.load() != Progress::renamed) report(Progress::stopped);
    }

    void advance(Stage stage) {
        Stage current = stage_.load();
        while (current != Stage::abandoned && current < stage && !stage_.compare_exchange_weak(current, stage)) {
        }
        stage_.notify_all();
    }

    void awaitStage(Stage stage) {
        if (SpinWait::until(stage_, [stage](Stage current) { return current >= stage; }) == Stage::abandoned) {
            throw Abandoned{};
        }
    }

    void report(Progress progress) {
        progress_.store(progress, std::memory_order_release);
        progress_.notify_all();
    }

    const std::vector<StudioSessionStoreRecord>& records_;
    std::int64_t revision_;
    const std::optional<NativeStudioConversationState>& conversations_;
    int root_ = -1;
    std::vector<std::string> pieces_;
    bool readBackHolds_ = false;
    std::vector<std::exception_ptr> failures_;
    std::atomic<std::size_t> nextPiece_{0};
    std::atomic<std::size_t> encodedPieces_{0};
    std::exception_ptr failure_;
    std::atomic<Stage> stage_{Stage::encoding};
    std::atomic<Progress> progress_{Progress::working};
    std::thread thread_;
    std::vector<std::thread> helpers_;
};

} // namespace

// The session file as last read or written by this store object, with its revision: a selection
// names its revision without reading the file again while the file is still that one (a list
// save always puts a new file in place by rename).
struct NativeStudioSessionStore::KnownSession {
    std::mutex mutex;
    bool known = false;
    struct stat status {};
    std::int64_t revision = 0;

    static bool same(const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
               a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
               a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    }
    // The file `read` (its descriptor's status, or nothing when there was none) is at `at`.
    void remember(const std::optional<struct stat>& read, std::int64_t at) {
        const std::lock_guard guard(mutex);
        known = read.has_value();
        status = {};
        if (read) status = *read;
        revision = at;
    }
    // The file now in place under the writer's lock is at `at`.
    void rememberCurrent(int root, std::int64_t at) {
        struct stat now {};
        const bool present =
            sys::fstatat(root, kSessionFile.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(now.st_mode);
        remember(present ? std::optional(now) : std::nullopt, at);
    }
};

NativeStudioSessionStore::NativeStudioSessionStore()
    : NativeStudioSessionStore(NativeRuntimeDataRoot::applicationSupportRoot(processEnvironment()) /
                               NativeRuntimeDataRoot::productFolderName / "studio") {}

NativeStudioSessionStore::NativeStudioSessionStore(std::filesystem::path root, PolicySupplier informationPolicy)
    : root_(std::move(root)), informationPolicy_(std::move(informationPolicy)),
      startSizes_(std::make_shared<StartSizes>()), knownSession_(std::make_shared<KnownSession>()) {
    if (!informationPolicy_) informationPolicy_ = [] { return NativeCanonicalBundle::informationPolicy(); };
}

bool NativeStudioSessionStore::rootStillMatches(int root) const {
    try {
        const auto reopened = openExistingRoot(root_);
        return reopened && FileIdentity::sameFile(root, reopened->get());
    } catch (const Error<StoreError>&) {
        return false;
    }
}

NativeStudioSessionSnapshot NativeStudioSessionStore::load() const {
    const auto root = openExistingRoot(root_);
    if (!root) return {};
    if (!rootStillMatches(root->get())) unsafe();
    std::optional<FileLock> held;
    if (auto lock = openExistingLock(root->get())) held.emplace(acquire(std::move(*lock), FileLock::Mode::shared));
    if (!rootStillMatches(root->get())) unsafe();
    std::string text;
    std::optional<struct stat> read;
    auto snapshot = readSnapshot(root->get(), text, &read);
    // The identity of the file read, not of whatever is there now: without a lock file (before
    // the first save) a writer may put one in place meanwhile.
    knownSession_->remember(read, snapshot.revision);
    applySelection(root->get(), snapshot);
    return snapshot;
}

void NativeStudioSessionStore::requireRequestDigests(const std::vector<StudioSessionStoreRecord>& records,
                                                     const NativeStudioSessionSnapshot& stored, int root) const {
    std::optional<std::unordered_map<std::string_view, const StudioSessionStoreRecord*>> storedByID;
    std::optional<std::optional<std::string>> policy;
    for (const auto& record : records) {
        if (!file::needsRequestDigestAcceptance(record)) continue;
        // Stored already: the digest was accepted when it was saved, under whatever policy then held.
        if (!storedByID) {
            storedByID.emplace();
            for (const auto& kept : stored.records)
                storedByID->emplace(kept.id, &kept);
        }
        const auto kept = storedByID->find(record.id);
        if (kept != storedByID->end() && kept->second->localReceipt == record.localReceipt &&
            kept->second->prompt == record.prompt && kept->second->context == record.context) {
            continue;
        }
        // The digest a run makes under the coordinator's policy.
        if (!policy) {
            try {
                policy.emplace(informationPolicy_());
            } catch (const std::exception&) {
                policy.emplace(std::nullopt);
            }
        }
        if (*policy && file::wrappedRequestSHA256(record, **policy) == record.localReceipt->requestSHA256) continue;
        // Journalled already: accepted when the journal was written.
        try {
            const auto name = completionName(file::encodedRecord(record));
            struct stat status {};
            if (sys::fstatat(root, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
                continue;
            }
        } catch (const Error<StoreError>&) {
            // An entry that cannot be checked makes the records invalid, below.
            noteDroppedError("session store record check");
        }
        fail(StoreError::invalidRecords);
    }
}

NativeStudioSessionSnapshot
NativeStudioSessionStore::save(const std::vector<StudioSessionStoreRecord>& records, std::int64_t expectedRevision,
                               const std::optional<NativeStudioConversationState>& conversations) {
    if (expectedRevision < 0) fail(StoreError::invalidRecords);
    // The new file is made while the records and the stored file are checked, on the guess that
    // the stored revision is the expected one and the conversation state the caller's (or none).
    // It is renamed into place only after every check has passed. Declared after the folder, the
    // lock and the conversations it may write, the writer stops before they go on every path.
    UniqueFd root;
    std::optional<FileLock> held;
    std::optional<NativeStudioConversationState> kept; // what the file will hold
    std::optional<SessionWriter> writer;
    if (expectedRevision < std::numeric_limits<std::int64_t>::max()) {
        writer.emplace(records, expectedRevision + 1, conversations);
    }
    // Request digests that need the stored state or the policy are checked under the lock.
    file::validate(records, false, [](const StudioSessionStoreRecord&) { return true; });
    if (conversations) file::validate(*conversations, records, false);

    root = writableRoot(root_);
    held.emplace(writerLock(root.get()));
    if (!SecureDirectory::matchesRoot(root_, root.get())) unsafe();
    studioSessionStoreRemoveLeftoverTemporaries(root.get());
    if (writer) writer->begin(root.get());
    std::string text;
    auto stored = readSnapshot(root.get(), text);
    applySelection(root.get(), stored);
    if (stored.revision != expectedRevision) throw NativeStudioSessionStaleRevision(expectedRevision, stored.revision);
    if (stored.revision == std::numeric_limits<std::int64_t>::max()) fail(StoreError::invalidRecords);
    kept = conversations ? conversations : std::move(stored.conversations);
    if (kept) file::validate(*kept, records, false);
    requireRequestDigests(records, stored, root.get());
    if (!writer || writer->conversations() != kept) {
        // The stored conversations are kept: the text written on the guess is not the one.
        writer.reset();
        writer.emplace(records, expectedRevision + 1, kept);
        writer->begin(root.get());
    }
    writer->publish();
    // The stored records are let go and the returned ones made while the file is renamed.
    std::vector<StudioSessionStoreRecord>().swap(stored.records);
    std::string().swap(text);
    NativeStudioSessionSnapshot saved{expectedRevision + 1, file::storedForm(records), std::nullopt};
    // Read back while the folder is flushed. The failures come out in the order of the steps:
    // the writer's, a moved folder, then the bytes read back (anything but the written text is
    // checked in full, its errors coming out as they are, and refused).
    bool rootMatches = false;
    bool holdsText = false;
    if (writer->awaitRenamed()) {
        rootMatches = rootStillMatches(root.get());
        holdsText = rootMatches && sessionFileHolds(root.get(), writer->pieces(), 0, writer->readsBackFrom());
    }
    writer->finish();
    holdsText = holdsText && writer->readBackHolds();
    if (!rootMatches) fail(StoreError::durabilityFailure);
    if (!holdsText) {
        if (readSessionText(root.get(), text)) (void)decodedSession(text);
        fail(StoreError::durabilityFailure);
    }
    writer.reset();
    saved.conversations = std::move(kept);
    knownSession_->rememberCurrent(root.get(), saved.revision);
    // The list holds the selection now; the record written over the old revision is stale.
    if (sys::unlinkat(root.get(), kSelectionFile.c_str(), 0) != 0 && errno != ENOENT)
        noteDroppedError("selection record removal");
    removeSavedCompletions(root.get(), saved);
    removeSavedStarts(root.get(), saved);
    return saved;
}

void NativeStudioSessionStore::saveSelection(std::int64_t revision, const std::string& selectedSessionID) {
    if (revision < 0) fail(StoreError::invalidRecords);
    // The conversation id rules of the session file, checked on a one-conversation state.
    NativeStudioConversation probe;
    probe.id = selectedSessionID;
    probe.title = "selection";
    probe.modelRoute = "auto";
    file::validate(NativeStudioConversationState{{probe}, selectedSessionID}, {}, false);
    const std::string bytes = encodedSelection(revision, selectedSessionID);
    const UniqueFd root = writableRoot(root_);
    const FileLock held = writerLock(root.get());
    if (!SecureDirectory::matchesRoot(root_, root.get())) unsafe();
    studioSessionStoreRemoveLeftoverTemporaries(root.get());
    // The stored revision: the one this store last read or wrote while the file is still that
    // one, else read again. A selection over another revision is refused as a stale save is.
    std::optional<std::int64_t> stored;
    {
        struct stat now {};
        const bool present = sys::fstatat(root.get(), kSessionFile.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
        const std::lock_guard guard(knownSession_->mutex);
        if (present && knownSession_->known && KnownSession::same(now, knownSession_->status))
            stored = knownSession_->revision;
    }
    if (!stored) {
        std::string text;
        std::optional<struct stat> read;
        stored = readSnapshot(root.get(), text, &read).revision;
        knownSession_->remember(read, *stored);
    }
    if (*stored != revision) throw NativeStudioSessionStaleRevision(revision, *stored);
    const std::string temporary = std::string(kSelectionTemporaryPrefix) + Uuid::random().uppercaseString() + ".tmp";
    SecureDirectory::atomicReplace(asBytes(bytes), kSelectionFile, temporary, root.get(), StoreError::unsafeFilesystem,
                                   StoreError::durabilityFailure);
}

NativeStudioSessionSnapshot NativeStudioSessionStore::recordTokenUsage(const std::string& taskID,
                                                                       const NativeStudioTokenUsage& usage,
                                                                       std::int64_t expectedRevision) {
    auto snapshot = load();
    if (snapshot.revision != expectedRevision)
        throw NativeStudioSessionStaleRevision(expectedRevision, snapshot.revision);
    if (!snapshot.conversations) fail(StoreError::invalidRecords);
    const auto owners = std::count_if(snapshot.conversations->sessions.begin(), snapshot.conversations->sessions.end(),
                                      [&](const NativeStudioConversation& conversation) {
                                          return std::find(conversation.taskIds.begin(), conversation.taskIds.end(),
                                                           taskID) != conversation.taskIds.end();
                                      });
    const auto record = std::find_if(snapshot.records.begin(), snapshot.records.end(),
                                     [&](const StudioSessionStoreRecord& candidate) { return candidate.id == taskID; });
    if (owners != 1 || record == snapshot.records.end() || file::isUnfinishedState(record->state)) {
        fail(StoreError::invalidRecords);
    }
    if (record->tokenUsage) {
        if (*record->tokenUsage == usage) return snapshot;
        fail(StoreError::invalidRecords);
    }
    record->tokenUsage = usage;
    record->updatedAt = std::max(record->updatedAt, usage.measuredAt);
    return save(snapshot.records, expectedRevision, snapshot.conversations);
}

// --- pending-completion journals -------------------------------------------------------

namespace {

// One journal's record and byte count. missingLeaf passes through for the callers to tell
// apart; unsafeFilesystem and durabilityFailure pass unchanged; everything else is a broken
// journal.
std::pair<StudioSessionStoreRecord, std::size_t> readCompletionWithSize(const std::string& name, int root) {
    std::string bytes;
    readLimited(name, root, file::maximumEncodedBytes, StoreError::corruptCompletionJournal, bytes);
    try {
        auto record = file::decodedRecord(bytes);
        if (!record) fail(StoreError::corruptCompletionJournal);
        file::validate({*record}, true);
        if (file::isUnfinishedState(record->state)) fail(StoreError::corruptCompletionJournal);
        const std::string canonical = file::encodedRecord(*record);
        if (bytes != canonical) fail(StoreError::corruptCompletionJournal);
        if (name != NativeStudioSessionStore::completionName(canonical)) fail(StoreError::corruptCompletionJournal);
        return {std::move(*record), bytes.size()};
    } catch (const Error<StoreError>& error) {
        if (error.code() == StoreError::unsafeFilesystem || error.code() == StoreError::durabilityFailure) throw;
        fail(StoreError::corruptCompletionJournal);
    }
}

std::vector<std::string> journalNames(int root) {
    const auto names = directoryNames(root);
    if (!names) unsafe();
    std::vector<std::string> journals;
    for (const auto& name : *names) {
        if (name.starts_with(NativeStudioSessionStore::completionPrefix)) journals.push_back(name);
    }
    return journals;
}

} // namespace

bool NativeStudioSessionStore::validCompletionName(std::string_view name) {
    if (!name.starts_with(completionPrefix) || !name.ends_with(kJournalSuffix)) return false;
    const auto digest = name.substr(
        completionPrefix.size(), name.size() - std::min(name.size(), completionPrefix.size() + kJournalSuffix.size()));
    if (name.size() != completionPrefix.size() + 64 + kJournalSuffix.size()) return false;
    return std::all_of(digest.begin(), digest.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string NativeStudioSessionStore::completionName(std::string_view encodedRecord) {
    return std::string(completionPrefix) + sha256Hex(encodedRecord) + std::string(kJournalSuffix);
}

std::vector<StudioSessionStoreRecord> NativeStudioSessionStore::readRecoverableCompletions(int root) const {
    if (!rootStillMatches(root)) unsafe();
    auto names = journalNames(root);
    if (names.size() > maximumCompletions) fail(StoreError::recordLimitExceeded);
    std::sort(names.begin(), names.end());
    std::vector<StudioSessionStoreRecord> records;
    records.reserve(names.size());
    std::size_t total = 0;
    for (const auto& name : names) {
        if (!validCompletionName(name)) fail(StoreError::corruptCompletionJournal);
        try {
            auto [record, size] = readCompletionWithSize(name, root);
            total += size;
            if (total > maximumCompletionBytes) fail(StoreError::encodedSizeLimitExceeded);
            records.push_back(std::move(record));
        } catch (const Error<SecureDirectoryError>&) {
            unsafe(); // listed a moment ago and gone now: the folder changed under the lock
        }
    }
    if (!rootStillMatches(root)) unsafe();
    std::stable_sort(records.begin(), records.end(),
                     [](const StudioSessionStoreRecord& a, const StudioSessionStoreRecord& b) {
                         if (a.updatedAt != b.updatedAt) return a.updatedAt < b.updatedAt;
                         if (a.startedAt != b.startedAt) return a.startedAt < b.startedAt;
                         return orderKey(a.id) < orderKey(b.id);
                     });
    return records;
}

std::vector<StudioSessionStoreRecord> NativeStudioSessionStore::recoverableCompletions() const {
    const auto root = openExistingRoot(root_);
    if (!root) return {};
    if (!rootStillMatches(root->get())) unsafe();
    std::optional<FileLock> held;
    if (auto lock = openExistingLock(root->get())) held.emplace(acquire(std::move(*lock), FileLock::Mode::shared));
    return readRecoverableCompletions(root->get());
}

void NativeStudioSessionStore::preserveCompletion(const StudioSessionStoreRecord& record) {
    file::validate({record}, false, [this](const StudioSessionStoreRecord& candidate) {
        try {
            return file::wrappedRequestSHA256(candidate, informationPolicy_()) == candidate.localReceipt->requestSHA256;
        } catch (const std::exception&) {
            return false;
        }
    });
    if (file::isUnfinishedState(record.state)) fail(StoreError::invalidRecords);
    // The record as its journal will hold it, so that reading the journal gives it back.
    const StudioSessionStoreRecord stored = file::storedForm(record);
    const std::string bytes = file::encodedRecord(stored);
    const std::string name = completionName(bytes);

    const UniqueFd root = writableRoot(root_);
    const FileLock held = writerLock(root.get());
    if (!SecureDirectory::matchesRoot(root_, root.get())) unsafe();
    studioSessionStoreRemoveLeftoverTemporaries(root.get());
    (void)readRecoverableCompletions(root.get());

    try {
        if (readCompletionWithSize(name, root.get()).first == stored) return;
        fail(StoreError::corruptCompletionJournal);
    } catch (const Error<SecureDirectoryError>&) {
        // Not written yet.
        noteDroppedError("completion journal read");
    }
    const std::string temporary = std::string(kCompletionTemporaryPrefix) + Uuid::random().uppercaseString() + ".tmp";
    try {
        SecureDirectory::atomicReplace(asBytes(bytes), name, temporary, root.get(), StoreError::unsafeFilesystem,
                                       StoreError::durabilityFailure);
    } catch (const Error<StoreError>& error) {
        if (error.code() != StoreError::unsafeFilesystem) throw;
        // Someone else may have made it meanwhile: only the same record will do.
        try {
            if (readCompletionWithSize(name, root.get()).first == stored) return;
        } catch (const Error<SecureDirectoryError>&) {
            // Not there after all: the folder is unsafe.
            noteDroppedError("completion journal read");
        }
        unsafe();
    }
    if (!rootStillMatches(root.get())) fail(StoreError::durabilityFailure);
    try {
        if (readCompletionWithSize(name, root.get()).first != stored) fail(StoreError::durabilityFailure);
    } catch (const Error<SecureDirectoryError>&) {
        fail(StoreError::durabilityFailure);
    }
}

void NativeStudioSessionStore::removeSavedCompletions(int root,
                                                      const NativeStudioSessionSnapshot& saved) const noexcept {
    // Best effort: the save has succeeded, and a journal left behind only repeats a saved record.
    try {
        const auto names = journalNames(root);
        if (names.empty()) return;
        std::unordered_map<std::string_view, const StudioSessionStoreRecord*> savedByID;
        for (const auto& record : saved.records)
            savedByID.emplace(record.id, &record);
        bool removed = false;
        for (const auto& name : names) {
            if (!validCompletionName(name)) continue;
            try {
                const auto [record, size] = readCompletionWithSize(name, root);
                const auto match = savedByID.find(record.id);
                if (match == savedByID.end()) continue;
                // The saved record is this one, or the one that replaced it: the same task, and
                // no older than the journal (the reader prefers it then).
                const auto& kept = *match->second;
                const bool replaced =
                    kept == record || (kept.prompt == record.prompt && kept.provider == record.provider &&
                                       kept.context == record.context && kept.startedAt == record.startedAt &&
                                       kept.updatedAt >= record.updatedAt);
                if (replaced && sys::unlinkat(root, name.c_str(), 0) == 0) removed = true;
            } catch (const std::exception&) {
                // A journal that cannot be read is kept for whoever deals with it.
                noteDroppedError("completion journal sweep");
            }
        }
        if (removed) (void)sys::fsync(root);
    } catch (const std::exception&) {
        // Sweeping finished journals is best effort; the next open sweeps again.
        noteDroppedError("completion journal sweep");
    }
}

// --- run starts ------------------------------------------------------------------------

namespace {

// The start record's snapshot: the record, and its conversation holding the record's id alone
// (the caller's task ids, as many as the conversation has tasks, are never copied).
NativeStudioSessionSnapshot runStartSnapshot(const NativeStudioRunStart& start) {
    const auto& asked = start.conversation;
    NativeStudioConversation conversation{asked.id,        asked.title,     asked.modelRoute,
                                          asked.createdAt, asked.updatedAt, {start.record.id}};
    const std::string id = conversation.id;
    return {0, {start.record}, NativeStudioConversationState{{std::move(conversation)}, id}};
}

// A start record's run, checked whole: one unfinished record and its one conversation, selected,
// in the canonical bytes its name digests. unsafeFilesystem and durabilityFailure pass
// unchanged, missingLeaf passes through; anything else is a broken journal.
std::pair<NativeStudioRunStart, std::size_t> readRunStartWithSize(const std::string& name, int root) {
    std::string bytes;
    readLimited(name, root, file::maximumEncodedBytes, StoreError::corruptCompletionJournal, bytes);
    try {
        auto snapshot = file::decodedSnapshot(bytes);
        if (snapshot.revision != 0 || snapshot.records.size() != 1 || !snapshot.conversations ||
            snapshot.conversations->sessions.size() != 1) {
            fail(StoreError::corruptCompletionJournal);
        }
        file::validate(snapshot.records, true);
        file::validate(*snapshot.conversations, snapshot.records, true);
        if (!file::isUnfinishedState(snapshot.records.front().state)) fail(StoreError::corruptCompletionJournal);
        if (file::encoded(snapshot) != bytes) fail(StoreError::corruptCompletionJournal);
        if (name != NativeStudioSessionStore::runStartName(bytes)) fail(StoreError::corruptCompletionJournal);
        return {NativeStudioRunStart{std::move(snapshot.records.front()),
                                     std::move(snapshot.conversations->sessions.front())},
                bytes.size()};
    } catch (const Error<StoreError>& error) {
        if (error.code() == StoreError::unsafeFilesystem || error.code() == StoreError::durabilityFailure) throw;
        fail(StoreError::corruptCompletionJournal);
    }
}

std::vector<std::string> runStartNames(int root) {
    const auto names = directoryNames(root);
    if (!names) unsafe();
    std::vector<std::string> starts;
    for (const auto& name : *names) {
        if (name.starts_with(NativeStudioSessionStore::runStartPrefix)) starts.push_back(name);
    }
    return starts;
}

} // namespace

bool NativeStudioSessionStore::validRunStartName(std::string_view name) {
    if (!name.starts_with(runStartPrefix) || !name.ends_with(kJournalSuffix)) return false;
    if (name.size() != runStartPrefix.size() + 64 + kJournalSuffix.size()) return false;
    const auto digest = name.substr(runStartPrefix.size(), 64);
    return std::all_of(digest.begin(), digest.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string NativeStudioSessionStore::runStartName(std::string_view encodedStart) {
    return std::string(runStartPrefix) + sha256Hex(encodedStart) + std::string(kJournalSuffix);
}

std::string NativeStudioSessionStore::encodedRunStart(const NativeStudioRunStart& start) {
    return file::encoded(runStartSnapshot(start));
}

namespace {

// The sentence each failure of a start record carries (what() shows it); the case stays for logs.
std::string runStartSentence(StoreError error) {
    switch (error) {
    case StoreError::writtenUnconfirmed:
        return "작업 시작 기록을 썼지만 디스크에 기록됐는지 확인하지 못했습니다.";
    case StoreError::durabilityFailure:
        return "작업 시작 기록을 쓰지 못했습니다. 원본은 그대로입니다.";
    case StoreError::lockTimeout:
        return "다른 창이나 프로그램이 작업 시작 기록을 쓰는 중입니다. 잠시 후 다시 보내 주세요.";
    case StoreError::unsafeFilesystem:
        return "작업 기록 폴더나 시작 기록 파일이 예상한 형태가 아닙니다(링크, 다른 소유자 또는 다른 종류의 "
               "파일). 새 실행을 시작하지 않았습니다.";
    case StoreError::corruptCompletionJournal:
        return "작업 시작 기록 파일 하나가 손상되었습니다. 그 파일을 확인하기 전에는 새 실행을 시작하지 않습니다.";
    case StoreError::recordLimitExceeded:
        return "작업 목록에 저장되지 않은 시작 기록이 너무 많습니다(10,000개). 작업 기록 저장을 먼저 확인하세요.";
    case StoreError::encodedSizeLimitExceeded:
        return "작업 시작 기록이 허용된 크기를 넘어 쓰지 않았습니다. 입력을 줄여 보내세요.";
    case StoreError::invalidRecords:
        return "작업 시작 기록의 내용이 작업 기록의 규칙에 맞지 않아 쓰지 않았습니다.";
    case StoreError::staleRevision:
    case StoreError::corruptStore:
        break;
    }
    return "작업 시작 기록을 쓰지 못했습니다. 원본은 그대로입니다.";
}

// The unsafe case of a start record's step, or the write failure when the call behind it ran out
// of room or met an I/O error.
const auto unsafeOrUnwritten = [](int error) {
    return Error<StoreError>(isStorageFailure(error) ? StoreError::durabilityFailure : StoreError::unsafeFilesystem,
                             std::string(), error);
};

// The start records' own exclusive lock, made when missing, within 2 s; never the session file's.
FileLock startLock(int root) {
    return LockFile::acquire(root, kStartLockFile, FileLock::Mode::exclusive,
                             LockFile::Wait::within(kLockWait, kLockPoll), [](LockFile::Refusal refusal, int error) {
                                 if (refusal == LockFile::Refusal::busy) fail(StoreError::lockTimeout);
                                 throw unsafeOrUnwritten(error);
                             });
}

// The lock file of the start records for a reader: nothing when it does not exist yet.
std::optional<UniqueFd> openExistingStartLock(int root) {
    try {
        return SecureDirectory::openExistingRegularLeaf(kStartLockFile, root, StoreError::unsafeFilesystem);
    } catch (const Error<SecureDirectoryError>&) {
        return std::nullopt;
    }
}

} // namespace

// The sizes of the start records seen, by name. A valid name is the SHA-256 of its file's bytes
// and a start record is never rewritten, so a name's size never changes while the name is there.
struct NativeStudioSessionStore::StartSizes {
    std::mutex mutex;
    dev_t device = 0;
    ino_t inode = 0;
    std::unordered_map<std::string, std::size_t> bytes;

    // Forgets everything when the folder is another one than last time.
    void follow(int root) {
        struct stat status {};
        if (sys::fstat(root, &status) != 0) {
            bytes.clear();
            return;
        }
        if (status.st_dev != device || status.st_ino != inode) bytes.clear();
        device = status.st_dev;
        inode = status.st_ino;
    }
};

std::vector<NativeStudioRunStart> NativeStudioSessionStore::readRunStarts(int root) const {
    if (!rootStillMatches(root)) unsafe();
    auto names = runStartNames(root);
    if (names.size() > maximumCompletions) fail(StoreError::recordLimitExceeded);
    std::sort(names.begin(), names.end());
    std::vector<NativeStudioRunStart> starts;
    starts.reserve(names.size());
    std::vector<std::pair<std::string, std::size_t>> sizes;
    sizes.reserve(names.size());
    std::size_t total = 0;
    for (const auto& name : names) {
        if (!validRunStartName(name)) fail(StoreError::corruptCompletionJournal);
        try {
            auto [start, size] = readRunStartWithSize(name, root);
            total += size;
            if (total > maximumCompletionBytes) fail(StoreError::encodedSizeLimitExceeded);
            starts.push_back(std::move(start));
            sizes.emplace_back(name, size);
        } catch (const Error<SecureDirectoryError>&) {
            unsafe(); // listed a moment ago and gone now: the folder changed under the lock
        }
    }
    if (!rootStillMatches(root)) unsafe();
    {
        // What recovery read, the next start need not look at again.
        const std::lock_guard guard(startSizes_->mutex);
        startSizes_->follow(root);
        startSizes_->bytes.clear();
        startSizes_->bytes.insert(sizes.begin(), sizes.end());
    }
    std::stable_sort(starts.begin(), starts.end(), [](const NativeStudioRunStart& a, const NativeStudioRunStart& b) {
        if (a.record.startedAt != b.record.startedAt) return a.record.startedAt < b.record.startedAt;
        return orderKey(a.record.id) < orderKey(b.record.id);
    });
    return starts;
}

std::vector<NativeStudioRunStart> NativeStudioSessionStore::recoverableStarts() const {
    const auto root = openExistingRoot(root_);
    if (!root) return {};
    if (!rootStillMatches(root->get())) unsafe();
    std::optional<FileLock> held;
    if (auto lock = openExistingStartLock(root->get())) held.emplace(acquire(std::move(*lock), FileLock::Mode::shared));
    return readRunStarts(root->get());
}

void NativeStudioSessionStore::preserveStart(const NativeStudioRunStart& start) {
    try {
        writeStart(start);
    } catch (const Error<StoreError>& error) {
        if (!error.message().empty()) throw;
        // A step refused as unsafe because its call ran out of room or met an I/O error is a
        // write that failed.
        const int cause = error.errorNumber() != 0 ? error.errorNumber() : errno;
        const auto code = error.code() == StoreError::unsafeFilesystem && isStorageFailure(cause)
                              ? StoreError::durabilityFailure
                              : error.code();
        throw Error<StoreError>(code, runStartSentence(code), cause);
    }
}

void NativeStudioSessionStore::writeStart(const NativeStudioRunStart& start) {
    if (!file::isUnfinishedState(start.record.state)) fail(StoreError::invalidRecords);
    const auto asked = runStartSnapshot(start);
    file::validate(asked.records, false);
    file::validate(*asked.conversations, asked.records, false);
    // The start as its record will hold it, so that reading the record gives it back.
    const std::string bytes = file::encoded(asked);
    auto stored = file::decodedSnapshot(bytes);
    if (file::encoded(stored) != bytes) fail(StoreError::invalidRecords);
    const NativeStudioRunStart kept{stored.records.front(), stored.conversations->sessions.front()};
    const std::string name = runStartName(bytes);

    errno = 0;
    const UniqueFd root = SecureDirectory::openRoot(root_, true, kFolderMode, unsafeOrUnwritten);
    if (!SecureDirectory::matchesRoot(root_, root.get())) unsafe();
    // The start records' own lock: a list save holding the session file never holds a start up.
    const FileLock held = startLock(root.get());
    if (!SecureDirectory::matchesRoot(root_, root.get())) unsafe();
    studioRunStartRemoveLeftoverTemporaries(root.get());
    // The other starts are only counted and sized; they are read whole at recovery. A name is
    // the digest of its bytes, so the same start again is the file of the same name.
    const auto names = runStartNames(root.get());
    bool written = false;
    for (const auto& other : names) {
        if (!validRunStartName(other)) fail(StoreError::corruptCompletionJournal);
        written = written || other == name;
    }
    if (written) {
        try {
            if (readRunStartWithSize(name, root.get()).first == kept) return;
        } catch (const Error<SecureDirectoryError>&) {
            unsafe(); // listed a moment ago and gone now: the folder changed under the lock
        }
        fail(StoreError::corruptCompletionJournal);
    }
    // A start its own reader would refuse is never written.
    if (names.size() + 1 > maximumCompletions) fail(StoreError::recordLimitExceeded);
    std::size_t total = bytes.size();
    {
        const std::lock_guard guard(startSizes_->mutex);
        startSizes_->follow(root.get());
        std::unordered_map<std::string, std::size_t> seen;
        seen.reserve(names.size() + 1);
        for (const auto& other : names) {
            auto size = startSizes_->bytes.find(other);
            if (size == startSizes_->bytes.end()) {
                struct stat status {};
                if (sys::fstatat(root.get(), other.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT) unsafe(); // listed a moment ago: the folder changed under the lock
                    fail(StoreError::durabilityFailure);
                }
                if (!S_ISREG(status.st_mode)) fail(StoreError::corruptCompletionJournal);
                size = startSizes_->bytes.emplace(other, static_cast<std::size_t>(status.st_size)).first;
            }
            total += size->second;
            seen.emplace(other, size->second);
        }
        // Names gone since (a list save took them) are forgotten.
        startSizes_->bytes = std::move(seen);
    }
    if (total > maximumCompletionBytes) fail(StoreError::encodedSizeLimitExceeded);

    const std::string temporary = std::string(kRunStartTemporaryPrefix) + Uuid::random().uppercaseString() + ".tmp";
    bool renamed = false;
    const ByteView pieces[] = {asBytes(bytes)};
    try {
        SecureDirectory::atomicReplace(pieces, name, temporary, root.get(), unsafeOrUnwritten,
                                       StoreError::durabilityFailure,
                                       {.beforeRename = {}, .afterRename = [&renamed] { renamed = true; }});
    } catch (const Error<StoreError>&) {
        // Only the folder's flush follows the rename: the start is in place, not confirmed.
        if (renamed) fail(StoreError::writtenUnconfirmed);
        throw;
    }
    try {
        if (!rootStillMatches(root.get())) fail(StoreError::writtenUnconfirmed);
        if (readRunStartWithSize(name, root.get()).first != kept) fail(StoreError::writtenUnconfirmed);
    } catch (const Error<StoreError>&) {
        fail(StoreError::writtenUnconfirmed);
    } catch (const Error<SecureDirectoryError>&) {
        fail(StoreError::writtenUnconfirmed);
    }
    {
        const std::lock_guard guard(startSizes_->mutex);
        startSizes_->bytes.insert_or_assign(name, bytes.size());
    }
}

void NativeStudioSessionStore::removeSavedStarts(int root, const NativeStudioSessionSnapshot& saved) const noexcept {
    // Best effort: the save has succeeded, and a start left behind only repeats a saved record.
    try {
        if (runStartNames(root).empty()) return;
        // Under the start records' lock, briefly, after the list is written.
        const FileLock held = startLock(root);
        const auto names = runStartNames(root);
        std::unordered_map<std::string_view, const StudioSessionStoreRecord*> savedByID;
        for (const auto& record : saved.records)
            savedByID.emplace(record.id, &record);
        bool removed = false;
        for (const auto& name : names) {
            if (!validRunStartName(name)) continue;
            try {
                const auto [start, size] = readRunStartWithSize(name, root);
                if (savedByID.contains(start.record.id) && sys::unlinkat(root, name.c_str(), 0) == 0) removed = true;
            } catch (const std::exception&) {
                // A start record that cannot be read is kept for whoever deals with it.
                noteDroppedError("run start sweep");
            }
        }
        if (removed) (void)sys::fsync(root);
    } catch (const std::exception&) {
        // Sweeping saved starts is best effort; the next save sweeps again.
        noteDroppedError("run start sweep");
    }
}

NativeStudioSessionSnapshot NativeStudioSessionStore::withRunStarts(NativeStudioSessionSnapshot snapshot,
                                                                    std::vector<NativeStudioRunStart> starts) {
    std::unordered_set<std::string> known;
    for (const auto& record : snapshot.records)
        known.insert(record.id);
    std::stable_sort(starts.begin(), starts.end(), [](const NativeStudioRunStart& a, const NativeStudioRunStart& b) {
        return a.record.startedAt < b.record.startedAt;
    });
    // A file of records without conversations names none: the reader makes them up.
    const bool bindsConversations = snapshot.conversations.has_value() || snapshot.records.empty();
    std::vector<StudioSessionStoreRecord> added;
    for (auto& start : starts) {
        if (!known.insert(start.record.id).second) continue;
        if (bindsConversations) {
            if (!snapshot.conversations) snapshot.conversations.emplace();
            auto& sessions = snapshot.conversations->sessions;
            const auto owner = std::find_if(sessions.begin(), sessions.end(), [&](const NativeStudioConversation& c) {
                return c.id == start.conversation.id;
            });
            if (owner == sessions.end()) {
                start.conversation.taskIds = {start.record.id};
                sessions.push_back(std::move(start.conversation));
                if (!snapshot.conversations->selectedSessionID)
                    snapshot.conversations->selectedSessionID = sessions.back().id;
            } else {
                owner->taskIds.push_back(start.record.id);
            }
        }
        added.push_back(std::move(start.record));
    }
    // The latest start first, before the records the file holds.
    std::reverse(added.begin(), added.end());
    snapshot.records.insert(snapshot.records.begin(), std::make_move_iterator(added.begin()),
                            std::make_move_iterator(added.end()));
    return snapshot;
}

} // namespace tavrix
