#pragma once
// The orient page's log of project decisions: <data root>/state/project-decisions.jsonl.
//
// File: UTF-8 JSON Lines, one ProjectDecisionRecord per line, every line ended by a line feed.
// A line is PlatformJSON::compactSorted of an object of the seven string members
// "alignedMust", "contextSummary", "decisionId", "decisionType" (the type's raw value),
// "rationale", "timestamp", "title". Readers accept any key order and escaping and ignore
// unknown keys; a line that is not one such object (a member missing or not a string, an
// unknown decision type, nesting past 64 levels) is skipped and left in the file. Lines split at
// U+000A-U+000D, U+0085, U+2028 and U+2029; blank lines are skipped.
//
// Folders: "state" is shared with other parts of the system and never created here; it is
// reached from "/" one component at a time without following a link. The log is opened with
// O_NOFOLLOW | O_NONBLOCK and must be a regular file with one link, owned by the user, of at most
// 16 MiB; a larger, non-regular, hard-linked, foreign, unreadable or non-UTF-8 log is unreadable:
// loading then keeps the caller's list and writes nothing, so the stored bytes survive. The same
// 16 MiB bound holds for the writers: an append or a persist-all that would make the log larger
// is refused (tooLarge) with the log as it was, and neither writes into a log its reader refuses.
// The log grows only by a person's decisions (a few hundred bytes each), so the bound is far
// from normal use.
//
// Writes (the file 0600):
//   - append: one write of the line on an O_APPEND descriptor and an fsync (LineFileAppend); a
//     log whose last byte is not a line feed gets one in the same write; a failed write or flush
//     is cut back to the old length. A log that does not exist yet is created whole with that
//     one line.
//   - persistAll: the whole log through .project-decisions-<UUID>.tmp in "state", flushed and
//     renamed; a log that does not exist yet is published with RENAME_NOREPLACE, so a reader
//     (or a killed writer) sees the old file or the complete new one, never a part.
// Locking: every operation holds flock on the "state" folder's descriptor (bounded wait 2 s;
// then lockTimeout), so temporaries exist only under it; load, once it holds the lock, removes
// those a killed writer left (exactly the name above with an upper-case UUID, regular files of
// the user's). Calls are synchronous; the application runs them in order on one worker.

#include "runtime/foundation/Error.hpp"

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

TAVRIX_ERROR_CASES(ProjectDecisionLogError,
                   folderUnavailable, // "state" is missing, a link or cannot be opened
                   lockTimeout,       // another writer held the folder's lock for 2 s
                   notRegularFile,    // the log is a link, a folder, a pipe or another kind of file,
                                      // or has a second hard link or another owner
                   tooLarge,          // the log holds (or would hold) more than 16 MiB
                   readFailed,        // the log could not be read
                   notText,           // the log is not UTF-8
                   encodingFailed,    // a record is not valid UTF-8
                   writeFailed)       // writing, flushing or publishing failed; nothing new is kept

struct ProjectDecisionRecord {
    enum class DecisionType { targetState, architecture, constraint, valueChoice };

    std::string decisionId;
    std::string timestamp; // local "yyyy-MM-dd HH:mm"
    std::string title;
    std::string contextSummary;
    std::string rationale;
    DecisionType decisionType = DecisionType::targetState;
    std::string alignedMust;

    friend bool operator==(const ProjectDecisionRecord&, const ProjectDecisionRecord&) = default;
};

namespace ProjectDecisionTypes {
inline constexpr std::array<ProjectDecisionRecord::DecisionType, 4> allCases{
    ProjectDecisionRecord::DecisionType::targetState, ProjectDecisionRecord::DecisionType::architecture,
    ProjectDecisionRecord::DecisionType::constraint, ProjectDecisionRecord::DecisionType::valueChoice};
// The raw value, which is also the label: "목표 상태 (TO-BE)", "아키텍처", "제약/멈춤선", "가치 판단".
[[nodiscard]] std::string_view rawValue(ProjectDecisionRecord::DecisionType type) noexcept;
[[nodiscard]] std::optional<ProjectDecisionRecord::DecisionType> fromRawValue(std::string_view raw) noexcept;
} // namespace ProjectDecisionTypes

// The observation scope the orient page shows; never stored.
enum class OrientScope { global, tavrix, visualAuthoring, vossel, halvo, sdk };
namespace OrientScopes {
inline constexpr std::array<OrientScope, 6> allCases{OrientScope::global,          OrientScope::tavrix,
                                                     OrientScope::visualAuthoring, OrientScope::vossel,
                                                     OrientScope::halvo,           OrientScope::sdk};
[[nodiscard]] std::string_view rawValue(OrientScope scope) noexcept;
[[nodiscard]] std::string_view label(OrientScope scope) noexcept;
[[nodiscard]] std::string_view icon(OrientScope scope) noexcept;
[[nodiscard]] constexpr bool isGlobal(OrientScope scope) noexcept { return scope == OrientScope::global; }
} // namespace OrientScopes

// The absolute path of `relative` below the data root (NativeRuntimeDataRoot::tavrixRoot(), worked
// out anew on each call), as a plain path string. Checks and creates nothing.
[[nodiscard]] std::string tavrixDataPath(std::string_view relative);

class ProjectDecisionLog {
  public:
    static constexpr std::size_t maximumBytes = 16u * 1024u * 1024u;
    static constexpr std::size_t maximumDepth = 64;
    static constexpr const char* folderName = "state";
    static constexpr const char* fileName = "project-decisions.jsonl";
    static constexpr const char* temporaryPrefix = ".project-decisions-";
    static constexpr const char* temporarySuffix = ".tmp";

    // The three records a page starts from, in their order.
    [[nodiscard]] static const std::vector<ProjectDecisionRecord>& builtInRecords();

    // One line, its line feed included; encodingFailed for text that is not UTF-8.
    [[nodiscard]] static std::string encodeLine(const ProjectDecisionRecord& record);
    // The record one line holds, or nothing (see the file rules above).
    [[nodiscard]] static std::optional<ProjectDecisionRecord> decodeLine(std::string_view line);
    // The loaded records in file order (duplicates kept), then those of `current` whose id is
    // neither loaded nor already added.
    [[nodiscard]] static std::vector<ProjectDecisionRecord> merge(std::vector<ProjectDecisionRecord> loaded,
                                                                  const std::vector<ProjectDecisionRecord>& current);

    // `dataRoot` is the Tavrix data root; the log is <dataRoot>/state/project-decisions.jsonl.
    explicit ProjectDecisionLog(std::filesystem::path dataRoot);

    [[nodiscard]] std::filesystem::path path() const;

    // What the log holds: nothing when it is missing (a missing "state" folder included), its
    // decoded records otherwise (empty for a log of blank lines or of lines that all fail).
    struct Contents {
        bool exists = false;
        bool hasContent = false; // a line other than a blank one
        std::vector<ProjectDecisionRecord> records;
    };
    // Throws the read cases (folderUnavailable for a "state" that is a link or not a folder).
    [[nodiscard]] Contents read() const;

    // The whole load: the merged list when the log holds a record; `current` written as the
    // whole log when the log is missing or blank (and returned); `current` unchanged when the log
    // is unreadable or all its lines fail. Never throws: a failure leaves the log as it was.
    [[nodiscard]] std::vector<ProjectDecisionRecord> load(const std::vector<ProjectDecisionRecord>& current) const;
    // The load's file half, for a caller that merges into a list that may have moved on
    // meanwhile: the stored records when the log holds one (nothing is written), else nothing
    // (with `seed` written as the whole log when the log is missing or blank).
    [[nodiscard]] std::optional<std::vector<ProjectDecisionRecord>>
    loadStored(const std::vector<ProjectDecisionRecord>& seed) const;

    // Replaces the whole log with the records in order (records that cannot be encoded are left
    // out). Throws; the log is then as it was.
    void persistAll(const std::vector<ProjectDecisionRecord>& records) const;
    // Adds the record's line at the end. Throws; the log is then as it was.
    void append(const ProjectDecisionRecord& record) const;

  private:
    std::filesystem::path root_;
};

} // namespace tavrix
