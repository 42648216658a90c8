/*
 * Puts one line at the end of an existing file with a single write and a flush, so that a write
 * cut short can be undone by truncating to the old size. Both append forms and appendLine go
 * through appendChecked, which opens and checks the file, cuts an unfinished line if asked to,
 * writes, and takes the status before and after. The old size is taken before the write with no
 * lock held, so callers must keep other writers out in between.
 */
#include "runtime/files/LineFileAppend.hpp"

#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <system_error>
#include <unistd.h>

namespace tavrix {

namespace LineFileAppend {

namespace {

using Errc = LineFileAppendError;

[[noreturn]] void fail(Errc code) { throw Error<Errc>(code); }

// With O_NOFOLLOW a link gives ELOOP, and a folder opened for writing gives EISDIR, so these cases
// tell the kind of file before fstat can.
Errc openFailure(int error) {
    switch (error) {
    case ENOENT:
        return Errc::missing;
    case ELOOP:
    case EISDIR:
    case ENXIO:
    case ENODEV:
    case ETXTBSY:
        return Errc::notRegularFile;
    default:
        return Errc::writeFailed;
    }
}

Appended appendChecked(int directory, const std::string& name, std::string_view line, std::uint64_t maximumBytes,
                       const Resume* resume) {
    UniqueFd file(sys::openat(directory, name.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) fail(openFailure(errno));
    struct stat st {};
    if (sys::fstat(file.get(), &st) != 0) fail(Errc::writeFailed);
    if (!S_ISREG(st.st_mode)) fail(Errc::notRegularFile);
    if (st.st_nlink != 1 || st.st_uid != ::geteuid()) fail(Errc::notSoleOwned);
    Appended result;
    result.before = FileIdentity::of(st);
    if (resume != nullptr) {
        // Size and times may have moved since the caller read the file, but one shorter than
        // keptBytes has lost whole lines the caller counted on.
        if (!result.before.sameFile(resume->file) || result.before.size < resume->keptBytes) fail(Errc::notSoleOwned);
        if (result.before.size > resume->keptBytes) {
            // The unfinished line goes, durably, before anything is written after it.
            if (sys::ftruncate(file.get(), static_cast<off_t>(resume->keptBytes)) != 0 || sys::fsync(file.get()) != 0 ||
                sys::fstat(file.get(), &st) != 0) {
                fail(Errc::writeFailed);
            }
            // The cut changed size and times, so `before` must describe the file as the line finds
            // it.
            result.before = FileIdentity::of(st);
        }
    }
    const std::uint64_t oldSize = result.before.size;
    std::string bytes;
    if (oldSize > 0 && oldSize <= maximumBytes) {
        char last = '\n';
        if (sys::pread(file.get(), &last, 1, static_cast<off_t>(oldSize - 1)) != 1) fail(Errc::writeFailed);
        if (last != '\n') bytes.push_back('\n');
    }
    // Subtracting keeps the sum from wrapping at a huge bound. With a bound of 100, an old size of
    // 95 and no last line feed, a 5-byte line needs 6 bytes and is refused.
    if (oldSize > maximumBytes || bytes.size() + line.size() > maximumBytes - oldSize) fail(Errc::tooLarge);
    bytes += line;
    // With an old size of 10 and a line feed added before a 4-byte line, this is 10 + (5 - 4) =
    // 11.
    result.lineOffset = oldSize + (bytes.size() - line.size());
    // Never returns: fail throws even when the truncation itself did not work.
    const auto cutBack = [&] {
        if (sys::ftruncate(file.get(), static_cast<off_t>(oldSize)) == 0) (void)sys::fsync(file.get());
        fail(Errc::writeFailed);
    };
    const ssize_t written = sys::write(file.get(), bytes.data(), bytes.size());
    if (written != static_cast<ssize_t>(bytes.size())) cutBack();
    if (sys::fsync(file.get()) != 0) cutBack();
    struct stat after {};
    if (sys::fstat(file.get(), &after) != 0) cutBack();
    result.after = FileIdentity::of(after);
    if (!file.closeChecked()) fail(Errc::writeFailed);
    return result;
}

} // namespace

Appended append(int directory, const std::string& name, std::string_view line, std::uint64_t maximumBytes) {
    return appendChecked(directory, name, line, maximumBytes, nullptr);
}

Appended append(int directory, const std::string& name, std::string_view line, std::uint64_t maximumBytes,
                const Resume& resume) {
    return appendChecked(directory, name, line, maximumBytes, &resume);
}

void appendLine(int directory, const std::string& name, std::string_view line) {
    try {
        (void)append(directory, name, line, std::numeric_limits<std::uint64_t>::max());
    } catch (const Error<Errc>& failure) {
        // Failures without a case of their own, such as an open refused for lack of permission,
        // come out as EIO.
        const int error = [&] {
            switch (failure.code()) {
            case Errc::missing:
                return ENOENT;
            case Errc::notRegularFile:
                return EINVAL;
            case Errc::notSoleOwned:
                return EPERM;
            case Errc::tooLarge:
                return EFBIG;
            case Errc::writeFailed:
                break;
            }
            return EIO;
        }();
        throw std::system_error(error, std::generic_category());
    }
}

} // namespace LineFileAppend
} // namespace tavrix
