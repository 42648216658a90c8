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
        if (got <= 0) fail(LineFileTailError::readFailed);
        done += static_cast<std::size_t>(got);
    }
}

} // namespace

LineFileTail::Change LineFileTail::compare(int descriptor, const FileIdentity& now) const {
    if (!known_ || !now.sameFile(identity_) || now.size < identity_.size) return Change::replaced;
    if (now == identity_) return Change::unchanged;
    if (now.size == identity_.size || !endsWithLineFeed_) return Change::replaced;
    if (identity_.size == 0) return Change::grown;
    const std::size_t length = static_cast<std::size_t>(identity_.size - lastLineOffset_);
    std::string bytes(length, '\0');
    readRange(descriptor, lastLineOffset_, length, bytes.data());
    return sha256(asBytes(bytes)) == lastLineDigest_ ? Change::grown : Change::replaced;
}

void LineFileTail::remember(int descriptor, const FileIdentity& identity, std::uint64_t lastLineOffset,
                            std::string chainDigest) {
    forget();
    const std::uint64_t offset = std::min(lastLineOffset, identity.size);
    std::string bytes(static_cast<std::size_t>(identity.size - offset), '\0');
    readRange(descriptor, offset, bytes.size(), bytes.data());
    known_ = true;
    identity_ = identity;
    lastLineOffset_ = offset;
    lastLineDigest_ = sha256(asBytes(bytes));
    if (identity.size > 0 && bytes.empty()) {
        char last = '\0';
        readRange(descriptor, identity.size - 1, 1, &last);
        endsWithLineFeed_ = last == '\n';
    } else {
        endsWithLineFeed_ = bytes.empty() || bytes.back() == '\n';
    }
    chainDigest_ = std::move(chainDigest);
}

void LineFileTail::forget() noexcept {
    known_ = false;
    identity_ = {};
    chainDigest_.clear();
}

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
            if (carry.size() + part > maximumLineBytes) fail(LineFileTailError::lineTooLong);
            if (found == nullptr) {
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
    std::string bytes(span.length, '\0');
    readRange(descriptor, span.offset, bytes.size(), bytes.data());
    return bytes;
}

bool LineFileTail::forEachTextLine(int descriptor, std::uint64_t from, std::uint64_t to, std::size_t maximumLineBytes,
                                   const std::function<void(std::uint64_t, std::string_view)>& visit) {
    return forEachLine(descriptor, from, to, maximumLineBytes, [&](std::uint64_t offset, std::string_view piece) {
        if (!unicode::isValidUtf8(piece)) fail(LineFileTailError::notText);
        unicode::forEachLine(piece, [&](std::string_view line) {
            visit(offset + static_cast<std::uint64_t>(line.data() - piece.data()), line);
            return true;
        });
    });
}

} // namespace tavrix
