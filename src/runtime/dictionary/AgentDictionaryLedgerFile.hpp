#pragma once
// The ledger file's reading and its locked, change-checked, read-back write (the protocol is
// described in AgentDictionaryStore.hpp). Failures of the file system itself (a folder that
// cannot be made or opened, a read, write, flush or rename that fails) are
// AgentDictionaryFileError; the protocol's own refusals are AgentDictionaryError.

#include "runtime/dictionary/AgentDictionaryDocuments.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrix {

TAVRIX_ERROR_CASES(AgentDictionaryFileError, folderUnavailable, readFailed, writeFailed)

namespace AgentDictionaryLedgerFile {

inline constexpr std::string_view lockSuffix = ".lock";
// How long a write waits for another writer's lock before it is busy.
inline constexpr std::chrono::milliseconds lockWait{2'000};
// Every read refuses a larger file before it allocates (readFailed).
inline constexpr std::size_t maximumFileBytes = 64u * 1024 * 1024;
inline constexpr std::string_view ownershipMismatch = "lock file ownership or regular file mismatch";
inline constexpr std::string_view notOwnedRegularFile = "ledger is not an owned regular file";

// The ledger file's bytes, or nothing when no entry exists at `location`. An entry that is a
// link, not a regular file, a file with a second hard link or another owner's file is
// corruptedLedger("ledger is not an owned regular file"); so is such a file found by a write.
[[nodiscard]] std::optional<std::string> read(const std::filesystem::path& location);

// The whole regular file at `location`, links followed (the canonical document, an older file
// to preview); readFailed with the system's text otherwise.
[[nodiscard]] std::string readWholeFile(const std::filesystem::path& location);

struct Written {
    AgentDictionaryLedger ledger; // as decoded from the read-back
    std::string bytes;            // exactly what was read back
};

// Writes `next` over the file whose last known bytes are `baseline` (nothing: no file was
// seen) and returns what the read-back holds.
[[nodiscard]] Written write(const AgentDictionaryLedger& next, const AgentDictionaryDocument& canonical,
                            const std::filesystem::path& location, const std::optional<std::string>& baseline);

// The document a write gives: `next` over the previous file's root (`baseline`), with unknown
// root keys and unknown keys of candidates kept by id kept.
[[nodiscard]] std::string mergedDocument(const AgentDictionaryLedger& next, const std::optional<std::string>& baseline);

} // namespace AgentDictionaryLedgerFile
} // namespace tavrix
