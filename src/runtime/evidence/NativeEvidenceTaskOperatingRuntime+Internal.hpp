#pragma once
// Pieces shared by the source files of the evidence and task operating runtime.

#include "runtime/evidence/NativeEvidenceTaskOperatingRuntime.hpp"
#include "runtime/files/FileIdentity.hpp"
#include "runtime/files/LineFileAppend.hpp"
#include "runtime/files/LineFileTail.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavrix {

struct NativeEvidenceTaskOperatingRuntime::OpenedRoot {
    UniqueFd fd;
};

namespace evidence_detail {

// 1 to 128 characters of "^[A-Za-z0-9][A-Za-z0-9._:-]{0,127}$".
[[nodiscard]] bool isIdentifier(std::string_view text) noexcept;
// "^evidence-[a-f0-9]{24}$".
[[nodiscard]] bool isEvidenceHandle(std::string_view text) noexcept;
// Valid UTF-8 of `minimum` to `maximum` grapheme clusters.
[[nodiscard]] bool hasCharacters(std::string_view text, std::size_t minimum, std::size_t maximum);
// True when the text holds a character the ledger reader splits lines at and the canonical
// encoding leaves raw: U+0085, U+2028 or U+2029.
[[nodiscard]] bool holdsRawLineBreak(std::string_view text) noexcept;
// The first 24 characters of a digest.
[[nodiscard]] inline std::string prefix24(const std::string& digest) { return digest.substr(0, 24); }

[[nodiscard]] bool isTerminalState(std::string_view state) noexcept;

// Where the ledger file stands (see files/FileIdentity.hpp).
using FileIdentity = tavrix::FileIdentity;

// A stored file of the root opened for reading, after the checks every read makes: a regular
// file of ours alone, not a link (unsafeFilesystem otherwise); nothing when there is none.
[[nodiscard]] std::optional<UniqueFd> openStoredFile(int root, std::string_view name);
// The file's status; a failure is NativeEvidenceFileReadError::readFailed.
[[nodiscard]] struct stat statusOf(int file);
// A refused append of the ledger or the state journal as this runtime's failure: a file that is
// not ours alone is unsafeFilesystem, one past its bound tooLarge, a failed write durabilityFailure.
[[noreturn]] void failAppend(const Error<LineFileAppendError>& failure);

} // namespace evidence_detail

// The verified ledger as last read or written under the lock: what was verified of the file
// (LineFileTail; not known: nothing kept) and its records. Only a ledger that verified whole is
// kept.
struct NativeEvidenceTaskOperatingRuntime::LedgerCache {
    std::mutex mutex;
    LineFileTail tail;
    LedgerRead read;
};

// The state as last read or written under the lock, the file it stands for, and the encoding
// of each stored response (made once: a stored response never changes). The mutex is held for
// a whole request, from after the lock file's lock until the step is done.
struct NativeEvidenceTaskOperatingRuntime::StateCache {
    std::mutex mutex;
    std::optional<evidence_detail::FileIdentity> mark; // none: read the file again
    State state;
    std::map<std::string, std::string> encodedResponses;
    // What the files on disk hold, valid while `mark` is set: the state document's size, the
    // journal (none: no journal file) and how far its whole lines reach, and each stored task's
    // id and subject digest in order.
    std::size_t documentBytes = 0;
    std::optional<evidence_detail::FileIdentity> journalMark;
    off_t journalBytes = 0;
    std::vector<std::pair<std::string, std::string>> storedTasks;

    std::size_t storedResponses = 0;
    // The record ids the stored responses answer with, gathered when first asked for.
    std::optional<std::unordered_set<std::string>> namedRecords;

    void keepStoredTasks() {
        storedResponses = state.responses.size();
        storedTasks.clear();
        storedTasks.reserve(state.tasks.size());
        for (const auto& task : state.tasks)
            storedTasks.emplace_back(task.task_id, task.subject_digest);
    }
};

} // namespace tavrix
