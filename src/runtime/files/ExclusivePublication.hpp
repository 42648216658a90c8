#pragma once
// Publishes one record file into a shared folder so that a reader in another process sees
// either nothing or the complete record under its final name, never a partial or a
// replaced file. The record is written to ".pending-<token>" (created exclusively, 0600,
// one link), flushed, then hard-linked to its final name (linkat never replaces a name),
// the folder flushed, the pending name removed and the folder flushed again; the final
// file is verified twice (same inode, 0600, one link, owner, exact bytes, <= 16384 bytes).
//
// Every step is bound to the folder's Binding (identity, owner, mode) taken earlier: the
// full test (whole identity, times included) before work starts, the weak test (device,
// inode, owner, mode) after the folder's content was changed. withLock serialises
// publishers with a non-blocking flock on the folder: a held lock is `busy` at once.
// A failure after the pending file exists is `commitUncertain`; the publisher removes its own
// pending name on the way out (before the link nothing else was added, after it the final name
// holds the record), so a failed publication leaves no ".pending-" file behind. Readers treat a
// remaining ".pending-" file as an unfinished publication; one left by a killed publisher is
// taken away by sweepLeftovers under the folder's lock.

#include "runtime/files/ChosenFolder.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <type_traits>

namespace tavrix {

TAVRIX_ERROR_CASES(ExclusivePublicationError, unsafePath, stale, busy, destinationExists, io, commitUncertain)

namespace ExclusivePublication {

using Failure = ExclusivePublicationError;

inline constexpr std::size_t maximumRecordBytes = 16384;

struct Binding {
    ChosenFolder::Identity identity;
    std::uint32_t uid = 0;
    std::uint32_t mode = 0;
    friend bool operator==(const Binding&, const Binding&) = default;
};

enum class Phase { temporaryCreated, temporaryWritten, linked, temporaryRemoved, verified };

// The folder's binding: io when its status fails; unsafePath unless it is a folder of the
// current user without group or other write permission.
[[nodiscard]] Binding binding(int directory);
// Opens the folder twice and returns its binding when both agree (unsafePath, stale, io).
[[nodiscard]] Binding inspectDirectory(const std::filesystem::path& directory);
// Runs `body` with the folder's descriptor under an exclusive non-blocking flock.
template <class Body>
auto withLock(const std::filesystem::path& directory, const Binding& expected, Body&& body) -> decltype(body(0));
// Publishes `bytes` under `finalName` via ".pending-<token>"; returns the final name.
// Both the final name and the token must be one plain name ("", ".", "..", "/" and NUL are
// refused with unsafePath before any system call).
[[nodiscard]] std::string publish(ByteView bytes, const std::string& finalName, const std::string& token, int directory,
                                  const std::filesystem::path& directoryPath, const Binding& expected,
                                  const std::function<void(Phase)>& hook = {});
// The offer form: `token` must be 24 lower-case hex digits and `bytes` 1 to 16384 long
// (unsafePath, before any system call); publishes under "offer-<token>.json".
[[nodiscard]] std::string publish(ByteView bytes, const std::string& token, int directory,
                                  const std::filesystem::path& directoryPath, const Binding& expected,
                                  const std::function<void(Phase)>& hook = {});
// True for ".pending-" + 24 lower-case hex digits.
[[nodiscard]] bool isPendingName(std::string_view name) noexcept;
// Takes the folder's lock without waiting and removes the ".pending-" files a killed publisher
// left: regular files of the current user without group or other bits, whatever their age
// (a publisher at work holds the lock, so under it every pending name is a leftover), with a
// second link (the record is in place under its final name) or one. Anything else stays. Returns how many went; a
// folder that cannot be opened or listed, or a lock held elsewhere, removes nothing (0), and the caller's own checks
// report.
[[nodiscard]] std::size_t sweepLeftovers(const std::filesystem::path& directory);
// True when `text` is exactly `length` characters of "0"-"9" and "a"-"f".
[[nodiscard]] bool isLowerHex(std::string_view text, std::size_t length) noexcept;
// Checks that `name` (one plain name) is the file created as `created`, 0600, one link,
// holding `bytes` (io).
void verifyFinal(const std::string& name, ByteView bytes, int directory, const struct stat& created);

namespace detail {
// Takes the lock and checks the bindings around the body; `run` receives the locked fd.
void lockedRun(const std::filesystem::path& directory, const Binding& expected, const std::function<void(int)>& run);
} // namespace detail

template <class Body>
auto withLock(const std::filesystem::path& directory, const Binding& expected, Body&& body) -> decltype(body(0)) {
    using Result = decltype(body(0));
    if constexpr (std::is_void_v<Result>) {
        detail::lockedRun(directory, expected, [&](int fd) { body(fd); });
    } else {
        std::optional<Result> result;
        detail::lockedRun(directory, expected, [&](int fd) { result.emplace(body(fd)); });
        return std::move(*result);
    }
}

} // namespace ExclusivePublication
} // namespace tavrix
