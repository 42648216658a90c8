#pragma once
// What a line ledger remembers, in memory, of the bytes it has already verified, so that a step
// verifies only the lines added since and goes over the whole file again only when the file is
// no longer the one it verified:
//   - the file's identity (device, inode, size, modification and change time) when the verified
//     prefix ended;
//   - a SHA-256 of the verified prefix, carried on as the prefix grows (by the lines another
//     writer added, verified by the caller, or by the caller's own appends, hashed from the bytes
//     it wrote), so that a file that grew is taken as grown only while every verified byte still
//     reads the same;
//   - the ledger's own digest of its last record (a chain's link), kept for the caller.
// A file of the same identity is unchanged; the same file, longer, whose verified prefix ended
// with a line feed and still hashes as it did has grown (verify from verifiedSize()); anything
// else (another inode, a shorter file, a rewrite, a write in place of the same size whose
// modification time was put back, which still moved the change time, an earlier line edited in
// place before another was appended, a prefix that ended without a line feed, nothing
// remembered yet) is replaced (verify from the start). Hashing the prefix again is the cost of
// the grown case alone: a file that grew by the caller's own append is unchanged.
//
// remember and extend hash what they record and then check that the file still has the
// identity the caller verified: a file that moved meanwhile is not remembered (known() is false),
// so bytes no one verified never enter the digest.
//
// forEachLine reads a range of an open file in pieces, never holding more than one line and
// one piece, so a ledger can verify a file of any length as a stream; lastLine reads a file's
// last line from its end.
//
// Not thread-safe: the caller keeps one per ledger under the lock it writes under. Throws
// Error<LineFileTailError>.

#include "runtime/files/LineFileAppend.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/Sha256.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

    // How the open file (whose status is `now`) stands against what was remembered; hashes the
    // verified prefix again when the file grew.
    [[nodiscard]] Change compare(int descriptor, const FileIdentity& now) const;

    // Records that the open file of `identity` was verified from its start to its end (its
    // bytes are hashed here), and the ledger's digest of its last record.
    void remember(int descriptor, const FileIdentity& identity, std::string chainDigest);
    // Records that the bytes of the open file of `identity` past verifiedSize() were verified as
    // well, chained on from what was remembered (a file compare() called grown): only those
    // bytes are hashed. Without anything remembered, or for another file or a shorter one, it
    // remembers the whole file instead.
    void extend(int descriptor, const FileIdentity& identity, std::string chainDigest);
    // Records the caller's own append, `appended` as LineFileAppend::append returned it for
    // `line` (the bytes it was given): the digest goes on over the bytes written, nothing is
    // read. Forgets the file when the append did not start from the file remembered.
    void appended(const LineFileAppend::Appended& appended, std::string_view line, std::string chainDigest);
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
    // Whether forEachTextLine reads `line` (its final line feed left out) as one whole line: UTF-8
    // holding no other line break. A text ledger remembers its own append only for such a line.
    [[nodiscard]] static bool isSingleTextLine(std::string_view line);

    // The last non-empty line of bytes [0, size) of the file (split at line feeds), without its
    // line feed, and where it begins; nothing when the range holds no such line. Read from the
    // end in pieces: a line longer than `maximumLineBytes` throws lineTooLong before it is held
    // whole.
    struct Line {
        std::uint64_t offset = 0;
        std::string text;
    };
    [[nodiscard]] static std::optional<Line> lastLine(int descriptor, std::uint64_t size, std::size_t maximumLineBytes);

    // The bytes of the span (readFailed when the file is shorter or cannot be read).
    [[nodiscard]] static std::string readSpan(int descriptor, LineFileSpan span);

  private:
    // Takes the running digest of the prefix (hashed up to identity.size) as the one remembered,
    // once the open file is seen to have that identity still.
    void keep(int descriptor, const FileIdentity& identity, std::shared_ptr<const Sha256Hasher> prefix,
              bool endsWithLineFeed, std::string chainDigest);

    bool known_ = false;
    FileIdentity identity_;
    // The running hash of bytes [0, identity_.size) and its digest. Shared between copies of a
    // tail and never changed once made: a prefix that grows gets a hasher of its own.
    std::shared_ptr<const Sha256Hasher> prefix_;
    Sha256Digest prefixDigest_{};
    bool endsWithLineFeed_ = true;
    std::string chainDigest_;
};

} // namespace tavrix
