#include "runtime/dictionary/AgentDictionaryLedgerFile.hpp"

#include "runtime/files/LockFile.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Bytes.hpp"
#include "runtime/foundation/FileLock.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/PlatformJSON.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tavrix::AgentDictionaryLedgerFile {

namespace fs = std::filesystem;

namespace {

using enum AgentDictionaryError;

std::string systemText(int error) { return std::strerror(error); }

Error<AgentDictionaryFileError> fileError(AgentDictionaryFileError code, std::string_view what, int error) {
    return Error<AgentDictionaryFileError>(code, std::string(what) + ": " + systemText(error));
}

Error<AgentDictionaryError> notRegular() { return agentDictionaryError(corruptedLedger, notOwnedRegularFile); }

Error<AgentDictionaryFileError> tooLarge() {
    return Error<AgentDictionaryFileError>(AgentDictionaryFileError::readFailed,
                                           "file larger than " + std::to_string(maximumFileBytes) + " bytes");
}

std::string readOpen(int fd) {
    const Bytes bytes = SecureDirectory::readBounded(fd, maximumFileBytes, tooLarge(),
                                                     fileError(AgentDictionaryFileError::readFailed, "read", EIO));
    return toString(bytes);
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

namespace {

// The keys of `object` a reader of this version does not know (not among `known`'s).
nlohmann::json otherKeysOf(const nlohmann::json& object, const nlohmann::json& known) {
    nlohmann::json others = nlohmann::json::object();
    for (const auto& [key, value] : object.items()) {
        if (!known.contains(key)) others[key] = value;
    }
    return others;
}

// The root keys and the candidate keys this version writes.
const nlohmann::json& knownRootKeys() {
    static const nlohmann::json keys = AgentDictionaryLedger{}.toJSON();
    return keys;
}
const nlohmann::json& knownCandidateKeys() {
    static const nlohmann::json keys = AgentDictionaryEntry{}.toJSON();
    return keys;
}

// A candidate's object as the file holds it (its unknown keys kept, the known ones set over
// them), written as it stands inside the "candidates" list.
std::string candidateText(const AgentDictionaryEntry& entry, const nlohmann::json& otherKeys) {
    nlohmann::json object = otherKeys;
    nlohmann::json known = entry.toJSON();
    for (auto& [key, value] : known.items())
        object[key] = std::move(value);
    std::string text;
    PlatformJSON::appendPrettySorted(text, object, 2);
    return text;
}

// What a write of `next` changes in what the store keeps: the candidates that are new or
// changed (made afresh) and the ids that are gone; every other candidate's text is kept.
struct Plan {
    struct Source {
        const Parsed::Candidate* kept = nullptr; // an unchanged candidate, else the change below
        std::size_t change = 0;
    };
    std::vector<Source> sources; // one per candidate of `next`, in order
    std::vector<Parsed::Candidate> changes;
    std::vector<std::string> removed;

    [[nodiscard]] const std::string& text(std::size_t index) const {
        const Source& source = sources[index];
        return source.kept ? source.kept->text : changes[source.change].text;
    }
};

// The plan of a write whose every candidate is made afresh, from what the full rules' check gave.
Plan planAfresh(const AgentDictionaryLedger& next, const Parsed& parsed, std::vector<std::vector<std::string>> forms) {
    Plan plan;
    std::unordered_set<std::string_view> ids;
    for (std::size_t i = 0; i < next.candidates.size(); ++i) {
        const AgentDictionaryEntry& candidate = next.candidates[i];
        ids.insert(candidate.id);
        const auto found = parsed.candidates.find(candidate.id);
        Parsed::Candidate made;
        made.entry = candidate;
        if (found != parsed.candidates.end()) made.otherKeys = found->second.otherKeys;
        made.forms = std::move(forms[i]);
        made.sortKey = AgentDictionary::termSortKey(candidate.term);
        made.text = candidateText(candidate, made.otherKeys);
        plan.sources.push_back({nullptr, plan.changes.size()});
        plan.changes.push_back(std::move(made));
    }
    for (const auto& [id, candidate] : parsed.candidates) {
        if (!ids.contains(id)) plan.removed.push_back(id);
    }
    return plan;
}

// The plan of writing `next` over the document `parsed` describes, after the ledger rules:
// the candidates that did not change kept the rules in that document and keep them still, so
// only the changed ones are checked, against the canonical handles, each other and the kept
// candidates' handles. Whatever breaks a rule is left to the full check, which throws the
// first broken one exactly as for any ledger.
Plan plan(const AgentDictionaryLedger& next, const AgentDictionaryDocument& canonical, Parsed& parsed,
          const std::vector<std::string>* changed) {
    if (!parsed.canonicalOwners) parsed.canonicalOwners = AgentDictionary::canonicalHandleOwners(canonical);
    Plan plan;
    plan.sources.resize(next.candidates.size());
    // Which ids `next` has: the document's candidates it has are marked with this write's number,
    // the new ones are kept apart (they are few).
    const std::uint64_t write = ++parsed.writes;
    std::unordered_set<std::string_view> newIDs;
    const auto inNext = [&](const std::string& id) {
        const auto found = parsed.candidates.find(id);
        return found != parsed.candidates.end() ? found->second.seenInWrite == write : newIDs.contains(id);
    };
    std::unordered_set<std::string_view> changedIDs;
    std::size_t known = 0; // candidates of `next` whose id the document has
    bool sound = true;
    for (std::size_t i = 0; sound && i < next.candidates.size(); ++i) {
        const AgentDictionaryEntry& candidate = next.candidates[i];
        const auto found = parsed.candidates.find(candidate.id);
        const bool repeated = found != parsed.candidates.end()
                                  ? std::exchange(found->second.seenInWrite, write) == write
                                  : !newIDs.insert(candidate.id).second;
        if (repeated) {
            sound = false;
            break;
        }
        if (found != parsed.candidates.end()) {
            ++known;
            // A candidate the store did not change is the one `parsed` holds.
            const bool declaredSame =
                changed != nullptr && std::find(changed->begin(), changed->end(), candidate.id) == changed->end();
            if (declaredSame || found->second.entry == candidate) {
                // Rendering a kept candidate the store had not rendered yet changes nothing it knows.
                if (found->second.text.empty()) {
                    found->second.text = candidateText(candidate, found->second.otherKeys);
                }
                plan.sources[i].kept = &found->second;
                continue;
            }
        }
        Parsed::Candidate made;
        if (!AgentDictionary::keepsOwnRules(candidate, canonical, made.forms)) {
            sound = false;
            break;
        }
        made.entry = candidate;
        if (found != parsed.candidates.end()) made.otherKeys = found->second.otherKeys;
        made.sortKey = AgentDictionary::termSortKey(candidate.term);
        made.text = candidateText(candidate, made.otherKeys);
        changedIDs.insert(candidate.id);
        plan.sources[i].change = plan.changes.size();
        plan.changes.push_back(std::move(made));
    }
    if (sound) {
        // Who has each handle: the canonical entry, one changed candidate, or one kept candidate.
        std::unordered_map<std::string_view, std::string_view> changedHolders;
        for (const Parsed::Candidate& made : plan.changes) {
            const std::string& id = made.entry.id;
            for (const std::string& form : made.forms) {
                if (const auto owner = parsed.canonicalOwners->find(form);
                    owner != parsed.canonicalOwners->end() && owner->second != id) {
                    sound = false;
                }
                if (const auto [other, added] = changedHolders.emplace(form, id); !added && other->second != id) {
                    sound = false;
                }
                if (const auto holder = parsed.holders.find(form); holder != parsed.holders.end() &&
                                                                   holder->second != id && inNext(holder->second) &&
                                                                   !changedIDs.contains(holder->second)) {
                    sound = false;
                }
            }
        }
    }
    if (!sound) {
        std::vector<std::vector<std::string>> forms;
        AgentDictionary::validateCandidates(next.candidates, canonical, &forms);
        return planAfresh(next, parsed, std::move(forms)); // only if the check above was stricter than the rules
    }
    if (known != parsed.candidates.size()) {
        for (const auto& [id, candidate] : parsed.candidates) {
            if (candidate.seenInWrite != write) plan.removed.push_back(id);
        }
    }
    return plan;
}

// The document a write gives (what mergedDocument describes), put together from the kept and
// the new candidates' texts.
std::string document(const AgentDictionaryLedger& next, const Parsed& parsed, const Plan& plan) {
    nlohmann::json rest = parsed.otherRootKeys;
    nlohmann::json known =
        AgentDictionaryLedger{next.schema, next.canonicalVersion, next.semanticDriftDetectionActive, {}}.toJSON();
    known.erase("candidates");
    for (auto& [key, value] : known.items())
        rest[key] = std::move(value);
    std::size_t size = 64;
    for (std::size_t i = 0; i < next.candidates.size(); ++i)
        size += plan.text(i).size() + 6;
    std::string out;
    out.reserve(size + 4096);
    out += "{\n";
    bool first = true;
    const auto key = [&](std::string_view name) {
        if (!first) out += ",\n";
        first = false;
        out += "  ";
        PlatformJSON::appendQuoted(out, name, PlatformJSON::Slash::escaped);
        out += " : ";
    };
    const auto candidates = [&] {
        key("candidates");
        out += "[\n";
        for (std::size_t i = 0; i < next.candidates.size(); ++i) {
            if (i > 0) out += ",\n";
            out += "    ";
            out += plan.text(i);
        }
        out += "\n  ]";
    };
    bool placed = false;
    for (const auto& [name, value] : rest.items()) {
        if (!placed && std::string_view("candidates") < std::string_view(name)) {
            candidates();
            placed = true;
        }
        key(name);
        PlatformJSON::appendPrettySorted(out, value, 1);
    }
    if (!placed) candidates();
    out += "\n}";
    return out;
}

// Makes `parsed` describe the document written by `plan`.
void adopt(Plan&& plan, Parsed& parsed) {
    const auto release = [&](const std::string& id) {
        const auto found = parsed.candidates.find(id);
        if (found == parsed.candidates.end()) return;
        for (const std::string& form : found->second.forms) {
            if (const auto holder = parsed.holders.find(form); holder != parsed.holders.end() && holder->second == id)
                parsed.holders.erase(holder);
        }
    };
    for (const std::string& id : plan.removed) {
        release(id);
        parsed.candidates.erase(id);
    }
    for (const Parsed::Candidate& made : plan.changes)
        release(made.entry.id);
    for (Parsed::Candidate& made : plan.changes) {
        for (const std::string& form : made.forms)
            parsed.holders.insert_or_assign(form, made.entry.id);
        std::string id = made.entry.id;
        parsed.candidates.insert_or_assign(std::move(id), std::move(made));
    }
}

// Whether the ledger relative to its folder holds `expected` (nothing: no file), compared piece
// by piece. An entry that is a link, not a regular file, a file with a second hard link or
// another owner's file is not an owned regular file; one gone between the look and the open is
// no file.
bool holds(int folder, const std::string& name, std::optional<std::string_view> expected) {
    struct stat status {};
    if (sys::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return !expected;
        throw fileError(AgentDictionaryFileError::readFailed, "ledger status", errno);
    }
    if (!S_ISREG(status.st_mode)) throw notRegular();
    try {
        const UniqueFd file = SecureDirectory::openExistingRegularLeaf(name, folder, notRegular());
        SecureDirectory::requireSoleOwnedRegularFile(file.get(), notRegular());
        if (!expected) return false;
        return SecureDirectory::readBoundedEquals(file.get(), maximumFileBytes, asBytes(*expected), tooLarge(),
                                                  fileError(AgentDictionaryFileError::readFailed, "read", EIO));
    } catch (const Error<SecureDirectoryError>&) {
        return !expected; // gone between the look and the open
    }
}

} // namespace

Read decode(std::string_view bytes) {
    Read read;
    read.root = nlohmann::json::parse(bytes);
    read.ledger = AgentDictionaryLedger::fromJSON(read.root);
    return read;
}

Parsed parsed(const Read& read, std::vector<std::vector<std::string>> forms) {
    Parsed kept;
    kept.otherRootKeys = otherKeysOf(read.root, knownRootKeys());
    const nlohmann::json& objects = read.root.at("candidates");
    kept.candidates.reserve(read.ledger.candidates.size());
    for (std::size_t i = 0; i < read.ledger.candidates.size(); ++i) {
        const AgentDictionaryEntry& entry = read.ledger.candidates[i];
        Parsed::Candidate candidate;
        candidate.entry = entry;
        candidate.otherKeys = otherKeysOf(objects.at(i), knownCandidateKeys());
        candidate.forms = std::move(forms.at(i));
        candidate.sortKey = AgentDictionary::termSortKey(entry.term);
        for (const std::string& form : candidate.forms)
            kept.holders.insert_or_assign(form, entry.id);
        kept.candidates.insert_or_assign(entry.id, std::move(candidate));
    }
    return kept;
}

std::string write(const AgentDictionaryLedger& next, const AgentDictionaryDocument& canonical, const fs::path& location,
                  const std::optional<std::string>& baseline, Parsed& parsed, const std::vector<std::string>* changed) {
    Plan planned = plan(next, canonical, parsed, changed);
    std::string written = document(next, parsed, planned);
    // A ledger its own reader would refuse is never written.
    if (written.size() > maximumFileBytes) {
        throw Error<AgentDictionaryFileError>(AgentDictionaryFileError::writeFailed,
                                              "the ledger would be larger than " + std::to_string(maximumFileBytes) +
                                                  " bytes");
    }

    const std::string name = location.filename().string();
    const UniqueFd folder =
        SecureDirectory::openRoot(location.parent_path(), true, 0700,
                                  Error<AgentDictionaryFileError>(AgentDictionaryFileError::folderUnavailable,
                                                                  "the ledger's folder cannot be made or opened: " +
                                                                      location.parent_path().string()));

    // Writers of this process take turns first; the lock file then serialises them with others.
    static std::mutex processWriters;
    const std::lock_guard turn(processWriters);
    withLedgerLock(folder.get(), name + std::string(lockSuffix), [&] {
        const std::string temporaryPrefix = "." + name + "-";
        const TemporaryPrefix temporaries{temporaryPrefix};
        // Only writers holding this lock make such names, so any found now was left by a killed one.
        (void)NativeLeftoverTemporaries::removeUppercaseUuidLeftovers(folder.get(), temporaries);

        // The file this store wrote and read back, still that very file, holds those bytes.
        const auto now = FileIdentity::ofName(folder.get(), name.c_str());
        const bool ownWrite = baseline && parsed.written && now && *now == *parsed.written;
        if (!ownWrite &&
            !holds(folder.get(), name, baseline ? std::optional<std::string_view>(*baseline) : std::nullopt)) {
            failAgentDictionary(externalChange);
        }
        parsed.written.reset();

        SecureDirectory::atomicReplace(
            asBytes(written), name, temporaries, folder.get(),
            Error<AgentDictionaryFileError>(AgentDictionaryFileError::writeFailed,
                                            "the ledger's temporary file is unsafe"),
            Error<AgentDictionaryFileError>(AgentDictionaryFileError::writeFailed, "the ledger could not be written"));

        // The bytes read back are the document written, which encodes `next` exactly.
        bool same = false;
        try {
            same = holds(folder.get(), name, std::string_view(written));
        } catch (const Error<AgentDictionaryError>&) {
            failAgentDictionary(readbackMismatch);
        }
        if (!same) failAgentDictionary(readbackMismatch);
        parsed.written = FileIdentity::ofName(folder.get(), name.c_str());
    });
    adopt(std::move(planned), parsed);
    return written;
}

} // namespace tavrix::AgentDictionaryLedgerFile
