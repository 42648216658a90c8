#pragma once
// What a line ledger remembers, in memory, of the bytes it has already verified, so that a step
// verifies only the lines added since and goes over the whole file again only when the file is
// no longer the one it verified:
//   - the file's identity (device, inode, size, modification and change time) when the verified
//     prefix ended;
//   - where the last verified line begins and a SHA-256 of its bytes, so that a file that grew
//     is taken as grown only while that line still reads the same;
//   - the ledger's own digest of its last record (a chain's link), kept for the caller.
// A file of the same identity is unchanged; the same file, longer, whose verified prefix ended
// with a line feed and whose last verified line is unchanged has grown (verify from
// verifiedSize()); anything else (another inode, a shorter file, a rewrite, a write in place of
// the same size whose modification time was put back, which still moved the change time, a
// prefix that ended without a line feed, nothing remembered yet) is replaced (verify from the
// start).
//
// forEachLine reads a range of an open file in pieces, never holding more than one line and
// one piece, so a ledger can verify a file of any length as a stream.
//
// Not thread-safe: the caller keeps one per ledger under the lock it writes under. Throws
// Error<LineFileTailError>.

#include "runtime/files/LineFileAppend.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/Sha256.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavrix {

TAVRIX_ERROR_CASES(LineFileTailError,
                   lineTooLong, // a line passed the caller's bound
                   readFailed,  // the file could not be read
                   notText)     // a line is not UTF-8 (forEachTextLine)

// Where one line is in a file, for a ledger that indexes its lines to read one again later.
struct LineFileSpan {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

class LineFileTail {
  public:
    enum class Change { unchanged, grown, replaced };

    // How the open file (whose status is `now`) stands against what was remembered; reads the
    // last verified line again when the file grew.
    [[nodiscard]] Change compare(int descriptor, const FileIdentity& now) const;

    // Records that the open file of `identity` was verified to its end, its last line beginning
    // at `lastLineOffset` (the line is read back and hashed here), and the ledger's digest of
    // that last record. For a file without lines, `lastLineOffset` is its size (0 when empty).
    void remember(int descriptor, const FileIdentity& identity, std::uint64_t lastLineOffset, std::string chainDigest);
    void forget() noexcept;

    [[nodiscard]] bool known() const noexcept { return known_; }
    [[nodiscard]] const FileIdentity& identity() const noexcept { return identity_; }
    [[nodiscard]] std::uint64_t verifiedSize() const noexcept { return known_ ? identity_.size : 0; }
    [[nodiscard]] const std::string& chainDigest() const noexcept { return chainDigest_; }

    // Calls `visit(offset, line)` for every line of bytes [from, to) of the file, in order, each
    // without its line feed (a last line without one included; a range ending in a line feed has
    // no empty line after it). A line longer than `maximumLineBytes` throws lineTooLong before it
    // is held whole. Returns whether the range is empty or ends with a line feed.
    static bool forEachLine(int descriptor, std::uint64_t from, std::uint64_t to, std::size_t maximumLineBytes,
                            const std::function<void(std::uint64_t, std::string_view)>& visit);

    // forEachLine for a text ledger: each piece between line feeds must be UTF-8 (else notText)
    // and is split again at every other line break (U+000B-U+000D, U+0085, U+2028, U+2029);
    // `visit` gets every non-empty line with its offset in the file.
    static bool forEachTextLine(int descriptor, std::uint64_t from, std::uint64_t to, std::size_t maximumLineBytes,
                                const std::function<void(std::uint64_t, std::string_view)>& visit);

    // The bytes of the span (readFailed when the file is shorter or cannot be read).
    [[nodiscard]] static std::string readSpan(int descriptor, LineFileSpan span);

  private:
    bool known_ = false;
    FileIdentity identity_;
    std::uint64_t lastLineOffset_ = 0;
    Sha256Digest lastLineDigest_{};
    bool endsWithLineFeed_ = true;
    std::string chainDigest_;
};

} // namespace tavrix
