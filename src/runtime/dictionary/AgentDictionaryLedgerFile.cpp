#include "runtime/dictionary/AgentDictionaryLedgerFile.hpp"

#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/foundation/Uuid.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>

namespace tavrix::AgentDictionaryLedgerFile {

namespace fs = std::filesystem;

namespace {

using enum AgentDictionaryError;

std::string systemText(int error) { return std::strerror(error); }

Error<AgentDictionaryFileError> fileError(AgentDictionaryFileError code, std::string_view what, int error) {
    return Error<AgentDictionaryFileError>(code, std::string(what) + ": " + systemText(error));
}

Error<AgentDictionaryError> notRegular() { return agentDictionaryError(corruptedLedger, notOwnedRegularFile); }

std::string readOpen(int fd) {
    const Bytes bytes = SecureDirectory::readBounded(
        fd, maximumFileBytes,
        Error<AgentDictionaryFileError>(AgentDictionaryFileError::readFailed,
                                        "file larger than " + std::to_string(maximumFileBytes) + " bytes"),
        fileError(AgentDictionaryFileError::readFailed, "read", EIO));
    return toString(bytes);
}

// The ledger's bytes relative to its open folder, or nothing when it does not exist.
std::optional<std::string> readIn(int folder, const std::string& name) {
    struct stat status {};
    if (sys::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw fileError(AgentDictionaryFileError::readFailed, "ledger status", errno);
    }
    if (!S_ISREG(status.st_mode)) throw notRegular();
    try {
        const UniqueFd file = SecureDirectory::openExistingRegularLeaf(name, folder, notRegular());
        SecureDirectory::requireSoleOwnedRegularFile(file.get(), notRegular());
        return readOpen(file.get());
    } catch (const Error<SecureDirectoryError>&) {
        return std::nullopt; // gone between the look and the open
    }
}

// Runs `body` holding the exclusive lock on "<ledger>.lock" in the folder.
template <class Body>
auto withLedgerLock(int folder, const std::string& lockName, Body&& body) {
    const FileLock lock =
        LockFile::acquire(folder, lockName, FileLock::Mode::exclusive, LockFile::Wait::withinUntilQuit(lockWait),
                          [](LockFile::Refusal refusal, int error) {
                              if (refusal == LockFile::Refusal::unsafe) {
                                  throw agentDictionaryError(lockUnavailable, ownershipMismatch);
                              }
                              if (refusal == LockFile::Refusal::busy) failAgentDictionary(busy);
                              failAgentDictionary(lockUnavailable, systemText(error));
                          });
    return body(); // the lock goes with `lock`, also when the body throws
}

} // namespace

std::optional<std::string> read(const fs::path& location) {
    struct stat status {};
    if (::lstat(location.c_str(), &status) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw fileError(AgentDictionaryFileError::readFailed, "ledger status", errno);
    }
    if (!S_ISREG(status.st_mode)) throw notRegular();
    const UniqueFd file(sys::openat(AT_FDCWD, location.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        if (errno == ELOOP) throw notRegular();
        throw fileError(AgentDictionaryFileError::readFailed, "ledger open", errno);
    }
    struct stat opened {};
    if (sys::fstat(file.get(), &opened) != 0)
        throw fileError(AgentDictionaryFileError::readFailed, "ledger status", errno);
    SecureDirectory::requireSoleOwnedRegularFile(file.get(), notRegular());
    return readOpen(file.get());
}

std::string readWholeFile(const fs::path& location) {
    const UniqueFd file(sys::openat(AT_FDCWD, location.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file) throw fileError(AgentDictionaryFileError::readFailed, "open " + location.string(), errno);
    struct stat status {};
    if (sys::fstat(file.get(), &status) != 0) {
        throw fileError(AgentDictionaryFileError::readFailed, "status of " + location.string(), errno);
    }
    if (!S_ISREG(status.st_mode)) {
        throw Error<AgentDictionaryFileError>(AgentDictionaryFileError::readFailed,
                                              "not a regular file: " + location.string());
    }
    return readOpen(file.get());
}

std::string mergedDocument(const AgentDictionaryLedger& next, const std::optional<std::string>& baseline) {
    nlohmann::json root = next.toJSON();
    nlohmann::json previous = nlohmann::json::object();
    if (baseline) {
        previous = nlohmann::json::parse(*baseline);
        if (!previous.is_object()) failAgentDictionary(corruptedLedger, "ledger root is not an object");
    }

    // The previous candidates are taken out of the previous root and given up one by one.
    nlohmann::json previousList = nlohmann::json::array();
    if (const auto found = previous.find("candidates"); found != previous.end() && found->is_array()) {
        previousList = std::move(*found);
    }
    std::unordered_map<std::string, nlohmann::json*> previousCandidates;
    for (auto& candidate : previousList) {
        if (!candidate.is_object()) continue;
        const auto id = candidate.find("id");
        if (id != candidate.end() && id->is_string()) previousCandidates.emplace(id->get<std::string>(), &candidate);
    }

    nlohmann::json merged = nlohmann::json::array();
    for (auto& candidate : root["candidates"]) {
        const auto id = candidate.find("id");
        if (id == candidate.end() || !id->is_string()) {
            merged.push_back(std::move(candidate));
            continue;
        }
        const auto before = previousCandidates.find(id->get<std::string>());
        nlohmann::json object = nlohmann::json::object();
        if (before != previousCandidates.end()) {
            object = std::move(*before->second);
            previousCandidates.erase(before);
        }
        for (auto& [key, value] : candidate.items())
            object[key] = std::move(value);
        merged.push_back(std::move(object));
    }
    root.erase("candidates");
    for (auto& [key, value] : root.items())
        previous[key] = std::move(value);
    previous["candidates"] = std::move(merged);
    return PlatformJSON::prettySorted(previous);
}

Written write(const AgentDictionaryLedger& next, const AgentDictionaryDocument& canonical, const fs::path& location,
              const std::optional<std::string>& baseline) {
    AgentDictionary::validateCandidates(next.candidates, canonical);

    const std::string name = location.filename().string();
    const UniqueFd folder =
        SecureDirectory::openRoot(location.parent_path(), true, 0700,
                                  Error<AgentDictionaryFileError>(AgentDictionaryFileError::folderUnavailable,
                                                                  "the ledger's folder cannot be made or opened: " +
                                                                      location.parent_path().string()));

    // Writers of this process take turns first; the lock file then serialises them with others.
    static std::mutex processWriters;
    const std::lock_guard turn(processWriters);
    return withLedgerLock(folder.get(), name + std::string(lockSuffix), [&] {
        const std::string temporaryPrefix = "." + name + "-";
        // Only writers holding this lock make such names, so any found now was left by a killed one.
        (void)NativeLeftoverTemporaries::removeLeftovers(folder.get(), [&](std::string_view entry) {
            return NativeLeftoverTemporaries::isUppercaseUuidName(entry, temporaryPrefix, ".tmp");
        });

        const auto current = readIn(folder.get(), name);
        if (current.has_value() != baseline.has_value() || (current && *current != *baseline)) {
            failAgentDictionary(externalChange);
        }

        const std::string document = mergedDocument(next, baseline);
        SecureDirectory::atomicReplace(
            asBytes(document), name, temporaryPrefix + Uuid::random().uppercaseString() + ".tmp", folder.get(),
            Error<AgentDictionaryFileError>(AgentDictionaryFileError::writeFailed,
                                            "the ledger's temporary file is unsafe"),
            Error<AgentDictionaryFileError>(AgentDictionaryFileError::writeFailed, "the ledger could not be written"));

        std::optional<std::string> readBack;
        try {
            readBack = readIn(folder.get(), name);
        } catch (const Error<AgentDictionaryError>&) {
            failAgentDictionary(readbackMismatch);
        }
        if (!readBack || *readBack != document) failAgentDictionary(readbackMismatch);
        AgentDictionaryLedger decoded;
        try {
            decoded = AgentDictionaryLedger::decode(*readBack);
        } catch (const std::exception&) {
            failAgentDictionary(readbackMismatch);
        }
        if (!(decoded == next)) failAgentDictionary(readbackMismatch);
        return Written{std::move(decoded), std::move(*readBack)};
    });
}

} // namespace tavrix::AgentDictionaryLedgerFile
