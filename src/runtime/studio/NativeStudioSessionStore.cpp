#include "runtime/studio/NativeStudioSessionStore.hpp"

#include "runtime/bundle/NativeCanonicalBundle.hpp"
#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/DigestNamedRecords.hpp"
#include "runtime/files/FileIdentity.hpp"
#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/NativeRuntimeDataRoot.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Environment.hpp"
#include "runtime/foundation/ErrorLog.hpp"
#include "runtime/foundation/FaultInjection.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/ProcessQuit.hpp"
#include "runtime/foundation/SpinWait.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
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
const std::string kCompletionLockFile(NativeStudioSessionStore::completionLockFileName);
const std::string kSelectionFile(NativeStudioSessionStore::selectionFileName);
// The selection record is a few dozen bytes; anything near this is not one.
constexpr std::size_t kSelectionMaximumBytes = 4'096;
// The temporaries of the store's writers (the prefix, a new upper-case UUID, ".tmp"): a save's
// next session file, a selection record, a journal and a start record being written.
constexpr TemporaryPrefix kSessionTemporaries{".native-studio-session-"};
constexpr TemporaryPrefix kSelectionTemporaries{".native-studio-selection-"};
constexpr TemporaryPrefix kCompletionTemporaries{".native-studio-pending-completion-"};
constexpr TemporaryPrefix kRunStartTemporaries{".native-studio-run-start-"};
// The bounds of both journals: a record as large as the session file may be, 10,000 records and
// 64 MiB of them together, for their readers and writers alike.
constexpr DigestNamedRecords::Bounds kJournalBounds{file::maximumEncodedBytes,
                                                    NativeStudioSessionStore::maximumCompletions,
                                                    NativeStudioSessionStore::maximumCompletionBytes};

[[noreturn]] void unsafe() { fail(StoreError::unsafeFilesystem); }

// A case that keeps the errno of the call that failed, for the sentence that tells a full disk.
const auto withCause = [](StoreError code) {
    return [code](int error) { return Error<StoreError>(code, std::string(), error); };
};

// The unsafe case of a step, or the write failure when the call behind it ran out of room or met
// an I/O error: "unsafe" only for a link, another owner or a wrong kind of file.
const auto unsafeOrUnwritten = [](int error) {
    return Error<StoreError>(isStorageFailure(error) ? StoreError::durabilityFailure : StoreError::unsafeFilesystem,
                             std::string(), error);
};

// unsafeOrUnwritten of the errno the failed call left.
[[noreturn]] void unsafeOrUnwrittenNow() { throw unsafeOrUnwritten(errno); }

// The pending-completion journals: one finished record each, named after the digest of its bytes.
// A step that ran out of room or met an I/O error is a failed write, never an unsafe folder.
const DigestNamedRecords& completionJournal() {
    static const DigestNamedRecords journal(
        {NativeStudioSessionStore::completionPrefix, kJournalSuffix, kCompletionTemporaries}, kJournalBounds,
        {unsafeOrUnwritten, StoreError::corruptCompletionJournal, withCause(StoreError::durabilityFailure),
         StoreError::recordLimitExceeded, StoreError::encodedSizeLimitExceeded});
    return journal;
}

// The start records: one started run each, named after the digest of its bytes, failing as the
// journals do.
const DigestNamedRecords& startJournal() {
    static const DigestNamedRecords journal(
        {NativeStudioSessionStore::runStartPrefix, kJournalSuffix, kRunStartTemporaries}, kJournalBounds,
        {unsafeOrUnwritten, StoreError::corruptRunStart, withCause(StoreError::durabilityFailure),
         StoreError::recordLimitExceeded, StoreError::encodedSizeLimitExceeded});
    return journal;
}

// The root opened from "/" one component at a time, never through a link; nothing when a
// component does not exist yet.
std::optional<UniqueFd> openExistingRoot(const std::filesystem::path& root) {
    const auto components = DescriptorWalk::absoluteComponents(SecureDirectory::physicalSystemAliasPath(root.string()));
    if (!components) unsafe();
    UniqueFd folder = DescriptorWalk::openFromRoot(*components);
    if (!folder) {
        if (errno == ENOENT) return std::nullopt;
        unsafeOrUnwrittenNow();
    }
    return folder;
}

UniqueFd writableRoot(const std::filesystem::path& root) {
    UniqueFd folder = SecureDirectory::openRoot(root, true, kFolderMode, unsafeOrUnwritten);
    if (!SecureDirectory::matchesRoot(root, folder.get())) unsafeOrUnwrittenNow();
    return folder;
}

// The existing lock file `name` for a reader: nothing when it does not exist yet.
std::optional<UniqueFd> openExistingLockFile(int root, const std::string& name) {
    try {
        return SecureDirectory::openExistingRegularLeaf(name, root, unsafeOrUnwritten);
    } catch (const Error<SecureDirectoryError>&) {
        return std::nullopt;
    }
}

// A writer's exclusive lock on `name`, the lock file made when missing: within 2 s, else
// lockTimeout; a lock file that is not the user's own with one name is unsafe before its mode is
// set; a call that ran out of room or met an I/O error is a failed write.
FileLock writerLock(int root, const std::string& name, const FileLock::Pacing& pacing) {
    // Once the process quits, a wait for another process ends: one try, then busy.
    const auto wait = pacing.now || pacing.pause ? LockFile::Wait::within(kLockWait, kLockPoll, pacing)
                                                 : LockFile::Wait::withinUntilQuit(kLockWait, kLockPoll);
    return LockFile::acquire(root, name, FileLock::Mode::exclusive, wait, [](LockFile::Refusal refusal, int error) {
        if (refusal == LockFile::Refusal::busy) fail(StoreError::lockTimeout);
        throw unsafeOrUnwritten(error);
    });
}

// A reader's lock on the existing lock file `name` (nothing when there is none yet): waits up to
// 2 s; a busy lock ends in lockTimeout, any other failure is unsafe, or a failed read when the
// call met an I/O error.
std::optional<FileLock> readerLock(int root, const std::string& name, const FileLock::Pacing& pacing) {
    auto lock = openExistingLockFile(root, name);
    if (!lock) return std::nullopt;
    errno = 0;
    auto outcome = FileLock::WaitOutcome::failed;
    // As a writer's, the wait ends once the process quits: one try when it has quit already.
    const bool paced = pacing.now || pacing.pause;
    const bool quit = !paced && ProcessQuit::requested();
    auto held =
        FileLock::lockWithin(std::move(*lock), quit ? std::chrono::milliseconds(0) : kLockWait, FileLock::Mode::shared,
                             kLockPoll, &outcome, paced || quit ? pacing : LockFile::untilQuitPacing());
    const int error = errno;
    if (held) return std::move(*held);
    if (outcome == FileLock::WaitOutcome::timedOut) fail(StoreError::lockTimeout);
    throw unsafeOrUnwritten(error);
}

// Every writer of this store makes its temporaries only while it holds their lock exclusively
// (the session file's and the selection's under the session lock, the journals' and the start
// records' under their own), so those a writer holding that lock finds were left by one that was
// killed. Best effort: a listing or removal that fails is left for the next writer.
void removeLeftoverTemporaries(int root, std::initializer_list<TemporaryPrefix> temporaries) noexcept {
    try {
        (void)NativeLeftoverTemporaries::removeLeftovers(root, [&](std::string_view name) {
            return std::any_of(temporaries.begin(), temporaries.end(),
                               [name](const TemporaryPrefix& kind) { return kind.matches(name); });
        });
    } catch (const std::exception&) {
        // Out of memory while listing: the next writer tries again.
        noteDroppedError("session store leftover temporaries");
    }
}
void studioSessionStoreRemoveLeftoverTemporaries(int root) noexcept {
    removeLeftoverTemporaries(root, {kSessionTemporaries, kSelectionTemporaries});
}
void studioCompletionRemoveLeftoverTemporaries(int root) noexcept {
    removeLeftoverTemporaries(root, {kCompletionTemporaries});
}
void studioRunStartRemoveLeftoverTemporaries(int root) noexcept {
    removeLeftoverTemporaries(root, {kRunStartTemporaries});
}

// Reads all bytes of a regular file into `text`, refused (`tooLarge`)
// above `limit`; missingLeaf passes through.
void readLimited(const std::string& name, int root, std::size_t limit, StoreError tooLarge, std::string& text) {
    const UniqueFd leaf = SecureDirectory::openExistingRegularLeaf(name, root, unsafeOrUnwritten);
    text = SecureDirectory::readBoundedText(leaf.get(), limit, tooLarge, withCause(StoreError::durabilityFailure));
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
        leaf = SecureDirectory::openExistingRegularLeaf(kSessionFile, root, unsafeOrUnwritten);
    } catch (const Error<SecureDirectoryError>&) {
        return false;
    }
    if (status != nullptr) {
        struct stat read {};
        if (sys::fstat(leaf.get(), &read) != 0) throw withCause(StoreError::durabilityFailure)(errno);
        *status = read;
    }
    text = SecureDirectory::readBoundedText(leaf.get(), file::maximumEncodedBytes, StoreError::corruptStore,
                                            withCause(StoreError::durabilityFailure));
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
// from `first` to `last` at their places, false when it holds anything else. Compared a buffer at
// a time so that the check needs no second copy of the file in memory. A file that cannot be
// opened, examined or read throws: the check could not be made.
bool sessionFileHolds(int root, const std::vector<std::string>& pieces, std::size_t first, std::size_t last) {
    UniqueFd leaf;
    try {
        leaf = SecureDirectory::openExistingRegularLeaf(kSessionFile, root, unsafeOrUnwritten);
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
    if (sys::fstat(leaf.get(), &status) != 0) throw withCause(StoreError::durabilityFailure)(errno);
    if (static_cast<std::uint64_t>(status.st_size) != size) return false;
    const std::size_t bufferSize = std::min<std::size_t>(size + 1, 1U << 17);
    const auto buffer = std::make_unique_for_overwrite<char[]>(bufferSize);
    // Reads up to `count` bytes at `at`; fewer only at the end of the file.
    const auto readAt = [&](std::size_t at, std::size_t count) {
        std::size_t filled = 0;
        while (filled < count) {
            const ssize_t n =
                sys::pread(leaf.get(), buffer.get() + filled, count - filled, static_cast<off_t>(at + filled));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw withCause(StoreError::durabilityFailure)(errno);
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
            SecureDirectory::atomicReplace(std::span<const ByteView>(views), kSessionFile, kSessionTemporaries, root_,
                                           unsafeOrUnwritten, withCause(StoreError::durabilityFailure),
                                           withCause(StoreError::writtenUnconfirmed),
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

namespace {

// What a failure was doing, for its sentence: reading the list or its journals, writing the list
// (or its selection), writing a finished run's journal, or a run's start record.
enum class Step { read, save, journal, start };

// The sentence each failure carries (what() shows it); the case stays for logs and callers. A full
// disk or quota is told as one wherever the call that failed was made.
std::string sentence(Step step, StoreError error, int cause) {
    const char* subject = step == Step::journal ? "작업 결과 복구 기록"
                          : step == Step::start ? "작업 시작 기록"
                                                : "작업 기록";
    const std::string what(subject);
    switch (error) {
    case StoreError::writtenUnconfirmed:
        return what + "을 썼지만 디스크에 기록됐는지 확인하지 못했습니다.";
    case StoreError::durabilityFailure:
        if (isFullDisk(cause)) return "디스크가 가득 차서 " + what + "을 쓰지 못했습니다. 원본은 그대로입니다.";
        if (step == Step::read) return what + "을 읽지 못했습니다(디스크 입출력 오류). 원본은 그대로입니다.";
        if (cause == EIO) return "디스크 입출력 오류로 " + what + "을 쓰지 못했습니다. 원본은 그대로입니다.";
        return what + "을 쓰지 못했습니다. 원본은 그대로입니다.";
    case StoreError::lockTimeout:
        if (step == Step::start)
            return "다른 창이나 프로그램이 작업 시작 기록을 쓰는 중입니다. 잠시 후 다시 보내 주세요.";
        if (step == Step::read)
            return "다른 창이나 프로그램이 작업 기록을 쓰는 중이라 읽지 못했습니다. 원본은 그대로입니다.";
        return "다른 창이나 프로그램이 " + what + "을 쓰는 중이라 이번에는 쓰지 않았습니다. 원본은 그대로입니다.";
    case StoreError::unsafeFilesystem:
        if (step == Step::start)
            return "작업 기록 폴더나 시작 기록 파일이 예상한 형태가 아닙니다(링크, 다른 소유자 또는 다른 종류의 "
                   "파일). 새 실행을 시작하지 않았습니다.";
        return "작업 기록 폴더나 파일이 예상한 형태가 아닙니다(링크, 다른 소유자 또는 다른 종류의 파일). 원본은 "
               "그대로입니다.";
    case StoreError::corruptStore:
        return "작업 기록 파일을 읽을 수 없는 형태라 원본을 그대로 두었습니다. 파일을 확인하세요.";
    case StoreError::corruptCompletionJournal:
        return "작업 결과 복구 기록을 읽지 못했습니다. 원본을 보존하고 복구 기록을 더 쓰지 않습니다.";
    case StoreError::corruptRunStart:
        return "작업 시작 기록을 읽지 못했습니다. 원본을 보존하고 새 실행을 멈췄습니다.";
    case StoreError::recordLimitExceeded:
        if (step == Step::start)
            return "작업 목록에 저장되지 않은 시작 기록이 너무 많습니다(10,000개). 작업 기록 저장을 먼저 확인하세요.";
        if (step == Step::save) return "작업이 10,000개를 넘어 작업 기록을 저장하지 않았습니다. 원본은 그대로입니다.";
        return "작업 결과 복구 기록이 너무 많습니다(10,000개). 작업 기록 저장을 먼저 확인하세요.";
    case StoreError::encodedSizeLimitExceeded:
        if (step == Step::start) return "작업 시작 기록이 허용된 크기를 넘어 쓰지 않았습니다. 입력을 줄여 보내세요.";
        if (step == Step::read) return "작업 기록이 허용된 크기를 넘어 읽지 않았습니다. 원본은 그대로입니다.";
        return what + "이 허용된 크기를 넘어 쓰지 않았습니다. 원본은 그대로입니다.";
    case StoreError::invalidRecords:
        return what + "의 내용이 작업 기록의 규칙에 맞지 않아 쓰지 않았습니다.";
    case StoreError::staleRevision:
        break;
    }
    return NativeStudioSessionStaleRevision::sentence;
}

// Runs `step`, giving a failure of this store that carries no sentence yet the one of its case;
// a stale revision carries its own and passes as it is.
template <class Step_>
auto worded(Step step, Step_&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const NativeStudioSessionStaleRevision&) {
        throw;
    } catch (const Error<StoreError>& error) {
        if (!error.message().empty()) throw;
        const int cause = error.errorNumber() != 0 ? error.errorNumber() : errno;
        // A step refused as unsafe because its call ran out of room or met an I/O error is a
        // read or write that failed.
        const auto code = error.code() == StoreError::unsafeFilesystem && isStorageFailure(cause)
                              ? StoreError::durabilityFailure
                              : error.code();
        throw Error<StoreError>(code, sentence(step, code, cause), cause);
    }
}

} // namespace

NativeStudioSessionStore::NativeStudioSessionStore()
    : NativeStudioSessionStore(NativeRuntimeDataRoot::applicationSupportRoot(processEnvironment()) /
                               NativeRuntimeDataRoot::productFolderName / "studio") {}

NativeStudioSessionStore::NativeStudioSessionStore(std::filesystem::path root, PolicySupplier informationPolicy,
                                                   FileLock::Pacing lockPacing)
    : root_(std::move(root)), informationPolicy_(std::move(informationPolicy)), lockPacing_(std::move(lockPacing)),
      startSizes_(std::make_shared<StartSizes>()), knownSession_(std::make_shared<KnownSession>()) {
    if (!informationPolicy_) informationPolicy_ = [] { return NativeCanonicalBundle::informationPolicy(); };
}

namespace {

// Whether `path` still names the folder `root` (true) or another one or none (false); nothing
// when that could not be told (a call failed on the way).
std::optional<bool> sameFolder(const std::filesystem::path& path, int root) {
    try {
        const auto reopened = openExistingRoot(path);
        if (!reopened) return false;
        struct stat held {};
        struct stat current {};
        if (sys::fstat(root, &held) != 0 || sys::fstat(reopened->get(), &current) != 0) return std::nullopt;
        return held.st_dev == current.st_dev && held.st_ino == current.st_ino;
    } catch (const Error<StoreError>& error) {
        if (error.code() == StoreError::unsafeFilesystem) return false; // a link or no folder there now
        return std::nullopt;
    }
}

} // namespace

bool NativeStudioSessionStore::rootStillMatches(int root) const {
    try {
        const auto reopened = openExistingRoot(root_);
        return reopened && FileIdentity::sameFile(root, reopened->get());
    } catch (const Error<StoreError>&) {
        return false;
    }
}

NativeStudioSessionSnapshot NativeStudioSessionStore::load() const {
    return worded(Step::read, [&]() -> NativeStudioSessionSnapshot {
        const auto root = openExistingRoot(root_);
        if (!root) return {};
        if (!rootStillMatches(root->get())) unsafe();
        const auto held = readerLock(root->get(), kLockFile, lockPacing_);
        if (!rootStillMatches(root->get())) unsafe();
        std::string text;
        std::optional<struct stat> read;
        auto snapshot = readSnapshot(root->get(), text, &read);
        // The identity of the file read, not of whatever is there now: without a lock file (before
        // the first save) a writer may put one in place meanwhile.
        knownSession_->remember(read, snapshot.revision);
        applySelection(root->get(), snapshot);
        return snapshot;
    });
}

bool NativeStudioSessionStore::awaitUnlocked(std::chrono::milliseconds within) const noexcept {
    try {
        if (ProcessQuit::requested()) return false;
        const auto root = openExistingRoot(root_);
        if (!root) return true;
        auto lock = openExistingLockFile(root->get(), kLockFile);
        if (!lock) return true;
        // Taken and let go at once: only whether another holder has it is asked.
        const auto pacing = lockPacing_.now || lockPacing_.pause ? lockPacing_ : LockFile::untilQuitPacing();
        auto outcome = FileLock::WaitOutcome::failed;
        const auto held =
            FileLock::lockWithin(std::move(*lock), within, FileLock::Mode::exclusive, kLockPoll, &outcome, pacing);
        return held.has_value() || outcome == FileLock::WaitOutcome::failed;
    } catch (const std::exception&) {
        // The save that follows meets the same and says why.
        noteDroppedError("session lock wait");
        return true;
    }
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
            if (completionJournal().sizeOf(root, completionName(file::encodedRecord(record)))) continue;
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
    return worded(Step::save, [&] { return saveList(records, expectedRevision, conversations); });
}

NativeStudioSessionSnapshot
NativeStudioSessionStore::saveList(const std::vector<StudioSessionStoreRecord>& records, std::int64_t expectedRevision,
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
    held.emplace(writerLock(root.get(), kLockFile, lockPacing_));
    if (!SecureDirectory::matchesRoot(root_, root.get())) unsafeOrUnwrittenNow();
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
    // Read back while the folder is flushed. Until the rename, the failures come out in the
    // order of the steps and the stored file is as it was. Once the new file is in place, a step
    // that could not be made (the folder's flush, the folder checked again, a read of the file
    // back) leaves it written, not confirmed; a check that was made and found other bytes, or
    // another folder at the path, is a failed save.
    if (!writer->awaitRenamed()) {
        writer->finish();
        fail(StoreError::durabilityFailure); // stopped short of the rename without saying why
    }
    enum class Check { holds, differs, unknown };
    auto check = Check::unknown;
    try {
        const auto same = sameFolder(root_, root.get());
        if (same)
            check = !*same || !sessionFileHolds(root.get(), writer->pieces(), 0, writer->readsBackFrom())
                        ? Check::differs
                        : Check::holds;
    } catch (const Error<StoreError>&) {
        check = Check::unknown;
    }
    bool writerDone = true;
    try {
        writer->finish();
    } catch (const Error<StoreError>&) {
        writerDone = false;
    }
    if (check == Check::differs || (writerDone && !writer->readBackHolds())) {
        // Not the text written: what the file holds says why, else the save failed.
        if (readSessionText(root.get(), text)) (void)decodedSession(text);
        fail(StoreError::durabilityFailure);
    }
    if (!writerDone || check == Check::unknown) fail(StoreError::writtenUnconfirmed);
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
    worded(Step::save, [&] { writeSelection(revision, selectedSessionID); });
}

void NativeStudioSessionStore::writeSelection(std::int64_t revision, const std::string& selectedSessionID) {
    if (revision < 0) fail(StoreError::invalidRecords);
    // The conversation id rules of the session file, checked on a one-conversation state.
    NativeStudioConversation probe;
    probe.id = selectedSessionID;
    probe.title = "selection";
    probe.modelRoute = "auto";
    file::validate(NativeStudioConversationState{{probe}, selectedSessionID}, {}, false);
    const std::string bytes = encodedSelection(revision, selectedSessionID);
    const UniqueFd root = writableRoot(root_);
    const FileLock held = writerLock(root.get(), kLockFile, lockPacing_);
    if (!SecureDirectory::matchesRoot(root_, root.get())) unsafeOrUnwrittenNow();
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
    SecureDirectory::atomicReplace(asBytes(bytes), kSelectionFile, kSelectionTemporaries, root.get(), unsafeOrUnwritten,
                                   withCause(StoreError::durabilityFailure), withCause(StoreError::writtenUnconfirmed));
}

NativeStudioSessionSnapshot NativeStudioSessionStore::recordTokenUsage(const std::string& taskID,
                                                                       const NativeStudioTokenUsage& usage,
                                                                       std::int64_t expectedRevision) {
    return worded(Step::save, [&] { return recordUsage(taskID, usage, expectedRevision); });
}

NativeStudioSessionSnapshot NativeStudioSessionStore::recordUsage(const std::string& taskID,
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

// A journal's record from its bytes (which digest to its name): a valid finished record in its
// canonical bytes. unsafeFilesystem and durabilityFailure pass unchanged; anything else is a
// broken journal.
StudioSessionStoreRecord decodedCompletion(std::string_view bytes) {
    try {
        auto record = file::decodedRecord(bytes);
        if (!record) fail(StoreError::corruptCompletionJournal);
        file::validate({*record}, true);
        if (file::isUnfinishedState(record->state)) fail(StoreError::corruptCompletionJournal);
        if (file::encodedRecord(*record) != bytes) fail(StoreError::corruptCompletionJournal);
        return std::move(*record);
    } catch (const Error<StoreError>& error) {
        if (error.code() == StoreError::unsafeFilesystem || error.code() == StoreError::durabilityFailure) throw;
        fail(StoreError::corruptCompletionJournal);
    }
}

// The journal `name`'s record, nothing when there is none.
std::optional<StudioSessionStoreRecord> readCompletion(const std::string& name, int root) {
    auto entry = completionJournal().read(root, name, decodedCompletion);
    if (!entry) return std::nullopt;
    return std::move(entry->value);
}

} // namespace

bool NativeStudioSessionStore::validCompletionName(std::string_view name) { return completionJournal().isName(name); }

std::string NativeStudioSessionStore::completionName(std::string_view encodedRecord) {
    return completionJournal().nameOf(encodedRecord);
}

std::vector<StudioSessionStoreRecord> NativeStudioSessionStore::readRecoverableCompletions(int root) const {
    if (!rootStillMatches(root)) unsafe();
    auto entries = completionJournal().readEvery(root, decodedCompletion);
    if (!rootStillMatches(root)) unsafe();
    std::vector<StudioSessionStoreRecord> records;
    records.reserve(entries.size());
    for (auto& entry : entries)
        records.push_back(std::move(entry.value));
    std::stable_sort(records.begin(), records.end(),
                     [](const StudioSessionStoreRecord& a, const StudioSessionStoreRecord& b) {
                         if (a.updatedAt != b.updatedAt) return a.updatedAt < b.updatedAt;
                         if (a.startedAt != b.startedAt) return a.startedAt < b.startedAt;
                         return orderKey(a.id) < orderKey(b.id);
                     });
    return records;
}

std::vector<StudioSessionStoreRecord> NativeStudioSessionStore::recoverableCompletions() const {
    return worded(Step::read, [&]() -> std::vector<StudioSessionStoreRecord> {
        const auto root = openExistingRoot(root_);
        if (!root) return {};
        if (!rootStillMatches(root->get())) unsafe();
        const auto held = readerLock(root->get(), kCompletionLockFile, lockPacing_);
        return readRecoverableCompletions(root->get());
    });
}

void NativeStudioSessionStore::preserveCompletion(const StudioSessionStoreRecord& record) {
    worded(Step::journal, [&] { writeCompletion(record); });
}

void NativeStudioSessionStore::writeCompletion(const StudioSessionStoreRecord& record) {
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
    const auto& journal = completionJournal();
    const std::string name = journal.nameOf(bytes);

    const UniqueFd root = writableRoot(root_);
    // The journals' own lock: a list save holding the session file never holds a finished run's
    // answer up.
    const FileLock held = writerLock(root.get(), kCompletionLockFile, lockPacing_);
    if (!SecureDirectory::matchesRoot(root_, root.get())) unsafeOrUnwrittenNow();
    studioCompletionRemoveLeftoverTemporaries(root.get());
    (void)readRecoverableCompletions(root.get());

    if (const auto existing = readCompletion(name, root.get())) {
        if (*existing == stored) return;
        fail(StoreError::corruptCompletionJournal);
    }
    try {
        (void)journal.write(root.get(), bytes, withCause(StoreError::writtenUnconfirmed));
    } catch (const Error<StoreError>& error) {
        if (error.code() != StoreError::unsafeFilesystem) throw;
        // Someone else may have made it meanwhile: only the same record will do; anything else
        // (nothing there after all) is an unsafe folder.
        if (const auto made = readCompletion(name, root.get()); made && *made == stored) return;
        unsafe();
    }
    // In place: a check that could not be made leaves it written, not confirmed; another folder
    // at the path, or other bytes under the name, is a failed write.
    const auto same = sameFolder(root_, root.get());
    if (!same) fail(StoreError::writtenUnconfirmed);
    if (!*same) fail(StoreError::durabilityFailure);
    std::optional<StudioSessionStoreRecord> written;
    try {
        written = readCompletion(name, root.get());
    } catch (const Error<StoreError>& error) {
        if (error.code() == StoreError::unsafeFilesystem || error.code() == StoreError::durabilityFailure)
            fail(StoreError::writtenUnconfirmed);
        throw;
    }
    if (!written || *written != stored) fail(StoreError::durabilityFailure);
}

void NativeStudioSessionStore::removeSavedCompletions(int root,
                                                      const NativeStudioSessionSnapshot& saved) const noexcept {
    // Best effort: the save has succeeded, and a journal left behind only repeats a saved record.
    try {
        const auto& journal = completionJournal();
        if (journal.names(root).empty()) return;
        // Under the journals' lock, briefly, after the list is written.
        const FileLock held = writerLock(root, kCompletionLockFile, lockPacing_);
        const auto names = journal.names(root);
        std::unordered_map<std::string_view, const StudioSessionStoreRecord*> savedByID;
        for (const auto& record : saved.records)
            savedByID.emplace(record.id, &record);
        std::vector<std::string> replaced;
        for (const auto& name : names) {
            if (!journal.isName(name)) continue;
            try {
                const auto record = readCompletion(name, root);
                if (!record) continue;
                const auto match = savedByID.find(record->id);
                if (match == savedByID.end()) continue;
                // The saved record is this one, or the one that replaced it: the same task, and
                // no older than the journal (the reader prefers it then).
                const auto& kept = *match->second;
                if (kept == *record || (kept.prompt == record->prompt && kept.provider == record->provider &&
                                        kept.context == record->context && kept.startedAt == record->startedAt &&
                                        kept.updatedAt >= record->updatedAt)) {
                    replaced.push_back(name);
                }
            } catch (const std::exception&) {
                // A journal that cannot be read is kept for whoever deals with it.
                noteDroppedError("completion journal sweep");
            }
        }
        (void)journal.remove(root, replaced);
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

// A start record's run from its bytes (which digest to its name), checked whole: one unfinished
// record and its one conversation, selected, in its canonical bytes. unsafeFilesystem and
// durabilityFailure pass unchanged; anything else is a broken start record.
NativeStudioRunStart decodedRunStart(std::string_view bytes) {
    try {
        auto snapshot = file::decodedSnapshot(bytes);
        if (snapshot.revision != 0 || snapshot.records.size() != 1 || !snapshot.conversations ||
            snapshot.conversations->sessions.size() != 1) {
            fail(StoreError::corruptRunStart);
        }
        file::validate(snapshot.records, true);
        file::validate(*snapshot.conversations, snapshot.records, true);
        if (!file::isUnfinishedState(snapshot.records.front().state)) fail(StoreError::corruptRunStart);
        if (file::encoded(snapshot) != bytes) fail(StoreError::corruptRunStart);
        return {std::move(snapshot.records.front()), std::move(snapshot.conversations->sessions.front())};
    } catch (const Error<StoreError>& error) {
        if (error.code() == StoreError::unsafeFilesystem || error.code() == StoreError::durabilityFailure) throw;
        fail(StoreError::corruptRunStart);
    }
}

// The start record `name`'s run, nothing when there is none.
std::optional<NativeStudioRunStart> readRunStart(const std::string& name, int root) {
    auto entry = startJournal().read(root, name, decodedRunStart);
    if (!entry) return std::nullopt;
    return std::move(entry->value);
}

} // namespace

bool NativeStudioSessionStore::validRunStartName(std::string_view name) { return startJournal().isName(name); }

std::string NativeStudioSessionStore::runStartName(std::string_view encodedStart) {
    return startJournal().nameOf(encodedStart);
}

std::string NativeStudioSessionStore::encodedRunStart(const NativeStudioRunStart& start) {
    return file::encoded(runStartSnapshot(start));
}

namespace {} // namespace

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
    auto entries = startJournal().readEvery(root, decodedRunStart);
    if (!rootStillMatches(root)) unsafe();
    std::vector<NativeStudioRunStart> starts;
    starts.reserve(entries.size());
    {
        // What recovery read, the next start need not look at again.
        const std::lock_guard guard(startSizes_->mutex);
        startSizes_->follow(root);
        startSizes_->bytes.clear();
        for (auto& entry : entries) {
            startSizes_->bytes.emplace(std::move(entry.name), entry.bytes);
            starts.push_back(std::move(entry.value));
        }
    }
    std::stable_sort(starts.begin(), starts.end(), [](const NativeStudioRunStart& a, const NativeStudioRunStart& b) {
        if (a.record.startedAt != b.record.startedAt) return a.record.startedAt < b.record.startedAt;
        return orderKey(a.record.id) < orderKey(b.record.id);
    });
    return starts;
}

std::vector<NativeStudioRunStart> NativeStudioSessionStore::recoverableStarts() const {
    return worded(Step::read, [&]() -> std::vector<NativeStudioRunStart> {
        const auto root = openExistingRoot(root_);
        if (!root) return {};
        if (!rootStillMatches(root->get())) unsafe();
        const auto held = readerLock(root->get(), kStartLockFile, lockPacing_);
        return readRunStarts(root->get());
    });
}

void NativeStudioSessionStore::preserveStart(const NativeStudioRunStart& start) {
    worded(Step::start, [&] { writeStart(start, true); });
}

void NativeStudioSessionStore::publishStart(const NativeStudioRunStart& start) {
    worded(Step::start, [&] { writeStart(start, false); });
}

void NativeStudioSessionStore::flushStarts() {
    worded(Step::start, [&] {
        // Whatever stops the flush, the starts published are in place: written, not confirmed.
        try {
            const auto root = openExistingRoot(root_);
            if (!root) fail(StoreError::writtenUnconfirmed);
            SecureDirectory::flushFolder(root->get(), withCause(StoreError::writtenUnconfirmed));
        } catch (const Error<StoreError>& error) {
            if (error.code() == StoreError::writtenUnconfirmed) throw;
            throw Error<StoreError>(StoreError::writtenUnconfirmed, std::string(), error.errorNumber());
        }
    });
}

void NativeStudioSessionStore::writeStart(const NativeStudioRunStart& start, bool flushFolder) {
    if (!file::isUnfinishedState(start.record.state)) fail(StoreError::invalidRecords);
    const auto asked = runStartSnapshot(start);
    file::validate(asked.records, false);
    file::validate(*asked.conversations, asked.records, false);
    // The start as its record will hold it, so that reading the record gives it back.
    const std::string bytes = file::encoded(asked);
    auto stored = file::decodedSnapshot(bytes);
    if (file::encoded(stored) != bytes) fail(StoreError::invalidRecords);
    const NativeStudioRunStart kept{stored.records.front(), stored.conversations->sessions.front()};
    const auto& journal = startJournal();
    const std::string name = journal.nameOf(bytes);

    const UniqueFd root = writableRoot(root_);
    // The start records' own lock: a list save holding the session file never holds a start up.
    const FileLock held = writerLock(root.get(), kStartLockFile, lockPacing_);
    if (!SecureDirectory::matchesRoot(root_, root.get())) unsafeOrUnwrittenNow();
    studioRunStartRemoveLeftoverTemporaries(root.get());
    // The other starts are only counted and sized; they are read whole at recovery. A name is
    // the digest of its bytes, so the same start again is the file of the same name.
    const auto names = journal.names(root.get());
    bool written = false;
    for (const auto& other : names) {
        if (!journal.isName(other)) fail(StoreError::corruptRunStart);
        written = written || other == name;
    }
    if (written) {
        const auto existing = readRunStart(name, root.get());
        if (!existing) unsafe(); // listed a moment ago and gone now: the folder changed under the lock
        if (*existing == kept) return;
        fail(StoreError::corruptRunStart);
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
                const auto bytesOnDisk = journal.sizeOf(root.get(), other);
                if (!bytesOnDisk) unsafe(); // listed a moment ago: the folder changed under the lock
                size = startSizes_->bytes.emplace(other, *bytesOnDisk).first;
            }
            total += size->second;
            seen.emplace(other, size->second);
        }
        // Names gone since (a list save took them) are forgotten.
        startSizes_->bytes = std::move(seen);
    }
    if (total > maximumCompletionBytes) fail(StoreError::encodedSizeLimitExceeded);

    // Only the folder's flush follows the rename: a failure there leaves the start in place, not
    // confirmed. Left to flushStarts when the caller shares that flush with its next step.
    if (flushFolder) {
        (void)journal.write(root.get(), bytes, StoreError::writtenUnconfirmed);
    } else {
        (void)journal.writeLeavingFolder(root.get(), bytes);
    }
    try {
        if (!rootStillMatches(root.get())) fail(StoreError::writtenUnconfirmed);
        const auto readBack = readRunStart(name, root.get());
        if (!readBack || *readBack != kept) fail(StoreError::writtenUnconfirmed);
    } catch (const Error<StoreError>&) {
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
        const auto& journal = startJournal();
        if (journal.names(root).empty()) return;
        // Under the start records' lock, briefly, after the list is written.
        const FileLock held = writerLock(root, kStartLockFile, lockPacing_);
        const auto names = journal.names(root);
        std::unordered_map<std::string_view, const StudioSessionStoreRecord*> savedByID;
        for (const auto& record : saved.records)
            savedByID.emplace(record.id, &record);
        std::vector<std::string> savedStarts;
        for (const auto& name : names) {
            if (!journal.isName(name)) continue;
            try {
                const auto start = readRunStart(name, root);
                if (start && savedByID.contains(start->record.id)) savedStarts.push_back(name);
            } catch (const std::exception&) {
                // A start record that cannot be read is kept for whoever deals with it.
                noteDroppedError("run start sweep");
            }
        }
        (void)journal.remove(root, savedStarts);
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
