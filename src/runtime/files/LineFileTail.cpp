/*
 * Remembers the verified bytes of a line file as a running SHA-256 state, their digest and the
 * file's identity, so that a later look need not start from nothing. compare tells whether the
 * file is unchanged, grown or replaced; remember hashes it whole, extend hashes only the new
 * bytes, and appended takes in a line just written without reading the file. The other methods
 * read lines forwards or backwards in pieces of bounded size. Reads go through pread at explicit
 * offsets, so the descriptor's own position plays no part.
 */
#include "runtime/files/LineFileTail.hpp"

#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tavrix {

namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;

[[noreturn]] void fail(LineFileTailError code) { throw Error<LineFileTailError>(code); }

// Reads exactly `length` bytes at `offset` into `out`.
void readRange(int descriptor, std::uint64_t offset, std::size_t length, char* out) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = sys::pread(descriptor, out + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes means the file ended before the range did, as when it was cut meanwhile; that
        // is a failure, not a short result.
        if (got <= 0) fail(LineFileTailError::readFailed);
        done += static_cast<std::size_t>(got);
    }
}

// Hashes bytes [from, to) of the file into `hasher`, in pieces. Returns the last byte hashed,
// `last` for an empty range.
char hashRange(int descriptor, std::uint64_t from, std::uint64_t to, Sha256Hasher& hasher, char last) {
    if (from >= to) return last;
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, to - from)));
    for (std::uint64_t offset = from; offset < to;) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), to - offset));
        readRange(descriptor, offset, length, piece.data());
        hasher.update(ByteView(reinterpret_cast<const std::uint8_t*>(piece.data()), length));
        last = piece[length - 1];
        offset += length;
    }
    return last;
}

Sha256Digest digestOf(const Sha256Hasher& hasher) {
    // The copy is finished in place of the original, whose running state must stay open for later
    // bytes.
    Sha256Hasher copy(hasher);
    return copy.finish();
}

} // namespace

LineFileTail::Change LineFileTail::compare(int descriptor, const FileIdentity& now) const {
    // A file can only have grown if it is the same inode and no shorter than what was verified.
    if (!known_ || !now.sameFile(identity_) || now.size < identity_.size) return Change::replaced;
    if (now == identity_) return Change::unchanged;
    // Equal size with another identity means a write in place or a touched time. Without a last
    // line feed, added bytes would have continued the remembered last line, so that is no plain
    // growth either.
    if (now.size == identity_.size || !endsWithLineFeed_) return Change::replaced;
    if (identity_.size == 0) return Change::grown;
    // Another writer grew the file: every verified byte must still read the same, not the last
    // line alone (an earlier record edited in place stays otherwise unseen).
    Sha256Hasher again;
    (void)hashRange(descriptor, 0, identity_.size, again, '\n');
    // For 100 remembered bytes in a file now 140 long, only the first 100 were hashed again; the
    // 40 new ones are left for the caller to check.
    return again.finish() == prefixDigest_ ? Change::grown : Change::replaced;
}

void LineFileTail::remember(int descriptor, const FileIdentity& identity, std::string chainDigest) {
    // Forgetting first means that a read that throws leaves nothing remembered, not the old state.
    forget();
    auto prefix = std::make_shared<Sha256Hasher>();
    const char last = hashRange(descriptor, 0, identity.size, *prefix, '\n');
    keep(descriptor, identity, std::move(prefix), last == '\n', std::move(chainDigest));
}

// Going from 100 to 140 bytes hashes only the 40 new ones. The first 100 are not read again here;
// compare is what checks them.
void LineFileTail::extend(int descriptor, const FileIdentity& identity, std::string chainDigest) {
    if (!known_ || !identity.sameFile(identity_) || identity.size < identity_.size) {
        remember(descriptor, identity, std::move(chainDigest));
        return;
    }
    // Works on a copy, so a failed read leaves the remembered state as it was.
    auto prefix = std::make_shared<Sha256Hasher>(*prefix_);
    const char last = hashRange(descriptor, identity_.size, identity.size, *prefix, endsWithLineFeed_ ? '\n' : '\0');
    keep(descriptor, identity, std::move(prefix), last == '\n', std::move(chainDigest));
}

void LineFileTail::appended(const LineFileAppend::Appended& appended, std::string_view line, std::string chainDigest) {
    // LineFileAppend writes a line feed first only after a last byte that is not one.
    const std::uint64_t expectedOffset =
        appended.before.size + (appended.before.size > 0 && !endsWithLineFeed_ ? 1 : 0);
    // The append must start from exactly the remembered file and account for every byte. From 10
    // bytes without a last line feed, a 4-byte line must begin at 11 and leave 15. Anything else
    // is forgotten, so that the next use reads the file again.
    if (!known_ || !(appended.before == identity_) || !appended.after.sameFile(identity_) ||
        appended.lineOffset != expectedOffset || appended.after.size != appended.lineOffset + line.size()) {
        forget();
        return;
    }
    auto prefix = std::make_shared<Sha256Hasher>(*prefix_);
    if (appended.lineOffset > appended.before.size) prefix->update(asBytes(std::string_view("\n")));
    prefix->update(asBytes(line));
    // The digest is taken before the move below empties `prefix`.
    prefixDigest_ = digestOf(*prefix);
    prefix_ = std::move(prefix);
    identity_ = appended.after;
    // An empty line changes the ending only if a line feed was written ahead of it; otherwise the
    // old value stands.
    if (!line.empty())
        endsWithLineFeed_ = line.back() == '\n';
    else if (appended.lineOffset > appended.before.size)
        endsWithLineFeed_ = true;
    chainDigest_ = std::move(chainDigest);
}

void LineFileTail::keep(int descriptor, const FileIdentity& identity, std::shared_ptr<const Sha256Hasher> prefix,
                        bool endsWithLineFeed, std::string chainDigest) {
    // Only bytes of the file the caller verified: one that moved while it was hashed is not kept.
    const std::optional<FileIdentity> now = FileIdentity::ofDescriptor(descriptor);
    if (!now || !(*now == identity)) {
        forget();
        return;
    }
    prefixDigest_ = digestOf(*prefix);
    prefix_ = std::move(prefix);
    known_ = true;
    identity_ = identity;
    endsWithLineFeed_ = endsWithLineFeed;
    chainDigest_ = std::move(chainDigest);
}

void LineFileTail::forget() noexcept {
    known_ = false;
    identity_ = {};
    prefix_.reset();
    prefixDigest_ = {};
    // True as for an empty file, which needs no line feed before its first line.
    endsWithLineFeed_ = true;
    chainDigest_.clear();
}

// Reads backwards from `size`, so the cost depends on the last line and not on the file. Line
// feeds at the very end are skipped, blank lines included, and a file of nothing else gives no
// line.
std::optional<LineFileTail::Line> LineFileTail::lastLine(int descriptor, std::uint64_t size,
                                                         std::size_t maximumLineBytes) {
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, size)));
    std::optional<std::uint64_t> end; // where the last line ends (its line feed, or `size`)
    std::uint64_t offset = size;
    while (offset > 0) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), offset));
        offset -= length;
        readRange(descriptor, offset, length, piece.data());
        for (std::size_t i = length; i-- > 0;) {
            const std::uint64_t at = offset + i;
            if (!end) {
                if (piece[i] != '\n') end = at + 1;
                continue;
            }
            // In "ab\ncd\n" the `d` at 4 sets the end to 5 and the line feed at 2 stops the
            // search: the line starts at 3 and is 5 - 2 - 1 = 2 long.
            if (piece[i] == '\n')
                return Line{at + 1, readSpan(descriptor, {at + 1, static_cast<std::uint32_t>(*end - at - 1)})};
            if (*end - at > maximumLineBytes) fail(LineFileTailError::lineTooLong);
        }
    }
    if (!end) return std::nullopt;
    // The start of the file was reached without a line feed, so the line begins at 0.
    if (*end > maximumLineBytes) fail(LineFileTailError::lineTooLong);
    return Line{0, readSpan(descriptor, {0, static_cast<std::uint32_t>(*end)})};
}

// Visits each line without its line feed, an unfinished last one included, and returns whether the
// range ended in a line feed (true for an empty range). The view passed to `visit` points into a
// buffer that is reused, so it must not be kept after the call.
bool LineFileTail::forEachLine(int descriptor, std::uint64_t from, std::uint64_t to, std::size_t maximumLineBytes,
                               const std::function<void(std::uint64_t, std::string_view)>& visit) {
    if (from >= to) return true;
    std::vector<char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, to - from)));
    std::string carry;
    std::uint64_t carryOffset = from;
    std::uint64_t offset = from;
    char last = '\n';
    while (offset < to) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), to - offset));
        readRange(descriptor, offset, length, piece.data());
        last = piece[length - 1];
        std::size_t start = 0;
        while (start < length) {
            const void* found = std::memchr(piece.data() + start, '\n', length - start);
            const std::size_t end =
                found == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(found) - piece.data());
            const std::size_t part = end - start;
            // Checked before the bytes are added, so `carry` cannot outgrow the bound however long
            // the line is.
            if (carry.size() + part > maximumLineBytes) fail(LineFileTailError::lineTooLong);
            if (found == nullptr) {
                // A line that starts at 65530 and is 10 bytes long leaves 6 bytes here; the other
                // 4 come with the next piece, and `carryOffset` still says 65530.
                carry.append(piece.data() + start, part);
                break;
            }
            if (carry.empty()) {
                visit(offset + start, std::string_view(piece.data() + start, part));
            } else {
                carry.append(piece.data() + start, part);
                visit(carryOffset, carry);
                carry.clear();
            }
            start = end + 1;
            carryOffset = offset + start;
        }
        offset += length;
    }
    if (!carry.empty()) visit(carryOffset, carry);
    return last == '\n';
}

std::string LineFileTail::readSpan(int descriptor, LineFileSpan span) {
    // The span must lie inside the file, or readRange fails.
    std::string bytes(span.length, '\0');
    readRange(descriptor, span.offset, bytes.size(), bytes.data());
    return bytes;
}

// Splits each piece between line feeds again at the breaks unicode::forEachLine knows. Lines
// visited before a piece that is not UTF-8 have already reached the caller when this throws.
bool LineFileTail::forEachTextLine(int descriptor, std::uint64_t from, std::uint64_t to, std::size_t maximumLineBytes,
                                   const std::function<void(std::uint64_t, std::string_view)>& visit) {
    return forEachLine(descriptor, from, to, maximumLineBytes, [&](std::uint64_t offset, std::string_view piece) {
        if (!unicode::isValidUtf8(piece)) fail(LineFileTailError::notText);
        unicode::forEachLine(piece, [&](std::string_view line) {
            // Turns the line's place in the piece into a file offset: 5 bytes into a piece at 200
            // gives 205.
            visit(offset + static_cast<std::uint64_t>(line.data() - piece.data()), line);
            return true;
        });
    });
}

bool LineFileTail::isSingleTextLine(std::string_view line) {
    // Only one line feed is taken off, so "\n" alone becomes empty and is refused.
    if (line.ends_with('\n')) line.remove_suffix(1);
    return !line.empty() && unicode::isValidUtf8(line) && !unicode::holdsLineBreak(line);
}

} // namespace tavrix
