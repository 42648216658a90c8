#pragma once
// The ledger file's reading and its locked, change-checked, read-back write (the protocol is
// described in AgentDictionaryStore.hpp). Failures of the file system itself (a folder that
// cannot be made or opened, a read, write, flush or rename that fails) are
// AgentDictionaryFileError; the protocol's own refusals are AgentDictionaryError.

#include "runtime/dictionary/AgentDictionaryDocuments.hpp"
#include "runtime/files/FileIdentity.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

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

// What a store keeps of the document it last read or wrote, beside that document's bytes, so
// that its next write neither parses the document again nor renders or checks again the
// candidates that did not change. Filled by parse() and kept up to date by write(); it holds:
// the root's keys this version does not know; for each candidate, by id, the record as stored,
// its object's own unknown keys, the normal forms of its handles, its term's sort key and (once
// a write needed it) its object's text in the file; and the candidate that has each normal form.
struct Parsed {
    struct Candidate {
        AgentDictionaryEntry entry;
        nlohmann::json otherKeys = nlohmann::json::object();
        std::vector<std::string> forms; // term, then aliases
        std::string sortKey;            // the term's canonical composition
        std::string text;               // empty until a write renders it
        std::uint64_t seenInWrite = 0;  // the last write whose ledger has it (a write's own mark)
    };
    nlohmann::json otherRootKeys = nlohmann::json::object();
    std::unordered_map<std::string, Candidate> candidates;
    std::unordered_map<std::string, std::string> holders; // normal form -> candidate id
    // The writes planned so far (each marks the candidates its ledger has).
    std::uint64_t writes = 0;
    // The canonical handles' owners (canonicalHandleOwners), made by the first write.
    std::optional<std::unordered_map<std::string, std::string>> canonicalOwners;
    // The file's identity (device, inode, size, modification and change time) once this store's
    // own write was read back: while the file is still that one it holds those bytes, and the
    // next write need not read and compare them again.
    std::optional<FileIdentity> written;
};

// The ledger file's bytes read: its ledger (decoded; schema, version and candidate rules not yet
// checked) and its root, parsed once.
struct Read {
    AgentDictionaryLedger ledger;
    nlohmann::json root;
};
// Parses and decodes `bytes` (nlohmann parse errors and JSONDecodingError pass on).
[[nodiscard]] Read decode(std::string_view bytes);
// What a store keeps of a read whose ledger kept the rules, `forms` being what the rules'
// check gave (AgentDictionary::validateCandidates).
[[nodiscard]] Parsed parsed(const Read& read, std::vector<std::vector<std::string>> forms);

// Writes `next` over the file whose last known bytes are `baseline` (nothing: no file was
// seen), `parsed` being what the store keeps of them, and returns the bytes read back (exactly
// what was written); `parsed` then describes them. A write that fails leaves `parsed` as it
// describes `baseline` (it may have rendered texts it lacked). `changed`, when given, names
// every candidate the store changed, added or removed since `parsed`: the others are taken as
// they stand there, without comparing them one by one.
[[nodiscard]] std::string write(const AgentDictionaryLedger& next, const AgentDictionaryDocument& canonical,
                                const std::filesystem::path& location, const std::optional<std::string>& baseline,
                                Parsed& parsed, const std::vector<std::string>* changed = nullptr);

// The document a write gives: `next` over the previous file's root (`baseline`), with unknown
// root keys and unknown keys of candidates kept by id kept.
[[nodiscard]] std::string mergedDocument(const AgentDictionaryLedger& next, const std::optional<std::string>& baseline);

} // namespace AgentDictionaryLedgerFile
} // namespace tavrix
