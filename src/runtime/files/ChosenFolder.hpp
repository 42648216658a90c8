#pragma once
// Safe file primitives for folders a person chose, whose paths are not trusted.
// A root is checked as a path (validateRoot) and opened from "/" one component at a
// time without following links (openDirectory). Files are read relative to an open
// folder only when they are regular files with a single link, within a byte limit,
// and only when they did not change while being read (readSelected). New files are
// created exclusively with mode 0600 (writeNew). A folder's place in the tree is
// checked by walking its parents (isWithin). Every file is described by an Identity
// that later steps compare to notice replacement or modification.
//
// Stateless and lock-free. Failures are ChosenFolderError cases for what these primitives
// refuse themselves (a refused path, a missing folder or file, a link, a special file, a
// second link, a change seen while reading); they carry a fixed Korean description and never
// a path, value or errno. A feature that has texts of its own for these refusals maps the
// cases where it catches them. No operation closes a descriptor it was given; every descriptor an
// operation opens is closed before it returns, except the one openDirectory hands back.

#include "runtime/files/FileIdentity.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/Error.hpp"
#include "runtime/foundation/UniqueFd.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace tavrix {

// unsafePath: a path refused by its text (validateRoot, validateRelative) or a folder that
// could not be opened safely for another reason; missing: a folder or file on the way does not
// exist; link: a symbolic link where a folder or file was expected; specialFile: not a regular
// file where one is read, or not a folder on the way; secondLink: a file with more than one
// name; invalidRequest: a negative limit or a malformed range; tooLarge: more bytes than the
// limit; changed: the file or folder differs from what was expected or changed while read;
// io: a system call failed.
TAVRIX_ERROR_CASES(ChosenFolderError, unsafePath, missing, link, specialFile, secondLink, invalidRequest, tooLarge,
                   changed, io)

} // namespace tavrix

namespace tavrix::ChosenFolder {

// The fixed user-facing text of each case (also the thrown error's message).
[[nodiscard]] std::string_view description(ChosenFolderError failure) noexcept;
// Throws Error<ChosenFolderError> carrying the case's description.
[[noreturn]] void raise(ChosenFolderError failure);

// What a file or folder is (see FileIdentity) and how many names it has, compared field by field
// to notice replacement or change.
struct Identity : FileIdentity {
    std::uint64_t links = 0;

    // {"device", "inode", "size", "links", "mtime_s", "mtime_ns", "ctime_s", "ctime_ns"}
    [[nodiscard]] nlohmann::json dictionary() const;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// A half-open byte range [lower, upper).
struct ByteRange {
    std::int64_t lower = 0;
    std::int64_t upper = 0;
};

struct SelectedFile {
    Bytes bytes;
    // The identity before reading; `size` is the whole file's, also for a range.
    Identity identity;
};

// One status call on the descriptor (io).
[[nodiscard]] Identity identity(int descriptor);
// The identity a status already taken describes.
[[nodiscard]] Identity identityOf(const struct stat& status);

// An absolute folder path that is not "/", at most 4096 UTF-8 bytes, without "." or ".."
// components or NUL, not a Codex home (".codex" not followed by "tmp") and not inside a
// credentials folder (".ssh", ".aws", ".azure", ".gnupg", ".claude", ".gemini"). unsafePath.
void validateRoot(const std::filesystem::path& root);

// A relative path of at most 1024 UTF-8 bytes and 32 parts, no backslash or control/format
// character, no empty, "." or ".." part, and no part that names a repository, agent or
// credentials file (".git", ".env", "auth.json", "*.pem", ...). unsafePath.
void validateRelative(std::string_view relativePath);

// validateRoot, then "/" and every component opened without following links (unsafePath,
// missing, link, specialFile).
[[nodiscard]] UniqueFd openDirectory(const std::filesystem::path& root);

// Reads a regular single-link file below `directory`, the whole file or `selectedRange`,
// refusing before any read when the count exceeds `maximumBytes` or the file differs
// from `expectedIdentity`, and refusing afterwards when it changed during the read.
[[nodiscard]] SelectedFile readSelected(std::string_view relativePath, int directory, std::int64_t maximumBytes,
                                        std::optional<ByteRange> selectedRange = std::nullopt,
                                        const std::optional<Identity>& expectedIdentity = std::nullopt);

// readSelected of the whole file `name` directly in `directory`, which the caller has opened
// itself (read only, non-blocking, links not followed) and taken the status of: the same checks
// from that status on, the same failures. `name` must be one path component (unsafePath).
[[nodiscard]] SelectedFile readOpened(UniqueFd file, const struct stat& status, std::string name, int directory,
                                      std::int64_t maximumBytes);

// readSelected (without a range or expected identity) into a buffer the caller holds, for
// example one whose pages it made present beforehand; `bytes` ends with exactly the bytes
// read (its contents are unspecified after a failure). Returns the identity before reading.
[[nodiscard]] Identity readSelectedInto(std::string_view relativePath, int directory, std::int64_t maximumBytes,
                                        Bytes& bytes);

// The same into memory the caller places once the file's size is known: `place(count)` returns
// room for exactly `count` bytes (it may throw; it is called once, before any read) that ends
// with the bytes read. Returns the identity before reading.
using Placement = std::function<std::uint8_t*(std::size_t count)>;
[[nodiscard]] Identity readSelectedPlaced(std::string_view relativePath, int directory, std::int64_t maximumBytes,
                                          const Placement& place);

// Asks the kernel to make the whole pages inside the span present and writable in one call,
// so a read into them need not fault each page in. Only a hint: the bytes are not changed,
// and nothing fails.
void makePresent(const std::uint8_t* start, std::size_t length) noexcept;
// The same for several buffers about to be filled (spans of the memory they hold): where they
// lie next to each other, every whole huge-page block they cover together is first backed by
// one huge page in a single step, which costs far less than its pages one by one.
void makePresent(std::span<const ByteView> buffers) noexcept;

// Reads the same file again with the checks of readSelected (without a range or expected
// identity) and its failures, and tells whether it still has the identity and bytes an earlier
// read gave. The bytes are compared piece by piece, never held a second time.
[[nodiscard]] bool readSelectedAgain(std::string_view relativePath, int directory, std::int64_t maximumBytes,
                                     const Identity& earlierIdentity, ByteView earlierBytes);

// Creates `name` exclusively (0600, no link following), writes and flushes it. Any failure
// is io; a file that failed midway stays under its name; the folder is not flushed.
void writeNew(ByteView bytes, const std::string& name, int directory);

// True when the descriptor's folder is the folder `ancestor` names (device and inode) or
// lies below it, walking at most 511 parents (io, unsafePath).
[[nodiscard]] bool isWithin(int directory, const Identity& ancestor);

// Lower-case hexadecimal SHA-256 (64 characters).
[[nodiscard]] std::string hash(ByteView bytes);

} // namespace tavrix::ChosenFolder
