#pragma once
// Adding one line to the end of an existing line file (a ledger, a journal) so that the file
// is either as it was or holds the whole new line after it:
//   - the file is opened without following a link and without waiting on a pipe, and must then
//     be a regular file with one link, owned by the effective user: a second hard link (the
//     bytes would land in a file outside the caller's folder), another owner, a pipe or a
//     folder is refused before a byte is written;
//   - the caller's size bound (the same one its reader uses) is checked before the write: a
//     file that would pass it with the new line is refused and left as it was;
//   - one write() of the bytes on an O_APPEND descriptor, then fsync;
//   - a file whose last byte is not a line feed (a killed append, a hand edit) gets one first,
//     in the same write, so an old line is never glued to the new one;
//   - a short or failed write or a failed flush is cut back to the old length (ftruncate, then
//     fsync) and reported.
// `append` throws Error<LineFileAppendError>, whose cases a caller maps to its own; it returns
// what the file was before and after the line, for a caller that remembers what it verified
// (see LineFileTail). `appendLine` is the unbounded form that throws std::system_error with
// the call's errno (ENOENT when the file does not exist, so a caller can create it whole
// instead; EINVAL for a file that is not a regular one, EPERM for one with a second link or
// another owner). The folder descriptor stays the caller's. Takes no lock: the caller
// serialises its writers.

#include "runtime/files/FileIdentity.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(LineFileAppendError,
                   missing,        // the file does not exist
                   notRegularFile, // a link, a folder, a pipe or another kind of file
                   notSoleOwned,   // a second hard link, or another owner
                   tooLarge,       // the file with the new line would pass the caller's bound
                   writeFailed)    // opening, reading, writing or flushing failed; the old length is kept

namespace LineFileAppend {

struct Appended {
    FileIdentity before;          // the file as it was opened
    FileIdentity after;           // the file once the line was flushed
    std::uint64_t lineOffset = 0; // where the new line begins (after a line feed added first)
};

// Appends `line` (which carries its own line feed) to the file `name` of the folder, refusing a
// file whose size with the bytes to write would pass `maximumBytes`.
[[nodiscard]] Appended append(int directory, const std::string& name, std::string_view line,
                              std::uint64_t maximumBytes);

// Where a caller that read the file stopped: the file it read (only device and inode are
// compared) and the bytes of whole lines it took from it.
struct Resume {
    FileIdentity file;
    std::uint64_t keptBytes = 0;
};

// `append` for a journal whose reader takes whole lines only and whose unfinished last line (a
// write that never ended) is written over: the file must still be `resume.file` and at least
// `resume.keptBytes` long (else notSoleOwned: it is not the file the caller holds); bytes past
// them are cut off and the cut flushed before the line is written, so the line goes where the
// unfinished one began. Everything else as `append`.
[[nodiscard]] Appended append(int directory, const std::string& name, std::string_view line, std::uint64_t maximumBytes,
                              const Resume& resume);

// The same without a size bound, throwing std::system_error (see above).
void appendLine(int directory, const std::string& name, std::string_view line);

} // namespace LineFileAppend
} // namespace tavrix
